"""sign, verify, encrypt, decrypt and random against SoftHSM2: signatures are verified by
openssl and by `cryptography` with the exported public key; ciphertexts that can be are
made or read by `cryptography` too."""
import hashlib
import os

import pytest
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec, padding, utils
from cryptography.hazmat.primitives.serialization import load_pem_public_key

from clirun import make_keys
from independent import signature_verifies

DATA = b"a file to sign\n" * 100


@pytest.fixture(scope="module")
def keys(token_label, softhsm_lib):
    """The module's keys, made once: label -> spec."""
    return make_keys(softhsm_lib, token_label, {
        "ec": "ec:P-256", "rsa": "rsa:2048", "ed": "ed25519", "box": "aes:256",
        "mac": "generic:256"})


def public_pem(tarnel, label):
    done = tarnel("export", "--key", "label=" + label, login=False)
    assert done.code == 0, done
    return done.out


@pytest.mark.parametrize("label, options, hash, pss", [
    ("ec", [], "sha256", False),
    ("ec", ["--hash", "sha384"], "sha384", False),
    ("ec", ["--mechanism", "ECDSA", "--hash", "sha512"], "sha512", False),  # hashed here
    ("rsa", [], "sha256", False),
    ("rsa", ["--mechanism", "SHA512-RSA-PKCS"], "sha512", False),
    ("rsa", ["--mechanism", "RSA_PKCS", "--hash", "sha224"], "sha224", False),  # DigestInfo
    ("rsa", ["--pss"], "sha256", True),
    ("rsa", ["--pss", "--hash", "sha384"], "sha384", True),
    ("rsa", ["--mechanism", "CKM_SHA256_RSA_PKCS_PSS"], "sha256", True),
    ("rsa", ["--mechanism", "RSA_PKCS_PSS", "--hash", "sha512"], "sha512", True),
    ("ed", [], None, False),
])
def test_signatures_verify_with_openssl(tarnel, keys, workdir, label, options, hash, pss):
    (workdir / "data").write_bytes(DATA)
    done = tarnel("sign", "--key", "label=" + label, "-i", "data", "-o", "data.sig", *options)
    assert done.code == 0 and done.out == b"", done
    signature = (workdir / "data.sig").read_bytes()
    assert signature_verifies(public_pem(tarnel, label), DATA, signature, hash=hash, pss=pss)
    checked = tarnel("verify", "--key", "label=" + label, "-i", "data", *options, login=False)
    assert checked.code == 0 and checked.text == "data: signature OK\n", checked


def test_raw_and_prehashed_ecdsa_as_cryptography_checks_them(tarnel, keys, workdir):
    public = load_pem_public_key(public_pem(tarnel, "ec"))
    raw = tarnel("sign", "--key", "ec", "--format", "raw", stdin=DATA).out
    assert len(raw) == 64
    der = utils.encode_dss_signature(int.from_bytes(raw[:32], "big"),
                                     int.from_bytes(raw[32:], "big"))
    public.verify(der, DATA, ec.ECDSA(hashes.SHA256()))
    digest = hashlib.sha384(DATA).digest()
    signature = tarnel("sign", "--key", "ec", "--hash", "sha384", "--prehashed", stdin=digest).out
    public.verify(signature, digest, ec.ECDSA(utils.Prehashed(hashes.SHA384())))
    (workdir / "raw.sig").write_bytes(raw)
    (workdir / "data").write_bytes(DATA)
    assert tarnel("verify", "--key", "ec", "--format", "raw", "-i", "data", "-s", "raw.sig",
                  login=False).code == 0


def test_stdin_to_stdout_and_a_terminal_gets_no_binary(tarnel, keys, command, workdir):
    signature = tarnel("sign", "--key", "rsa", stdin=DATA).out
    load_pem_public_key(public_pem(tarnel, "rsa")).verify(signature, DATA, padding.PKCS1v15(),
                                                          hashes.SHA256())
    (workdir / "data.sig").write_bytes(signature)
    assert tarnel("verify", "--key", "rsa", "-s", "data.sig", stdin=DATA, login=False).code == 0
    json = tarnel("sign", "--key", "rsa", "--json", stdin=DATA).json()
    assert list(json) == ["signatures"]
    assert set(json["signatures"][0]) == {"input", "output", "length", "signature"}
    assert json["signatures"][0]["output"] is None and json["signatures"][0]["length"] == 256
    # the PIN and the data come from elsewhere than a terminal here: the refusal comes first
    import pty

    leader, follower = pty.openpty()
    try:
        done = command("sign", "--key", "rsa", "-i", "data.sig", stdout=follower)
    finally:
        os.close(follower)
        os.close(leader)
    assert done.code == 2 and "the signature is binary" in done.err


def test_several_inputs_are_each_signed_beside_themselves_or_into_a_folder(tarnel, keys,
                                                                           workdir):
    names = ["one.txt", "two.txt", "three.txt"]
    for name in names:
        (workdir / name).write_bytes(name.encode() * 10)
    assert tarnel("sign", "--key", "ec", "-i", *names).code == 0
    public = public_pem(tarnel, "ec")
    for name in names:
        assert signature_verifies(public, name.encode() * 10, (workdir / (name + ".sig"))
                                  .read_bytes())
    (workdir / "sigs").mkdir()
    out = tarnel("sign", "--key", "ec", "-i", names[0], "-i", names[1], "-o", "sigs",
                 "--suffix", ".p7", "--json").json()["signatures"]
    assert [s["output"] for s in out] == ["sigs/one.txt.p7", "sigs/two.txt.p7"]
    assert tarnel("verify", "--key", "ec", "-i", *names, login=False).code == 0
    (workdir / "two.txt").write_bytes(b"changed")
    checked = tarnel("verify", "--key", "ec", "-i", *names, "--json", login=False)
    assert checked.code == 1
    assert [r["valid"] for r in checked.json(ok=False)["results"]] == [True, False, True]
    assert checked.json(ok=False)["valid"] is False


def test_a_signature_that_does_not_verify_says_so_and_exits_1(tarnel, keys, workdir):
    (workdir / "data").write_bytes(DATA)
    (workdir / "data.sig").write_bytes(tarnel("sign", "--key", "rsa", stdin=DATA + b"x").out)
    done = tarnel("verify", "--key", "rsa", "-i", "data", login=False)
    assert done.code == 1 and done.out == b""
    assert "CKR_SIGNATURE_INVALID" in done.err and "does not match" in done.err, done


def test_hmac_signs_and_verifies_on_the_token(tarnel, keys, workdir):
    mac = tarnel("sign", "--key", "mac", stdin=DATA).out
    assert len(mac) == 32  # HMAC-SHA256
    (workdir / "data.mac").write_bytes(mac)
    assert tarnel("verify", "--key", "mac", "-s", "data.mac", stdin=DATA).code == 0
    assert tarnel("verify", "--key", "mac", "-s", "data.mac", stdin=DATA + b"!").code == 1
    hidden = tarnel("verify", "--key", "mac", "-s", "data.mac", stdin=DATA, login=False)
    assert hidden.code == 1 and "private objects show only after logging in" in hidden.err


@pytest.mark.parametrize("options, overhead", [
    ([], 12 + 16),                                 # AES-GCM: IV, ciphertext, tag
    (["--mechanism", "AES_GCM"], 12 + 16),
    (["--mechanism", "aes-cbc-pad"], 16 + 16 - len(DATA) % 16),
])
def test_aes_round_trips_with_its_iv_in_front(tarnel, keys, workdir, options, overhead):
    (workdir / "plain").write_bytes(DATA)
    done = tarnel("encrypt", "--key", "box", "-i", "plain", "-o", "sealed", "--json", *options)
    assert done.json() == {"input": "plain", "output": "sealed", "length": len(DATA) + overhead}
    sealed = (workdir / "sealed").read_bytes()
    assert len(sealed) == len(DATA) + overhead and DATA not in sealed
    assert tarnel("decrypt", "--key", "box", "-i", "sealed", *options).out == DATA
    assert os.stat(workdir / "sealed").st_mode & 0o777 == 0o666 & ~_umask()
    tarnel("decrypt", "--key", "box", "-i", "sealed", "-o", "opened", *options)
    assert os.stat(workdir / "opened").st_mode & 0o777 == 0o600  # a plaintext: the owner's


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def test_a_failed_decryption_leaves_no_output_and_keeps_what_was_there(tarnel, keys, workdir):
    (workdir / "sealed").write_bytes(tarnel("encrypt", "--key", "box", stdin=DATA).out)
    damaged = bytearray((workdir / "sealed").read_bytes())
    damaged[20] ^= 1
    (workdir / "damaged").write_bytes(damaged)
    (workdir / "opened").write_bytes(b"kept")
    done = tarnel("decrypt", "--key", "box", "-i", "damaged", "-o", "opened")
    assert done.code == 1 and "CKR_" in done.err, done
    assert (workdir / "opened").read_bytes() == b"kept"
    assert sorted(p.name for p in workdir.iterdir()) == ["damaged", "opened", "sealed"]


def test_rsa_oaep_with_cryptography_on_the_other_side(tarnel, keys, workdir):
    public = load_pem_public_key(public_pem(tarnel, "rsa"))
    sha1 = padding.OAEP(padding.MGF1(hashes.SHA1()), hashes.SHA1(), None)
    (workdir / "key.enc").write_bytes(public.encrypt(b"a session key", sha1))
    opened = tarnel("decrypt", "--key", "rsa", "--hash", "sha1", "-i", "key.enc")
    assert opened.code == 0 and opened.out == b"a session key", opened
    sealed = tarnel("encrypt", "--key", "rsa", "--hash", "sha1", stdin=b"another", login=False)
    assert tarnel("decrypt", "--key", "rsa", "--hash", "sha1", stdin=sealed.out).out == b"another"
    # SoftHSM2 takes OAEP with SHA-1 only: the default is refused, and the line says what to do
    refused = tarnel("encrypt", "--key", "rsa", stdin=b"k", login=False)
    assert refused.code == 1 and "some tokens take only --hash sha1" in refused.err, refused


def test_large_inputs_are_streamed_through_the_token(tarnel, keys, workdir, monkeypatch):
    from tarnel.cli import output

    monkeypatch.setattr(output, "WHOLE", 1000)  # inputs over 1000 bytes come in parts
    monkeypatch.setattr(output, "CHUNK", 300)
    big = os.urandom(5000)
    (workdir / "big").write_bytes(big)
    for label in ("rsa", "ec"):
        tarnel("sign", "--key", label, "-i", "big", "-o", "big.sig")
        assert signature_verifies(public_pem(tarnel, label), big,
                                  (workdir / "big.sig").read_bytes())
    for options in ([], ["--mechanism", "AES_CBC_PAD"]):
        tarnel("encrypt", "--key", "box", "-i", "big", "-o", "big.enc", *options)
        assert tarnel("decrypt", "--key", "box", "-i", "big.enc", *options).out == big


@pytest.mark.parametrize("argv, says", [
    (["sign", "--key", "rsa", "--mechanism", "SHA256_RSA_PKCS", "--hash", "sha384"],
     "contradicts"),
    (["sign", "--key", "rsa", "--mechanism", "RSA_PKCS", "--pss"], "not both"),
    (["sign", "--key", "rsa", "--mechanism", "NO_SUCH_MECHANISM"], "unknown mechanism"),
    (["sign", "--key", "ed", "--mechanism", "EDDSA", "--hash", "sha256"], "does not apply"),
    (["sign", "--key", "ec", "--hash", "md4"], "unknown hash"),
    (["sign", "--key", "ed", "--hash", "sha256"], "EdDSA hashes the data itself"),
    (["encrypt", "--key", "box", "--hash", "sha1"], "RSA-OAEP only"),
    (["encrypt", "--key", "box", "--json"], "give -o FILE"),
    (["verify", "--key", "ec"], "--signature FILE"),
    (["sign", "--key", "ec", "-i", "-", "other"], "the one input"),
    (["sign", "--key", "ec", "-i", "missing-file"], "cannot read 'missing-file'"),
])
def test_bad_usage_exits_2(tarnel, keys, workdir, argv, says):
    (workdir / "other").write_bytes(b"x")
    done = tarnel(*argv, stdin=DATA)
    assert done.code == 2 and says in done.err, done


@pytest.mark.parametrize("options, decode", [
    (["--format", "hex"], lambda out: bytes.fromhex(out.decode())),
    (["--format", "base64"], lambda out: __import__("base64").b64decode(out)),
    (["--format", "raw", "-o", "-"], lambda out: out),
    (["--json"], lambda out: __import__("base64").b64decode(
        __import__("json").loads(out)["random"])),
])
def test_random_gives_the_length_asked(tarnel, options, decode):
    done = tarnel("random", "48", *options, login=False)
    assert done.code == 0 and len(decode(done.out)) == 48
    assert tarnel("random", "0", login=False).code == 2
