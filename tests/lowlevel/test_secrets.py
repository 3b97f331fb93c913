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


WIPE_CHECK = r"""
import ctypes, json, sys
import fakep11
from tarnel import lowlevel
from llcalls import S, SLOT, USER

path, mark = sys.argv[1], sys.argv[2].encode()
process = ctypes.CDLL(None)
process.failalloc_watch.argtypes = [ctypes.c_char_p, ctypes.c_size_t]
process.failalloc_marked.restype = ctypes.c_long
fake = fakep11.Fake(path)
lib = lowlevel.Library(path)
# Long enough that its encoded copy lives in the C heap, where free() is watched.
pin = mark.decode() + "x" * 600
seen = {}

def watched(label, run, refuse=None):
    fake.reset()
    fake.quiet(True)
    if refuse:
        fake.rv(refuse, 0xA0)
    process.failalloc_watch(mark, len(mark))
    try:
        run()
    except Exception:
        pass
    seen[label] = process.failalloc_marked()
    process.failalloc_watch(b"", 0)

watched("control: a copy freed as it is", lambda: bytes(pin.encode()))
for refuse in (None, "Login", "InitPIN", "SetPIN", "InitToken"):
    tag = "refused by %s" % refuse if refuse else "accepted"
    watched("Login " + tag, lambda: lib.Login(S, USER, pin), refuse)
    watched("LoginUser " + tag, lambda: lib.LoginUser(S, USER, pin, "user"), refuse)
    watched("InitPIN " + tag, lambda: lib.InitPIN(S, pin), refuse)
    watched("SetPIN old " + tag, lambda: lib.SetPIN(S, pin, "new"), refuse)
    watched("SetPIN new " + tag, lambda: lib.SetPIN(S, "old", pin), refuse)
    watched("InitToken " + tag, lambda: lib.InitToken(SLOT, pin, "label"), refuse)
watched("refused argument", lambda: lib.SetPIN(S, pin, 5))
print(json.dumps(seen))
"""


def test_a_pin_given_as_str_is_wiped_before_it_is_freed(fake_paths, tmp_path):
    """The encoded copy of a str PIN is zeroed before it goes: a preloaded free()
    searches every block freed during the call for the PIN (tests/support/failalloc.cpp)."""
    import json
    import os
    import subprocess
    import sys

    import leakcheck

    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    env["LD_PRELOAD"] = " ".join(p for p in [leakcheck.build_failalloc(tmp_path),
                                             env.get("LD_PRELOAD", "")] if p)
    env["ASAN_OPTIONS"] = ":".join(p for p in [env.get("ASAN_OPTIONS", ""),
                                               "verify_asan_link_order=0"] if p)
    done = subprocess.run([sys.executable, "-c", WIPE_CHECK, fake_paths[0], "PIN-%s-" % MARK],
                          capture_output=True, text=True, env=env, timeout=120)
    assert done.returncode == 0, done.stderr[-3000:]
    seen = json.loads(done.stdout)
    control = seen.pop("control: a copy freed as it is")
    assert control >= 1  # the watch sees a PIN freed unwiped
    assert seen and all(n == 0 for n in seen.values()), seen
