"""Keys made on SoftHSM2 with the safe defaults, and their signatures, each verified by
cryptography and by openssl."""
import hashlib
import hmac

import pytest
from cryptography.hazmat.primitives import cmac, hashes
from cryptography.hazmat.primitives.ciphers import algorithms
from cryptography.hazmat.primitives.asymmetric import ec, padding, utils

from independent import signature_verifies

import tarnel
from tarnel import CKA, CKK, CKM

DATA = b"signed on the token, checked elsewhere"
HASHES = {"sha256": hashes.SHA256(), "sha384": hashes.SHA384(), "sha512": hashes.SHA512()}


@pytest.fixture(scope="module")
def pairs(token):
    """One key pair of each kind, made once for the module (RSA is slow to make)."""
    from softhsm import USER_PIN

    s = token.session(rw=True, pin=USER_PIN)
    made = {
        "rsa": s.generate_keypair(CKK.RSA, bits=2048, label="rsa"),
        "p256": s.generate_keypair(CKK.EC, curve="P-256", label="p256"),
        "p384": s.generate_keypair(CKK.EC, curve="P-384", label="p384"),
        "p521": s.generate_keypair(CKK.EC, curve="P-521", label="p521"),
        "ed25519": s.generate_keypair(CKK.EC_EDWARDS, label="ed25519"),
        "ed448": s.generate_keypair(CKK.EC_EDWARDS, curve="Ed448", label="ed448"),
    }
    yield made
    s.close()


def verify_independently(kind, public, data, signature, hash_name="sha256"):
    """cryptography's and openssl's verdicts, both required."""
    key = public.to_cryptography()
    pem = public.public_bytes("pem")
    if kind == "rsa":
        key.verify(signature, data, padding.PKCS1v15(), HASHES[hash_name])
    elif kind.startswith("p"):
        key.verify(signature, data, ec.ECDSA(HASHES[hash_name]))
    else:
        key.verify(signature, data)
        hash_name = None
    assert signature_verifies(pem, data, signature, hash_name)


@pytest.mark.parametrize("kind", ["rsa", "p256", "p384", "p521", "ed25519", "ed448"])
def test_each_kind_signs_with_its_default_and_verifies(pairs, kind):
    public, private = pairs[kind]
    signature = private.sign(DATA)
    verify_independently(kind, public, DATA, signature)
    public.verify(DATA, signature)
    with pytest.raises(tarnel.Esignature_invalid) as raised:
        public.verify(DATA + b"!", signature)
    assert "does not match" in str(raised.value)


@pytest.mark.parametrize("kind", ["rsa", "p256", "p521"])
@pytest.mark.parametrize("hash_name", ["sha384", "sha512"])
def test_a_hash_by_name_and_an_iterable_of_parts(pairs, kind, hash_name):
    public, private = pairs[kind]
    parts = [DATA[:7], DATA[7:20], DATA[20:]]
    signature = private.sign(iter(parts), hash=hash_name)
    verify_independently(kind, public, DATA, signature, hash_name)
    public.verify(iter(parts), signature, hash=hash_name.upper().replace("SHA", "SHA-"))


def test_ecdsa_raw_format_and_prehashed_digests(pairs):
    public, private = pairs["p256"]
    digest = hashlib.sha256(DATA).digest()
    raw = private.sign(digest, prehashed=True, format="raw")
    assert len(raw) == 64  # r and s of 32 bytes each
    r, s = int.from_bytes(raw[:32], "big"), int.from_bytes(raw[32:], "big")
    public.to_cryptography().verify(utils.encode_dss_signature(r, s), digest,
                                    ec.ECDSA(utils.Prehashed(hashes.SHA256())))
    public.verify(DATA, raw, format="raw")
    with pytest.raises(tarnel.Esignature_invalid, match="not a DER"):
        public.verify(DATA, raw)  # r||s is no DER


def test_an_explicit_mechanism_goes_to_the_token_as_given(pairs):
    public, private = pairs["rsa"]
    info = bytes.fromhex("3031300d060960864801650304020105000420") + hashlib.sha256(DATA).digest()
    signature = private.sign(info, CKM.RSA_PKCS)
    verify_independently("rsa", public, DATA, signature)
    assert private.sign(DATA, CKM.SHA256_RSA_PKCS) == signature  # PKCS#1 v1.5 is deterministic


def test_a_wrong_length_signature_raises_signature_invalid(pairs):
    public, private = pairs["rsa"]
    with pytest.raises(tarnel.Esignature_invalid, match="wrong length"):
        public.verify(DATA, b"\x01" * 10)


@pytest.mark.parametrize("kind", ["rsa", "p256", "ed25519"])
def test_batches_sign_and_verify_every_input(pairs, kind):
    public, private = pairs[kind]
    inputs = [b"message %d" % i for i in range(20)]
    signatures = private.sign_many(inputs)
    for data, signature in zip(inputs, signatures):
        verify_independently(kind, public, data, signature)
    tampered = list(signatures)
    tampered[3] = signatures[4]
    tampered[5] = b"\x30\x00"  # not even a signature
    verdicts = public.verify_many(inputs, tampered)
    assert verdicts == [i not in (3, 5) for i in range(20)]


def test_safe_defaults_of_generated_keys(session):
    public, private = session.generate_keypair(CKK.EC, label="defaults")
    assert private.attrs("SENSITIVE", "EXTRACTABLE", "PRIVATE", "TOKEN", "SIGN", "DERIVE",
                         "DECRYPT") == {
        "SENSITIVE": True, "EXTRACTABLE": False, "PRIVATE": True, "TOKEN": True,
        "SIGN": True, "DERIVE": True, "DECRYPT": False}
    assert public.attrs("PRIVATE", "TOKEN", "VERIFY", "ENCRYPT") == {
        "PRIVATE": False, "TOKEN": True, "VERIFY": True, "ENCRYPT": False}
    assert public.id == private.id and len(private.id) == 16  # the halves find each other
    assert private.curve == "P-256" and private.key_size == 256
    secret = session.generate_key(CKK.AES, label="box")
    assert secret.attrs("SENSITIVE", "EXTRACTABLE", "PRIVATE", "VALUE_LEN", "ENCRYPT",
                        "SIGN", "VALUE") == {
        "SENSITIVE": True, "EXTRACTABLE": False, "PRIVATE": True, "VALUE_LEN": 32,
        "ENCRYPT": True, "SIGN": False, "VALUE": tarnel.SENSITIVE}
    with pytest.raises(tarnel.Eattribute_sensitive, match="CKA_VALUE is sensitive"):
        secret["VALUE"]


def test_usage_narrows_and_store_false_makes_session_keys(session):
    public, private = session.generate_keypair(CKK.RSA, bits=2048, usage=("sign",),
                                               store=False, label="narrow")
    assert private.attrs("SIGN", "DECRYPT", "UNWRAP", "TOKEN") == {
        "SIGN": True, "DECRYPT": False, "UNWRAP": False, "TOKEN": False}
    assert public.attrs("VERIFY", "ENCRYPT", "WRAP") == {
        "VERIFY": True, "ENCRYPT": False, "WRAP": False}
    with pytest.raises(tarnel.Ekey_function_not_permitted, match="usage="):
        private.decrypt(b"\x00" * 256, CKM.RSA_PKCS)
    with pytest.raises(ValueError, match="EC keys cannot encrypt"):
        session.generate_keypair(CKK.EC, usage=("encrypt",))


@pytest.mark.parametrize("key_type, bits, message", [
    (CKK.AES, 100, "128 or 192 or 256"),
    (CKK.RSA, None, None),
])
def test_sizes_are_checked_before_the_token(session, key_type, bits, message):
    if message is None:
        with pytest.raises(ValueError, match="sized by their curve"):
            session.generate_keypair(CKK.EC, bits=256)
        with pytest.raises(ValueError, match="no curve"):
            session.generate_keypair(CKK.RSA, curve="P-256")
        with pytest.raises(ValueError, match="unknown curve"):
            session.generate_keypair(CKK.EC, curve="P-999")
        return
    with pytest.raises(ValueError, match=message):
        session.generate_key(key_type, bits=bits)


def test_hmac_and_cmac_match_the_host_with_imported_keys(session):
    secret = bytes(range(64))  # SoftHSM2 wants HMAC keys as long as the hash's output
    generic = session.import_key(secret, key_type=CKK.GENERIC_SECRET, label="hmac",
                                 usage=("sign", "verify"))
    mac = generic.sign(DATA)  # HMAC with SHA-256
    assert mac == hmac.new(secret, DATA, hashlib.sha256).digest()
    assert generic.sign(DATA, hash="sha512") == hmac.new(secret, DATA, hashlib.sha512).digest()
    generic.verify(DATA, mac)
    aes = session.import_key(secret[:32], label="cmac", usage=("sign", "verify"))
    expected = cmac.CMAC(algorithms.AES(secret[:32]))
    expected.update(DATA)
    assert aes.sign(DATA) == expected.finalize()
    with pytest.raises(ValueError, match="no hash"):
        aes.sign(DATA, hash="sha256")


def test_digests_and_random_numbers(session):
    assert session.digest(DATA) == hashlib.sha256(DATA).digest()
    assert session.digest(iter([DATA[:5], DATA[5:]]), hash="sha512") == \
        hashlib.sha512(DATA).digest()
    assert session.digest_many([b"a", b"b"], hash="sha384") == [
        hashlib.sha384(b"a").digest(), hashlib.sha384(b"b").digest()]
    assert len(session.random(32)) == 32 and session.random(32) != session.random(32)
    session.seed_random(b"more entropy")


def test_key_objects_know_their_kind(pairs):
    public, private = pairs["rsa"]
    assert private.key_type == CKK.RSA and private.key_size == 2048
    assert public.modulus.bit_length() == 2048 and public.public_exponent == 65537
    assert pairs["ed448"][1].curve == "Ed448"
    assert private[CKA.LABEL] == private["label"] == private.label == "rsa"
