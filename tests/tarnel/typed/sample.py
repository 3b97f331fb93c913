"""What users write, for mypy --strict: every name below must be known to it, and the
types it infers must be the ones a user would expect (see reveal_type in the test)."""
from __future__ import annotations

from collections.abc import Iterator

import tarnel
from tarnel import CKA, CKK, CKM, CKO, mech


def sample(path: str, pin: str) -> None:
    with tarnel.Library(path) as lib:
        description: str = lib.info.library_description
        slots: list[tarnel.Slot] = lib.slots()
        token: tarnel.Token = lib.token(label="demo")
        flags: tarnel.Flags = token.flags
        with token.session(rw=True, pin=pin) as s:
            pub, priv = s.generate_keypair(CKK.EC, curve="P-256", label="ca", id=b"\x01")
            sig: bytes = priv.sign(b"data", hash="sha256")
            pub.verify(b"data", sig, hash="sha256")
            rsa_pub, rsa = s.generate_keypair(CKK.RSA, bits=3072, label="signer")
            pss: bytes = rsa.sign(b"data", mech.RSA_PKCS_PSS(hash="sha256"))
            aes: tarnel.SecretKey = s.generate_key(CKK.AES, bits=256, label="box")
            ct: bytes = aes.encrypt(b"secret", mech.AES_GCM(iv=s.random(12), aad=b"hdr"))
            parts: Iterator[bytes] = aes.encrypt(iter([b"a", b"b"]))
            for key in s.find(tarnel.PrivateKey, label="signer"):
                label: str = key.label
                key_id: bytes = key.id
                bits: int = key[CKA.MODULUS_BITS]
                usage = key.attrs("SIGN", "EXTRACTABLE")
            found: tarnel.PrivateKey = s.get(tarnel.PrivateKey, label="ca")
            anything: tarnel.Object = s.get(CKO.DATA, label="notes")
            many: list[bytes] = priv.sign_many([b"a", b"b"])
            verdicts: list[bool] = pub.verify_many([b"a"], [sig])
            wrapped: bytes = aes.wrap(aes)
            digest: bytes = s.digest(b"data")
            pem: bytes = pub.public_bytes("pem")
            from cryptography.hazmat.primitives.asymmetric import ec

            imported: tarnel.PrivateKey = s.import_key(ec.generate_private_key(ec.SECP256R1()))
            secret: tarnel.SecretKey = s.import_key(bytes(32))
            cert: tarnel.Certificate = s.import_certificate(b"DER bytes")
            code: int = CKM.AES_GCM + 1
            name: str | None = CKM.name(code)
        with token.pool(size=8, pin=pin) as pool:
            pooled: tarnel.PrivateKey = pool.get(tarnel.PrivateKey, label="ca")
            batch: list[bytes] = pooled.sign_many([b"x"])
    del (description, slots, flags, pss, ct, parts, label, key_id, bits, usage, found,
         anything, many, verdicts, wrapped, digest, pem, name, batch, rsa_pub, imported,
         secret, cert)


def handles_errors(token: tarnel.Token) -> str:
    try:
        token.session(pin="wrong")
    except tarnel.Epin_incorrect as error:
        return str(error)
    except tarnel.CryptokiException as error:
        return type(error).__name__
    except tarnel.NoSuchToken:
        return "no token"
    return ""
