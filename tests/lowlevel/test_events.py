"""The provider's notifications and slot events."""
import _thread
import os
import signal
import sys
import threading
import time

import pytest

from llhelpers import join_all, start
from tarnel import CKF, CKN, CKR

# ---- notifications -------------------------------------------------------------------------


def test_notifications_reach_the_callback_from_any_thread(lib, provider):
    seen = []
    main = threading.get_ident()

    def notified(session, event):
        seen.append((session, event, threading.get_ident() == main))

    provider.notify_during("OpenSession", 3)
    session = lib.OpenSession(1, notify=notified)
    assert seen == [(session, 3, True)]  # during the call that opens it
    provider.notify_during("GenerateRandom", CKN.SURRENDER)
    lib.GenerateRandom(session, 4)
    provider.notify_thread_during("GenerateRandom", 5)  # the fake's own thread, during the call
    lib.GenerateRandom(session, 4)
    provider.join_threads()
    assert provider.notify(session, 6) == 0 and provider.notify_thread(session, 7) == 0
    assert seen[1:] == [(session, 0, True), (session, 5, False), (session, 6, True),
                        (session, 7, False)]
    assert [e["notified"] for e in provider.log() if e.get("notified")] == [[0], [0], [0]]


@pytest.mark.parametrize("gone", ["CloseSession", "CloseAllSessions", "Finalize", "close"])
def test_a_late_notification_reaches_nothing(lib, provider, gone):
    seen = []
    session = lib.OpenSession(1, notify=lambda s, e: seen.append(e))
    {"CloseSession": lambda: lib.CloseSession(session),
     "CloseAllSessions": lambda: lib.CloseAllSessions(1),
     "Finalize": lib.Finalize, "close": lib.close}[gone]()
    # The fake keeps the closed session's callback and calls it anyway.
    assert provider.notify(session, 0) == 0 and provider.notify_thread(session, 0) == 0
    assert seen == []


def test_a_callback_that_raises_goes_to_the_unraisable_hook(lib, provider, monkeypatch):
    reported = []
    monkeypatch.setattr(sys, "unraisablehook", reported.append)

    def notified(session, event):
        raise RuntimeError("callback failed")

    session = lib.OpenSession(1, notify=notified)
    assert provider.notify(session, 0) == 0  # the provider still gets CKR.OK
    assert len(reported) == 1
    assert isinstance(reported[0].exc_value, RuntimeError)
    assert reported[0].object is notified
    assert lib.GenerateRandom(session, 4) == b"\x42" * 4  # nothing left pending


# ---- WaitForSlotEvent ----------------------------------------------------------------------

# How the fake answers waits, and how the library is set up for them.
PROVIDERS = {
    "blocks": dict(blocking=True, locking="os"),
    "answers only CKF.DONT_BLOCK": dict(blocking=False, locking="os"),
    "called one at a time": dict(blocking=True, locking="none"),
    "initialised by someone else": dict(blocking=True, locking="interpreter"),
}


@pytest.fixture(params=list(PROVIDERS))
def waiting(request, provider, libraries):
    """A library on the fake with slot events on, as each kind of provider."""
    kind = PROVIDERS[request.param]
    provider.slot_events(blocking=kind["blocking"])
    if kind["locking"] == "interpreter":
        provider.track_initialize()
        assert provider.lib.C_Initialize(None) == 0
    lib = libraries(provider.path, locking="none" if kind["locking"] == "none" else "os")
    lib.Initialize()
    assert lib.locking == {"os": "os", "none": "serial"}.get(kind["locking"], kind["locking"])
    return lib


def elapsed(call, *args, **kwargs):
    started = time.perf_counter()
    result = call(*args, **kwargs)
    return result, time.perf_counter() - started


def test_a_posted_event_gives_its_slot(waiting, provider):
    provider.post_slot_event(3)
    assert waiting.WaitForSlotEvent(timeout=10) == 3
    provider.post_slot_event(4)
    assert waiting.WaitForSlotEvent(CKF.DONT_BLOCK) == 4
    provider.post_slot_event(5, after_ms=150)
    slot, took = elapsed(waiting.WaitForSlotEvent, timeout=10)
    assert slot == 5 and 0.1 < took < 2


def test_no_event_gives_none(waiting):
    slot, took = elapsed(waiting.WaitForSlotEvent, CKF.DONT_BLOCK)
    assert slot is None and took < 0.5  # at once, not after a timeout
    slot, took = elapsed(waiting.WaitForSlotEvent, timeout=0.2)
    assert slot is None and 0.2 <= took < 2


@pytest.mark.parametrize("endless", [float("inf"), 1e300])
def test_a_timeout_past_any_deadline_waits_without_limit(waiting, provider, endless):
    provider.post_slot_event(5, after_ms=150)
    slot, took = elapsed(waiting.WaitForSlotEvent, timeout=endless)
    assert slot == 5 and 0.1 < took < 2  # not None at once


@pytest.mark.parametrize("timeout", [-0.5, float("nan")])
def test_a_timeout_that_is_no_length_is_refused(lib, timeout):
    with pytest.raises(ValueError, match="timeout must be None or at least 0"):
        lib.WaitForSlotEvent(timeout=timeout)


def test_an_event_after_the_wait_gave_up_comes_with_the_next_wait(waiting, provider):
    assert waiting.WaitForSlotEvent(timeout=0.05) is None
    provider.post_slot_event(2)
    time.sleep(0.05)
    assert waiting.WaitForSlotEvent(CKF.DONT_BLOCK) == 2
    assert waiting.WaitForSlotEvent(CKF.DONT_BLOCK) is None


INTERRUPTS = {"interrupt_main": _thread.interrupt_main,
              "SIGINT": lambda: os.kill(os.getpid(), signal.SIGINT)}


def interrupt_wait(lib, interrupt, **kwargs):
    """Interrupts a wait from another thread once it is under way; the time
    from the interrupt to KeyboardInterrupt."""
    sent = []

    def later():
        time.sleep(0.3)
        sent.append(time.perf_counter())
        interrupt()

    timer = start(later)
    with pytest.raises(KeyboardInterrupt):
        lib.WaitForSlotEvent(timeout=10, **kwargs)
    raised = time.perf_counter()
    join_all([timer])
    return raised - sent[0]


@pytest.mark.parametrize("interrupt", INTERRUPTS)
def test_ctrl_c_interrupts_a_wait_at_once(waiting, provider, interrupt, ctrl_c):
    assert interrupt_wait(waiting, INTERRUPTS[interrupt]) < 0.1
    provider.post_slot_event(6)  # the wait given up still answers the next
    assert waiting.WaitForSlotEvent(timeout=5) == 6


def test_ctrl_c_interrupts_a_wait_on_softhsm(lowlevel, softhsm_lib, ctrl_c):
    with lowlevel.Library(softhsm_lib) as lib:
        lib.Initialize()
        assert lib.WaitForSlotEvent(CKF.DONT_BLOCK) is None
        assert interrupt_wait(lib, _thread.interrupt_main) < 0.1


def calls_inside(provider):
    provider.clear_concurrency()
    return provider.most_concurrent()


def eventually(predicate, seconds=2):
    deadline = time.monotonic() + seconds
    while not predicate():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


def test_finalize_releases_a_blocked_wait(lib, provider, lowlevel):
    provider.slot_events()
    waiting = start(lib.WaitForSlotEvent)
    assert eventually(lambda: calls_inside(provider) == 1)  # our thread, inside the provider
    lib.Finalize()
    with pytest.raises(lowlevel.CryptokiException) as released:
        join_all([waiting])
    assert released.value.code == CKR.CRYPTOKI_NOT_INITIALIZED
    assert eventually(lambda: calls_inside(provider) == 0)
    lib.Initialize()
    provider.post_slot_event(2)
    assert lib.WaitForSlotEvent(timeout=5) == 2


def test_an_answer_from_before_finalize_is_not_the_next_event(lib, provider):
    provider.slot_events()
    assert lib.WaitForSlotEvent(timeout=0.05) is None  # our thread stays in the provider
    lib.Finalize()  # ... and leaves it with CKR.CRYPTOKI_NOT_INITIALIZED
    assert eventually(lambda: calls_inside(provider) == 0)
    lib.Initialize()
    provider.post_slot_event(7)
    assert lib.WaitForSlotEvent(timeout=5) == 7


def test_a_closed_librarys_thread_takes_no_later_event(lowlevel, provider, libraries):
    """A wait that gives up at once leaves a thread that may not be inside the
    provider yet when its library closes: it must not begin to wait then, or
    it takes the event meant for the next user of the provider."""
    provider.slot_events()
    other = libraries(provider.path)
    for _ in range(50):
        closed = lowlevel.Library(provider.path)
        closed.Initialize()
        assert closed.WaitForSlotEvent(timeout=0) is None
        closed.close()
        provider.post_slot_event(3)
        assert other.WaitForSlotEvent(timeout=2) == 3
