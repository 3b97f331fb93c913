"""How the command fails: exit status 1 when the provider or token refused (one line
saying what failed, the code's name and what to do), 2 for bad usage.

Nothing the user gave as a secret reaches a message: PINs are never formatted into
one, and the options that name where a PIN comes from are not repeated either (a PIN
typed where its variable's name belongs would show otherwise).
"""
from __future__ import annotations

from tarnel.constants import CKR

TYPE_CHECKING = False
if TYPE_CHECKING:
    from tarnel.errors import CryptokiException

OK, REFUSED, USAGE, INTERRUPTED = 0, 1, 2, 130


class UsageError(Exception):
    """The command line or what it names cannot be used as given: exit status 2."""


class Failure(Exception):
    """The token has not what was asked for, or an operation did not succeed: exit
    status 1, this message."""


_LOGIN = "give --pin-env VAR or --pin-file FILE, or --login to be asked"

# What to do, in the command's terms, for the answers a user can act on.
HINTS: dict[int, str] = {
    CKR.PIN_INCORRECT: "check the PIN: every wrong try counts towards locking it",
    CKR.PIN_INVALID: "the PIN has characters this token does not take",
    CKR.PIN_LEN_RANGE: "the PIN is too short or too long for this token (`tarnel info -t "
                       "TOKEN` shows the lengths it takes)",
    CKR.PIN_EXPIRED: "the PIN has expired: set a new one with `tarnel set-pin`",
    CKR.PIN_LOCKED: "the PIN is locked after too many wrong tries: the security officer can "
                    "set a new one with `tarnel init-pin`",
    CKR.PIN_TOO_WEAK: "choose a stronger PIN",
    CKR.USER_NOT_LOGGED_IN: "log in first: " + _LOGIN,
    CKR.USER_PIN_NOT_INITIALIZED: "the token has no user PIN yet: set one with `tarnel "
                                  "init-pin`",
    CKR.USER_ANOTHER_ALREADY_LOGGED_IN: "the token is logged in as another user: end "
                                        "that user's sessions first",
    CKR.SESSION_READ_WRITE_SO_EXISTS: "a security officer session is open on the token: "
                                      "end it first",
    CKR.SESSION_COUNT: "the token has no more sessions to give: end some of its users",
    CKR.TOKEN_NOT_PRESENT: "insert the token; `tarnel slots` lists what is present",
    CKR.DEVICE_REMOVED: "the token was removed: insert it and try again",
    CKR.TOKEN_NOT_RECOGNIZED: "the provider does not recognise the token in this slot",
    CKR.TOKEN_WRITE_PROTECTED: "the token is write-protected",
    CKR.DEVICE_MEMORY: "the token is full: remove objects you no longer need (`tarnel "
                       "delete`)",
    CKR.DEVICE_ERROR: "the device failed: check it and try again",
    CKR.MECHANISM_INVALID: "the token does not offer this mechanism for this key: `tarnel "
                           "mechanisms` lists what it has",
    CKR.MECHANISM_PARAM_INVALID: "the token refused the mechanism's parameters (for "
                                 "RSA-OAEP some tokens take only --hash sha1)",
    CKR.KEY_FUNCTION_NOT_PERMITTED: "the key's usage does not allow this: make keys with "
                                    "--usage naming it",
    CKR.KEY_TYPE_INCONSISTENT: "this mechanism is not for this kind of key",
    CKR.KEY_SIZE_RANGE: "the token does not take keys of this size: `tarnel mechanisms` "
                        "shows the sizes",
    CKR.KEY_UNEXTRACTABLE: "the key may not leave the token",
    CKR.CURVE_NOT_SUPPORTED: "the token does not support this curve",
    CKR.DOMAIN_PARAMS_INVALID: "the token does not support these parameters (this curve)",
    CKR.TEMPLATE_INCOMPLETE: "the token needs more attributes to make this object",
    CKR.TEMPLATE_INCONSISTENT: "the attributes contradict each other for this token",
    CKR.ATTRIBUTE_VALUE_INVALID: "the token refused one of the object's values",
    CKR.ATTRIBUTE_READ_ONLY: "the token does not let this attribute be set",
    CKR.SIGNATURE_INVALID: "the signature does not match the data and the key (or was "
                           "made with another hash or padding)",
    CKR.SIGNATURE_LEN_RANGE: "the signature has the wrong length for this key",
    CKR.DATA_LEN_RANGE: "the input is too long or too short for this key and mechanism "
                        "(RSA takes a few hundred bytes at most)",
    CKR.DATA_INVALID: "the input does not suit this mechanism",
    CKR.ENCRYPTED_DATA_INVALID: "the input is not a ciphertext of this key and mechanism, "
                                "or it was damaged",
    CKR.ENCRYPTED_DATA_LEN_RANGE: "the input has a wrong length for a ciphertext of this "
                                  "mechanism",
    CKR.AEAD_DECRYPT_FAILED: "the ciphertext was damaged, or is not of this key",
    CKR.RANDOM_NO_RNG: "the token has no random number generator",
    CKR.FUNCTION_NOT_SUPPORTED: "the provider does not offer this",
    CKR.GENERAL_ERROR: "the provider failed: try again, or look at its logs",
}


def refusal(step: str, error: CryptokiException, advice: dict[int, str] | None = None) -> str:
    """The one line of a token's refusal: what failed, the error's own line (the
    function, the code's name and number, what it means) and what to do (`advice`
    for the step, else the hint of the code)."""
    from tarnel._advice import ADVICE

    code = getattr(error, "code", None)
    text = str(error.args[0]) if error.args else type(error).__name__
    # The Pythonic layer's advice speaks of its API; the command gives its own.
    theirs = ADVICE.get(code) if isinstance(code, int) else None
    if theirs and text.endswith("; " + theirs):
        text = text[:-len(theirs) - 2]
    if code is None:
        text = "the provider misbehaved: " + text
    hint = None
    if isinstance(code, int):
        hint = (advice or {}).get(code) or HINTS.get(code)
    line = "%s failed: %s" % (step, text)
    if hint:
        line += "; " + hint
    return " ".join(line.split())
