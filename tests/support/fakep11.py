"""ctypes driver for the scriptable fake provider (src/fake/fakep11.cpp).

`build()` compiles the fake and a library without C_GetFunctionList; `Fake`
scripts the fake's answers and reads back its call log.  Function names may
be given as "C_Sign" or "Sign"; `nth` is the 0-based call of that function
since the last reset, -1 meaning every call without a plan of its own.
"""
import ctypes
import json
import os
import pathlib
import subprocess
import uuid

ROOT = pathlib.Path(__file__).resolve().parents[2]
SOURCES = {
    "libfakep11.so": ROOT / "src" / "fake" / "fakep11.cpp",
    "libnolist.so": ROOT / "src" / "fake" / "nolist.cpp",
}
INCLUDE = ROOT / "include"
CXXFLAGS = ["-std=c++17", "-shared", "-fPIC", "-O1", "-g", "-Wall", "-Wextra", "-pthread"]

_ULONG_MASK = (1 << (8 * ctypes.sizeof(ctypes.c_ulong))) - 1


def _compile(source, out):
    header = INCLUDE / "cryptoki" / "cryptoki.h"
    if out.exists() and out.stat().st_mtime > max(source.stat().st_mtime, header.stat().st_mtime):
        return
    # Compile beside the target and rename, so a concurrent run never loads a
    # half-written library.
    tmp = out.with_name("%s.%d.%s.tmp" % (out.name, os.getpid(), uuid.uuid4().hex))
    cmd = ["g++", *CXXFLAGS, "-I" + str(INCLUDE), "-o", str(tmp), str(source)]
    try:
        done = subprocess.run(cmd, capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError("building %s failed:\n%s" % (out.name, done.stderr))
        os.replace(tmp, out)
    finally:
        if tmp.exists():
            tmp.unlink()


def build(out_dir):
    """Compiles the fake and the list-less library into out_dir; returns their paths."""
    out_dir = pathlib.Path(out_dir)
    out_dir.mkdir(parents=True, exist_ok=True)
    paths = []
    for name, source in SOURCES.items():
        out = out_dir / name
        _compile(source, out)
        paths.append(str(out))
    return tuple(paths)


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
    """The loaded fake; the library is one per process, so all instances share its state."""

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
