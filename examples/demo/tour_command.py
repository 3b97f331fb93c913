"""Part 3: the `tarnel` command, run as a newcomer would type it."""
from __future__ import annotations

import importlib.util
import os
import shlex
import subprocess
import sys

from tour import Tour, heading, say, skip

# Where the commands find the user PIN: --pin-env names this variable, which the tour sets
# for them only, so the PIN is on no command line.
PIN_VARIABLE = "DEMO_PIN"


class CommandFailed(Exception):
    """A command of the tour exited with a failure (it said why on its own)."""


def run(tour: Tour) -> None:
    """The commands, in the order a newcomer would try them."""
    heading(3, "The tarnel command",
            "The same toolkit from the shell: each command as you would type it, then what "
            "it printed.")
    if importlib.util.find_spec("tarnel.cli") is None:
        skip("this part: the tarnel command (tarnel.cli) is not part of this build yet; the "
             "part runs once it is.")
        return
    environment = {**os.environ, "TARNEL_MODULE": tour.provider}
    if tour.pin is not None:
        environment[PIN_VARIABLE] = tour.pin
    say("The tour sets TARNEL_MODULE=%s for these commands, so they need no -m%s."
        % (tour.provider, "; the user PIN is in the environment variable %s, which "
           "--pin-env %s names, so it never shows on a command line" %
           (PIN_VARIABLE, PIN_VARIABLE) if tour.pin is not None else ""))

    def tarnel(*args: str, writes: str | None = None) -> None:
        """Runs `tarnel ARGS` in the scratch folder, shows it and what it printed (or the
        file it `writes`, where it printed nothing)."""
        print("\n$ tarnel %s" % shlex.join(args))
        done = subprocess.run([sys.executable, "-m", "tarnel", *args], cwd=tour.workdir,
                              env=environment, capture_output=True, text=True, timeout=120)
        shown = (done.stdout + done.stderr).rstrip()
        for line in shown.splitlines():
            print("  " + line)
        if not shown and writes and (tour.workdir / writes).exists():
            print("  (nothing printed: it wrote %s, %d bytes)"
                  % (writes, (tour.workdir / writes).stat().st_size))
        if done.returncode != 0:
            raise CommandFailed("`tarnel %s` failed (exit status %d)"
                                % (shlex.join(args), done.returncode))

    try:
        tarnel("slots")
        if tour.token_label is None or tour.pin is None:
            print()
            skip("making, using and exporting a key: the tour writes only to a token it is "
                 "given, with CK_TOKEN_LABEL and CK_USER_PIN.")
            return
        token = ["-t", tour.token_label]
        login = [*token, "--pin-env", PIN_VARIABLE]
        key = tour.label("cli-signer")
        tarnel(*login, "keygen", "ec:P-256", "--label", key, "--usage", "sign")
        try:
            tarnel(*login, "objects")
            (tour.workdir / "report.txt").write_text("The quarterly report, signed.\n")
            print("\n(the tour wrote report.txt to sign)")
            tarnel(*login, "sign", "--key", "label=" + key, "-i", "report.txt",
                   "-o", "report.txt.sig", writes="report.txt.sig")
            tarnel(*token, "verify", "--key", "label=" + key, "-i", "report.txt",
                   "-s", "report.txt.sig")
            tarnel(*token, "export", "--key", "label=" + key, "-o", key + ".pem",
                   writes=key + ".pem")
            check_with_openssl(tour, key + ".pem")
        finally:
            if not tour.throwaway:
                tarnel(*login, "delete", "--key", "label=" + key, "--all")
    except CommandFailed as error:
        tour.fail(str(error))


def check_with_openssl(tour: Tour, public_pem: str) -> None:
    arguments = ["dgst", "-sha256", "-verify", public_pem, "-signature", "report.txt.sig",
                 "report.txt"]
    checked = tour.openssl(*arguments)
    if checked is None:
        print()
        skip("the check by openssl: it is not installed, and tarnel itself verified the file.")
        return
    print("\n$ openssl %s" % shlex.join(arguments))
    for line in (checked.stdout + checked.stderr).rstrip().splitlines():
        print("  " + line)
    tour.check(checked.returncode == 0 and "Verified OK" in checked.stdout,
               "The file's signature, made on the token: verified by openssl.",
               "openssl did not verify the signature of report.txt")
