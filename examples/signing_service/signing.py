"""A small signing service: ECDSA P-256 signatures with a key kept on a PKCS#11 token.

The kind of code tarnel.testing is for.  It talks to a token, and what goes
wrong there (a wrong or locked PIN, a card pulled out halfway, a token with
no room left) must reach its callers as errors they can act on, with nothing
left open behind.  test_signing.py tests it on tarnel's scripted provider,
and on a real SoftHSM2 token where SoftHSM2 is installed.
"""
from __future__ import annotations

import contextlib
import hashlib
from collections.abc import Iterator
from typing import Any

import tarnel
from tarnel import CKA, CKF, CKK, CKM, CKO, CKU
from tarnel.lowlevel import Library

# DER of the object identifier of the curve NIST P-256 (prime256v1).
P256 = bytes.fromhex("06082a8648ce3d030107")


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
_REASONS: list[tuple[type[tarnel.CryptokiException], type[SigningError], str]] = [
    (tarnel.Epin_incorrect, WrongPin, "the PIN is wrong"),
    (tarnel.Epin_len_range, WrongPin, "the PIN is wrong"),
    (tarnel.Epin_locked, PinLocked, "the PIN is locked: ask for it to be reset"),
    (tarnel.Etoken_not_present, TokenUnavailable, "the token is not inserted"),
    (tarnel.Edevice_removed, TokenUnavailable, "the token was removed"),
    (tarnel.Esession_closed, TokenUnavailable, "the token closed our session"),
    (tarnel.Esession_handle_invalid, TokenUnavailable, "the token forgot our session"),
    (tarnel.Edevice_memory, TokenFull, "the token has no room left"),
]


@contextlib.contextmanager
def _session(module: str, token_label: str, pin: str) -> Iterator[tuple[Any, int]]:
    """A read/write session logged in as the user on the token labelled `token_label`;
    the token's errors arrive as SigningErrors."""
    try:
        with Library(module) as library:
            library.Initialize()
            session = library.OpenSession(_slot(library, token_label), CKF.RW_SESSION)
            try:
                library.Login(session, CKU.USER, pin)
                yield library, session
            finally:
                # A token that was removed or closed the session answers with an
                # error here too; the one that matters is the first.
                with contextlib.suppress(tarnel.CryptokiException):
                    library.CloseSession(session)
    except tarnel.CryptokiException as error:
        for code, ours, reason in _REASONS:
            if isinstance(error, code):
                raise ours("%s (%s)" % (reason, getattr(error, "function", "the token"))) from error
        raise


def _slot(library: Any, token_label: str) -> int:
    for slot in library.GetSlotList(True):
        if library.GetTokenInfo(slot).label == token_label:
            return int(slot)
    raise TokenUnavailable("no token labelled %r is inserted" % token_label)


def _find(library: Any, session: int, cls: int, label: str) -> int:
    library.FindObjectsInit(session, {CKA.CLASS: cls, CKA.LABEL: label})
    try:
        found = library.FindObjects(session, 2)
    finally:
        library.FindObjectsFinal(session)
    if len(found) != 1:
        raise NoSuchKey("%d keys are labelled %r" % (len(found), label))
    return int(found[0])


def create_key(module: str, token_label: str, pin: str, key_label: str) -> None:
    """Generates an EC P-256 key pair labelled `key_label` on the token: the private key
    sensitive, never extractable, usable for signing only."""
    with _session(module, token_label, pin) as (library, session):
        library.GenerateKeyPair(
            session, CKM.EC_KEY_PAIR_GEN,
            {CKA.TOKEN: True, CKA.LABEL: key_label, CKA.EC_PARAMS: P256, CKA.VERIFY: True},
            {CKA.TOKEN: True, CKA.LABEL: key_label, CKA.PRIVATE: True, CKA.SENSITIVE: True,
             CKA.EXTRACTABLE: False, CKA.SIGN: True, CKA.KEY_TYPE: CKK.EC})


def public_key(module: str, token_label: str, pin: str, key_label: str) -> bytes:
    """The public point of the key pair (CKA_EC_POINT: a DER OCTET STRING of 04 || x || y)."""
    with _session(module, token_label, pin) as (library, session):
        key = _find(library, session, CKO.PUBLIC_KEY, key_label)
        (point,) = library.GetAttributeValue(session, key, [CKA.EC_POINT])
        return bytes(point)


def sign(module: str, token_label: str, pin: str, key_label: str, data: bytes) -> bytes:
    """The ECDSA signature of SHA-256(data) by the key `key_label`, as r || s (64 bytes).
    The digest is made here: many tokens have only the raw ECDSA mechanism."""
    digest = hashlib.sha256(data).digest()
    with _session(module, token_label, pin) as (library, session):
        key = _find(library, session, CKO.PRIVATE_KEY, key_label)
        return bytes(library.Sign(session, digest, CKM.ECDSA, key))
