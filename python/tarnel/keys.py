"""Keys and what they do: sign, verify, encrypt, decrypt, wrap, unwrap, derive.

Each operation is one provider crossing where it can be (`Sign(session, data,
mechanism, key)` starts and ends the operation in one call), and what it takes to
choose a mechanism is done once per key and kept: the key's type and curve, the
token's mechanisms, the combined mechanism or the host hash and raw mechanism.

Choices where none is given:
- `hash`: SHA-256.  RSA signatures: PKCS#1 v1.5 (`padding="pss"` for PSS, salt of the
  hash's length).  The token's combined mechanism (`SHA256_RSA_PKCS`, `ECDSA_SHA256`) if
  it has one, else the hash on the host and the raw mechanism (`RSA_PKCS` over a
  DigestInfo, `ECDSA` over the digest).  ECDSA and DSA signatures are DER; `format="raw"`
  gives the token's r‖s.
- RSA encryption and wrapping: OAEP with SHA-256.  AES encryption: AES-GCM with a fresh
  random 12-byte IV, given back in front of the ciphertext (AES-CBC-PAD with a 16-byte IV
  where the token lacks GCM).  AES wrapping: AES key wrap with padding (RFC 5649) where
  the token has it, else RFC 3394.
"""
from __future__ import annotations

import os

from tarnel import mech
from tarnel._advice import explain, own_error
from tarnel._algorithms import (
    DEFAULT_HASH,
    HASHES,
    Curve,
    Hash,
    curve_of_params,
    ecdsa_from_der,
    ecdsa_to_der,
    hash_of,
    host_digest,
    point_of,
)
from tarnel.constants import CKA, CKF, CKK, CKM, CKO, CKR
from tarnel.errors import (
    CryptokiException,
    Emechanism_invalid,
    Esignature_invalid,
    Esignature_len_range,
)
from tarnel.objects import CLASSES, Storage, _Bool, _Bytes, _Date, _Int, _Mechanisms, \
    template_of

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Callable, Iterable, Iterator, Sequence
    from typing import Any, Union, overload

    from tarnel.objects import Attributes, Owner

    BytesLike = Union[bytes, bytearray, memoryview]
    Data = Union[BytesLike, Iterable[BytesLike]]
    # (mechanism, hash on the host or None, prefix of the token's input, ECDSA width or 0)
    Plan = tuple[Any, Union[Hash, None], bytes, int]

_BYTES = (bytes, bytearray, memoryview)
_ECDSA = frozenset((CKM.ECDSA, CKM.ECDSA_SHA1, CKM.ECDSA_SHA224, CKM.ECDSA_SHA256,
                    CKM.ECDSA_SHA384, CKM.ECDSA_SHA512, CKM.ECDSA_SHA3_224,
                    CKM.ECDSA_SHA3_256, CKM.ECDSA_SHA3_384, CKM.ECDSA_SHA3_512))
_DSA = frozenset((CKM.DSA, CKM.DSA_SHA1, CKM.DSA_SHA224, CKM.DSA_SHA256, CKM.DSA_SHA384,
                  CKM.DSA_SHA512))
_HMAC_HASH = {row.hmac_key: row for row in HASHES.values()}


def _pss(row: Hash, salt: int, mechanism: int) -> mech.RSA_PKCS_PSS:
    return mech.RSA_PKCS_PSS(hash=row.name, salt_length=salt, mechanism=mechanism)


def _oaep(row: Hash) -> mech.RSA_PKCS_OAEP:
    return mech.RSA_PKCS_OAEP(hash=row.name)


def mechanism_type(mechanism: Any) -> int | None:
    """The CKM of a mechanism given as an int or as a tarnel.mech object."""
    if isinstance(mechanism, int):
        return mechanism
    value = getattr(mechanism, "mechanism", None)
    return value if isinstance(value, int) else None


# ---- what a key is ------------------------------------------------------------------------

class KeyKind:
    """A key's type and size, read once from the token."""

    __slots__ = ("key_type", "curve", "bits", "hash")

    def __init__(self, key_type: int, curve: Curve | None, bits: int | None) -> None:
        self.key_type = key_type
        self.curve = curve
        self.bits = bits
        # The hash an HMAC key is bound to, by its type.
        self.hash: Hash | None = _HMAC_HASH.get(key_type)


def _missing(token_mechanisms: frozenset[int], *wanted: int | None) -> None:
    """Emechanism_invalid, before any call, when the token has none of `wanted`."""
    named = [m for m in wanted if m is not None]
    if any(m in token_mechanisms for m in named):
        return
    names = " nor ".join("CKM_%s" % (CKM.name(m) or hex(m)) for m in named)
    raise own_error(Emechanism_invalid, CKR.MECHANISM_INVALID, None,
                    "the token has no %s" % names)


class Key(Storage):
    """A key (private, public or secret): its attributes and its kind."""

    __slots__ = ("_kind", "_plans")
    _shown = (CKA.LABEL, CKA.ID, CKA.KEY_TYPE)
    id = _Bytes(CKA.ID, "CKA_ID: what ties a key pair and its certificate together",
                writable=True)
    key_type = _Int(CKA.KEY_TYPE, "CKA_KEY_TYPE: a CKK value")
    local = _Bool(CKA.LOCAL, "CKA_LOCAL: made on the token, never imported")
    start_date = _Date(CKA.START_DATE, "CKA_START_DATE (None: not set)", writable=True)
    end_date = _Date(CKA.END_DATE, "CKA_END_DATE (None: not set)", writable=True)
    key_gen_mechanism = _Int(CKA.KEY_GEN_MECHANISM, "CKA_KEY_GEN_MECHANISM")
    allowed_mechanisms = _Mechanisms(CKA.ALLOWED_MECHANISMS, "CKA_ALLOWED_MECHANISMS")
    can_derive = _Bool(CKA.DERIVE, "CKA_DERIVE")

    # No __init__ of its own: a search makes keys as fast as any object, and `_kind` and
    # `_plans` are made when first needed (reading them unset raises AttributeError).
    _kind: KeyKind
    _plans: dict[Any, Any]

    def _describe(self) -> KeyKind:
        try:
            return self._kind
        except AttributeError:
            pass
        key_type, params, bits, modulus, length = self._read(
            (CKA.KEY_TYPE, CKA.EC_PARAMS, CKA.MODULUS_BITS, CKA.MODULUS, CKA.VALUE_LEN))
        curve = curve_of_params(params) if isinstance(params, bytes) else None
        if curve is not None:
            size: int | None = curve.bits
        elif isinstance(bits, int):
            size = bits
        elif isinstance(modulus, int):  # private RSA keys have no CKA_MODULUS_BITS
            size = modulus.bit_length()
        elif isinstance(length, int):
            size = 8 * length
        else:
            size = None
        kind = self._kind = KeyKind(key_type, curve, size)
        return kind

    def _cached(self) -> dict[Any, Any]:
        try:
            return self._plans
        except AttributeError:
            plans = self._plans = {}
            return plans

    @property
    def key_size(self) -> int | None:
        """Bits: the modulus of an RSA key, the curve's of an EC key, a secret key's
        length; None where the token does not say."""
        return self._describe().bits

    @property
    def curve(self) -> str | None:
        """The name of an elliptic-curve key's curve ("P-256", "Ed25519"), else None."""
        curve = self._describe().curve
        return curve.name if curve else None

    def _mechanisms(self) -> frozenset[int]:
        return self._owner.token.mechanisms

    # -- choosing a signature mechanism

    def _signature_plan(self, mechanism: Any, hash: Any, padding: str | None,
                        salt_length: int | None, prehashed: bool, format: str) -> Plan:
        if format not in ("der", "raw"):
            raise ValueError("format is 'der' or 'raw'")
        kind = self._describe()
        kt = kind.key_type
        if mechanism is not None:
            m = mechanism_type(mechanism)
            width = 0
            if format == "der":
                if m in _ECDSA and kind.curve is not None:
                    width = kind.curve.size
                elif m in _DSA:
                    width = self._dsa_width()
            # Raw PSS signs a digest; its parameter names the hash, so the data given is
            # hashed here first (prehashed=True: it is the digest already).  A parameter
            # given as raw bytes (mech.Raw) names none we can read: the data goes as is.
            pss_hash = getattr(mechanism, "hash", None) if m == CKM.RSA_PKCS_PSS else None
            if pss_hash is not None and not prehashed:
                return (mechanism, hash_of(pss_hash), b"", 0)
            return (mechanism, None, b"", width)
        mechanisms = self._mechanisms()
        if kt == CKK.EC_EDWARDS:
            if hash is not None or prehashed:
                raise ValueError("EdDSA hashes the data itself: give no hash (for Ed25519ph "
                                 "give mech.EDDSA(prehash=True))")
            _missing(mechanisms, CKM.EDDSA)
            return (CKM.EDDSA, None, b"", 0)
        if kt in (CKK.AES, CKK.DES3, CKK.DES2):
            if hash is not None:
                raise ValueError("a CMAC takes no hash")
            m = CKM.AES_CMAC if kt == CKK.AES else CKM.DES3_CMAC
            _missing(mechanisms, m)
            return (m, None, b"", 0)
        row = hash_of(hash) if hash is not None else kind.hash or hash_of(DEFAULT_HASH)
        if kt == CKK.RSA:
            pad = padding or "pkcs1v15"
            if pad in ("pkcs1v15", "pkcs1"):
                if not prehashed and row.rsa_pkcs in mechanisms:
                    return (row.rsa_pkcs, None, b"", 0)
                _missing(mechanisms, None if prehashed else row.rsa_pkcs, CKM.RSA_PKCS)
                return (CKM.RSA_PKCS, None if prehashed else row, row.digest_info, 0)
            if pad == "pss":
                salt = row.size if salt_length is None else salt_length
                if not prehashed and row.rsa_pss in mechanisms:
                    return (_pss(row, salt, row.rsa_pss), None, b"", 0)
                _missing(mechanisms, None if prehashed else row.rsa_pss, CKM.RSA_PKCS_PSS)
                return (_pss(row, salt, CKM.RSA_PKCS_PSS), None if prehashed else row, b"", 0)
            raise ValueError("RSA padding is 'pkcs1v15' or 'pss'")
        if kt in (CKK.EC, CKK.DSA):
            combined, raw = (row.ecdsa, CKM.ECDSA) if kt == CKK.EC else (row.dsa, CKM.DSA)
            width = 0
            if format == "der":
                width = kind.curve.size if kind.curve is not None else self._dsa_width()
            if not prehashed and combined in mechanisms:
                return (combined, None, b"", width)
            _missing(mechanisms, None if prehashed else combined, raw)
            return (raw, None if prehashed else row, b"", width)
        if kind.hash is not None or kt == CKK.GENERIC_SECRET:
            if row.hmac is None:
                raise ValueError("no HMAC with %s" % row.name)
            _missing(mechanisms, row.hmac)
            return (row.hmac, None, b"", 0)
        raise ValueError("no signature mechanism known for %s keys: give mechanism=" %
                         (CKK.name(kt) or hex(kt)))

    def _dsa_width(self) -> int:
        q = self.get(CKA.SUBPRIME)
        if not isinstance(q, int):
            raise ValueError("the DSA key's subprime is not readable: give format='raw'")
        return (q.bit_length() + 7) // 8

    def _plan(self, mechanism: Any, hash: Any, padding: str | None, salt_length: int | None,
              prehashed: bool, format: str) -> Plan:
        if mechanism is not None and not isinstance(mechanism, int):
            return self._signature_plan(mechanism, hash, padding, salt_length, prehashed,
                                        format)
        key = (mechanism, hash, padding, salt_length, prehashed, format)
        plans = self._cached()
        plan: Plan | None = plans.get(key)
        if plan is None:
            plan = plans[key] = self._signature_plan(mechanism, hash, padding, salt_length,
                                                     prehashed, format)
        return plan

    # -- the token's input of a signature

    @staticmethod
    def _input(plan: Plan, data: Data) -> BytesLike:
        mechanism, row, prefix, width = plan
        if row is not None:
            return prefix + host_digest(row, data)
        if not isinstance(data, _BYTES):
            raise TypeError("this mechanism takes the data whole, as bytes")
        return prefix + data if prefix else data

    def _parts(self, init: Callable[..., Any], update: Callable[..., Any],
               final: Callable[..., Any], cancel_flag: int, mechanism: Any,
               parts: Iterable[BytesLike], end: Callable[[int], Any] | None = None
               ) -> Iterator[Any]:
        """A multi-part operation with this key (see `_stream`)."""
        return _stream(self._owner, self.handle, init, update, final, cancel_flag, mechanism,
                       parts, end)


# ---- operations shared by the key classes ----------------------------------------------------

def _stream(owner: Owner, handle: int, init: Callable[..., Any], update: Callable[..., Any],
            final: Callable[..., Any], cancel_flag: int, mechanism: Any,
            parts: Iterable[BytesLike], end: Callable[[int], Any] | None = None) -> Iterator[Any]:
    """A multi-part operation over `parts` on one session held throughout; on any exit
    before the end (the iterable failed, the caller stopped reading, the token refused a
    part) the operation is ended, so the session is free again.  `handle` is the key's
    (`init(session, mechanism, handle)`)."""
    pooled = owner._sh is None
    sh = owner._take() if pooled else owner._sh
    assert sh is not None
    try:
        try:
            init(sh, mechanism, handle)
        except CryptokiException as error:
            raise explain(error)
        active = True
        try:
            for part in parts:
                out = update(sh, part)
                if out:
                    yield out
            active = False
            out = (end or final)(sh)
        except CryptokiException as error:
            active = False  # a call the token refused ends the operation
            raise explain(error)
        finally:
            if active:
                _cancel(owner._ll, sh, cancel_flag, final)
        if out:
            yield out
    finally:
        if pooled:
            owner._give(sh)


def _cancel(ll: Any, sh: int, flag: int, final: Callable[[int], Any]) -> None:
    """Ends an operation half-way: C_SessionCancel where the provider has it (3.0),
    else the final call, whose answer is dropped."""
    try:
        ll.SessionCancel(sh, flag)
        return
    except CryptokiException:
        pass
    try:
        final(sh)
    except CryptokiException:
        pass


def _token_hashes(plan: Plan) -> bool:
    """Whether the token takes the data itself (not a digest made on the host)."""
    return plan[1] is None and not plan[2]


def _one(stream: Iterator[Any]) -> Any:
    """The last output of a stream that gives one result (a signature, a digest)."""
    out = None
    for out in stream:
        pass
    return out


class _Signer(Key):
    __slots__ = ()

    def sign(self, data: Data, mechanism: Any = None, *, hash: Any = None,
             padding: str | None = None, salt_length: int | None = None,
             prehashed: bool = False, format: str = "der") -> bytes:
        """The signature (or MAC) of `data`: bytes, or an iterable of bytes signed as one.

        `mechanism`: an int or a `tarnel.mech` object; by default one is chosen for the
        key's type: `hash` (default "sha256") with the token's combined mechanism, or
        hashed on the host for its raw one; RSA `padding` "pkcs1v15" (default) or "pss"
        (`salt_length`, default the hash's length); `prehashed=True`: `data` is already
        the digest.  ECDSA and DSA signatures are DER, `format="raw"` gives r‖s.
        """
        # The hot path: the plan made once for these arguments, the data given whole to
        # the token, a session of our own: one call of ours, one into the low level.
        try:
            plan = self._plans[(mechanism, hash, padding, salt_length, prehashed, format)]
        except (AttributeError, KeyError, TypeError):  # not yet, or a mech object
            plan = self._plan(mechanism, hash, padding, salt_length, prehashed, format)
        m, row, prefix, width = plan
        owner = self._owner
        ll = owner._ll
        try:
            if row is None and not prefix and data.__class__ is bytes and owner._sh is not None:
                sig = ll.Sign(owner._sh, data, m, self.handle)
            elif not isinstance(data, _BYTES) and _token_hashes(plan):
                # the token hashes the parts as they come
                sig = _one(self._parts(ll.SignInit, ll.SignUpdate, ll.SignFinal, CKF.SIGN, m,
                                       data))
            else:
                sig = self._run(ll.Sign, self._input(plan, data), m, self.handle)
        except CryptokiException as error:
            raise explain(error)
        return ecdsa_to_der(sig) if width else sig

    def sign_many(self, inputs: Sequence[BytesLike], mechanism: Any = None, *, hash: Any = None,
                  padding: str | None = None, salt_length: int | None = None,
                  prehashed: bool = False, format: str = "der") -> list[bytes]:
        """The signatures of every input, made in one batch with the interpreter lock
        released once; on a pool, spread over its sessions on native threads.  A token
        error stops the batch and raises with `.index` of the failing input."""
        plan = self._plan(mechanism, hash, padding, salt_length, prehashed, format)
        token_inputs = [self._input(plan, d) for d in inputs] \
            if plan[1] is not None or plan[2] else inputs
        sigs = _batch(self, self._owner._ll.SignMany, plan[0], token_inputs)
        return [ecdsa_to_der(s) for s in sigs] if plan[3] else sigs


def _batch(key: Key, method: Callable[..., list[Any]], mechanism: Any, *lists: Any,
           refused: str | None = None) -> Any:
    owner = key._owner
    try:
        if owner._sh is not None:
            return method(owner._sh, mechanism, key.handle, *lists)
        sessions = owner._take_many()  # type: ignore[attr-defined]
        try:
            return method(sessions, mechanism, key.handle, *lists)
        finally:
            for sh in sessions:
                owner._give(sh)
    except CryptokiException as error:
        raise explain(error, _refused(refused, error))


def _bad_signature(function: str, why: str) -> CryptokiException:
    return own_error(Esignature_invalid, CKR.SIGNATURE_INVALID, function, why)


class _Verifier(Key):
    __slots__ = ()

    def verify(self, data: Data, signature: BytesLike, mechanism: Any = None, *,
               hash: Any = None, padding: str | None = None, salt_length: int | None = None,
               prehashed: bool = False, format: str = "der") -> None:
        """Returns None if `signature` is the signature (or MAC) of `data`, else raises
        `tarnel.Esignature_invalid` (also for a signature of the wrong length or, for
        ECDSA and DSA, one that is not DER).  The arguments are `sign`'s."""
        try:
            plan = self._plans[(mechanism, hash, padding, salt_length, prehashed, format)]
        except (AttributeError, KeyError, TypeError):  # not yet, or a mech object
            plan = self._plan(mechanism, hash, padding, salt_length, prehashed, format)
        if plan[3]:
            try:
                signature = ecdsa_from_der(bytes(signature), plan[3])
            except ValueError:
                raise _bad_signature("C_Verify", "the signature is not a DER ECDSA or DSA "
                                     "signature (give format='raw' for r||s)") from None
        owner = self._owner
        ll = owner._ll
        try:
            if not isinstance(data, (bytes, bytearray, memoryview)) and _token_hashes(plan):
                _one(self._parts(ll.VerifyInit, ll.VerifyUpdate,
                                 lambda sh: ll.VerifyFinal(sh, b""), CKF.VERIFY, plan[0], data,
                                 end=lambda sh: ll.VerifyFinal(sh, signature)))
            else:
                self._run(ll.Verify, self._input(plan, data), signature, plan[0], self.handle)
        except Esignature_len_range as error:
            raise _bad_signature(getattr(error, "function", None) or "C_Verify",
                                 "the signature has the wrong length for this key (the token "
                                 "answered CKR_SIGNATURE_LEN_RANGE)") from None
        except CryptokiException as error:
            raise explain(error)

    def verify_many(self, inputs: Sequence[BytesLike], signatures: Sequence[BytesLike],
                    mechanism: Any = None, *, hash: Any = None, padding: str | None = None,
                    salt_length: int | None = None, prehashed: bool = False,
                    format: str = "der") -> list[bool]:
        """For each input, whether its signature verifies; one batch, as `sign_many`."""
        plan = self._plan(mechanism, hash, padding, salt_length, prehashed, format)
        if len(inputs) != len(signatures):
            raise ValueError("one signature for each input")
        token_inputs = [self._input(plan, d) for d in inputs] \
            if plan[1] is not None or plan[2] else inputs
        if plan[3]:
            signatures = [_raw_or_empty(s, plan[3]) for s in signatures]
        return _batch(self, self._owner._ll.VerifyMany, plan[0], token_inputs,  # type: ignore[no-any-return]
                      signatures)


def _raw_or_empty(der: BytesLike, width: int) -> bytes:
    # A signature that is not DER can only fail: an empty one does, whatever the token.
    try:
        return ecdsa_from_der(bytes(der), width)
    except ValueError:
        return b""


# ---- encryption -------------------------------------------------------------------------------

class _Cipher(Key):
    """Encryption defaults shared by public, private and secret keys."""

    __slots__ = ()

    def _default_cipher(self) -> tuple[str, int]:
        """(scheme, IV length) of this key's default encryption on this token."""
        try:
            return self._plans["cipher"]  # type: ignore[no-any-return]
        except (AttributeError, KeyError):
            pass
        kt = self._describe().key_type
        mechanisms = self._mechanisms()
        if kt == CKK.RSA:
            _missing(mechanisms, CKM.RSA_PKCS_OAEP)
            choice = ("oaep", 0)
        elif kt == CKK.AES:
            _missing(mechanisms, CKM.AES_GCM, CKM.AES_CBC_PAD)
            choice = ("gcm", 12) if CKM.AES_GCM in mechanisms else ("cbc-pad", 16)
        elif kt in (CKK.DES3, CKK.DES2):
            _missing(mechanisms, CKM.DES3_CBC_PAD)
            choice = ("des3-cbc-pad", 8)
        elif kt == CKK.CHACHA20:
            _missing(mechanisms, CKM.CHACHA20_POLY1305)
            choice = ("chacha20-poly1305", 12)
        else:
            raise ValueError("no encryption known for %s keys: give mechanism=" %
                             (CKK.name(kt) or hex(kt)))
        self._cached()["cipher"] = choice
        return choice

    def _cipher_mechanism(self, scheme: str, iv: bytes) -> Any:
        if scheme == "oaep":
            return _oaep(hash_of(DEFAULT_HASH))
        if scheme == "gcm":
            return mech.AES_GCM(iv=iv)
        if scheme == "cbc-pad":
            return mech.AES_CBC_PAD(iv=iv)
        if scheme == "des3-cbc-pad":
            return mech.DES3_CBC_PAD(iv=iv)
        return mech.CHACHA20_POLY1305(nonce=iv)


class _Encrypter(_Cipher):
    __slots__ = ()

    if TYPE_CHECKING:
        @overload
        def encrypt(self, data: BytesLike, mechanism: Any = None) -> bytes: ...
        @overload
        def encrypt(self, data: Iterable[BytesLike], mechanism: Any = None) -> Iterator[bytes]: ...

    def encrypt(self, data, mechanism=None):  # type: ignore[no-untyped-def]
        """`data` encrypted: bytes give bytes; an iterable of bytes gives an iterator of
        ciphertext parts, streamed through the multi-part calls (the operation is ended
        if the iterable fails or the reader stops half-way).

        Without `mechanism`: RSA-OAEP with SHA-256 for RSA keys; for AES keys AES-GCM with
        a fresh random 12-byte IV, returned in front of the ciphertext and tag (AES-CBC
        with PKCS#7 padding and a 16-byte IV in front where the token lacks GCM), which
        `decrypt()` without a mechanism takes apart again.
        """
        prefix = b""
        scheme = None
        if mechanism is None:
            scheme, iv_length = self._default_cipher()
            prefix = os.urandom(iv_length) if iv_length else b""
            mechanism = self._cipher_mechanism(scheme, prefix)
        ll = self._owner._ll
        if isinstance(data, _BYTES):
            try:
                return prefix + self._run(ll.Encrypt, data, mechanism, self.handle)
            except CryptokiException as error:
                raise explain(error, _refused(scheme, error))
        parts = self._parts(ll.EncryptInit, ll.EncryptUpdate, ll.EncryptFinal, CKF.ENCRYPT,
                            mechanism, data)
        return _prefixed(prefix, parts) if prefix else parts

    def encrypt_many(self, inputs: Sequence[BytesLike], mechanism: Any = None) -> list[bytes]:
        """Every input encrypted, in one batch (as `sign_many`).  One mechanism serves
        every input, so a nonce-based one (GCM, CCM, ChaCha20-Poly1305) is refused: its
        nonce would repeat.  Without a mechanism: RSA-OAEP for RSA keys; secret keys need
        one."""
        scheme = None
        if mechanism is None:
            scheme, iv_length = self._default_cipher()
            if iv_length:
                raise ValueError("a batch shares one mechanism, and so one IV: give a "
                                 "mechanism, or encrypt() each message")
            mechanism = self._cipher_mechanism(scheme, b"")
        if mechanism_type(mechanism) in (CKM.AES_GCM, CKM.AES_CCM, CKM.CHACHA20_POLY1305):
            raise ValueError("a batch shares one mechanism: its nonce would repeat for every "
                             "input")
        return _batch(self, self._owner._ll.EncryptMany, mechanism, inputs,  # type: ignore[no-any-return]
                      refused=scheme)


# What the defaults are, in words, for a message when a token refuses one.
_SCHEMES = {"oaep": "RSA-OAEP with SHA-256", "gcm": "AES-GCM", "cbc-pad": "AES-CBC-PAD",
            "des3-cbc-pad": "DES3-CBC-PAD", "chacha20-poly1305": "ChaCha20-Poly1305"}


def _refused(scheme: str | None, error: CryptokiException) -> str | None:
    """What to tell a user whose token refused a default this layer chose."""
    if scheme is None or getattr(error, "code", None) not in (
            CKR.ARGUMENTS_BAD, CKR.MECHANISM_PARAM_INVALID, CKR.MECHANISM_INVALID):
        return None
    return "the token refused the default, %s: give mechanism= with one it takes%s" % (
        _SCHEMES.get(scheme, scheme),
        " (some take OAEP with SHA-1 only: mech.RSA_PKCS_OAEP(hash=\"sha1\"))"
        if scheme == "oaep" else "")


def _prefixed(prefix: bytes, parts: Iterator[bytes]) -> Iterator[bytes]:
    yield prefix
    yield from parts


class _Decrypter(_Cipher):
    __slots__ = ()

    if TYPE_CHECKING:
        @overload
        def decrypt(self, data: BytesLike, mechanism: Any = None) -> bytes: ...
        @overload
        def decrypt(self, data: Iterable[BytesLike], mechanism: Any = None) -> Iterator[bytes]: ...

    def decrypt(self, data, mechanism=None):  # type: ignore[no-untyped-def]
        """`data` decrypted: bytes give bytes, an iterable of bytes an iterator of
        plaintext parts (as `encrypt`).  Without `mechanism`, the key's default as
        `encrypt()` chose it, the IV taken from the front of `data`."""
        ll = self._owner._ll
        scheme = None
        if mechanism is None:
            scheme, iv_length = self._default_cipher()
            if not isinstance(data, _BYTES):
                return self._decrypt_stream(scheme, iv_length, data)
            data = bytes(data)
            if len(data) < iv_length:
                raise ValueError("the data is shorter than its IV")
            mechanism = self._cipher_mechanism(scheme, data[:iv_length])
            data = data[iv_length:]
        if isinstance(data, _BYTES):
            try:
                return self._run(ll.Decrypt, data, mechanism, self.handle)
            except CryptokiException as error:
                raise explain(error, _refused(scheme, error))
        return self._parts(ll.DecryptInit, ll.DecryptUpdate, ll.DecryptFinal, CKF.DECRYPT,
                       mechanism, data)

    def _decrypt_stream(self, scheme: str, iv_length: int,
                        parts: Iterable[BytesLike]) -> Iterator[bytes]:
        it = iter(parts)
        head = b""
        for part in it:
            head += bytes(part)
            if len(head) >= iv_length:
                break
        if len(head) < iv_length:
            raise ValueError("the data is shorter than its IV")
        mechanism = self._cipher_mechanism(scheme, head[:iv_length])
        rest = head[iv_length:]

        def body() -> Iterator[BytesLike]:
            if rest:
                yield rest
            yield from it

        ll = self._owner._ll
        yield from self._parts(ll.DecryptInit, ll.DecryptUpdate, ll.DecryptFinal, CKF.DECRYPT,
                           mechanism, body())

    def decrypt_many(self, inputs: Sequence[BytesLike], mechanism: Any = None) -> list[bytes]:
        """Every input decrypted, in one batch (as `sign_many`)."""
        scheme = None
        if mechanism is None:
            scheme, iv_length = self._default_cipher()
            if iv_length:
                raise ValueError("a batch shares one mechanism, and so one IV: give a "
                                 "mechanism, or decrypt() each message")
            mechanism = self._cipher_mechanism(scheme, b"")
        return _batch(self, self._owner._ll.DecryptMany, mechanism, inputs,  # type: ignore[no-any-return]
                      refused=scheme)


# ---- wrapping, unwrapping, deriving ----------------------------------------------------------

class _Wrapper(_Cipher):
    __slots__ = ()

    def _wrap_mechanism(self) -> tuple[str, Any]:
        """(what it is, in words; the mechanism) of this key's default key wrapping."""
        kt = self._describe().key_type
        if kt == CKK.RSA:
            _missing(self._mechanisms(), CKM.RSA_PKCS_OAEP)
            return "oaep", _oaep(hash_of(DEFAULT_HASH))
        if kt == CKK.AES:
            mechanisms = self._mechanisms()
            for m in (CKM.AES_KEY_WRAP_KWP, CKM.AES_KEY_WRAP_PAD, CKM.AES_KEY_WRAP):
                if m in mechanisms:
                    return "CKM_" + (CKM.name(m) or hex(m)), m
            _missing(mechanisms, CKM.AES_KEY_WRAP_KWP, CKM.AES_KEY_WRAP_PAD, CKM.AES_KEY_WRAP)
        raise ValueError("no key wrapping known for %s keys: give mechanism=" %
                         (CKK.name(kt) or hex(kt)))

    def wrap(self, key: Key, mechanism: Any = None) -> bytes:
        """`key` encrypted with this key, to carry it to another token (it must have been
        made extractable).  Without `mechanism`: RSA-OAEP with SHA-256 for RSA keys; AES
        key wrap for AES keys (with padding, RFC 5649, where the token has it: the
        default of `unwrap()` on the same token)."""
        scheme = None
        if mechanism is None:
            scheme, mechanism = self._wrap_mechanism()
        try:
            return self._run(self._owner._ll.WrapKey, mechanism, self.handle, key.handle)
        except CryptokiException as error:
            raise explain(error, _refused(scheme, error))


class _Unwrapper(_Wrapper):
    __slots__ = ()

    def unwrap(self, wrapped: BytesLike, mechanism: Any = None, *,
               object_class: int = CKO.SECRET_KEY, key_type: int | str = CKK.AES,
               label: str | None = None, id: bytes | None = None, store: bool = True,
               usage: Iterable[str] | None = None, sensitive: bool = True,
               extractable: bool = False, **attributes: Any) -> Key:
        """The key `wrapped` holds, made on the token with the safe defaults of a new key
        (`object_class` and `key_type` say what it is: an AES secret key by default)."""
        scheme = None
        if mechanism is None:
            scheme, mechanism = self._wrap_mechanism()
        from tarnel import defaults

        kt = defaults.key_type_of(key_type)
        if object_class == CKO.PRIVATE_KEY:
            base = defaults.private_template(kt, store=store, usage=usage, sensitive=sensitive,
                                             extractable=extractable, label=label, id=id)
        else:
            base = defaults.secret_template(kt, store=store, usage=usage, sensitive=sensitive,
                                            extractable=extractable, label=label, id=id,
                                            value_len=False)
        template = template_of({**base, **attributes})
        try:
            handle = self._run(self._owner._ll.UnwrapKey, mechanism, self.handle, wrapped,
                               template)
        except CryptokiException as error:
            raise explain(error, _refused(scheme, error))
        return CLASSES[object_class](self._owner, handle)  # type: ignore[return-value]


def _derived(key: Key, mechanism: Any, key_type: int | str, bits: int | None,
             label: str | None, id: bytes | None, store: bool, usage: Iterable[str] | None,
             sensitive: bool, extractable: bool, attributes: Attributes
             ) -> SecretKey:
    from tarnel import defaults

    kt = defaults.key_type_of(key_type)
    base = defaults.secret_template(kt, bits=bits, store=store, usage=usage,
                                    sensitive=sensitive, extractable=extractable, label=label,
                                    id=id)
    template = template_of({**base, **attributes})
    try:
        handle = key._run(key._owner._ll.DeriveKey, mechanism, key.handle, template)
    except CryptokiException as error:
        raise explain(error)
    return SecretKey(key._owner, handle)


# ---- the classes ------------------------------------------------------------------------------

class PrivateKey(_Signer, _Decrypter, _Unwrapper):
    """CKO_PRIVATE_KEY: signs, decrypts, unwraps, derives (ECDH).

    `to_cryptography()` gives an object that `cryptography`'s X.509 builders sign with.
    Its secret parts stay on the token: reading them raises `Eattribute_sensitive`.
    """

    __slots__ = ()
    object_class = CKO.PRIVATE_KEY
    sensitive = _Bool(CKA.SENSITIVE, "CKA_SENSITIVE: its secret parts never leave the token")
    extractable = _Bool(CKA.EXTRACTABLE, "CKA_EXTRACTABLE: it may be wrapped")
    always_sensitive = _Bool(CKA.ALWAYS_SENSITIVE, "CKA_ALWAYS_SENSITIVE")
    never_extractable = _Bool(CKA.NEVER_EXTRACTABLE, "CKA_NEVER_EXTRACTABLE")
    always_authenticate = _Bool(CKA.ALWAYS_AUTHENTICATE, "CKA_ALWAYS_AUTHENTICATE")
    subject = _Bytes(CKA.SUBJECT, "CKA_SUBJECT: DER of the owner's name", writable=True)
    can_sign = _Bool(CKA.SIGN, "CKA_SIGN")
    can_decrypt = _Bool(CKA.DECRYPT, "CKA_DECRYPT")
    can_unwrap = _Bool(CKA.UNWRAP, "CKA_UNWRAP")

    def wrap(self, key: Key, mechanism: Any = None) -> bytes:
        """Refused: wrapping encrypts with the public half."""
        raise TypeError("a private key does not wrap: wrap with the public key")

    def derive(self, peer: Any, *, key_type: int | str = CKK.GENERIC_SECRET,
               bits: int | None = None, kdf: int | None = None, shared_data: bytes = b"",
               label: str | None = None, id: bytes | None = None, store: bool = True,
               usage: Iterable[str] | None = None, sensitive: bool = True,
               extractable: bool = False, mechanism: Any = None,
               **attributes: Any) -> SecretKey:
        """A secret key agreed with `peer` (ECDH: a PublicKey on a token, a
        `cryptography` EC public key, or the peer's point as bytes), made with the safe
        defaults of a new key.  Without a `kdf` (CKD) the key is the raw shared secret,
        `bits` long (default: the curve's size)."""
        if mechanism is None:
            _missing(self._mechanisms(), CKM.ECDH1_DERIVE)
            from tarnel.constants import CKD

            curve = self._describe().curve
            if bits is None and kdf is None and curve is not None:
                bits = 8 * curve.size
            mechanism = mech.ECDH1_DERIVE(public_data=_peer_point(peer),
                                             kdf=CKD.NULL if kdf is None else kdf,
                                             shared_data=shared_data)
        return _derived(self, mechanism, key_type, bits, label, id, store, usage, sensitive,
                        extractable, attributes)

    def public_key(self) -> PublicKey:
        """The public half on the token: the public key with this key's ID (and type)."""
        from tarnel.errors import MultipleObjects, NoSuchObject

        key_id, key_type = self._read((CKA.ID, CKA.KEY_TYPE))
        if not isinstance(key_id, bytes):  # sensitive, or not an attribute of this token
            raise NoSuchObject("this private key shows no ID (CKA_ID), which is what ties "
                               "it to its public key: find the public key by its label")
        template = {CKA.CLASS: CKO.PUBLIC_KEY, CKA.ID: key_id}
        if isinstance(key_type, int):
            template[CKA.KEY_TYPE] = key_type
        found = _find(self._owner, template)
        if not found:
            raise NoSuchObject("no public key with this private key's ID %s on the token: "
                               "import the public key with id=" % key_id.hex())
        if len(found) > 1:
            raise MultipleObjects("%d public keys share this private key's ID %s" %
                                  (len(found), key_id.hex()))
        return PublicKey(self._owner, found[0])

    def to_cryptography(self) -> Any:
        """An object implementing `cryptography`'s RSAPrivateKey, EllipticCurvePrivateKey,
        Ed25519PrivateKey or Ed448PrivateKey by this key on the token."""
        from tarnel import interop

        return interop.private_key(self)


class PublicKey(_Verifier, _Encrypter, _Wrapper):
    """CKO_PUBLIC_KEY: verifies, encrypts, wraps.

    `to_cryptography()` gives `cryptography`'s own public key; `public_bytes("pem")`.
    """

    __slots__ = ()
    object_class = CKO.PUBLIC_KEY
    subject = _Bytes(CKA.SUBJECT, "CKA_SUBJECT: DER of the owner's name", writable=True)
    modulus = _Int(CKA.MODULUS, "CKA_MODULUS of an RSA key")
    public_exponent = _Int(CKA.PUBLIC_EXPONENT, "CKA_PUBLIC_EXPONENT of an RSA key")
    ec_params = _Bytes(CKA.EC_PARAMS, "CKA_EC_PARAMS: DER of the curve")
    ec_point = _Bytes(CKA.EC_POINT, "CKA_EC_POINT: DER OCTET STRING of the point")
    can_verify = _Bool(CKA.VERIFY, "CKA_VERIFY")
    can_encrypt = _Bool(CKA.ENCRYPT, "CKA_ENCRYPT")
    can_wrap = _Bool(CKA.WRAP, "CKA_WRAP")

    @property
    def point(self) -> bytes:
        """The EC point itself (CKA_EC_POINT without its OCTET STRING)."""
        return point_of(self.ec_point)

    def to_cryptography(self) -> Any:
        """The key as `cryptography`'s RSAPublicKey, EllipticCurvePublicKey,
        Ed25519PublicKey, ..."""
        from tarnel import interop

        return interop.public_key(self)

    def public_bytes(self, format: str = "pem") -> bytes:
        """The key as "pem" or "der" (SubjectPublicKeyInfo) or "openssh"."""
        from tarnel import interop

        return interop.public_bytes(self.to_cryptography(), format)


class SecretKey(_Signer, _Verifier, _Encrypter, _Decrypter, _Unwrapper):
    """CKO_SECRET_KEY: encrypts and decrypts, MACs (`sign`/`verify`), wraps, unwraps,
    derives; message-based encryption where the token has it (3.0)."""

    __slots__ = ()
    object_class = CKO.SECRET_KEY
    sensitive = _Bool(CKA.SENSITIVE, "CKA_SENSITIVE: its value never leaves the token")
    extractable = _Bool(CKA.EXTRACTABLE, "CKA_EXTRACTABLE: it may be wrapped")
    always_sensitive = _Bool(CKA.ALWAYS_SENSITIVE, "CKA_ALWAYS_SENSITIVE")
    never_extractable = _Bool(CKA.NEVER_EXTRACTABLE, "CKA_NEVER_EXTRACTABLE")
    value_len = _Int(CKA.VALUE_LEN, "CKA_VALUE_LEN: its length in bytes")
    check_value = _Bytes(CKA.CHECK_VALUE, "CKA_CHECK_VALUE: a short fingerprint")
    can_encrypt = _Bool(CKA.ENCRYPT, "CKA_ENCRYPT")
    can_decrypt = _Bool(CKA.DECRYPT, "CKA_DECRYPT")
    can_sign = _Bool(CKA.SIGN, "CKA_SIGN")
    can_verify = _Bool(CKA.VERIFY, "CKA_VERIFY")
    can_wrap = _Bool(CKA.WRAP, "CKA_WRAP")
    can_unwrap = _Bool(CKA.UNWRAP, "CKA_UNWRAP")

    def derive(self, mechanism: Any, *, key_type: int | str = CKK.GENERIC_SECRET,
               bits: int | None = None, label: str | None = None, id: bytes | None = None,
               store: bool = True, usage: Iterable[str] | None = None,
               sensitive: bool = True, extractable: bool = False,
               **attributes: Any) -> SecretKey:
        """A new secret key derived from this one by `mechanism` (HKDF, SP 800-108,
        concatenation, ... as a `tarnel.mech` object), with the safe defaults."""
        return _derived(self, mechanism, key_type, bits, label, id, store, usage, sensitive,
                        extractable, attributes)

    def encrypt_messages(self, mechanism: Any = None) -> Messages:
        """Message-based encryption (3.0), one key setup for many messages, each with a
        parameter of its own that receives what the token writes back (its tag, an IV
        it made)::

            with key.encrypt_messages() as box:          # CKM.AES_GCM for AES keys
                m = mech.GCM_MESSAGE(iv=12, iv_generator="random")
                ciphertext = box.encrypt(b"data", m, b"header")
                m.iv, m.tag
        """
        return Messages(self, mechanism, encrypt=True)

    def decrypt_messages(self, mechanism: Any = None) -> Messages:
        """Message-based decryption (3.0), as `encrypt_messages`."""
        return Messages(self, mechanism, encrypt=False)

    def _message_mechanism(self) -> int:
        kt = self._describe().key_type
        m = {CKK.AES: CKM.AES_GCM, CKK.CHACHA20: CKM.CHACHA20_POLY1305}.get(kt)
        if m is None:
            raise ValueError("no message-based encryption known for %s keys: give a "
                             "mechanism" % (CKK.name(kt) or hex(kt)))
        return m


class Messages:
    """A message-based encryption or decryption (3.0) on one session, ended on exit."""

    __slots__ = ("_key", "_sh", "_encrypt", "_open", "_mechanism")

    def __init__(self, key: SecretKey, mechanism: Any, encrypt: bool) -> None:
        self._key = key
        self._mechanism = key._message_mechanism() if mechanism is None else mechanism
        self._encrypt = encrypt
        self._sh: int | None = None
        self._open = False

    def __enter__(self) -> Messages:
        owner = self._key._owner
        sh = self._sh = owner._sh if owner._sh is not None else owner._take()
        ll = owner._ll
        init = ll.MessageEncryptInit if self._encrypt else ll.MessageDecryptInit
        try:
            init(sh, self._mechanism, self._key.handle)
        except CryptokiException as error:
            self._release()
            raise explain(error)
        self._open = True
        return self

    def _session(self) -> int:
        if not self._open or self._sh is None:
            raise RuntimeError("use the message operation inside its `with` block")
        return self._sh

    def encrypt(self, plaintext: BytesLike, parameter: Any,
                associated_data: BytesLike = b"") -> bytes:
        """One message encrypted; what the token writes back (an IV it chose, the tag)
        is readable from `parameter` afterwards."""
        if not self._encrypt:
            raise TypeError("this is a message decryption")
        try:
            return self._key._owner._ll.EncryptMessage(self._session(), parameter,
                                                       associated_data, plaintext)
        except CryptokiException as error:
            raise explain(error)

    def decrypt(self, ciphertext: BytesLike, parameter: Any,
                associated_data: BytesLike = b"") -> bytes:
        """One message decrypted (its tag in `parameter`)."""
        if self._encrypt:
            raise TypeError("this is a message encryption")
        try:
            return self._key._owner._ll.DecryptMessage(self._session(), parameter,
                                                       associated_data, ciphertext)
        except CryptokiException as error:
            raise explain(error)

    def _release(self) -> None:
        owner = self._key._owner
        if owner._sh is None and self._sh is not None:
            owner._give(self._sh)
        self._sh = None

    def __exit__(self, *exc: object) -> None:
        if self._open:
            self._open = False
            ll = self._key._owner._ll
            final = ll.MessageEncryptFinal if self._encrypt else ll.MessageDecryptFinal
            try:
                assert self._sh is not None
                final(self._sh)
            except CryptokiException:
                if exc[0] is None:
                    raise
            finally:
                self._release()


def _peer_point(peer: Any) -> bytes:
    if isinstance(peer, PublicKey):
        return peer.point
    if isinstance(peer, _BYTES):
        return bytes(peer)
    public_bytes = getattr(peer, "public_bytes", None)
    if public_bytes is None:
        raise TypeError("the peer is a PublicKey, a cryptography public key, or its point")
    from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

    try:
        return public_bytes(Encoding.X962, PublicFormat.UncompressedPoint)  # type: ignore[no-any-return]
    except (ValueError, TypeError):
        return public_bytes(Encoding.Raw, PublicFormat.Raw)  # type: ignore[no-any-return]


def _find(owner: Owner, template: dict[int, Any]) -> list[int]:
    """Every handle matching `template`, in one go on one session."""
    ll = owner._ll
    pooled = owner._sh is None
    sh = owner._take() if pooled else owner._sh
    assert sh is not None
    try:
        ll.FindObjectsInit(sh, template)
        try:
            found: list[int] = []
            while batch := ll.FindObjects(sh, 64):
                found += batch
        finally:
            ll.FindObjectsFinal(sh)
        return found
    except CryptokiException as error:
        raise explain(error)
    finally:
        if pooled:
            owner._give(sh)


CLASSES.update({cls.object_class: cls for cls in (PrivateKey, PublicKey, SecretKey)})
