"""PINs and passphrases: where they come from, and that they go nowhere else.

A secret comes from an environment variable (`--pin-env VAR`), a file (`--pin-file F`,
one trailing newline stripped; a file others may read gets a warning), or a prompt
without echo when stdin is a terminal.  Never from the command line, where other users
(`ps`) and the shell's history see it.  It is held in a `Secret`, whose bytes are wiped
once used and which shows as `<secret>` wherever it might be printed; no message names
it, nor the variable or file it came from.
"""
from __future__ import annotations

import os
import re
import sys

from tarnel.cli.errors import UsageError

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Callable
    from typing import NoReturn, TypeVar

    T = TypeVar("T")

_NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]*\Z")


class Secret:
    """A PIN or passphrase: bytes wiped after use, never shown."""

    __slots__ = ("_value",)

    def __init__(self, value: bytearray) -> None:
        self._value = value

    @property
    def value(self) -> bytes:
        """The bytes, for the one call that needs them (a bytearray, so that `wipe`
        reaches the very buffer the call was given)."""
        return self._value  # type: ignore[return-value]

    def wipe(self) -> None:
        """Overwrites the bytes with zeros."""
        value = self._value
        value[:] = bytes(len(value))

    def __enter__(self) -> Secret:
        return self

    def __exit__(self, *exc: object) -> None:
        self.wipe()

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Secret):
            return NotImplemented
        import hmac

        return hmac.compare_digest(self._value, other._value)

    __hash__ = None  # type: ignore[assignment]

    def __repr__(self) -> str:
        return "<secret>"

    __str__ = __repr__

    def __reduce__(self) -> NoReturn:
        raise TypeError("a secret is not pickled")


def from_environment(option: str, name: str, what: str) -> Secret:
    """The secret in the environment variable `name` (given with `option`)."""
    if not _NAME.match(name):
        raise UsageError("%s takes the name of an environment variable that holds the %s, "
                         "not the %s itself" % (option, what, what))
    raw = os.environb.get(name.encode()) if os.supports_bytes_environ else \
        os.environ.get(name, "").encode() or None
    if raw is None:
        raise UsageError("the environment variable given with %s is not set" % option)
    if not raw:
        raise UsageError("the environment variable given with %s is empty" % option)
    return Secret(bytearray(raw))


def from_file(option: str, path: str, what: str, warn: bool = True) -> Secret:
    """The secret in the file `path` (given with `option`), one trailing newline
    stripped.  A file others may read is used, with a warning."""
    try:
        f = open(path, "rb", buffering=0)
    except OSError as error:
        raise UsageError("cannot read the file given with %s: %s" % (option, error.strerror)) \
            from None
    with f:
        mode = os.fstat(f.fileno()).st_mode
        if warn and mode & 0o044 and not _is_pipe(mode):
            sys.stderr.write("tarnel: warning: the file given with %s can be read by other "
                             "users: chmod 600 it\n" % option)
        value = bytearray()
        chunk = bytearray(4096)
        while n := f.readinto(chunk):
            value += chunk[:n]
            if len(value) > 65536:
                raise UsageError("the file given with %s is too long for a %s" % (option, what))
        chunk[:] = bytes(len(chunk))
    for ending in (b"\r\n", b"\n"):
        if value.endswith(ending):
            del value[-len(ending):]
            break
    if not value:
        raise UsageError("the file given with %s holds no %s" % (option, what))
    return Secret(value)


def _is_pipe(mode: int) -> bool:
    import stat

    return stat.S_ISFIFO(mode) or stat.S_ISSOCK(mode) or stat.S_ISCHR(mode)


def prompted(prompt: str, what: str, sources: str, twice: bool = False) -> Secret:
    """The secret typed at the terminal without echo (twice, compared, for a new
    one).  Without a terminal on stdin: UsageError naming the options to give."""
    if not _terminal():
        raise UsageError("the %s is needed, and there is no terminal to ask on: give %s"
                         % (what, sources))
    first = _ask(prompt)
    if not first:
        raise UsageError("no %s was typed" % what)
    if twice:
        again = _ask("Again, to be sure: ")
        same = first == again
        again.wipe()
        if not same:
            first.wipe()
            raise UsageError("the two %ss typed differ" % what)
    return first


def _ask(prompt: str) -> Secret:
    import getpass

    try:
        typed = getpass.getpass(prompt)
    except EOFError:  # Ctrl-D at the prompt
        raise UsageError("nothing was typed") from None
    value = bytearray(typed, "utf-8")
    del typed
    return Secret(value)


def _terminal() -> bool:
    try:
        return sys.stdin.isatty()
    except (AttributeError, ValueError):
        return False


def spend(call: Callable[[], T], *secrets: Secret | None) -> T:
    """`call()`, which uses `secrets`; they are wiped after it, and a failure is raised
    without the frames that held them."""
    try:
        return call()
    except BaseException as error:
        _wipe(secrets)
        raise error.with_traceback(None)
    finally:
        _wipe(secrets)


def _wipe(secrets: tuple[Secret | None, ...]) -> None:
    for secret in secrets:
        if secret is not None:
            secret.wipe()
