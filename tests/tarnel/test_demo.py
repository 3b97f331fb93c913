"""The demo (scripts/demo, examples/demo): its tour of a throwaway token, checked by its
key lines, leaves nothing behind; on a token it is given it leaves every object as it
found it; a provider it was given no token of, it only looks at."""
import importlib.util
import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

import tarnel
from softhsm import USER_PIN, init_token

ROOT = pathlib.Path(__file__).resolve().parents[2]
DEMO = ROOT / "examples" / "demo"
HAS_COMMAND = importlib.util.find_spec("tarnel.cli") is not None
# What would change a token, or get at its private objects.
WRITES = {"C_InitToken", "C_InitPIN", "C_SetPIN", "C_Login", "C_OpenSession", "C_CreateObject",
          "C_CopyObject", "C_DestroyObject", "C_SetAttributeValue", "C_GenerateKey",
          "C_GenerateKeyPair", "C_UnwrapKey", "C_DeriveKey"}


def environment(**given):
    """This process's environment without the demo's own settings, and `given`."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("CK_PROVIDER", "CK_TOKEN_LABEL", "CK_USER_PIN", "CK_DEMO_THROWAWAY",
                        "CK_DEMO_DEBUG", "TARNEL_MODULE", "PYTHONDONTWRITEBYTECODE")}
    return {**env, **given}


def words(text):
    """The output with its line wrapping undone."""
    return " ".join(text.split())


def files_under(root):
    return sorted(str(p.relative_to(root)) for p in root.rglob("*"))


def test_scripts_demo_tours_a_throwaway_token_and_leaves_nothing_behind(softhsm_lib,
                                                                          tmp_path):
    # A copy of what the demo runs from, so that anything it leaves shows.
    tree = tmp_path / "tree"
    for folder in ("scripts", "examples"):
        shutil.copytree(ROOT / folder, tree / folder,
                        ignore=shutil.ignore_patterns("__pycache__"))
    before = files_under(tree)
    scratch = tmp_path / "tmp"
    scratch.mkdir()
    done = subprocess.run([str(tree / "scripts" / "demo"), "--no-setup"], capture_output=True,
                          text=True, timeout=300,
                          env=environment(PYTHON=sys.executable, TMPDIR=str(scratch)))
    assert done.returncode == 0, done.stdout + done.stderr
    out = words(done.stdout)
    for expected in (
            "1. _ck, one for one", "2. tarnel", "3. The tarnel command",
            "Provider: SoftHSM", "It offers 63 of the 63 functions _ck knows",
            "Made token 'demo' with InitToken and InitPIN; its PINs are random and not shown",
            "the token verified the signature, and a changed message fails with "
            "Esignature_invalid",
            "the private key reads back sensitive: yes, extractable: no, private: yes",
            "ECDSA signature with SHA-256 (hashed here, as the token has raw ECDSA only)",
            "RSA-PSS signature with SHA-256, 384 bytes: verified by cryptography",
            "RSA-OAEP with SHA-256, the layer's default: the token refused it "
            "(CKR_ARGUMENTS_BAD)",
            "RSA-OAEP with SHA-1, asked for by name: the token encrypted 20 bytes to 384 and "
            "decrypted them back",
            "A message that cryptography encrypted to the public key, the token decrypted too",
            "Decrypted by cryptography, and by the token with key.decrypt()",
            "A certificate signing request for CN=demo.example: verified by openssl "
            "(openssl req -verify)",
            "A self-signed certificate for 30 days: verified by openssl (openssl verify "
            "-CAfile)",
            "found it back by label: O=tarnel demo,CN=demo.example",
            "All 850 signatures verified by cryptography",
            "Done: every check passed"):
        assert expected in out
    for who in ("one thread 50", "8 threads 400", "one batch 400"):
        assert re.search(r"%s signatures in [0-9.]+ s: [0-9,]+ per second" % who, out), who
    if HAS_COMMAND:
        for expected in ("$ tarnel slots",
                         "$ tarnel -t demo --pin-env DEMO_PIN keygen ec:P-256 --label "
                         "cli-signer --usage sign",
                         "$ tarnel -t demo verify --key label=cli-signer -i report.txt -s "
                         "report.txt.sig",
                         "The file's signature, made on the token: verified by openssl"):
            assert expected in out
    else:
        assert "Skipped this part: the tarnel command (tarnel.cli) is not part of this " \
               "build yet" in out
    assert "FAILED" not in out and done.stderr == ""
    # No build/, no bytecode, no file of the tour in the tree; the token folder and the
    # tour's scratch folder are gone.
    assert files_under(tree) == before
    assert list(scratch.iterdir()) == []


def objects_on(path, label):
    with tarnel.Library(path) as lib:
        with lib.token(label=label).session(pin=USER_PIN) as s:
            return sorted((type(o).__name__, o.label, o.id) for o in s.find())


def test_a_token_it_is_given_keeps_its_objects_and_never_sees_the_pin(softhsm_lib, tmp_path):
    label = "tarnel-demo-given"
    init_token(label)
    with tarnel.Library(softhsm_lib) as lib:
        with lib.token(label=label).session(rw=True, pin=USER_PIN) as s:
            # Objects of the token's owner, under the names the tour gives its own.
            s.generate_keypair(tarnel.CKK.EC, label="demo-ec", id=b"\x01")
            s.generate_keypair(tarnel.CKK.EC, label="cli-signer", id=b"\x02")
    before = objects_on(softhsm_lib, label)
    # Named, the provider keeps its own configuration: the SOFTHSM2_CONF of the tests.
    done = subprocess.run(
        [str(ROOT / "scripts" / "demo"), "--no-setup", softhsm_lib], capture_output=True,
        text=True, timeout=300, cwd=tmp_path,
        env=environment(PYTHON=sys.executable, TMPDIR=str(tmp_path), CK_TOKEN_LABEL=label,
                        CK_USER_PIN=USER_PIN.decode()))
    assert done.returncode == 0, done.stdout + done.stderr
    out = words(done.stdout)
    assert "The tour works on token %r" % label in out
    assert "verified by cryptography" in out and "Done: every check passed" in out
    if HAS_COMMAND:
        assert "delete --key label=cli-signer-" in out
    assert USER_PIN.decode() not in done.stdout + done.stderr
    assert objects_on(softhsm_lib, label) == before
    assert list(tmp_path.iterdir()) == []


@pytest.fixture
def fake_provider(ck, fake_paths):
    """The fake provider, reset, with _ck closed so that the demo binds it itself."""
    import fakep11

    ck.CloseLibrary()
    fake = fakep11.Fake(fake_paths[0])
    fake.reset()
    fake.clear_log()
    yield fake
    ck.CloseLibrary()
    fake.reset()


def demo_module(monkeypatch, name):
    monkeypatch.syspath_prepend(str(DEMO))
    spec = importlib.util.spec_from_file_location("demo_" + name, DEMO / (name + ".py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.mark.parametrize("label, pin", [(None, None), ("fake token", None)])
def test_a_provider_given_no_token_to_use_is_only_looked_at(fake_provider, monkeypatch, capsys,
                                                             label, pin):
    demo = demo_module(monkeypatch, "__main__")
    for name in ("CK_PROVIDER", "CK_TOKEN_LABEL", "CK_USER_PIN", "CK_DEMO_THROWAWAY"):
        monkeypatch.delenv(name, raising=False)
    if label:
        monkeypatch.setenv("CK_TOKEN_LABEL", label)
    assert demo.main(["demo", fake_provider.path]) == 0
    out = words(capsys.readouterr().out)
    assert "The tour only looks" in out and "Provider: Fake Provider" in out
    assert "Skipped the key pair and the signature: the tour writes only to a token it is " \
           "given" in out
    assert "Skipped keys, signatures, encryption and certificates" in out
    assert "Token 'fake token': fake model" in out
    called = {entry["fn"] for entry in fake_provider.log()}
    assert "C_GetTokenInfo" in called and not called & WRITES


@pytest.mark.parametrize("missing, offered", [((), 63), (("Sign", "Verify"), 61)])
def test_part_one_counts_the_functions_the_provider_offers(fake, monkeypatch, capsys, missing,
                                                           offered):
    part1 = demo_module(monkeypatch, "tour_ck")
    for name in missing:
        fake.null(name)
    part1.show_provider()
    assert "It offers %d of the 63 functions _ck knows" % offered in capsys.readouterr().out


def test_the_demo_names_a_provider_it_cannot_load(tmp_path):
    done = subprocess.run([sys.executable, str(DEMO), str(tmp_path / "missing.so")],
                          capture_output=True, text=True, timeout=60,
                          env=environment(PYTHONDONTWRITEBYTECODE="1"))
    assert done.returncode == 2
    assert "Cannot use" in done.stderr and "Cannot load PKCS#11 library" in done.stderr
    assert "Traceback" not in done.stderr


def test_the_demo_passes_strict_type_checking():
    mypy = pytest.importorskip("mypy.api")
    out, err, status = mypy.run(["--strict", "--no-incremental", "--cache-dir", os.devnull,
                                 str(DEMO)])
    assert status == 0, out + err
