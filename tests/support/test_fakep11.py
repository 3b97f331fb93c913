"""The fake provider itself, driven through ctypes: the suite's verdicts on the
module are only as good as the fake's log and its respect for buffer room."""
import ctypes
import re

import pytest

import fakep11

ULONG_MAX = (1 << (8 * ctypes.sizeof(ctypes.c_ulong))) - 1


def _header_functions(table_name):
    """(name, [(type, parameter), ...]) of one X-macro table of cryptoki.h."""
    text = (fakep11.INCLUDE / "cryptoki" / "cryptoki.h").read_text()
    start = text.index("#define %s(X)" % table_name)
    table = text[start:text.index("\n\n", start)].replace("\\\n", " ")
    found = []
    for m in re.finditer(r"X\((\w+),\s*\(([^)]*)\)\)", table):
        found.append((m.group(1), [p.split() for p in m.group(2).split(",")]))
    return found


FUNCTIONS = _header_functions("CK_FUNCTIONS")
FUNCTIONS_3_0 = _header_functions("CK_FUNCTIONS_3_0")
FUNCTIONS_3_2 = _header_functions("CK_FUNCTIONS_3_2")
ALL_FUNCTIONS = FUNCTIONS + FUNCTIONS_3_0 + FUNCTIONS_3_2


def _ctype(name):
    if name == "CK_BBOOL":
        return ctypes.c_ubyte
    if name.endswith("_PTR") or name == "CK_NOTIFY":
        return ctypes.c_void_p
    return ctypes.c_ulong


class FunctionList(ctypes.Structure):
    _fields_ = [("major", ctypes.c_ubyte), ("minor", ctypes.c_ubyte)] + [
        ("C_" + name, ctypes.c_void_p) for name, _ in FUNCTIONS
    ]


class Attribute(ctypes.Structure):
    _fields_ = [("type", ctypes.c_ulong), ("pValue", ctypes.c_void_p), ("ulValueLen", ctypes.c_ulong)]


@pytest.fixture
def fk(fake_paths):
    f = fakep11.Fake(fake_paths[0])
    f.reset()
    get = f.lib.C_GetFunctionList
    get.argtypes = [ctypes.POINTER(ctypes.POINTER(FunctionList))]
    table = ctypes.POINTER(FunctionList)()
    assert get(ctypes.byref(table)) == 0
    protos = {
        name: ctypes.CFUNCTYPE(ctypes.c_ulong, *[_ctype(t) for t, _ in params])
        for name, params in FUNCTIONS
    }
    f.call = lambda name, *args: protos[name](getattr(table.contents, "C_" + name))(*args)
    f.clear_log()
    yield f
    f.join_threads()
    f.reset()


def test_every_function_survives_null_arguments_and_logs_the_header_names(fk):
    assert len(FUNCTIONS) == 68
    for name, params in FUNCTIONS:
        assert fk.call(name, *[0] * len(params)) == 0, name
    log = fk.log()
    assert [e["fn"] for e in log] == ["C_" + name for name, _ in FUNCTIONS]
    for entry, (name, params) in zip(log, FUNCTIONS):
        assert list(entry["args"]) == [p for _, p in params], name


def test_lying_lengths_never_write_past_the_room(fk):
    guard = b"\xee" * 16
    fk.output("Sign", b"S" * 64)
    fk.length("Sign", 1000)
    buf = ctypes.create_string_buffer(guard, 16)
    n = ctypes.c_ulong(4)
    assert fk.call("Sign", 1, b"", 0, buf, ctypes.byref(n)) == 0
    assert n.value == 1000 and buf.raw == b"SSSS" + guard[4:]

    fk.output("FindObjects", [5, 6, 7])
    fk.length("FindObjects", 50)
    handles = (ctypes.c_ulong * 3)(9, 9, 9)
    assert fk.call("FindObjects", 1, handles, 2, ctypes.byref(n)) == 0
    assert n.value == 50 and list(handles) == [5, 6, 9]

    fk.attribute(3, b"abcdef", reported=ULONG_MAX - 1)
    value = ctypes.create_string_buffer(guard, 16)
    template = (Attribute * 2)(Attribute(3, ctypes.cast(value, ctypes.c_void_p), 2), Attribute(4, None, 0))
    assert fk.call("GetAttributeValue", 1, 2, template, 2) == 0
    assert value.raw == b"ab" + guard[2:]
    assert [a.ulValueLen for a in template] == [ULONG_MAX - 1, ULONG_MAX]


def test_size_query_then_call(fk):
    n = ctypes.c_ulong(0)
    assert fk.call("Digest", 1, b"abc", 3, None, ctypes.byref(n)) == 0 and n.value == 20
    out = ctypes.create_string_buffer(20)
    assert fk.call("Digest", 1, b"abc", 3, out, ctypes.byref(n)) == 0
    assert out.raw == b"\xab" * 20
    first, second = fk.log()
    assert first["args"]["pDigest"] is None and first["args"]["pulDigestLen"] == 0
    assert second["args"]["pDigest"] is True and second["args"]["pulDigestLen"] == 20
    assert second["args"]["pData"] == "616263"


def test_notifications_reach_the_session_callback_from_another_thread(fk):
    import threading

    seen = []
    notify_type = ctypes.CFUNCTYPE(ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_void_p)

    @notify_type
    def notify(session, event, app):
        seen.append((session, event, app, threading.get_ident()))
        return 7

    fk.notify_thread_during("Sign", 3)
    handle = ctypes.c_ulong()
    assert fk.call("OpenSession", 1, 4, 0x1234, ctypes.cast(notify, ctypes.c_void_p), ctypes.byref(handle)) == 0
    n = ctypes.c_ulong(0)
    assert fk.call("Sign", handle.value, None, 0, None, ctypes.byref(n)) == 0
    fk.join_threads()
    assert seen[0][:3] == (handle.value, 3, 0x1234) and seen[0][3] != threading.get_ident()
    assert fk.log()[-1]["notified"] == [7]
    assert fk.notify(handle.value, 9) == 7 and seen[-1][3] == threading.get_ident()
    assert fk.notify(handle.value + 1, 9) == ULONG_MAX
