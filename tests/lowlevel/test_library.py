"""Library objects: loading, the function list chosen, closing."""
import os
import pathlib
import re

import pytest

import fakep11
from tarnel import CKR

# What a parameter of each name takes, so every method can be called with
# arguments its parser accepts (the provider's answer does not matter here).
ARGUMENTS = {
    "session": 1, "slot": 1, "object": 1, "key": 1, "mechanism": 1, "user": 1, "type": 1,
    "public_key": 1, "private_key": 1, "wrapping_key": 1, "unwrapping_key": 1, "base_key": 1,
    "id": 1, "length": 4, "flags": 1,  # flags: CKF.DONT_BLOCK for WaitForSlotEvent
    "data": b"d", "part": b"p", "signature": b"s", "seed": b"s", "state": b"",
    "wrapped": b"w", "ciphertext": b"c", "plaintext": b"p", "associated_data": b"",
    "parameter": None, "pin": b"1234", "so_pin": b"1234", "old_pin": b"1234",
    "new_pin": b"5678", "username": b"u", "label": "label", "function_name": "C_Sign",
    "template": {}, "types": [0], "sessions": [1], "inputs": [b"x"], "signatures": [b"x"],
}
MISSING = re.compile(r"missing required argument '(\w+)'")
NOT_METHODS = {"close"}


def method_names(lowlevel):
    cls = lowlevel.Library
    return sorted(n for n in dir(cls)
                  if n[0].isupper() and callable(getattr(cls, n)) and n not in NOT_METHODS)


def parsed_call(method):
    """Calls `method` with the required arguments its parser asks for, one by
    one; returns the keyword arguments that parsed."""
    kwargs = {}
    while True:
        try:
            method(**kwargs)
            return kwargs
        except TypeError as e:
            missing = MISSING.search(str(e))
            if not missing:
                raise
            kwargs[missing.group(1)] = ARGUMENTS[missing.group(1)]
        except Exception as e:  # the fake's answer: the arguments parsed
            if getattr(e, "code", 0) is None:
                raise
            return kwargs


@pytest.mark.parametrize("form", [str, os.fsencode, pathlib.Path])
def test_a_path_may_be_str_bytes_or_path_like(provider, libraries, form):
    lib = libraries(form(provider.path))
    assert lib.path == provider.path and isinstance(lib.path, str)
    assert lib.version == (3, 2) and not lib.closed and not lib.initialized
    assert lib.locking == "os"
    assert [tuple(i) for i in lib.interfaces] == [
        ("PKCS 11", (3, 2), 0), ("PKCS 11", (3, 0), 0), ("PKCS 11", (2, 40), 0),
        ("Vendor fake", (1, 0), 0)]
    assert repr(lib) == "<tarnel.lowlevel.Library %r, version 3.2>" % provider.path


def test_loading_failures_say_what_went_wrong(lowlevel, fake_paths, fake240_path, tmp_path):
    missing = str(tmp_path / "no-such-provider.so")
    with pytest.raises(OSError, match=r"cannot load the PKCS#11 provider '%s': the loader "
                       r"refused it: .*No such file" % re.escape(missing)):
        lowlevel.Library(missing)
    with pytest.raises(OSError, match="exports neither C_GetInterface nor C_GetFunctionList"):
        lowlevel.Library(fake_paths[1])
    with pytest.raises(ValueError, match='locking must be "os" or "none"'):
        lowlevel.Library(fake_paths[0], locking="maybe")

    old = fakep11.Fake(fake240_path)
    old.reset()
    try:
        old.getlist(rv=CKR.FUNCTION_FAILED)
        with pytest.raises(lowlevel.CryptokiException) as failed:
            lowlevel.Library(fake240_path)
        assert failed.value.code == CKR.FUNCTION_FAILED
        assert failed.value.function == "C_GetFunctionList"
        assert type(failed.value).__name__ == "Efunction_failed"
        old.getlist(rv=0, store=False)
        with pytest.raises(OSError, match="C_GetFunctionList gave no function list"):
            lowlevel.Library(fake240_path)
    finally:
        old.reset()


def test_close_is_idempotent_and_the_context_manager_closes(provider, lowlevel):
    with lowlevel.Library(provider.path) as lib:
        lib.Initialize()
        assert lib.initialized and lib.GetInfo().manufacturerID == "Fake Provider"
    assert lib.closed and not lib.initialized and lib.locking is None
    assert provider.calls("Finalize") == 1  # it finalised what it initialised
    lib.close()
    lib.close()
    assert provider.calls("Finalize") == 1
    assert lib.path == provider.path and len(lib.interfaces) == 4  # still readable
    assert repr(lib) == "<tarnel.lowlevel.Library %r (closed)>" % provider.path
    with pytest.raises(ValueError, match="the library is closed"):
        lib.version


def test_every_method_of_a_closed_library_raises_value_error(provider, lowlevel):
    lib = lowlevel.Library(provider.path)
    lib.Initialize()
    calls = {name: parsed_call(getattr(lib, name)) for name in method_names(lowlevel)}
    assert len(calls) == 104 - 1 + 5  # the standard's functions but C_GetFunctionList, batches
    lib.close()
    provider.clear_log()
    for name, kwargs in calls.items():
        with pytest.raises(ValueError, match="^the library is closed$"):
            getattr(lib, name)(**kwargs)
    assert provider.log() == []


# A member of 2.40, of 3.0 and of 3.2, each callable on the fake.
MEMBERS = {"2.40": ("GenerateRandom", (1, 4)), "3.0": ("SessionCancel", (1,)),
           "3.2": ("GetSessionValidationFlags", (1, 0))}


def reachable(lib, provider):
    """Which lists' members the library calls: a missing one raises without a call."""
    found = []
    for list_name, (name, args) in MEMBERS.items():
        try:
            getattr(lib, name)(*args)
            found.append(list_name)
        except Exception as e:
            assert getattr(e, "code", None) == CKR.FUNCTION_NOT_SUPPORTED, e
            assert provider.calls(name) == 0
    return found


# (what the fake offers through C_GetInterface, the version taken, the lists reachable)
OFFERS = [
    pytest.param(None, (3, 2), ["2.40", "3.0", "3.2"], id="default: the newest"),
    pytest.param([dict(version=(4, 0), layout="3.2"), dict(version=(3, 1))], (3, 1),
                 ["2.40", "3.0"], id="4.0 unknown: 3.1 asked for"),
    pytest.param([dict(version=(4, 0), layout="3.2")], (2, 40), ["2.40"],
                 id="only 4.0: C_GetFunctionList"),
    pytest.param([dict(version=(3, 2), list_version=(3, 0))], (3, 0), ["2.40", "3.0"],
                 id="a 3.2 interface whose list says 3.0"),
    pytest.param([dict(version=(3, 2), list_version=(4, 0))], (3, 2), ["2.40", "3.0", "3.2"],
                 id="a 3.2 interface whose list says 4.0"),
    pytest.param([dict(version=(2, 40))], (2, 40), ["2.40"], id="only 2.40"),
    pytest.param([dict(name="Vendor fake", version=(3, 2))], (2, 40), ["2.40"],
                 id="a vendor record is no function list"),
    pytest.param([], (2, 40), ["2.40"], id="no interface: C_GetFunctionList"),
    pytest.param([dict(version=(2, 40), list_version=(3, 0))], (2, 40), ["2.40"],
                 id="a 2.40 record that says 3.0"),
]


@pytest.mark.parametrize("offers, version, lists", OFFERS)
def test_the_function_list_in_use(provider, libraries, offers, version, lists):
    if offers is not None:
        provider.clear_interfaces()
        for offer in offers:
            provider.add_interface(**offer)
    lib = libraries(provider.path)
    assert lib.version == version
    lib.Initialize()
    assert reachable(lib, provider) == lists


def test_an_old_entry_point_gives_only_the_members_of_2_40(lowlevel, fake240_path):
    old = fakep11.Fake(fake240_path)
    old.reset()
    try:
        # The record of C_GetFunctionList claims 3.0, but holds no member past 2.40's.
        old.add_interface(version=(2, 40), list_version=(3, 0))
        lib = lowlevel.Library(fake240_path)
        assert lib.version == (2, 40) and lib.interfaces == []
        lib.Initialize()
        assert reachable(lib, old) == ["2.40"]
        with pytest.raises(lowlevel.CryptokiException) as missing:
            lib.GetInterfaceList()
        assert missing.value.code == CKR.FUNCTION_NOT_SUPPORTED
        assert old.calls("GetInterfaceList") == 0
        lib.close()
    finally:
        old.reset()


def test_null_members_are_never_called(lib, provider):
    provider.null("SessionCancel")
    provider.null("Sign")
    lib.close()
    lib = type(lib)(provider.path)  # the members are copied at load
    lib.Initialize()
    for name, args in [("SessionCancel", (1,)), ("Sign", (1, b"data"))]:
        with pytest.raises(Exception) as missing:
            getattr(lib, name)(*args)
        assert missing.value.code == CKR.FUNCTION_NOT_SUPPORTED
        assert missing.value.function == "C_" + name
        assert type(missing.value).__name__ == "Efunction_not_supported"
        assert provider.calls(name) == 0
    assert lib.SignMessageBegin(1, None) is None  # the rest of the list still works
    lib.close()
