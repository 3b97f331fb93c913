"""The tarnel command run for tests: in this process (`tarnel.cli.main(argv)`, fast)
or as `python -m tarnel` (what a shell runs), and what it did."""
import io
import json
import os
import subprocess
import sys

from softhsm import USER_PIN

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
