"""`cryptography` interop: token keys that its X.509 builders sign with, and its keys
and certificates stored on tokens.  Imported only when interop is used.
"""
from __future__ import annotations

from cryptography import x509
from cryptography.exceptions import UnsupportedAlgorithm
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import (
    ec,
    ed448,
    ed25519,
    padding,
    rsa,
    utils,
    x448,
    x25519,
)

from tarnel import defaults, mech
from tarnel._advice import own_error
from tarnel._algorithms import curve_named, der_integer, hash_of, octet_string, point_of
from tarnel.constants import CKA, CKC, CKK, CKO, CKR
from tarnel.errors import Eattribute_sensitive
from tarnel.keys import PrivateKey, PublicKey

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Iterable
    from typing import Any

    from cryptography.utils import Buffer

_padding = padding  # the module, where cryptography's parameter name `padding` hides it

_CURVES: dict[str, type[ec.EllipticCurve]] = {
    "P-256": ec.SECP256R1, "P-384": ec.SECP384R1, "P-521": ec.SECP521R1,
    "P-224": ec.SECP224R1, "secp256k1": ec.SECP256K1,
    "brainpoolP256r1": ec.BrainpoolP256R1, "brainpoolP384r1": ec.BrainpoolP384R1,
    "brainpoolP512r1": ec.BrainpoolP512R1,
}


def _stays_on_token() -> Exception:
    return own_error(Eattribute_sensitive, CKR.ATTRIBUTE_SENSITIVE, None,
                     "the private key stays on the token: its numbers and bytes cannot be "
                     "read (wrap it with an extractable key to move it)")


def _hash_request(algorithm: hashes.HashAlgorithm | utils.Prehashed) -> tuple[str, bool]:
    """(hash name, whether the data is already the digest) of what cryptography asks."""
    if isinstance(algorithm, utils.Prehashed):
        return hash_of(algorithm._algorithm).name, True
    return hash_of(algorithm).name, False


def _public_half(key: PrivateKey) -> PublicKey | bytes:
    """The public half of a key pair: the SubjectPublicKeyInfo the private key carries
    (CKA_PUBLIC_KEY_INFO, 3.0), or the public key object with the same ID."""
    info = key.get(CKA.PUBLIC_KEY_INFO)
    if isinstance(info, bytes) and info:
        return info
    return key.public_key()


class _TokenKey:
    """What the private key classes below share: the token key, and no copies."""

    _key: PrivateKey

    def __copy__(self) -> Any:
        return self

    def __deepcopy__(self, memo: dict[int, Any]) -> Any:
        return self

    def private_bytes(self, encoding: serialization.Encoding,
                      format: serialization.PrivateFormat,
                      encryption_algorithm: serialization.KeySerializationEncryption) -> bytes:
        raise _stays_on_token()

    @property
    def token_key(self) -> PrivateKey:
        """The tarnel.PrivateKey this stands for."""
        return self._key

    def __repr__(self) -> str:
        return "<%s for %r>" % (type(self).__name__, self._key)


class TokenRSAPrivateKey(_TokenKey, rsa.RSAPrivateKey):
    """cryptography's RSAPrivateKey, by an RSA key on a token."""

    def __init__(self, key: PrivateKey) -> None:
        self._key = key
        self._public: rsa.RSAPublicKey | None = None

    @property
    def key_size(self) -> int:
        """The modulus's length in bits."""
        bits = self._key.key_size
        return bits if bits is not None else self.public_key().key_size

    def public_key(self) -> rsa.RSAPublicKey:
        """cryptography's RSAPublicKey of the key's public half."""
        if self._public is None:
            n, e = self._key._read((CKA.MODULUS, CKA.PUBLIC_EXPONENT))
            if isinstance(n, int) and isinstance(e, int):
                self._public = rsa.RSAPublicNumbers(e, n).public_key()
            else:
                self._public = _load_public(_public_half(self._key))
        assert self._public is not None
        return self._public

    def sign(self, data: bytes, padding: padding.AsymmetricPadding,  # type: ignore[override]
             algorithm: hashes.HashAlgorithm | utils.Prehashed) -> bytes:
        """A signature made on the token: PKCS#1 v1.5 or PSS, of the data or a Prehashed
        digest."""
        name, prehashed = _hash_request(algorithm)
        if isinstance(padding, _padding.PKCS1v15):
            return self._key.sign(data, hash=name, prehashed=prehashed)
        if isinstance(padding, _padding.PSS):
            mgf = padding._mgf
            if not isinstance(mgf, _padding.MGF1):
                raise UnsupportedAlgorithm("PSS on a token takes MGF1")
            salt = padding._salt_length
            if isinstance(salt, int):
                length = salt
            elif salt is _padding.PSS.DIGEST_LENGTH:
                length = hash_of(name).size
            elif salt is _padding.PSS.MAX_LENGTH:
                length = (self.key_size - 1 + 7) // 8 - hash_of(name).size - 2
            else:
                raise ValueError("PSS.AUTO is for verifying; signing needs a salt length")
            mgf_name = hash_of(mgf._algorithm).name
            if mgf_name == name:
                return self._key.sign(data, hash=name, padding="pss", salt_length=length,
                                      prehashed=prehashed)
            # MGF1 with another hash: a parameter of its own for the raw mechanism (its
            # hash is applied to the data here first).
            return self._key.sign(data, mech.RSA_PKCS_PSS(hash=name, mgf=mgf_name,
                                                          salt_length=length),
                                  prehashed=prehashed)
        raise UnsupportedAlgorithm("the token key signs with PKCS1v15 or PSS padding")

    def decrypt(self, ciphertext: bytes, padding: padding.AsymmetricPadding) -> bytes:
        """The plaintext, decrypted on the token: PKCS#1 v1.5 or OAEP."""
        from tarnel.constants import CKM

        if isinstance(padding, _padding.PKCS1v15):
            return self._key.decrypt(ciphertext, CKM.RSA_PKCS)
        if isinstance(padding, _padding.OAEP):
            mechanism = mech.RSA_PKCS_OAEP(hash=hash_of(padding._algorithm).name,
                                           mgf=hash_of(padding._mgf._algorithm).name,
                                           label=padding._label or b"")
            return self._key.decrypt(ciphertext, mechanism)
        raise UnsupportedAlgorithm("the token key decrypts PKCS1v15 or OAEP")

    def private_numbers(self) -> rsa.RSAPrivateNumbers:
        """Refused: the key stays on the token."""
        raise _stays_on_token()



class TokenECPrivateKey(_TokenKey, ec.EllipticCurvePrivateKey):
    """cryptography's EllipticCurvePrivateKey, by an EC key on a token; its ECDSA is
    the token's, randomised, so deterministic ECDSA is refused."""

    def __init__(self, key: PrivateKey) -> None:
        self._key = key
        name = key.curve
        if name not in _CURVES:
            raise UnsupportedAlgorithm("cryptography has no curve %r" % name)
        self._curve = _CURVES[name]()
        self._public: ec.EllipticCurvePublicKey | None = None

    @property
    def curve(self) -> ec.EllipticCurve:
        """The key's curve, as cryptography names it."""
        return self._curve

    @property
    def key_size(self) -> int:
        """The curve's size in bits."""
        return self._curve.key_size

    def public_key(self) -> ec.EllipticCurvePublicKey:
        """cryptography's EllipticCurvePublicKey of the key's public half."""
        if self._public is None:
            point = self._key.get(CKA.EC_POINT)
            if isinstance(point, bytes) and point:
                self._public = ec.EllipticCurvePublicKey.from_encoded_point(
                    self._curve, point_of(point))
            else:
                self._public = _load_public(_public_half(self._key))
        assert self._public is not None
        return self._public

    def sign(self, data: bytes,  # type: ignore[override]
             signature_algorithm: ec.EllipticCurveSignatureAlgorithm) -> bytes:
        """An ECDSA signature (DER) made on the token, over the data or a Prehashed digest."""
        if not isinstance(signature_algorithm, ec.ECDSA):
            raise UnsupportedAlgorithm("the token key signs with ECDSA")
        if getattr(signature_algorithm, "deterministic_signing", False):
            raise UnsupportedAlgorithm("the token's ECDSA is randomised: deterministic ECDSA "
                                       "(RFC 6979) cannot be had from it")
        name, prehashed = _hash_request(signature_algorithm.algorithm)
        return self._key.sign(data, hash=name, prehashed=prehashed)

    def exchange(self, algorithm: ec.ECDH,
                 peer_public_key: ec.EllipticCurvePublicKey) -> bytes:
        """ECDH on the token: the raw shared secret, through a session key that is made
        readable for this and destroyed again."""
        if not isinstance(algorithm, ec.ECDH):
            raise UnsupportedAlgorithm("the token key exchanges by ECDH")
        secret = self._key.derive(peer_public_key, store=False, sensitive=False,
                                  extractable=True, usage=())
        try:
            return secret["VALUE"]  # type: ignore[no-any-return]
        finally:
            secret.destroy()

    def private_numbers(self) -> ec.EllipticCurvePrivateNumbers:
        """Refused: the key stays on the token."""
        raise _stays_on_token()


class _EdwardsKey(_TokenKey):
    _public_type: Any

    def __init__(self, key: PrivateKey) -> None:
        self._key = key
        self._public: Any = None

    def sign(self, data: Buffer) -> bytes:
        return self._key.sign(data)

    def public_key(self) -> Any:
        if self._public is None:
            point = self._key.get(CKA.EC_POINT)
            if isinstance(point, bytes) and point:
                self._public = self._public_type.from_public_bytes(point_of(point))
            else:
                self._public = _load_public(_public_half(self._key))
        return self._public

    def private_bytes_raw(self) -> bytes:
        raise _stays_on_token()


class TokenEd25519PrivateKey(_EdwardsKey, ed25519.Ed25519PrivateKey):
    """cryptography's Ed25519PrivateKey, by an Ed25519 key on a token."""

    _public_type = ed25519.Ed25519PublicKey

    def public_key(self) -> ed25519.Ed25519PublicKey:
        """cryptography's Ed25519PublicKey of the key's public half."""
        return super().public_key()  # type: ignore[no-any-return]


class TokenEd448PrivateKey(_EdwardsKey, ed448.Ed448PrivateKey):
    """cryptography's Ed448PrivateKey, by an Ed448 key on a token."""

    _public_type = ed448.Ed448PublicKey

    def public_key(self) -> ed448.Ed448PublicKey:
        """cryptography's Ed448PublicKey of the key's public half."""
        return super().public_key()  # type: ignore[no-any-return]


def private_key(key: PrivateKey) -> Any:
    """The cryptography interface of a token's private key."""
    kt = key._describe().key_type
    if kt == CKK.RSA:
        return TokenRSAPrivateKey(key)
    if kt == CKK.EC:
        return TokenECPrivateKey(key)
    if kt == CKK.EC_EDWARDS:
        if key.curve == "Ed448":
            return TokenEd448PrivateKey(key)
        return TokenEd25519PrivateKey(key)
    raise UnsupportedAlgorithm("no cryptography interface for %s keys" %
                               (CKK.name(kt) or hex(kt)))


# ---- public keys and certificates from the token --------------------------------------------

def _load_public(half: PublicKey | bytes) -> Any:
    if isinstance(half, PublicKey):
        return public_key(half)
    return serialization.load_der_public_key(half)


_RAW_PUBLIC: dict[str, Any] = {"Ed25519": ed25519.Ed25519PublicKey, "Ed448": ed448.Ed448PublicKey,
               "X25519": x25519.X25519PublicKey, "X448": x448.X448PublicKey}


def public_key(key: PublicKey) -> Any:
    """cryptography's own public key of a token's public key."""
    kt = key._describe().key_type
    if kt == CKK.RSA:
        n, e = key._read((CKA.MODULUS, CKA.PUBLIC_EXPONENT))
        return rsa.RSAPublicNumbers(e, n).public_key()
    name = key.curve
    if name in _CURVES:
        return ec.EllipticCurvePublicKey.from_encoded_point(_CURVES[name](), key.point)
    if name in _RAW_PUBLIC:
        return _RAW_PUBLIC[name].from_public_bytes(key.point)
    raise UnsupportedAlgorithm("no cryptography public key for %s keys" %
                               (CKK.name(kt) or hex(kt)))


def public_bytes(key: Any, format: str) -> bytes:
    """A cryptography public key as "pem", "der" (SubjectPublicKeyInfo) or "openssh"."""
    if format == "openssh":
        return key.public_bytes(serialization.Encoding.OpenSSH,  # type: ignore[no-any-return]
                                serialization.PublicFormat.OpenSSH)
    encoding = {"pem": serialization.Encoding.PEM, "der": serialization.Encoding.DER}.get(format)
    if encoding is None:
        raise ValueError("a public key is written as 'pem', 'der' or 'openssh'")
    return key.public_bytes(encoding,  # type: ignore[no-any-return]
                            serialization.PublicFormat.SubjectPublicKeyInfo)


# ---- cryptography's keys and certificates onto the token --------------------------------------

def _curve_oid(curve: ec.EllipticCurve) -> bytes:
    return curve_named(curve.name).oid


def key_template(key: Any, *, label: str | None, id: bytes | None, store: bool,
                 usage: Iterable[str] | None, sensitive: bool, extractable: bool,
                 key_type: int | str | None) -> dict[int, Any]:
    """The attributes of a key to import: a cryptography private or public key, or the
    bytes of a secret key."""
    if isinstance(key, (bytes, bytearray, memoryview)):
        kt = defaults.key_type_of(key_type if key_type is not None else CKK.AES)
        t = defaults.secret_template(kt, store=store, usage=usage, sensitive=sensitive,
                                     extractable=extractable, label=label, id=id,
                                     value_len=False)
        t[CKA.VALUE] = bytes(key)
        return t
    if isinstance(key, (rsa.RSAPrivateKey, ec.EllipticCurvePrivateKey,
                        ed25519.Ed25519PrivateKey, ed448.Ed448PrivateKey,
                        x25519.X25519PrivateKey, x448.X448PrivateKey)):
        kt, values = _private_values(key)
        t = defaults.private_template(kt, store=store, usage=usage, sensitive=sensitive,
                                      extractable=extractable, label=label, id=id)
    else:
        kt, values = _public_values(key)
        t = defaults.public_template(kt, store=store, usage=usage, label=label, id=id)
    t.update(values)
    return t


def _private_values(key: Any) -> tuple[int, dict[int, Any]]:
    if isinstance(key, rsa.RSAPrivateKey):
        n = key.private_numbers()
        return CKK.RSA, {
            CKA.MODULUS: n.public_numbers.n, CKA.PUBLIC_EXPONENT: n.public_numbers.e,
            CKA.PRIVATE_EXPONENT: n.d, CKA.PRIME_1: n.p, CKA.PRIME_2: n.q,
            CKA.EXPONENT_1: n.dmp1, CKA.EXPONENT_2: n.dmq1, CKA.COEFFICIENT: n.iqmp}
    if isinstance(key, ec.EllipticCurvePrivateKey):
        row = curve_named(key.curve.name)
        return CKK.EC, {CKA.EC_PARAMS: row.oid,
                        CKA.VALUE: key.private_numbers().private_value.to_bytes(row.size, "big")}
    name: dict[type[Any], str] = {ed25519.Ed25519PrivateKey: "Ed25519", ed448.Ed448PrivateKey: "Ed448",
            x25519.X25519PrivateKey: "X25519", x448.X448PrivateKey: "X448"}
    for cls, curve in name.items():
        if isinstance(key, cls):
            row = curve_named(curve)
            return row.key_type, {CKA.EC_PARAMS: row.oid, CKA.VALUE: key.private_bytes_raw()}
    raise TypeError("import_key takes cryptography's RSA, EC, Ed25519, Ed448, X25519 and X448 "
                    "keys, or the bytes of a secret key")


def _public_values(key: Any) -> tuple[int, dict[int, Any]]:
    if isinstance(key, rsa.RSAPublicKey):
        n = key.public_numbers()
        return CKK.RSA, {CKA.MODULUS: n.n, CKA.PUBLIC_EXPONENT: n.e}
    if isinstance(key, ec.EllipticCurvePublicKey):
        point = key.public_bytes(serialization.Encoding.X962,
                                 serialization.PublicFormat.UncompressedPoint)
        return CKK.EC, {CKA.EC_PARAMS: _curve_oid(key.curve), CKA.EC_POINT: octet_string(point)}
    for curve, cls in _RAW_PUBLIC.items():
        if isinstance(key, cls):
            row = curve_named(curve)
            raw = key.public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
            return row.key_type, {CKA.EC_PARAMS: row.oid, CKA.EC_POINT: octet_string(raw)}
    raise TypeError("import_key takes cryptography's RSA, EC, Ed25519, Ed448, X25519 and X448 "
                    "keys, or the bytes of a secret key")


def certificate_template(certificate: Any, *, label: str | None, id: bytes | None,
                         store: bool) -> dict[int, Any]:
    """The attributes of an X.509 certificate to import (a cryptography Certificate, or
    its DER or PEM bytes)."""
    if isinstance(certificate, (bytes, bytearray, memoryview)):
        raw = bytes(certificate)
        certificate = (x509.load_pem_x509_certificate(raw) if raw.lstrip().startswith(b"-----")
                       else x509.load_der_x509_certificate(raw))
    if not isinstance(certificate, x509.Certificate):
        raise TypeError("import_certificate takes a cryptography x509.Certificate, or DER or "
                        "PEM bytes")
    t: dict[int, Any] = {
        CKA.CLASS: CKO.CERTIFICATE, CKA.CERTIFICATE_TYPE: CKC.X_509, CKA.TOKEN: store,
        CKA.PRIVATE: False, CKA.SUBJECT: certificate.subject.public_bytes(),
        CKA.ISSUER: certificate.issuer.public_bytes(),
        CKA.SERIAL_NUMBER: der_integer(certificate.serial_number),
        CKA.VALUE: certificate.public_bytes(serialization.Encoding.DER),
    }
    if label is not None:
        t[CKA.LABEL] = label
    if id is not None:
        t[CKA.ID] = id
    return t
