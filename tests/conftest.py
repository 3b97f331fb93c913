"""Shared fixtures: the scriptable fake provider and a throwaway SoftHSM2."""
import contextlib
import os
import pathlib
import shutil
import signal
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "support"))

import fakep11  # noqa: E402
import softhsm  # noqa: E402
from softhsm import SO_PIN, USER_PIN, init_token, slot_of, user_session  # noqa: E402,F401


@pytest.fixture(scope="session")
def ck():
    import _ck

    expect = os.environ.get("CK_EXPECT_MODULE")  # the sanitizer run tests its own build
    if expect:
        assert pathlib.Path(_ck.__file__).parent == pathlib.Path(expect), _ck.__file__
    return _ck


@pytest.fixture(scope="session")
def fake_paths():
    out = pathlib.Path(os.environ.get("CK_TEST_BUILD", ROOT / "build" / "tests"))
    out.mkdir(parents=True, exist_ok=True)
    return fakep11.build(str(out))


@pytest.fixture
def fake(ck, fake_paths):
    """The fake provider, opened and reset, closed again afterwards."""
    ck.CloseLibrary()
    f = fakep11.Fake(fake_paths[0])
    f.reset()
    ck.OpenLibrary(fake_paths[0])
    f.clear_log()  # each test sees only its own calls
    try:
        yield f
    finally:
        f.join_threads()
        ck.CloseLibrary()
        f.reset()


@pytest.fixture(scope="module")
def tarnel_world(fake_paths):
    """The Pythonic layer on the fake, as tests/support/tarnelcalls.py lays it out."""
    import tarnelcalls

    world = tarnelcalls.World(fake_paths[0])
    yield world
    world.close()


@pytest.fixture(scope="session")
def softhsm_lib():
    """Path of SoftHSM2, configured to keep its tokens in a throwaway folder."""
    path = softhsm.library()
    if path is None:
        if os.environ.get("CI"):
            pytest.fail("SoftHSM2 is not installed (.ci/run installs it)")
        pytest.skip("SoftHSM2 is not installed")
    home, conf = softhsm.throwaway_home("ck-softhsm-")
    os.environ["SOFTHSM2_CONF"] = str(conf)
    yield path
    shutil.rmtree(home, ignore_errors=True)


@pytest.fixture
def hsm(ck, softhsm_lib):
    """SoftHSM2 opened and initialised; finalised and closed afterwards."""
    ck.CloseLibrary()
    ck.OpenLibrary(softhsm_lib)
    ck.Initialize()
    try:
        yield ck
    finally:
        try:
            ck.Finalize()
        except Exception:
            pass
        ck.CloseLibrary()


@pytest.fixture(scope="session")
def token_label(softhsm_lib):
    label = "ck-test-token"
    init_token(label)
    return label


@pytest.fixture
def ctrl_c():
    """Ctrl-C raises KeyboardInterrupt during the test, even where the suite was
    started in the background (a shell starts such jobs with SIGINT ignored, and
    Python then leaves it so)."""
    before = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, before)
