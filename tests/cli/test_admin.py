"""init-token, init-pin and set-pin against SoftHSM2, the PINs typed at a terminal (a
pty) or given through the environment; pkcs11-tool checks which PINs the token takes."""
import os
import pty
import select
import shutil
import signal
import sys
import time

import pytest

from softhsm import SO_PIN, USER_PIN

from clirun import PIN_VAR, SO_PIN_VAR
from tools import run_outside


def pkcs11_login(softhsm_lib, label, pin, so=False):
    """Whether pkcs11-tool logs in to the token with this PIN (the security officer's:
    by setting the user PIN, to the test's, with it)."""
    what = ["--login", "--login-type", "so", "--init-pin", "--so-pin", pin, "--new-pin",
            USER_PIN.decode()] if so else \
        ["--login", "--pin", pin, "--list-objects"]
    done = run_outside([shutil.which("pkcs11-tool"), "--module", softhsm_lib,
                           "--token-label", label, *what],
                          capture_output=True, text=True, timeout=60)
    return done.returncode == 0


def converse(argv, answers, timeout=60):
    """Runs `python -m tarnel ARGV` on a terminal of its own, typing each answer when
    a prompt asks; (exit status, everything the terminal showed)."""
    pid, fd = pty.fork()
    if pid == 0:  # the child: the pty is its controlling terminal
        os.execv(sys.executable, [sys.executable, "-m", "tarnel", *argv])
    shown, pending, deadline = b"", list(answers), time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], 0.2)
            if ready:
                try:
                    chunk = os.read(fd, 4096)
                except OSError:  # the child ended and closed the terminal
                    break
                if not chunk:
                    break
                shown += chunk
                # a prompt ends its output so (the newline after an answer does not: an
                # answer typed before the next prompt would be flushed by it)
                if pending and shown.endswith(b": "):
                    os.write(fd, pending.pop(0) + b"\n")
        else:
            os.kill(pid, signal.SIGKILL)  # it waits for more than it was given
        _, status = os.waitpid(pid, 0)
    finally:
        os.close(fd)
    return os.waitstatus_to_exitcode(status), shown.decode(errors="replace")


def test_init_token_asks_twice_without_echo(softhsm_lib):
    code, shown = converse(["-m", softhsm_lib, "init-token", "--label", "cli-prompted"],
                           [SO_PIN, SO_PIN])
    assert code == 0, shown
    assert "Security officer's PIN" in shown and "Again" in shown
    assert SO_PIN.decode() not in shown  # not echoed, not printed
    assert "initialised token 'cli-prompted'" in shown
    assert pkcs11_login(softhsm_lib, "cli-prompted", SO_PIN.decode(), so=True)


def test_two_different_pins_typed_are_refused(softhsm_lib):
    code, shown = converse(["-m", softhsm_lib, "init-token", "--label", "cli-mistyped"],
                           [SO_PIN, SO_PIN + b"x"])
    assert code == 2 and "the two SO PINs typed differ" in shown, shown
    assert SO_PIN.decode() not in shown


@pytest.fixture
def admin(softhsm_lib, pins, capsysbinary, monkeypatch):
    """admin(*argv): the command on SoftHSM2 in this process, no token chosen."""
    from clirun import run_in_process

    return lambda *argv: run_in_process(capsysbinary, monkeypatch, ["-m", softhsm_lib, *argv])


def test_init_token_init_pin_and_set_pin(admin, softhsm_lib, monkeypatch):
    label = "cli-managed"
    made = admin("init-token", "--label", label, "--so-pin-env", SO_PIN_VAR, "--json").json()
    assert set(made) == {"token", "slot", "serial_number", "done"}
    assert (made["token"], made["done"]) == (label, "init-token")
    # the token moved to a slot of its own: found there by label
    assert admin("-t", label, "info", "--json").json()["token"]["slot"] == made["slot"]
    assert not pkcs11_login(softhsm_lib, label, USER_PIN.decode())  # no user PIN yet
    done = admin("-t", label, "init-pin", "--so-pin-env", SO_PIN_VAR, "--pin-env", PIN_VAR)
    assert done.code == 0 and "the user PIN of token 'cli-managed' is set" in done.text, done
    assert pkcs11_login(softhsm_lib, label, USER_PIN.decode())
    monkeypatch.setenv("NEW_PIN", "another-pin-5678")
    done = admin("-t", label, "set-pin", "--pin-env", PIN_VAR, "--new-pin-env", "NEW_PIN")
    assert done.code == 0, done
    assert pkcs11_login(softhsm_lib, label, "another-pin-5678")
    assert not pkcs11_login(softhsm_lib, label, USER_PIN.decode())
    # the old PIN is refused now, and the line says what to do
    done = admin("-t", label, "--pin-env", PIN_VAR, "objects")
    assert done.code == 1 and "CKR_PIN_INCORRECT" in done.err and "check the PIN" in done.err
    done = admin("-t", label, "set-pin", "--so", "--so-pin-env", SO_PIN_VAR, "--new-pin-env",
                 "NEW_PIN")
    assert done.code == 0 and "security officer's PIN" in done.text, done
    assert pkcs11_login(softhsm_lib, label, "another-pin-5678", so=True)


def test_init_token_with_init_pin_and_again_by_name(admin, softhsm_lib):
    label = "cli-whole"
    assert admin("init-token", "--label", label, "--init-pin", "--so-pin-env", SO_PIN_VAR,
                 "--pin-env", PIN_VAR).code == 0
    assert admin("-t", label, "--pin-env", PIN_VAR, "keygen", "aes:128").code == 0
    assert len(admin("-t", label, "--pin-env", PIN_VAR, "objects", "--json")
               .json()["objects"]) == 1
    # an initialised token is erased only when named; its label may change meanwhile
    again = admin("-t", label, "init-token", "--label", label + "-2", "--so-pin-env", SO_PIN_VAR,
                  "--init-pin", "--pin-env", PIN_VAR)
    assert again.code == 0 and "(was 'cli-whole')" in again.text, again
    assert admin("-t", label + "-2", "--pin-env", PIN_VAR, "objects", "--json") \
        .json()["objects"] == []


@pytest.mark.parametrize("argv, says", [
    (["init-token", "--label", "x" * 33], "1 to 32 bytes"),
    (["init-token", "--label", "x"], "no terminal to ask on: give --so-pin-env VAR or "
                                     "--so-pin-file FILE"),
    (["init-token", "--label", "x", "--so-pin-env", SO_PIN_VAR, "--so-pin-file", "f"],
     "not both"),
])
def test_init_token_refuses_bad_usage(admin, argv, says):
    done = admin(*argv)
    assert done.code == 2 and says in done.err, done
