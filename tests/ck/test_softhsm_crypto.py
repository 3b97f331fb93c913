"""Real cryptography on SoftHSM2, every result checked against the `cryptography`
package (or plain modular arithmetic), never only against _ck itself."""
import hashlib

import pytest

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import dsa, ec, padding, rsa
from cryptography.hazmat.primitives.asymmetric.utils import (
    Prehashed, decode_dss_signature, encode_dss_signature)

from softhsm import user_session
from number import number

LABEL = "h5-crypto"
MESSAGE = b"The quick brown fox jumps over the lazy dog\x00\xff" * 3
# DER DigestInfo header of a SHA-1 digest: what RSA_PKCS signs around the hash.
SHA1_INFO = bytes.fromhex("3021300906052b0e03021a05000414")
P256_OID = bytes.fromhex("06082a8648ce3d030107")


def mech(ck, name):
    return {"mechanism": ck.CKM[name]}


@pytest.fixture(scope="module")
def s(ck, softhsm_lib):
    """A logged-in read/write session on a token of this module's own."""
    with user_session(ck, softhsm_lib, LABEL) as session:
        yield session


def needs(ck, s, *names):
    offered = ck.GetMechanismList(ck.GetSessionInfo(s)["slotID"])
    missing = [n for n in names if ck.CKM[n] not in offered]
    if missing:
        pytest.skip("this SoftHSM2 offers no %s" % ", ".join(missing))


def attrs(ck, s, handle, *names):
    got = ck.GetAttributeValue(s, handle, [(ck.CKA[n], None) for n in names])
    return [value for _, value in got]


@pytest.fixture(scope="module")
def pair(ck, s):
    """A key pair SoftHSM2 generated, and its public key as `cryptography` sees it."""
    A = ck.CKA
    public = [(A["MODULUS_BITS"], 1024), (A["PUBLIC_EXPONENT"], number(65537)),
              (A["VERIFY"], True), (A["ENCRYPT"], True), (A["WRAP"], True)]
    private = [(A["SIGN"], True), (A["DECRYPT"], True), (A["UNWRAP"], True),
               (A["SENSITIVE"], True), (A["PRIVATE"], True)]
    pub, priv = ck.GenerateKeyPair(s, mech(ck, "RSA_PKCS_KEY_PAIR_GEN"), public, private)
    n, e = attrs(ck, s, pub, "MODULUS", "PUBLIC_EXPONENT")
    return pub, priv, n, e, rsa.RSAPublicNumbers(int(e), int(n)).public_key()


@pytest.fixture(scope="module")
def outside(ck, s):
    """A key pair made by `cryptography`, its public half imported into the token."""
    key = rsa.generate_private_key(public_exponent=65537, key_size=1024)
    numbers = key.public_key().public_numbers()
    A = ck.CKA
    handle = ck.CreateObject(s, [
        (A["CLASS"], ck.CKO["PUBLIC_KEY"]), (A["KEY_TYPE"], ck.CKK["RSA"]),
        (A["MODULUS"], number(numbers.n)), (A["PUBLIC_EXPONENT"], number(numbers.e)),
        (A["VERIFY"], True), (A["ENCRYPT"], True), (A["WRAP"], True)])
    return handle, key


def test_generated_pair_reads_back_as_numbers(ck, s, pair):
    pub, priv, n, e, _ = pair
    assert isinstance(n, number) and isinstance(e, number)
    assert n.bit_length() == 1024 and bytes(e) == b"\x01\x00\x01"
    assert attrs(ck, s, priv, "CLASS", "KEY_TYPE") == [ck.CKO["PRIVATE_KEY"], ck.CKK["RSA"]]


def _sign(ck, s, key, mechanism, data, parts):
    ck.SignInit(s, mechanism, key)
    if parts == 1:
        return ck.Sign(s, data)
    step = -(-len(data) // parts)
    for i in range(0, len(data), step):
        ck.SignUpdate(s, data[i:i + step])
    return ck.SignFinal(s)


SIGNATURES = {
    # mechanism -> (what the token is given, the hash cryptography verifies with)
    "RSA_PKCS": (SHA1_INFO + hashlib.sha1(MESSAGE).digest(), Prehashed(hashes.SHA1())),
    "SHA1_RSA_PKCS": (MESSAGE, hashes.SHA1()),
    "MD5_RSA_PKCS": (MESSAGE, hashes.MD5()),
}


@pytest.mark.parametrize("parts", [1, 3])
@pytest.mark.parametrize("name", SIGNATURES)
def test_token_signature_verified_outside(ck, s, pair, name, parts):
    pub, priv, _, _, public_key = pair
    data, hash_ = SIGNATURES[name]
    try:
        signature = _sign(ck, s, priv, mech(ck, name), data, parts)
    except (ck.Eoperation_not_initialized, ck.Efunction_not_supported):
        if parts == 1 or name != "RSA_PKCS":
            raise
        pytest.skip("SoftHSM2 takes raw RSA_PKCS in one part only")
    target = data[len(SHA1_INFO):] if isinstance(hash_, Prehashed) else data
    public_key.verify(signature, target, padding.PKCS1v15(), hash_)
    ck.VerifyInit(s, mech(ck, name), pub)
    assert ck.Verify(s, data, signature) is None


@pytest.mark.parametrize("name", ["RSA_PKCS", "SHA1_RSA_PKCS"])
def test_outside_signature_verified_by_the_token(ck, s, outside, name):
    handle, key = outside
    data, hash_ = SIGNATURES[name]
    target = data[len(SHA1_INFO):] if isinstance(hash_, Prehashed) else data
    signature = key.sign(target, padding.PKCS1v15(), hash_)
    ck.VerifyInit(s, mech(ck, name), handle)
    assert ck.Verify(s, data, signature) is None
    bad = bytes([signature[0] ^ 1]) + signature[1:]
    ck.VerifyInit(s, mech(ck, name), handle)
    with pytest.raises(ck.Esignature_invalid):
        ck.Verify(s, data, bad)

    if name == "RSA_PKCS":
        return  # SoftHSM2 takes raw RSA_PKCS in one part only
    for signed, valid in ((bytearray(signature), True), (bad, False)):
        ck.VerifyInit(s, mech(ck, name), handle)
        for i in range(0, len(data), 7):
            ck.VerifyUpdate(s, data[i:i + 7])
        if valid:
            assert ck.VerifyFinal(s, signed) is None
        else:
            with pytest.raises(ck.Esignature_invalid):
                ck.VerifyFinal(s, signed)


def test_rsa_pkcs_encryption_both_ways(ck, s, pair, outside):
    _, priv, _, _, public_key = pair
    handle, key = outside
    secret = b"\x00session key\x00" + bytes(range(16))

    ck.EncryptInit(s, mech(ck, "RSA_PKCS"), handle)
    assert key.decrypt(ck.Encrypt(s, secret), padding.PKCS1v15()) == secret

    ck.DecryptInit(s, mech(ck, "RSA_PKCS"), priv)
    assert ck.Decrypt(s, public_key.encrypt(secret, padding.PKCS1v15())) == secret


def test_rsa_x_509_is_plain_modular_arithmetic(ck, s, pair, outside):
    _, priv, n, e, _ = pair
    handle, key = outside
    numbers = key.public_key().public_numbers()
    block = b"\x00" + bytes(range(1, 128))

    ck.EncryptInit(s, mech(ck, "RSA_X_509"), handle)
    c = ck.Encrypt(s, block)
    assert int.from_bytes(c, "big") == pow(int.from_bytes(block, "big"), numbers.e, numbers.n)

    c = pow(int.from_bytes(block, "big"), int(e), int(n)).to_bytes(128, "big")
    ck.DecryptInit(s, mech(ck, "RSA_X_509"), priv)
    assert ck.Decrypt(s, c)[-127:] == block[1:]


def test_wrap_and_unwrap_a_secret_key(ck, s, pair, outside):
    pub, priv, _, _, _ = pair
    handle, key = outside
    value = bytes(range(7, 39))
    A = ck.CKA
    secret = ck.CreateObject(s, [
        (A["CLASS"], ck.CKO["SECRET_KEY"]), (A["KEY_TYPE"], ck.CKK["GENERIC_SECRET"]),
        (A["VALUE"], value), (A["EXTRACTABLE"], True), (A["SENSITIVE"], False)])

    # Wrapped under the outside key: cryptography recovers the value.
    wrapped = ck.WrapKey(s, mech(ck, "RSA_PKCS"), handle, secret)
    assert key.decrypt(wrapped, padding.PKCS1v15()) == value

    # Wrapped and unwrapped by the token's own pair.
    wrapped = ck.WrapKey(s, mech(ck, "RSA_PKCS"), pub, secret)
    template = [(A["CLASS"], ck.CKO["SECRET_KEY"]), (A["KEY_TYPE"], ck.CKK["GENERIC_SECRET"]),
                (A["EXTRACTABLE"], True), (A["SENSITIVE"], False)]
    copy = ck.UnwrapKey(s, mech(ck, "RSA_PKCS"), priv, wrapped, template)
    assert copy != secret
    assert attrs(ck, s, copy, "VALUE") == [value]


def test_random(ck, s):
    first, second = ck.GenerateRandom(s, 32), ck.GenerateRandom(s, 32)
    assert len(first) == len(second) == 32 and first != second
    assert ck.GenerateRandom(s, 0) == b""
    assert ck.SeedRandom(s, b"more entropy\x00") is None


def test_des_key_generation(ck, s, outside):
    needs(ck, s, "DES_KEY_GEN")
    handle, key = outside
    A = ck.CKA
    des = ck.GenerateKey(s, mech(ck, "DES_KEY_GEN"),
                         [(A["EXTRACTABLE"], True), (A["SENSITIVE"], False)])
    value, = attrs(ck, s, des, "VALUE")
    assert len(value) == 8
    assert all(bin(b).count("1") % 2 == 1 for b in value)  # DES keys carry odd parity
    wrapped = ck.WrapKey(s, mech(ck, "RSA_PKCS"), handle, des)
    assert key.decrypt(wrapped, padding.PKCS1v15()) == value


def test_dsa(ck, s):
    needs(ck, s, "DSA_KEY_PAIR_GEN", "DSA", "DSA_SHA1")
    parameters = dsa.generate_parameters(key_size=1024).parameter_numbers()
    A = ck.CKA
    public = [(A["PRIME"], number(parameters.p)), (A["SUBPRIME"], number(parameters.q)),
              (A["BASE"], number(parameters.g)), (A["VERIFY"], True)]
    pub, priv = ck.GenerateKeyPair(s, mech(ck, "DSA_KEY_PAIR_GEN"), public,
                                   [(A["SIGN"], True), (A["PRIVATE"], True)])
    y, = attrs(ck, s, pub, "VALUE")
    public_key = dsa.DSAPublicNumbers(int.from_bytes(y, "big"), parameters).public_key()

    def der(raw):
        half = len(raw) // 2
        return encode_dss_signature(int.from_bytes(raw[:half], "big"),
                                    int.from_bytes(raw[half:], "big"))

    ck.SignInit(s, mech(ck, "DSA_SHA1"), priv)
    public_key.verify(der(ck.Sign(s, MESSAGE)), MESSAGE, hashes.SHA1())
    digest = hashlib.sha1(MESSAGE).digest()
    ck.SignInit(s, mech(ck, "DSA"), priv)
    public_key.verify(der(ck.Sign(s, digest)), digest, Prehashed(hashes.SHA1()))


def test_ecdsa_with_an_imported_key(ck, s):
    needs(ck, s, "ECDSA")
    key = ec.generate_private_key(ec.SECP256R1())
    point = key.public_key().public_numbers()
    A = ck.CKA
    priv = ck.CreateObject(s, [
        (A["CLASS"], ck.CKO["PRIVATE_KEY"]), (A["KEY_TYPE"], ck.CKK["ECDSA"]),
        (A["ECDSA_PARAMS"], P256_OID), (A["SIGN"], True), (A["PRIVATE"], True),
        (A["VALUE"], key.private_numbers().private_value.to_bytes(32, "big"))])
    raw_point = b"\x04" + point.x.to_bytes(32, "big") + point.y.to_bytes(32, "big")
    pub = ck.CreateObject(s, [
        (A["CLASS"], ck.CKO["PUBLIC_KEY"]), (A["KEY_TYPE"], ck.CKK["ECDSA"]),
        (A["ECDSA_PARAMS"], P256_OID), (A["VERIFY"], True),
        (A["EC_POINT"], b"\x04\x41" + raw_point)])
    digest = hashlib.sha256(MESSAGE).digest()

    ck.SignInit(s, mech(ck, "ECDSA"), priv)
    raw = ck.Sign(s, digest)
    key.public_key().verify(encode_dss_signature(int.from_bytes(raw[:32], "big"),
                                                 int.from_bytes(raw[32:], "big")),
                            digest, ec.ECDSA(Prehashed(hashes.SHA256())))

    r, s_ = decode_dss_signature(key.sign(digest, ec.ECDSA(Prehashed(hashes.SHA256()))))
    ck.VerifyInit(s, mech(ck, "ECDSA"), pub)
    ck.Verify(s, digest, r.to_bytes(32, "big") + s_.to_bytes(32, "big"))
    ck.VerifyInit(s, mech(ck, "ECDSA"), pub)
    with pytest.raises(ck.Esignature_invalid):
        ck.Verify(s, digest, r.to_bytes(32, "big") + (s_ ^ 1).to_bytes(32, "big"))
