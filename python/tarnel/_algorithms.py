"""Hashes, curves and the few DER shapes the layer writes and reads itself.

Tables: one row per hash and per curve, with everything a choice of mechanism needs.
DER here is only what signatures and key attributes carry (ECDSA's SEQUENCE of two
INTEGERs, an OCTET STRING around an EC point, an OBJECT IDENTIFIER), written out so
`import tarnel` needs no ASN.1 library and no `cryptography`.
"""
from __future__ import annotations

from tarnel.constants import CKG, CKK, CKM

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any


class Hash:
    """One hash and the mechanisms that go with it."""

    __slots__ = ("name", "size", "digest", "digest_info", "mgf", "rsa_pkcs", "rsa_pss",
                 "ecdsa", "dsa", "hmac", "hmac_key")

    def __init__(self, name: str, size: int, digest: int, digest_info: bytes, mgf: int,
                 rsa_pkcs: int | None, rsa_pss: int | None, ecdsa: int | None,
                 dsa: int | None, hmac: int | None, hmac_key: int | None) -> None:
        self.name = name                # hashlib's name
        self.size = size                # digest bytes
        self.digest = digest            # CKM of the token's digest
        self.digest_info = digest_info  # DER prefix of PKCS#1 v1.5's DigestInfo
        self.mgf = mgf                  # CKG of MGF1 with this hash
        self.rsa_pkcs = rsa_pkcs        # the combined mechanisms the standard has
        self.rsa_pss = rsa_pss
        self.ecdsa = ecdsa
        self.dsa = dsa
        self.hmac = hmac
        self.hmac_key = hmac_key        # CKK of an HMAC key bound to this hash

    def __repr__(self) -> str:
        return "<hash %s>" % self.name


class Curve:
    """One named curve."""

    __slots__ = ("name", "oid", "key_type", "size", "bits")

    def __init__(self, name: str, oid: bytes, key_type: int, size: int, bits: int) -> None:
        self.name = name
        self.oid = oid            # DER OBJECT IDENTIFIER, as CKA_EC_PARAMS holds it
        self.key_type = key_type
        self.size = size          # bytes of a field element: of r and of s in ECDSA
        self.bits = bits

    def __repr__(self) -> str:
        return "<curve %s>" % self.name


def _hash(name: str, size: int, digest: int, info: str, mgf: int, rsa_pkcs: int | None,
          rsa_pss: int | None, ecdsa: int | None, dsa: int | None, hmac: int | None,
          hmac_key: int | None) -> Hash:
    return Hash(name, size, digest, bytes.fromhex(info), mgf, rsa_pkcs, rsa_pss, ecdsa, dsa,
                hmac, hmac_key)


HASHES: dict[str, Hash] = {
    "sha1": _hash("sha1", 20, CKM.SHA_1, "3021300906052b0e03021a05000414", CKG.MGF1_SHA1,
                  CKM.SHA1_RSA_PKCS, CKM.SHA1_RSA_PKCS_PSS, CKM.ECDSA_SHA1, CKM.DSA_SHA1,
                  CKM.SHA_1_HMAC, CKK.SHA_1_HMAC),
    "sha224": _hash("sha224", 28, CKM.SHA224, "302d300d06096086480165030402040500041c",
                    CKG.MGF1_SHA224, CKM.SHA224_RSA_PKCS, CKM.SHA224_RSA_PKCS_PSS,
                    CKM.ECDSA_SHA224, CKM.DSA_SHA224, CKM.SHA224_HMAC, CKK.SHA224_HMAC),
    "sha256": _hash("sha256", 32, CKM.SHA256, "3031300d060960864801650304020105000420",
                    CKG.MGF1_SHA256, CKM.SHA256_RSA_PKCS, CKM.SHA256_RSA_PKCS_PSS,
                    CKM.ECDSA_SHA256, CKM.DSA_SHA256, CKM.SHA256_HMAC, CKK.SHA256_HMAC),
    "sha384": _hash("sha384", 48, CKM.SHA384, "3041300d060960864801650304020205000430",
                    CKG.MGF1_SHA384, CKM.SHA384_RSA_PKCS, CKM.SHA384_RSA_PKCS_PSS,
                    CKM.ECDSA_SHA384, CKM.DSA_SHA384, CKM.SHA384_HMAC, CKK.SHA384_HMAC),
    "sha512": _hash("sha512", 64, CKM.SHA512, "3051300d060960864801650304020305000440",
                    CKG.MGF1_SHA512, CKM.SHA512_RSA_PKCS, CKM.SHA512_RSA_PKCS_PSS,
                    CKM.ECDSA_SHA512, CKM.DSA_SHA512, CKM.SHA512_HMAC, CKK.SHA512_HMAC),
    "sha3_224": _hash("sha3_224", 28, CKM.SHA3_224, "302d300d06096086480165030402070500041c",
                      CKG.MGF1_SHA3_224, CKM.SHA3_224_RSA_PKCS, CKM.SHA3_224_RSA_PKCS_PSS,
                      CKM.ECDSA_SHA3_224, None, CKM.SHA3_224_HMAC, CKK.SHA3_224_HMAC),
    "sha3_256": _hash("sha3_256", 32, CKM.SHA3_256, "3031300d060960864801650304020805000420",
                      CKG.MGF1_SHA3_256, CKM.SHA3_256_RSA_PKCS, CKM.SHA3_256_RSA_PKCS_PSS,
                      CKM.ECDSA_SHA3_256, None, CKM.SHA3_256_HMAC, CKK.SHA3_256_HMAC),
    "sha3_384": _hash("sha3_384", 48, CKM.SHA3_384, "3041300d060960864801650304020905000430",
                      CKG.MGF1_SHA3_384, CKM.SHA3_384_RSA_PKCS, CKM.SHA3_384_RSA_PKCS_PSS,
                      CKM.ECDSA_SHA3_384, None, CKM.SHA3_384_HMAC, CKK.SHA3_384_HMAC),
    "sha3_512": _hash("sha3_512", 64, CKM.SHA3_512, "3051300d060960864801650304020a05000440",
                      CKG.MGF1_SHA3_512, CKM.SHA3_512_RSA_PKCS, CKM.SHA3_512_RSA_PKCS_PSS,
                      CKM.ECDSA_SHA3_512, None, CKM.SHA3_512_HMAC, CKK.SHA3_512_HMAC),
}

# Where a hash must be chosen and the caller did not.
DEFAULT_HASH = "sha256"


def hash_of(given: Any) -> Hash:
    """The row of a hash given as "sha256", "SHA-256", "sha3-256", a `cryptography`
    hash object or class (by its `.name`), or a CKM digest constant."""
    if isinstance(given, int) and not isinstance(given, bool):
        for row in HASHES.values():
            if row.digest == given:
                return row
        raise ValueError("unknown digest mechanism 0x%X" % given)
    name = getattr(given, "name", given)
    if isinstance(name, str):
        key = name.lower().replace("-", "").replace("_", "")
        for row in HASHES.values():
            if row.name.replace("_", "") == key:
                return row
    raise ValueError("unknown hash %r: give one of %s" % (given, ", ".join(HASHES)))


def host_digest(row: Hash, data: Any) -> bytes:
    """The digest of `data` (bytes-like, or an iterable of bytes-like parts) on the host."""
    import hashlib

    h = hashlib.new(row.name)
    if isinstance(data, (bytes, bytearray, memoryview)):
        h.update(data)
    else:
        for part in data:
            h.update(part)
    return h.digest()


def _curve(name: str, oid: str, key_type: int, size: int, bits: int) -> Curve:
    return Curve(name, bytes.fromhex(oid), key_type, size, bits)


CURVES: dict[str, Curve] = {c.name: c for c in (
    _curve("P-256", "06082a8648ce3d030107", CKK.EC, 32, 256),
    _curve("P-384", "06052b81040022", CKK.EC, 48, 384),
    _curve("P-521", "06052b81040023", CKK.EC, 66, 521),
    _curve("P-224", "06052b81040021", CKK.EC, 28, 224),
    _curve("secp256k1", "06052b8104000a", CKK.EC, 32, 256),
    _curve("brainpoolP256r1", "06092b2403030208010107", CKK.EC, 32, 256),
    _curve("brainpoolP384r1", "06092b240303020801010b", CKK.EC, 48, 384),
    _curve("brainpoolP512r1", "06092b240303020801010d", CKK.EC, 64, 512),
    _curve("Ed25519", "06032b6570", CKK.EC_EDWARDS, 32, 255),
    _curve("Ed448", "06032b6571", CKK.EC_EDWARDS, 57, 448),
    _curve("X25519", "06032b656e", CKK.EC_MONTGOMERY, 32, 255),
    _curve("X448", "06032b656f", CKK.EC_MONTGOMERY, 56, 448),
)}

_CURVE_ALIASES = {"secp256r1": "P-256", "prime256v1": "P-256", "secp384r1": "P-384",
                  "secp521r1": "P-521", "secp224r1": "P-224", "edwards25519": "Ed25519",
                  "edwards448": "Ed448", "curve25519": "X25519", "curve448": "X448"}
_BY_OID = {c.oid: c for c in CURVES.values()}


def curve_named(name: str) -> Curve:
    """The curve of a name: "P-256", "secp256r1", "Ed25519", ... (case does not matter)."""
    lowered = name.lower()
    for key, row in CURVES.items():
        if key.lower() == lowered:
            return row
    alias = _CURVE_ALIASES.get(lowered)
    if alias:
        return CURVES[alias]
    raise ValueError("unknown curve %r: give one of %s" % (name, ", ".join(CURVES)))


def curve_of_params(params: bytes) -> Curve | None:
    """The curve of a CKA_EC_PARAMS value: a named curve's OID, or the printable string
    some tokens use for the Edwards and Montgomery curves."""
    row = _BY_OID.get(bytes(params))
    if row is None and len(params) > 2 and params[0] == 0x13:
        row = CURVES.get(_CURVE_ALIASES.get(bytes(params[2:]).decode("ascii", "replace"), ""))
    return row


# ---- DER ---------------------------------------------------------------------------

def _length(n: int) -> bytes:
    if n < 0x80:
        return bytes((n,))
    body = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes((0x80 | len(body),)) + body


def der_integer(v: int) -> bytes:
    body = v.to_bytes(v.bit_length() // 8 + 1, "big")  # a leading 0 keeps it positive
    return b"\x02" + _length(len(body)) + body


def _read(der: bytes, at: int, tag: int) -> tuple[bytes, int]:
    """The body of the element with `tag` at `at`, and where the next one starts; only
    the definite, minimal lengths DER allows."""
    if at + 2 > len(der) or der[at] != tag:
        raise ValueError("not the DER expected")
    n, at = der[at + 1], at + 2
    if n & 0x80:
        count = n & 0x7F
        if count == 0 or count > 4 or at + count > len(der) or der[at] == 0:
            raise ValueError("not the DER expected")
        n, at = int.from_bytes(der[at:at + count], "big"), at + count
        if n < 0x80:
            raise ValueError("not the DER expected")
    if at + n > len(der):
        raise ValueError("not the DER expected")
    return der[at:at + n], at + n


def ecdsa_to_der(raw: bytes) -> bytes:
    """A token's ECDSA signature (r and s of equal width, concatenated) as DER."""
    half = len(raw) // 2
    body = (der_integer(int.from_bytes(raw[:half], "big"))
            + der_integer(int.from_bytes(raw[half:], "big")))
    return b"\x30" + _length(len(body)) + body


def ecdsa_from_der(der: bytes, size: int) -> bytes:
    """r and s of a DER signature, each as `size` big-endian bytes, as a token takes
    them; ValueError for anything but one SEQUENCE of two positive minimal INTEGERs
    that fit."""
    body, end = _read(der, 0, 0x30)
    if end != len(der):
        raise ValueError("trailing bytes after the signature")
    out = b""
    at = 0
    for _ in range(2):
        value, at = _read(body, at, 0x02)
        if not value or value[0] & 0x80 or (len(value) > 1 and value[0] == 0 and
                                            not value[1] & 0x80):
            raise ValueError("not a minimal positive INTEGER")
        number = int.from_bytes(value, "big")
        if number.bit_length() > 8 * size:
            raise ValueError("an INTEGER too large for the curve")
        out += number.to_bytes(size, "big")
    if at != len(body):
        raise ValueError("trailing bytes in the signature")
    return out


def octet_string(data: bytes) -> bytes:
    return b"\x04" + _length(len(data)) + data


def point_of(ec_point: bytes) -> bytes:
    """The point inside CKA_EC_POINT: the standard wraps it in a DER OCTET STRING, some
    tokens give it bare."""
    try:
        body, end = _read(ec_point, 0, 0x04)
    except ValueError:
        return bytes(ec_point)
    return bytes(body) if end == len(ec_point) else bytes(ec_point)
