"""Fixtures of the command's tests: a SoftHSM2 token for each test module, the command
run in this process (`tarnel.cli.main(argv)`, fast) or as `python -m tarnel` (what a
shell runs), with the token's PINs in environment variables."""
import pathlib

import pytest

import fakep11
from clirun import PIN_VAR, SO_PIN_VAR, run_in_process, run_command
from softhsm import SO_PIN, USER_PIN, init_token


@pytest.fixture(scope="module")
def token_label(softhsm_lib, request):
    """A new SoftHSM2 token for this test module, with the test PINs."""
    label = "cli-" + request.module.__name__.rsplit(".", 1)[-1].removeprefix("test_")[:28]
    init_token(label)
    return label


@pytest.fixture
def pins(monkeypatch):
    monkeypatch.setenv(PIN_VAR, USER_PIN.decode())
    monkeypatch.setenv(SO_PIN_VAR, SO_PIN.decode())


@pytest.fixture
def tarnel(softhsm_lib, token_label, pins, capsysbinary, monkeypatch):
    """tarnel(*argv, stdin=b"", login=True): the command on this module's token, in this
    process, logged in (the PIN from $CLI_TEST_PIN) unless login=False."""
    monkeypatch.setenv("TARNEL_MODULE", softhsm_lib)

    def run(*argv, stdin=b"", login=True):
        head = ["-t", token_label] + (["--pin-env", PIN_VAR] if login else [])
        return run_in_process(capsysbinary, monkeypatch, head + list(argv), stdin)

    return run


@pytest.fixture
def command(softhsm_lib, token_label, pins):
    """command(*argv, ...): the command on this module's token in a child process (the
    PIN from $CLI_TEST_PIN is given when login=True)."""
    def run(*argv, login=True, **kwargs):
        head = ["-m", softhsm_lib, "-t", token_label] + (["--pin-env", PIN_VAR] if login else [])
        return run_command(head + list(argv), **kwargs)

    return run


@pytest.fixture
def fake_cli(ck, fake_paths, capsysbinary, monkeypatch):
    """(the fake provider, run(*argv)): the command in this process against the fake's
    slot 1, logged in with the PIN of $CLI_TEST_PIN; the fake is reset around it."""
    ck.CloseLibrary()  # _ck keeps no hold on the fake meanwhile
    fake = fakep11.Fake(fake_paths[0])
    fake.reset()
    monkeypatch.setenv("TARNEL_MODULE", fake_paths[0])

    def run(*argv, stdin=b""):
        return run_in_process(capsysbinary, monkeypatch, list(argv), stdin)

    try:
        yield fake, run
    finally:
        fake.join_threads()
        fake.reset()


@pytest.fixture
def workdir(tmp_path, monkeypatch):
    """A folder of the test's own, the current directory meanwhile."""
    monkeypatch.chdir(tmp_path)
    return pathlib.Path(tmp_path)
