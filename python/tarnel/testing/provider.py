"""`FakeProvider`: a PKCS#11 provider of your test's making.

Each `FakeProvider()` loads a private copy of the scriptable provider that ships
with tarnel, so any number can run at once without seeing each other.  Give its
`path` to the code under test (or use `library`, a Library opened on it), add
tokens and objects, and script what a real token does when things go wrong: a
locked PIN, a removed card, a full token, a session the token closed, a
function that fails on its third call.  `calls()` shows every call with its
arguments as the provider saw them.
"""
from __future__ import annotations

import datetime
import os
import shutil
import tempfile
import weakref
from collections.abc import Iterable, Mapping, Sequence
from dataclasses import dataclass
from typing import Any, Union

import tarnel
from tarnel import CKA, CKF, CKO, CKR, lowlevel
from tarnel.testing.driver import LIBRARY_NAME, Fake, copy_library, packaged_library

# What an attribute value may be given as: what tarnel.lowlevel takes for the
# attribute's kind (see _kept).
AttributeValue = Union[bool, int, str, bytes, bytearray, memoryview, datetime.date, Sequence[int],
                       tuple[int, int], None]

_KEY_CLASSES = frozenset((CKO.PRIVATE_KEY, CKO.SECRET_KEY))
_DEFAULT_TOKEN_FLAGS = (CKF.RNG | CKF.LOGIN_REQUIRED | CKF.USER_PIN_INITIALIZED
                        | CKF.TOKEN_INITIALIZED)
# Log members that are text; every other string in the log is hex.
_TEXT_ARGUMENTS = frozenset(("pInterfaceName", "pFunctionName"))
_PIN_ARGUMENTS = frozenset(("pPin", "pOldPin", "pNewPin"))


def _kept(values: Mapping[int, AttributeValue]) -> list[tuple[int, bytes]]:
    """The attributes as a provider receives them from tarnel.lowlevel, each value by its
    attribute's kind: what the store keeps, so a search sent by code under test matches
    it byte for byte."""
    return lowlevel._template_values(values)


def _attribute_type(name: str) -> int:
    try:
        return CKA[name.upper()]
    except (KeyError, AttributeError):
        raise TypeError("no attribute CKA_%s" % name.upper()) from None


@dataclass(frozen=True)
class MechanismInfo:
    """What a token says of one of its mechanisms (C_GetMechanismInfo)."""

    min_key_size: int = 0
    max_key_size: int = 0
    flags: int = 0


# What `add_token(mechanisms=...)` takes for each mechanism: a MechanismInfo (this
# module's, or the Pythonic layer's), a (min, max, flags) tuple such as
# tarnel.lowlevel.MechanismInfo, flags alone, or None for zeros.
MechanismSpec = Union[MechanismInfo, tuple[int, int, int], int, None, Any]


def _mechanism_info(spec: MechanismSpec) -> MechanismInfo:
    if spec is None:
        return MechanismInfo()
    if isinstance(spec, int):
        return MechanismInfo(flags=spec)
    if isinstance(spec, tuple):
        low, high, flags = spec
        return MechanismInfo(int(low), int(high), int(flags))
    flags = spec.flags
    if not isinstance(flags, int):  # a set of flag names
        flags = sum(CKF[name] for name in set(flags))
    return MechanismInfo(int(spec.min_key_size), int(spec.max_key_size), flags)


def _decode_log_value(key: str, value: Any) -> Any:
    if isinstance(value, str) and key not in _TEXT_ARGUMENTS:
        return bytes.fromhex(value)
    if isinstance(value, dict):
        return {k: _decode_log_value(k, v) for k, v in value.items()}
    if isinstance(value, list):
        return [_decode_log_value(key, v) for v in value]
    return value


@dataclass(frozen=True)
class Call:
    """One call the provider answered, as it saw it.

    `args` holds every argument under its parameter name in the standard: numbers
    and handles as ints, byte inputs (pData, pPin, ...) as bytes, a pointer given as
    True and a null one as None, length pointers as the value they pointed to on
    entry, templates as lists of {"type", "value", "ulValueLen", "null", "zero"},
    mechanisms as {"mechanism", "parameter", "ulParameterLen", ...}.  Values longer
    than 1024 bytes are logged as None."""

    function: str  # "C_Sign"
    number: int  # the how-manieth call of this function, from 0, since the provider was reset
    rv: int  # what the provider answered
    args: dict[str, Any]
    notified: tuple[int, ...] = ()  # what the application's callback answered, if notified

    def template(self, name: str = "pTemplate") -> dict[int, bytes | None]:
        """A template argument as {type: value}; None for a null or unlogged value."""
        return {a["type"]: (None if a["null"] else a["value"]) for a in self.args[name] or ()}

    def __repr__(self) -> str:
        # A failing assertion prints calls: the PINs they carry are not printed with them.
        shown = {k: "<pin>" if k in _PIN_ARGUMENTS and v is not None else v for k, v in self.args.items()}
        return "Call(%r, number=%d, rv=%#x, args=%r)" % (self.function, self.number, self.rv, shown)

    @property
    def mechanism(self) -> int | None:
        """The type of the mechanism argument, if the function has one."""
        mechanism = self.args.get("pMechanism")
        return None if mechanism is None else int(mechanism["mechanism"])


class FakeSlot:
    """A slot of a FakeProvider: a reader, with or without a token in it."""

    def __init__(self, provider: FakeProvider, slot_id: int) -> None:
        self.provider = provider
        self.id = slot_id

    def __repr__(self) -> str:
        return "<FakeSlot %d%s>" % (self.id, "" if self.token else " empty")

    @property
    def description(self) -> str:
        """The slot's description, as C_GetSlotInfo reports it; settable."""
        return _text(self.provider.driver.get_field(self.id, "slot", "slotDescription"))

    @description.setter
    def description(self, text: str) -> None:
        self.provider.driver.set_field(self.id, "slot", "slotDescription", text)

    @property
    def flags(self) -> int:
        """CKF_TOKEN_PRESENT follows the token; the rest is as set (CKF_REMOVABLE_DEVICE)."""
        return int(self.provider.driver.get_field(self.id, "slot", "flags"))

    @flags.setter
    def flags(self, flags: int) -> None:
        self.provider.driver.set_field(self.id, "slot", "flags", flags)

    @property
    def token(self) -> FakeToken | None:
        """The token this slot holds (also while it is taken out); None if it never had one."""
        return self.provider._tokens.get(self.id)


class FakeToken:
    """A token of a FakeProvider, in its slot `slot_id`.

    Its record (label, serial, flags, ...) is what C_GetTokenInfo reports; the PIN
    flags and session counts follow what happens.  Methods change it as a real
    token changes: `remove()`, `lock_pin()`, `memory_full()`, ..."""

    def __init__(self, provider: FakeProvider, slot_id: int) -> None:
        self.provider = provider
        self.slot_id = slot_id

    def __repr__(self) -> str:
        return "<FakeToken %r in slot %d%s>" % (self.label, self.slot_id,
                                                 "" if self.present else ", removed")

    @property
    def slot(self) -> FakeSlot:
        """The slot the token is in."""
        return FakeSlot(self.provider, self.slot_id)

    def field(self, name: str) -> bytes | int:
        """A field of CK_TOKEN_INFO by its name in the standard ("ulMaxSessionCount"),
        as C_GetTokenInfo would report it now: bytes for texts, int for the rest
        (versions as major * 256 + minor)."""
        return self.provider.driver.get_field(self.slot_id, "token", name)

    def set_field(self, name: str, value: str | bytes | int | tuple[int, int]) -> None:
        """Sets a field of CK_TOKEN_INFO by its name; texts are blank-padded."""
        self.provider.driver.set_field(self.slot_id, "token", name, value)

    @property
    def label(self) -> str:
        """The token's label, without its blank padding; settable."""
        return _text(self.field("label"))

    @label.setter
    def label(self, label: str) -> None:
        self.set_field("label", label)

    @property
    def serial(self) -> str:
        """The token's serial number, without its blank padding."""
        return _text(self.field("serialNumber"))

    @property
    def flags(self) -> int:
        """The token's flags (CKF_...), as C_GetTokenInfo reports them now."""
        return int(self.field("flags"))

    @flags.setter
    def flags(self, flags: int) -> None:
        """The token's flags; the PIN flags (counts, final try, locked) follow its PINs."""
        self.set_field("flags", flags)

    @property
    def present(self) -> bool:
        """Whether the token is in its slot (not taken out by remove())."""
        return bool(self.slot.flags & CKF.TOKEN_PRESENT)

    def remove(self, *, at: str | None = None, nth: int = 1) -> None:
        """Takes the token out, now or (at="C_Sign") just before the nth next call of
        that function is answered.  As with a real card pulled from its reader, its
        sessions end (calls on them answer CKR_DEVICE_REMOVED, and CKR_SESSION_HANDLE_INVALID
        once it is back), C_GetTokenInfo and C_OpenSession answer CKR_TOKEN_NOT_PRESENT, the
        slot loses CKF_TOKEN_PRESENT and a slot event is posted."""
        self._change(False, at, nth)

    def insert(self, *, at: str | None = None, nth: int = 1) -> None:
        """Puts the token back (now, or at the nth next call of `at`); posts a slot event."""
        self._change(True, at, nth)

    def _change(self, present: bool, at: str | None, nth: int) -> None:
        if at is None:
            self.provider.driver.token_present(self.slot_id, present)
        else:
            call = self.provider._planned(at, times=1, always=False, nth=nth)[0]
            self.provider.driver.token_present(self.slot_id, present, at, call)

    def add_mechanism(self, mechanism: int, info: MechanismSpec = None) -> None:
        """Lists a mechanism (C_GetMechanismList) with its info.  A token that lists
        mechanisms refuses every other one with CKR_MECHANISM_INVALID; one that lists
        none takes any."""
        spec = _mechanism_info(info)
        self.provider.driver.token_mechanism(self.slot_id, mechanism, spec.min_key_size,
                                             spec.max_key_size, spec.flags)

    def refuse_mechanism(self, mechanism: int) -> None:
        """Takes the mechanism off the list: every call that uses it answers
        CKR_MECHANISM_INVALID, as on a token that does not have it."""
        self.provider.driver.token_mechanism(self.slot_id, mechanism, refuse=True)

    def set_pin(self, pin: str | bytes | None, *, so: bool = False, tries: int | None = None) -> None:
        """The user's PIN (the security officer's with so=True) that C_Login checks:
        a wrong one answers CKR_PIN_INCORRECT.  None accepts any PIN.  After `tries`
        wrong PINs in a row a PIN of the token locks (CKR_PIN_LOCKED,
        CKF_USER_PIN_LOCKED); 0 never locks, None leaves it as it was."""
        raw = pin.encode() if isinstance(pin, str) else pin
        self.provider.driver.token_pin(self.slot_id, so, raw, tries)

    def lock_pin(self, *, so: bool = False, locked: bool = True) -> None:
        """Locks the PIN as too many wrong tries do: C_Login answers CKR_PIN_LOCKED and the
        token's flags show CKF_USER_PIN_LOCKED (CKF_SO_PIN_LOCKED) until it is unlocked."""
        self.provider.driver.lock_pin(self.slot_id, so, locked)

    def memory_full(self, full: bool = True) -> None:
        """A token with no room left: calls that make objects (C_CreateObject,
        C_GenerateKey(Pair), C_CopyObject, C_UnwrapKey, C_DeriveKey, ...) answer
        CKR_DEVICE_MEMORY and its info shows no free memory."""
        self.provider.driver.memory_full(self.slot_id, full)

    def add_object(self, cls: int, attributes: Mapping[int, AttributeValue] | None = None, /,
                   **named: AttributeValue) -> int:
        """Keeps an object on this token; its handle.  Attributes come as a mapping of
        types (`{CKA.LABEL: "signer"}`) and by name (`label="signer"`, `key_type=CKK.EC`),
        their values as tarnel.lowlevel takes them for the attribute's kind (a bool, an
        int, a str, bytes, a date, a list of ints).  Unless given, the token adds CKA_TOKEN true,
        and for private and secret keys CKA_PRIVATE and CKA_SENSITIVE true and
        CKA_EXTRACTABLE false, as a careful application makes them: such keys are found
        only after the user logs in, and their private values read as sensitive."""
        return self.provider._add_object(self.slot_id, cls, attributes, named)


def _text(raw: bytes | int) -> str:
    assert isinstance(raw, bytes)
    return raw.decode("utf-8", "replace").rstrip(" ")


class FakeProvider:
    """A scripted PKCS#11 provider, loaded from a private copy of tarnel's fake provider.

    `path` is the library for the code under test; `library` a tarnel.Library opened
    on it (made when first asked for).  Tokens come from `add_token`.
    Answers are scripted per function: `fail("C_Login", CKR.PIN_INCORRECT)` (the next
    call), `times=3`, `always=True` or `nth=2` (the second call from now); likewise
    `output`, `delay`, `block` and `notify_during`.  `close()` (or the end of a `with`
    block) unloads it and removes its copy.

    Unscripted, it answers as a small token would: C_Initialize first
    (CKR_CRYPTOKI_NOT_INITIALIZED before it), slots and tokens as added, sessions with
    their states, C_Login checking the token's PIN if it has one, objects found by
    templates that match their attributes byte for byte, private keys only after login
    and their private values sensitive.  Signing and encryption hand back a copy of
    their input unless `output` says otherwise: the provider does no cryptography.
    """

    def __init__(self, library: str | os.PathLike[str] | None = None) -> None:
        source = str(library) if library is not None else packaged_library()
        self._dir = tempfile.mkdtemp(prefix="tarnel-fake-")
        # The copy is removed even if close() is never called.
        self._cleanup = weakref.finalize(self, shutil.rmtree, self._dir, True)
        self.path = copy_library(source, self._dir, LIBRARY_NAME)
        self._driver = Fake(self.path)
        self._library: tarnel.Library | None = None
        self._tokens: dict[int, FakeToken] = {}
        self._closed = False
        self._start()

    def _start(self) -> None:
        self.driver.reset()
        self.driver.use_model()
        self.driver.track_initialize()
        self.driver.slot_events()

    def _refuse_if_closed(self) -> None:
        if self._closed:
            raise ValueError("the provider is closed")

    @property
    def driver(self) -> Fake:
        """The provider's raw control API (tarnel.testing.driver.Fake)."""
        self._refuse_if_closed()
        return self._driver

    def __enter__(self) -> FakeProvider:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        return "<FakeProvider %s%s>" % (self.path, " closed" if self._closed else "")

    @property
    def library(self) -> tarnel.Library:
        """A tarnel.Library opened (and so initialised) on this provider, made when first
        asked for and closed with it; `.lowlevel` is its tarnel.lowlevel.Library."""
        self._refuse_if_closed()
        if self._library is None:
            self._library = tarnel.Library(self.path)
        return self._library

    def _close_library(self) -> None:
        """Closes `library` on a provider that no longer answers by the test's script:
        parked calls are let go (they would hold the close up) and plans forgotten (a
        scripted C_Finalize must not fail the close)."""
        self._driver.release()
        self._driver.reset()
        library, self._library = self._library, None
        if library is not None:
            library.close()

    def close(self) -> None:
        """Closes `library`, ends parked calls and unloads the provider; its copy is removed.
        Libraries of your own still open on `path` keep it loaded until they close.  Every
        method but close raises ValueError afterwards."""
        if self._closed:
            return
        self._closed = True
        try:
            self._close_library()
        finally:
            self._driver.join_threads()
            self._driver.unload()
            self._cleanup()

    def reset(self) -> None:
        """Forgets everything: tokens, objects, sessions, scripted answers and the call log.
        The provider is as new (not initialised); `library` is closed and made again when
        next asked for."""
        self._refuse_if_closed()
        self._close_library()
        self._tokens.clear()
        self._start()

    # ---- slots and tokens

    def _next_slot_id(self) -> int:
        taken = set(self.driver.slot_ids())
        return next(n for n in range(1, len(taken) + 2) if n not in taken)

    def add_slot(self, *, slot_id: int | None = None, description: str = "fake slot") -> FakeSlot:
        """An empty slot: a reader with no card; `add_token(slot_id=slot.id)` puts one in."""
        slot_id = self._next_slot_id() if slot_id is None else slot_id
        self.driver.add_slot(slot_id, with_token=False)
        slot = FakeSlot(self, slot_id)
        slot.description = description
        return slot

    def add_token(self, label: str = "fake token", *, serial: str | None = None,
                  manufacturer: str = "tarnel.testing", model: str = "fake token",
                  flags: int = _DEFAULT_TOKEN_FLAGS,
                  mechanisms: Mapping[int, MechanismSpec] | Iterable[int] | None = None,
                  pin: str | bytes | None = None, so_pin: str | bytes | None = None,
                  pin_tries: int | None = None, max_sessions: int | None = None,
                  slot_id: int | None = None) -> FakeToken:
        """A token in a new slot, present from the start (or inserted into the empty slot
        `slot_id`, which posts a slot event).

        `mechanisms` maps types to MechanismInfo-like values (or lists types); with
        none given, the token takes every mechanism.  `pin`/`so_pin`, when given, are
        what C_Login checks; without, any PIN logs in.  `pin_tries` wrong PINs in a
        row lock a PIN.  `max_sessions` limits the open sessions (CKR_SESSION_COUNT).
        `serial` defaults to one of the slot's own."""
        if slot_id is None or slot_id not in self.driver.slot_ids():
            slot_id = self._next_slot_id() if slot_id is None else slot_id
            self.driver.add_slot(slot_id, with_token=True)
            FakeSlot(self, slot_id).description = "fake slot %d" % slot_id
        else:  # a card into a reader: a slot event, as inserting one makes
            self.driver.token_present(slot_id, True)
        token = self._tokens[slot_id] = FakeToken(self, slot_id)
        for name, value in (("label", label), ("serialNumber", serial or "%016d" % slot_id),
                            ("manufacturerID", manufacturer), ("model", model), ("flags", flags)):
            token.set_field(name, value)
        if max_sessions is not None:
            token.set_field("ulMaxSessionCount", max_sessions)
        items = mechanisms.items() if isinstance(mechanisms, Mapping) else \
            ((m, None) for m in mechanisms or ())
        for mechanism, info in items:
            token.add_mechanism(mechanism, info)
        if pin is not None or pin_tries is not None:
            token.set_pin(pin, tries=pin_tries)
        if so_pin is not None:
            token.set_pin(so_pin, so=True, tries=pin_tries)
        return token

    @property
    def slots(self) -> list[FakeSlot]:
        """The slots, in the order C_GetSlotList gives them."""
        return [FakeSlot(self, slot_id) for slot_id in self.driver.slot_ids()]

    @property
    def tokens(self) -> list[FakeToken]:
        """The tokens, in the order of their slots (removed ones too)."""
        return [self._tokens[slot_id] for slot_id in sorted(self._tokens)]

    def token(self, label: str | None = None) -> FakeToken:
        """The token labelled `label`; without one, the first token added."""
        if label is None:
            if not self._tokens:
                raise LookupError("the provider has no token: add_token() makes one")
            return next(iter(self._tokens.values()))
        found = [t for t in self.tokens if t.label == label]
        if len(found) != 1:
            raise LookupError("%d tokens are labelled %r" % (len(found), label))
        return found[0]

    def _token_or_default(self, token: FakeToken | None) -> FakeToken:
        return self.token() if token is None else token

    # ---- objects

    def add_object(self, cls: int, attributes: Mapping[int, AttributeValue] | None = None, /,
                   **named: AttributeValue) -> int:
        """Keeps an object on the first token added (`FakeToken.add_object` for another
        token; with no token at all, the object is seen from every slot); its handle.
        See FakeToken.add_object for the attributes."""
        slot = next(iter(self._tokens)) if self._tokens else None
        return self._add_object(slot, cls, attributes, named)

    def _add_object(self, slot: int | None, cls: int, attributes: Mapping[int, AttributeValue] | None,
                    named: Mapping[str, AttributeValue]) -> int:
        values: dict[int, AttributeValue] = {CKA.CLASS: cls, CKA.TOKEN: True}
        if cls in _KEY_CLASSES:
            values.update({CKA.PRIVATE: True, CKA.SENSITIVE: True, CKA.EXTRACTABLE: False})
        values.update(attributes or {})
        values.update({_attribute_type(name): value for name, value in named.items()})
        return self.driver.add_object(_kept(values), slot)

    @property
    def objects(self) -> dict[int, dict[int, bytes]]:
        """Every object the provider keeps, {handle: {type: value}}, private values included:
        those your code made, and those you added."""
        return {h: self.driver.read_object(h) for h in self.driver.object_handles()}

    # ---- scripted answers

    def _planned(self, fn: str, times: int, always: bool, nth: int | None) -> list[int]:
        """The provider's call numbers that a script for fn covers: -1 for every call."""
        if always:
            if nth is not None:
                raise ValueError("always and nth exclude each other")
            return [-1]
        start = self.driver.calls(fn)
        if nth is not None:
            if nth < 1:
                raise ValueError("nth counts calls from 1 (the next call)")
            return [start + nth - 1]
        if times < 1:
            raise ValueError("times must be 1 or more")
        return list(range(start, start + times))

    def fail(self, fn: str, rv: int, *, times: int = 1, always: bool = False, nth: int | None = None) -> None:
        """fn answers `rv`: at its next call (or its next `times` calls, its `nth` call from
        now, or always).  The call has no other effect, as a refused call has none."""
        for n in self._planned(fn, times, always, nth):
            self.driver.rv(fn, rv, n)

    def output(self, fn: str, data: bytes | Iterable[int], *, times: int = 1, always: bool = False,
               nth: int | None = None) -> None:
        """What fn delivers (bytes; a list of ints for handle and slot lists), as fail() counts."""
        for n in self._planned(fn, times, always, nth):
            self.driver.output(fn, data if isinstance(data, (bytes, bytearray)) else list(data), n)

    def delay(self, fn: str, seconds: float, *, times: int = 1, always: bool = False,
              nth: int | None = None) -> None:
        """fn takes `seconds` longer, as a token that waits for a touch or the network."""
        for n in self._planned(fn, times, always, nth):
            self.driver.delay(fn, max(0, round(seconds * 1000)), n)

    def block(self, fn: str, *, times: int = 1, always: bool = False, nth: int | None = None) -> None:
        """fn waits inside the provider until `release(fn)`, `reset()` or `close()`."""
        for n in self._planned(fn, times, always, nth):
            self.driver.block(fn, n)

    def release(self, fn: str | None = None) -> int:
        """Lets blocked calls of fn (of every function for None) go on; how many there were."""
        return self.driver.release(fn)

    def wait_blocked(self, fn: str | None = None, count: int = 1, timeout: float = 5.0) -> bool:
        """Waits until `count` calls of fn are blocked (or waiting for a slot event)."""
        return self.driver.wait_blocked(fn, count, max(0, round(timeout * 1000)))

    def notify_during(self, fn: str, event: int, *, times: int = 1, always: bool = False,
                      nth: int | None = None) -> None:
        """fn calls the session's notification callback with `event` before returning."""
        for n in self._planned(fn, times, always, nth):
            self.driver.notify_during(fn, event, n)

    def notify(self, session: int, event: int) -> int:
        """Calls the notification callback of `session` now; what it answered."""
        return self.driver.notify(session, event)

    def post_slot_event(self, slot: int | FakeSlot | FakeToken, *, after: float | None = None) -> None:
        """An event for the slot that C_WaitForSlotEvent reports, now or `after` seconds
        from now (from a thread of the provider's own)."""
        slot_id = slot.slot_id if isinstance(slot, FakeToken) else slot.id if isinstance(slot, FakeSlot) \
            else slot
        self.driver.post_slot_event(slot_id, None if after is None else max(0, round(after * 1000)))

    def write_back(self, *, iv: bytes | None = None, tag: bytes | None = None) -> None:
        """The provider chooses GCM IVs and tags and writes them into the parameter
        records it was given, after the Init call returned, as a token that picks its own
        IV does (`iv`, `tag`: what it chooses)."""
        self.driver.write_back(iv=iv, tag=tag)

    # ---- the call log

    def calls(self, fn: str | None = None) -> list[Call]:
        """The calls the provider answered (of fn only, if given), oldest first."""
        name = None if fn is None else fn if fn.startswith("C_") else "C_" + fn
        found = []
        for entry in self.driver.log():
            if name is None or entry["fn"] == name:
                found.append(Call(entry["fn"], entry["n"], entry["rv"], _decode_log_value("args", entry["args"]),
                                  tuple(entry.get("notified", ()))))
        return found

    def clear_calls(self) -> None:
        """Forgets the calls logged so far: calls() shows only later ones."""
        self.driver.clear_log()

    # ---- what real tokens do when things go wrong

    def pin_incorrect(self, *, times: int = 1, always: bool = False, nth: int | None = None) -> None:
        """C_Login answers CKR_PIN_INCORRECT, as for a mistyped PIN, whatever PIN is given
        (`FakeToken.set_pin` makes a token check the PIN itself)."""
        self.fail("C_Login", CKR.PIN_INCORRECT, times=times, always=always, nth=nth)

    def pin_locked(self, token: FakeToken | None = None, *, so: bool = False) -> None:
        """The user's PIN is locked after too many wrong tries: C_Login answers
        CKR_PIN_LOCKED, and the token's flags show CKF_USER_PIN_LOCKED, until the
        security officer sets a new one (C_InitPIN)."""
        self._token_or_default(token).lock_pin(so=so)

    def token_removed(self, token: FakeToken | None = None, *, at: str | None = None, nth: int = 1) -> None:
        """The card is pulled from its reader, now or (at="C_Sign") during the nth next
        call of that function: that call and every later one on its sessions answer
        CKR_DEVICE_REMOVED, the slot shows no token (CKR_TOKEN_NOT_PRESENT) and a slot
        event is posted.  See FakeToken.remove."""
        self._token_or_default(token).remove(at=at, nth=nth)

    def token_inserted(self, token: FakeToken | None = None) -> None:
        """The card is back: new sessions open again (the old ones stay ended); a slot
        event is posted."""
        self._token_or_default(token).insert()

    def device_memory_full(self, token: FakeToken | None = None) -> None:
        """The token has no room left: generating, creating, copying, unwrapping or
        deriving a key or object answers CKR_DEVICE_MEMORY; its info shows no free memory."""
        self._token_or_default(token).memory_full()

    def session_closed(self, token: FakeToken | None = None) -> None:
        """The token closes the open sessions under the application (another program
        called C_CloseAllSessions, the token reset): the next call on each answers
        CKR_SESSION_CLOSED, later ones CKR_SESSION_HANDLE_INVALID."""
        slot = None if token is None else token.slot_id
        self.driver.end_sessions(CKR.SESSION_CLOSED, CKR.SESSION_HANDLE_INVALID, slot)

    def session_handle_invalid(self, token: FakeToken | None = None) -> None:
        """The open sessions are gone (the token forgot them, as after a power cycle):
        every call on them answers CKR_SESSION_HANDLE_INVALID."""
        slot = None if token is None else token.slot_id
        self.driver.end_sessions(CKR.SESSION_HANDLE_INVALID, CKR.SESSION_HANDLE_INVALID, slot)

    def function_failed(self, fn: str, *, times: int = 1, always: bool = False, nth: int | None = None) -> None:
        """fn answers CKR_FUNCTION_FAILED, a token's catch-all for "it did not work"."""
        self.fail(fn, CKR.FUNCTION_FAILED, times=times, always=always, nth=nth)

    def device_error(self, fn: str, *, times: int = 1, always: bool = False, nth: int | None = None) -> None:
        """fn answers CKR_DEVICE_ERROR, as when the reader or the card's chip misbehaves."""
        self.fail(fn, CKR.DEVICE_ERROR, times=times, always=always, nth=nth)

    def mechanism_invalid(self, mechanism: int, token: FakeToken | None = None) -> None:
        """The token does not have `mechanism`: it leaves it off C_GetMechanismList and
        every call that uses it answers CKR_MECHANISM_INVALID."""
        self._token_or_default(token).refuse_mechanism(mechanism)

