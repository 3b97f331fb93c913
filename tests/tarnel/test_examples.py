"""Every example of the new layers runs against SoftHSM2 (waiting for a card, also on
the fake provider), and what it writes passes openssl's and cryptography's checks."""
import datetime
import importlib.util
import os
import pathlib
import subprocess
import sys
import threading

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.keywrap import aes_key_unwrap_with_padding
from cryptography.x509.oid import NameOID

from independent import certificate_verifies, request_verifies, signature_verifies
from softhsm import USER_PIN

import tarnel
from tarnel import CKR

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples" / "tarnel"


@pytest.fixture
def run(softhsm_lib, token_label, tmp_path):
    def run(name, *args, check=True):
        done = subprocess.run(
            [sys.executable, str(EXAMPLES.parent / name if "/" in name else EXAMPLES / name),
             softhsm_lib, token_label, *map(str, args)],
            capture_output=True, text=True, cwd=tmp_path, timeout=300,
            env={**os.environ, "TARNEL_PIN": USER_PIN.decode()})
        if check:
            assert done.returncode == 0, done.stderr
        return done.stdout
    return run


def test_list_tokens(softhsm_lib, token_label):
    done = subprocess.run([sys.executable, str(EXAMPLES / "list_tokens.py"), softhsm_lib],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert "token %r" % token_label in done.stdout and "EC_KEY_PAIR_GEN" in done.stdout
    assert "LOGIN_REQUIRED" in done.stdout


def test_generate_and_sign_then_sign_again_with_the_same_key(run, tmp_path):
    data = tmp_path / "data.bin"
    data.write_bytes(os.urandom(3000))
    assert "signed" in run("generate_and_sign.py", "signer", data)
    pem = (tmp_path / "signer.pem").read_bytes()
    first = (tmp_path / "data.bin.sig").read_bytes()
    assert signature_verifies(pem, data.read_bytes(), first)
    run("generate_and_sign.py", "signer", data)  # finds the key now
    assert (tmp_path / "signer.pem").read_bytes() == pem
    assert signature_verifies(pem, data.read_bytes(), (tmp_path / "data.bin.sig").read_bytes())


def test_a_request_and_the_certificate_authority_that_issues_it(run, tmp_path):
    run("certificate_request.py", "server", "server.example")
    ok, text = request_verifies((tmp_path / "server.csr").read_bytes())
    assert ok, text
    run("certificate_authority.py", "Example CA", "server.csr")
    ok, text = certificate_verifies((tmp_path / "Example CA.crt").read_bytes(),
                                    (tmp_path / "server.csr.crt").read_bytes())
    assert ok, text
    issued = x509.load_pem_x509_certificate((tmp_path / "server.csr.crt").read_bytes())
    assert issued.subject.rfc4514_string() == "CN=server.example"
    listed = run("find_objects.py", "CERTIFICATE", "Example CA")
    assert "Certificate label='Example CA'" in listed and "1 object(s)" in listed


def test_encrypt_a_file_and_decrypt_it_back(run, tmp_path):
    plain = tmp_path / "plain"
    plain.write_bytes(os.urandom(200_000))  # several parts of 64 KiB
    run("encrypt_file.py", "files", "encrypt", plain, tmp_path / "sealed")
    sealed = (tmp_path / "sealed").read_bytes()
    assert len(sealed) == 12 + 200_000 + 16  # IV, ciphertext, tag
    run("encrypt_file.py", "files", "decrypt", tmp_path / "sealed", tmp_path / "opened")
    assert (tmp_path / "opened").read_bytes() == plain.read_bytes()
    # A damaged file leaves nothing behind.
    (tmp_path / "bad").write_bytes(sealed[:-1] + bytes([sealed[-1] ^ 1]))
    out = run("encrypt_file.py", "files", "decrypt", tmp_path / "bad", tmp_path / "nothing",
              check=False)
    assert not (tmp_path / "nothing").exists() and not (tmp_path / "nothing.part").exists()
    assert "decrypted" not in out


def test_import_a_key_and_certificate_then_serve_signatures(run, tmp_path):
    key = ec.generate_private_key(ec.SECP256R1())
    (tmp_path / "key.pem").write_bytes(key.private_bytes(
        serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
        serialization.NoEncryption()))
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "imported")])
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
            .public_key(key.public_key()).serial_number(7).not_valid_before(now)
            .not_valid_after(now + datetime.timedelta(days=1)).sign(key, hashes.SHA256()))
    (tmp_path / "cert.pem").write_bytes(cert.public_bytes(serialization.Encoding.PEM))
    out = run("import_key.py", "imported", "key.pem", "cert.pem")
    assert "PrivateKey label='imported'" in out and "Certificate label='imported'" in out
    out = run("signing_service.py", "imported", 200)
    assert "200 signatures" in out and "all verified" in out
    # The imported key signs for the original public half.
    (tmp_path / "data").write_bytes(b"served")
    run("generate_and_sign.py", "imported", tmp_path / "data")
    key.public_key().verify((tmp_path / "data.sig").read_bytes(), b"served",
                            ec.ECDSA(hashes.SHA256()))
    listed = run("find_objects.py", "PRIVATE_KEY")
    assert "label='imported'" in listed and "sensitive=True" in listed


def test_a_secret_key_wrapped_out_and_back(run, softhsm_lib, token_label, tmp_path):
    kek, secret = os.urandom(32), os.urandom(32)
    with tarnel.Library(softhsm_lib) as lib:
        with lib.token(label=token_label).session(rw=True, pin=USER_PIN) as s:
            s.import_key(kek, label="backup kek")
            s.import_key(secret, label="backed up", extractable=True)
    assert "wrote 'backed up'" in run("wrap_key.py", "backup kek", "export", "backed up",
                                      tmp_path / "key.wrapped")
    wrapped = (tmp_path / "key.wrapped").read_bytes()
    assert secret not in wrapped
    assert aes_key_unwrap_with_padding(kek, wrapped) == secret
    assert "restored" in run("wrap_key.py", "backup kek", "import", tmp_path / "key.wrapped",
                             "restored")
    with tarnel.Library(softhsm_lib) as lib:
        with lib.token(label=token_label).session(pin=USER_PIN) as s:
            restored = s.get(tarnel.SecretKey, label="restored")
            assert restored.attrs("SENSITIVE", "EXTRACTABLE") == {"SENSITIVE": True,
                                                                  "EXTRACTABLE": False}
            sealed = restored.encrypt(b"the same key")
    assert AESGCM(secret).decrypt(sealed[:12], sealed[12:], None) == b"the same key"


def test_sign_on_the_low_level(run, tmp_path):
    data = tmp_path / "data.bin"
    data.write_bytes(os.urandom(1000))
    assert "signed" in run("lowlevel/sign_ecdsa.py", data)
    assert signature_verifies((tmp_path / "data.bin.pem").read_bytes(), data.read_bytes(),
                              (tmp_path / "data.bin.sig").read_bytes())


def wait_for_token():
    spec = importlib.util.spec_from_file_location("wait_for_token", EXAMPLES / "wait_for_token.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.wait_for_token


@pytest.mark.parametrize("events", [True, False], ids=["slot events", "polling"])
@pytest.mark.parametrize("arrives", ["there", "later", "never"])
def test_waiting_for_a_card(fake_provider, events, arrives):
    card = fake_provider.add_token("card", serial="77")
    if not events:
        fake_provider.fail("C_WaitForSlotEvent", CKR.FUNCTION_NOT_SUPPORTED, always=True)
    if arrives != "there":
        card.remove()
    if arrives == "later":
        threading.Timer(0.3, card.insert).start()
    found = wait_for_token()(fake_provider.library, "card", 0.2 if arrives == "never" else 10)
    if arrives == "never":
        assert found is None
    else:
        assert (found.label, found.serial) == ("card", "77")


def test_waiting_for_a_card_on_softhsm(softhsm_lib, token_label):
    done = subprocess.run([sys.executable, str(EXAMPLES / "wait_for_token.py"), softhsm_lib,
                           token_label, "5"], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert "token %r is present" % token_label in done.stdout
    done = subprocess.run([sys.executable, str(EXAMPLES / "wait_for_token.py"), softhsm_lib,
                           "no such card", "0.6"], capture_output=True, text=True, timeout=120)
    assert done.returncode == 1 and "no token 'no such card'" in done.stderr
