"""Export an RSA public key found on a token by its label, as PEM.

    python examples/export_public_key.py PROVIDER TOKEN_LABEL KEY_LABEL > public.pem

Public keys are readable without logging in on most tokens.
"""
from __future__ import annotations

import sys

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.rsa import RSAPublicNumbers

import _ck


def find_slot(label: str) -> int:
    want = label.encode().ljust(32)
    for slot in _ck.GetSlotList(1):
        if _ck.GetTokenInfo(slot)["label"] == want:
            return slot
    raise SystemExit("no token labelled %r" % label)


def main(provider: str, token_label: str, key_label: str) -> None:
    CKA = _ck.CKA
    _ck.OpenLibrary(provider)
    _ck.Initialize()
    try:
        session = _ck.OpenSession(find_slot(token_label), 0)
        _ck.FindObjectsInit(session, [(CKA["CLASS"], _ck.CKO["PUBLIC_KEY"]),
                                      (CKA["KEY_TYPE"], _ck.CKK["RSA"]),
                                      (CKA["LABEL"], key_label)])
        found = _ck.FindObjects(session, 1)
        _ck.FindObjectsFinal(session)
        if not found:
            raise SystemExit("no RSA public key labelled %r" % key_label)
        (_, modulus), (_, exponent) = _ck.GetAttributeValue(
            session, found[0], [(CKA["MODULUS"], None), (CKA["PUBLIC_EXPONENT"], None)])
        _ck.CloseSession(session)
    finally:
        _ck.Finalize()
        _ck.CloseLibrary()
    key = RSAPublicNumbers(int(exponent), int(modulus)).public_key()
    sys.stdout.write(key.public_bytes(serialization.Encoding.PEM,
                                      serialization.PublicFormat.SubjectPublicKeyInfo).decode())


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
