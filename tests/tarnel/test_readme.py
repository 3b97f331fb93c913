"""The README's guide of the Pythonic layer, run as written against SoftHSM2, section
after section on one token labelled "demo", as a reader would run it; the test then
checks what the code left behind with cryptography and openssl."""
import pytest
from cryptography.hazmat.primitives.asymmetric import ec

from independent import certificate_verifies, request_verifies
from readme import PYTHONIC, README, python_blocks
from softhsm import SO_PIN, USER_PIN, init_token

import tarnel

# The blocks under each ### heading of the guide, in order.
SECTIONS = list(python_blocks(PYTHONIC + README.partition(PYTHONIC)[2]).items())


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
