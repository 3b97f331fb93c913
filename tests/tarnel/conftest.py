"""Fixtures of the Pythonic layer: a fresh SoftHSM2 token per test module, its Library,
sessions logged in on it, and the fake provider bound through tarnel.Library."""
import pytest

import fakep11
from softhsm import SO_PIN, USER_PIN, init_token

import tarnel


@pytest.fixture(scope="module")
def token_label(softhsm_lib, request):
    """A new SoftHSM2 token for this test module, made before the library is bound
    (SoftHSM2 finds its tokens when it is initialised)."""
    label = "tarnel-" + request.module.__name__.rsplit(".", 1)[-1].removeprefix("test_")[:24]
    init_token(label)
    return label


@pytest.fixture(scope="module")
def library(softhsm_lib, token_label):
    with tarnel.Library(softhsm_lib) as lib:
        yield lib


@pytest.fixture(scope="module")
def token(library, token_label):
    return library.token(label=token_label)


@pytest.fixture
def session(token):
    """A read/write session logged in as the user."""
    with token.session(rw=True, pin=USER_PIN) as s:
        yield s


@pytest.fixture
def fake_library(ck, fake_paths, request):
    """(the fake provider's driver, a tarnel.Library bound to it), the fake reset.  It
    offers its 3.2 interface; parametrized indirectly with "2.40", only the function
    list of C_GetFunctionList."""
    ck.CloseLibrary()  # _ck keeps no hold on the fake meanwhile
    fake = fakep11.Fake(fake_paths[0])
    fake.reset()
    if getattr(request, "param", None) == "2.40":
        fake.clear_interfaces()
    lib = tarnel.Library(fake_paths[0])
    fake.clear_log()
    try:
        yield fake, lib
    finally:
        lib.close()
        fake.join_threads()
        fake.reset()


__all__ = ["SO_PIN", "USER_PIN"]
