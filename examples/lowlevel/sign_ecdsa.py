"""Sign a file with the standard's calls themselves: a key pair made from explicit
templates, the digest signed with the raw ECDSA mechanism.

    TARNEL_PIN=... python examples/lowlevel/sign_ecdsa.py MODULE TOKEN FILE

Writes FILE.sig (ECDSA P-256 over SHA-256, DER) and FILE.pem, the public key, from
a key pair that lives only as long as the session; `openssl dgst -sha256 -verify
FILE.pem -signature FILE.sig FILE` checks them.  The same templates and mechanism
go to the provider exactly as written here.
"""
from __future__ import annotations

import getpass
import hashlib
import os
import pathlib
import sys

from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

from tarnel import CKA, CKF, CKM, CKU, lowlevel

P256 = bytes.fromhex("06082a8648ce3d030107")  # the curve's OID, DER


def slot_of(lib: lowlevel.Library, label: str) -> int:
    for slot in lib.GetSlotList(True):
        if lib.GetTokenInfo(slot).label == label:
            return slot
    raise SystemExit("no token labelled %r" % label)


def public_key(point: bytes) -> ec.EllipticCurvePublicKey:
    # CKA_EC_POINT is the point in a DER OCTET STRING (short form: a P-256 point is 65 bytes).
    if point[0] != 0x04 or point[1] != len(point) - 2:
        raise SystemExit("the token's EC_POINT is not a DER OCTET STRING")
    return ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), point[2:])


def main(module: str, token_label: str, path: str) -> None:
    pin = os.environ.get("TARNEL_PIN") or getpass.getpass("PIN of %r: " % token_label)
    data = pathlib.Path(path).read_bytes()
    with lowlevel.Library(module) as lib:
        lib.Initialize()
        session = lib.OpenSession(slot_of(lib, token_label), CKF.RW_SESSION)
        try:
            lib.Login(session, CKU.USER, pin)
            public, private = lib.GenerateKeyPair(
                session, CKM.EC_KEY_PAIR_GEN,
                {CKA.TOKEN: False, CKA.EC_PARAMS: P256, CKA.VERIFY: True},
                {CKA.TOKEN: False, CKA.PRIVATE: True, CKA.SENSITIVE: True,
                 CKA.EXTRACTABLE: False, CKA.SIGN: True})
            lib.SignInit(session, CKM.ECDSA, private)
            raw = lib.Sign(session, hashlib.sha256(data).digest())  # r || s
            (point,) = lib.GetAttributeValue(session, public, [CKA.EC_POINT])
        finally:
            lib.CloseSession(session)  # its session keys go with it
    half = len(raw) // 2
    signature = encode_dss_signature(int.from_bytes(raw[:half], "big"),
                                     int.from_bytes(raw[half:], "big"))
    pathlib.Path(path + ".sig").write_bytes(signature)
    pathlib.Path(path + ".pem").write_bytes(
        public_key(point).public_bytes(Encoding.PEM, PublicFormat.SubjectPublicKeyInfo))
    print("signed %s: %s.sig, %s.pem" % (path, path, path))


if __name__ == "__main__":
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    main(*sys.argv[1:])
