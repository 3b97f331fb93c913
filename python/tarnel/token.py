"""Tokens: what they are, their PINs, sessions and pools, and login once per token."""
from __future__ import annotations

import _thread
import os

from tarnel._advice import explain, own_error
from tarnel.constants import CKF, CKR, CKU
from tarnel.errors import (
    CryptokiException,
    Epin_incorrect,
    Euser_already_logged_in,
    Euser_another_already_logged_in,
)
from tarnel.session import Session

TYPE_CHECKING = False
if TYPE_CHECKING:
    import datetime

    from tarnel import lowlevel
    from tarnel.library import Library, Slot
    from tarnel.pool import Pool

    Pin = str | bytes | None

# The flags of CK_TOKEN_INFO and of CK_MECHANISM_INFO, by name, for readable sets.
_TOKEN_FLAGS = ("RNG", "WRITE_PROTECTED", "LOGIN_REQUIRED", "USER_PIN_INITIALIZED",
                "RESTORE_KEY_NOT_NEEDED", "CLOCK_ON_TOKEN", "PROTECTED_AUTHENTICATION_PATH",
                "DUAL_CRYPTO_OPERATIONS", "TOKEN_INITIALIZED", "SECONDARY_AUTHENTICATION",
                "USER_PIN_COUNT_LOW", "USER_PIN_FINAL_TRY", "USER_PIN_LOCKED",
                "USER_PIN_TO_BE_CHANGED", "SO_PIN_COUNT_LOW", "SO_PIN_FINAL_TRY",
                "SO_PIN_LOCKED", "SO_PIN_TO_BE_CHANGED", "ERROR_STATE")
_MECHANISM_FLAGS = ("HW", "MESSAGE_ENCRYPT", "MESSAGE_DECRYPT", "MESSAGE_SIGN",
                    "MESSAGE_VERIFY", "MULTI_MESSAGE", "FIND_OBJECTS", "ENCRYPT", "DECRYPT",
                    "DIGEST", "SIGN", "SIGN_RECOVER", "VERIFY", "VERIFY_RECOVER", "GENERATE",
                    "GENERATE_KEY_PAIR", "WRAP", "UNWRAP", "DERIVE", "EC_F_P", "EC_F_2M",
                    "EC_ECPARAMETERS", "EC_OID", "EC_UNCOMPRESS", "EC_COMPRESS",
                    "EC_CURVENAME", "EXTENSION")
_SLOT_FLAGS = ("TOKEN_PRESENT", "REMOVABLE_DEVICE", "HW_SLOT")
_RW_SESSION = CKF.RW_SESSION


class Flags(frozenset[str]):
    """Flags as a set of their names ("LOGIN_REQUIRED" in token.flags); `.value` is the
    number the provider gave."""

    __slots__ = ("value",)
    value: int


_FLAG_CACHE: dict[tuple[int, tuple[str, ...]], Flags] = {}


def flags_of(value: int, names: tuple[str, ...]) -> Flags:
    key = (value, names)
    found = _FLAG_CACHE.get(key)
    if found is None:
        found = Flags(n for n in names if value & getattr(CKF, n))
        found.value = value
        if len(_FLAG_CACHE) < 1024:
            _FLAG_CACHE[key] = found
    return found


class TokenInfo:
    """What C_GetTokenInfo says of a token, at the time it was asked.  Counts the token
    does not give are None; a maximum with no limit is `tarnel.INFINITE`."""

    __slots__ = ("_record",)

    def __init__(self, record: lowlevel.TokenInfo) -> None:
        self._record = record

    @property
    def label(self) -> str:
        return self._record.label

    @property
    def manufacturer_id(self) -> str:
        return self._record.manufacturerID

    @property
    def model(self) -> str:
        return self._record.model

    @property
    def serial_number(self) -> str:
        return self._record.serialNumber

    @property
    def flags(self) -> Flags:
        return flags_of(self._record.flags, _TOKEN_FLAGS)

    @property
    def max_session_count(self) -> int | float | None:
        return self._record.ulMaxSessionCount

    @property
    def session_count(self) -> int | None:
        return self._record.ulSessionCount

    @property
    def max_rw_session_count(self) -> int | float | None:
        return self._record.ulMaxRwSessionCount

    @property
    def rw_session_count(self) -> int | None:
        return self._record.ulRwSessionCount

    @property
    def max_pin_length(self) -> int:
        return self._record.ulMaxPinLen

    @property
    def min_pin_length(self) -> int:
        return self._record.ulMinPinLen

    @property
    def total_public_memory(self) -> int | None:
        return self._record.ulTotalPublicMemory

    @property
    def free_public_memory(self) -> int | None:
        return self._record.ulFreePublicMemory

    @property
    def total_private_memory(self) -> int | None:
        return self._record.ulTotalPrivateMemory

    @property
    def free_private_memory(self) -> int | None:
        return self._record.ulFreePrivateMemory

    @property
    def hardware_version(self) -> tuple[int, int]:
        return self._record.hardwareVersion

    @property
    def firmware_version(self) -> tuple[int, int]:
        return self._record.firmwareVersion

    @property
    def utc_time(self) -> datetime.datetime | None:
        """The token's clock, where it has one."""
        text = self._record.utcTime.strip()
        if not (self._record.flags & CKF.CLOCK_ON_TOKEN) or len(text) < 14:
            return None
        import datetime

        try:
            return datetime.datetime.strptime(text[:14], "%Y%m%d%H%M%S").replace(
                tzinfo=datetime.timezone.utc)
        except ValueError:
            return None

    def __repr__(self) -> str:
        return "<TokenInfo %r serial %r>" % (self._record.label, self._record.serialNumber)


class MechanismInfo:
    """What C_GetMechanismInfo says of a mechanism on a token."""

    __slots__ = ("min_key_size", "max_key_size", "flags")

    def __init__(self, record: lowlevel.MechanismInfo) -> None:
        self.min_key_size: int = record.ulMinKeySize
        self.max_key_size: int = record.ulMaxKeySize
        self.flags = flags_of(record.flags, _MECHANISM_FLAGS)

    def __repr__(self) -> str:
        return "<MechanismInfo %d..%d %s>" % (self.min_key_size, self.max_key_size,
                                              sorted(self.flags))


class Login:
    """The login of one token in this process: the standard gives a token one login for
    every session of an application, so every Token object that stands for it (of any
    tarnel.Library on the same provider) shares this, and it counts the sessions that
    asked to be logged in.  The PIN is kept only as a keyed digest, to check that later
    sessions bring the same one."""

    __slots__ = ("lock", "user", "count", "_key", "_digest", "__weakref__")
    _known: dict[tuple[str, int, str], Login] = {}
    _known_lock = _thread.allocate_lock()

    def __init__(self) -> None:
        self.lock = _thread.allocate_lock()
        self.user: int | None = None  # who is logged in through our sessions
        self.count = 0                # our logged-in sessions
        self._key = os.urandom(32)
        self._digest = b""

    @classmethod
    def of(cls, path: str, slot_id: int, serial: str) -> Login:
        key = (os.path.realpath(path), slot_id, serial)
        with cls._known_lock:
            login = cls._known.get(key)
            if login is None:
                login = cls._known[key] = cls()
        return login

    @classmethod
    def forget(cls, path: str, slot_id: int | None = None) -> None:
        """The provider was finalised, or the token in a slot came or went: what we knew
        of its logins is over."""
        where = os.path.realpath(path)
        with cls._known_lock:
            for key in [k for k in cls._known if k[0] == where and slot_id in (None, k[1])]:
                del cls._known[key]

    def _digest_of(self, pin: Pin) -> bytes:
        import hashlib

        raw = pin.encode() if isinstance(pin, str) else bytes(pin or b"")
        return hashlib.blake2b(raw, key=self._key).digest()

    def log_in(self, ll: lowlevel.Library, handle: int, user: int, pin: Pin) -> None:
        """Logs the token in on the first of our sessions that asks; the later ones
        share the login, after checking they bring the same user and PIN."""
        import hmac

        with self.lock:
            if self.count == 0:
                try:
                    ll.Login(handle, user, pin)
                except Euser_already_logged_in:
                    pass  # logged in by another user of the provider in this process
                except CryptokiException as error:
                    raise explain(error)
                self.user = user
                self._digest = self._digest_of(pin)
            elif user != self.user:
                raise own_error(Euser_another_already_logged_in,
                                CKR.USER_ANOTHER_ALREADY_LOGGED_IN, "C_Login",
                                "this token's sessions are logged in as the %s" %
                                ("security officer" if self.user == CKU.SO else "user"))
            elif not hmac.compare_digest(self._digest_of(pin), self._digest):
                raise own_error(Epin_incorrect, CKR.PIN_INCORRECT, "C_Login",
                                "not the PIN this token's open sessions logged in with")
            self.count += 1

    def logged_out(self, ll: lowlevel.Library, handle: int) -> None:
        """One of our logged-in sessions closes: the last logs the token out."""
        with self.lock:
            self.count -= 1
            if self.count:
                return
            self.user = None
            self._digest = b""
            try:
                ll.Logout(handle)
            except (CryptokiException, ValueError):
                pass  # the token forgot it already (removed, or the library closed)


class Token:
    """A token in a slot: `library.token(label=...)`.

    `label`, `serial`, `model` and `manufacturer` are as the token said when it was
    found; `flags` and `info` ask it again.  `session(rw=, pin=)` opens a session and
    logs in once per token: further sessions share the login, and the last of them to
    close logs out.  `pool(size, pin)` keeps sessions for many threads.
    """

    __slots__ = ("library", "slot_id", "_ll", "label", "serial", "model", "manufacturer",
                 "_login", "_mechanisms", "__weakref__")

    def __init__(self, library: Library, slot_id: int, info: lowlevel.TokenInfo) -> None:
        self.library = library
        self.slot_id = slot_id
        self._ll: lowlevel.Library = library.lowlevel
        self._take_info(info)
        self._mechanisms: frozenset[int] | None = None

    def _take_info(self, info: lowlevel.TokenInfo) -> None:
        self.label: str = info.label
        self.serial: str = info.serialNumber
        self.model: str = info.model
        self.manufacturer: str = info.manufacturerID
        self._login = Login.of(self.library.path, self.slot_id, self.serial)

    def __repr__(self) -> str:
        return "<Token %r serial %r in slot %d>" % (self.label, self.serial, self.slot_id)

    @property
    def info(self) -> TokenInfo:
        """C_GetTokenInfo, asked now."""
        try:
            return TokenInfo(self._ll.GetTokenInfo(self.slot_id))
        except CryptokiException as error:
            raise explain(error)

    @property
    def flags(self) -> Flags:
        """The token's flags now, by name: {"RNG", "LOGIN_REQUIRED", ...}."""
        return self.info.flags

    @property
    def slot(self) -> Slot:
        """The slot the token is in."""
        from tarnel.library import Slot

        return Slot(self.library, self.slot_id)

    @property
    def mechanisms(self) -> frozenset[int]:
        """The CKM values the token offers (asked once, then kept)."""
        found = self._mechanisms
        if found is None:
            try:
                found = self._mechanisms = frozenset(self._ll.GetMechanismList(self.slot_id))
            except CryptokiException as error:
                raise explain(error)
        return found

    def mechanism_info(self, mechanism: int) -> MechanismInfo:
        """Key sizes and flags of one mechanism on this token."""
        try:
            return MechanismInfo(self._ll.GetMechanismInfo(self.slot_id, mechanism))
        except CryptokiException as error:
            raise explain(error)

    # -- PINs

    def init(self, so_pin: Pin, label: str) -> Token:
        """Initialises the token (C_InitToken): everything on it goes, the SO PIN is set
        (`so_pin`) and the label.  Returns the token, found again where the provider
        moved it (SoftHSM2 gives a new token a new slot)."""
        before = set(self._ll.GetSlotList(True))
        try:
            self._ll.InitToken(self.slot_id, so_pin, label)
        except CryptokiException as error:
            raise explain(error)
        self._mechanisms = None
        slot = self.library._after_init(self, before, label)
        self.slot_id = slot
        self._take_info(self._ll.GetTokenInfo(slot))
        return self

    def init_pin(self, so_pin: Pin, pin: Pin) -> None:
        """Sets the user PIN, as the security officer (needs `so_pin`)."""
        with self.session(rw=True, so_pin=so_pin) as s:
            s.init_pin(pin)

    def set_pin(self, old_pin: Pin, new_pin: Pin, *, so: bool = False) -> None:
        """Changes the user's PIN (or the security officer's, `so=True`)."""
        session = self.session(rw=True, so_pin=old_pin) if so else \
            self.session(rw=True, pin=old_pin)
        with session as s:
            s.set_pin(old_pin, new_pin)

    # -- sessions and login

    def session(self, rw: bool = False, pin: Pin = None, so_pin: Pin = None, *,
                user: int | None = None) -> Session:
        """A new session, read-only unless `rw=True`, logged in as the user with `pin` or
        as the security officer with `so_pin` (`user=CKU.USER` without a PIN lets a PIN
        pad ask for it).  Use it as a context manager, or `close()` it."""
        if pin is not None and so_pin is not None:
            raise ValueError("log in as the user (pin=) or as the security officer (so_pin=)")
        if so_pin is not None:
            user, pin = CKU.SO, so_pin
        elif pin is not None and user is None:
            user = CKU.USER
        try:
            handle = self._ll.OpenSession(self.slot_id, _RW_SESSION if rw else 0)
        except CryptokiException as error:
            raise explain(error)
        session = Session(self, handle, rw)
        if user is not None:
            try:
                self._login.log_in(self._ll, handle, user, pin)
            except BaseException:
                session.close()
                raise
            session._login = self._login
        return session

    @property
    def logged_in(self) -> bool:
        """Whether sessions of this process are logged in to the token through tarnel."""
        return self._login.count > 0

    def pool(self, size: int = 8, pin: Pin = None, *, rw: bool = False,
             so_pin: Pin = None) -> Pool:
        """`size` sessions for a signing service: thread-safe, each operation runs on a
        session of its own; objects found through the pool are usable from all of them,
        and batches (`key.sign_many`) spread over them.  Close it, or use it as a
        context manager."""
        from tarnel.pool import Pool

        return Pool(self, size, rw=rw, pin=pin, so_pin=so_pin)

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Token):
            return NotImplemented
        return (other.library is self.library and other.slot_id == self.slot_id and
                other.serial == self.serial)

    def __hash__(self) -> int:
        return hash((id(self.library), self.slot_id, self.serial))
