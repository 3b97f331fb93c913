"""The README's section on tarnel.testing, run as written.

Its code blocks are fenced ```py, not ```python, because they are not guide
snippets for _ck (tests/ck/test_readme.py runs those): a block with a file name
(```py test_signer.py) is a file of a user's project, and those files run under
pytest in a folder of their own, the plugin found by its entry point; a block
without one runs as a script."""
import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
HEADING = "## Testing your code with tarnel.testing"


def section_blocks():
    """[(file name or None, code)] of the section's ```py blocks, in order."""
    text = (ROOT / "README.md").read_text()
    section = text[text.index(HEADING):]
    blocks, name, code = [], None, None
    for line in section.splitlines(keepends=True):
        if code is not None:
            if line.startswith("```"):
                blocks.append((name, "".join(code)))
                code = None
            else:
                code.append(line)
        elif line.startswith("```py"):
            words = line.split()
            name, code = (words[1] if len(words) > 1 else None), []
    return blocks


BLOCKS = section_blocks()


def test_the_section_is_the_last_and_has_no_python_fences():
    text = (ROOT / "README.md").read_text()
    section = text[text.index(HEADING):]
    assert "\n## " not in section[len(HEADING):] and "```python" not in section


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
    exec(compile(code, "README.md: " + HEADING, "exec"), {})
