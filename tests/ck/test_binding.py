"""Loading a provider, the binding's states, and the library-level calls."""
import ctypes
import pathlib

import pytest

from .test_frame import PROVIDER_FUNCTIONS

NEVER_LISTED = ["GetOperationState", "SetOperationState", "GetFunctionStatus",
                "CancelFunction", "WaitForSlotEvent"]


@pytest.fixture
def closed(ck):
    ck.CloseLibrary()
    yield ck
    ck.CloseLibrary()


def _is_closed(ck):
    with pytest.raises(RuntimeError, match="^No library opened!$"):
        ck.GetInfo()
    return True


def test_missing_library(closed, tmp_path):
    ck = closed
    with pytest.raises(Exception) as info:
        ck.OpenLibrary(str(tmp_path / "nowhere.so"))
    assert type(info.value) is Exception
    assert info.value.args == ("Cannot load PKCS#11 library",)
    assert not isinstance(info.value, ck.CryptokiException)
    assert "nowhere.so" in info.value.__notes__[0]  # the loader's own reason
    assert _is_closed(ck)


def test_library_without_entry_point(closed, fake_paths):
    ck = closed
    with pytest.raises(Exception) as info:
        ck.OpenLibrary(fake_paths[1])
    assert type(info.value) is Exception
    assert info.value.args == ("Cannot find PKCS#11 entry point",)
    assert "C_GetFunctionList" in info.value.__notes__[0]
    assert _is_closed(ck)
    ck.OpenLibrary(fake_paths[0])  # the failed attempt left nothing behind
    assert ck.GetInfo()["cryptokiVersion"] == (2, 11)


@pytest.mark.parametrize("kind", [str, bytes, pathlib.Path])
def test_path_kinds(closed, fake_paths, kind):
    path = fake_paths[0]
    closed.OpenLibrary(kind(path.encode()) if kind is bytes else kind(path))
    assert closed.GetInfo()


@pytest.mark.parametrize("args", [(), (1,), ("a", "b"), ("bad\x00path",)])
def test_open_arguments_parsed_first(ck, fake, args):
    with pytest.raises((TypeError, ValueError)):
        ck.OpenLibrary(*args)
    assert ck.GetInfo()  # still open


def test_second_open_refused_first_stays_usable(ck, fake, fake_paths):
    with pytest.raises(RuntimeError, match="^Library already opened!$"):
        ck.OpenLibrary(fake_paths[0])
    assert ck.GetInfo()["cryptokiVersion"] == (2, 11)


def test_close_library_takes_any_arguments_and_any_state(ck, fake):
    assert ck.CloseLibrary(1, 2) is None
    assert _is_closed(ck)
    assert ck.CloseLibrary() is None


def test_failing_list_without_a_list_is_loaded_but_closed(ck, fake, fake_paths):
    ck.CloseLibrary()
    fake.getlist(rv=0x6, store=False)
    with pytest.raises(ck.Efunction_failed):
        ck.OpenLibrary(fake_paths[0])
    assert _is_closed(ck)  # loaded without a list
    fake.getlist(rv=0, store=True)
    ck.OpenLibrary(fake_paths[0])  # proceeds as from closed
    assert ck.GetInfo()


def test_failing_list_that_stored_one_is_open(ck, fake, fake_paths):
    ck.CloseLibrary()
    fake.getlist(rv=0x5, store=True)
    with pytest.raises(ck.Egeneral_error):
        ck.OpenLibrary(fake_paths[0])
    assert ck.GetInfo()
    with pytest.raises(RuntimeError, match="^Library already opened!$"):
        ck.OpenLibrary(fake_paths[0])


def test_initialize_and_finalize_ignore_arguments(ck, fake):
    assert ck.Initialize(5) is None
    assert ck.Finalize("x", None) is None
    log = fake.log()
    assert [e["fn"] for e in log] == ["C_Initialize", "C_Finalize"]
    assert log[0]["args"]["pInitArgs"] is None and log[1]["args"]["pReserved"] is None


def test_function_list_addresses(ck, fake):
    listed = ck.GetFunctionList()
    assert list(listed) == PROVIDER_FUNCTIONS
    for name in ("GetInfo", "Sign", "GetFunctionList"):
        address = ctypes.cast(getattr(fake.lib, "C_" + name), ctypes.c_void_p).value
        assert listed[name] == ctypes.c_ssize_t(address).value
    fake.null("C_Sign")
    fake.null("C_GetFunctionList")
    listed = ck.GetFunctionList()
    assert "Sign" not in listed and "GetFunctionList" not in listed
    assert len(listed) == 61 and not set(NEVER_LISTED) & set(listed)
    assert fake.calls("C_GetFunctionList") == 1  # only OpenLibrary's call


def test_softhsm_library_level_calls(ck, softhsm_lib):
    ck.CloseLibrary()
    ck.OpenLibrary(softhsm_lib)
    try:
        assert ck.Initialize() is None
        with pytest.raises(ck.Ecryptoki_already_initialized):
            ck.Initialize()
        info = ck.GetInfo()
        assert set(info) == {"cryptokiVersion", "manufacturerID", "libraryDescription",
                             "libraryVersion"}
        assert len(info["manufacturerID"]) == 32 and info["manufacturerID"].startswith(b"SoftHSM")
        assert len(info["libraryDescription"]) == 32
        assert all(isinstance(v, int) and 0 <= v <= 255
                   for v in info["cryptokiVersion"] + info["libraryVersion"])
        listed = ck.GetFunctionList()
        assert list(listed) == PROVIDER_FUNCTIONS
        assert ck.Finalize() is None
        with pytest.raises(ck.Ecryptoki_not_initialized):
            ck.Finalize()
    finally:
        ck.CloseLibrary()
    assert _is_closed(ck)
