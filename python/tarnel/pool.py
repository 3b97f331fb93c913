"""A pool of sessions on one token, for services that sign from many threads."""
from __future__ import annotations

import _queue

from tarnel._advice import explain
from tarnel.errors import CryptokiException
from tarnel.keys import _find
from tarnel.objects import Object, class_value, closed_session_error, exactly_one, objects_of, \
    search_template

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Iterator, Sequence
    from typing import Any, TypeVar, overload

    from tarnel import lowlevel
    from tarnel.session import Session
    from tarnel.token import Pin, Token

    _O = TypeVar("_O", bound=Object)


# In the queue of free sessions once the pool is closed: no session has this handle.
_CLOSED = -1


class Pool:
    """`size` sessions on a token, logged in once (`token.pool(size, pin)`).

    Thread-safe: each operation of an object found through the pool (`pool.get(...)`,
    `pool.find(...)`) runs on a session lent to it for that operation, so as many
    threads as sessions work at once and more wait their turn; batches
    (`key.sign_many(...)`) spread over every free session on native threads.  A streamed
    operation (an iterable to encrypt or sign) holds its session until it ends.
    `with pool.session() as s:` lends one session for several steps.
    """

    __slots__ = ("token", "_ll", "_sh", "_sessions", "_free", "size", "__weakref__")

    def __init__(self, token: Token, size: int, *, rw: bool = False, pin: Pin = None,
                 so_pin: Pin = None) -> None:
        if size < 1:
            raise ValueError("a pool needs at least one session")
        self.token = token
        self._ll: lowlevel.Library = token._ll
        self._sh: int | None = None  # objects of a pool borrow a session per call
        self.size = size
        self._free: _queue.SimpleQueue[int] = _queue.SimpleQueue()
        self._sessions: list[Session] = []
        try:
            for _ in range(size):
                s = token.session(rw=rw, pin=pin, so_pin=so_pin)
                self._sessions.append(s)
                self._free.put(s.handle)
        except BaseException:
            self.close()
            raise

    # -- lending sessions

    def _take(self) -> int:
        if not self._sessions:
            raise closed_session_error()
        handle = self._free.get()
        if handle == _CLOSED:
            self._free.put(_CLOSED)  # wakes the next one waiting
            raise closed_session_error()
        return handle

    def _give(self, handle: int) -> None:
        self._free.put(handle)

    def _take_many(self) -> list[int]:
        """One session (waiting for it), and every other that is free now."""
        taken = [self._take()]
        free = self._free
        while len(taken) < self.size:
            try:
                handle = free.get_nowait()
            except _queue.Empty:
                break
            if handle == _CLOSED:
                free.put(_CLOSED)
                break
            taken.append(handle)
        return taken

    @property
    def _handles(self) -> Sequence[int]:
        return [s.handle for s in self._sessions]

    def session(self) -> _Lent:
        """One of the pool's sessions, lent for a `with` block: `with pool.session() as
        s: ...` (several steps on one session; objects found through `s` belong to it)."""
        return _Lent(self)

    # -- finding

    if TYPE_CHECKING:
        @overload
        def find(self, cls: type[_O], **attributes: Any) -> Iterator[_O]: ...
        @overload
        def find(self, cls: int | None = None, **attributes: Any) -> Iterator[Object]: ...

    def find(self, cls=None, **attributes):  # type: ignore[no-untyped-def]
        """The objects matching, as `Session.find`, usable from every thread; the search
        runs whole on one session before the first is given."""
        object_class, template = search_template(cls, attributes)
        return iter(objects_of(self, _find(self, template), object_class))

    if TYPE_CHECKING:
        @overload
        def get(self, cls: type[_O], **attributes: Any) -> _O: ...
        @overload
        def get(self, cls: int | None = None, **attributes: Any) -> Object: ...

    def get(self, cls=None, **attributes):  # type: ignore[no-untyped-def]
        """The one object matching, as `Session.get`."""
        return exactly_one(self.find(cls, **attributes), self.token, class_value(cls),
                           attributes, True)

    def random(self, length: int) -> bytes:
        """`length` random bytes from the token."""
        sh = self._take()
        try:
            return self._ll.GenerateRandom(sh, length)
        except CryptokiException as error:
            raise explain(error)
        finally:
            self._give(sh)

    # -- life

    def close(self) -> None:
        """Closes every session of the pool (the last logged-in one logs out); threads
        waiting for a session get Esession_closed."""
        sessions, self._sessions = self._sessions, []
        if sessions:
            self._free.put(_CLOSED)
        for s in sessions:
            s.close()

    def __enter__(self) -> Pool:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        return "<Pool of %d sessions on %r%s>" % (self.size, self.token.label,
                                                  "" if self._sessions else ", closed")


class _Lent:
    """A session of a pool lent for a `with` block."""

    __slots__ = ("_pool", "_session")

    def __init__(self, pool: Pool) -> None:
        self._pool = pool
        self._session: Session | None = None

    def __enter__(self) -> Session:
        pool = self._pool
        handle = pool._take()
        self._session = next(s for s in pool._sessions if s.handle == handle)
        return self._session

    def __exit__(self, *exc: object) -> None:
        if self._session is not None:
            self._pool._give(self._session.handle)
            self._session = None
