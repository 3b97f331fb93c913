"""What an operation keeps alive: the records its Init gave the provider, which
may keep pointers into them until the operation ends, and nothing past that.

The library holds them on the session's record (sessions it opened), where
the collector sees them: gc.get_referents(lib) lists what it keeps.
"""
import gc
import weakref

import pytest

import llcalls
from llcalls import KEY, MECH

SIGNATURE = b"a signature to keep \x00\xff"


def kept(lib):
    """What the library keeps for its sessions' operations (and its own few objects)."""
    return [o for o in gc.get_referents(lib) if not isinstance(o, (type, list))]


def test_an_int_mechanism_keeps_nothing(lib, provider):
    session = lib.OpenSession(1)
    before = kept(lib)
    for init in ("EncryptInit", "DecryptInit", "SignInit", "VerifyInit", "SignRecoverInit",
                 "VerifyRecoverInit"):
        getattr(lib, init)(session, MECH, KEY)
    lib.DigestInit(session, MECH)
    assert kept(lib) == before


def _signature_kept(lib):
    return any(isinstance(o, tuple) and SIGNATURE in o for o in kept(lib))


# How an operation ends, and the session it was started on.
ENDINGS = {
    "VerifySignature": lambda lib, provider, s: lib.VerifySignature(s, b"data"),
    "VerifySignatureFinal": lambda lib, provider, s: lib.VerifySignatureFinal(s),
    "failed-update": lambda lib, provider, s: _failing(
        lib, provider, "VerifySignatureUpdate", lambda: lib.VerifySignatureUpdate(s, b"part")),
    "SessionCancel": lambda lib, provider, s: lib.SessionCancel(s, 0x2000),  # CKF_VERIFY
    "CloseSession": lambda lib, provider, s: lib.CloseSession(s),
    "CloseAllSessions": lambda lib, provider, s: lib.CloseAllSessions(1),
    "Finalize": lambda lib, provider, s: lib.Finalize(),
}


def _failing(lib, provider, member, call):
    provider.rv(member, 0x5)
    with pytest.raises(Exception):
        call()


@pytest.mark.parametrize("ending", sorted(ENDINGS))
def test_a_signature_given_first_is_kept_until_the_operation_ends(lib, provider, require,
                                                                   ending):
    require(llcalls.BY_NAME["VerifySignatureInit"])
    session = lib.OpenSession(1)
    given = bytearray(SIGNATURE)
    lib.VerifySignatureInit(session, MECH, KEY, given)
    given[:] = b"changed by the caller"  # the library keeps a copy of its own
    lib.VerifySignatureUpdate(session, b"part")
    assert _signature_kept(lib)
    ENDINGS[ending](lib, provider, session)
    assert not _signature_kept(lib)


def test_cancelling_another_operation_keeps_it(lib, provider, require):
    require(llcalls.BY_NAME["VerifySignatureInit"])
    session = lib.OpenSession(1)
    lib.VerifySignatureInit(session, MECH, KEY, SIGNATURE)
    lib.SessionCancel(session, 0x100 | 0x800)  # CKF_ENCRYPT | CKF_SIGN
    assert _signature_kept(lib)


def _mech():
    try:
        from tarnel import mech
    except ImportError:
        pytest.skip("mechanism objects come with tarnel.mech")
    return mech


MECHANISM_ENDINGS = {
    "EncryptFinal": lambda lib, provider, s: lib.EncryptFinal(s),
    "Encrypt": lambda lib, provider, s: lib.Encrypt(s, b"x" * 16),
    "failed-update": lambda lib, provider, s: _failing(
        lib, provider, "EncryptUpdate", lambda: lib.EncryptUpdate(s, b"x" * 16)),
    "SessionCancel": lambda lib, provider, s: lib.SessionCancel(s, 0x100),  # CKF_ENCRYPT
    "CloseSession": lambda lib, provider, s: lib.CloseSession(s),
    "close": lambda lib, provider, s: lib.close(),
}


@pytest.mark.parametrize("ending", sorted(MECHANISM_ENDINGS))
def test_a_mechanism_object_lives_until_its_operation_ends(lib, provider, ending):
    mech = _mech()
    session = lib.OpenSession(1)
    mechanism = mech.AES_CBC(iv=bytes(range(16)))
    alive = weakref.ref(mechanism)
    lib.EncryptInit(session, mechanism, KEY)
    del mechanism
    gc.collect()
    lib.EncryptUpdate(session, b"x" * 16)
    assert alive() is not None
    MECHANISM_ENDINGS[ending](lib, provider, session)
    gc.collect()
    assert alive() is None


@pytest.mark.parametrize("call", ["Encrypt", "EncryptFinal"])
def test_an_operation_left_wanting_room_keeps_its_record(lib, provider, call):
    """A provider that keeps answering CKR_BUFFER_TOO_SMALL still has the
    operation going, and may still read or write its parameter record."""
    mech = _mech()
    session = lib.OpenSession(1)
    mechanism = mech.AES_CBC(iv=bytes(range(16)))
    alive = weakref.ref(mechanism)
    provider.rv("C_" + call, 0x150)  # CKR_BUFFER_TOO_SMALL, every time
    provider.length("C_" + call, 4096)
    args = (b"x" * 16, mechanism, KEY) if call == "Encrypt" else ()
    if call == "EncryptFinal":
        lib.EncryptInit(session, mechanism, KEY)
    del mechanism
    with pytest.raises(Exception):
        getattr(lib, call)(session, *args)
    del args
    gc.collect()
    assert alive() is not None
    lib.SessionCancel(session, 0x100)  # CKF_ENCRYPT: now it is over
    gc.collect()
    assert alive() is None


def test_a_session_opened_elsewhere_keeps_the_record_too(lib, open_library):
    """A session opened by another Library (or by _ck) on the same provider:
    the record still lives as long as the operation it was given to."""
    mech = _mech()
    other = open_library()
    session = other.OpenSession(1)
    mechanism = mech.AES_CBC(iv=bytes(range(16)))
    alive = weakref.ref(mechanism)
    lib.EncryptInit(session, mechanism, KEY)
    del mechanism
    gc.collect()
    assert alive() is not None
    lib.EncryptFinal(session)
    gc.collect()
    assert alive() is None


def test_a_library_freed_by_the_last_collection_at_exit(tmp_path, fake_paths):
    """Held by a failure's traceback, a library is freed at exit after its type
    has lost its module: nothing may be raised from there.  (pytest keeps the
    last failure's traceback; tracemalloc's import sets the order.)"""
    import subprocess
    import sys

    test = tmp_path / "test_exit.py"
    test.write_text(
        "import tracemalloc\n"
        "from tarnel import lowlevel\n"
        "def test_fails():\n"
        "    lib = lowlevel.Library(%r)\n"
        "    lib.close()\n"
        "    assert 0\n" % fake_paths[0])
    done = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                           str(test)], capture_output=True, text=True, cwd=tmp_path)
    assert "1 failed" in done.stdout
    assert "Exception ignored" not in done.stdout + done.stderr, done.stderr
