"""Sign a file with an RSA private key found on a token by its label.

    CK_USER_PIN=... python examples/sign_file.py PROVIDER TOKEN_LABEL KEY_LABEL FILE SIGNATURE

Writes a PKCS#1 v1.5 signature over the file's SHA-256 digest, which
`openssl dgst -sha256 -verify public.pem -signature SIGNATURE FILE` checks.
The PIN comes from CK_USER_PIN, or is asked for when that is not set.
"""
from __future__ import annotations

import getpass
import hashlib
import os
import sys

import _ck

# DER prefix of a SHA-256 DigestInfo: RSA_PKCS signs exactly what it is given.
SHA256_DIGEST_INFO = bytes.fromhex("3031300d060960864801650304020105000420")


def find_slot(label: str) -> int:
    want = label.encode().ljust(32)
    for slot in _ck.GetSlotList(1):
        if _ck.GetTokenInfo(slot)["label"] == want:
            return slot
    raise SystemExit("no token labelled %r" % label)


def find_one(session: int, template: list[tuple[int, object]]) -> int:
    _ck.FindObjectsInit(session, template)
    try:
        found = _ck.FindObjects(session, 2) or []
    finally:
        _ck.FindObjectsFinal(session)
    if len(found) != 1:
        raise SystemExit("expected one matching key, found %d" % len(found))
    return found[0]


def main(provider: str, token_label: str, key_label: str, path: str, out: str) -> None:
    pin = os.environ.get("CK_USER_PIN") or getpass.getpass("User PIN: ")
    with open(path, "rb") as f:
        digest = hashlib.sha256(f.read()).digest()
    _ck.OpenLibrary(provider)
    _ck.Initialize()
    try:
        session = _ck.OpenSession(find_slot(token_label), 0)
        _ck.Login(session, _ck.CKU["USER"], pin)
        key = find_one(session, [(_ck.CKA["CLASS"], _ck.CKO["PRIVATE_KEY"]),
                                 (_ck.CKA["LABEL"], key_label)])
        _ck.SignInit(session, {"mechanism": _ck.CKM["RSA_PKCS"]}, key)
        signature = _ck.Sign(session, SHA256_DIGEST_INFO + digest)
        _ck.Logout(session)
        _ck.CloseSession(session)
    finally:
        _ck.Finalize()
        _ck.CloseLibrary()
    with open(out, "wb") as f:
        f.write(signature)
    print("wrote %d-byte signature to %s" % (len(signature), out))


if __name__ == "__main__":
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    main(*sys.argv[1:])
