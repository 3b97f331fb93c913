"""Objects on a token, one class per object class, their attributes read when asked.

An object is a handle and the session (or pool) it was found in.  Attributes are read
from the token each time they are asked for, in one provider call however many:
`obj["LABEL"]`, `obj[CKA.LABEL]`, the properties (`obj.label`), `obj.attrs("SIGN",
"EXTRACTABLE")`.  Assignment writes (`obj.label = "x"`, `obj["LABEL"] = "x"`).
"""
from __future__ import annotations

from tarnel import lowlevel
from tarnel._advice import explain, own_error
from tarnel.constants import CKA, CKC, CKK, CKO, CKR
from tarnel.errors import (
    CryptokiException,
    Eattribute_sensitive,
    Eattribute_type_invalid,
    Esession_closed,
)

TYPE_CHECKING = False
if TYPE_CHECKING:
    import datetime
    from collections.abc import Callable, Iterable, Mapping, Sequence
    from typing import Any, Protocol, TypeVar

    from tarnel.token import Token

    _R = TypeVar("_R")
    _K = TypeVar("_K", str, int)
    _Self = TypeVar("_Self", bound="Object")

    class Owner(Protocol):
        """What objects are found in: a Session, or a Pool of sessions."""

        token: Token
        _ll: lowlevel.Library
        _sh: int | None  # the one session's handle; None for a pool

        def _take(self) -> int: ...
        def _give(self, handle: int) -> None: ...
        @property
        def _handles(self) -> Sequence[int]: ...

    AttributeKey = str | int
    # Attributes by key: {"LABEL": ..., CKA.ID: ...}.
    Attributes = Mapping[Any, Any]


if TYPE_CHECKING:
    from typing import Generic as Generic
else:
    class Generic:
        """`Generic[T]` for type checkers without importing `typing` at run time (it
        costs more than the whole package): subscripting gives the class itself."""

        __slots__ = ()

        def __class_getitem__(cls, item: object) -> type:
            return cls


# ---- attribute names -----------------------------------------------------------------

_TYPES: dict[str, int] = {}
_KEY_TYPES: dict[tuple[AttributeKey, ...], tuple[int, ...]] = {}  # what attrs() was asked


def attribute_type(key: AttributeKey) -> int:
    """The CKA value of "LABEL", "label" or CKA.LABEL."""
    if isinstance(key, int):
        return key
    found = _TYPES.get(key)
    if found is None:
        value = getattr(CKA, key.upper(), None)
        if not isinstance(value, int):
            raise KeyError("no attribute named %r" % key)
        found = _TYPES[key] = value
    return found


def template_of(attributes: Attributes | None,
                **named: Any) -> dict[int, Any]:
    """A template for the low level, {CKA: value}, from {"LABEL": ..., CKA.ID: ...} and
    keyword names (label=..., key_type=...); the low level converts each value by its
    attribute's kind."""
    out: dict[int, Any] = {}
    for source in (attributes or {}, named):
        for key, value in source.items():
            out[attribute_type(key)] = value
    return out


# ---- the objects ------------------------------------------------------------------------

SENSITIVE = lowlevel.SENSITIVE  # in a read: the token will not say
INVALID = lowlevel.INVALID      # in a read: the object has no such attribute
UNAVAILABLE = lowlevel.UNAVAILABLE  # in a read: the token gave no value

class Object(lowlevel.ObjectBase):
    """An object on a token: a handle, and the session or pool it was found in.

    Attributes are read when asked: `obj["LABEL"]`, `obj[CKA.LABEL]`, the properties
    of the common ones, `obj.get(name, default)`, `obj.attrs(name, ...)` for several in
    one call; `obj["LABEL"] = "new"` (or `obj.label = "new"`, `obj.set(label=...)`)
    writes.  Two objects are equal when they are the same object of the same token.
    """

    # Made as Object(owner, handle), by the base in C: a search makes thousands.
    __slots__ = ()
    _owner: Owner
    handle: int
    object_class: int | None = None  # the CKO this class stands for

    @property
    def session(self) -> Owner:
        """The session (or pool) this object is used through."""
        return self._owner

    @property
    def token(self) -> Token:
        """The token the object is on."""
        return self._owner.token

    # -- the session a call runs on

    def _run(self, method: Callable[..., _R], *args: Any) -> _R:
        """`method(session, *args)` on this object's session; a pool lends one."""
        owner = self._owner
        sh = owner._sh
        if sh is not None:
            return method(sh, *args)
        sh = owner._take()
        try:
            return method(sh, *args)
        finally:
            owner._give(sh)

    # -- attributes

    def _read(self, types: Sequence[int]) -> list[Any]:
        owner = self._owner
        sh = owner._sh
        try:
            if sh is not None:
                return owner._ll.GetAttributeValue(sh, self.handle, types)
            return self._run(owner._ll.GetAttributeValue, self.handle, types)
        except CryptokiException as error:
            raise explain(error)

    def _get(self, type_: int) -> Any:
        value = self._read((type_,))[0]
        if value is SENSITIVE:
            raise own_error(Eattribute_sensitive, CKR.ATTRIBUTE_SENSITIVE,
                            "C_GetAttributeValue", "CKA_%s is sensitive" % _name(type_))
        if value is INVALID or value is UNAVAILABLE:
            raise own_error(Eattribute_type_invalid, CKR.ATTRIBUTE_TYPE_INVALID,
                            "C_GetAttributeValue",
                            "%s has no CKA_%s" % (type(self).__name__, _name(type_))
                            if value is INVALID else
                            "the token gave no value for CKA_%s" % _name(type_))
        return value

    def __getitem__(self, key: AttributeKey) -> Any:
        """The attribute's value; Eattribute_sensitive or Eattribute_type_invalid where
        the token will not or cannot give it."""
        return self._get(attribute_type(key))

    def __setitem__(self, key: AttributeKey, value: Any) -> None:
        self.set({key: value})

    def get(self, key: AttributeKey, default: Any = None) -> Any:
        """The attribute's value, or `default` where the token will not or cannot give it."""
        value = self._read((attribute_type(key),))[0]
        return default if isinstance(value, lowlevel.Unreadable) else value

    def attrs(self, *keys: _K) -> dict[_K, Any]:
        """Several attributes in one call, by the keys given: `tarnel.SENSITIVE`,
        `tarnel.INVALID` or `tarnel.UNAVAILABLE` stand for those the token will not or
        cannot give."""
        types = _KEY_TYPES.get(keys)
        if types is None:
            types = tuple(attribute_type(k) for k in keys)
            if len(_KEY_TYPES) < 4096:
                _KEY_TYPES[keys] = types
        return dict(zip(keys, self._read(types)))

    def set(self, attributes: Attributes | None = None, **named: Any) -> None:
        """Writes attributes in one call: `obj.set(label="x", id=b"\\x02")`."""
        template = template_of(attributes, **named)
        try:
            self._run(self._owner._ll.SetAttributeValue, self.handle, template)
        except CryptokiException as error:
            raise explain(error)

    # -- life

    def destroy(self) -> None:
        """Removes the object from the token (or its session)."""
        try:
            self._run(self._owner._ll.DestroyObject, self.handle)
        except CryptokiException as error:
            raise explain(error)

    def copy(self: _Self, attributes: Attributes | None = None, **changes: Any) -> _Self:
        """A copy of the object, with `changes` to its attributes (`label=...`,
        `store=False` for a session copy)."""
        if "store" in changes:
            changes["token"] = changes.pop("store")
        template = template_of(attributes, **changes)
        try:
            handle = self._run(self._owner._ll.CopyObject, self.handle, template)
        except CryptokiException as error:
            raise explain(error)
        return type(self)(self._owner, handle)

    @property
    def size(self) -> int | None:
        """The object's size on the token in bytes, None where the token does not say."""
        try:
            return self._run(self._owner._ll.GetObjectSize, self.handle)
        except CryptokiException as error:
            raise explain(error)

    # -- Python

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Object):
            return NotImplemented
        return other.handle == self.handle and other._owner.token is self._owner.token

    def __hash__(self) -> int:
        return hash((self.handle, id(self._owner.token)))

    _shown: tuple[int, ...] = (CKA.LABEL,)

    def __repr__(self) -> str:
        # Never a value: what is shown is the label, id and type, all public.
        try:
            values = self._read(self._shown)
        except Exception:
            return "<%s handle=%d>" % (type(self).__name__, self.handle)
        parts = []
        for t, v in zip(self._shown, values):
            if isinstance(v, lowlevel.Unreadable):  # sensitive, invalid or unavailable
                continue
            if t == CKA.LABEL:
                parts.append("label=%r" % v)
            elif t == CKA.ID:
                parts.append("id=%s" % (v.hex() or "''"))
            elif t == CKA.KEY_TYPE:
                parts.append("key_type=%s" % (CKK.name(v) or hex(v)))
            elif t == CKA.CERTIFICATE_TYPE:
                parts.append("type=%s" % (CKC.name(v) or hex(v)))
        parts.append("handle=%d" % self.handle)
        return "<%s %s>" % (type(self).__name__, " ".join(parts))


def _name(type_: int) -> str:
    return CKA.name(type_) or "0x%X" % type_


# ---- typed attribute properties -------------------------------------------------------------
# One small descriptor class per Python type, so type checkers know what each property
# gives; the reading and writing is the base class's.

class _Attribute:
    def __init__(self, type_: int, doc: str, writable: bool = False) -> None:
        self.type = type_
        self.writable = writable
        self.__doc__ = doc

    def __set_name__(self, owner: type, name: str) -> None:
        self.name = name

    def _value(self, obj: Object | None) -> Any:
        if obj is None:
            return self
        return obj._get(self.type)

    def __set__(self, obj: Object, value: Any) -> None:
        if not self.writable:
            raise AttributeError("%s cannot be changed by assignment; obj.set(%s=...) tries "
                                 "it on the token" % (self.name, self.name))
        obj.set({self.type: value})


class _Text(_Attribute):
    def __get__(self, obj: Object | None, owner: type | None = None) -> str:
        return self._value(obj)  # type: ignore[no-any-return]


class _Bytes(_Attribute):
    def __get__(self, obj: Object | None, owner: type | None = None) -> bytes:
        return self._value(obj)  # type: ignore[no-any-return]


class _Bool(_Attribute):
    def __get__(self, obj: Object | None, owner: type | None = None) -> bool:
        return self._value(obj)  # type: ignore[no-any-return]


class _Int(_Attribute):
    def __get__(self, obj: Object | None, owner: type | None = None) -> int:
        return self._value(obj)  # type: ignore[no-any-return]


class _Date(_Attribute):
    def __get__(self, obj: Object | None, owner: type | None = None) -> datetime.date | None:
        return self._value(obj)  # type: ignore[no-any-return]


class _Mechanisms(_Attribute):
    def __get__(self, obj: Object | None, owner: type | None = None) -> list[int]:
        return self._value(obj)  # type: ignore[no-any-return]


class Storage(Object):
    """An object that may live on the token: data, certificates, keys, ..."""

    __slots__ = ()
    label = _Text(CKA.LABEL, "CKA_LABEL: the name you gave it", writable=True)
    stored = _Bool(CKA.TOKEN, "CKA_TOKEN: kept on the token (False: gone with its session)")
    private = _Bool(CKA.PRIVATE, "CKA_PRIVATE: seen only after logging in")
    modifiable = _Bool(CKA.MODIFIABLE, "CKA_MODIFIABLE")
    copyable = _Bool(CKA.COPYABLE, "CKA_COPYABLE")
    destroyable = _Bool(CKA.DESTROYABLE, "CKA_DESTROYABLE")
    unique_id = _Text(CKA.UNIQUE_ID, "CKA_UNIQUE_ID: the token's own name for it (3.0)")


class Data(Storage):
    """CKO_DATA: bytes an application keeps on the token."""

    __slots__ = ()
    object_class = CKO.DATA
    application = _Text(CKA.APPLICATION, "CKA_APPLICATION", writable=True)
    value = _Bytes(CKA.VALUE, "CKA_VALUE: the data", writable=True)
    object_id = _Bytes(CKA.OBJECT_ID, "CKA_OBJECT_ID: DER of an OID", writable=True)


class Certificate(Storage):
    """CKO_CERTIFICATE; `to_cryptography()` gives `cryptography`'s x509.Certificate."""

    __slots__ = ()
    object_class = CKO.CERTIFICATE
    _shown = (CKA.LABEL, CKA.ID, CKA.CERTIFICATE_TYPE)
    certificate_type = _Int(CKA.CERTIFICATE_TYPE, "CKA_CERTIFICATE_TYPE: a CKC value")
    id = _Bytes(CKA.ID, "CKA_ID: matches the ID of its key pair", writable=True)
    subject = _Bytes(CKA.SUBJECT, "CKA_SUBJECT: DER of the subject's name")
    issuer = _Bytes(CKA.ISSUER, "CKA_ISSUER: DER of the issuer's name")
    serial_number = _Bytes(CKA.SERIAL_NUMBER, "CKA_SERIAL_NUMBER: DER of the serial")
    value = _Bytes(CKA.VALUE, "CKA_VALUE: the certificate in DER")
    trusted = _Bool(CKA.TRUSTED, "CKA_TRUSTED")
    category = _Int(CKA.CERTIFICATE_CATEGORY, "CKA_CERTIFICATE_CATEGORY")

    def to_cryptography(self) -> Any:
        """The certificate as `cryptography.x509.Certificate`."""
        from cryptography import x509

        return x509.load_der_x509_certificate(self.value)

    def public_bytes(self, format: str = "pem") -> bytes:
        """The certificate in "pem" or "der"."""
        if format == "der":
            return self.value
        if format != "pem":
            raise ValueError("a certificate is written as 'pem' or 'der'")
        from cryptography.hazmat.primitives.serialization import Encoding

        return self.to_cryptography().public_bytes(Encoding.PEM)  # type: ignore[no-any-return]


class DomainParameters(Storage):
    """CKO_DOMAIN_PARAMETERS (DSA, DH, EC parameters kept on the token)."""

    __slots__ = ()
    object_class = CKO.DOMAIN_PARAMETERS
    key_type = _Int(CKA.KEY_TYPE, "CKA_KEY_TYPE: a CKK value")
    local = _Bool(CKA.LOCAL, "CKA_LOCAL: made on the token")


class HardwareFeature(Object):
    """CKO_HW_FEATURE: clocks, counters, user interfaces of a device."""

    __slots__ = ()
    object_class = CKO.HW_FEATURE
    feature_type = _Int(CKA.HW_FEATURE_TYPE, "CKA_HW_FEATURE_TYPE: a CKH value")
    value = _Bytes(CKA.VALUE, "CKA_VALUE")


class MechanismObject(Object):
    """CKO_MECHANISM: a mechanism's settings as an object."""

    __slots__ = ()
    object_class = CKO.MECHANISM
    mechanism_type = _Int(CKA.MECHANISM_TYPE, "CKA_MECHANISM_TYPE")


class Profile(Object):
    """CKO_PROFILE: a profile of the standard the token follows (3.0)."""

    __slots__ = ()
    object_class = CKO.PROFILE
    profile_id = _Int(CKA.PROFILE_ID, "CKA_PROFILE_ID: a CKP value")


# CKO -> class, filled by this module and keys.py.
CLASSES: dict[int, type[Object]] = {
    cls.object_class: cls
    for cls in (Data, Certificate, DomainParameters, HardwareFeature, MechanismObject, Profile)
    if cls.object_class is not None
}


def search_template(cls: type[Object] | int | None,
                    attributes: Mapping[str, Any]) -> tuple[int | None, dict[int, Any]]:
    """(the CKO asked for, the template) of a search by class and named attributes."""
    object_class = class_value(cls)
    template = template_of(None, **attributes)
    if object_class is not None:
        template[CKA.CLASS] = object_class
    return object_class, template


# Values a lookup names in its message: what identifies an object, never key material.
_HIDDEN = frozenset({"value", "private_exponent", "prime_1", "prime_2", "exponent_1",
                     "exponent_2", "coefficient", "seed"})


def _shown(name: str, value: Any) -> str:
    if name.lower() in _HIDDEN:
        return "<not shown>"
    if isinstance(value, (bytes, bytearray, memoryview)) and name.lower() != "id":
        return "<%d bytes>" % len(value)
    return repr(value)


def exactly_one(found: Iterable[Object], token: Token, object_class: int | None,
                attributes: Mapping[str, Any], logged_in: bool) -> Object:
    """The one object a lookup found; NoSuchObject or MultipleObjects, saying what was
    asked for, otherwise (only the first two found are looked at)."""
    from tarnel.errors import MultipleObjects, NoSuchObject

    it = iter(found)
    first = next(it, None)
    second = next(it, None) if first is not None else None
    what = CLASSES[object_class].__name__ if object_class in CLASSES else "object"
    asked = ", ".join("%s=%s" % (name, _shown(name, value)) for name, value in attributes.items())
    what += " with " + asked if asked else ""
    if first is None:
        hidden = not logged_in and object_class in (CKO.PRIVATE_KEY, CKO.SECRET_KEY)
        raise NoSuchObject("no %s on token %r%s" % (
            what, token.label,
            " (private objects show only after logging in: pin=)" if hidden else ""))
    if second is not None:
        raise MultipleObjects("more than one %s on token %r: say more (id=, ...)" % (
            what, token.label))
    return first


def class_value(cls: type[Object] | int | None) -> int | None:
    """The CKO of an object class given as CKO.X or as a class of this module."""
    if cls is None or isinstance(cls, int):
        return cls
    if isinstance(cls, type) and issubclass(cls, Object) and cls.object_class is not None:
        return cls.object_class
    raise TypeError("give a CKO value or one of the object classes (tarnel.PrivateKey, ...)")


def wrap(owner: Owner, handle: int, object_class: int | None) -> Object:
    """The object of `handle` as an instance of its class (read from the token when not
    known)."""
    if object_class is None:
        try:
            object_class = owner_read(owner, handle, CKA.CLASS)
        except CryptokiException as error:
            raise explain(error)
    return CLASSES.get(object_class, Object)(owner, handle)


def owner_read(owner: Owner, handle: int, type_: int) -> Any:
    sh = owner._sh
    if sh is not None:
        return owner._ll.GetAttributeValue(sh, handle, (type_,))[0]
    sh = owner._take()
    try:
        return owner._ll.GetAttributeValue(sh, handle, (type_,))[0]
    finally:
        owner._give(sh)


def closed_session_error() -> CryptokiException:
    return own_error(Esession_closed, CKR.SESSION_CLOSED, None, "this session was closed")


def objects_of(owner: Owner, handles: Iterable[int], object_class: int | None) -> list[Object]:
    if object_class is not None:
        return CLASSES.get(object_class, Object).of_handles(owner, handles)
    return [wrap(owner, h, None) for h in handles]
