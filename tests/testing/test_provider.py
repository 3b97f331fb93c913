"""FakeProvider, the scripting layer: independent copies, answers counted from when
they are scripted, the call log, reset, and the failures real tokens have."""
import ctypes
import datetime
import os
import sys
import threading

import pytest

import tarnel
from tarnel import CKA, CKF, CKK, CKM, CKN, CKO, CKR, CKU, mech
from tarnel.testing import FakeProvider


def ulong(value):
    return value.to_bytes(ctypes.sizeof(ctypes.c_ulong), sys.byteorder)


def test_providers_are_independent_and_go_when_closed():
    with FakeProvider() as a, FakeProvider() as b:
        a.add_token("a")
        b.add_token("b")
        a.fail("C_GetInfo", CKR.DEVICE_ERROR, always=True)
        assert a.path != b.path
        assert (a.library.lowlevel.GetTokenInfo(1).label, b.library.lowlevel.GetTokenInfo(1).label) == ("a", "b")
        with pytest.raises(tarnel.Edevice_error):
            a.library.lowlevel.GetInfo()
        b.library.lowlevel.GetInfo()
        path, opened = a.path, a.library.lowlevel
        mine = tarnel.lowlevel.Library(a.path)  # the test's own, left open past the close
    assert opened.closed and not os.path.exists(path)
    mine.GetInfo()  # still loaded, though its file is gone
    mine.close()


@pytest.mark.parametrize("when, failing", [
    ({}, [True, False, False]),  # the next call
    ({"times": 2}, [True, True, False]),
    ({"nth": 2}, [False, True, False]),
    ({"always": True}, [True, True, True]),
], ids=repr)
def test_a_script_counts_calls_from_when_it_is_made(fake_provider, when, failing):
    lib = fake_provider.library.lowlevel
    lib.GetInfo()
    fake_provider.fail("C_GetInfo", CKR.DEVICE_ERROR, **when)
    seen = []
    for _ in failing:
        try:
            lib.GetInfo()
            seen.append(False)
        except tarnel.Edevice_error:
            seen.append(True)
    assert seen == failing


@pytest.mark.parametrize("script", [
    lambda p: p.fail("C_Sign", CKR.DEVICE_ERROR, nth=0),
    lambda p: p.fail("C_Sign", CKR.DEVICE_ERROR, times=0),
    lambda p: p.fail("C_Sign", CKR.DEVICE_ERROR, always=True, nth=1),
    lambda p: p.fail("C_Sing", CKR.DEVICE_ERROR),
    lambda p: p.add_token("x" * 33),
    lambda p: p.token_removed(),  # no token to remove
], ids=["nth 0", "no times", "always and nth", "misspelt", "long label", "no token"])
def test_a_script_that_cannot_be_is_refused(fake_provider, script):
    with pytest.raises((ValueError, LookupError)):
        script(fake_provider)


def test_a_blocked_call_waits_for_release_while_others_go_on(fake_provider):
    fake_provider.add_token()
    lib = fake_provider.library.lowlevel
    session = lib.OpenSession(1)
    fake_provider.block("C_Sign")
    result = {}
    signer = threading.Thread(target=lambda: result.setdefault("signature", lib.Sign(session, b"data", CKM.ECDSA, 1)))
    signer.start()
    assert fake_provider.wait_blocked("C_Sign")
    assert lib.GetTokenInfo(1).label == "fake token"
    assert fake_provider.release("C_Sign") == 1
    signer.join(10)
    assert result["signature"] == b"data"


def test_token_changes_post_slot_events(fake_provider):
    token, other = fake_provider.add_token(), fake_provider.add_token("other")
    lib = fake_provider.library.lowlevel
    token.remove()
    other.remove()
    token.insert()
    assert [lib.WaitForSlotEvent(CKF.DONT_BLOCK) for _ in range(4)] == [1, 2, 1, None]
    fake_provider.post_slot_event(other, after=0.01)
    assert lib.WaitForSlotEvent(timeout=30) == 2


def test_notifications_reach_the_session_callback(fake_provider):
    fake_provider.add_token()
    lib = fake_provider.library.lowlevel
    seen = []
    session = lib.OpenSession(1, notify=lambda s, event: seen.append((s, event)))
    fake_provider.notify_during("C_Sign", CKN.SURRENDER)
    lib.Sign(session, b"data", CKM.ECDSA, 1)
    assert fake_provider.notify(session, CKN.SURRENDER) == CKR.OK
    assert seen == [(session, CKN.SURRENDER)] * 2
    assert fake_provider.calls("C_Sign")[0].notified == (CKR.OK,)


def test_the_token_writes_its_chosen_iv_back(fake_provider):
    fake_provider.add_token()
    lib = fake_provider.library.lowlevel
    fake_provider.write_back(iv=bytes(range(12)))
    gcm = mech.AES_GCM(iv=12)  # the token picks the IV
    assert lib.Encrypt(lib.OpenSession(1), b"data", gcm, 1) == b"data"
    assert gcm.iv == bytes(range(12))


def test_a_closed_provider_refuses_to_be_used():
    provider = FakeProvider()
    provider.add_token()
    provider.fail("C_Finalize", CKR.DEVICE_ERROR, always=True)
    provider.library.lowlevel.OpenSession(1)
    provider.close()  # the test's scripts do not answer the close
    provider.close()
    for use in (lambda: provider.library.lowlevel, lambda: provider.add_token(), provider.reset,
                lambda: provider.calls()):
        with pytest.raises(ValueError, match="closed"):
            use()


def test_the_call_log_shows_the_arguments_as_the_provider_saw_them(fake_provider):
    fake_provider.add_token()
    lib = fake_provider.library.lowlevel
    session = lib.OpenSession(1, CKF.RW_SESSION)
    lib.Login(session, CKU.USER, b"12\x0034")
    note = lib.CreateObject(session, {CKA.CLASS: CKO.DATA, CKA.LABEL: "note", CKA.VALUE: b"\x00\xff"})
    lib.Sign(session, b"data", CKM.ECDSA, note)
    (login,) = fake_provider.calls("Login")
    assert (login.function, login.number, login.rv) == ("C_Login", 0, CKR.OK)
    assert login.args == {"hSession": session, "userType": CKU.USER, "pPin": b"12\x0034", "ulPinLen": 5}
    assert "<pin>" in repr(login) and repr(b"12\x0034") not in repr(login)  # what a failing assert prints
    (create,) = fake_provider.calls("C_CreateObject")
    assert create.template() == {CKA.CLASS: ulong(CKO.DATA), CKA.LABEL: b"note", CKA.VALUE: b"\x00\xff"}
    assert fake_provider.calls("C_SignInit")[0].mechanism == CKM.ECDSA
    assert fake_provider.calls("C_Sign")[0].args["pData"] == b"data"
    assert all(isinstance(c.args["pInterfaceName"], (str, type(None))) for c in fake_provider.calls("C_GetInterface"))
    fake_provider.clear_calls()
    assert fake_provider.calls() == []


def test_reset_makes_the_provider_as_new(fake_provider):
    fake_provider.add_token("old")
    first = fake_provider.library.lowlevel
    first.OpenSession(1)
    fake_provider.fail("C_GetInfo", CKR.DEVICE_ERROR, always=True)
    fake_provider.reset()
    assert first.closed and fake_provider.tokens == [] and fake_provider.calls() == []
    lib = fake_provider.library.lowlevel
    assert lib is not first and lib.GetSlotList() == []
    lib.GetInfo()


@pytest.mark.parametrize("name, value, kept", [
    ("sign", True, b"\x01"),
    ("key_type", CKK.EC, ulong(CKK.EC)),
    ("public_exponent", 65537, b"\x01\x00\x01"),  # a big integer, not a CK_ULONG
    ("label", "clé", "clé".encode()),
    ("start_date", datetime.date(2024, 1, 2), b"20240102"),
    ("allowed_mechanisms", [CKM.ECDSA, CKM.ECDSA_SHA256], ulong(CKM.ECDSA) + ulong(CKM.ECDSA_SHA256)),
])
def test_attribute_values_are_kept_as_tokens_keep_them(fake_provider, name, value, kept):
    handle = fake_provider.add_object(CKO.DATA, **{name: value})
    assert fake_provider.objects[handle][CKA[name.upper()]] == kept


def test_added_objects_are_found_by_the_values_code_searches_with(fake_provider):
    fake_provider.add_token()
    values = {CKA.CLASS: CKO.SECRET_KEY, CKA.KEY_TYPE: CKK.AES, CKA.LABEL: "box", CKA.ID: b"\x07",
              CKA.ENCRYPT: True, CKA.VALUE_LEN: 32}
    key = fake_provider.add_object(CKO.SECRET_KEY, {t: v for t, v in values.items() if t != CKA.CLASS})
    kept = fake_provider.objects[key]
    assert (kept[CKA.PRIVATE], kept[CKA.SENSITIVE], kept[CKA.EXTRACTABLE], kept[CKA.TOKEN]) == (
        b"\x01", b"\x01", b"\x00", b"\x01")  # the careful defaults for a key
    lib = fake_provider.library.lowlevel
    session = lib.OpenSession(1)
    lib.Login(session, CKU.USER, "any")
    lib.FindObjectsInit(session, values)
    assert lib.FindObjects(session) == [key]


@pytest.mark.parametrize("values, error", [
    ({CKA.LABEL: 1.5}, TypeError),
    ({CKA.CLASS: -1}, OverflowError),
    ({CKA.SIGN: 2}, ValueError),
    ({CKA.WRAP_TEMPLATE: {CKA.SIGN: True}}, TypeError),  # pointers, not bytes to keep
], ids=repr)
def test_a_value_the_low_level_would_not_send_is_refused(fake_provider, values, error):
    with pytest.raises(error):
        fake_provider.add_object(CKO.DATA, values)


def test_an_attribute_named_wrong_is_refused(fake_provider):
    with pytest.raises(TypeError, match="CKA_LABLE"):
        fake_provider.add_object(CKO.DATA, lable="misspelt")


def sign(lib, session):
    return lib.Sign(session, b"data", CKM.ECDSA, 1)


def refused(error):
    def check(lib, session):
        with pytest.raises(error):
            sign(lib, session)
    return check


# What real tokens do: (the script, what the code does next, what it is told, and what
# the provider shows or answers after that).
FAILURES = {
    "pin_incorrect": (lambda p: p.pin_incorrect(), lambda lib, s: lib.Login(s, CKU.USER, "1234"),
                      tarnel.Epin_incorrect, lambda lib, s: lib.Login(s, CKU.USER, "1234")),
    "pin_locked": (lambda p: p.pin_locked(), lambda lib, s: lib.Login(s, CKU.USER, "1234"),
                   tarnel.Epin_locked, lambda lib, s: lib.GetTokenInfo(1).flags & CKF.USER_PIN_LOCKED or 1 / 0),
    "token_removed": (lambda p: p.token_removed(), sign, tarnel.Edevice_removed,
                      lambda lib, s: pytest.raises(tarnel.Etoken_not_present, lib.OpenSession, 1)),
    "device_memory_full": (lambda p: p.device_memory_full(),
                           lambda lib, s: lib.GenerateKeyPair(s, CKM.EC_KEY_PAIR_GEN), tarnel.Edevice_memory,
                           lambda lib, s: lib.GetTokenInfo(1).ulFreePrivateMemory == 0 or 1 / 0),
    "session_closed": (lambda p: p.session_closed(), sign, tarnel.Esession_closed,
                       refused(tarnel.Esession_handle_invalid)),
    "session_handle_invalid": (lambda p: p.session_handle_invalid(), sign, tarnel.Esession_handle_invalid,
                               refused(tarnel.Esession_handle_invalid)),
    "function_failed": (lambda p: p.function_failed("C_Sign"), sign, tarnel.Efunction_failed, sign),
    "device_error": (lambda p: p.device_error("C_Sign"), sign, tarnel.Edevice_error, sign),
    "mechanism_invalid": (lambda p: p.mechanism_invalid(CKM.ECDSA), sign, tarnel.Emechanism_invalid,
                          lambda lib, s: CKM.ECDSA not in lib.GetMechanismList(1) or 1 / 0),
}


@pytest.mark.parametrize("script, action, error, after", FAILURES.values(), ids=FAILURES)
def test_each_failure_is_what_a_real_token_answers(fake_provider, script, action, error, after):
    fake_provider.add_token(pin="1234", mechanisms=[CKM.ECDSA, CKM.EC_KEY_PAIR_GEN])
    lib = fake_provider.library.lowlevel
    session = lib.OpenSession(1, CKF.RW_SESSION)
    script(fake_provider)
    with pytest.raises(error):
        action(lib, session)
    after(lib, session)


def test_a_token_removed_at_a_given_call_and_put_back(fake_provider):
    token = fake_provider.add_token()
    lib = fake_provider.library.lowlevel
    session = lib.OpenSession(1)
    token.remove(at="C_Sign", nth=2)
    assert lib.Sign(session, b"one", CKM.ECDSA, 1) == b"one"
    with pytest.raises(tarnel.Edevice_removed):
        lib.Sign(session, b"two", CKM.ECDSA, 1)
    with pytest.raises(tarnel.Edevice_removed):
        lib.GetSessionInfo(session)
    token.insert()
    with pytest.raises(tarnel.Esession_handle_invalid):
        lib.GetSessionInfo(session)  # a session does not survive its token's removal
    assert lib.Sign(lib.OpenSession(1), b"three", CKM.ECDSA, 1) == b"three"
    assert [call.rv for call in fake_provider.calls("C_Sign")] == [CKR.OK, CKR.DEVICE_REMOVED, CKR.OK]
