"""What to do about an error, added to its one-line message.

The low level says what the token answered (`C_Login: CKR_PIN_INCORRECT (0xA0): ...`);
this layer adds, for the answers a user can act on, what to do next.  The error keeps
its class, `.code` and `.function`; only its message grows, and it pickles as it is.
Nothing given by the caller goes into a message but names the caller chose to show
(labels, mechanism names), never a PIN, key or data.
"""
from __future__ import annotations

from tarnel.constants import CKR
from tarnel.errors import CryptokiException

ADVICE: dict[int, str] = {
    CKR.PIN_INCORRECT: "check the PIN: every wrong try counts towards locking it",
    CKR.PIN_INVALID: "the PIN has characters this token does not take",
    CKR.PIN_LEN_RANGE: "the PIN is too short or too long for this token "
                       "(token.info.min_pin_length .. max_pin_length)",
    CKR.PIN_EXPIRED: "the PIN has expired: set a new one with token.set_pin(old, new)",
    CKR.PIN_LOCKED: "the PIN is locked after too many wrong tries: the security officer "
                    "must set a new one (token.init_pin(so_pin, pin)), or the token be "
                    "initialised again",
    CKR.PIN_TOO_WEAK: "choose a stronger PIN",
    CKR.USER_NOT_LOGGED_IN: "log in first: open the session with pin= (or so_pin=)",
    CKR.USER_PIN_NOT_INITIALIZED: "the token has no user PIN yet: set one with "
                                  "token.init_pin(so_pin, pin)",
    CKR.USER_ANOTHER_ALREADY_LOGGED_IN: "the token is logged in as the other user: close "
                                        "those sessions first",
    CKR.USER_TYPE_INVALID: "the token does not know that kind of user",
    CKR.SESSION_READ_ONLY: "the session is read-only: open it with rw=True (or make a "
                           "session object with store=False)",
    CKR.SESSION_READ_WRITE_SO_EXISTS: "a read/write security officer session is open: "
                                      "close it first",
    CKR.SESSION_COUNT: "the token has no more sessions to give: close some",
    CKR.SESSION_HANDLE_INVALID: "the session is closed: use objects from a session that "
                                "is open",
    CKR.SESSION_CLOSED: "the session is closed: use objects from a session that is open",
    CKR.MECHANISM_INVALID: "the token does not offer this mechanism for this key: "
                           "token.mechanisms lists what it has",
    CKR.MECHANISM_PARAM_INVALID: "the token refused the mechanism's parameters",
    CKR.KEY_FUNCTION_NOT_PERMITTED: "the key's usage flags do not allow this: make the key "
                                    "with usage= naming it",
    CKR.KEY_TYPE_INCONSISTENT: "this mechanism is not for this type of key",
    CKR.KEY_HANDLE_INVALID: "the key is gone: destroyed, or a session key whose session "
                            "was closed",
    CKR.OBJECT_HANDLE_INVALID: "the object is gone: destroyed, or a session object whose "
                               "session was closed",
    CKR.KEY_SIZE_RANGE: "the token does not take keys of this size for this mechanism: "
                        "token.mechanism_info(...) gives the range",
    CKR.KEY_UNEXTRACTABLE: "the key may not leave the token: only keys made with "
                           "extractable=True can be wrapped",
    CKR.KEY_NOT_WRAPPABLE: "the key may not be wrapped with this key",
    CKR.CURVE_NOT_SUPPORTED: "the token does not support this curve",
    CKR.DOMAIN_PARAMS_INVALID: "the token does not support these domain parameters "
                               "(this curve)",
    CKR.ATTRIBUTE_READ_ONLY: "this attribute cannot be set or changed on this object",
    CKR.ATTRIBUTE_SENSITIVE: "the token will not reveal this attribute of a sensitive key",
    CKR.ATTRIBUTE_TYPE_INVALID: "objects of this kind do not have this attribute",
    CKR.ATTRIBUTE_VALUE_INVALID: "the token refused an attribute's value",
    CKR.TEMPLATE_INCOMPLETE: "the token needs more attributes to make this object",
    CKR.TEMPLATE_INCONSISTENT: "the attributes given contradict each other for this token",
    CKR.SIGNATURE_INVALID: "the signature does not match the data and the key",
    CKR.SIGNATURE_LEN_RANGE: "the signature has the wrong length for this key",
    CKR.DATA_LEN_RANGE: "the data is too long or too short for this mechanism and key",
    CKR.DATA_INVALID: "the data does not suit this mechanism",
    CKR.ENCRYPTED_DATA_INVALID: "the ciphertext is damaged, or not for this key and "
                                "mechanism",
    CKR.ENCRYPTED_DATA_LEN_RANGE: "the ciphertext has a wrong length for this mechanism",
    CKR.WRAPPED_KEY_INVALID: "the wrapped key is damaged, or not for this key and "
                             "mechanism",
    CKR.OPERATION_ACTIVE: "another operation is under way on this session: finish it, or "
                          "give each thread a session of its own (token.pool)",
    CKR.TOKEN_NOT_PRESENT: "the token was removed: insert it and find it again with "
                           "library.token(...)",
    CKR.DEVICE_REMOVED: "the token was removed: insert it and find it again with "
                        "library.token(...)",
    CKR.TOKEN_NOT_RECOGNIZED: "the provider does not recognise the token in this slot",
    CKR.TOKEN_WRITE_PROTECTED: "the token is write-protected",
    CKR.DEVICE_MEMORY: "the token has no room left: destroy objects you no longer need",
    CKR.RANDOM_NO_RNG: "the token has no random number generator",
    CKR.RANDOM_SEED_NOT_SUPPORTED: "the token does not take seeds for its random numbers",
    CKR.FUNCTION_NOT_SUPPORTED: "the provider does not offer this function",
    CKR.CRYPTOKI_NOT_INITIALIZED: "the provider is not initialised: use the library inside "
                                  "`with tarnel.Library(...)`",
}


def explain(error: CryptokiException, context: str | None = None) -> CryptokiException:
    """`error` with what to do added to its message (once), and `context` (what the
    layer was doing, in the user's terms) before it."""
    if getattr(error, "_advised", False):
        return error
    code = getattr(error, "code", None)
    advice = ADVICE.get(code) if isinstance(code, int) else None
    if advice or context:
        text = str(error.args[0]) if error.args else type(error).__name__
        if context:
            text = "%s (%s)" % (text, context)
        if advice:
            text = "%s; %s" % (text, advice)
        error.args = (text,)
    error._advised = True  # type: ignore[attr-defined]
    return error


def own_error(cls: type[CryptokiException], code: int, function: str | None,
              text: str) -> CryptokiException:
    """An error of a return code that this layer finds itself, shaped as the low level
    shapes the provider's: `.code`, `.function` (None where no function was called)
    and a one-line message."""
    name = CKR.name(code) or "0x%X" % code
    head = "%s: " % function if function else ""
    error = cls("%sCKR_%s (0x%X): %s" % (head, name, code, text))
    error.code = code  # type: ignore[attr-defined]
    error.function = function  # type: ignore[attr-defined]
    return explain(error)
