"""A short tour of _ck against a PKCS#11 provider.

    python examples/demo.py [PROVIDER]

PROVIDER is the path of a PKCS#11 library; without one, CK_PROVIDER is used,
and without that the SoftHSM2 library installed on this machine.  With
SoftHSM2 (run through `scripts/demo`, which points SOFTHSM2_CONF at a
throwaway folder) the demo makes its own token with random PINs.  With any
other provider it lists what the provider offers and then works on the token
labelled CK_TOKEN_LABEL with the user PIN in CK_USER_PIN, if both are set;
it creates a key pair and a data object there and removes them again.
"""
from __future__ import annotations

import ctypes
import os
import secrets
import sys

import _ck
from number import number

SOFTHSM_CANDIDATES = [
    "/usr/lib/softhsm/libsofthsm2.so",
    "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so",
    "/usr/lib/aarch64-linux-gnu/softhsm/libsofthsm2.so",
    "/usr/local/lib/softhsm/libsofthsm2.so",
]
DEMO_LABEL = "ck-demo"

# _ck calls 63 of the 68 functions of a Cryptoki 2.x function list: it has no
# GetFunctionStatus, CancelFunction, WaitForSlotEvent, GetOperationState, SetOperationState.
CK_KNOWS = 63
LIST_MEMBERS = 68

# The mechanism-info flag bits, by name (CKF mixes several records' flags).
MECHANISM_FLAGS = ["HW", "ENCRYPT", "DECRYPT", "DIGEST", "SIGN", "SIGN_RECOVER", "VERIFY",
                   "VERIFY_RECOVER", "GENERATE", "GENERATE_KEY_PAIR", "WRAP", "UNWRAP",
                   "DERIVE", "EXTENSION"]


def text(field: bytes) -> str:
    """A blank-padded text field for display."""
    return field.rstrip(b" \x00").decode("utf-8", "replace")


def flag_names(flags: int, names: list[str]) -> str:
    found = [n for n in names if flags & _ck.CKF[n] & 0xFFFFFFFF]
    return ", ".join(found) or "-"


def mechanism_name(mechanism: int) -> str:
    name = _ck.CKM.get(mechanism)
    return name if isinstance(name, str) else "0x%08X" % (mechanism & 0xFFFFFFFF)


class FunctionList(ctypes.Structure):
    """The 2.x function list: a version, then the members in the standard's order."""
    if sys.platform == "win32":
        _pack_ = 1  # Cryptoki packs its records to one byte on Windows
    _fields_ = [("major", ctypes.c_ubyte), ("minor", ctypes.c_ubyte),
                ("members", ctypes.c_void_p * LIST_MEMBERS)]


def function_list(provider: str) -> tuple[int, int, int] | None:
    """(major, minor, members set) of the provider's own function list, which _ck does not
    show; None where it cannot be read.  C_GetFunctionList needs no initialisation."""
    try:
        entry = ctypes.CDLL(provider).C_GetFunctionList
    except (OSError, AttributeError):
        return None
    entry.restype = ctypes.c_ulong
    entry.argtypes = [ctypes.POINTER(ctypes.POINTER(FunctionList))]
    found = ctypes.POINTER(FunctionList)()
    if entry(ctypes.byref(found)) != 0 or not found:
        return None
    listed = found.contents
    return listed.major, listed.minor, sum(1 for member in listed.members if member)


def pick_provider(argv: list[str]) -> tuple[str, bool]:
    if len(argv) > 1:
        return argv[1], False
    if os.environ.get("CK_PROVIDER"):
        return os.environ["CK_PROVIDER"], False
    for candidate in SOFTHSM_CANDIDATES:
        if os.path.exists(candidate):
            # Only scripts/demo's own throwaway token folder is ours to write in.
            return candidate, os.environ.get("CK_DEMO_THROWAWAY") == "1"
    sys.exit("No provider given and SoftHSM2 is not installed: run scripts/demo, or name a "
             "PKCS#11 library (python examples/demo.py /path/to/provider.so).")


def find_slot(label: str) -> int | None:
    want = label.encode().ljust(32)
    for slot in _ck.GetSlotList(1):
        if _ck.GetTokenInfo(slot)["label"] == want:
            return slot
    return None


def make_softhsm_token() -> tuple[int, bytes]:
    """A fresh token on SoftHSM2's free slot, with PINs nobody else knows."""
    so_pin = secrets.token_hex(8).encode()
    user_pin = secrets.token_hex(8).encode()
    free = [s for s in _ck.GetSlotList(0)
            if not _ck.GetTokenInfo(s)["flags"] & _ck.CKF["TOKEN_INITIALIZED"]]
    _ck.InitToken(free[0], DEMO_LABEL, so_pin)
    slot = find_slot(DEMO_LABEL)  # SoftHSM2 moves the new token to a slot of its own
    assert slot is not None
    session = _ck.OpenSession(slot, _ck.CKF["RW_SESSION"])
    _ck.Login(session, _ck.CKU["SO"], so_pin)
    _ck.InitPIN(session, user_pin)
    _ck.Logout(session)
    _ck.CloseSession(session)
    print("Made token %r on slot %d (PINs are random and not shown)." % (DEMO_LABEL, slot))
    return slot, user_pin


def show_provider(provider: str) -> None:
    info = _ck.GetInfo()
    print("Provider: %s, %s" % (text(info["manufacturerID"]), text(info["libraryDescription"])))
    print("  Cryptoki %d.%d, library %d.%d" % (info["cryptokiVersion"] + info["libraryVersion"]))
    # GetFunctionList names only the members _ck knows and the provider did not leave null.
    print("  offers %d of the %d functions _ck knows" % (len(_ck.GetFunctionList()), CK_KNOWS))
    listed = function_list(provider)
    if listed:
        print("  its function list (version %d.%d) sets %d of the %d members a 2.x list has"
              % (*listed, LIST_MEMBERS))


def show_slots() -> None:
    for slot in _ck.GetSlotList(0):
        info = _ck.GetSlotInfo(slot)
        print("Slot %d: %s" % (slot, text(info["slotDescription"])))
        if info["flags"] & _ck.CKF["TOKEN_PRESENT"]:
            token = _ck.GetTokenInfo(slot)
            state = ("initialised" if token["flags"] & _ck.CKF["TOKEN_INITIALIZED"]
                     else "not initialised")
            print("  token %r, %s, serial %s" % (text(token["label"]), state,
                                                  text(token["serialNumber"])))


def show_mechanisms(slot: int) -> None:
    mechanisms = _ck.GetMechanismList(slot)
    print("Mechanisms of slot %d (%d):" % (slot, len(mechanisms)))
    for mechanism in mechanisms:
        info = _ck.GetMechanismInfo(slot, mechanism)
        print("  %-28s keys %5d..%-5d %s" % (mechanism_name(mechanism), info["ulMinKeySize"],
                                              info["ulMaxKeySize"],
                                              flag_names(info["flags"], MECHANISM_FLAGS)))


def work_on_token(slot: int, user_pin: bytes) -> None:
    CKA, CKO, CKK, CKM = _ck.CKA, _ck.CKO, _ck.CKK, _ck.CKM
    session = _ck.OpenSession(slot, _ck.CKF["RW_SESSION"])
    try:
        _ck.Login(session, _ck.CKU["USER"], user_pin)
        print("Logged in as user.")

        label = b"ck-demo-rsa"
        public, private = _ck.GenerateKeyPair(
            session, {"mechanism": CKM["RSA_PKCS_KEY_PAIR_GEN"]},
            [(CKA["TOKEN"], False), (CKA["LABEL"], label), (CKA["VERIFY"], True),
             (CKA["ENCRYPT"], True), (CKA["MODULUS_BITS"], 2048),
             (CKA["PUBLIC_EXPONENT"], number(65537))],
            [(CKA["TOKEN"], False), (CKA["LABEL"], label), (CKA["PRIVATE"], True),
             (CKA["SENSITIVE"], True), (CKA["SIGN"], True), (CKA["DECRYPT"], True)])
        (_, modulus), (_, exponent) = _ck.GetAttributeValue(
            session, public, [(CKA["MODULUS"], None), (CKA["PUBLIC_EXPONENT"], None)])
        print("Generated an RSA key pair: %d-bit modulus, public exponent %d."
              % (modulus.bit_length(), exponent))

        message = b"Hello from _ck"
        _ck.SignInit(session, {"mechanism": CKM["SHA1_RSA_PKCS"]}, private)
        signature = _ck.Sign(session, message)
        print("Signed %r with SHA1_RSA_PKCS: %d bytes, %s..."
              % (message, len(signature), signature[:8].hex()))
        _ck.VerifyInit(session, {"mechanism": CKM["SHA1_RSA_PKCS"]}, public)
        _ck.Verify(session, message, signature)
        print("Verified the signature with the public key.")
        _ck.VerifyInit(session, {"mechanism": CKM["SHA1_RSA_PKCS"]}, public)
        try:
            _ck.Verify(session, message + b"!", signature)
        except _ck.Esignature_invalid:
            print("A changed message fails to verify (Esignature_invalid), as it should.")

        _ck.EncryptInit(session, {"mechanism": CKM["RSA_PKCS"]}, public)
        secret = b"attack at dawn"
        ciphertext = _ck.Encrypt(session, secret)
        _ck.DecryptInit(session, {"mechanism": CKM["RSA_PKCS"]}, private)
        assert _ck.Decrypt(session, ciphertext) == secret
        print("Encrypted %d bytes to %d with RSA_PKCS and decrypted them back."
              % (len(secret), len(ciphertext)))

        note = _ck.CreateObject(session, [
            (CKA["CLASS"], CKO["DATA"]), (CKA["TOKEN"], False), (CKA["LABEL"], b"ck-demo-note"),
            (CKA["APPLICATION"], b"ck demo"), (CKA["VALUE"], b"kept on the token")])
        _ck.FindObjectsInit(session, [(CKA["LABEL"], b"ck-demo-note")])
        found = _ck.FindObjects(session, 10) or []
        _ck.FindObjectsFinal(session)
        print("Created a data object and found it again by label: %s" % found)
        for kind, value in _ck.GetAttributeValue(
                session, note, [(CKA["CLASS"], None), (CKA["LABEL"], None),
                                (CKA["VALUE"], None), (CKA["PRIVATE"], None)]):
            shown = _ck.CKO[value] if kind == CKA["CLASS"] else value
            print("  %-8s %r" % (_ck.CKA[kind], shown))

        print("Random bytes from the token: %s" % _ck.GenerateRandom(session, 16).hex())

        for handle in (note, public, private):
            _ck.DestroyObject(session, handle)
        print("Removed the objects again.")
        _ck.Logout(session)
    finally:
        _ck.CloseSession(session)


def main(argv: list[str]) -> int:
    provider, throwaway = pick_provider(argv)
    try:
        _ck.OpenLibrary(provider)
    except Exception as error:  # loading failures are plain Exceptions
        reason = "; ".join(getattr(error, "__notes__", []))
        print("Cannot use %s as a PKCS#11 provider: %s%s"
              % (provider, error, " (%s)" % reason if reason else ""), file=sys.stderr)
        return 2
    try:
        _ck.Initialize()
        show_provider(provider)
        slot: int | None
        if throwaway and find_slot(DEMO_LABEL) is None:
            slot, user_pin = make_softhsm_token()
        else:
            label = os.environ.get("CK_TOKEN_LABEL")
            pin = os.environ.get("CK_USER_PIN")
            slot = find_slot(label) if label else None
            user_pin = pin.encode() if pin else b""
        show_slots()
        if slot is None:
            slots = _ck.GetSlotList(1)
            if slots:
                show_mechanisms(slots[0])
            print("Set CK_TOKEN_LABEL and CK_USER_PIN to sign, encrypt and store on a token.")
            return 0
        show_mechanisms(slot)
        work_on_token(slot, user_pin)
        return 0
    except _ck.CryptokiException as error:
        print("The provider refused: %s: %s" % (type(error).__name__, str(error).strip()),
              file=sys.stderr)
        return 1
    finally:
        try:
            _ck.Finalize()
        except _ck.CryptokiException:
            pass
        _ck.CloseLibrary()
        print("Done.")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
