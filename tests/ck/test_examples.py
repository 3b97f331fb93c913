"""The examples run against SoftHSM2, so none of them rots (the demo is tested in
tests/tarnel/test_demo.py)."""
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

from softhsm import USER_PIN, user_session
from tools import run_outside

ROOT = pathlib.Path(__file__).resolve().parents[2]

EXAMPLES = ROOT / "examples"
LABEL = "ck-examples"
KEY = "ck-example-rsa"


def run(*args, env=None, check=True):
    result = subprocess.run([sys.executable, *map(str, args)], capture_output=True,
                            text=True, env={**os.environ, **(env or {})}, timeout=300)
    if check:
        assert result.returncode == 0, result.stderr
    return result


@pytest.fixture(scope="module")
def token(ck, softhsm_lib):
    """A token with an RSA key pair and a data object, made through _ck."""
    from number import number

    CKA = ck.CKA
    with user_session(ck, softhsm_lib, LABEL) as session:
        ck.GenerateKeyPair(
            session, {"mechanism": ck.CKM["RSA_PKCS_KEY_PAIR_GEN"]},
            [(CKA["TOKEN"], True), (CKA["LABEL"], KEY), (CKA["VERIFY"], True),
             (CKA["MODULUS_BITS"], 2048), (CKA["PUBLIC_EXPONENT"], number(65537))],
            [(CKA["TOKEN"], True), (CKA["LABEL"], KEY), (CKA["PRIVATE"], True),
             (CKA["SENSITIVE"], True), (CKA["SIGN"], True)])
        ck.CreateObject(session, [(CKA["CLASS"], ck.CKO["DATA"]), (CKA["TOKEN"], True),
                                  (CKA["LABEL"], "ck-example-note"), (CKA["VALUE"], b"hi")])
    return softhsm_lib


def test_list_provider(token):
    out = run(EXAMPLES / "list_provider.py", token).stdout
    assert "token 'ck-examples'" in out and "RSA_PKCS" in out and "SIGN" in out


def test_sign_file_verified_by_openssl(token, tmp_path):
    data = tmp_path / "data.bin"
    data.write_bytes(os.urandom(1000))
    pem = tmp_path / "public.pem"
    pem.write_text(run(EXAMPLES / "export_public_key.py", token, LABEL, KEY).stdout)
    signature = tmp_path / "data.sig"
    run(EXAMPLES / "sign_file.py", token, LABEL, KEY, data, signature,
        env={"CK_USER_PIN": USER_PIN.decode()})
    openssl = shutil.which("openssl")
    assert openssl, "openssl is installed by scripts/setup"
    verified = run_outside([openssl, "dgst", "-sha256", "-verify", pem, "-signature",
                               signature, data], capture_output=True, text=True)
    assert verified.returncode == 0 and "Verified OK" in verified.stdout


def test_find_objects(token):
    public = run(EXAMPLES / "find_objects.py", token, LABEL, "PUBLIC_KEY").stdout
    assert "1 object(s)" in public and "'PUBLIC_KEY'" in public and "MODULUS_BITS" in public
    everything = run(EXAMPLES / "find_objects.py", token, LABEL,
                     env={"CK_USER_PIN": USER_PIN.decode()}).stdout
    assert "3 object(s)" in everything and "'PRIVATE_KEY'" in everything
    assert "b'ck-example-note'" in everything


def test_examples_pass_strict_type_checking():
    mypy = pytest.importorskip("mypy.api")
    files = sorted(str(p) for p in EXAMPLES.glob("*.py"))
    out, err, status = mypy.run(["--strict", "--no-incremental", "--cache-dir", os.devnull,
                                 *files])
    assert status == 0, out + err
