"""Providers that break the rules: members left null, lengths and counts that
change between the size query and the second call or make no sense, and
notifications at any moment, from any thread, into a session that may be gone.

Each case holds for every function of the table it applies to, and the
function works again right afterwards.
"""
import threading
import time

import pytest

import calls
from calls import S, S_HOST, ULONG_MAX

TOO_SMALL = 0x150  # CKR_BUFFER_TOO_SMALL


@pytest.mark.parametrize("row", [r for r in calls.ROWS if r.calls], ids=str)
def test_null_member_is_never_called(ck, fake, row):
    row.prepare(fake)
    fake.null(row.member)
    with pytest.raises(ck.Efunction_not_supported) as info:
        row.run(ck)
    assert info.value.args == (ck.Efunction_not_supported.__doc__,)
    assert fake.calls(row.member) == 0
    row.prepare(fake)  # a reset hands the member back
    assert row.result_ok(row.run(ck))


# ---- what the size query and the second call report -----------------------------

SIZED = [r for r in calls.ROWS if len(r.calls) == 2]
LISTS = {"GetSlotList", "GetMechanismList"}
ROOM = 9


def _grew_past_the_room(row, reported):
    if row.name in LISTS:
        return MemoryError, "Can't set an item"
    return "CryptokiException", "%s reported %d bytes for a buffer of %d bytes" % (
        row.member, calls.to_host(reported), ROOM)


def _unavailable_size(row):
    if row.name in LISTS:
        return MemoryError, "Can't create list"
    return MemoryError, calls.alloc_message(row.name, ULONG_MAX)


# scenario -> (plan for the fake, given the member; outcome; provider calls made)
REPORTS = {
    "too-small-to-the-size-query": (
        lambda f, m: (f.rv(m, TOO_SMALL, nth=0), f.length(m, ROOM, nth=0)),
        lambda row: ("Ebuffer_too_small", None), 1),
    "unavailable-to-the-size-query": (
        lambda f, m: f.length(m, ULONG_MAX, nth=0), _unavailable_size, 1),
    "grew-and-said-so": (
        lambda f, m: f.rv(m, TOO_SMALL, nth=1), lambda row: ("Ebuffer_too_small", None), 2),
    "grew-past-the-room": (
        lambda f, m: f.length(m, ROOM + 1, nth=1),
        lambda row: _grew_past_the_room(row, ROOM + 1), 2),
    "unavailable-to-the-second-call": (
        lambda f, m: f.length(m, ULONG_MAX, nth=1),
        lambda row: _grew_past_the_room(row, ULONG_MAX), 2),
    "shrank": (lambda f, m: f.length(m, 2, nth=1), lambda row: None, 2),
}


@pytest.mark.parametrize("scenario", REPORTS)
@pytest.mark.parametrize("row", SIZED, ids=str)
def test_lengths_a_provider_reports(ck, fake, row, scenario):
    plan, outcome, made = REPORTS[scenario]
    row.prepare(fake)
    delivered = list(range(1, ROOM + 1)) if row.name in LISTS else b"123456789"
    fake.output(row.name, delivered)
    plan(fake, row.member)
    want = outcome(row)
    if want is None:
        assert row.run(ck) == delivered[:2]
    else:
        exc, text = want
        with pytest.raises(calls.exception_class(ck, exc)) as info:
            row.run(ck)
        if text is not None:
            assert info.value.args == (text,)
    assert fake.calls(row.member) == made
    row.prepare(fake)
    assert row.result_ok(row.run(ck))


# ---- notifications ---------------------------------------------------------------

IN_SESSION = [
    pytest.param(row, member, nth, id="%s-%s" % (row.name, label))
    for row in calls.ROWS if row.args[:1] == (S,)
    for member, nth, label in calls.provider_calls(row)
]


@pytest.mark.parametrize("threaded", [False, True], ids=["same-thread", "provider-thread"])
@pytest.mark.parametrize("row, member, nth", IN_SESSION)
def test_notification_during_every_call(ck, fake, row, member, nth, threaded):
    """The script's function re-enters the module and tries to unload it."""
    seen = []
    marker = object()

    def function(session, event, data):
        seen.append((session, event, data, threading.get_ident() == main))
        seen.append(ck.GetSessionInfo(session)["flags"])
        try:
            ck.CloseLibrary()
        except RuntimeError:
            seen.append("refused")

    main = threading.get_ident()
    row.prepare(fake)
    fake.output("OpenSession", [S])
    assert ck.OpenSession(1, 0, {"function": function, "data": marker}) == S_HOST
    (fake.notify_thread_during if threaded else fake.notify_during)(member, 7, nth=nth)
    result = row.run(ck)
    fake.join_threads()
    assert row.result_ok(result)
    if threaded and row.name == "CloseSession":
        assert seen == []  # it arrived once the session was gone
    else:
        assert seen == [(S_HOST, 7, marker, not threaded), 4, "refused"]
    notified = [e for e in fake.log() if e["fn"] == member and e["n"] == nth]
    assert notified[0]["notified"] == [0]
    assert ck.GetInfo()["cryptokiVersion"] == (2, 11)  # still bound


def test_notification_for_a_closed_session_reaches_no_newer_one(ck, fake):
    """A provider that notifies with a closed session's application pointer reaches
    nothing, even when the allocator has handed that session's memory on (glibc
    does at once; the sanitizer's quarantine does not)."""
    fake.quiet(True)
    seen = []

    def function(session, event, data):
        seen.append((session, data))

    # Enough records that the allocator hands freed ones straight back.
    old = [ck.OpenSession(1, 0, {"function": function, "data": "old"}) for _ in range(32)]
    ck.CloseAllSessions(1)
    new = [ck.OpenSession(1, 0, {"function": function, "data": "new"}) for _ in range(32)]
    for handle in old:
        assert fake.notify(handle, 1) == 0  # the provider still holds the old pointers
    assert seen == []
    for handle in new:
        fake.notify(handle, 2)
    assert sorted(seen) == [(h, "new") for h in new]


def test_provider_thread_notifies_while_sessions_come_and_go(ck, fake):
    """A provider thread hammers sessions that the script opens and closes."""
    calls_seen, stop = [], threading.Event()
    handles = list(range(1, 9))

    def function(session, event, data):
        calls_seen.append((session, data))

    def provider():
        while not stop.is_set():
            for h in handles:
                fake.notify(h, 1)  # ctypes lets go of the interpreter lock

    thread = threading.Thread(target=provider)
    thread.start()
    try:
        deadline = time.monotonic() + 1.0
        while time.monotonic() < deadline:
            fake.reset()
            fake.quiet(True)
            opened = [ck.OpenSession(1, 0, {"function": function, "data": h}) for h in handles]
            assert opened == handles
            time.sleep(0)  # the script lets other threads run, here with sessions open
            for h in handles[::2]:
                ck.CloseSession(h)
            ck.CloseAllSessions(1)
    finally:
        stop.set()
        thread.join()
    # Some arrived while open, each with a live session's data (which one is
    # the test above's matter); nothing broke.
    assert calls_seen and all(data in handles for _, data in calls_seen)
    assert ck.GetInfo()["cryptokiVersion"] == (2, 11)


@pytest.mark.parametrize("maximum", [2, 100], ids=["on-the-stack", "in-a-block"])
@pytest.mark.parametrize("claimed", [lambda m: m + 1, lambda m: ULONG_MAX],
                         ids=["one-more", "unavailable"])
def test_more_found_than_asked(ck, fake, maximum, claimed):
    handles = list(range(1000, 1200))
    fake.output("FindObjects", handles)
    fake.length("FindObjects", claimed(maximum))
    assert ck.FindObjects(S, maximum) == handles[:maximum]
