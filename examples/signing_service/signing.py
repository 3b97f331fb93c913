"""A small signing service: ECDSA P-256 signatures with a key kept on a PKCS#11 token.

The kind of code tarnel.testing is for.  It talks to a token, and what goes
wrong there (a wrong or locked PIN, a card pulled out halfway, a token with
no room left) must reach its callers as errors they can act on, with nothing
left open behind.  test_signing.py tests it on tarnel's scripted provider,
and on a real SoftHSM2 token where SoftHSM2 is installed.
"""
from __future__ import annotations

import contextlib
from collections.abc import Iterator

import tarnel
from tarnel import CKK


class SigningError(Exception):
    """The token would not sign; the message says why, for people."""


class WrongPin(SigningError):
    pass


class PinLocked(SigningError):
    pass


class TokenUnavailable(SigningError):
    """The token is not there, or went away while we used it."""


class TokenFull(SigningError):
    pass


class NoSuchKey(SigningError):
    pass


# What the token says, and what our callers hear.
_REASONS: list[tuple[type[Exception], type[SigningError], str]] = [
    (tarnel.Epin_incorrect, WrongPin, "the PIN is wrong"),
    (tarnel.Epin_len_range, WrongPin, "the PIN is wrong"),
    (tarnel.Epin_locked, PinLocked, "the PIN is locked: ask for it to be reset"),
    (tarnel.NoSuchToken, TokenUnavailable, "the token is not inserted"),
    (tarnel.Etoken_not_present, TokenUnavailable, "the token is not inserted"),
    (tarnel.Edevice_removed, TokenUnavailable, "the token was removed"),
    (tarnel.Esession_closed, TokenUnavailable, "the token closed our session"),
    (tarnel.Esession_handle_invalid, TokenUnavailable, "the token forgot our session"),
    (tarnel.Edevice_memory, TokenFull, "the token has no room left"),
    (tarnel.NoSuchObject, NoSuchKey, "the token has no such key"),
]


@contextlib.contextmanager
def _session(module: str, token_label: str, pin: str) -> Iterator[tarnel.Session]:
    """A read/write session logged in as the user on the token labelled `token_label`;
    what goes wrong arrives as a SigningError."""
    try:
        with tarnel.Library(module) as library:
            with library.token(label=token_label).session(rw=True, pin=pin) as session:
                yield session
    except (tarnel.CryptokiException, LookupError) as error:
        for cause, ours, reason in _REASONS:
            if isinstance(error, cause):
                raise ours(reason) from error
        raise


def create_key(module: str, token_label: str, pin: str, key_label: str) -> None:
    """Generates an EC P-256 key pair labelled `key_label` on the token, for signing only
    (the private key sensitive and never extractable: tarnel's defaults)."""
    with _session(module, token_label, pin) as session:
        session.generate_keypair(CKK.EC, curve="P-256", label=key_label, usage=("sign",))


def public_key(module: str, token_label: str, pin: str, key_label: str) -> bytes:
    """The public key of the pair, DER (SubjectPublicKeyInfo)."""
    with _session(module, token_label, pin) as session:
        return session.get(tarnel.PublicKey, label=key_label).public_bytes("der")


def sign(module: str, token_label: str, pin: str, key_label: str, data: bytes) -> bytes:
    """The ECDSA signature (SHA-256, DER) of `data` by the key `key_label`."""
    with _session(module, token_label, pin) as session:
        return session.get(tarnel.PrivateKey, label=key_label).sign(data)
