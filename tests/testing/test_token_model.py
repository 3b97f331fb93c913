"""The fake provider answering as a token (its model on, as FakeProvider has it), seen
through tarnel.lowlevel as code under test sees it: slots and tokens per slot,
sessions and logins, PINs, objects and their attributes by the standard's rules."""
import ctypes
import sys

import pytest

import tarnel
from tarnel import CK, CKA, CKF, CKK, CKM, CKO, CKR, CKS, CKU
from tarnel.testing import MechanismInfo

PIN_FLAGS = CKF.USER_PIN_COUNT_LOW | CKF.USER_PIN_FINAL_TRY | CKF.USER_PIN_LOCKED


def ulong(value):
    return value.to_bytes(ctypes.sizeof(ctypes.c_ulong), sys.byteorder)


@pytest.fixture
def lib(fake_provider):
    return fake_provider.library.lowlevel


def test_slots_tokens_and_mechanisms_are_answered_per_slot(fake_provider, lib):
    first = fake_provider.add_token("first", serial="A1", mechanisms={
        CKM.ECDSA: MechanismInfo(256, 384, CKF.SIGN), CKM.SHA256: (0, 0, CKF.DIGEST)})
    empty = fake_provider.add_slot(description="reader 2")
    second = fake_provider.add_token("second", manufacturer="Acme", model="m2")
    assert lib.GetSlotList() == [first.slot_id, empty.id, second.slot_id]
    assert lib.GetSlotList(True) == [first.slot_id, second.slot_id]
    info = lib.GetTokenInfo(first.slot_id)
    assert (info.label, info.serialNumber, info.manufacturerID) == ("first", "A1", "tarnel.testing")
    assert lib.GetTokenInfo(second.slot_id).model == "m2"
    assert lib.GetSlotInfo(empty.id).slotDescription == "reader 2"
    assert not lib.GetSlotInfo(empty.id).flags & CKF.TOKEN_PRESENT
    with pytest.raises(tarnel.Etoken_not_present):
        lib.GetTokenInfo(empty.id)
    with pytest.raises(tarnel.Eslot_id_invalid):
        lib.GetTokenInfo(99)
    assert lib.GetMechanismList(first.slot_id) == [CKM.ECDSA, CKM.SHA256]
    ecdsa = lib.GetMechanismInfo(first.slot_id, CKM.ECDSA)
    assert (ecdsa.ulMinKeySize, ecdsa.ulMaxKeySize, ecdsa.flags) == (256, 384, CKF.SIGN)
    with pytest.raises(tarnel.Emechanism_invalid):
        lib.GetMechanismInfo(first.slot_id, CKM.RSA_PKCS)
    session = lib.OpenSession(first.slot_id)
    with pytest.raises(tarnel.Emechanism_invalid):
        lib.Sign(session, b"data", CKM.RSA_PKCS, 1)
    # A token that lists no mechanism takes any.
    assert lib.GetMechanismList(second.slot_id) == []
    assert lib.Sign(lib.OpenSession(second.slot_id), b"data", CKM.RSA_PKCS, 1) == b"data"


def test_only_the_list_functions_answer_before_initialize(fake_provider):
    fake_provider.add_token()
    with tarnel.lowlevel.Library(fake_provider.path) as lib:
        with pytest.raises(tarnel.Ecryptoki_not_initialized):
            lib.GetSlotList()
        lib.Initialize()
        assert lib.GetSlotList() == [1]
        with tarnel.lowlevel.Library(fake_provider.path) as other:
            other.Initialize()  # answered CKR_CRYPTOKI_ALREADY_INITIALIZED, as a shared provider does
            assert not other.initialized
        lib.Finalize()
        with pytest.raises(tarnel.Ecryptoki_not_initialized):
            lib.GetSlotList()


def test_sessions_keep_their_state_count_and_login(fake_provider, lib):
    fake_provider.add_token(max_sessions=2)
    ro, rw = lib.OpenSession(1), lib.OpenSession(1, CKF.RW_SESSION)
    assert [lib.GetSessionInfo(s).state for s in (ro, rw)] == [CKS.RO_PUBLIC_SESSION, CKS.RW_PUBLIC_SESSION]
    info = lib.GetTokenInfo(1)
    assert (info.ulSessionCount, info.ulRwSessionCount) == (2, 1)
    with pytest.raises(tarnel.Esession_count):
        lib.OpenSession(1)
    lib.Login(ro, CKU.USER, "any")  # a token without a PIN of its own takes any
    assert [lib.GetSessionInfo(s).state for s in (ro, rw)] == [CKS.RO_USER_FUNCTIONS, CKS.RW_USER_FUNCTIONS]
    with pytest.raises(tarnel.Euser_already_logged_in):
        lib.Login(rw, CKU.USER, "any")
    lib.CloseSession(ro)
    with pytest.raises(tarnel.Esession_handle_invalid):
        lib.GetSessionInfo(ro)
    lib.CloseSession(rw)  # the last session: the token logs out
    session = lib.OpenSession(1)
    assert lib.GetSessionInfo(session).state == CKS.RO_PUBLIC_SESSION
    with pytest.raises(tarnel.Esession_read_only_exists):
        lib.Login(session, CKU.SO, "any")
    with pytest.raises(tarnel.Euser_not_logged_in):
        lib.Logout(session)


def test_the_pin_is_checked_and_locks_after_its_tries(fake_provider, lib):
    token = fake_provider.add_token(pin="1234", so_pin="4321", pin_tries=3)
    session = lib.OpenSession(1, CKF.RW_SESSION)
    flags = []
    for _ in range(3):
        with pytest.raises(tarnel.Epin_incorrect):
            lib.Login(session, CKU.USER, "0000")
        flags.append(lib.GetTokenInfo(1).flags & PIN_FLAGS)
    assert flags == [CKF.USER_PIN_COUNT_LOW, CKF.USER_PIN_COUNT_LOW | CKF.USER_PIN_FINAL_TRY,
                     CKF.USER_PIN_LOCKED]
    with pytest.raises(tarnel.Epin_locked):
        lib.Login(session, CKU.USER, "1234")
    lib.Login(session, CKU.SO, "4321")
    lib.InitPIN(session, "5678")  # the security officer sets a new PIN: unlocked
    lib.Logout(session)
    lib.Login(session, CKU.USER, "5678")
    assert not lib.GetTokenInfo(1).flags & PIN_FLAGS
    lib.SetPIN(session, "5678", "8765")
    lib.Logout(session)
    with pytest.raises(tarnel.Epin_incorrect):
        lib.Login(session, CKU.USER, "5678")
    lib.Login(session, CKU.USER, "8765")
    lib.Logout(session)
    token.set_pin("9999")  # a PIN set by the test keeps the token's tries
    for _ in range(3):
        with pytest.raises(tarnel.Epin_incorrect):
            lib.Login(session, CKU.USER, "8765")
    assert lib.GetTokenInfo(1).flags & CKF.USER_PIN_LOCKED


@pytest.fixture
def objects(fake_provider, lib):
    """A private key, its public key and a certificate, and a session on their token."""
    fake_provider.add_token()
    handles = {
        "private": fake_provider.add_object(CKO.PRIVATE_KEY, label="signer", id=b"\x01",
                                            key_type=CKK.EC, sign=True),
        "public": fake_provider.add_object(CKO.PUBLIC_KEY, label="signer", id=b"\x01",
                                           key_type=CKK.EC, verify=True),
        "certificate": fake_provider.add_object(CKO.CERTIFICATE, label="ca", value=b"DER"),
    }
    return handles, lib.OpenSession(1)


def found(lib, session, template, batch=64):
    lib.FindObjectsInit(session, template)
    handles = []
    while more := lib.FindObjects(session, batch):
        handles += more
    lib.FindObjectsFinal(session)
    return handles


@pytest.mark.parametrize("logged_in", [False, True], ids=["public", "logged in"])
@pytest.mark.parametrize("template, expected", [
    ({}, {"private", "public", "certificate"}),
    ({CKA.LABEL: "signer"}, {"private", "public"}),
    ({CKA.LABEL: "signe"}, set()),  # a prefix is not the label
    ({CKA.ID: b"\x01\x00"}, set()),
    ({CKA.CLASS: CKO.PRIVATE_KEY, CKA.SIGN: True}, {"private"}),
    ({CKA.SIGN: False}, set()),  # an attribute the object lacks is not false
    ({CKA.VALUE: b"DER", CKA.LABEL: "ca"}, {"certificate"}),
], ids=repr)
def test_searches_match_attributes_byte_for_byte(lib, objects, logged_in, template, expected):
    handles, session = objects
    if logged_in:
        lib.Login(session, CKU.USER, "any")
    else:
        expected = expected - {"private"}  # private objects show only after login
    assert sorted(found(lib, session, template, batch=1)) == sorted(handles[name] for name in expected)


def test_a_search_is_one_operation_at_a_time(lib, objects):
    _, session = objects
    with pytest.raises(tarnel.Eoperation_not_initialized):
        lib.FindObjects(session)
    lib.FindObjectsInit(session)
    with pytest.raises(tarnel.Eoperation_active):
        lib.FindObjectsInit(session)


class Attribute(ctypes.Structure):
    _fields_ = [("type", ctypes.c_ulong), ("pValue", ctypes.c_void_p), ("ulValueLen", ctypes.c_ulong)]


def read_raw(provider, session, handle, requests):
    """C_GetAttributeValue of (type, room) requests, a room of None asking the length:
    (rv, [(ulValueLen, the bytes written, or None)])."""
    get = provider.driver.lib.C_GetAttributeValue
    get.restype, get.argtypes = ctypes.c_ulong, [ctypes.c_ulong] * 2 + [ctypes.c_void_p, ctypes.c_ulong]
    rooms = [None if room is None else ctypes.create_string_buffer(b"\xee" * room, room)
             for _, room in requests]
    template = (Attribute * len(requests))(*[
        Attribute(type_, None if buffer is None else ctypes.cast(buffer, ctypes.c_void_p), room or 0)
        for (type_, room), buffer in zip(requests, rooms)])
    rv = get(session, handle, template, len(requests))
    return rv, [(a.ulValueLen, None if b is None or a.ulValueLen > len(b) else b.raw[:a.ulValueLen])
                for a, b in zip(template, rooms)]


@pytest.mark.parametrize("protection, withheld", [
    ({}, True),  # a key added without saying is sensitive and unextractable
    ({"sensitive": True, "extractable": True}, True),
    ({"sensitive": False, "extractable": False}, True),
    ({"sensitive": False, "extractable": True}, False),
])
def test_attribute_values_follow_the_standard_and_keep_private_values(fake_provider, lib, protection, withheld):
    fake_provider.add_token()
    key = fake_provider.add_object(CKO.SECRET_KEY, label="box", value=b"K" * 16, private=False, **protection)
    session = lib.OpenSession(1)
    rv, values = read_raw(fake_provider, session, key,
                          [(CKA.LABEL, 8), (CKA.VALUE, 16), (CKA.LABEL, None), (CKA.LABEL, 2)])
    assert values[0] == (3, b"box") and values[2] == (3, None)
    assert values[1] == ((CK.UNAVAILABLE_INFORMATION, None) if withheld else (16, b"K" * 16))
    assert values[3] == (CK.UNAVAILABLE_INFORMATION, None)  # too small: told, not truncated
    assert rv == (CKR.ATTRIBUTE_SENSITIVE if withheld else CKR.BUFFER_TOO_SMALL)
    rv, values = read_raw(fake_provider, session, key, [(CKA.MODULUS, 8), (CKA.LABEL, 3)])
    assert rv == CKR.ATTRIBUTE_TYPE_INVALID and values == [(CK.UNAVAILABLE_INFORMATION, None), (3, b"box")]
    assert read_raw(fake_provider, session, key + 1000, [(CKA.LABEL, 8)])[0] == CKR.OBJECT_HANDLE_INVALID


def test_objects_the_code_makes_are_kept_by_the_rules(fake_provider, lib):
    fake_provider.add_token()
    ro, rw = lib.OpenSession(1), lib.OpenSession(1, CKF.RW_SESSION)
    with pytest.raises(tarnel.Etemplate_incomplete):
        lib.CreateObject(rw, {CKA.LABEL: "no class"})
    with pytest.raises(tarnel.Esession_read_only):
        lib.CreateObject(ro, {CKA.CLASS: CKO.DATA, CKA.TOKEN: True})
    with pytest.raises(tarnel.Euser_not_logged_in):
        lib.CreateObject(rw, {CKA.CLASS: CKO.DATA, CKA.PRIVATE: True})
    lib.CreateObject(ro, {CKA.CLASS: CKO.DATA, CKA.LABEL: "scratch"})  # a session object
    lib.Login(rw, CKU.USER, "any")
    p256 = bytes.fromhex("06082a8648ce3d030107")
    public, private = lib.GenerateKeyPair(rw, CKM.EC_KEY_PAIR_GEN,
                                          {CKA.TOKEN: True, CKA.LABEL: "k", CKA.EC_PARAMS: p256},
                                          {CKA.TOKEN: True, CKA.LABEL: "k", CKA.SENSITIVE: True})
    kept = fake_provider.objects
    assert kept[private][CKA.EC_PARAMS] == p256  # the pair's domain, on both halves
    assert kept[private][CKA.CLASS] == ulong(CKO.PRIVATE_KEY) and kept[public][CKA.CLASS] == ulong(CKO.PUBLIC_KEY)
    assert kept[private][CKA.KEY_TYPE] == kept[public][CKA.KEY_TYPE] == ulong(CKK.EC)
    assert kept[private][CKA.LOCAL] == b"\x01" and kept[private][CKA.LABEL] == b"k"
    lib.SetAttributeValue(rw, private, {CKA.LABEL: "renamed"})
    with pytest.raises(tarnel.Eattribute_read_only):
        lib.SetAttributeValue(rw, private, {CKA.SENSITIVE: False})
    copy = lib.CopyObject(rw, private, {CKA.LABEL: "copy"})
    assert fake_provider.objects[copy] == {**fake_provider.objects[private], CKA.LABEL: b"copy"}
    lib.DestroyObject(rw, copy)
    lib.CloseSession(ro)  # the session object goes with its session
    assert sorted(fake_provider.objects) == [public, private]
    assert found(lib, rw, {CKA.LABEL: "renamed"}) == [private]
    fixed = fake_provider.add_object(CKO.DATA, modifiable=False, destroyable=False, copyable=False)
    for refused in (lambda: lib.SetAttributeValue(rw, fixed, {CKA.LABEL: "x"}),
                    lambda: lib.DestroyObject(rw, fixed), lambda: lib.CopyObject(rw, fixed)):
        with pytest.raises(tarnel.CryptokiException) as raised:
            refused()
        assert raised.value.code == CKR.ACTION_PROHIBITED


def test_scripted_answers_win_over_the_token(fake_provider, lib):
    fake_provider.add_token(pin="1234")
    session = lib.OpenSession(1)
    fake_provider.fail("C_Login", CKR.OK)  # the token says yes, whatever the PIN
    lib.Login(session, CKU.USER, "wrong")
    assert lib.GetSessionInfo(session).state == CKS.RO_USER_FUNCTIONS
    fake_provider.output("C_GetSlotList", [7, 8], always=True)
    assert lib.GetSlotList() == [7, 8]
