"""The demo and the examples run against SoftHSM2, so none of them rots."""
import importlib.util
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

from softhsm import USER_PIN, user_session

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


def test_demo_on_a_throwaway_token(softhsm_lib, tmp_path):
    tokens = tmp_path / "tokens"
    tokens.mkdir()
    conf = tmp_path / "softhsm2.conf"
    conf.write_text("directories.tokendir = %s\nobjectstore.backend = file\n" % tokens)
    out = run(EXAMPLES / "demo.py",
              env={"SOFTHSM2_CONF": str(conf), "CK_DEMO_THROWAWAY": "1"}).stdout
    for expected in ("Provider: SoftHSM", "offers 63 of the 63 functions _ck knows",
                     "sets 68 of the 68 members",
                     "Made token 'ck-demo'", "RSA_PKCS_KEY_PAIR_GEN",
                     "Verified the signature", "Esignature_invalid", "decrypted them back",
                     "found it again by label", "Random bytes", "Removed the objects"):
        assert expected in out
    # The throwaway PINs never show.
    assert "PIN" not in out.replace("PINs are random and not shown", "")


@pytest.mark.parametrize("missing, offered, members", [
    ((), 63, 68),
    (("Sign", "Verify"), 61, 66),
    (("WaitForSlotEvent",), 63, 67),  # a member _ck never calls
])
def test_demo_counts_the_functions_a_provider_offers(ck, fake, capsys, missing, offered,
                                                      members):
    spec = importlib.util.spec_from_file_location("demo", EXAMPLES / "demo.py")
    demo = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(demo)
    for name in missing:
        fake.null(name)
    demo.show_provider(fake.path)
    out = capsys.readouterr().out
    assert "offers %d of the 63 functions _ck knows" % offered in out
    assert "sets %d of the 68 members a 2.x list has" % members in out


def test_demo_names_a_provider_it_cannot_load(tmp_path):
    result = run(EXAMPLES / "demo.py", tmp_path / "missing.so", check=False)
    assert result.returncode == 2
    assert "Cannot use" in result.stderr and "Cannot load PKCS#11 library" in result.stderr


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
    verified = subprocess.run([openssl, "dgst", "-sha256", "-verify", pem, "-signature",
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
