"""Fixtures of the command's tests: a SoftHSM2 token for each test module, the command
run in this process (`tarnel.cli.main(argv)`, fast) or as `python -m tarnel` (what a
shell runs), with the token's PINs in environment variables."""
import io
import json
import os
import pathlib
import subprocess
import sys

import pytest

import fakep11
from softhsm import SO_PIN, USER_PIN, init_token

from tarnel.cli import main

# The environment variables the commands are told to read the PINs from.
PIN_VAR, SO_PIN_VAR = "CLI_TEST_PIN", "CLI_TEST_SO_PIN"


class Result:
    """What a command did: its exit status, stdout (bytes) and stderr (text)."""

    def __init__(self, code, out, err):
        self.code, self.out, self.err = code, out, err

    @property
    def text(self):
        return self.out.decode()

    def json(self, ok=True):
        """stdout as JSON (`ok`: after checking the command succeeded)."""
        assert self.code == 0 or not ok, self.err
        return json.loads(self.out)

    def __repr__(self):
        return "<Result %d out=%r err=%r>" % (self.code, self.out[:300], self.err)


class _Stdin(io.TextIOWrapper):
    """Data on stdin, as a pipe gives it."""

    def __init__(self, data):
        super().__init__(io.BytesIO(data))

    def isatty(self):
        return False


def run_in_process(capsysbinary, monkeypatch, argv, stdin=b""):
    monkeypatch.setattr(sys, "stdin", _Stdin(stdin))
    capsysbinary.readouterr()
    code = main([str(a) for a in argv])
    out, err = capsysbinary.readouterr()
    return Result(code, out, err.decode())


def run_command(argv, stdin=b"", env=None, **kwargs):
    """`python -m tarnel ARGV` in a child process."""
    kwargs.setdefault("stdout", subprocess.PIPE)
    kwargs.setdefault("stderr", subprocess.PIPE)
    done = subprocess.run([sys.executable, "-m", "tarnel", *map(str, argv)], input=stdin,
                          env={**os.environ, **(env or {})}, timeout=120, **kwargs)
    return Result(done.returncode, done.stdout or b"", (done.stderr or b"").decode())


def make_keys(softhsm_lib, token_label, specs):
    """Makes keys on a token by the command in a child process, for the fixtures that
    outlive the PIN's environment variable: {label: spec}."""
    env = {PIN_VAR: USER_PIN.decode(), "TARNEL_MODULE": softhsm_lib}
    for label, spec in specs.items():
        done = run_command(["-t", token_label, "--pin-env", PIN_VAR, "keygen", spec, "--label",
                            label], env=env)
        assert done.code == 0, done
    return specs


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
