"""A PIN given to Login, LoginUser, InitPIN, SetPIN or InitToken never appears in
what an error tells (its text, repr, arguments, the exceptions chained to it)
nor in what the process writes, on any failing path: provider refusals,
refused arguments beside the PIN, and a str PIN that is not valid UTF-8."""
import pytest

import llcalls
from llcalls import S, SLOT, USER

MARK = "7f3a9c"
PIN = "PIN-%s-secret" % MARK
UNENCODABLE = "PIN-%s-\udcff-secret" % MARK  # no UTF-8: the text of the error is masked


def _told(e):
    out = []
    while e is not None:
        out += [str(e), repr(e), repr(e.args)]
        if isinstance(e, UnicodeError):
            out.append(repr(getattr(e, "object", "")))
        e = e.__cause__ or e.__context__
    return "\n".join(out)


def _leaks(text):
    low = text.lower()
    return MARK in low or MARK.encode().hex() in low or PIN.encode().hex() in low


# (label, member to refuse or None, the call with the secret in `pin`)
CALLS = [
    ("login", "Login", lambda lib, pin: lib.Login(S, USER, pin)),
    ("login-user", "LoginUser", lambda lib, pin: lib.LoginUser(S, USER, pin, "user")),
    ("init-pin", "InitPIN", lambda lib, pin: lib.InitPIN(S, pin)),
    ("set-pin-old", "SetPIN", lambda lib, pin: lib.SetPIN(S, pin, "new")),
    ("set-pin-new", "SetPIN", lambda lib, pin: lib.SetPIN(S, "old", pin)),
    ("init-token", "InitToken", lambda lib, pin: lib.InitToken(SLOT, pin, "label")),
]

REFUSED_ARGUMENTS = [
    ("login-bad-session", lambda lib: lib.Login("s", USER, PIN)),
    ("login-bad-user", lambda lib: lib.Login(S, 2**64, PIN)),
    ("login-extra", lambda lib: lib.Login(S, USER, PIN, PIN)),
    ("login-keyword", lambda lib: lib.Login(S, USER, pin=PIN, pn=PIN)),
    ("login-user-bad-name", lambda lib: lib.LoginUser(S, USER, PIN, 5)),
    ("set-pin-bad-new", lambda lib: lib.SetPIN(S, PIN, 5)),
    ("init-token-long-label", lambda lib: lib.InitToken(SLOT, PIN, "x" * 40)),
    ("init-token-bad-slot", lambda lib: lib.InitToken(-1, PIN, "label")),
]


def _check(capfd, run, expected):
    with pytest.raises(expected) as raised:
        run()
    out, err = capfd.readouterr()
    assert not _leaks(_told(raised.value)), _told(raised.value)
    assert not _leaks(out + err)


@pytest.mark.parametrize("code", [0xA0, 0x8000AB00, 2**40])  # PIN_INCORRECT, vendor, unknown
@pytest.mark.parametrize("label, member, call", CALLS, ids=[c[0] for c in CALLS])
def test_a_refusal_tells_no_pin(lowlevel, lib, provider, require, capfd, label, member, call,
                                code):
    require(llcalls.BY_NAME[member])
    provider.rv(member, code)
    _check(capfd, lambda: call(lib, PIN), lowlevel.CryptokiException)


@pytest.mark.parametrize("label, member, call", CALLS, ids=[c[0] for c in CALLS])
def test_a_pin_that_is_no_utf8_is_masked(lib, provider, capfd, label, member, call):
    _check(capfd, lambda: call(lib, UNENCODABLE), UnicodeEncodeError)
    assert provider.log() == []


@pytest.mark.parametrize("label, call", REFUSED_ARGUMENTS, ids=[c[0] for c in REFUSED_ARGUMENTS])
def test_refused_arguments_tell_no_pin(lib, provider, capfd, label, call):
    _check(capfd, lambda: call(lib), (TypeError, ValueError, OverflowError))
    assert provider.log() == []
