"""A PKCS#11 provider as a Python object: its slots, tokens and slot events."""
from __future__ import annotations

import os

from tarnel import lowlevel
from tarnel._advice import explain
from tarnel.constants import CKR
from tarnel.errors import CryptokiException, MultipleTokens, NoSuchToken
from tarnel.token import _SLOT_FLAGS, Flags, Login, Token, flags_of

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Iterator


_GONE = (CKR.TOKEN_NOT_PRESENT, CKR.TOKEN_NOT_RECOGNIZED, CKR.DEVICE_REMOVED)


class LibraryInfo:
    """What C_GetInfo says of the provider."""

    __slots__ = ("cryptoki_version", "manufacturer_id", "flags", "library_description",
                 "library_version")

    def __init__(self, record: lowlevel.Info) -> None:
        self.cryptoki_version: tuple[int, int] = record.cryptokiVersion
        self.manufacturer_id: str = record.manufacturerID
        self.flags: int = record.flags
        self.library_description: str = record.libraryDescription
        self.library_version: tuple[int, int] = record.libraryVersion

    def __repr__(self) -> str:
        return "<LibraryInfo %r %r %d.%d, Cryptoki %d.%d>" % (
            self.manufacturer_id, self.library_description, *self.library_version,
            *self.cryptoki_version)


class SlotInfo:
    """What C_GetSlotInfo says of a slot."""

    __slots__ = ("description", "manufacturer_id", "flags", "hardware_version",
                 "firmware_version")

    def __init__(self, record: lowlevel.SlotInfo) -> None:
        self.description: str = record.slotDescription
        self.manufacturer_id: str = record.manufacturerID
        self.flags: Flags = flags_of(record.flags, _SLOT_FLAGS)
        self.hardware_version: tuple[int, int] = record.hardwareVersion
        self.firmware_version: tuple[int, int] = record.firmwareVersion

    def __repr__(self) -> str:
        return "<SlotInfo %r %s>" % (self.description, sorted(self.flags))


class Slot:
    """A slot of the provider, where a token may be."""

    __slots__ = ("library", "id")

    def __init__(self, library: Library, slot_id: int) -> None:
        self.library = library
        self.id = slot_id

    @property
    def info(self) -> SlotInfo:
        """C_GetSlotInfo: the slot's description, manufacturer, flags and versions, asked afresh."""
        try:
            return SlotInfo(self.library.lowlevel.GetSlotInfo(self.id))
        except CryptokiException as error:
            raise explain(error)

    @property
    def token_present(self) -> bool:
        """Whether a token is in the slot now."""
        return "TOKEN_PRESENT" in self.info.flags

    @property
    def token(self) -> Token:
        """The token in this slot; NoSuchToken when the slot is empty."""
        if not self.token_present:
            raise NoSuchToken("slot %d has no token" % self.id)
        return self.library._token_of(self.id)

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Slot):
            return NotImplemented
        return other.library is self.library and other.id == self.id

    def __hash__(self) -> int:
        return hash((id(self.library), self.id))

    def __repr__(self) -> str:
        return "<Slot %d>" % self.id


class Library:
    """A PKCS#11 provider, loaded from `path` and initialised; a context manager that
    finalises what it initialised and unloads on exit (or `close()`).

    `locking="none"` initialises the provider without OS locking and keeps every call
    into it apart; `initialize=False` leaves `lowlevel.Initialize()` to you.
    `lowlevel` is the `tarnel.lowlevel.Library` underneath, with every function of the
    standard.
    """

    __slots__ = ("lowlevel", "_tokens", "__weakref__")

    def __init__(self, path: str | os.PathLike[str], *, locking: str = "os",
                 initialize: bool = True) -> None:
        self.lowlevel = lowlevel.Library(path, locking=locking)
        self._tokens: dict[int, Token] = {}
        if initialize:
            try:
                self.lowlevel.Initialize()
            except BaseException as error:
                self.lowlevel.close()
                if isinstance(error, CryptokiException):
                    raise explain(error)
                raise

    def close(self) -> None:
        """Finalises the provider if this library initialised it, and unloads it."""
        self._tokens.clear()
        finalising = self.lowlevel.initialized and not self.lowlevel.closed
        self.lowlevel.close()
        if finalising:
            Login.forget(self.lowlevel.path)  # every session and login ended with it

    def __enter__(self) -> Library:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        return "<tarnel.Library %r%s>" % (self.lowlevel.path,
                                           " closed" if self.lowlevel.closed else "")

    @property
    def path(self) -> str:
        """The path the provider was loaded from."""
        return self.lowlevel.path

    @property
    def info(self) -> LibraryInfo:
        """C_GetInfo: the provider's description, manufacturer and versions."""
        try:
            return LibraryInfo(self.lowlevel.GetInfo())
        except CryptokiException as error:
            raise explain(error)

    def slots(self, token_present: bool = False) -> list[Slot]:
        """The provider's slots (only those with a token, if asked)."""
        try:
            return [Slot(self, s) for s in self.lowlevel.GetSlotList(token_present)]
        except CryptokiException as error:
            raise explain(error)

    def _token_of(self, slot_id: int, info: lowlevel.TokenInfo | None = None) -> Token:
        """The Token of a slot: the same object while the same token is in it, so its
        sessions share one login."""
        if info is None:
            info = self.lowlevel.GetTokenInfo(slot_id)
        token = self._tokens.get(slot_id)
        if token is None or token.serial != info.serialNumber:
            token = self._tokens[slot_id] = Token(self, slot_id, info)
        else:
            token._take_info(info)
        return token

    def tokens(self, label: str | None = None, serial: str | None = None,
               model: str | None = None, manufacturer: str | None = None) -> list[Token]:
        """The tokens present, those matching what is given."""
        ll = self.lowlevel
        found = []
        try:
            for slot in ll.GetSlotList(True):
                try:
                    info = ll.GetTokenInfo(slot)
                except CryptokiException as error:
                    if getattr(error, "code", None) in _GONE:
                        continue  # taken out since the list was made
                    raise
                if ((label is None or info.label == label) and
                        (serial is None or info.serialNumber == serial) and
                        (model is None or info.model == model) and
                        (manufacturer is None or info.manufacturerID == manufacturer)):
                    found.append(self._token_of(slot, info))
        except CryptokiException as error:
            raise explain(error)
        return found

    def token(self, label: str | None = None, serial: str | None = None,
              model: str | None = None, manufacturer: str | None = None) -> Token:
        """The one token matching; `tarnel.NoSuchToken` if none does, `MultipleTokens` if
        more than one (both LookupErrors)."""
        found = self.tokens(label, serial, model, manufacturer)
        asked = ", ".join("%s=%r" % (k, v) for k, v in (
            ("label", label), ("serial", serial), ("model", model),
            ("manufacturer", manufacturer)) if v is not None) or "anything"
        if not found:
            present = [t.label for t in self.tokens()]
            raise NoSuchToken("no token with %s; tokens present: %s" % (
                asked, ", ".join(map(repr, present)) or "none"))
        if len(found) > 1:
            raise MultipleTokens("%d tokens with %s (serials %s): give serial= as well" % (
                len(found), asked, ", ".join(repr(t.serial) for t in found)))
        return found[0]

    def _after_init(self, token: Token, before: set[int], label: str) -> int:
        """Where a token just initialised with `label` is now: its slot if it is still
        there under that label, else the one new slot holding that label."""
        ll = self.lowlevel
        slots = ll.GetSlotList(True)
        if token.slot_id in slots and ll.GetTokenInfo(token.slot_id).label == label:
            return token.slot_id
        moved = [s for s in slots if s not in before and ll.GetTokenInfo(s).label == label]
        if len(moved) == 1:
            self._tokens.pop(token.slot_id, None)
            self._tokens[moved[0]] = token
            return moved[0]
        return token.slot_id

    def slot_events(self, timeout: float | None = None) -> Iterator[Slot]:
        """The slots where a token comes or goes, as they happen (C_WaitForSlotEvent);
        the iterator ends when `timeout` seconds pass without one (None: never).
        Ctrl-C interrupts the wait."""
        ll = self.lowlevel
        while True:
            try:
                slot = ll.WaitForSlotEvent(0, timeout)
            except CryptokiException as error:
                raise explain(error)
            if slot is None:
                return
            self._tokens.pop(slot, None)  # a token there now logs in afresh
            Login.forget(self.lowlevel.path, slot)
            yield Slot(self, slot)

