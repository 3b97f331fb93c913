"""Safe defaults for new keys, by key type.

Private and secret keys are SENSITIVE, not EXTRACTABLE and PRIVATE; keys are kept on
the token (`store=True`) unless asked otherwise; each key type gets the usage flags it
can have, which `usage=` narrows; a key pair's halves share a random ID so they find
each other.  Where a hash must be chosen it is SHA-256, never SHA-1.
"""
from __future__ import annotations

import os

from tarnel._algorithms import curve_named
from tarnel.constants import CKA, CKK, CKM, CKO

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Iterable
    from typing import Any

# usage name -> (attribute, the half of a pair that carries it: "private" or "public")
USAGE: dict[str, tuple[int, str]] = {
    "sign": (CKA.SIGN, "private"), "verify": (CKA.VERIFY, "public"),
    "decrypt": (CKA.DECRYPT, "private"), "encrypt": (CKA.ENCRYPT, "public"),
    "unwrap": (CKA.UNWRAP, "private"), "wrap": (CKA.WRAP, "public"),
    "sign_recover": (CKA.SIGN_RECOVER, "private"),
    "verify_recover": (CKA.VERIFY_RECOVER, "public"),
    "derive": (CKA.DERIVE, "private"),
}
# The other half's usage of a pair: signing keys verify, decrypting keys encrypt, ...
PARTNER = {"sign": "verify", "verify": "sign", "decrypt": "encrypt", "encrypt": "decrypt",
           "unwrap": "wrap", "wrap": "unwrap", "sign_recover": "verify_recover",
           "verify_recover": "sign_recover"}

_HMAC_TYPES = (CKK.SHA_1_HMAC, CKK.SHA224_HMAC, CKK.SHA256_HMAC, CKK.SHA384_HMAC,
               CKK.SHA512_HMAC, CKK.SHA3_224_HMAC, CKK.SHA3_256_HMAC, CKK.SHA3_384_HMAC,
               CKK.SHA3_512_HMAC)

# What each key type can do, the first of them being what a new key gets by default.
_CIPHER = ("encrypt", "decrypt", "wrap", "unwrap")
CAN: dict[int, tuple[tuple[str, ...], tuple[str, ...]]] = {
    # key type: (default usage, other usage it may be given)
    CKK.RSA: (("sign", "verify") + _CIPHER, ("sign_recover", "verify_recover")),
    CKK.EC: (("sign", "verify", "derive"), ()),
    CKK.DSA: (("sign", "verify"), ()),
    CKK.EC_EDWARDS: (("sign", "verify"), ()),
    CKK.EC_MONTGOMERY: (("derive",), ()),
    CKK.DH: (("derive",), ()),
    CKK.X9_42_DH: (("derive",), ()),
    CKK.AES: (_CIPHER, ("sign", "verify", "derive")),
    CKK.DES3: (_CIPHER, ("sign", "verify", "derive")),
    CKK.DES2: (_CIPHER, ("sign", "verify", "derive")),
    CKK.CAMELLIA: (_CIPHER, ("sign", "verify", "derive")),
    CKK.ARIA: (_CIPHER, ("sign", "verify", "derive")),
    CKK.CHACHA20: (("encrypt", "decrypt"), ("wrap", "unwrap", "derive")),
    CKK.GENERIC_SECRET: (("sign", "verify", "derive"), ("encrypt", "decrypt", "wrap",
                                                        "unwrap")),
    CKK.HKDF: (("derive",), ("sign", "verify")),
    **{t: (("sign", "verify"), ("derive",)) for t in _HMAC_TYPES},
}

KEY_PAIR_MECHANISMS = {
    CKK.RSA: CKM.RSA_PKCS_KEY_PAIR_GEN,
    CKK.EC: CKM.EC_KEY_PAIR_GEN,
    CKK.EC_EDWARDS: CKM.EC_EDWARDS_KEY_PAIR_GEN,
    CKK.EC_MONTGOMERY: CKM.EC_MONTGOMERY_KEY_PAIR_GEN,
    CKK.DSA: CKM.DSA_KEY_PAIR_GEN,
    CKK.DH: CKM.DH_PKCS_KEY_PAIR_GEN,
}

# key type: (mechanism, default bits, allowed bits or None for any multiple of 8)
SECRET_KEYS: dict[int, tuple[int, int | None, tuple[int, ...] | None]] = {
    CKK.AES: (CKM.AES_KEY_GEN, 256, (128, 192, 256)),
    CKK.GENERIC_SECRET: (CKM.GENERIC_SECRET_KEY_GEN, 256, None),
    CKK.DES3: (CKM.DES3_KEY_GEN, None, None),
    CKK.DES2: (CKM.DES2_KEY_GEN, None, None),
    CKK.CHACHA20: (CKM.CHACHA20_KEY_GEN, None, None),
    CKK.HKDF: (CKM.HKDF_KEY_GEN, 256, None),
    # HMAC keys bound to one hash: CKM_SHA_1_KEY_GEN .. CKM_SHA512_KEY_GEN
    CKK.SHA_1_HMAC: (0x4003, 160, None),
    CKK.SHA224_HMAC: (0x4004, 224, None),
    CKK.SHA256_HMAC: (0x4005, 256, None),
    CKK.SHA384_HMAC: (0x4006, 384, None),
    CKK.SHA512_HMAC: (0x4007, 512, None),
}

DEFAULT_RSA_BITS = 3072
DEFAULT_CURVES = {CKK.EC: "P-256", CKK.EC_EDWARDS: "Ed25519", CKK.EC_MONTGOMERY: "X25519"}
PUBLIC_EXPONENT = 65537


def key_type_of(given: int | str) -> int:
    """A CKK value given as CKK.X or as its name ("AES", "ec")."""
    if isinstance(given, int):
        return given
    if not isinstance(given, str):
        raise TypeError("a key type is a CKK value or its name, not %s" % type(given).__name__)
    value = getattr(CKK, given.upper(), None)
    if not isinstance(value, int):
        raise ValueError("unknown key type %r" % given)
    return value


def _usage(key_type: int, usage: Iterable[str] | None) -> tuple[str, ...]:
    can = CAN.get(key_type)
    if usage is None:
        return can[0] if can else ()
    chosen = tuple(usage)
    if isinstance(usage, str):
        chosen = (usage,)
    allowed = can[0] + can[1] if can else tuple(USAGE)
    for name in chosen:
        if name not in USAGE:
            raise ValueError("unknown usage %r: give some of %s" % (name, ", ".join(USAGE)))
        if name not in allowed:
            raise ValueError("%s keys cannot %s; they can %s" % (
                CKK.name(key_type) or hex(key_type), name.replace("_", " "),
                ", ".join(allowed)))
    return chosen


# Secret keys have no message recovery flags: a token refuses them in a template.
_RECOVERY = ("sign_recover", "verify_recover")


def _flags(names: Iterable[str], side: str | None) -> dict[int, Any]:
    """Every usage flag of one side (or of a secret key, side None): True for `names`,
    False for the rest, so a token's own defaults never widen what was asked."""
    chosen = set(names)
    return {attribute: name in chosen for name, (attribute, half) in USAGE.items()
            if half == side or side is None and name not in _RECOVERY}


def _common(object_class: int, key_type: int, store: bool, label: str | None,
            id: bytes | None) -> dict[int, Any]:
    t: dict[int, Any] = {CKA.CLASS: object_class, CKA.KEY_TYPE: key_type, CKA.TOKEN: store}
    if label is not None:
        t[CKA.LABEL] = label
    if id is not None:
        t[CKA.ID] = id
    return t


def secret_template(key_type: int, *, bits: int | None = None, store: bool = True,
                    usage: Iterable[str] | None = None, sensitive: bool = True,
                    extractable: bool = False, label: str | None = None,
                    id: bytes | None = None, value_len: bool = True) -> dict[int, Any]:
    """The attributes of a new secret key."""
    t = _common(CKO.SECRET_KEY, key_type, store, label, id)
    t.update({CKA.PRIVATE: True, CKA.SENSITIVE: sensitive, CKA.EXTRACTABLE: extractable})
    t.update(_flags(_usage(key_type, usage), None))
    if value_len:
        length = secret_bits(key_type, bits)
        if length is not None:
            t[CKA.VALUE_LEN] = length // 8
    return t


def secret_bits(key_type: int, bits: int | None) -> int | None:
    row = SECRET_KEYS.get(key_type)
    default, allowed = (row[1], row[2]) if row else (None, None)
    if bits is None:
        return default
    if default is None and row is not None:
        raise ValueError("%s keys have a fixed size: give no bits" % CKK.name(key_type))
    if allowed is not None and bits not in allowed:
        raise ValueError("%s keys have %s bits" % (CKK.name(key_type),
                                                  " or ".join(map(str, allowed))))
    if bits <= 0 or bits % 8:
        raise ValueError("a key's size is a positive multiple of 8 bits")
    return bits


def private_template(key_type: int, *, store: bool = True, usage: Iterable[str] | None = None,
                     sensitive: bool = True, extractable: bool = False,
                     label: str | None = None, id: bytes | None = None) -> dict[int, Any]:
    """The attributes of a new private key (its usage: those of the private side)."""
    t = _common(CKO.PRIVATE_KEY, key_type, store, label, id)
    t.update({CKA.PRIVATE: True, CKA.SENSITIVE: sensitive, CKA.EXTRACTABLE: extractable})
    t.update(_flags(_private_side(_usage(key_type, usage)), "private"))
    return t


def public_template(key_type: int, *, store: bool = True, usage: Iterable[str] | None = None,
                    label: str | None = None, id: bytes | None = None) -> dict[int, Any]:
    """The attributes of a new public key (its usage: those of the public side)."""
    t = _common(CKO.PUBLIC_KEY, key_type, store, label, id)
    t[CKA.PRIVATE] = False
    t.update(_flags(_public_side(_usage(key_type, usage)), "public"))
    return t


def _private_side(usage: tuple[str, ...]) -> list[str]:
    return [n if USAGE[n][1] == "private" else PARTNER[n] for n in usage]


def _public_side(usage: tuple[str, ...]) -> list[str]:
    return [n if USAGE[n][1] == "public" else PARTNER[n] for n in usage if n in PARTNER]


def key_pair(key_type: int, *, bits: int | None = None, curve: str | None = None,
             public_exponent: int = PUBLIC_EXPONENT, store: bool = True,
             usage: Iterable[str] | None = None, sensitive: bool = True,
             extractable: bool = False, label: str | None = None,
             id: bytes | None = None) -> tuple[int, dict[int, Any], dict[int, Any]]:
    """(mechanism, public template, private template) of a new key pair."""
    mechanism = KEY_PAIR_MECHANISMS.get(key_type)
    if mechanism is None:
        raise ValueError("no key pair generation known for key type %s: give mechanism="
                         % (CKK.name(key_type) or hex(key_type)))
    if id is None:
        id = os.urandom(16)  # the halves find each other by it
    public = public_template(key_type, store=store, usage=usage, label=label, id=id)
    private = private_template(key_type, store=store, usage=usage, sensitive=sensitive,
                               extractable=extractable, label=label, id=id)
    if key_type == CKK.RSA:
        if curve is not None:
            raise ValueError("RSA keys have no curve: give bits=")
        public[CKA.MODULUS_BITS] = DEFAULT_RSA_BITS if bits is None else bits
        public[CKA.PUBLIC_EXPONENT] = public_exponent
    elif key_type in DEFAULT_CURVES:
        if bits is not None:
            raise ValueError("%s keys are sized by their curve: give curve=" %
                             CKK.name(key_type))
        row = curve_named(curve or DEFAULT_CURVES[key_type])
        if row.key_type != key_type:
            raise ValueError("%s is not a curve of %s keys" % (row.name, CKK.name(key_type)))
        public[CKA.EC_PARAMS] = row.oid
    return mechanism, public, private
