"""Every constant of PKCS#11 3.2, one namespace per prefix.

`CKM.AES_GCM` is a plain `int`, the provider's unsigned value;
`CKM.name(0x1087)` answers the standard's preferred name ("AES_GCM", also for
a value that has older aliases) or None.  A namespace iterates over its names,
`in` takes a name or a value, and `ns["NAME"]` reads a name from a string.

The values come from the C++ table of `tarnel.lowlevel`; building the
namespaces costs one dict per prefix, and the reverse lookup is made on first
use.  The namespaces and their prefixes:

    CK  CK_UNAVAILABLE_INFORMATION, CK_EFFECTIVELY_INFINITE, CK_INVALID_HANDLE,
        CK_TRUE, CK_FALSE
    CKA attribute types         CKC certificate types        CKD key derivation functions
    CKF every flag of every record, OTP flags, HKDF salt types
    CKG mask generation and generator functions               CKH hardware features, hedging
    CKK key types               CKM mechanism types          CKN notifications
    CKO object classes          CKP profiles, PBKDF2 functions, ML-DSA/SLH-DSA/ML-KEM sets
    CKR return codes            CKS session states           CKT trust values
    CKU user types              CKV validation types         CKZ OAEP and PBKDF2 sources
    CK_CERTIFICATE_CATEGORY, CK_OTP, CK_SECURITY_DOMAIN, CK_SP800_108: the rest of
        the constants spelt so (CK_OTP_VALUE is CK_OTP.VALUE)

Where the groups of one namespace share a value (CKF.RW_SESSION and
CKF.OS_LOCKING_OK are both 2), `name` answers the first group's name.
"""
from __future__ import annotations

from tarnel.lowlevel import _constants

# Importing typing would cost more than everything else here; the names it
# gives are for type checkers only.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Iterator


class Namespace:
    """The constants of one prefix, as read-only attributes."""

    # The instance dict *is* the table's dict of names, so an attribute is a
    # plain dict lookup and building costs nothing per constant.
    __slots__ = ("__dict__", "_prefix", "_by_value")
    _prefix: str
    _by_value: dict[int, str] | None

    def __init__(self, prefix: str, names: dict[str, int]) -> None:
        object.__setattr__(self, "__dict__", names)
        object.__setattr__(self, "_prefix", prefix)
        object.__setattr__(self, "_by_value", None)

    def name(self, value: int) -> str | None:
        """The preferred name of `value`, or None when no constant has it."""
        by_value = self._by_value
        if by_value is None:
            by_value = {}
            for name, known in self.__dict__.items():
                by_value.setdefault(known, name)  # the preferred name comes first
            object.__setattr__(self, "_by_value", by_value)
        return by_value.get(value)

    def items(self) -> Iterator[tuple[str, int]]:
        """(name, value) of every constant, in the standard's order."""
        return iter(self.__dict__.items())

    def __iter__(self) -> Iterator[str]:
        return iter(self.__dict__)

    def __len__(self) -> int:
        return len(self.__dict__)

    def __contains__(self, key: object) -> bool:
        if isinstance(key, str):
            return key in self.__dict__
        return isinstance(key, int) and self.name(key) is not None

    def __getitem__(self, name: str) -> int:
        try:
            return self.__dict__[name]  # type: ignore[no-any-return]
        except KeyError:
            raise KeyError(f"{self._prefix} has no constant {name!r}") from None

    def __getattr__(self, name: str) -> int:
        # Only reached for a name the namespace lacks.
        raise AttributeError(f"{self._prefix} has no constant {name!r}", name=name, obj=self)

    def __setattr__(self, name: str, value: object) -> None:
        raise AttributeError(f"{self._prefix}.{name} is a constant of the standard")

    def __delattr__(self, name: str) -> None:
        raise AttributeError(f"{self._prefix}.{name} is a constant of the standard")

    def __reduce__(self) -> tuple[object, tuple[str]]:
        # A copy or an unpickled namespace is the module's own.
        return _namespace, (self._prefix,)

    def __repr__(self) -> str:
        first = ", ".join(f"{self._prefix}.{name}" for name in list(self.__dict__)[:3])
        return f"<namespace {self._prefix}: {len(self)} constants ({first}, ...)>"


def _namespace(prefix: str) -> Namespace:
    space = globals()[prefix]
    assert isinstance(space, Namespace)
    return space


for _prefix, _names in _constants.items():
    globals()[_prefix] = Namespace(_prefix, _names)
__all__ = ["Namespace", *_constants]
del _prefix, _names
