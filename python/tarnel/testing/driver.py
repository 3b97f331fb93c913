"""The scriptable provider's own control functions, through ctypes.

`Fake(path)` loads a copy of the provider and drives it: what each C_*
function answers and delivers, how long it takes, when it parks, which slot
events come, and the log of every call with its arguments as the provider saw
them.  `tarnel.testing.FakeProvider` is the friendlier layer over it; this one
is for tests of a binding itself.

Function names may be given as "C_Sign" or "Sign".  `nth` is the 0-based call
of that function since the last reset, -1 meaning every call without a plan of
its own.  Times are milliseconds.

Its state belongs to the loaded library file: two `Fake`s of one path drive one
provider, a copy under another path (`copy_library`) is a provider of its own.
After a reset the provider offers the 3.2, 3.0 and 2.40 "PKCS 11" interfaces
and a "Vendor fake" one (`clear_interfaces()` and `add_interface()` change
that); data functions deliver a copy of their input, key functions a new
handle, C_WaitForSlotEvent answers 0 (until `slot_events()`), C_Initialize
answers 0 (until `cant_lock()` or `track_initialize()`).  `use_model()` makes
it answer as a small token instead (see the methods under "token model").
Log entries are {"fn", "n", "rv", "args"} with the arguments by their
parameter names; GCM parameter records add their decoded "fields".
"""
from __future__ import annotations

import ctypes
import json
import os
import pathlib
import shutil
import sys
import uuid
from collections.abc import Iterable, Mapping, Sequence
from typing import Any

ULONG_MASK = (1 << (8 * ctypes.sizeof(ctypes.c_ulong))) - 1

#: The file name of the provider on this platform, inside tarnel/testing.
LIBRARY_NAME = {"win32": "fakep11.dll", "darwin": "libfakep11.dylib"}.get(sys.platform, "libfakep11.so")

# The user types the provider keeps PINs for.
_CKU_SO, _CKU_USER = 0, 1


def packaged_library() -> str:
    """The path of the provider the package installs; OSError where it was not built."""
    path = pathlib.Path(__file__).with_name(LIBRARY_NAME)
    if not path.exists():
        raise OSError("tarnel.testing's provider %s is not installed (the package was built "
                      "without it: it needs a C++ compiler for ELF platforms)" % path)
    return str(path)


def copy_library(path: str | os.PathLike[str], out_dir: str | os.PathLike[str], name: str) -> str:
    """A copy of the library at `path` as out_dir/name, made afresh when the library is
    newer; loaded, it is a provider of its own."""
    out = pathlib.Path(out_dir) / name
    if not out.exists() or out.stat().st_mtime < pathlib.Path(path).stat().st_mtime:
        # Written beside the target and renamed, so a concurrent user never
        # loads a half-written copy.
        tmp = out.with_name("%s.%d.%s.tmp" % (out.name, os.getpid(), uuid.uuid4().hex))
        shutil.copyfile(path, tmp)
        os.replace(tmp, out)
    return str(out)


def _ulongs(values: Sequence[int]) -> ctypes.Array[ctypes.c_ulong]:
    return (ctypes.c_ulong * len(values))(*[int(v) & ULONG_MASK for v in values])


def encode_attributes(attributes: Iterable[tuple[int, bytes]]) -> bytes:
    """(type, value) pairs as the provider's object store takes them."""
    out = bytearray()
    for type_, value in attributes:
        out += bytes(_ulongs([type_, len(value)])) + bytes(value)
    return bytes(out)


# An attribute array's items: (type, bytes), (type, bytes, the length to report),
# or (type, [items]) for an array inside it.
ArrayItems = Sequence[tuple[Any, ...]]


def _encode_items(items: ArrayItems) -> bytes:
    out = b""
    for item in items:
        type_, value = item[0], item[1]
        reported = item[2] if len(item) > 2 else None
        nested = isinstance(value, list)
        body = _encode_items(value) if nested else bytes(value)
        out += bytes(_ulongs([type_, 1 if nested else 0,
                              ULONG_MASK if reported is None else reported, len(body)])) + body
    return out


def decode_attributes(raw: bytes) -> dict[int, bytes]:
    width = ctypes.sizeof(ctypes.c_ulong)
    out: dict[int, bytes] = {}
    at = 0
    while at < len(raw):
        type_ = int.from_bytes(raw[at:at + width], sys.byteorder)
        length = int.from_bytes(raw[at + width:at + 2 * width], sys.byteorder)
        at += 2 * width
        out[type_] = raw[at:at + length]
        at += length
    return out


_s, _l, _ul, _vp, _i = ctypes.c_char_p, ctypes.c_long, ctypes.c_ulong, ctypes.c_void_p, ctypes.c_int
_SIGNATURES: Mapping[str, tuple[Any, list[Any]]] = {
    "fake_reset": (None, []),
    "fake_set_rv": (None, [_s, _l, _ul]),
    "fake_set_output": (None, [_s, _l, _vp, _ul]),
    "fake_set_length": (None, [_s, _l, _ul]),
    "fake_set_attribute": (None, [_ul, _vp, _ul, _ul]),
    "fake_set_attribute_array": (None, [_ul, _vp, _ul]),
    "fake_set_null": (None, [_s]),
    "fake_set_getlist": (None, [_ul, _i]),
    "fake_notify_during": (None, [_s, _l, _ul]),
    "fake_notify_thread_during": (None, [_s, _l, _ul]),
    "fake_join_threads": (None, []),
    "fake_notify": (_ul, [_ul, _ul]),
    "fake_notify_thread": (_ul, [_ul, _ul]),
    "fake_set_quiet": (None, [_i]),
    "fake_calls": (_l, [_s]),
    "fake_log": (_s, []),
    "fake_clear_log": (None, []),
    "fake_set_option": (_i, [_s, _l]),
    "fake_set_bytes": (_i, [_s, _vp, _ul]),
    "fake_initialized": (_i, []),
    "fake_clear_interfaces": (None, []),
    "fake_add_interface": (_l, [_s, _i, _i, _s, _ul]),
    "fake_set_list_version": (_i, [_l, _i, _i]),
    "fake_set_delay": (None, [_s, _l, _ul]),
    "fake_set_block": (None, [_s, _l, _i]),
    "fake_release": (_l, [_s]),
    "fake_blocked": (_l, [_s]),
    "fake_wait_blocked": (_l, [_s, _l, _ul]),
    "fake_most_concurrent": (_l, []),
    "fake_most_concurrent_session": (_l, [_ul]),
    "fake_clear_concurrency": (None, []),
    "fake_post_slot_event": (None, [_ul]),
    "fake_post_slot_event_later": (None, [_ul, _ul]),
    # the token model and object store
    "fake_use_model": (None, [_i]),
    "fake_add_slot": (_i, [_ul, _i]),
    "fake_set_slot_field": (_i, [_ul, _s, _s, _vp, _ul, _ul]),
    "fake_get_slot_field": (_l, [_ul, _s, _s, _vp, _ul, ctypes.POINTER(_ul)]),
    "fake_set_token_present": (_i, [_ul, _i, _s, _l]),
    "fake_set_token_mechanism": (_i, [_ul, _ul, _ul, _ul, _ul, _i]),
    "fake_set_token_pin": (_i, [_ul, _ul, _vp, _ul, _ul]),
    "fake_lock_token_pin": (_i, [_ul, _ul, _i]),
    "fake_set_token_memory_full": (_i, [_ul, _i]),
    "fake_end_sessions": (None, [_ul, _i, _ul, _ul]),
    "fake_add_object": (_ul, [_ul, _i, _vp, _ul]),
    "fake_read_object": (_l, [_ul, _vp, _ul]),
    "fake_destroy_object": (_i, [_ul]),
    "fake_object_handles": (_l, [ctypes.POINTER(_ul), _ul]),
    "fake_slot_ids": (_l, [ctypes.POINTER(_ul), _ul]),
}


class _Unloaded:
    """What `Fake.lib` is once unloaded: a clear error, where a call would jump into
    unmapped code."""

    def __getattr__(self, name: str) -> Any:
        raise ValueError("the provider was unloaded")


class Fake:
    """The loaded provider: its control functions, and `lib`, the ctypes library."""

    def __init__(self, path: str | os.PathLike[str]) -> None:
        self.path = str(path)
        self.lib: Any = ctypes.CDLL(self.path)
        for name, (restype, argtypes) in _SIGNATURES.items():
            f = getattr(self.lib, name)
            f.restype = restype
            f.argtypes = argtypes

    def unload(self) -> None:
        """Gives our handle of the library back to the system (ctypes never does), which
        unmaps it once no other handle (a Library still open on it) holds it.  Every
        method raises ValueError afterwards."""
        lib, self.lib = self.lib, _Unloaded()
        handle = getattr(lib, "_handle", None)
        if handle is None:
            return
        import _ctypes

        if sys.platform == "win32":
            _ctypes.FreeLibrary(handle)
        else:
            _ctypes.dlclose(handle)

    def _fn(self, fn: str) -> bytes:
        name = fn if fn.startswith("C_") else "C_" + fn
        raw = name.encode()
        if self.lib.fake_calls(raw) < 0:
            raise ValueError("the fake has no function %r" % fn)
        return raw

    def _fn_or_all(self, fn: str | None) -> bytes | None:
        return None if fn is None else self._fn(fn)

    def reset(self) -> None:
        """Forgets every plan, option, session, slot, object and log entry; parked
        calls and delays end."""
        self.lib.fake_reset()

    def rv(self, fn: str, rv: int, nth: int = -1) -> None:
        self.lib.fake_set_rv(self._fn(fn), nth, rv & ULONG_MASK)

    def output(self, fn: str, data: bytes | bytearray | memoryview | Iterable[int], nth: int = -1) -> None:
        """bytes for byte and record outputs; a list of ints for lists and handles."""
        if isinstance(data, (bytes, bytearray, memoryview)):
            raw = bytes(data)
        else:
            raw = bytes(_ulongs(list(data)))
        self.lib.fake_set_output(self._fn(fn), nth, raw, len(raw))

    def length(self, fn: str, n: int, nth: int = -1) -> None:
        self.lib.fake_set_length(self._fn(fn), nth, n & ULONG_MASK)

    def attribute(self, type: int, data: bytes | None, reported: int | None = None) -> None:
        """What C_GetAttributeValue answers for `type` of any object (with the model off)."""
        raw = bytes(data or b"")
        if reported is None:
            reported = len(raw)
        self.lib.fake_set_attribute(type & ULONG_MASK, raw, len(raw), reported & ULONG_MASK)

    def attribute_array(self, type: int, items: ArrayItems) -> None:
        """An attribute array answered by the standard's rule (with the model off): `items`
        are (type, bytes) or (type, bytes, reported) pairs, or (type, [items]) for an
        array inside it."""
        raw = _encode_items(items)
        self.lib.fake_set_attribute_array(type & ULONG_MASK, raw, len(raw))

    def null(self, fn: str) -> None:
        self.lib.fake_set_null(self._fn(fn))

    def getlist(self, rv: int = 0, store: bool = True) -> None:
        self.lib.fake_set_getlist(rv & ULONG_MASK, 1 if store else 0)

    def notify_during(self, fn: str, event: int, nth: int = -1) -> None:
        self.lib.fake_notify_during(self._fn(fn), nth, event & ULONG_MASK)

    def notify_thread_during(self, fn: str, event: int, nth: int = -1) -> None:
        self.lib.fake_notify_thread_during(self._fn(fn), nth, event & ULONG_MASK)

    def join_threads(self) -> None:
        self.lib.fake_join_threads()

    def notify(self, session: int, event: int) -> int:
        return int(self.lib.fake_notify(session & ULONG_MASK, event & ULONG_MASK))

    def notify_thread(self, session: int, event: int) -> int:
        return int(self.lib.fake_notify_thread(session & ULONG_MASK, event & ULONG_MASK))

    def quiet(self, on: bool = True) -> None:
        self.lib.fake_set_quiet(1 if on else 0)

    def calls(self, fn: str) -> int:
        return int(self.lib.fake_calls(self._fn(fn)))

    def log(self) -> list[dict[str, Any]]:
        entries: list[dict[str, Any]] = json.loads(self.lib.fake_log().decode())
        return entries

    def last(self, fn: str) -> dict[str, Any]:
        """The arguments of the last logged call of fn."""
        name = fn if fn.startswith("C_") else "C_" + fn
        for entry in reversed(self.log()):
            if entry["fn"] == name:
                args: dict[str, Any] = entry["args"]
                return args
        raise LookupError("%s was not called" % name)

    def clear_log(self) -> None:
        self.lib.fake_clear_log()

    # ---- behaviours switched by name

    def option(self, name: str, value: bool | int = True) -> None:
        """Sets one of the fake's behaviours (see the helpers below); reset turns them off."""
        if self.lib.fake_set_option(name.encode(), int(value)) != 0:
            raise ValueError("the fake has no option %r" % name)

    def chosen_bytes(self, name: str, data: bytes) -> None:
        """The bytes the fake picks: "iv" (12 bytes A0..AB) and "tag" (16 bytes E0..EF)."""
        raw = bytes(data)
        if self.lib.fake_set_bytes(name.encode(), raw, len(raw)) != 0:
            raise ValueError("the fake chooses no bytes called %r" % name)

    # ---- initialisation and locking

    def cant_lock(self, on: bool = True) -> None:
        """C_Initialize with CKF_OS_LOCKING_OK answers CKR_CANT_LOCK; NULL arguments still work."""
        self.option("cant_lock", on)

    def track_initialize(self, on: bool = True) -> None:
        """A C_Initialize while initialised answers CKR_CRYPTOKI_ALREADY_INITIALIZED."""
        self.option("track_initialize", on)

    def initialized(self) -> bool:
        """Whether this instance is initialised: a C_Initialize answered 0, no C_Finalize since."""
        return bool(self.lib.fake_initialized())

    # ---- interfaces

    def clear_interfaces(self) -> None:
        """Offers no interface: C_GetInterface and C_GetInterfaceList answer
        CKR_FUNCTION_NOT_SUPPORTED, as from a 2.40-only provider with the symbols."""
        self.lib.fake_clear_interfaces()

    def add_interface(self, name: str = "PKCS 11", version: tuple[int, int] = (3, 2),
                      layout: str | None = None, flags: int = 0,
                      list_version: tuple[int, int] | None = None) -> int:
        """Offers an interface after those offered; returns its index.

        layout is the record's shape: "2.40" (the record C_GetFunctionList
        gives), "3.0", "3.2" or "vendor"; by default the one version implies.
        list_version makes the record's own version field say something else
        than the version the interface is offered (and matched) at."""
        major, minor = version
        if layout is None:
            if name != "PKCS 11":
                layout = "vendor"
            else:
                layout = "2.40" if major < 3 else "3.0" if (major, minor) < (3, 2) else "3.2"
        index = int(self.lib.fake_add_interface(name.encode(), major, minor, layout.encode(),
                                                flags & ULONG_MASK))
        if index < 0:
            raise ValueError("the fake cannot offer %r %r as %r" % (name, version, layout))
        if list_version is not None:
            self.lib.fake_set_list_version(index, *list_version)
        return index

    # ---- timing, blocking and overlap

    def delay(self, fn: str, ms: int, nth: int = -1) -> None:
        """fn takes ms longer, inside the provider but without its lock, so calls overlap."""
        self.lib.fake_set_delay(self._fn(fn), nth, ms)

    def block(self, fn: str, nth: int = -1, on: bool = True) -> None:
        """fn parks until release() (or reset()); on=False exempts e.g. one nth call."""
        self.lib.fake_set_block(self._fn(fn), nth, 1 if on else 0)

    def release(self, fn: str | None = None) -> int:
        """Lets the calls of fn (of every function for None) that block() parked go on;
        returns how many.  A blocking slot-event wait ends by an event, C_Finalize or reset()."""
        return int(self.lib.fake_release(self._fn_or_all(fn)))

    def blocked(self, fn: str | None = None) -> int:
        """How many calls of fn (of any function for None) are parked now, by block()
        or in a blocking C_WaitForSlotEvent."""
        return int(self.lib.fake_blocked(self._fn_or_all(fn)))

    def wait_blocked(self, fn: str | None = None, count: int = 1, timeout_ms: int = 5000) -> bool:
        """Waits until count calls of fn are parked; whether they are."""
        return int(self.lib.fake_wait_blocked(self._fn_or_all(fn), count, timeout_ms)) >= count

    def most_concurrent(self, session: int | None = None) -> int:
        """The most calls that were inside the provider at once, over all calls or
        on one session, since reset() or clear_concurrency()."""
        if session is None:
            return int(self.lib.fake_most_concurrent())
        return int(self.lib.fake_most_concurrent_session(session & ULONG_MASK))

    def clear_concurrency(self) -> None:
        self.lib.fake_clear_concurrency()

    # ---- slot events

    def slot_events(self, on: bool = True, blocking: bool = True) -> None:
        """C_WaitForSlotEvent answers from the queue of posted events: with
        CKF_DONT_BLOCK the next one or CKR_NO_EVENT; without, it blocks until one
        is posted or C_Finalize (CKR_CRYPTOKI_NOT_INITIALIZED).  blocking=False
        answers CKR_FUNCTION_NOT_SUPPORTED to a blocking wait, as SoftHSM2 does."""
        self.option("slot_events", on)
        self.option("blocking_waits", blocking)

    def post_slot_event(self, slot: int, after_ms: int | None = None) -> None:
        """Queues an event for slot, now or from a thread of the fake after after_ms
        (join_threads() waits for that thread; reset() drops the event)."""
        if after_ms is None:
            self.lib.fake_post_slot_event(slot & ULONG_MASK)
        else:
            self.lib.fake_post_slot_event_later(slot & ULONG_MASK, after_ms)

    # ---- parameter records

    def write_back(self, on: bool = True, iv: bytes | None = None, tag: bytes | None = None,
                   overlong: bool = False) -> None:
        """The fake writes into the GCM records it is given: the IV into the
        CK_GCM_PARAMS of C_EncryptInit at the first C_Encrypt/Update/Final after
        it, the IV and the tag into the CK_GCM_MESSAGE_PARAMS of C_EncryptMessage
        (Begin: the IV; the last Next: the tag).  overlong also raises ulIvLen
        beyond the buffer, writing nothing past it."""
        if iv is not None:
            self.chosen_bytes("iv", iv)
        if tag is not None:
            self.chosen_bytes("tag", tag)
        self.option("write_back", on)
        self.option("overlong_lengths", overlong)

    def check_records(self, on: bool = True) -> None:
        """Encrypt, EncryptUpdate and EncryptFinal log "recordIntact": whether the
        CK_GCM_PARAMS that EncryptInit was given still holds the bytes it had then."""
        self.option("check_records", on)

    # ---- token model: slots, tokens, sessions, logins and objects of the test's making

    def use_model(self, on: bool = True) -> None:
        """Answers as a small token would: from the slots and objects added below,
        checking sessions, logins, PINs, mechanisms and initialisation.  Planned
        answers still win."""
        self.lib.fake_use_model(1 if on else 0)

    def _check(self, done: int, what: str) -> None:
        if done < 0:
            raise ValueError("the fake refused %s" % what)

    def add_slot(self, slot: int, with_token: bool = True) -> None:
        self._check(self.lib.fake_add_slot(slot & ULONG_MASK, int(with_token)), "slot %d" % slot)

    def slot_ids(self) -> list[int]:
        """The model's slots, in the order C_GetSlotList gives them."""
        return _handles(self.lib.fake_slot_ids)

    def set_field(self, slot: int, record: str, name: str, value: str | bytes | int | tuple[int, int]) -> None:
        """A field of the slot's record ("slot") or its token's ("token") by the standard's
        name: text (UTF-8, blank-padded), an int, or a (major, minor) version."""
        text, number = b"", 0
        if isinstance(value, str):
            text = value.encode()
        elif isinstance(value, bytes):
            text = value
        elif isinstance(value, tuple):
            number = (value[0] << 8) | value[1]
        else:
            number = value & ULONG_MASK
        done = self.lib.fake_set_slot_field(slot & ULONG_MASK, record.encode(), name.encode(),
                                            text, len(text), number)
        self._check(done, "%s field %s = %r of slot %d" % (record, name, value, slot))

    def get_field(self, slot: int, record: str, name: str) -> bytes | int:
        """A field as C_GetSlotInfo / C_GetTokenInfo report it now: bytes for texts
        (padding included), an int for numbers and versions (major * 256 + minor)."""
        room = ctypes.create_string_buffer(64)
        number = ctypes.c_ulong(0)
        width = int(self.lib.fake_get_slot_field(slot & ULONG_MASK, record.encode(), name.encode(),
                                                 room, len(room), ctypes.byref(number)))
        self._check(width, "%s field %s of slot %d" % (record, name, slot))
        if name in ("flags", "hardwareVersion", "firmwareVersion") or name.startswith("ul"):
            return number.value
        return room.raw[:width]

    def token_present(self, slot: int, present: bool, fn: str | None = None, nth: int = -1) -> None:
        """Puts the token in or takes it out: now, or when call nth of fn comes (just
        before it is answered).  Taking it out ends its sessions; both post a slot event."""
        name = self._fn(fn) if fn is not None else None
        self._check(self.lib.fake_set_token_present(slot & ULONG_MASK, int(present), name,
                                                    nth if fn is not None else -1),
                    "a token change in slot %d" % slot)

    def token_mechanism(self, slot: int, mechanism: int, min_key: int = 0, max_key: int = 0,
                        flags: int = 0, refuse: bool = False) -> None:
        """Lists the mechanism with its info, or (refuse) takes it off and refuses it.  A
        token listing none takes every mechanism it does not refuse."""
        self._check(self.lib.fake_set_token_mechanism(slot & ULONG_MASK, mechanism & ULONG_MASK,
                                                      min_key & ULONG_MASK, max_key & ULONG_MASK,
                                                      flags & ULONG_MASK, int(refuse)),
                    "mechanism %#x in slot %d" % (mechanism, slot))

    def token_pin(self, slot: int, so: bool, pin: bytes | None, tries: int | None = None) -> None:
        """The user's (or SO's) PIN, None accepting any; `tries` wrong PINs in a row lock a
        PIN of the token (0: never; None: as before)."""
        raw = None if pin is None else bytes(pin)
        self._check(self.lib.fake_set_token_pin(slot & ULONG_MASK, _CKU_SO if so else _CKU_USER, raw,
                                                len(raw or b""), ULONG_MASK if tries is None else tries),
                    "a PIN for slot %d" % slot)

    def lock_pin(self, slot: int, so: bool = False, locked: bool = True) -> None:
        self._check(self.lib.fake_lock_token_pin(slot & ULONG_MASK, _CKU_SO if so else _CKU_USER,
                                                 int(locked)), "a PIN lock in slot %d" % slot)

    def memory_full(self, slot: int, full: bool = True) -> None:
        self._check(self.lib.fake_set_token_memory_full(slot & ULONG_MASK, int(full)),
                    "memory state of slot %d" % slot)

    def end_sessions(self, first_rv: int, later_rv: int, slot: int | None = None) -> None:
        """Ends the open sessions (of one slot, of all for None) under the application:
        the next call on each answers first_rv, later ones later_rv."""
        self.lib.fake_end_sessions((slot or 0) & ULONG_MASK, int(slot is None), first_rv & ULONG_MASK,
                                   later_rv & ULONG_MASK)

    def add_object(self, attributes: Iterable[tuple[int, bytes]], slot: int | None = None) -> int:
        """Keeps an object on the token of `slot` (seen from every slot for None); its handle."""
        raw = encode_attributes(attributes)
        handle = int(self.lib.fake_add_object((slot or 0) & ULONG_MASK, int(slot is None), raw, len(raw)))
        if handle == 0:
            raise ValueError("the fake refused an object for slot %r" % slot)
        return handle

    def read_object(self, handle: int) -> dict[int, bytes]:
        """The object's attributes as the store keeps them (private values included)."""
        need = int(self.lib.fake_read_object(handle & ULONG_MASK, None, 0))
        if need < 0:
            raise LookupError("no object %d" % handle)
        room = ctypes.create_string_buffer(max(need, 1))
        self.lib.fake_read_object(handle & ULONG_MASK, room, need)
        return decode_attributes(room.raw[:need])

    def destroy_object(self, handle: int) -> None:
        if self.lib.fake_destroy_object(handle & ULONG_MASK) != 0:
            raise LookupError("no object %d" % handle)

    def object_handles(self) -> list[int]:
        return _handles(self.lib.fake_object_handles)


def _handles(read: Any) -> list[int]:
    """The list a read(out, room) -> count control function gives."""
    count = int(read(None, 0))
    room = (ctypes.c_ulong * max(count, 1))()
    count = min(count, int(read(room, count)))
    return list(room[:count])
