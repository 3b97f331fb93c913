"""The README's section on tarnel.testing, run as written.

Its code blocks are fenced ```py: a block with a file name (```py test_signer.py) is a
file of a user's project, and those files run under pytest in a folder of their own,
the plugin found by its entry point; a block without one runs as a script.
scripts/wheel-check takes BLOCKS from here to run the first test with only the wheel
and pytest installed."""
import subprocess
import sys

import pytest

from readme import fenced_blocks, section

SECTION = section("Testing your code with tarnel.testing")
# [(file name or None, code)] of the section's ```py blocks, in order.
BLOCKS = [(words[0] if words else None, code) for words, code in fenced_blocks(SECTION, "py")]


def test_the_section_has_its_blocks_fenced_py_only():
    assert fenced_blocks(SECTION, "python") == [] and len(BLOCKS) >= 4


def test_the_first_test_passes_as_a_user_runs_it(tmp_path):
    files = [(name, code) for name, code in BLOCKS if name]
    assert [name for name, _ in files] == ["signer.py", "test_signer.py"]
    for name, code in files:
        (tmp_path / name).write_text(code)
    done = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider"], cwd=tmp_path,
                          capture_output=True, text=True, timeout=300)
    assert "4 passed" in done.stdout, done.stdout + done.stderr


@pytest.mark.parametrize("code", [code for name, code in BLOCKS if not name])
def test_each_reference_block_runs(code):
    exec(compile(code, "README.md: tarnel.testing", "exec"), {})
