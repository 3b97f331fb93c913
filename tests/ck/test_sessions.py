"""Sessions, login and notifications, against the fake provider."""
import ctypes
import gc
import sys
import threading
import weakref

import pytest

from records import CK_SESSION_INFO, raw

ULONG_MAX = (1 << (8 * ctypes.sizeof(ctypes.c_ulong))) - 1
EVENT = 0  # CKN_SURRENDER


class App(dict):
    """An application dictionary that can be watched for release."""


class Recorder:
    def __init__(self, result=None):
        self.calls = []
        self.result = result

    def __call__(self, session, event, data):
        self.calls.append((session, event, data, threading.get_ident()))
        return self.result


def _app(data="data", result=None):
    recorder = Recorder(result)
    return App(function=recorder, data=data), recorder


@pytest.fixture
def unraisable(monkeypatch):
    seen = []
    monkeypatch.setattr(sys, "unraisablehook", seen.append)
    return seen


# ---- opening, closing, information, login ----------------------------------------

@pytest.mark.parametrize(
    "flags, seen",
    [(0, 4), (2, 6), (4, 4), (6, 6), (-2147483648, 0x80000004), (2**40, 2**40 | 4)],
)
def test_open_session_always_serial(ck, fake, flags, seen):
    assert ck.OpenSession(-2, flags) == 1
    logged = fake.last("OpenSession")
    assert logged["slotID"] == 0xFFFFFFFE and logged["flags"] == seen
    assert logged["pApplication"] is None and logged["Notify"] is not None
    assert logged["phSession"] is True


def test_open_session_with_an_application_object(ck, fake):
    ck.OpenSession(1, 0, None)  # any object, None included, is an application object
    first = fake.last("OpenSession")
    ck.OpenSession(1, 0, {})
    second = fake.last("OpenSession")
    assert first["pApplication"] and second["pApplication"]
    assert first["pApplication"] != second["pApplication"]
    assert first["Notify"] == second["Notify"]


@pytest.mark.parametrize("handle, seen", [(0x80000001, -2147483647), (0xFFFFFFFF, -1),
                                          (2**33, 2**33)])
def test_session_handles_round_trip(ck, fake, handle, seen):
    fake.output("OpenSession", [handle])
    assert ck.OpenSession(1, 0) == seen
    for name in ("GetSessionInfo", "Logout", "CloseSession"):
        getattr(ck, name)(seen)
        assert fake.last(name)["hSession"] == handle


@pytest.mark.parametrize("args", [(1,), (1, "0"), (1, 0, None, 2), (2**64, 0)])
def test_open_session_arguments(ck, fake, args):
    with pytest.raises((TypeError, OverflowError)):
        ck.OpenSession(*args)
    assert fake.log() == []


def test_session_info(ck, fake):
    fake.output("GetSessionInfo", raw(CK_SESSION_INFO(0x80000000, 3, 6, ULONG_MAX)))
    assert ck.GetSessionInfo(9) == {
        "slotID": -2147483648, "state": 3, "flags": 6, "ulDeviceError": -1,
    }
    assert fake.last("GetSessionInfo") == {"hSession": 9, "pInfo": True}


@pytest.mark.parametrize(
    "name, args, rv, error",
    [
        ("GetSessionInfo", (77,), 0xB3, "Esession_handle_invalid"),
        ("OpenSession", (1, 2), 0xB7, "Esession_read_only_exists"),
        ("CloseSession", (77,), 0xB3, "Esession_handle_invalid"),
        ("CloseAllSessions", (1,), 0x3, "Eslot_id_invalid"),
        ("Login", (5, 7, b"pin"), 0x103, "Euser_type_invalid"),
        ("Logout", (5,), 0x101, "Euser_not_logged_in"),
    ],
)
def test_provider_codes_raise_their_class(ck, fake, name, args, rv, error):
    fake.rv(name, rv)
    with pytest.raises(getattr(ck, error)):
        getattr(ck, name)(*args)


@pytest.mark.parametrize(
    "args, seen",
    [
        ((5, 1), {"userType": 1, "pPin": None, "ulPinLen": 0}),
        ((5, 0, b"\x00pin\x00"), {"userType": 0, "pPin": b"\x00pin\x00".hex(), "ulPinLen": 5}),
        ((5, 7, "p\u00edn"), {"userType": 7, "pPin": "p\u00edn".encode().hex(), "ulPinLen": 4}),
        ((5, -2147483647, b""), {"userType": 0x80000001, "pPin": "", "ulPinLen": 0}),
    ],
)
def test_login_arguments_as_the_provider_sees_them(ck, fake, args, seen):
    assert ck.Login(*args) is None
    assert fake.last("Login") == {"hSession": 5, **seen}


def test_close_calls_take_their_handle(ck, fake):
    assert ck.CloseSession(-5) is None and ck.CloseAllSessions(3) is None
    assert ck.Logout(4) is None
    assert [(e["fn"], e["args"]) for e in fake.log()] == [
        ("C_CloseSession", {"hSession": 0xFFFFFFFB}),
        ("C_CloseAllSessions", {"slotID": 3}),
        ("C_Logout", {"hSession": 4}),
    ]


# ---- notifications -------------------------------------------------------------

@pytest.mark.parametrize(
    "application",
    [
        pytest.param(None, id="none"),
        pytest.param(["function", "data"], id="no-dict"),
        pytest.param({"data": 1}, id="no-function"),
        pytest.param({"function": lambda *a: pytest.fail("called")}, id="no-data"),
        pytest.param({"Function": print, "Data": 1}, id="other-keys"),
    ],
)
def test_notifications_that_do_nothing(ck, fake, unraisable, application):
    handle = ck.OpenSession(1, 0, application)
    assert fake.notify(handle, EVENT) == 0
    assert unraisable == []


def test_session_without_an_application_still_gets_the_callback(ck, fake):
    fake.notify_during("GetSessionInfo", EVENT)
    handle = ck.OpenSession(1, 0)
    ck.GetSessionInfo(handle)
    assert fake.log()[-1]["notified"] == [0]
    assert fake.notify(handle, EVENT) == 0


@pytest.mark.parametrize("result", [None, 1, "cancel"])
def test_notification_calls_the_function_and_answers_zero(ck, fake, result):
    data = object()
    app, recorder = _app(data, result)
    fake.output("OpenSession", [0x80000002])
    handle = ck.OpenSession(1, 0, app)
    fake.notify_during("GetSessionInfo", ULONG_MAX)
    ck.GetSessionInfo(handle)
    assert fake.log()[-1]["notified"] == [0]
    assert fake.notify(0x80000002, 3) == 0
    assert [c[:3] for c in recorder.calls] == [(-2147483646, -1, data), (-2147483646, 3, data)]


def test_notification_during_open_session(ck, fake):
    app, recorder = _app()
    fake.notify_during("OpenSession", 4)
    handle = ck.OpenSession(1, 0, app)
    assert recorder.calls[0][:3] == (handle, 4, "data")
    assert fake.log()[-1]["notified"] == [0]


def test_failed_open_notifies_then_releases(ck, fake):
    app, recorder = _app()
    watch = weakref.ref(app)
    fake.rv("OpenSession", 0xB7)
    fake.notify_during("OpenSession", 4)
    with pytest.raises(ck.Esession_read_only_exists):
        ck.OpenSession(1, 2, app)
    assert recorder.calls and fake.log()[-1]["notified"] == [0]
    del app, recorder
    gc.collect()
    assert watch() is None


def test_notification_from_a_provider_thread(ck, fake):
    app, recorder = _app()
    handle = ck.OpenSession(1, 0, app)
    fake.notify_thread_during("Login", 5)
    ck.Login(handle, 1, b"1234")  # the thread waits for the interpreter lock
    fake.join_threads()
    assert fake.notify_thread(handle, 6) == 0
    main = threading.get_ident()
    assert [c[:3] for c in recorder.calls] == [(handle, 5, "data"), (handle, 6, "data")]
    assert all(c[3] != main for c in recorder.calls)
    assert fake.log()[-1]["notified"] == [0]


def test_application_kept_alive_while_the_session_is_open(ck, fake):
    app, recorder = _app()
    watch = weakref.ref(app)
    handle = ck.OpenSession(1, 0, app)
    del app
    gc.collect()
    assert watch() is not None
    assert fake.notify(handle, 2) == 0
    assert recorder.calls[-1][:3] == (handle, 2, "data")


CLOSERS = [
    pytest.param(lambda ck, h: ck.CloseSession(h), id="CloseSession"),
    pytest.param(lambda ck, h: ck.CloseAllSessions(1), id="CloseAllSessions"),
    pytest.param(lambda ck, h: ck.Finalize(), id="Finalize"),
    pytest.param(lambda ck, h: ck.CloseLibrary(), id="CloseLibrary"),
]


@pytest.mark.parametrize("close", CLOSERS)
def test_closing_releases_and_later_notifications_reach_nothing(ck, fake, close):
    app, recorder = _app()
    watch = weakref.ref(app)
    handle = ck.OpenSession(1, 0, app)
    del app
    close(ck, handle)
    gc.collect()
    assert watch() is None
    assert fake.notify(handle, 2) == 0  # the provider still holds the old pointer
    assert recorder.calls == []


@pytest.mark.parametrize(
    "close, fn",
    [
        pytest.param(lambda ck, h: ck.CloseSession(h), "CloseSession", id="CloseSession"),
        pytest.param(lambda ck, h: ck.CloseAllSessions(1), "CloseAllSessions",
                     id="CloseAllSessions"),
        pytest.param(lambda ck, h: ck.Finalize(), "Finalize", id="Finalize"),
    ],
)
def test_failed_close_keeps_the_application(ck, fake, close, fn):
    app, recorder = _app()
    handle = ck.OpenSession(1, 0, app)
    fake.rv(fn, 0x5)
    with pytest.raises(ck.Egeneral_error):
        close(ck, handle)
    assert fake.notify(handle, 2) == 0 and len(recorder.calls) == 1


def test_close_reaches_only_its_own_sessions(ck, fake):
    apps = {}
    for slot in (1, 2):
        for _ in range(2):
            app, recorder = _app(data=slot)
            apps[ck.OpenSession(slot, 0, app)] = (weakref.ref(app), recorder)
    del app
    first, second, third, fourth = apps
    ck.CloseSession(first)
    ck.CloseAllSessions(2)
    ck.CloseSession(99)  # no such record
    gc.collect()
    assert [apps[h][0]() is None for h in apps] == [True, False, True, True]
    for h in apps:
        fake.notify(h, 1)
    assert [len(apps[h][1].calls) for h in apps] == [0, 1, 0, 0]


def test_release_may_call_back_into_the_module(ck, fake):
    handles = []

    class Closing(App):
        def __del__(self):
            # Runs while the module releases its records.
            for h in handles:
                try:
                    ck.CloseSession(h)
                except ck.CryptokiException:
                    pass
            ck.GetSlotList()

    watches = []
    for _ in range(3):
        app = Closing(function=Recorder(), data=None)
        watches.append(weakref.ref(app))
        handles.append(ck.OpenSession(1, 0, app))
    del app
    ck.CloseAllSessions(1)
    gc.collect()
    assert [w() for w in watches] == [None, None, None]
    assert all(fake.notify(h, 1) == 0 for h in handles)


def test_function_may_close_its_own_session(ck, fake):
    seen = []

    def close_me(session, event, data):
        ck.CloseSession(session)
        seen.append(data)

    app = App(function=close_me, data=5)
    watch = weakref.ref(app)
    handle = ck.OpenSession(1, 0, app)
    del app
    assert fake.notify(handle, 1) == 0
    gc.collect()
    assert seen == [5] and watch() is None
    assert fake.notify(handle, 1) == 0 and seen == [5]


def test_close_library_refused_inside_a_notification(ck, fake):
    outcome = []

    def close_library(session, event, data):
        try:
            ck.CloseLibrary()
        except RuntimeError as e:
            outcome.append(str(e))

    handle = ck.OpenSession(1, 0, {"function": close_library, "data": None})
    fake.notify_during("Logout", 1)
    ck.Logout(handle)
    assert len(outcome) == 1 and "notification" in outcome[0]
    assert ck.GetInfo()["cryptokiVersion"] == (2, 11)  # still open
    ck.CloseLibrary()  # and closable once the notification is over
    with pytest.raises(RuntimeError, match="^No library opened!$"):
        ck.GetInfo()


def test_raising_function_goes_to_the_unraisable_hook(ck, fake, unraisable):
    def fail(session, event, data):
        raise KeyError("from the script")

    handle = ck.OpenSession(1, 0, {"function": fail, "data": None})
    assert fake.notify(handle, 1) == 0
    fake.notify_during("GetSessionInfo", 1)
    assert ck.GetSessionInfo(handle)["state"] == 0  # the call itself is untouched
    assert fake.log()[-1]["notified"] == [0]
    assert [type(u.exc_value) for u in unraisable] == [KeyError, KeyError]
    assert unraisable[0].object is fail


def test_uncallable_function_goes_to_the_unraisable_hook(ck, fake, unraisable):
    handle = ck.OpenSession(1, 0, {"function": 42, "data": None})
    assert fake.notify(handle, 1) == 0
    assert [type(u.exc_value) for u in unraisable] == [TypeError]
