"""The ```python blocks of the README, by heading, for the tests that run them."""
import pathlib

README = (pathlib.Path(__file__).resolve().parents[2] / "README.md").read_text()
# Where the guide of the Pythonic layer begins; tests/tarnel/test_readme.py runs it.
PYTHONIC = "\n## tarnel\n"


def python_blocks(text):
    """{heading: the code of its ```python blocks, joined}, in the text's order."""
    blocks, heading, code = {}, None, None
    for line in text.splitlines(keepends=True):
        if code is not None:
            if line.startswith("```"):
                blocks[heading] = blocks.get(heading, "") + "".join(code)
                code = None
            else:
                code.append(line)
        elif line.startswith("```python"):
            code = []
        elif line.startswith("#"):
            heading = line.lstrip("#").strip()
    return blocks
