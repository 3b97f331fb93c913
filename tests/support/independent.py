"""Verdicts of openssl, a second implementation beside `cryptography`, on what a token
made: signatures, certificates, certificate requests."""
import pathlib
import shutil
import tempfile

import pytest
from tools import run_outside


def openssl(*args, cwd=None):
    tool = shutil.which("openssl")
    if tool is None:
        pytest.fail("openssl is missing (scripts/setup installs it)")
    return run_outside([tool, *map(str, args)], capture_output=True, text=True, cwd=cwd,
                          timeout=60)


def signature_verifies(public_pem, data, signature, hash="sha256", pss=False):
    """openssl's verdict on a signature over `data` (RSA PKCS#1 v1.5 or PSS with the
    digest's salt length, DER ECDSA, or EdDSA when `hash` is None)."""
    with tempfile.TemporaryDirectory() as d:
        d = pathlib.Path(d)
        (d / "pub.pem").write_bytes(public_pem)
        (d / "data").write_bytes(data)
        (d / "sig").write_bytes(signature)
        if hash is None:  # EdDSA signs the message itself
            done = openssl("pkeyutl", "-verify", "-pubin", "-inkey", "pub.pem", "-rawin",
                           "-in", "data", "-sigfile", "sig", cwd=d)
        else:
            options = ["-sigopt", "rsa_padding_mode:pss", "-sigopt",
                       "rsa_pss_saltlen:digest"] if pss else []
            done = openssl("dgst", "-" + hash, "-verify", "pub.pem", *options, "-signature",
                           "sig", "data", cwd=d)
    return done.returncode == 0 and "Verified" in done.stdout + done.stderr


def certificate_verifies(ca_pem, certificate_pem):
    """`openssl verify` of a certificate against a CA certificate (itself, when
    self-signed)."""
    with tempfile.TemporaryDirectory() as d:
        d = pathlib.Path(d)
        (d / "ca.pem").write_bytes(ca_pem)
        (d / "cert.pem").write_bytes(certificate_pem)
        done = openssl("verify", "-CAfile", "ca.pem", "cert.pem", cwd=d)
    return done.returncode == 0 and "cert.pem: OK" in done.stdout, done.stdout + done.stderr


def request_verifies(csr_pem):
    """`openssl req -verify` of a certificate signing request's own signature."""
    with tempfile.TemporaryDirectory() as d:
        d = pathlib.Path(d)
        (d / "req.pem").write_bytes(csr_pem)
        done = openssl("req", "-in", "req.pem", "-noout", "-verify", cwd=d)
    text = done.stdout + done.stderr
    return done.returncode == 0 and "verify OK" in text, text
