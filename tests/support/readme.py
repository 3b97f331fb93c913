"""The README's sections and code blocks, for the tests that run them."""
import pathlib

README = (pathlib.Path(__file__).resolve().parents[2] / "README.md").read_text()


def section(title, text=README):
    """The text of the section `## title`, up to the next `## ` heading."""
    heading = "\n## %s\n" % title
    if heading not in text:
        raise LookupError("the README has no section %r" % title)
    return heading + text.partition(heading)[2].partition("\n## ")[0]


def fenced_blocks(text, language):
    """[(the words after the language, code)] of the text's blocks fenced ```language."""
    blocks, words, code = [], None, None
    for line in text.splitlines(keepends=True):
        if code is not None:
            if line.startswith("```"):
                blocks.append((words, "".join(code)))
                code = None
            else:
                code.append(line)
        elif line.startswith("```") and line[3:].split()[:1] == [language]:
            words, code = line.split()[1:], []
    return blocks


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
