"""The pytest plugin as users load it (in a pytest of their own, run from a folder of
theirs), the SoftHSM2 token it makes, and what the wheel carries for it."""
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

import tarnel
from tarnel.testing import SoftHSMToken
from tarnel.testing.driver import packaged_library

USES_FAKE = """
def test_it(fake_provider):
    fake_provider.add_token("mine")
    assert fake_provider.library.token(label="mine").serial == "0000000000000001"
"""
USES_SOFTHSM = """
def test_it(softhsm_token):
    pass
"""
PLUGIN = "tarnel.testing.pytest_plugin"


def run_pytest(folder, args=(), env=None):
    environment = {k: v for k, v in os.environ.items() if k != "PYTEST_DISABLE_PLUGIN_AUTOLOAD"}
    done = subprocess.run([sys.executable, "-m", "pytest", "-q", "-rs", "-p", "no:cacheprovider", *args],
                          cwd=folder, env={**environment, **(env or {})}, capture_output=True,
                          text=True, timeout=300)
    return done.stdout + done.stderr


@pytest.mark.parametrize("autoload, args, conftest, outcome", [
    (True, [], None, "1 passed"),  # by the entry point alone
    (False, ["-p", PLUGIN], None, "1 passed"),
    (True, ["-p", PLUGIN], None, "1 passed"),  # both at once
    (True, [], "pytest_plugins = [%r]\n" % PLUGIN, "1 passed"),
    (False, [], None, "fixture 'fake_provider' not found"),
], ids=["entry point", "-p", "entry point and -p", "entry point and conftest", "neither"])
def test_the_fixtures_come_by_the_entry_point_or_by_name(tmp_path, autoload, args, conftest, outcome):
    (tmp_path / "test_user.py").write_text(USES_FAKE)
    if conftest:
        (tmp_path / "conftest.py").write_text(conftest)
    out = run_pytest(tmp_path, args, None if autoload else {"PYTEST_DISABLE_PLUGIN_AUTOLOAD": "1"})
    assert outcome in out, out


def test_without_softhsm_the_token_fixture_skips_saying_why(tmp_path):
    (tmp_path / "test_user.py").write_text(USES_SOFTHSM)
    out = run_pytest(tmp_path, env={"TARNEL_SOFTHSM2_LIB": str(tmp_path / "nowhere.so")})
    assert "1 skipped" in out
    assert "SoftHSM2 is not installed where TARNEL_SOFTHSM2_LIB says (%s)" % (tmp_path / "nowhere.so") in out


def test_softhsm_token_is_fresh_with_pins_of_its_own(softhsm_token):
    token = softhsm_token.token
    with pytest.raises(tarnel.Epin_incorrect):
        token.session(pin="not " + softhsm_token.pin)
    with token.session(rw=True, pin=softhsm_token.pin) as session:
        assert list(session.find()) == []
    assert os.environ["SOFTHSM2_CONF"] == str(softhsm_token.conf)
    assert softhsm_token.pin not in repr(softhsm_token) and softhsm_token.so_pin not in repr(softhsm_token)


def test_softhsm_token_leaves_nothing_behind(softhsm_lib):
    before = os.environ.get("SOFTHSM2_CONF")
    with SoftHSMToken.create(label="gone", path=softhsm_lib) as token:
        token.library.slots()
        home, other = token.home, token
    assert not home.exists() and os.environ.get("SOFTHSM2_CONF") == before
    assert other._library is None  # closed with the token


def test_the_wheel_carries_the_provider_with_both_lists(fake_provider):
    if shutil.which("nm") is None:
        pytest.skip("nm is not installed")
    listed = subprocess.run(["nm", "-D", "--defined-only", packaged_library()], capture_output=True,
                            text=True, check=True)
    symbols = [line.split()[-1] for line in listed.stdout.splitlines()]
    assert [s for s in symbols if not s.startswith(("C_", "fake_"))] == []
    assert len([s for s in symbols if s.startswith("C_")]) == 104
    offered = {(i.name, i.version) for i in fake_provider.library.lowlevel.interfaces}
    assert {("PKCS 11", (3, 2)), ("PKCS 11", (2, 40))} <= offered


SERVICE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "signing_service" / "signing.py"


@pytest.mark.parametrize("target", [["-p", "tarnel.testing"], [str(SERVICE)]], ids=["package", "example"])
def test_strict_type_checking_passes(target):
    mypy = pytest.importorskip("mypy.api")
    out, err, status = mypy.run(["--strict", "--no-incremental", "--cache-dir", os.devnull, *target])
    assert status == 0, out + err
