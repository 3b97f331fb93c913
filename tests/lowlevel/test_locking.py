"""How a Library initialises its provider and keeps calls into it apart."""
import ctypes

import pytest

from llhelpers import join_all, progress_during, slot_by_label, start
from tarnel import CKF, CKR, CKS, CKU
from softhsm import USER_PIN, init_token
from softhsm import user_session as ck_user_session

OS_LOCKING = {"CreateMutex": None, "DestroyMutex": None, "LockMutex": None,
              "UnlockMutex": None, "flags": CKF.OS_LOCKING_OK, "pReserved": None}


class InitArgs(ctypes.Structure):
    _fields_ = [("CreateMutex", ctypes.c_void_p), ("DestroyMutex", ctypes.c_void_p),
                ("LockMutex", ctypes.c_void_p), ("UnlockMutex", ctypes.c_void_p),
                ("flags", ctypes.c_ulong), ("pReserved", ctypes.c_void_p)]


def fields(record):
    return {name: getattr(record, name) for name, _ in InitArgs._fields_}


def initializations(provider):
    return [(e["args"]["pInitArgs"] and e["args"]["initArgs"], e["rv"])
            for e in provider.log() if e["fn"] == "C_Initialize"]


def overlap(provider, pairs, calls=3, delay_ms=60):
    """Calls GenerateRandom `calls` times on each (library, session) from a
    thread of its own, each call taking delay_ms in the provider; the most
    calls the provider had inside at once."""
    provider.delay("GenerateRandom", delay_ms)
    provider.clear_concurrency()
    join_all([start(lambda lib, s: [lib.GenerateRandom(s, 8) for _ in range(calls)], lib, s)
              for lib, s in pairs])
    return provider.most_concurrent()


def test_initialize_asks_for_os_locking_in_storage_that_outlives_the_call(provider, libraries):
    lib = libraries(provider.path)
    lib.Initialize()
    assert initializations(provider) == [(OS_LOCKING, 0)]
    assert lib.initialized and lib.locking == "os"
    address = provider.last("Initialize")["initArgsAddress"]
    session = lib.OpenSession(1)
    lib.GenerateRandom(session, 600)  # calls that would reuse a stack or a freed block
    lib.CloseSession(session)
    # A provider may keep the pointer: the record still holds what it was given.
    assert fields(InitArgs.from_buffer_copy(ctypes.string_at(address, ctypes.sizeof(InitArgs)))) \
        == OS_LOCKING


@pytest.mark.parametrize("how", ["cannot lock", 'locking="none"'])
def test_a_provider_without_os_locking_is_called_one_call_at_a_time(provider, libraries, how):
    if how == "cannot lock":
        provider.cant_lock()
        lib = libraries(provider.path)
        assert lib.locking == "os"
        lib.Initialize()
        # Refused with the arguments, then initialised without any.
        assert initializations(provider) == [(OS_LOCKING, CKR.CANT_LOCK), (None, 0)]
    else:
        lib = libraries(provider.path, locking="none")
        assert lib.locking == "serial"
        lib.Initialize()
        assert initializations(provider) == [(None, 0)]
    assert lib.initialized and lib.locking == "serial"
    sessions = [lib.OpenSession(1) for _ in range(3)]
    assert overlap(provider, [(lib, s) for s in sessions]) == 1
    # The interpreter lock is still let go: Python threads run meanwhile.
    provider.delay("GenerateRandom", 200)
    assert progress_during(lambda: lib.GenerateRandom(sessions[0], 8)) > 0.3


def test_os_locking_lets_sessions_run_in_parallel(lib, provider):
    sessions = [lib.OpenSession(1) for _ in range(3)]
    assert overlap(provider, [(lib, s) for s in sessions]) > 1
    # ... but one session's calls one at a time.
    assert overlap(provider, [(lib, sessions[0])] * 3) == 1


def test_a_second_library_of_the_path_shares_the_first_ones_initialisation(provider, libraries):
    provider.track_initialize()
    first, second = libraries(provider.path), libraries(provider.path)
    first.Initialize()
    second.Initialize()  # CKR.CRYPTOKI_ALREADY_INITIALIZED: accepted
    assert initializations(provider)[-1] == (OS_LOCKING, CKR.CRYPTOKI_ALREADY_INITIALIZED)
    assert first.initialized and not second.initialized
    assert second.locking == "os"  # it knows the first asked for OS locking
    assert overlap(provider, [(first, first.OpenSession(1)), (second, second.OpenSession(1))]) > 1
    second.Finalize()  # left to the first
    second.close()
    assert provider.calls("Finalize") == 0 and provider.initialized()
    first.close()
    assert provider.calls("Finalize") == 1 and not provider.initialized()


def test_libraries_sharing_a_provider_that_cannot_lock_share_its_lock(provider, libraries):
    provider.cant_lock()
    provider.track_initialize()
    first, second, third = (libraries(provider.path) for _ in range(3))
    first.Initialize()
    second.Initialize()
    assert (first.locking, second.locking) == ("serial", "serial")
    # The third never initialises: it still calls the provider one call at a time.
    assert third.locking == "serial"
    pairs = [(lib, lib.OpenSession(1)) for lib in (first, second, third)]
    assert overlap(provider, pairs) == 1


def test_initialising_after_its_initialiser_finalised_takes_the_locking_asked_for(
        ck, provider, libraries):
    """_ck initialised the provider first; once _ck finalised it, the library
    initialises it itself, with OS locking and the interpreter lock let go."""
    ck.CloseLibrary()
    ck.OpenLibrary(provider.path)
    try:
        provider.track_initialize()
        ck.Initialize()
        lib = libraries(provider.path)
        lib.Initialize()
        assert lib.locking == "interpreter" and not lib.initialized
        # The interpreter lock stays held through the call: no Python thread runs.
        provider.delay("GenerateRandom", 200)
        assert progress_during(lambda: lib.GenerateRandom(1, 8)) < 0.2
        ck.Finalize()
        provider.clear_log()
        lib.Initialize()
        assert lib.initialized and lib.locking == "os"
        assert initializations(provider) == [(OS_LOCKING, 0)]
    finally:
        ck.CloseLibrary()


def test_ck_and_a_library_share_one_softhsm(ck, lowlevel, softhsm_lib):
    label = "lowlevel-shared-with-ck"
    with ck_user_session(ck, softhsm_lib, label) as ck_session:
        lib = lowlevel.Library(softhsm_lib)
        lib.Initialize()  # _ck's initialisation stands
        assert lib.locking == "interpreter" and not lib.initialized
        slot = slot_by_label(lib, label)
        # One provider: the library sees _ck's session and its login.
        assert lib.GetSessionInfo(ck_session).state == CKS.RW_USER_FUNCTIONS
        own = lib.OpenSession(slot, CKF.RW_SESSION)
        assert lib.GetSessionInfo(own).state == CKS.RW_USER_FUNCTIONS
        with pytest.raises(Exception) as again:
            lib.Login(own, CKU.USER, USER_PIN)
        assert again.value.code == CKR.USER_ALREADY_LOGGED_IN
        lib.CloseSession(own)
        lib.Finalize()
        lib.close()  # neither finalises: _ck initialised it
        assert ck.GetSessionInfo(ck_session)["state"] == CKS.RW_USER_FUNCTIONS


def test_two_libraries_share_one_softhsm(lowlevel, softhsm_lib):
    init_token("lowlevel-shared-twice")
    first, second = lowlevel.Library(softhsm_lib), lowlevel.Library(softhsm_lib)
    try:
        first.Initialize()
        second.Initialize()
        assert (first.locking, second.locking) == ("os", "os")
        assert (first.initialized, second.initialized) == (True, False)
        slot = slot_by_label(second, "lowlevel-shared-twice")
        session = first.OpenSession(slot, CKF.RW_SESSION)
        first.Login(session, CKU.USER, USER_PIN)
        assert second.GetSessionInfo(session).state == CKS.RW_USER_FUNCTIONS
        second.close()
        # The second did not finalise.
        assert first.GetSessionInfo(session).state == CKS.RW_USER_FUNCTIONS
    finally:
        first.close()
        second.close()
