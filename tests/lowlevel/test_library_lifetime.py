"""How long a provider stays loaded and initialised: calls inside it while
another thread closes, finalises or closes sessions; the collector; fork()."""
import _ctypes
import gc
import os
import signal
import subprocess
import sys
import textwrap
import time
import traceback

import pytest

import fakep11
from llhelpers import (build_exitprobe, join_all, logged_in_session, rsa_templates, slot_by_label,
                       softhsm_library, start)
from tarnel import CKM


def order(provider, *names):
    """The functions of `names` in the order their calls ended."""
    wanted = {"C_" + n for n in names}
    return [e["fn"][2:] for e in provider.log() if e["fn"] in wanted]


def parked(provider, fn, call, *args):
    """A thread inside `fn`, parked in the fake until released."""
    provider.block(fn)
    worker = start(call, *args)
    assert provider.wait_blocked(fn)
    return worker


# What must not overlap a call inside the provider, and what each leaves behind.
ALONE = [("close", lambda lib: lib.close(), "Finalize"),
         ("Finalize", lambda lib: lib.Finalize(), "Finalize"),
         ("CloseAllSessions", lambda lib: lib.CloseAllSessions(1), "CloseAllSessions")]


@pytest.mark.parametrize("name, action, logged", ALONE, ids=[a[0] for a in ALONE])
def test_what_must_run_alone_waits_for_the_call_inside(lib, provider, name, action, logged):
    lib.Initialize()
    session = lib.OpenSession(1)
    inside = parked(provider, "GenerateKeyPair", lib.GenerateKeyPair, session, 1)
    provider.clear_concurrency()
    waiting = start(action, lib)
    time.sleep(0.2)
    # Not entered while the call is inside.
    assert waiting.is_alive() and provider.calls(logged) == 0
    if name == "close":
        with pytest.raises(ValueError, match="closed"):
            lib.GetInfo()  # closed at once for new calls
    provider.release("GenerateKeyPair")
    join_all([inside, waiting])
    assert inside.result == (100, 101)  # the call finished as if alone
    assert order(provider, "GenerateKeyPair", logged) == ["GenerateKeyPair", logged]
    assert provider.most_concurrent() == 1


def test_calls_wait_while_something_runs_alone(lib, provider):
    session = lib.OpenSession(1)
    provider.block("Finalize")
    finalizing = start(lib.Finalize)
    assert provider.wait_blocked("Finalize")
    later = start(lib.GenerateRandom, session, 4)
    time.sleep(0.1)
    assert later.is_alive() and provider.calls("GenerateRandom") == 0
    provider.release("Finalize")
    join_all([finalizing, later])
    assert order(provider, "Finalize", "GenerateRandom") == ["Finalize", "GenerateRandom"]


def test_a_notification_cannot_wait_for_its_own_call(lib, provider):
    """From inside a provider call, what runs alone would wait for itself:
    it refuses; other calls go through."""
    seen = []

    def notified(session, event):
        seen.append(lib.GetSessionInfo(session).slotID)
        for action in (lib.Finalize, lib.close, lambda: lib.CloseAllSessions(1)):
            with pytest.raises(RuntimeError, match="inside a call into this provider"):
                action()
            seen.append("refused")

    lib.Initialize()
    session = lib.OpenSession(1, notify=notified)
    provider.notify_during("GenerateRandom", 0)
    assert lib.GenerateRandom(session, 4) == b"\x42" * 4
    assert seen == [1, "refused", "refused", "refused"]
    assert not lib.closed and lib.initialized and provider.calls("Finalize") == 0


def test_close_session_waits_for_the_call_on_that_session(lib, provider):
    session, other = lib.OpenSession(1), lib.OpenSession(1)
    signing = parked(provider, "Sign", lib.Sign, session, b"data", 1, 7)
    closing = start(lib.CloseSession, session)
    assert lib.GenerateRandom(other, 4) == b"\x42" * 4  # another session is not held up
    time.sleep(0.1)
    assert closing.is_alive() and provider.calls("CloseSession") == 0
    provider.release("Sign")
    join_all([signing, closing])
    assert signing.result == b"data"
    assert order(provider, "Sign", "CloseSession") == ["Sign", "CloseSession"]
    assert provider.most_concurrent(session) == 1


def test_close_during_a_long_softhsm_key_generation(lowlevel, softhsm_lib):
    label = "lowlevel-close-during-keygen"
    with softhsm_library(lowlevel, softhsm_lib, label) as lib:
        session = logged_in_session(lib, slot_by_label(lib, label))
        made = start(lib.GenerateKeyPair, session, CKM.RSA_PKCS_KEY_PAIR_GEN,
                     *rsa_templates(4096))
        time.sleep(0.05)
        lib.close()  # waits for the key generation, then finalises
        join_all([made])
        public, private = made.result
        assert public != private and lib.closed


def mapped(path):
    with open("/proc/self/maps") as maps:
        return any(line.rstrip().endswith(path) for line in maps)


def test_a_closed_library_stays_loaded_until_the_call_inside_returns(lowlevel, fake_paths):
    """With nothing to finalise, close() returns at once; the provider is
    unloaded when the last call inside it has returned."""
    path = fakep11.copy_library(fake_paths[0], os.path.dirname(fake_paths[0]),
                                "libfake-unloaded.so")
    driver = fakep11.Fake(path)  # a provider of its own: only this test loads it
    driver.reset()
    driver.delay("GenerateRandom", 300)
    lib = lowlevel.Library(path)
    _ctypes.dlclose(driver.lib._handle)  # the library's handle is the only one left
    del driver
    inside = start(lib.GenerateRandom, 1, 4)
    time.sleep(0.1)
    lib.close()
    assert lib.closed and mapped(path)
    join_all([inside])
    assert inside.result == b"\x42" * 4 and not mapped(path)


def test_a_library_collected_during_the_run_finalises_what_it_initialised(provider, lowlevel):
    lib = lowlevel.Library(provider.path)
    lib.Initialize()
    cycle = [lib, lib.OpenSession(1, notify=lambda s, e: cycle)]
    cycle.append(cycle)
    del lib, cycle
    assert provider.calls("Finalize") == 0
    gc.collect()
    assert provider.calls("Finalize") == 1 and not provider.initialized()


# A child interpreter that initialises the fake and leaves its library to
# the interpreter's shutdown; the probe writes down, once the interpreter has
# finished, what the fake saw.
EXIT_CHILD = """
import ctypes, sys
sys.path.insert(0, {support!r})
import fakep11
ctypes.CDLL({probe!r}).exitprobe_watch({fake!r}.encode(), {out!r}.encode())
fakep11.Fake({fake!r}).reset()
import tarnel.lowlevel as lowlevel
lib = lowlevel.Library({fake!r})
lib.Initialize()
{leave}
"""
LEFT = {
    "closed": ("lib.close()", "finalize=1"),
    "a global": ("", "finalize=0"),
    "in a cycle": ("c = [lib]; c.append(c); del lib, c", "finalize=0"),
    "held by its own type": ("lowlevel.Library.kept = lib; del lib", "finalize=0"),
    # Freed as its type is cleared, which then reaches no module state.
    "held by a traceback in a cycle": (textwrap.dedent("""
        def fail(lib):
            raise ValueError
        try:
            fail(lib)
        except ValueError as e:
            kept = e
        kept.cycle = kept
        del lib"""), "finalize=0"),
}


@pytest.mark.parametrize("left", LEFT)
def test_no_finalisation_by_the_collector_at_exit(fake_paths, tmp_path, left):
    leave, expected = LEFT[left]
    out = tmp_path / "probe.txt"
    probe = build_exitprobe(os.path.dirname(fake_paths[0]))
    script = EXIT_CHILD.format(support=os.path.dirname(fakep11.__file__), probe=probe,
                               fake=fake_paths[0], out=str(out), leave=leave)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0 and done.stderr == "", done.stderr
    assert out.read_text().split() == ["initialize=1", expected]


def in_child(body, seconds=20):
    """Runs body() in a forked child; its exit code (0: body returned true),
    or None if it had not ended within `seconds` (it is killed then)."""
    pid = os.fork()
    if pid == 0:  # the child: never back into pytest
        code = 3
        try:
            code = 0 if body() else 1
        except BaseException:
            traceback.print_exc()
        finally:
            os._exit(code)
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.02)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    return None


def test_a_forked_child_initialises_the_provider_again(lib, provider):
    session = lib.OpenSession(1)

    def child():
        with pytest.raises(RuntimeError, match="a fork of the one that loaded the provider"):
            lib.GenerateRandom(session, 4)
        lib.Initialize()
        own = lib.OpenSession(1)
        assert lib.GenerateRandom(own, 4) == b"\x42" * 4 and lib.initialized
        lib.Finalize()
        return True

    assert in_child(child) == 0
    assert lib.GenerateRandom(session, 4) == b"\x42" * 4  # the parent's stays as it was


@pytest.mark.parametrize("locking", ["os", "none"])
def test_a_child_forked_while_calls_are_inside(provider, libraries, locking):
    """Threads of the parent inside the provider (one of them holding the
    serial lock, one waiting for a slot event) do not exist in the child:
    nothing they held may hold up the child's own calls."""
    lib = libraries(provider.path, locking=locking)
    lib.Initialize()
    provider.slot_events()
    assert lib.WaitForSlotEvent(timeout=0.05) is None  # leaves our thread waiting (os)
    inside = parked(provider, "GenerateKeyPair", lib.GenerateKeyPair, lib.OpenSession(1), 1)

    def child():
        lib.Initialize()
        assert lib.GenerateRandom(lib.OpenSession(1), 4) == b"\x42" * 4
        provider.post_slot_event(9)
        assert lib.WaitForSlotEvent(timeout=5) == 9
        lib.Finalize()  # no call of the child is inside
        return True

    assert in_child(child) == 0
    provider.release("GenerateKeyPair")
    join_all([inside])
