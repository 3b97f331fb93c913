"""Part 1: `_ck`, the Cryptoki calls one for one, as scripts written for it know them."""
from __future__ import annotations

import secrets
import sys

import _ck
from number import number

from tour import DEMO_LABEL, Tour, heading, say, skip

# _ck calls 63 of the 68 functions of a Cryptoki 2.x function list: it has no
# GetFunctionStatus, CancelFunction, WaitForSlotEvent, GetOperationState, SetOperationState.
CK_KNOWS = 63


def text(field: bytes) -> str:
    """A blank-padded text field of an information record, for display."""
    return field.rstrip(b" \x00").decode("utf-8", "replace")


def find_slot(label: str) -> int | None:
    want = label.encode().ljust(32)
    for slot in _ck.GetSlotList(1):
        if _ck.GetTokenInfo(slot)["label"] == want:
            return slot
    return None


def show_provider() -> None:
    info = _ck.GetInfo()
    say("Provider: %s, %s (Cryptoki %d.%d, library %d.%d)." % (
        text(info["manufacturerID"]), text(info["libraryDescription"]),
        *info["cryptokiVersion"], *info["libraryVersion"]))
    # GetFunctionList names only the members _ck knows and the provider did not leave null.
    say("It offers %d of the %d functions _ck knows." % (len(_ck.GetFunctionList()), CK_KNOWS),
        indent=2)


def make_token() -> tuple[str, str]:
    """A fresh token on SoftHSM2's free slot, with PINs nobody else knows: (label, user
    PIN)."""
    so_pin = secrets.token_hex(8)
    user_pin = secrets.token_hex(8)
    free = [s for s in _ck.GetSlotList(0)
            if not _ck.GetTokenInfo(s)["flags"] & _ck.CKF["TOKEN_INITIALIZED"]]
    _ck.InitToken(free[0], DEMO_LABEL, so_pin)
    slot = find_slot(DEMO_LABEL)  # SoftHSM2 moves the new token to a slot of its own
    assert slot is not None
    session = _ck.OpenSession(slot, _ck.CKF["RW_SESSION"])
    try:
        _ck.Login(session, _ck.CKU["SO"], so_pin)
        _ck.InitPIN(session, user_pin)
        _ck.Logout(session)
    finally:
        _ck.CloseSession(session)
    say("Made token %r with InitToken and InitPIN; its PINs are random and not shown."
        % DEMO_LABEL)
    return DEMO_LABEL, user_pin


def show_slots() -> None:
    for slot in _ck.GetSlotList(0):
        info = _ck.GetSlotInfo(slot)
        if not info["flags"] & _ck.CKF["TOKEN_PRESENT"]:
            say("Slot %d (%s): no token." % (slot, text(info["slotDescription"])))
            continue
        token = _ck.GetTokenInfo(slot)
        if token["flags"] & _ck.CKF["TOKEN_INITIALIZED"]:
            say("Slot %d: token %r, serial %s." % (slot, text(token["label"]),
                                                  text(token["serialNumber"])))
        else:
            say("Slot %d: a token not initialised yet." % slot)


def show_mechanisms(slot: int) -> None:
    mechanisms = _ck.GetMechanismList(slot)
    named = [m for m in mechanisms if isinstance(_ck.CKM.get(m), str)]
    if not mechanisms:
        say("The token in slot %d offers no mechanisms." % slot)
        return
    say("The token in slot %d offers %d mechanisms; _ck has names for %d of them, those of "
        "an old version of the standard." % (slot, len(mechanisms), len(named)))


def sign_and_verify(slot: int, user_pin: str) -> None:
    CKA, CKM = _ck.CKA, _ck.CKM
    session = _ck.OpenSession(slot, _ck.CKF["RW_SESSION"])
    try:
        _ck.Login(session, _ck.CKU["USER"], user_pin)
        label = b"ck-demo-rsa"
        # Session objects (TOKEN false): they go when the session closes.
        public, private = _ck.GenerateKeyPair(
            session, {"mechanism": CKM["RSA_PKCS_KEY_PAIR_GEN"]},
            [(CKA["TOKEN"], False), (CKA["LABEL"], label), (CKA["VERIFY"], True),
             (CKA["MODULUS_BITS"], 2048), (CKA["PUBLIC_EXPONENT"], number(65537))],
            [(CKA["TOKEN"], False), (CKA["LABEL"], label), (CKA["PRIVATE"], True),
             (CKA["SENSITIVE"], True), (CKA["SIGN"], True)])
        ((_, modulus),) = _ck.GetAttributeValue(session, public, [(CKA["MODULUS"], None)])
        say("Logged in, then GenerateKeyPair made an RSA key pair with a %d-bit modulus "
            "(session objects: they go when the session closes)." % modulus.bit_length())

        message = b"Hello from _ck"
        _ck.SignInit(session, {"mechanism": CKM["SHA1_RSA_PKCS"]}, private)
        signature = _ck.Sign(session, message)
        say("SignInit and Sign: %r signed with SHA1_RSA_PKCS (_ck knows no SHA-2 mechanism), "
            "%d bytes: %s..." % (message, len(signature), signature[:8].hex()))
        _ck.VerifyInit(session, {"mechanism": CKM["SHA1_RSA_PKCS"]}, public)
        _ck.Verify(session, message, signature)
        _ck.VerifyInit(session, {"mechanism": CKM["SHA1_RSA_PKCS"]}, public)
        try:
            _ck.Verify(session, message + b"!", signature)
            say("FAILED: a changed message verified too.")
        except _ck.Esignature_invalid:
            say("VerifyInit and Verify: the token verified the signature, and a changed "
                "message fails with Esignature_invalid, as it should.")
        _ck.Logout(session)
    finally:
        _ck.CloseSession(session)


def run(tour: Tour) -> None:
    """Part 1: _ck binds the provider, shows it and its slots, makes the throwaway token,
    and signs on the token the tour may use."""
    heading(1, "_ck, one for one",
            "The module _ck mirrors the Cryptoki functions under their own names: each call "
            "below is one function of the provider, with the standard's arguments.")
    try:
        _ck.OpenLibrary(tour.provider)
    except Exception as error:  # loading failures are plain Exceptions
        reason = "; ".join(getattr(error, "__notes__", []))
        print("Cannot use %s as a PKCS#11 provider: %s%s"
              % (tour.provider, error, " (%s)" % reason if reason else ""), file=sys.stderr)
        raise SystemExit(2) from None
    try:
        _ck.Initialize()
        on_provider(tour)
    finally:
        try:
            _ck.Finalize()
        except _ck.CryptokiException:
            pass
        _ck.CloseLibrary()


def on_provider(tour: Tour) -> None:
    show_provider()
    if tour.throwaway and find_slot(DEMO_LABEL) is None:
        tour.token_label, tour.pin = make_token()
    show_slots()
    slot = find_slot(tour.token_label) if tour.token_label else None
    if tour.token_label and slot is None:
        say("No token is labelled %r." % tour.token_label)
    if slot is None or tour.pin is None:
        present = _ck.GetSlotList(1)
        if present:
            show_mechanisms(present[0])
        skip("the key pair and the signature: the tour writes only to a token it is given, "
             "with CK_TOKEN_LABEL and CK_USER_PIN.")
        tour.token_label = tour.pin = None  # the parts after this one only look, too
        return
    show_mechanisms(slot)
    sign_and_verify(slot, tour.pin)
