"""ctypes driver for the scriptable fake provider (src/fake/fakep11.cpp).

`build()` compiles the fake and a library without C_GetFunctionList;
`build_library(out_dir, FAKE240)` the fake as a 2.40-only provider (no
C_GetInterface symbol); `copy_library()` a copy under another path, which
loads as an independent provider.  `Fake` scripts the fake's answers and
reads back its call log.  Function names may be given as "C_Sign" or
"Sign"; `nth` is the 0-based call of that function since the last reset,
-1 meaning every call without a plan of its own.  Times are milliseconds.

The fake offers the 3.2, 3.0 and 2.40 "PKCS 11" interfaces and a "Vendor
fake" one after a reset; `clear_interfaces()` and `add_interface()` change
that.  What it does by default beyond a plan: data functions deliver a copy
of their input, key functions a new handle, C_WaitForSlotEvent answers 0
(until `slot_events()`), C_Initialize answers 0 (until `cant_lock()` or
`track_initialize()`).  Log entries are {"fn", "n", "rv", "args"} with the
arguments by their parameter names; GCM parameter records add their decoded
"fields" (in the mechanism, or beside a message function's pParameter).
"""
import ctypes
import json
import os
import pathlib
import shutil
import subprocess
import uuid

ROOT = pathlib.Path(__file__).resolve().parents[2]
FAKE_SOURCES = ROOT / "src" / "fake"
FAKE = "libfakep11.so"
NOLIST = "libnolist.so"
FAKE240 = "libfake240.so"
SOURCES = {
    FAKE: FAKE_SOURCES / "fakep11.cpp",
    NOLIST: FAKE_SOURCES / "nolist.cpp",
    FAKE240: FAKE_SOURCES / "fake240.cpp",
}
INCLUDE = ROOT / "include"
CXXFLAGS = ["-std=c++17", "-shared", "-fPIC", "-O1", "-g", "-Wall", "-Wextra", "-pthread"]
# Only the C_* entry points and the fake_* control API are exported.
FAKE_FLAGS = ["-Wl,--version-script=" + str(FAKE_SOURCES / "exports.map")]

_ULONG_MASK = (1 << (8 * ctypes.sizeof(ctypes.c_ulong))) - 1


def _compile(source, out, flags=()):
    inputs = [source, *(INCLUDE / "cryptoki").glob("*.h"), *FAKE_SOURCES.iterdir()]
    if out.exists() and out.stat().st_mtime > max(p.stat().st_mtime for p in inputs):
        return
    # Compile beside the target and rename, so a concurrent run never loads a
    # half-written library.
    tmp = out.with_name("%s.%d.%s.tmp" % (out.name, os.getpid(), uuid.uuid4().hex))
    cmd = ["g++", *CXXFLAGS, *flags, "-I" + str(INCLUDE), "-o", str(tmp), str(source)]
    try:
        done = subprocess.run(cmd, capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError("building %s failed:\n%s" % (out.name, done.stderr))
        os.replace(tmp, out)
    finally:
        if tmp.exists():
            tmp.unlink()


def build_library(out_dir, name):
    """Compiles one of SOURCES (FAKE, NOLIST, FAKE240) into out_dir; returns its path."""
    out_dir = pathlib.Path(out_dir)
    out_dir.mkdir(parents=True, exist_ok=True)
    out = out_dir / name
    _compile(SOURCES[name], out, FAKE_FLAGS)
    return str(out)


def build(out_dir):
    """Compiles the fake and the list-less library into out_dir; returns their paths."""
    return build_library(out_dir, FAKE), build_library(out_dir, NOLIST)


def copy_library(path, out_dir, name):
    """A copy of the library at path as out_dir/name: loaded, it is a provider of its own."""
    out = pathlib.Path(out_dir) / name
    if not out.exists() or out.stat().st_mtime < pathlib.Path(path).stat().st_mtime:
        tmp = out.with_name("%s.%d.%s.tmp" % (out.name, os.getpid(), uuid.uuid4().hex))
        shutil.copyfile(path, tmp)
        os.replace(tmp, out)
    return str(out)


def _ulongs(values):
    return (ctypes.c_ulong * len(values))(*[int(v) & _ULONG_MASK for v in values])


def _encode_items(items):
    out = b""
    for item in items:
        type, value = item[0], item[1]
        reported = item[2] if len(item) > 2 else None
        nested = isinstance(value, list)
        body = _encode_items(value) if nested else bytes(value)
        out += bytes(_ulongs([type, 1 if nested else 0,
                              _ULONG_MASK if reported is None else reported, len(body)])) + body
    return out


class Fake:
    """The loaded fake.  Its state belongs to the loaded library file: instances on one
    path share it, a copy under another path (copy_library) is a provider of its own."""

    def __init__(self, path):
        self.path = str(path)
        lib = self.lib = ctypes.CDLL(self.path)
        s, l, ul, vp, i = ctypes.c_char_p, ctypes.c_long, ctypes.c_ulong, ctypes.c_void_p, ctypes.c_int
        signatures = {
            "fake_reset": (None, []),
            "fake_set_rv": (None, [s, l, ul]),
            "fake_set_output": (None, [s, l, vp, ul]),
            "fake_set_length": (None, [s, l, ul]),
            "fake_set_attribute": (None, [ul, vp, ul, ul]),
            "fake_set_attribute_array": (None, [ul, vp, ul]),
            "fake_set_null": (None, [s]),
            "fake_set_getlist": (None, [ul, i]),
            "fake_notify_during": (None, [s, l, ul]),
            "fake_notify_thread_during": (None, [s, l, ul]),
            "fake_join_threads": (None, []),
            "fake_notify": (ul, [ul, ul]),
            "fake_notify_thread": (ul, [ul, ul]),
            "fake_set_quiet": (None, [i]),
            "fake_calls": (l, [s]),
            "fake_log": (s, []),
            "fake_clear_log": (None, []),
            "fake_set_option": (i, [s, l]),
            "fake_set_bytes": (i, [s, vp, ul]),
            "fake_initialized": (i, []),
            "fake_clear_interfaces": (None, []),
            "fake_add_interface": (l, [s, i, i, s, ul]),
            "fake_set_list_version": (i, [l, i, i]),
            "fake_set_delay": (None, [s, l, ul]),
            "fake_set_block": (None, [s, l, i]),
            "fake_release": (l, [s]),
            "fake_blocked": (l, [s]),
            "fake_wait_blocked": (l, [s, l, ul]),
            "fake_most_concurrent": (l, []),
            "fake_most_concurrent_session": (l, [ul]),
            "fake_clear_concurrency": (None, []),
            "fake_post_slot_event": (None, [ul]),
            "fake_post_slot_event_later": (None, [ul, ul]),
        }
        for name, (restype, argtypes) in signatures.items():
            f = getattr(lib, name)
            f.restype = restype
            f.argtypes = argtypes

    def _fn(self, fn):
        name = fn if fn.startswith("C_") else "C_" + fn
        raw = name.encode()
        if self.lib.fake_calls(raw) < 0:
            raise ValueError("the fake has no function %r" % fn)
        return raw

    def _fn_or_all(self, fn):
        return None if fn is None else self._fn(fn)

    def reset(self):
        self.lib.fake_reset()

    def rv(self, fn, rv, nth=-1):
        self.lib.fake_set_rv(self._fn(fn), nth, rv & _ULONG_MASK)

    def output(self, fn, data, nth=-1):
        """bytes for byte and record outputs; a list of ints for lists and handles."""
        if isinstance(data, (bytes, bytearray, memoryview)):
            raw = bytes(data)
        else:
            raw = bytes(_ulongs(list(data)))
        self.lib.fake_set_output(self._fn(fn), nth, raw, len(raw))

    def length(self, fn, n, nth=-1):
        self.lib.fake_set_length(self._fn(fn), nth, n & _ULONG_MASK)

    def attribute(self, type, data, reported=None):
        raw = bytes(data or b"")
        if reported is None:
            reported = len(raw)
        self.lib.fake_set_attribute(type & _ULONG_MASK, raw, len(raw), reported & _ULONG_MASK)

    def attribute_array(self, type, items):
        """An attribute array answered by the standard's rule: `items` are
        (type, bytes) or (type, bytes, reported) pairs, or (type, [items]) for
        an array inside it."""
        raw = _encode_items(items)
        self.lib.fake_set_attribute_array(type & _ULONG_MASK, raw, len(raw))

    def null(self, fn):
        self.lib.fake_set_null(self._fn(fn))

    def getlist(self, rv=0, store=True):
        self.lib.fake_set_getlist(rv & _ULONG_MASK, 1 if store else 0)

    def notify_during(self, fn, event, nth=-1):
        self.lib.fake_notify_during(self._fn(fn), nth, event & _ULONG_MASK)

    def notify_thread_during(self, fn, event, nth=-1):
        self.lib.fake_notify_thread_during(self._fn(fn), nth, event & _ULONG_MASK)

    def join_threads(self):
        self.lib.fake_join_threads()

    def notify(self, session, event):
        return self.lib.fake_notify(session & _ULONG_MASK, event & _ULONG_MASK)

    def notify_thread(self, session, event):
        return self.lib.fake_notify_thread(session & _ULONG_MASK, event & _ULONG_MASK)

    def quiet(self, on=True):
        self.lib.fake_set_quiet(1 if on else 0)

    def calls(self, fn):
        return self.lib.fake_calls(self._fn(fn))

    def log(self):
        return json.loads(self.lib.fake_log().decode())

    def last(self, fn):
        """The arguments of the last logged call of fn."""
        name = fn if fn.startswith("C_") else "C_" + fn
        for entry in reversed(self.log()):
            if entry["fn"] == name:
                return entry["args"]
        raise LookupError("%s was not called" % name)

    def clear_log(self):
        self.lib.fake_clear_log()

    # ---- behaviours switched by name

    def option(self, name, value=True):
        """Sets one of the fake's behaviours (see the helpers below); reset turns them off."""
        if self.lib.fake_set_option(name.encode(), int(value)) != 0:
            raise ValueError("the fake has no option %r" % name)

    def chosen_bytes(self, name, data):
        """The bytes the fake picks: "iv" (12 bytes A0..AB) and "tag" (16 bytes E0..EF)."""
        raw = bytes(data)
        if self.lib.fake_set_bytes(name.encode(), raw, len(raw)) != 0:
            raise ValueError("the fake chooses no bytes called %r" % name)

    # ---- initialisation and locking

    def cant_lock(self, on=True):
        """C_Initialize with CKF_OS_LOCKING_OK answers CKR_CANT_LOCK; NULL arguments still work."""
        self.option("cant_lock", on)

    def track_initialize(self, on=True):
        """A C_Initialize while initialised answers CKR_CRYPTOKI_ALREADY_INITIALIZED."""
        self.option("track_initialize", on)

    def initialized(self):
        """Whether this instance is initialised: a C_Initialize answered 0, no C_Finalize since."""
        return bool(self.lib.fake_initialized())

    # ---- interfaces

    def clear_interfaces(self):
        """Offers no interface: C_GetInterface and C_GetInterfaceList answer
        CKR_FUNCTION_NOT_SUPPORTED, as from a 2.40-only provider with the symbols."""
        self.lib.fake_clear_interfaces()

    def add_interface(self, name="PKCS 11", version=(3, 2), layout=None, flags=0, list_version=None):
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
        index = self.lib.fake_add_interface(name.encode(), major, minor, layout.encode(), flags & _ULONG_MASK)
        if index < 0:
            raise ValueError("the fake cannot offer %r %r as %r" % (name, version, layout))
        if list_version is not None:
            self.lib.fake_set_list_version(index, *list_version)
        return index

    # ---- timing, blocking and overlap

    def delay(self, fn, ms, nth=-1):
        """fn takes ms longer, inside the provider but without its lock, so calls overlap."""
        self.lib.fake_set_delay(self._fn(fn), nth, ms)

    def block(self, fn, nth=-1, on=True):
        """fn parks until release() (or reset()); on=False exempts e.g. one nth call."""
        self.lib.fake_set_block(self._fn(fn), nth, 1 if on else 0)

    def release(self, fn=None):
        """Lets the calls of fn (of every function for None) that block() parked go on;
        returns how many.  A blocking slot-event wait ends by an event, C_Finalize or reset()."""
        return self.lib.fake_release(self._fn_or_all(fn))

    def blocked(self, fn=None):
        """How many calls of fn (of any function for None) are parked now, by block()
        or in a blocking C_WaitForSlotEvent."""
        return self.lib.fake_blocked(self._fn_or_all(fn))

    def wait_blocked(self, fn=None, count=1, timeout_ms=5000):
        """Waits until count calls of fn are parked; whether they are."""
        return self.lib.fake_wait_blocked(self._fn_or_all(fn), count, timeout_ms) >= count

    def most_concurrent(self, session=None):
        """The most calls that were inside the provider at once, over all calls or
        on one session, since reset() or clear_concurrency()."""
        if session is None:
            return self.lib.fake_most_concurrent()
        return self.lib.fake_most_concurrent_session(session & _ULONG_MASK)

    def clear_concurrency(self):
        self.lib.fake_clear_concurrency()

    # ---- slot events

    def slot_events(self, on=True, blocking=True):
        """C_WaitForSlotEvent answers from the queue of posted events: with
        CKF_DONT_BLOCK the next one or CKR_NO_EVENT; without, it blocks until one
        is posted or C_Finalize (CKR_CRYPTOKI_NOT_INITIALIZED).  blocking=False
        answers CKR_FUNCTION_NOT_SUPPORTED to a blocking wait, as SoftHSM2 does."""
        self.option("slot_events", on)
        self.option("blocking_waits", blocking)

    def post_slot_event(self, slot, after_ms=None):
        """Queues an event for slot, now or from a thread of the fake after after_ms
        (join_threads() waits for that thread; reset() drops the event)."""
        if after_ms is None:
            self.lib.fake_post_slot_event(slot & _ULONG_MASK)
        else:
            self.lib.fake_post_slot_event_later(slot & _ULONG_MASK, after_ms)

    # ---- parameter records

    def write_back(self, on=True, iv=None, tag=None, overlong=False):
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

    def check_records(self, on=True):
        """Encrypt, EncryptUpdate and EncryptFinal log "recordIntact": whether the
        CK_GCM_PARAMS that EncryptInit was given still holds the bytes it had then."""
        self.option("check_records", on)
