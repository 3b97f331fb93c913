"""The README's guide to the command, run as written by bash on a SoftHSM2 of its own;
then what it left behind is checked by openssl and `cryptography`."""
import os
import pathlib
import shutil
import subprocess
import sys

import pytest
from cryptography import x509

from readme import fenced_blocks, section
from softhsm import SO_PIN, USER_PIN, throwaway_home

SECTION = section("The tarnel command")


def test_the_guide_runs_as_written(tmp_path):
    module = "/usr/lib/softhsm/libsofthsm2.so"  # what the guide exports
    script = pathlib.Path(sys.executable).with_name("tarnel")
    if not os.path.exists(module) or not script.exists():
        pytest.skip("the guide needs SoftHSM2 at %s and the tarnel script on PATH" % module)
    blocks = [code for _, code in fenced_blocks(SECTION, "sh")]
    assert len(blocks) == 3
    home, conf = throwaway_home("cli-readme-")
    env = {**os.environ, "SOFTHSM2_CONF": str(conf),
           "PATH": "%s:%s" % (script.parent, os.environ["PATH"])}
    try:
        done = subprocess.run(["bash", "-euo", "pipefail", "-c", "\n".join(blocks)],
                              input=SO_PIN + b"\n" + USER_PIN + b"\n", cwd=tmp_path, env=env,
                              capture_output=True, timeout=300)
    finally:
        shutil.rmtree(home, ignore_errors=True)
    out = done.stdout.decode()
    assert done.returncode == 0, out + done.stderr.decode()
    assert "report.txt: signature OK" in out and "Verified OK" in out
    assert "ecdsa-sha2-nistp256 " in out  # the signer's OpenSSH line
    assert (tmp_path / "report.out").read_bytes() == (tmp_path / "report.txt").read_bytes()
    assert (tmp_path / "notes.txt.sig").exists() and (tmp_path / "report.txt.sig").exists()
    certificate = (tmp_path / "tls.crt").read_bytes()
    assert (tmp_path / "tls-again.crt").read_bytes() == certificate
    assert x509.load_pem_x509_certificate(certificate).subject.rfc4514_string() == \
        "CN=example.org,O=Example"
    for pin in (SO_PIN, USER_PIN):
        assert pin.decode() not in out + done.stderr.decode()
