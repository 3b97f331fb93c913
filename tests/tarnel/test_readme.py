"""The README's guide of the Pythonic layer, run as written against SoftHSM2, section
after section on one token labelled "demo", as a reader would run it; the test then
checks what the code left behind with cryptography and openssl.  Also the short
example of each layer in "Which layer for what", each as a script of its own, and a
check that every block of Python in the README is in a section some test runs."""
import os
import pathlib
import shutil
import subprocess
import sys

import pytest
from cryptography.hazmat.primitives.asymmetric import ec

from independent import certificate_verifies, request_verifies
from readme import README, fenced_blocks, python_blocks, section
from softhsm import SO_PIN, USER_PIN, init_token, throwaway_home
from tools import run_outside

import tarnel

# The blocks under each ### heading of the guide, in order.
SECTIONS = list(python_blocks(section("tarnel: the Pythonic layer")).items())


@pytest.fixture(scope="module")
def demo(softhsm_lib):
    """A token labelled "demo", as the guide has, and a library bound meanwhile."""
    init_token("demo")
    with tarnel.Library(softhsm_lib) as lib:
        yield lib


def test_the_guide_runs_section_by_section(demo, softhsm_lib):
    assert [h for h, _ in SECTIONS] == [
        "Opening a provider and finding a token", "Sessions and logging in", "Making keys",
        "Signing and verifying", "Encrypting, wrapping and deriving",
        "Finding objects and their attributes",
        "Importing keys and certificates, and `cryptography`",
        "Many threads: pools and batches", "Errors"]
    names = {"path": softhsm_lib, "pin": USER_PIN, "so_pin": SO_PIN}
    for heading, code in SECTIONS:
        names["token"] = demo.token(label="demo")
        exec(compile(code, "README.md: " + heading, "exec"), names)
    check(names)


def check(names):
    """What the guide's code made, checked by others than the layer."""
    from cryptography.hazmat.primitives.serialization import Encoding

    ca = names["ca"]
    assert isinstance(ca, ec.EllipticCurvePrivateKey)
    ok, text = certificate_verifies(names["cert"].public_bytes(Encoding.PEM),
                                    names["cert"].public_bytes(Encoding.PEM))
    assert ok, text
    ok, text = request_verifies(names["csr"].public_bytes(Encoding.PEM))
    assert ok, text
    assert isinstance(names["imported"], tarnel.PrivateKey)
    from cryptography.hazmat.primitives import hashes
    from cryptography.hazmat.primitives.asymmetric import padding

    with names["token"].session(pin=USER_PIN) as s:
        public = s.get(tarnel.PublicKey, label="signer").to_cryptography()
    messages = [b"request %d" % i for i in range(100)]
    for data, one, other in zip(messages, names["signatures"], names["batch"]):
        public.verify(one, data, padding.PKCS1v15(), hashes.SHA256())
        public.verify(other, data, padding.PKCS1v15(), hashes.SHA256())


# The sections whose ```python and ```py blocks the README's tests run.
RUN = ["Which layer for what", "tarnel: the Pythonic layer",
       "tarnel.lowlevel: the whole standard", "Testing your code with tarnel.testing",
       "_ck: the one-for-one interface"]


def test_every_python_block_is_in_a_section_that_runs():
    outside = README
    for title in RUN:
        outside = outside.replace(section(title), "\n")
    assert fenced_blocks(outside, "python") == [] and fenced_blocks(outside, "py") == []


LAYERS = [("python", code) for _, code in fenced_blocks(section(RUN[0]), "python")] + \
    [("sh", code) for _, code in fenced_blocks(section(RUN[0]), "sh")]


@pytest.fixture(scope="module")
def layers_home(softhsm_lib):
    """A SoftHSM2 of its own with the token "demo" the examples name; its environment."""
    home, conf = throwaway_home("readme-layers-")
    env = {**os.environ, "SOFTHSM2_CONF": str(conf), "PIN": USER_PIN.decode()}
    run_outside([shutil.which("softhsm2-util"), "--init-token", "--free", "--label", "demo",
                 "--so-pin", SO_PIN.decode(), "--pin", USER_PIN.decode()],
                check=True, capture_output=True, env=env)
    yield env
    shutil.rmtree(home, ignore_errors=True)


@pytest.mark.parametrize("language, code", LAYERS, ids=[
    "%d-%s" % (i, code.split("\n")[0][:30]) for i, (_, code) in enumerate(LAYERS)])
def test_each_layer_example_runs_as_a_script(layers_home, softhsm_lib, tmp_path, language, code):
    if language == "sh":
        script = pathlib.Path(sys.executable).with_name("tarnel")
        if not os.path.exists("/usr/lib/softhsm/libsofthsm2.so") or not script.exists():
            pytest.skip("the example needs SoftHSM2 where it names it and the tarnel script")
        argv = ["bash", "-euo", "pipefail", "-c", code]
        env = {**layers_home, "PATH": "%s:%s" % (script.parent, os.environ["PATH"])}
    else:  # the names the examples leave to the reader come first
        given = "path = %r\npin = %r\n" % (softhsm_lib, USER_PIN.decode())
        argv, env = [sys.executable, "-c", given + code], layers_home
    done = subprocess.run(argv, capture_output=True, text=True, cwd=tmp_path, env=env,
                          timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.strip()  # each shows something
    assert USER_PIN.decode() not in done.stdout + done.stderr
