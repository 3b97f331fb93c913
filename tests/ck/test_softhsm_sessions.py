"""Tokens, PINs, sessions and login on a real provider (SoftHSM2)."""
import gc
import weakref

import pytest

from softhsm import SO_PIN, USER_PIN, slot_of

ADMIN_LABEL = "ck-h3-admin"  # made and changed by the administration test only


def _free_slot(ck):
    for slot in ck.GetSlotList():
        if not ck.GetTokenInfo(slot)["flags"] & ck.CKF["TOKEN_INITIALIZED"]:
            return slot
    raise LookupError("SoftHSM2 offers no free slot")


def test_init_token_then_administer_its_pins(hsm):
    ck = hsm
    flags = ck.CKF
    assert ck.InitToken(_free_slot(ck), ADMIN_LABEL, SO_PIN) is None
    slot = slot_of(ck, ADMIN_LABEL)  # the blank-padded label is what the token keeps
    token = ck.GetTokenInfo(slot)
    assert token["flags"] & flags["TOKEN_INITIALIZED"]
    assert not token["flags"] & flags["USER_PIN_INITIALIZED"]

    session = ck.OpenSession(slot, flags["RW_SESSION"])
    ck.Login(session, ck.CKU["SO"], SO_PIN)
    assert ck.InitPIN(session, USER_PIN) is None
    ck.Logout(session)
    assert ck.GetTokenInfo(slot)["flags"] & flags["USER_PIN_INITIALIZED"]

    new_user, new_so = b"new-user-pin", b"new-so-pin"
    for user, old, new in [("USER", USER_PIN, new_user), ("SO", SO_PIN, new_so)]:
        ck.Login(session, ck.CKU[user], old)
        assert ck.SetPIN(session, old, new) is None
        ck.Logout(session)
        with pytest.raises(ck.Epin_incorrect):
            ck.Login(session, ck.CKU[user], old)
        ck.Login(session, ck.CKU[user], new)
        ck.Logout(session)
    ck.CloseSession(session)


@pytest.fixture
def slot(hsm, token_label):
    return slot_of(hsm, token_label)


@pytest.mark.parametrize(
    "rw, user, state",
    [
        (False, "USER", "RO_USER_FUNCTIONS"),
        (True, "USER", "RW_USER_FUNCTIONS"),
        (True, "SO", "RW_SO_FUNCTIONS"),
    ],
)
def test_session_states_before_and_after_login(hsm, slot, rw, user, state):
    ck = hsm
    flags = ck.CKF["RW_SESSION"] if rw else 0
    public = ck.CKS["RW_PUBLIC_SESSION" if rw else "RO_PUBLIC_SESSION"]
    session = ck.OpenSession(slot, flags)
    expected = {"slotID": slot, "state": public, "flags": flags | ck.CKF["SERIAL_SESSION"],
                "ulDeviceError": 0}
    assert ck.GetSessionInfo(session) == expected
    ck.Login(session, ck.CKU[user], SO_PIN if user == "SO" else USER_PIN)
    assert ck.GetSessionInfo(session) == dict(expected, state=ck.CKS[state])
    ck.Logout(session)
    assert ck.GetSessionInfo(session) == expected
    ck.CloseSession(session)
    with pytest.raises(ck.Esession_handle_invalid):
        ck.GetSessionInfo(session)


def test_login_is_shared_by_the_sessions_of_a_token(hsm, slot):
    ck = hsm
    ro = ck.OpenSession(slot, 0)
    rw = ck.OpenSession(slot, ck.CKF["RW_SESSION"])
    with pytest.raises(ck.Esession_read_only_exists):  # no SO while a read-only one is open
        ck.Login(rw, ck.CKU["SO"], SO_PIN)
    ck.Login(ro, ck.CKU["USER"], USER_PIN)
    assert ck.GetSessionInfo(rw)["state"] == ck.CKS["RW_USER_FUNCTIONS"]
    with pytest.raises(ck.Euser_already_logged_in):
        ck.Login(rw, ck.CKU["USER"], USER_PIN)
    ck.Logout(rw)
    assert ck.GetSessionInfo(ro)["state"] == ck.CKS["RO_PUBLIC_SESSION"]


def test_close_all_sessions(hsm, slot):
    ck = hsm

    class App(dict):
        pass

    app = App(function=print, data=None)
    watch = weakref.ref(app)
    sessions = [ck.OpenSession(slot, 0, app), ck.OpenSession(slot, ck.CKF["RW_SESSION"]),
                ck.OpenSession(slot, 0)]
    del app
    assert len(set(sessions)) == 3
    assert ck.CloseAllSessions(slot) is None
    for session in sessions:
        with pytest.raises(ck.Esession_handle_invalid):
            ck.GetSessionInfo(session)
    gc.collect()
    assert watch() is None  # the module let go of the closed session's object


def test_slot_and_token_of_a_real_provider(hsm, slot):
    ck = hsm
    present = ck.GetSlotList(1)
    assert slot in present and set(present) <= set(ck.GetSlotList())
    info = ck.GetSlotInfo(slot)
    assert len(info["slotDescription"]) == 64 and len(info["manufacturerID"]) == 32
    assert info["flags"] & ck.CKF["TOKEN_PRESENT"]
    token = ck.GetTokenInfo(slot)
    assert len(token) == 17 and "ulRwSessionCount" not in token
    assert token["model"].startswith(b"SoftHSM") and len(token["model"]) == 16
    assert [len(token[k]) for k in ("label", "manufacturerID", "serialNumber", "utcTime")] == [
        32, 32, 16, 16]
    assert token["ulMinPinLen"] <= len(USER_PIN) <= token["ulMaxPinLen"]


def test_mechanisms_of_a_real_token(hsm, slot):
    ck = hsm
    mechanisms = ck.GetMechanismList(slot)
    assert len(set(mechanisms)) == len(mechanisms)
    names = {ck.CKM[m] for m in mechanisms if m in ck.CKM}
    assert {"RSA_PKCS", "RSA_PKCS_KEY_PAIR_GEN", "SHA_1", "AES_KEY_GEN", "AES_CBC"} <= names
    pair = ck.GetMechanismInfo(slot, ck.CKM["RSA_PKCS_KEY_PAIR_GEN"])
    assert set(pair) == {"ulMinKeySize", "ulMaxKeySize", "flags"}
    assert pair["flags"] & ck.CKF["GENERATE_KEY_PAIR"]
    assert pair["ulMinKeySize"] <= 2048 <= pair["ulMaxKeySize"]
    digest = ck.GetMechanismInfo(slot, ck.CKM["SHA_1"])
    assert digest["flags"] & ck.CKF["DIGEST"] and not digest["flags"] & ck.CKF["SIGN"]
    with pytest.raises(ck.Emechanism_invalid):
        ck.GetMechanismInfo(slot, -2147483647)  # a vendor type SoftHSM2 does not have
