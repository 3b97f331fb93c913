"""What the command shows and writes: aligned tables for people, JSON for programs, a
progress bar on a terminal (nothing in pipes), and the files it reads and writes.

Output files are written whole or not at all: into a temporary file beside the target,
renamed over it only once everything is written, so a failure half-way never leaves a
truncated signature or plaintext, nor clobbers what was there.
"""
from __future__ import annotations

import os
import sys

from tarnel.cli.errors import UsageError

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Iterable, Iterator, Sequence
    from typing import Any, BinaryIO, TextIO

    Data = bytes | Iterator[bytes]

# Inputs up to this size are read whole (one call into the token); larger ones are
# streamed in parts of CHUNK bytes through the multi-part functions.
WHOLE = 16 << 20
CHUNK = 1 << 20


# ---- text ----------------------------------------------------------------------------

_CONTROL = {i: "\\x%02x" % i for i in (*range(0x20), 0x7F)}


def printable(text: str | bytes | None) -> str:
    """A value from a token made safe for a terminal: control characters (escape
    sequences, newlines) written as \\xNN, bytes that are not UTF-8 escaped."""
    if text is None:
        return ""
    if isinstance(text, bytes):
        text = text.decode("utf-8", "backslashreplace")
    return text.translate(_CONTROL)


def table(headers: Sequence[str], rows: Iterable[Sequence[Any]],
          right: Sequence[int] = ()) -> str:
    """Rows as aligned columns under their headers (`right`: the indexes of columns
    aligned to the right, numbers); cells are made printable."""
    cells = [list(headers)] + [[printable(str(c)) if c is not None else "" for c in row]
                               for row in rows]
    widths = [max(len(row[i]) for row in cells) for i in range(len(headers))]
    lines = []
    for row in cells:
        parts = [c.rjust(w) if i in right else c.ljust(w)
                 for i, (c, w) in enumerate(zip(row, widths))]
        lines.append("  ".join(parts).rstrip())
    return "\n".join(lines) + "\n"


def to_json(value: Any) -> str:
    """The one JSON form of every verb: indented, keys in the order the verb gives."""
    import json

    return json.dumps(value, indent=2, ensure_ascii=False, allow_nan=False) + "\n"


def base64_of(data: bytes) -> str:
    """Payloads (signatures, ciphertexts, random bytes) in JSON: standard base64."""
    import binascii

    return binascii.b2a_base64(data, newline=False).decode("ascii")


def hex_of(data: bytes | None) -> str | None:
    """Identifiers (CKA_ID) in JSON and tables: lower-case hex."""
    return None if data is None else bytes(data).hex()


# ---- progress ------------------------------------------------------------------------

class Progress:
    """A progress bar for long work, on stderr when it is a terminal, else nothing.
    `step()` after each piece; the bar is wiped when the work ends."""

    __slots__ = ("total", "what", "done", "_stream", "_shown", "_last")
    WIDTH = 30

    def __init__(self, total: int, what: str, stream: TextIO | None = None) -> None:
        self.total = total
        self.what = what
        self.done = 0
        self._stream = stream if stream is not None else sys.stderr
        self._shown = total > 1 and _is_terminal(self._stream)
        self._last = 0.0

    def __enter__(self) -> Progress:
        self._draw(force=True)
        return self

    def step(self, count: int = 1) -> None:
        """`count` more pieces of the work are done."""
        self.done += count
        self._draw(force=self.done >= self.total)

    def _draw(self, force: bool = False) -> None:
        if not self._shown:
            return
        import time

        now = time.monotonic()
        if not force and now - self._last < 0.1:
            return  # ten frames a second are plenty
        self._last = now
        filled = self.WIDTH * self.done // max(self.total, 1)
        self._stream.write("\r%s [%s%s] %d/%d" % (self.what, "#" * filled,
                                                  "." * (self.WIDTH - filled), self.done,
                                                  self.total))
        self._stream.flush()

    def __exit__(self, *exc: object) -> None:
        if self._shown:
            self._stream.write("\r\x1b[K")  # leave the line as it was
            self._stream.flush()


def _is_terminal(stream: Any) -> bool:
    try:
        return bool(stream.isatty())
    except (AttributeError, ValueError):
        return False


# ---- inputs --------------------------------------------------------------------------

def _stdin() -> BinaryIO:
    return sys.stdin.buffer


def read_input(path: str | None) -> Data:
    """The data of a file ("-" or None: stdin): bytes when it is small, else an
    iterator of its parts, read as they are used.  Reading from a terminal is refused:
    a command that waits for typed data looks hung."""
    if path is None or path == "-":
        stream = _stdin()
        if _is_terminal(stream):
            raise UsageError("give the input with -i FILE, or pipe it in")
        return _read(stream, close=False)
    try:
        stream = open(path, "rb")
    except OSError as error:
        raise UsageError("cannot read %r: %s" % (path, error.strerror)) from None
    return _read(stream, close=True)


def _read(stream: BinaryIO, close: bool) -> Data:
    try:
        head = stream.read(WHOLE + 1)
    except BaseException:
        if close:
            stream.close()
        raise
    if len(head) <= WHOLE:
        if close:
            stream.close()
        return head
    return _rest(head, stream, close)


def _rest(head: bytes, stream: BinaryIO, close: bool) -> Iterator[bytes]:
    try:
        yield head
        while part := stream.read(CHUNK):
            yield part
    finally:
        if close:
            stream.close()


def read_small(path: str, what: str, limit: int = 1 << 20) -> bytes:
    """A small file read whole (a signature, a key file): UsageError if it cannot be
    read or is larger than `limit`."""
    if path == "-":
        data = _stdin().read(limit + 1)
    else:
        try:
            with open(path, "rb") as f:
                data = f.read(limit + 1)
        except OSError as error:
            raise UsageError("cannot read the %s %r: %s" % (what, path, error.strerror)) \
                from None
    if len(data) > limit:
        raise UsageError("the %s %r is larger than %d bytes" % (what, path, limit))
    return data


def split_head(data: Data, size: int) -> tuple[bytes, Data]:
    """The first `size` bytes of `data` (an IV in front of a ciphertext) and the rest."""
    if isinstance(data, bytes):
        if len(data) < size:
            raise UsageError("the input is shorter than its %d-byte IV" % size)
        return data[:size], data[size:]
    first = next(data)  # the head part of a large input holds far more than an IV
    return first[:size], _chained(first[size:], data)


def _chained(first: bytes, rest: Iterator[bytes]) -> Iterator[bytes]:
    yield first
    yield from rest


# ---- outputs -------------------------------------------------------------------------

def _stdout() -> BinaryIO:
    return sys.stdout.buffer


def binary_to_terminal(path: str | None) -> bool:
    """Whether output to `path` would put binary data on a terminal."""
    return (path is None or path == "-") and _is_terminal(sys.stdout)


def write_output(path: str | None, data: bytes | Iterable[bytes], *, binary: bool = True,
                 private: bool = False) -> int:
    """Writes `data` to the file `path` (None or "-": stdout) and returns its length.
    A file is written whole or not at all (see the module's note); `private` files
    (plaintexts) are readable by their owner only.  Binary data is never written to a
    terminal."""
    if path is None or path == "-":
        if binary and _is_terminal(sys.stdout):
            raise UsageError("the output is binary: give -o FILE, or redirect it")
        out = _stdout()
        n = 0
        for part in _parts(data):
            out.write(part)
            n += len(part)
        out.flush()
        return n
    return _write_file(path, data, private)


def _parts(data: bytes | Iterable[bytes]) -> Iterable[bytes]:
    return (data,) if isinstance(data, (bytes, bytearray)) else data


def _write_file(path: str, data: bytes | Iterable[bytes], private: bool) -> int:
    import tempfile

    folder = os.path.dirname(os.path.abspath(path))
    try:
        fd, temporary = tempfile.mkstemp(dir=folder, prefix=".tarnel-")
    except OSError as error:
        raise UsageError("cannot write %r: %s" % (path, error.strerror)) from None
    try:
        with os.fdopen(fd, "wb") as f:
            n = 0
            for part in _parts(data):
                f.write(part)
                n += len(part)
        if not private:
            # mkstemp makes 0600; what is not secret gets what the umask gives.
            umask = os.umask(0)
            os.umask(umask)
            os.chmod(temporary, 0o666 & ~umask)
        os.replace(temporary, path)
    except OSError as error:
        _remove(temporary)
        raise UsageError("cannot write %r: %s" % (path, error.strerror)) from None
    except BaseException:
        _remove(temporary)
        raise
    return n


def _remove(path: str) -> None:
    try:
        os.unlink(path)
    except OSError:
        pass


def write_text(text: str) -> None:
    """Text for people or programs, on stdout."""
    out = sys.stdout
    out.write(text)
    out.flush()


def note(text: str, terminal_only: bool = False) -> None:
    """A line for the person at the terminal, on stderr (`terminal_only`: only when
    stderr is one)."""
    err = sys.stderr
    terminal = _is_terminal(err)
    if terminal_only and not terminal:
        return
    # On a terminal, a progress bar may be on the line: wiped first, drawn again later.
    err.write("%starnel: %s\n" % ("\r\x1b[K" if terminal else "", text))
    err.flush()
