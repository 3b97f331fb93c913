"""Stand-in for the low level's typed attributes.

STOPGAP: the low level is getting a table of every attribute type with its kind, and
will then take and give Python values (bool, int, str, datetime.date, big ints as int,
nested templates) and mark what the token would not say with `SENSITIVE` / `INVALID`.
Until then its templates convert by the Python value's type and it reads raw bytes back,
so this module does the kinds on the Pythonic side: `encode` a value for a template,
`decode` the bytes read back.  When the typed attributes land, both become the
identity and this file goes, with the two calls to it in `objects.py`.
"""
from __future__ import annotations

import sys

from tarnel.constants import CKA

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Sequence
    from typing import Any

# The kinds of the attribute types the layer knows; any other type travels as bytes.
BOOL, ULONG, BYTES, TEXT, BIGINT, DATE, MECHANISMS, TEMPLATE = range(8)

KINDS: dict[int, int] = {
    **dict.fromkeys(
        (CKA.TOKEN, CKA.PRIVATE, CKA.TRUSTED, CKA.SENSITIVE, CKA.ENCRYPT, CKA.DECRYPT,
         CKA.WRAP, CKA.UNWRAP, CKA.SIGN, CKA.SIGN_RECOVER, CKA.VERIFY, CKA.VERIFY_RECOVER,
         CKA.DERIVE, CKA.EXTRACTABLE, CKA.LOCAL, CKA.NEVER_EXTRACTABLE,
         CKA.ALWAYS_SENSITIVE, CKA.MODIFIABLE, CKA.COPYABLE, CKA.DESTROYABLE,
         CKA.ALWAYS_AUTHENTICATE, CKA.WRAP_WITH_TRUSTED, CKA.RESET_ON_INIT, CKA.HAS_RESET),
        BOOL),
    **dict.fromkeys(
        (CKA.CLASS, CKA.CERTIFICATE_TYPE, CKA.CERTIFICATE_CATEGORY,
         CKA.JAVA_MIDP_SECURITY_DOMAIN, CKA.NAME_HASH_ALGORITHM, CKA.KEY_TYPE,
         CKA.MODULUS_BITS, CKA.PRIME_BITS, CKA.SUBPRIME_BITS, CKA.VALUE_BITS, CKA.VALUE_LEN,
         CKA.KEY_GEN_MECHANISM, CKA.HW_FEATURE_TYPE, CKA.MECHANISM_TYPE, CKA.PROFILE_ID),
        ULONG),
    **dict.fromkeys((CKA.LABEL, CKA.APPLICATION, CKA.URL, CKA.UNIQUE_ID), TEXT),
    **dict.fromkeys(
        (CKA.MODULUS, CKA.PUBLIC_EXPONENT, CKA.PRIVATE_EXPONENT, CKA.PRIME_1, CKA.PRIME_2,
         CKA.EXPONENT_1, CKA.EXPONENT_2, CKA.COEFFICIENT, CKA.PRIME, CKA.SUBPRIME,
         CKA.BASE),
        BIGINT),
    **dict.fromkeys((CKA.START_DATE, CKA.END_DATE), DATE),
    CKA.ALLOWED_MECHANISMS: MECHANISMS,
    **dict.fromkeys((CKA.WRAP_TEMPLATE, CKA.UNWRAP_TEMPLATE, CKA.DERIVE_TEMPLATE), TEMPLATE),
}

_ULONG_SIZE = 8 if sys.maxsize > 2**32 else 4


class _Marker:
    """What stands in a read for an attribute the token would not or could not give."""

    __slots__ = ("_name",)
    __module__ = "tarnel"

    def __init__(self, name: str) -> None:
        self._name = name

    def __repr__(self) -> str:
        return "tarnel." + self._name

    def __reduce__(self) -> str:
        return self._name

    def __bool__(self) -> bool:
        return False


SENSITIVE = _Marker("SENSITIVE")
INVALID = _Marker("INVALID")

# Secret parts: an unreadable one of these is sensitive, anything else is not there.
_SECRET_PARTS = frozenset((CKA.VALUE, CKA.PRIVATE_EXPONENT, CKA.PRIME_1, CKA.PRIME_2,
                           CKA.EXPONENT_1, CKA.EXPONENT_2, CKA.COEFFICIENT))


def encode(type_: int, value: Any) -> Any:
    """The value as the low level's stand-in template takes it (by Python type)."""
    kind = KINDS.get(type_, BYTES)
    if kind == BOOL:
        if value is True or value is False or value in (0, 1):
            return bool(value)
        raise TypeError("attribute 0x%X takes a bool, not %r" % (type_, type(value).__name__))
    if kind == ULONG:
        if isinstance(value, int) and not isinstance(value, bool):
            return value
        raise TypeError("attribute 0x%X takes an int, not %r" % (type_, type(value).__name__))
    if kind == TEXT:
        if isinstance(value, str):
            return value
    elif kind == BIGINT:
        if isinstance(value, int) and not isinstance(value, bool):
            if value < 0:
                raise ValueError("attribute 0x%X takes a non-negative int" % type_)
            return value.to_bytes(max(1, (value.bit_length() + 7) // 8), "big")
    elif kind == DATE:
        if value is None:
            return b""
        if hasattr(value, "year"):
            if not 0 <= value.year <= 9999:
                raise ValueError("a date needs a year of four digits")
            return "%04d%02d%02d" % (value.year, value.month, value.day)
        raise TypeError("attribute 0x%X takes a datetime.date" % type_)
    elif kind == MECHANISMS:
        return b"".join(int(m).to_bytes(_ULONG_SIZE, sys.byteorder) for m in value)
    elif kind == TEMPLATE:
        raise NotImplementedError("attribute arrays need the low level's typed attributes")
    if isinstance(value, (bytes, bytearray, memoryview)):
        return bytes(value)
    raise TypeError("attribute 0x%X takes bytes, not %r" % (type_, type(value).__name__))


def _date(raw: bytes) -> Any:
    if len(raw) != 8 or raw.strip(b"0 \0") == b"":
        return None
    import datetime

    return datetime.date(int(raw[:4]), int(raw[4:6]), int(raw[6:8]))


def _mechanisms(raw: bytes) -> list[int]:
    return [int.from_bytes(raw[i:i + _ULONG_SIZE], sys.byteorder)
            for i in range(0, len(raw) - len(raw) % _ULONG_SIZE, _ULONG_SIZE)]


_ORDER = sys.byteorder
_SLOW = {DATE: _date, MECHANISMS: _mechanisms}


def decode(type_: int, raw: bytes | None, secret_holder: bool) -> Any:
    """The Python value of the bytes the low level read back; a marker for None."""
    return decode_all((type_,), (raw,), secret_holder)[0]


def decode_all(types: Sequence[int], raws: Sequence[bytes | None],
               secret_holder: bool) -> list[Any]:
    """decode() of every attribute of a read: on the hot path, so the common kinds are
    decoded in line, with no call of ours per attribute."""
    out: list[Any] = []
    append = out.append
    kinds = KINDS
    from_bytes = int.from_bytes
    for t, raw in zip(types, raws):
        if raw is None:
            append(SENSITIVE if secret_holder and t in _SECRET_PARTS else INVALID)
            continue
        kind = kinds.get(t)
        if kind is None:
            append(raw)
        elif kind == ULONG:
            append(from_bytes(raw, _ORDER))
        elif kind == BOOL:
            append(any(raw))
        elif kind == TEXT:
            append(raw.decode("utf-8", "replace"))
        elif kind == BIGINT:
            append(from_bytes(raw, "big"))
        else:
            append(_SLOW[kind](raw) if kind in _SLOW else raw)
    return out
