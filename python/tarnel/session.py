"""Sessions: finding, making and generating objects; random numbers and digests."""
from __future__ import annotations

from itertools import chain

from tarnel._advice import explain
from tarnel._algorithms import DEFAULT_HASH, hash_of
from tarnel.constants import CKA, CKF, CKO, CKS
from tarnel.errors import CryptokiException
from tarnel.keys import PrivateKey, PublicKey, SecretKey, _stream
from tarnel.objects import (
    CLASSES,
    Certificate,
    Generic,
    Object,
    class_value,
    closed_session_error,
    exactly_one,
    objects_of,
    search_template,
    template_of,
)

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Generator, Iterable, Iterator, Sequence
    from typing import Any, TypeVar, Union, overload

    from cryptography import x509
    from cryptography.hazmat.primitives.asymmetric.types import PrivateKeyTypes, PublicKeyTypes

    from tarnel import lowlevel
    from tarnel.objects import Attributes
    from tarnel.token import Login, Token

    _O = TypeVar("_O", bound=Object)
    BytesLike = Union[bytes, bytearray, memoryview]
else:
    _O = Object

_BYTES = (bytes, bytearray, memoryview)


class Search(Generic[_O]):
    """A search of a session's objects: a lazy iterator that asks the token for a batch
    of handles at a time, and ends the search (C_FindObjectsFinal) when it is used up,
    left early (`break`) or closed; `with session.find(...) as found:` ends it on exit.
    A session runs one search at a time."""

    __slots__ = ("_session", "_template", "_class", "_batch", "_batches", "_iterator")

    def __init__(self, session: Session, template: dict[int, Any], object_class: int | None,
                 batch: int) -> None:
        self._session = session
        self._template = template
        self._class = object_class
        self._batch = batch
        self._batches: Generator[list[_O], None, None] | None = None
        self._iterator: Iterator[_O] | None = None

    def __iter__(self) -> Iterator[_O]:
        if self._iterator is None:
            # The objects of a batch are handed out by chain, in C; the generator of
            # batches holds no reference to this object: a loop left early frees it at
            # once, and its `finally` ends the search.
            self._batches = _batches(self._session, self._template, self._class, self._batch)
            self._iterator = chain.from_iterable(self._batches)
        return self._iterator

    def __next__(self) -> _O:
        return next(iter(self))

    def close(self) -> None:
        """Ends the search, if it is still going."""
        if self._batches is not None:
            self._batches.close()

    def __enter__(self) -> Search[_O]:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


def _batches(s: Session, template: dict[int, Any], object_class: int | None,
             batch: int) -> Generator[list[Any], None, None]:
    sh = s._sh
    if sh is None:
        raise closed_session_error()
    ll = s._ll
    try:
        ll.FindObjectsInit(sh, template)
    except CryptokiException as error:
        raise explain(error)
    try:
        find = ll.FindObjects
        while handles := find(sh, batch):
            yield objects_of(s, handles, object_class)
    except CryptokiException as error:
        raise explain(error)
    finally:
        try:
            ll.FindObjectsFinal(sh)
        except CryptokiException:
            pass  # the session went away with the search


class SessionInfo:
    """What C_GetSessionInfo says of a session."""

    __slots__ = ("_record",)

    def __init__(self, record: lowlevel.SessionInfo) -> None:
        self._record = record

    @property
    def slot_id(self) -> int:
        return self._record.slotID

    @property
    def state(self) -> int:
        """A CKS value (tarnel.CKS.RW_USER_FUNCTIONS, ...)."""
        return self._record.state

    @property
    def state_name(self) -> str:
        """The state's name without CKS_ ("RW_USER_FUNCTIONS"), or its value in hex."""
        return CKS.name(self._record.state) or hex(self._record.state)

    @property
    def rw(self) -> bool:
        """Whether the session is read/write."""
        return bool(self._record.flags & CKF.RW_SESSION)

    @property
    def flags(self) -> int:
        return self._record.flags

    @property
    def device_error(self) -> int:
        """The token's own error code for the session (ulDeviceError), 0 for none."""
        return self._record.ulDeviceError

    def __repr__(self) -> str:
        return "<SessionInfo %s>" % self.state_name


class Session:
    """A session on a token (`token.session(rw=, pin=)`), a context manager that closes
    it; the last logged-in session of a token to close logs the token out.

    `find()` and `get()` look objects up by their attributes, `create()`,
    `generate_key()`, `generate_keypair()`, `import_key()` and `import_certificate()` make
    them, `random()`, `seed_random()` and `digest()` use the token's own functions.  A
    session runs one operation at a time: give each thread a session of its own (or use
    `token.pool()`).
    """

    __slots__ = ("token", "_ll", "_sh", "handle", "rw", "_login", "__weakref__")

    def __init__(self, token: Token, handle: int, rw: bool) -> None:
        self.token = token
        self._ll: lowlevel.Library = token._ll
        self._sh: int | None = handle   # None once closed
        self.handle = handle
        self.rw = rw
        self._login: Login | None = None  # the login this session counts in

    # -- the owner protocol of objects

    def _take(self) -> int:
        raise closed_session_error()   # only reached once closed: _sh is None

    def _give(self, handle: int) -> None:
        pass

    @property
    def _handles(self) -> Sequence[int]:
        if self._sh is None:
            raise closed_session_error()
        return (self._sh,)

    # -- life

    @property
    def closed(self) -> bool:
        """Whether the session was closed here (close(), or the end of its `with`)."""
        return self._sh is None

    def close(self, *exc_info: object) -> None:
        """Closes the session (logging the token out if it is the last logged-in one).
        Objects found in it can no longer be used through it; session objects go.
        (What `__exit__` is given is not looked at.)"""
        sh = self._sh
        if sh is None:
            return
        self._sh = None
        try:
            login, self._login = self._login, None
            if login is not None:
                login.logged_out(self._ll, sh)
        finally:
            try:
                self._ll.CloseSession(sh)
            except (CryptokiException, ValueError):
                pass  # gone with its token, or with the library (closed: ValueError)

    def __enter__(self) -> Session:
        return self

    __exit__ = close  # one call less on the way out of every `with`

    def __del__(self) -> None:
        if self._sh is not None:  # dropped unclosed: close it, whatever happens
            try:
                self.close()
            except Exception:
                pass

    def __repr__(self) -> str:
        return "<Session %s%s of %r>" % (self.handle, " closed" if self._sh is None else "",
                                         self.token.label)

    @property
    def info(self) -> SessionInfo:
        """C_GetSessionInfo: state (logged in or not, read-only or read/write), flags."""
        sh = self._sh
        if sh is None:
            raise closed_session_error()
        try:
            return SessionInfo(self._ll.GetSessionInfo(sh))
        except CryptokiException as error:
            raise explain(error)

    # -- finding

    if TYPE_CHECKING:
        @overload
        def find(self, cls: type[_O], *, batch: int = 64, **attributes: Any) -> Search[_O]: ...
        @overload
        def find(self, cls: int | None = None, *, batch: int = 64,
                 **attributes: Any) -> Search[Object]: ...

    def find(self, cls=None, *, batch=64, **attributes):  # type: ignore[no-untyped-def]
        """The objects matching `cls` (a CKO value or a class: tarnel.PrivateKey, ...) and
        the attributes given by name (`label="signer"`, `id=b"\\x01"`,
        `key_type=CKK.EC`), as a lazy iterator fetching `batch` handles at a time
        (a `Search`: ends the search when used up, left or closed)."""
        object_class, template = search_template(cls, attributes)
        return Search(self, template, object_class, batch)

    if TYPE_CHECKING:
        @overload
        def get(self, cls: type[_O], **attributes: Any) -> _O: ...
        @overload
        def get(self, cls: int | None = None, **attributes: Any) -> Object: ...

    def get(self, cls=None, **attributes):  # type: ignore[no-untyped-def]
        """The one object matching, as `find`; `tarnel.NoSuchObject` when there is none,
        `tarnel.MultipleObjects` when there are more (both LookupErrors)."""
        with self.find(cls, batch=2, **attributes) as found:
            return exactly_one(found, self.token, class_value(cls), attributes,
                               self._login is not None)

    def object(self, handle: int) -> Object:
        """The object of a handle, as an instance of its class."""
        from tarnel.objects import wrap

        return wrap(self, handle, None)

    # -- making

    def create(self, cls: int | type[Object], attributes: Attributes | None = None,
               *, store: bool = True, **named: Any) -> Object:
        """A new object of class `cls` with the attributes given (by name: `label=`,
        `value=`, ..., or as a mapping), kept on the token unless `store=False`.  Keys
        made this way get none of the defaults of `generate_key`: prefer it, or
        `import_key`."""
        object_class = class_value(cls)
        assert object_class is not None
        template = template_of(attributes, **named)
        template[CKA.CLASS] = object_class
        template.setdefault(CKA.TOKEN, store)
        sh = self._checked()
        try:
            handle = self._ll.CreateObject(sh, template)
        except CryptokiException as error:
            raise explain(error)
        return CLASSES.get(object_class, Object)(self, handle)

    def generate_key(self, key_type: int | str, bits: int | None = None, *,
                     label: str | None = None, id: bytes | None = None, store: bool = True,
                     usage: Iterable[str] | None = None, sensitive: bool = True,
                     extractable: bool = False, mechanism: Any = None,
                     **attributes: Any) -> SecretKey:
        """A new secret key on the token (CKK.AES, CKK.GENERIC_SECRET, ...; `bits`: 256
        by default), SENSITIVE, not EXTRACTABLE and PRIVATE, with the usage its type
        allows (`usage=("encrypt", "decrypt")` to narrow), kept on the token unless
        `store=False`; further attributes by name."""
        from tarnel import defaults  # loaded when keys are first made

        kt = defaults.key_type_of(key_type)
        if mechanism is None:
            row = defaults.SECRET_KEYS.get(kt)
            if row is None:
                raise ValueError("no key generation known for this key type: give mechanism=")
            mechanism = row[0]
        base = defaults.secret_template(kt, bits=bits, store=store, usage=usage,
                                        sensitive=sensitive, extractable=extractable,
                                        label=label, id=id)
        template = template_of({**base, **attributes})
        sh = self._checked()
        try:
            handle = self._ll.GenerateKey(sh, mechanism, template)
        except CryptokiException as error:
            raise explain(error, self._generation_context(mechanism, store))
        return SecretKey(self, handle)

    def generate_keypair(self, key_type: int | str, bits: int | None = None, *,
                         curve: str | None = None, label: str | None = None,
                         id: bytes | None = None, store: bool = True,
                         usage: Iterable[str] | None = None, sensitive: bool = True,
                         extractable: bool = False, public_exponent: int = 65537,
                         mechanism: Any = None,
                         public_template: Attributes | None = None,
                         private_template: Attributes | None = None
                         ) -> tuple[PublicKey, PrivateKey]:
        """A new key pair on the token: (public, private).

        CKK.RSA with `bits` (3072 by default), CKK.EC with `curve` ("P-256" by default,
        "P-384", "P-521", ...), CKK.EC_EDWARDS ("Ed25519" by default, "Ed448").  The
        private key is SENSITIVE, not EXTRACTABLE and PRIVATE; both halves get the usage
        the type allows (`usage=("sign",)` narrows: the public half then verifies) and
        one ID (random unless `id=`), and are kept on the token unless `store=False`.
        `public_template`/`private_template` add or override attributes of each half.
        """
        from tarnel import defaults

        kt = defaults.key_type_of(key_type)
        generation, public, private = defaults.key_pair(
            kt, bits=bits, curve=curve, public_exponent=public_exponent, store=store,
            usage=usage, sensitive=sensitive, extractable=extractable, label=label, id=id)
        if mechanism is None:
            mechanism = generation
        pub = template_of({**public, **(public_template or {})})
        priv = template_of({**private, **(private_template or {})})
        sh = self._checked()
        try:
            handles = self._ll.GenerateKeyPair(sh, mechanism, pub, priv)
        except CryptokiException as error:
            raise explain(error, self._generation_context(mechanism, store))
        return PublicKey(self, handles[0]), PrivateKey(self, handles[1])

    def _generation_context(self, mechanism: Any, store: bool) -> str | None:
        if isinstance(mechanism, int) and mechanism not in self.token.mechanisms:
            from tarnel.constants import CKM

            return "the token has no CKM_%s" % (CKM.name(mechanism) or hex(mechanism))
        return None

    if TYPE_CHECKING:
        @overload
        def import_key(self, key: PrivateKeyTypes, *, label: str | None = None,
                       id: bytes | None = None, store: bool = True,
                       usage: Iterable[str] | None = None, sensitive: bool = True,
                       extractable: bool = False, key_type: int | str | None = None,
                       **attributes: Any) -> PrivateKey: ...
        @overload
        def import_key(self, key: PublicKeyTypes, *, label: str | None = None,
                       id: bytes | None = None, store: bool = True,
                       usage: Iterable[str] | None = None, sensitive: bool = True,
                       extractable: bool = False, key_type: int | str | None = None,
                       **attributes: Any) -> PublicKey: ...
        @overload
        def import_key(self, key: BytesLike, *, label: str | None = None,
                       id: bytes | None = None, store: bool = True,
                       usage: Iterable[str] | None = None, sensitive: bool = True,
                       extractable: bool = False, key_type: int | str | None = None,
                       **attributes: Any) -> SecretKey: ...

    def import_key(self, key: Any, *, label: str | None = None, id: bytes | None = None,
                   store: bool = True, usage: Iterable[str] | None = None,
                   sensitive: bool = True, extractable: bool = False,
                   key_type: int | str | None = None, **attributes: Any) -> Any:
        """A `cryptography` key (private or public: RSA, EC, Ed25519, Ed448, X25519, X448)
        or the bytes of a secret key (`key_type=CKK.AES` by default) stored as an object
        of the token, with the defaults of a new key: a private or secret key becomes
        SENSITIVE, not EXTRACTABLE and PRIVATE.  Returns the PrivateKey, PublicKey or
        SecretKey."""
        from tarnel import interop

        template = interop.key_template(key, label=label, id=id, store=store, usage=usage,
                                        sensitive=sensitive, extractable=extractable,
                                        key_type=key_type)
        template.update(template_of(None, **attributes))
        return self.create(template[CKA.CLASS], template)

    def import_certificate(self, certificate: x509.Certificate | BytesLike, *,
                           label: str | None = None, id: bytes | None = None,
                           store: bool = True, **attributes: Any) -> Certificate:
        """A certificate (`cryptography`'s x509.Certificate, or its DER or PEM bytes)
        stored on the token as CKO_CERTIFICATE of type X.509, with its subject, issuer
        and serial number; `id=` ties it to its key pair."""
        from tarnel import interop

        template = interop.certificate_template(certificate, label=label, id=id, store=store)
        template.update(template_of(None, **attributes))
        certificate_object = self.create(CKO.CERTIFICATE, template)
        assert isinstance(certificate_object, Certificate)
        return certificate_object

    def _checked(self) -> int:
        sh = self._sh
        if sh is None:
            raise closed_session_error()
        return sh

    # -- the token's own functions

    def random(self, length: int) -> bytes:
        """`length` random bytes from the token's generator."""
        sh = self._sh
        if sh is None:
            raise closed_session_error()
        try:
            return self._ll.GenerateRandom(sh, length)
        except CryptokiException as error:
            raise explain(error)

    def seed_random(self, seed: BytesLike) -> None:
        """Mixes `seed` into the token's random number generator."""
        try:
            self._ll.SeedRandom(self._checked(), seed)
        except CryptokiException as error:
            raise explain(error)

    def digest(self, data: BytesLike | Iterable[BytesLike], hash: Any = DEFAULT_HASH) -> bytes:
        """The digest of `data` (bytes, or an iterable of bytes) made by the token
        (`hash`: "sha256" by default)."""
        mechanism = hash_of(hash).digest
        sh = self._checked()
        try:
            if isinstance(data, _BYTES):
                return self._ll.Digest(sh, data, mechanism)
            return _digest_parts(self, mechanism, data)
        except CryptokiException as error:
            raise explain(error)

    def digest_many(self, inputs: Sequence[BytesLike], hash: Any = DEFAULT_HASH) -> list[bytes]:
        """The digests of every input, in one batch."""
        try:
            return self._ll.DigestMany(self._checked(), hash_of(hash).digest, inputs)
        except CryptokiException as error:
            raise explain(error)

    # -- PINs

    def init_pin(self, pin: str | bytes | None) -> None:
        """Sets the user's PIN (C_InitPIN); needs a read/write security officer session."""
        try:
            self._ll.InitPIN(self._checked(), pin)
        except CryptokiException as error:
            raise explain(error)

    def set_pin(self, old_pin: str | bytes | None, new_pin: str | bytes | None) -> None:
        """Changes the PIN of the user logged in (C_SetPIN)."""
        try:
            self._ll.SetPIN(self._checked(), old_pin, new_pin)
        except CryptokiException as error:
            raise explain(error)


def _digest_parts(session: Session, mechanism: int, parts: Iterable[BytesLike]) -> bytes:
    ll = session._ll
    out = None
    for out in _stream(session, 0, lambda sh, m, _: ll.DigestInit(sh, m), ll.DigestUpdate,
                       ll.DigestFinal, CKF.DIGEST, mechanism, parts):
        pass
    assert isinstance(out, bytes)
    return out

