"""The fake provider itself, driven through ctypes: the suite's verdicts on the
module are only as good as the fake's log and its respect for buffer room."""
import ctypes
import os
import re
import shutil
import subprocess
import threading
import time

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


def test_an_attribute_array_answers_by_the_standards_rule_and_logs_its_records(fk):
    wrap = 0x40000211
    fk.attribute_array(wrap, [(0, b"\x04" + b"\x00" * 7), (3, b"label")])
    size = ctypes.sizeof(Attribute)
    outer = (Attribute * 1)(Attribute(wrap, None, 0))
    assert fk.call("GetAttributeValue", 1, 2, outer, 1) == 0 and outer[0].ulValueLen == 2 * size
    # Null values: the provider sets each type and length.
    inner = (Attribute * 2)()
    outer[0] = Attribute(wrap, ctypes.cast(inner, ctypes.c_void_p), 2 * size)
    assert fk.call("GetAttributeValue", 1, 2, outer, 1) == 0
    assert [(a.type, a.pValue, a.ulValueLen) for a in inner] == [(0, None, 8), (3, None, 5)]
    # Buffers: filled where they fit, -1 and CKR_BUFFER_TOO_SMALL where one does not.
    values = [ctypes.create_string_buffer(8), ctypes.create_string_buffer(4)]
    for a, v in zip(inner, values):
        a.pValue, a.ulValueLen = ctypes.cast(v, ctypes.c_void_p), len(v)
    assert fk.call("GetAttributeValue", 1, 2, outer, 1) == 0x150
    assert [a.ulValueLen for a in inner] == [8, ULONG_MAX] and values[0].raw == b"\x04" + b"\x00" * 7
    logged = fk.log()[-1]["args"]["pTemplate"][0]["nested"]
    assert [(n["type"], n["ulValueLen"], n["null"]) for n in logged] == [(0, 8, False), (3, 4, False)]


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


# ---- the 3.x surface, interfaces, locking, blocking and parameter records

CKR_FUNCTION_FAILED = 0x6
CKR_ARGUMENTS_BAD = 0x7
CKR_NO_EVENT = 0x8
CKR_CANT_LOCK = 0xA
CKR_FUNCTION_NOT_SUPPORTED = 0x54
CKR_BUFFER_TOO_SMALL = 0x150
CKR_CRYPTOKI_NOT_INITIALIZED = 0x190
CKR_CRYPTOKI_ALREADY_INITIALIZED = 0x191
CKF_DONT_BLOCK = 0x1
CKF_OS_LOCKING_OK = 0x2
CKF_END_OF_MESSAGE = 0x1
CKM_AES_CBC = 0x1082
CKM_AES_GCM = 0x1087
CHOSEN_IV = bytes(range(0xA0, 0xAC))
CHOSEN_TAG = bytes(range(0xE0, 0xF0))

PROTOS = {
    name: ctypes.CFUNCTYPE(ctypes.c_ulong, *[_ctype(t) for t, _ in params]) for name, params in ALL_FUNCTIONS
}


class Version(ctypes.Structure):
    _fields_ = [("major", ctypes.c_ubyte), ("minor", ctypes.c_ubyte)]


def _list_type(functions):
    return type("List", (ctypes.Structure,), {
        "_fields_": [("version", Version)] + [("C_" + name, ctypes.c_void_p) for name, _ in functions]})


LIST_2_40 = _list_type(FUNCTIONS)
LIST_3_0 = _list_type(FUNCTIONS + FUNCTIONS_3_0)
LIST_3_2 = _list_type(ALL_FUNCTIONS)


class Interface(ctypes.Structure):
    _fields_ = [("pInterfaceName", ctypes.c_char_p), ("pFunctionList", ctypes.c_void_p),
                ("flags", ctypes.c_ulong)]


class VendorList(ctypes.Structure):
    _fields_ = [("version", Version),
                ("FakeVendorPing", ctypes.CFUNCTYPE(ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong)))]


class InitArgs(ctypes.Structure):
    _fields_ = [("CreateMutex", ctypes.c_void_p), ("DestroyMutex", ctypes.c_void_p),
                ("LockMutex", ctypes.c_void_p), ("UnlockMutex", ctypes.c_void_p),
                ("flags", ctypes.c_ulong), ("pReserved", ctypes.c_void_p)]


class Mechanism(ctypes.Structure):
    _fields_ = [("mechanism", ctypes.c_ulong), ("pParameter", ctypes.c_void_p),
                ("ulParameterLen", ctypes.c_ulong)]


class GcmParams(ctypes.Structure):
    _fields_ = [("pIv", ctypes.c_void_p), ("ulIvLen", ctypes.c_ulong), ("ulIvBits", ctypes.c_ulong),
                ("pAAD", ctypes.c_void_p), ("ulAADLen", ctypes.c_ulong), ("ulTagBits", ctypes.c_ulong)]


class GcmMessageParams(ctypes.Structure):
    _fields_ = [("pIv", ctypes.c_void_p), ("ulIvLen", ctypes.c_ulong), ("ulIvFixedBits", ctypes.c_ulong),
                ("ivGenerator", ctypes.c_ulong), ("pTag", ctypes.c_void_p), ("ulTagBits", ctypes.c_ulong)]


def _address(obj):
    return ctypes.cast(obj, ctypes.c_void_p).value


def _call(fk, name, *args):
    """Calls the exported C_<name> of the fake (any of the 104)."""
    return PROTOS[name](_address(getattr(fk.lib, "C_" + name)))(*args)


def _get_interface(fk, name=None, version=None, flags=0):
    """(rv, the CK_INTERFACE or None) of C_GetInterface."""
    found = ctypes.POINTER(Interface)()
    wanted = ctypes.byref(Version(*version)) if version else None
    rv = _call(fk, "GetInterface", name, wanted, ctypes.byref(found), flags)
    return rv, (found.contents if found else None)


def _interface_list(fk):
    n = ctypes.c_ulong(0)
    assert _call(fk, "GetInterfaceList", None, ctypes.byref(n)) == 0
    offered = (Interface * n.value)()
    assert _call(fk, "GetInterfaceList", offered, ctypes.byref(n)) == 0
    return list(offered)


def _record_version(interface):
    v = ctypes.cast(interface.pFunctionList, ctypes.POINTER(Version)).contents
    return v.major, v.minor


def _function_list_address(fk):
    table = ctypes.c_void_p()
    assert _call(fk, "GetFunctionList", ctypes.byref(table)) == 0
    return table.value


def _in_thread(fn, *args):
    """Runs fn(*args) on a thread of its own; its result lands in the dict."""
    result = {}
    t = threading.Thread(target=lambda: result.setdefault("rv", fn(*args)), daemon=True)
    t.start()
    return t, result


def _gcm_mechanism(iv_room, aad=None, mechanism=CKM_AES_GCM):
    params = GcmParams(_address(iv_room), 12, 96, _address(aad) if aad else None, len(aad or b""), 128)
    mech = Mechanism(mechanism, _address(ctypes.pointer(params)), ctypes.sizeof(params))
    return mech, params


def test_all_104_members_of_the_3_2_list_are_the_exported_entry_points_and_log_their_parameters(fk):
    assert (len(FUNCTIONS), len(FUNCTIONS_3_0), len(FUNCTIONS_3_2)) == (68, 24, 12)
    rv, interface = _get_interface(fk, b"PKCS 11", (3, 2))
    assert rv == 0
    table = ctypes.cast(interface.pFunctionList, ctypes.POINTER(LIST_3_2)).contents
    fk.clear_log()
    refused = {"GetInterfaceList": CKR_ARGUMENTS_BAD, "GetInterface": CKR_ARGUMENTS_BAD}
    for name, params in ALL_FUNCTIONS:
        member = getattr(table, "C_" + name)
        assert member == _address(getattr(fk.lib, "C_" + name)), name
        assert PROTOS[name](member)(*[0] * len(params)) == refused.get(name, 0), name
    log = fk.log()
    assert [e["fn"] for e in log] == ["C_" + name for name, _ in ALL_FUNCTIONS]
    for entry, (name, params) in zip(log, ALL_FUNCTIONS):
        assert list(entry["args"]) == [p for _, p in params], name


def test_interface_list_offers_three_standard_lists_and_a_vendor_record(fk):
    n = ctypes.c_ulong(1)
    assert _call(fk, "GetInterfaceList", (Interface * 1)(), ctypes.byref(n)) == CKR_BUFFER_TOO_SMALL
    assert n.value == 4
    offered = _interface_list(fk)
    assert [(i.pInterfaceName, _record_version(i), i.flags) for i in offered] == [
        (b"PKCS 11", (3, 2), 0), (b"PKCS 11", (3, 0), 0), (b"PKCS 11", (2, 40), 0), (b"Vendor fake", (1, 0), 0)]
    assert offered[2].pFunctionList == _function_list_address(fk)
    assert len({i.pFunctionList for i in offered}) == 4
    vendor = ctypes.cast(offered[3].pFunctionList, ctypes.POINTER(VendorList)).contents
    value = ctypes.c_ulong()
    assert vendor.FakeVendorPing(ctypes.byref(value)) == 0 and value.value == 0x7E57


@pytest.mark.parametrize("name, version, flags, expect", [
    (None, None, 0, (b"PKCS 11", (3, 2))),  # any name, the newest
    (b"PKCS 11", None, 0, (b"PKCS 11", (3, 2))),
    (b"PKCS 11", (3, 0), 0, (b"PKCS 11", (3, 0))),
    (b"PKCS 11", (2, 40), 0, (b"PKCS 11", (2, 40))),
    (b"Vendor fake", None, 0, (b"Vendor fake", (1, 0))),
    (b"PKCS 11", (3, 1), 0, CKR_FUNCTION_FAILED),
    (b"PKCS 11", None, 1, CKR_FUNCTION_FAILED),  # none is fork-safe
    (b"PKCS 1", None, 0, CKR_FUNCTION_FAILED),
    (b'odd "\\ \xff', None, 0, CKR_FUNCTION_FAILED),
])
def test_get_interface_matches_name_version_and_flags(fk, name, version, flags, expect):
    rv, interface = _get_interface(fk, name, version, flags)
    if isinstance(expect, int):
        assert rv == expect and interface is None
    else:
        assert rv == 0 and (interface.pInterfaceName, _record_version(interface)) == expect
    logged = fk.last("GetInterface")
    assert logged["pInterfaceName"] == (name.decode("latin-1") if name else None)
    assert logged["pVersion"] == (dict(zip(("major", "minor"), version)) if version else None)


def test_offered_interfaces_are_scriptable_down_to_none(fk):
    fk.clear_interfaces()
    n = ctypes.c_ulong(0)
    assert _get_interface(fk)[0] == CKR_FUNCTION_NOT_SUPPORTED
    assert _call(fk, "GetInterfaceList", None, ctypes.byref(n)) == CKR_FUNCTION_NOT_SUPPORTED
    fk.add_interface(version=(3, 0))
    lying = fk.add_interface(version=(3, 2), list_version=(3, 0))
    fk.add_interface(version=(4, 0))
    fk.add_interface(version=(3, 1))
    fk.add_interface(version=(3, 0), flags=1)
    offered = _interface_list(fk)
    assert [_record_version(i) for i in offered] == [(3, 0), (3, 0), (4, 0), (3, 1), (3, 0)]
    assert _get_interface(fk)[1].pFunctionList == offered[2].pFunctionList  # 4.0 is the newest
    newest = ctypes.cast(offered[2].pFunctionList, ctypes.POINTER(LIST_3_2)).contents
    assert newest.C_UnwrapKeyAuthenticated == _address(fk.lib.C_UnwrapKeyAuthenticated)
    assert _get_interface(fk, b"PKCS 11", (3, 2))[1].pFunctionList == offered[lying].pFunctionList
    assert _get_interface(fk, b"PKCS 11", (3, 1))[1].pFunctionList == offered[3].pFunctionList
    assert _get_interface(fk, b"PKCS 11", None, 1)[1].pFunctionList == offered[4].pFunctionList
    with pytest.raises(ValueError):
        fk.add_interface(version=(3, 2), layout="9.9")
    fk.reset()
    assert len(_interface_list(fk)) == 4


def test_a_nulled_member_is_null_in_every_list(fk):
    for name in ("Sign", "EncryptMessage", "EncapsulateKey"):
        fk.null(name)
    fk.add_interface(version=(3, 2))  # offered after the nulling: null there too
    offered = _interface_list(fk)
    layouts = [LIST_3_2, LIST_3_0, LIST_2_40, None, LIST_3_2]
    for interface, layout in zip(offered, layouts):
        if layout is None:
            continue
        table = ctypes.cast(interface.pFunctionList, ctypes.POINTER(layout)).contents
        nulled = {name for name in ("Sign", "EncryptMessage", "EncapsulateKey")
                  if hasattr(table, "C_" + name) and getattr(table, "C_" + name) is None}
        present = {name for name, _ in FUNCTIONS + FUNCTIONS_3_0 + FUNCTIONS_3_2
                   if hasattr(table, "C_" + name)}
        assert nulled == present & {"Sign", "EncryptMessage", "EncapsulateKey"}
        assert table.C_Verify is not None
    fk.reset()
    table = ctypes.cast(_interface_list(fk)[0].pFunctionList, ctypes.POINTER(LIST_3_2)).contents
    assert table.C_Sign and table.C_EncryptMessage and table.C_EncapsulateKey


@pytest.mark.parametrize("library, entry_points", [(fakep11.FAKE, 104), (fakep11.FAKE240, 68)])
def test_only_entry_points_and_control_functions_are_exported(fake_paths, library, entry_points):
    if shutil.which("nm") is None:
        pytest.skip("nm is not installed")
    path = fakep11.build_library(os.path.dirname(fake_paths[0]), library)
    listed = subprocess.run(["nm", "-D", "--defined-only", path], capture_output=True, text=True, check=True)
    symbols = [line.split()[-1] for line in listed.stdout.splitlines()]
    assert [s for s in symbols if not s.startswith(("C_", "fake_"))] == []
    assert len([s for s in symbols if s.startswith("C_")]) == entry_points
    lib = ctypes.CDLL(path)
    assert hasattr(lib, "C_GetInterface") == (entry_points == 104)
    assert hasattr(lib, "C_GetFunctionList")


def test_two_copies_are_independent_providers(fk, tmp_path):
    other = fakep11.Fake(fakep11.copy_library(fk.path, tmp_path, "libfakep11-copy.so"))
    other.reset()
    fk.rv("GetInfo", 0x30)
    other.block("Sign")
    assert _call(fk, "GetInfo", None) == 0x30 and _call(other, "GetInfo", None) == 0
    n = ctypes.c_ulong(0)
    assert _call(fk, "Sign", 1, None, 0, None, ctypes.byref(n)) == 0  # the other's block is its own
    assert fk.calls("GetInfo") == other.calls("GetInfo") == 1
    assert _function_list_address(fk) != _function_list_address(other)
    other.reset()


def test_initialize_refuses_os_locking_and_a_second_initialisation_when_told(fk):
    args = InitArgs(flags=CKF_OS_LOCKING_OK)
    assert _call(fk, "Initialize", ctypes.byref(args)) == 0 and _call(fk, "Initialize", None) == 0
    assert fk.initialized() and _call(fk, "Finalize", None) == 0 and not fk.initialized()
    fk.cant_lock()
    fk.track_initialize()
    assert _call(fk, "Initialize", ctypes.byref(args)) == CKR_CANT_LOCK and not fk.initialized()
    assert fk.last("Initialize")["initArgs"] == {"CreateMutex": None, "DestroyMutex": None, "LockMutex": None,
                                                 "UnlockMutex": None, "flags": CKF_OS_LOCKING_OK,
                                                 "pReserved": None}
    assert _call(fk, "Initialize", None) == 0 and fk.initialized()
    assert _call(fk, "Initialize", None) == CKR_CRYPTOKI_ALREADY_INITIALIZED
    assert _call(fk, "Finalize", None) == 0 and _call(fk, "Initialize", None) == 0


def test_a_blocked_call_leaves_other_sessions_running_and_the_overlap_is_counted(fk):
    fk.block("Sign", nth=0)
    lengths = [ctypes.c_ulong(0) for _ in range(4)]
    first, result = _in_thread(_call, fk, "Sign", 1, None, 0, None, ctypes.byref(lengths[0]))
    assert fk.wait_blocked("Sign")
    assert _call(fk, "Sign", 2, None, 0, None, ctypes.byref(lengths[1])) == 0
    assert _call(fk, "GetInfo", None) == 0
    assert first.is_alive() and fk.blocked("Sign") == 1
    assert (fk.most_concurrent(), fk.most_concurrent(1), fk.most_concurrent(2)) == (2, 1, 1)
    assert fk.release("Sign") == 1
    first.join(10)
    assert result["rv"] == 0 and fk.blocked() == 0

    fk.clear_concurrency()
    fk.block("Digest")
    waiting = [_in_thread(_call, fk, "Digest", 7, None, 0, None, ctypes.byref(n)) for n in lengths[:3]]
    assert fk.wait_blocked("Digest", 3)
    assert fk.most_concurrent(7) == 3
    fk.reset()  # ends the parked calls too
    for t, result in waiting:
        t.join(10)
        assert result["rv"] == 0


def test_a_delay_keeps_the_call_inside_the_provider_without_its_lock(fk):
    fk.delay("Digest", 60000, nth=0)
    n = [ctypes.c_ulong(0), ctypes.c_ulong(0)]
    slow, result = _in_thread(_call, fk, "Digest", 1, None, 0, None, ctypes.byref(n[0]))
    deadline = time.monotonic() + 10
    while fk.calls("Digest") == 0 and time.monotonic() < deadline:
        time.sleep(0.001)
    assert _call(fk, "Digest", 2, None, 0, None, ctypes.byref(n[1])) == 0 and n[1].value == 20
    assert slow.is_alive() and fk.most_concurrent() == 2
    fk.reset()  # cuts the delay short
    slow.join(10)
    assert result["rv"] == 0 and n[0].value == 20


@pytest.mark.parametrize("wake, rv", [
    ("post", 0), ("post from the fake's thread", 0), ("finalize", CKR_CRYPTOKI_NOT_INITIALIZED),
    ("reset", CKR_CRYPTOKI_NOT_INITIALIZED)])
def test_a_blocking_slot_event_wait_ends_by_an_event_or_finalize(fk, wake, rv):
    fk.slot_events()
    slot = ctypes.c_ulong(0xFFFF)
    waiter, result = _in_thread(_call, fk, "WaitForSlotEvent", 0, ctypes.byref(slot), None)
    assert fk.wait_blocked("WaitForSlotEvent")
    if wake == "post":
        fk.post_slot_event(7)
    elif wake == "post from the fake's thread":
        fk.post_slot_event(7, after_ms=20)
    elif wake == "finalize":
        assert _call(fk, "Finalize", None) == 0
    else:
        fk.reset()
    waiter.join(10)
    assert not waiter.is_alive() and result["rv"] == rv
    assert slot.value == (7 if rv == 0 else 0xFFFF)


def test_polling_answers_queued_events_in_order_and_blocking_can_be_unsupported(fk):
    fk.slot_events(blocking=False)
    slot = ctypes.c_ulong()
    assert _call(fk, "WaitForSlotEvent", 0, ctypes.byref(slot), None) == CKR_FUNCTION_NOT_SUPPORTED
    fk.post_slot_event(5)
    fk.post_slot_event(ULONG_MAX - 1)
    polled = []
    for _ in range(3):
        rv = _call(fk, "WaitForSlotEvent", CKF_DONT_BLOCK, ctypes.byref(slot), None)
        polled.append((rv, slot.value))
    assert polled == [(0, 5), (0, ULONG_MAX - 1), (CKR_NO_EVENT, ULONG_MAX - 1)]
    fk.output("WaitForSlotEvent", [3])  # a plan still wins
    assert _call(fk, "WaitForSlotEvent", 0, ctypes.byref(slot), None) == 0 and slot.value == 3


def test_gcm_records_are_logged_byte_for_byte_and_field_by_field(fk):
    iv = ctypes.create_string_buffer(bytes(range(12)), 12)
    aad = ctypes.create_string_buffer(b"header", 6)
    mech, params = _gcm_mechanism(iv, aad)
    assert _call(fk, "EncryptInit", 1, ctypes.byref(mech), 9) == 0
    logged = fk.last("EncryptInit")["pMechanism"]
    assert logged["parameter"] == bytes(params).hex()
    assert logged["fields"] == {"pIv": bytes(range(12)).hex(), "ulIvLen": 12, "ulIvBits": 96,
                                "pAAD": b"header".hex(), "ulAADLen": 6, "ulTagBits": 128}
    for wrong in (Mechanism(CKM_AES_GCM, mech.pParameter, mech.ulParameterLen - 1),
                  Mechanism(CKM_AES_CBC, mech.pParameter, mech.ulParameterLen)):
        assert _call(fk, "EncryptInit", 1, ctypes.byref(wrong), 9) == 0
        assert "fields" not in fk.last("EncryptInit")["pMechanism"]

    assert _call(fk, "MessageEncryptInit", 1, ctypes.byref(Mechanism(CKM_AES_GCM, None, 0)), 9) == 0
    tag = ctypes.create_string_buffer(b"\x01" * 16, 16)
    message = GcmMessageParams(_address(iv), 12, 0, 0, _address(tag), 128)
    for session in (1, 2):  # session 2 has no message operation to decode by
        out, n = ctypes.create_string_buffer(5), ctypes.c_ulong(5)
        assert _call(fk, "EncryptMessage", session, ctypes.byref(message), ctypes.sizeof(message),
                     aad, 6, b"hello", 5, out, ctypes.byref(n)) == 0
        assert out.raw == b"hello" and n.value == 5
    first, second = [e["args"] for e in fk.log() if e["fn"] == "C_EncryptMessage"]
    assert first["pParameter"] == second["pParameter"] == bytes(message).hex()
    assert first["fields"] == {"pIv": bytes(range(12)).hex(), "ulIvLen": 12, "ulIvFixedBits": 0,
                               "ivGenerator": 0, "pTag": "01" * 16, "ulTagBits": 128}
    assert "fields" not in second


@pytest.mark.parametrize("overlong", [False, True])
def test_the_iv_is_written_back_after_init_returned_and_never_past_the_buffer(fk, overlong):
    fk.write_back(overlong=overlong)
    guard = b"\xee" * 16
    room = ctypes.create_string_buffer(bytes(12) + guard, 28)
    mech, params = _gcm_mechanism(room)
    assert _call(fk, "EncryptInit", 1, ctypes.byref(mech), 9) == 0 and room.raw[:12] == bytes(12)
    n = ctypes.c_ulong(0)
    assert _call(fk, "Encrypt", 1, b"data", 4, None, ctypes.byref(n)) == 0  # the first call after Init
    assert room.raw == CHOSEN_IV + guard
    assert params.ulIvLen == (12 + 16 if overlong else 12)
    params.ulIvLen = 12
    ctypes.memset(room, 0, 12)
    out = ctypes.create_string_buffer(4)
    assert _call(fk, "Encrypt", 1, b"data", 4, out, ctypes.byref(n)) == 0  # written once; this ends it
    assert _call(fk, "EncryptUpdate", 1, b"data", 4, out, ctypes.byref(n)) == 0  # no operation: forgotten
    assert room.raw == bytes(12) + guard
    assert _call(fk, "EncryptInit", 1, ctypes.byref(mech), 9) == 0
    assert _call(fk, "EncryptUpdate", 1, b"data", 4, out, ctypes.byref(n)) == 0
    assert room.raw == CHOSEN_IV + guard


def test_the_iv_and_tag_are_written_into_the_message_parameter(fk):
    fk.write_back(tag=b"\x77" * 16)
    guard = b"\xee" * 8
    iv, tag = ctypes.create_string_buffer(bytes(12) + guard, 20), ctypes.create_string_buffer(bytes(16) + guard, 24)
    message = GcmMessageParams(_address(iv), 12, 0, 0, _address(tag), 128)
    gcm = Mechanism(CKM_AES_GCM, None, 0)
    assert _call(fk, "MessageDecryptInit", 2, ctypes.byref(gcm), 9) == 0
    out, n = ctypes.create_string_buffer(5), ctypes.c_ulong(5)
    assert _call(fk, "DecryptMessage", 2, ctypes.byref(message), ctypes.sizeof(message), None, 0,
                 b"hello", 5, out, ctypes.byref(n)) == 0
    assert iv.raw == bytes(12) + guard and tag.raw == bytes(16) + guard  # decryption reads them
    assert _call(fk, "MessageEncryptInit", 1, ctypes.byref(gcm), 9) == 0
    assert _call(fk, "EncryptMessage", 1, ctypes.byref(message), ctypes.sizeof(message), None, 0,
                 b"hello", 5, out, ctypes.byref(n)) == 0
    assert iv.raw == CHOSEN_IV + guard and tag.raw == b"\x77" * 16 + guard
    ctypes.memset(iv, 0, 12)
    ctypes.memset(tag, 0, 16)
    assert _call(fk, "EncryptMessageBegin", 1, ctypes.byref(message), ctypes.sizeof(message), None, 0) == 0
    assert iv.raw[:12] == CHOSEN_IV and tag.raw[:16] == bytes(16)
    for flags in (0, CKF_END_OF_MESSAGE):
        assert _call(fk, "EncryptMessageNext", 1, ctypes.byref(message), ctypes.sizeof(message),
                     b"hello", 5, out, ctypes.byref(n), flags) == 0
        assert tag.raw[:16] == (b"\x77" * 16 if flags else bytes(16))


def test_a_kept_record_that_changed_after_init_is_reported(fk):
    fk.check_records()
    room = ctypes.create_string_buffer(12)
    mech, params = _gcm_mechanism(room)
    n = ctypes.c_ulong(0)
    assert _call(fk, "EncryptInit", 1, ctypes.byref(mech), 9) == 0
    assert _call(fk, "EncryptUpdate", 1, b"data", 4, None, ctypes.byref(n)) == 0
    assert fk.last("EncryptUpdate")["recordIntact"] is True
    params.pIv, params.ulIvLen = None, 0  # what a record freed and reused looks like
    assert _call(fk, "EncryptFinal", 1, None, ctypes.byref(n)) == 0
    assert fk.last("EncryptFinal")["recordIntact"] is False
    assert _call(fk, "EncryptInit", 3, ctypes.byref(Mechanism(CKM_AES_CBC, None, 0)), 9) == 0
    assert _call(fk, "Encrypt", 3, b"data", 4, None, ctypes.byref(n)) == 0
    assert "recordIntact" not in fk.last("Encrypt")  # no record kept


def test_default_answers_of_the_3_x_functions(fk):
    n, key = ctypes.c_ulong(0), ctypes.c_ulong(0)
    assert _call(fk, "EncapsulateKey", 1, None, 5, None, 0, None, ctypes.byref(n), ctypes.byref(key)) == 0
    assert n.value == 32 and key.value == 0  # a size query makes no key
    ciphertext = ctypes.create_string_buffer(32)
    assert _call(fk, "EncapsulateKey", 1, None, 5, None, 0, ciphertext, ctypes.byref(n), ctypes.byref(key)) == 0
    assert ciphertext.raw == b"\xc7" * 32 and key.value == 100
    assert _call(fk, "DecapsulateKey", 1, None, 6, None, 0, ciphertext, 32, ctypes.byref(key)) == 0
    assert key.value == 101
    wrapped, n.value = ctypes.create_string_buffer(16), 16
    assert _call(fk, "WrapKeyAuthenticated", 1, None, 2, 3, b"ad", 2, wrapped, ctypes.byref(n)) == 0
    assert wrapped.raw == b"\x5a" * 16
    assert _call(fk, "UnwrapKeyAuthenticated", 1, None, 2, wrapped, 16, None, 0, b"ad", 2, ctypes.byref(key)) == 0
    assert key.value == 102
    signature, n.value = ctypes.create_string_buffer(4), 4
    assert _call(fk, "SignMessage", 1, None, 0, b"data", 4, signature, ctypes.byref(n)) == 0
    assert signature.raw == b"data"
    value = ctypes.c_ulong(99)
    assert _call(fk, "GetSessionValidationFlags", 1, 0, ctypes.byref(value)) == 0 and value.value == 0
    assert _call(fk, "AsyncGetID", 1, b"C_Sign", ctypes.byref(value)) == 0 and value.value == 1
    assert fk.last("AsyncGetID")["pFunctionName"] == "C_Sign"
    assert _call(fk, "LoginUser", 1, 1, b"1234", 4, b"alice", 5) == 0
    assert fk.last("LoginUser")["pUsername"] == b"alice".hex()
    fk.rv("VerifySignature", 0xC0)
    assert _call(fk, "VerifySignatureInit", 1, None, 2, b"sig", 3) == 0
    assert _call(fk, "VerifySignature", 1, b"data", 4) == 0xC0
