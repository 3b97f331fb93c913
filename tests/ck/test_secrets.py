"""Secrets stay secret: no PIN, key value or plaintext appears in any exception
(its text, its repr, its arguments, or the exceptions chained to it) or in
anything written to the process's stdout or stderr, on any failing path:
provider refusals, refused arguments around the secret, text that cannot be
encoded, and notifications whose script function or lookup fails."""
import re
import sys

import pytest

import calls
from calls import LABEL, OBJECT_ID, S, VALUE

PIN = b"PIN-7f3a9c-secret"
PLAIN = b"PLAIN-91be7d-secret"
KEY = b"KEY-4c2e88-secret"
MARKS = ("7f3a9c", "91be7d", "4c2e88")
# Text that is no UTF-8: the secret must not ride along in the error either.
UNENCODABLE = "PIN-7f3a9c-\udcff"


def _module_output(capfd):
    """What the process wrote, less the sanitizer's notes on refused allocations."""
    out, err = capfd.readouterr()
    return out, re.sub(r"(?m)^==\d+==WARNING: AddressSanitizer failed to allocate .*\n", "", err)


def _leaks(text):
    low = text.lower()
    return [m for m in MARKS if m in low or m.encode().hex() in low]


def _told(e):
    """Everything an exception tells: texts, reprs and arguments of it and its chain."""
    out = []
    while e is not None:
        out += [str(e), repr(e), repr(e.args)]
        e = e.__cause__ or e.__context__
    return "\n".join(out)


def _value(v):
    return [(VALUE, KEY), v] if v is not None else [(VALUE, KEY)]


# (label, plan for the fake, the failing call)
REFUSALS = [
    ("login-refused", lambda f: f.rv("Login", 0xA0), lambda ck: ck.Login(S, 1, PIN)),
    ("login-unknown-code", lambda f: f.rv("Login", 0x8000AB00), lambda ck: ck.Login(S, 1, PIN)),
    ("login-bad-session", None, lambda ck: ck.Login("s", 1, PIN)),
    ("login-bad-user", None, lambda ck: ck.Login(S, 2**64, PIN)),
    ("login-extra", None, lambda ck: ck.Login(S, 1, PIN, PIN)),
    ("init-pin-refused", lambda f: f.rv("InitPIN", 0xA1), lambda ck: ck.InitPIN(S, PIN)),
    ("init-pin-extra", None, lambda ck: ck.InitPIN(S, PIN, 1)),
    ("set-pin-refused", lambda f: f.rv("SetPIN", 0xA2), lambda ck: ck.SetPIN(S, PIN, PIN)),
    ("set-pin-bad-new", None, lambda ck: ck.SetPIN(S, PIN, 5)),
    ("init-token-refused", lambda f: f.rv("InitToken", 0xA0),
     lambda ck: ck.InitToken(1, "label", PIN)),
    ("init-token-bad-label", None, lambda ck: ck.InitToken(1, "bad\x00label", PIN)),
    ("encrypt-refused", lambda f: f.rv("Encrypt", 0x21, nth=0), lambda ck: ck.Encrypt(S, PLAIN)),
    ("encrypt-second-call", lambda f: f.rv("Encrypt", 0x150, nth=1),
     lambda ck: ck.Encrypt(S, PLAIN)),
    ("encrypt-overreported", lambda f: f.length("Encrypt", 99, nth=1),
     lambda ck: ck.Encrypt(S, PLAIN)),
    ("encrypt-no-buffer", lambda f: f.length("Encrypt", calls.HUGE, nth=0),
     lambda ck: ck.Encrypt(S, PLAIN)),
    ("sign-refused", lambda f: f.rv("Sign", 0x101), lambda ck: ck.Sign(S, PLAIN)),
    ("sign-bad-session", None, lambda ck: ck.Sign(-2**40, PLAIN)),
    ("verify-refused", lambda f: f.rv("Verify", 0xC0), lambda ck: ck.Verify(S, PLAIN, KEY)),
    ("create-refused", lambda f: f.rv("CreateObject", 0xD1),
     lambda ck: ck.CreateObject(S, _value(None))),
    ("create-bad-later-item", None, lambda ck: ck.CreateObject(S, _value((LABEL, 5)))),
    ("create-bad-type-after", None, lambda ck: ck.CreateObject(S, _value(("type", KEY)))),
    ("create-unsupported", None, lambda ck: ck.CreateObject(S, [(OBJECT_ID, KEY)])),
    ("create-not-a-list", None, lambda ck: ck.CreateObject(S, tuple(_value(None)))),
    ("unwrap-refused", lambda f: f.rv("UnwrapKey", 0x110),
     lambda ck: ck.UnwrapKey(S, calls.RSA_PKCS, 1, KEY, _value(None))),
    ("read-overreported", lambda f: f.attribute(VALUE, KEY, reported=4096),
     lambda ck: ck.GetAttributeValue(S, 1, [(VALUE, b"\x00" * 64)])),
]
UNENCODABLE_CALLS = [
    ("unencodable-pin", lambda ck: ck.Login(S, 1, UNENCODABLE)),
    ("unencodable-new-pin", lambda ck: ck.SetPIN(S, b"old", UNENCODABLE)),
    ("unencodable-plaintext", lambda ck: ck.Encrypt(S, UNENCODABLE)),
    ("unencodable-value", lambda ck: ck.CreateObject(S, [(VALUE, UNENCODABLE)])),
]
CASES = [pytest.param(plan, call, Exception, id=label) for label, plan, call in REFUSALS] + [
    pytest.param(None, call, ValueError, id=label) for label, call in UNENCODABLE_CALLS]


@pytest.mark.parametrize("plan, call, kind", CASES)
def test_failing_calls_tell_no_secret(ck, fake, capfd, plan, call, kind):
    if plan:
        plan(fake)
    with pytest.raises(kind) as info:
        call(ck)
    told = _told(info.value)
    out, err = _module_output(capfd)
    assert not _leaks(told), told
    assert (out, err) == ("", "")


def _notify_and_capture(ck, fake, capfd, monkeypatch, application):
    monkeypatch.setattr(sys, "unraisablehook", sys.__unraisablehook__)  # the default printer
    handle = ck.OpenSession(1, 0, application)
    capfd.readouterr()
    assert fake.notify(handle, 1) == 0
    fake.notify_during("GetSessionInfo", 1)
    ck.GetSessionInfo(handle)
    return capfd.readouterr()


class _CollidesWithFunction:
    """A key of the application dictionary whose comparison fails the lookup."""

    def __hash__(self):
        return hash("function")

    def __eq__(self, other):
        raise ArithmeticError("no comparing")


def _raising(session, event, data):
    raise RuntimeError("the script's own failure")


@pytest.mark.parametrize("application, failure", [
    pytest.param(lambda: {"function": _raising, "data": PIN}, "RuntimeError",
                 id="function-raises"),
    pytest.param(lambda: {"function": _raising, "data": {"pin": PIN, "key": KEY}},
                 "RuntimeError", id="function-raises-nested"),
    pytest.param(lambda: {_CollidesWithFunction(): None, "data": PIN}, "ArithmeticError",
                 id="lookup-fails"),
])
def test_failing_notifications_tell_no_secret(ck, fake, capfd, monkeypatch, application,
                                              failure):
    out, err = _notify_and_capture(ck, fake, capfd, monkeypatch, application())
    reported = [line for line in err.splitlines() if line.startswith(failure + ":")]
    assert len(reported) == 2  # both failures are reported...
    assert not _leaks(out + err), err  # ...without the data
