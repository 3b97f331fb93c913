"""A Library still alive when the interpreter exits goes quietly, however it is freed."""
import subprocess
import sys

import pytest

HELD = {
    "by a name": "lib = ll.Library(path)\n",
    "in a cycle": "lib = ll.Library(path)\ncycle = [lib]\ncycle.append(cycle)\n",
    "initialised, in a cycle": "lib = ll.Library(path)\nlib.Initialize()\n"
                               "cycle = [lib]\ncycle.append(cycle)\n",
}


@pytest.mark.parametrize("held", HELD.values(), ids=HELD.keys())
def test_exit_with_a_library_left_open(fake_paths, held):
    code = "import tarnel.lowlevel as ll\npath = %r\n%s" % (fake_paths[0], held)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0 and done.stderr == ""
