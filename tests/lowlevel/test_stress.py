"""Threads and lifetimes under load, on the fake: many threads on shared sessions (the
calls on one session never overlap in the provider while other sessions' do), sessions
and libraries closed and finalised by one thread while others are inside calls on them
(each call finishes or fails cleanly, again and again, so the sanitizer build sees any
use after free), and a call that never returns (the rest goes on, Ctrl-C reaches the
main thread).  CK_STRESS_ROUNDS sets the rounds of the repeated tests (default 30)."""
import os
import signal
import threading
import time

import pytest

from llhelpers import join_all, start
from tarnel import lowlevel

ROUNDS = int(os.environ.get("CK_STRESS_ROUNDS", "30"))
THREADS = 16
SESSIONS = 4
MECH = 0x80000123
KEY = 7


def hammer(lib, session, count):
    for _ in range(count):
        assert lib.Sign(session, b"data", MECH, KEY) == b"data"


def test_shared_sessions_run_one_call_at_a_time_each_and_in_parallel_together(lib, provider):
    lib.Initialize()
    sessions = [lib.OpenSession(1) for _ in range(SESSIONS)]
    provider.reset()
    provider.delay("Sign", 2)  # inside the provider long enough to overlap
    workers = [start(hammer, lib, sessions[i % SESSIONS], 25) for i in range(THREADS)]
    join_all(workers)
    assert provider.calls("Sign") == THREADS * 25
    assert [provider.most_concurrent(s) for s in sessions] == [1] * SESSIONS
    assert provider.most_concurrent() > 1


# What one thread does to the others' calls, and what those may then raise.
CLOSINGS = {
    "CloseSession": (lambda lib, sessions: [lib.CloseSession(s) for s in sessions],
                     (lowlevel.Esession_handle_invalid,)),
    "CloseAllSessions": (lambda lib, sessions: lib.CloseAllSessions(1),
                         (lowlevel.Esession_handle_invalid,)),
    "Finalize": (lambda lib, sessions: lib.Finalize(), (lowlevel.Ecryptoki_not_initialized,)),
    "close": (lambda lib, sessions: lib.close(), ()),
}


def signer(lib, session, stop, errors, allowed):
    """Signs until stopped or until the session or library is gone."""
    while not stop.is_set():
        try:
            lib.Sign(session, b"data", MECH, KEY)
        except ValueError as e:  # the library is closed
            assert "closed" in str(e)
            return
        except allowed:
            return
        except Exception as e:  # noqa: BLE001 - reported by the main thread
            errors.append(repr(e))
            return


@pytest.mark.parametrize("closing", list(CLOSINGS))
def test_closing_under_load_again_and_again(provider, fake_paths, closing):
    close, allowed = CLOSINGS[closing]
    for _ in range(ROUNDS):
        provider.reset()
        provider.track_initialize()
        provider.delay("Sign", 1)
        lib = lowlevel.Library(fake_paths[0])
        lib.Initialize()
        sessions = [lib.OpenSession(1) for _ in range(SESSIONS)]
        stop, errors = threading.Event(), []
        workers = [start(signer, lib, sessions[i % SESSIONS], stop, errors, allowed)
                   for i in range(8)]
        time.sleep(0.005)
        close(lib, sessions)
        stop.set()
        join_all(workers)
        assert not errors, errors
        lib.close()
        assert not provider.initialized()


def test_a_call_that_never_returns_stops_only_its_own_session(lib, provider, ctrl_c):
    lib.Initialize()
    stuck, other = lib.OpenSession(1), lib.OpenSession(1)
    provider.reset()
    provider.block("Sign", nth=0)
    inside = start(lib.Sign, stuck, b"data", MECH, KEY)
    assert provider.wait_blocked("Sign")
    try:
        # Other sessions and threads go on.
        assert lib.Sign(other, b"more", MECH, KEY) == b"more"
        assert join_all([start(lib.Digest, other, b"x", MECH)]) == [b"\xab" * 20]
        assert lib.OpenSession(1) and lib.GetInfo().libraryDescription
        # Ctrl-C reaches the main thread: the stuck call does not hold the interpreter.
        threading.Timer(0.1, os.kill, (os.getpid(), signal.SIGINT)).start()
        with pytest.raises(KeyboardInterrupt):
            time.sleep(10)
        assert inside.is_alive()
    finally:
        provider.release("Sign")
    assert join_all([inside]) == [b"data"]
