"""A Library that lives until the interpreter shuts down, in a reference cycle
the collector clears along with the module's types, goes quietly: no error
escapes its deallocation."""
import subprocess
import sys

SCRIPT = """
import builtins
import tarnel.lowlevel as ll

def kept():
    lib = ll.Library(%r)
    lib.Initialize()
    cycle = [lib]
    cycle.append(cycle)
    raise ValueError("kept to the end")

try:
    kept()
except ValueError as e:
    builtins.kept = e  # the traceback holds the frame, the frame the cycle
"""


def test_a_library_kept_to_shutdown_leaves_no_error(fake_paths):
    done = subprocess.run([sys.executable, "-c", SCRIPT % fake_paths[0]], capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""
