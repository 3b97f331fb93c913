"""What the three parts of the tour share: where it works, what it may do there, how
it speaks, and the checks that failed."""
from __future__ import annotations

import pathlib
import secrets
import shutil
import subprocess
import textwrap
from collections.abc import Callable

WIDTH = 92
# The demo's own token on scripts/demo's throwaway SoftHSM2 folder.
DEMO_LABEL = "demo"


class Tour:
    """The provider, the token the tour may use (label and user PIN; none: it only
    looks), a scratch folder for the files it writes, and what went wrong."""

    def __init__(self, provider: str, throwaway: bool, workdir: pathlib.Path,
                 token_label: str | None = None, pin: str | None = None) -> None:
        self.provider = provider
        # SoftHSM2 in scripts/demo's folder: the tour makes its token and keeps its keys
        # there, all of it removed at the end.  On a token of yours it keeps nothing.
        self.throwaway = throwaway
        self.workdir = workdir
        self.token_label = token_label
        self.pin = pin
        self.failures: list[str] = []
        # What the tour makes on a token of yours gets a name nothing there has yet, so
        # it never finds, nor deletes, an object of yours.
        self._suffix = "" if throwaway else "-" + secrets.token_hex(4)

    @property
    def may_write(self) -> bool:
        return self.token_label is not None and self.pin is not None

    @property
    def store(self) -> bool:
        """Whether keys are kept on the token (the throwaway one) or are session objects,
        gone when their session closes (a token of yours)."""
        return self.throwaway

    def label(self, name: str) -> str:
        return name + self._suffix

    def check(self, passed: bool, done: str, failed: str) -> bool:
        """Says what was checked, or that it failed (and remembers that)."""
        if passed:
            say(done, indent=2)
        else:
            self.fail(failed)
        return passed

    def fail(self, what: str) -> None:
        self.failures.append(what)
        say("FAILED: " + what, indent=2)

    def openssl(self, *args: str) -> subprocess.CompletedProcess[str] | None:
        """openssl run in the scratch folder; None where it is not installed."""
        tool = shutil.which("openssl")
        if tool is None:
            return None
        return subprocess.run([tool, *args], cwd=self.workdir, capture_output=True, text=True,
                              timeout=60)


def heading(number: int, title: str, what: str) -> None:
    print()
    line = "%d. %s" % (number, title)
    print(line)
    print("-" * len(line))
    say(what, hanging=0)
    print()


def say(text: str, indent: int = 0, hanging: int = 2) -> None:
    """A paragraph, wrapped; its later lines indented `hanging` more than the first, so
    each step of the tour stands out."""
    print(textwrap.fill(" ".join(text.split()), WIDTH, initial_indent=" " * indent,
                        subsequent_indent=" " * (indent + hanging)))


def skip(text: str, indent: int = 0) -> None:
    say("Skipped " + text, indent)


def holds(check: Callable[[], object]) -> bool:
    """Whether `check()` passes: cryptography's verify and decrypt raise when the token's
    work is wrong."""
    from cryptography.exceptions import InvalidSignature, InvalidTag

    try:
        check()
    except (InvalidSignature, InvalidTag, ValueError):
        return False
    return True


def rate(count: int, seconds: float) -> str:
    return "{:,} per second".format(round(count / seconds)) if seconds > 0 else "too fast to time"
