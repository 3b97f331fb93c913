"""Encryption, wrapping, derivation and PSS on SoftHSM2, every result checked by
cryptography (and PSS signatures by openssl too)."""
import os

import pytest
from cryptography.hazmat.primitives import hashes, keywrap, padding as symmetric
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

from independent import signature_verifies

import tarnel
from tarnel import CKK, CKM, mech

SECRET = bytes(range(32))


@pytest.fixture
def aes(session):
    """An AES key whose value the test knows, imported (so cryptography can check)."""
    return session.import_key(SECRET, label="known aes", store=False)


@pytest.fixture(scope="module")
def rsa_pair(token):
    """cryptography's RSA key, imported: its private half on the host checks the token."""
    from softhsm import USER_PIN

    original = rsa.generate_private_key(65537, 2048)
    with token.session(rw=True, pin=USER_PIN) as s:
        s.import_key(original, label="known rsa", id=b"\x07")
        s.import_key(original.public_key(), label="known rsa", id=b"\x07")
    return original


def test_aes_by_default_is_gcm_with_a_fresh_iv_in_front(aes):
    sealed = aes.encrypt(b"a secret message")
    iv, body = sealed[:12], sealed[12:]
    assert AESGCM(SECRET).decrypt(iv, body, None) == b"a secret message"
    assert aes.encrypt(b"a secret message")[:12] != iv  # a new IV every time
    assert aes.decrypt(sealed) == b"a secret message"
    made_elsewhere = os.urandom(12)
    assert aes.decrypt(made_elsewhere + AESGCM(SECRET).encrypt(made_elsewhere, b"x", None)) \
        == b"x"
    with pytest.raises(tarnel.CryptokiException):  # SoftHSM2 answers CKR_GENERAL_ERROR
        aes.decrypt(sealed[:-1] + bytes([sealed[-1] ^ 1]))


def test_aes_gcm_with_associated_data_as_the_design_shows(aes, session):
    iv = session.random(12)
    ct = aes.encrypt(b"secret", mech.AES_GCM(iv=iv, aad=b"hdr"))
    assert AESGCM(SECRET).decrypt(iv, ct, b"hdr") == b"secret"
    assert aes.decrypt(ct, mech.AES_GCM(iv=iv, aad=b"hdr")) == b"secret"


def test_streams_of_parts_through_cbc_pad(aes):
    iv = os.urandom(16)
    parts = [os.urandom(n) for n in (5, 16, 100, 3)]
    ciphertext = b"".join(aes.encrypt(iter(parts), mech.AES_CBC_PAD(iv=iv)))
    decryptor = Cipher(algorithms.AES(SECRET), modes.CBC(iv)).decryptor()
    unpadder = symmetric.PKCS7(128).unpadder()
    plain = unpadder.update(decryptor.update(ciphertext) + decryptor.finalize())
    assert plain + unpadder.finalize() == b"".join(parts)
    chunks = [ciphertext[i:i + 7] for i in range(0, len(ciphertext), 7)]
    assert b"".join(aes.decrypt(iter(chunks), mech.AES_CBC_PAD(iv=iv))) == b"".join(parts)
    # The default's IV travels in front of a stream too.
    sealed = b"".join(aes.encrypt(iter(parts)))
    assert b"".join(aes.decrypt(iter([sealed[:5], sealed[5:]]))) == b"".join(parts)


def test_batches_refuse_a_shared_nonce(aes):
    with pytest.raises(ValueError, match="nonce would repeat"):
        aes.encrypt_many([b"a", b"b"], mech.AES_GCM(iv=os.urandom(12)))
    with pytest.raises(ValueError, match="one IV"):
        aes.encrypt_many([b"a", b"b"])
    iv = os.urandom(16)
    out = aes.encrypt_many([b"a" * 16, b"b" * 16], mech.AES_CBC(iv=iv))
    assert [Cipher(algorithms.AES(SECRET), modes.CBC(iv)).decryptor().update(c) for c in out] \
        == [b"a" * 16, b"b" * 16]
    assert aes.decrypt_many(out, mech.AES_CBC(iv=iv)) == [b"a" * 16, b"b" * 16]


def test_rsa_oaep_both_ways(session, rsa_pair):
    public = session.get(tarnel.PublicKey, label="known rsa")
    private = session.get(tarnel.PrivateKey, label="known rsa")
    # The default is OAEP with SHA-256, which SoftHSM2 2.6 does not take: it says so,
    # and how to choose; SHA-1 is never chosen for the caller.
    with pytest.raises(tarnel.Earguments_bad, match=r"refused the default, RSA-OAEP with "
                                                    r"SHA-256: give mechanism="):
        public.encrypt(b"k")
    sha1 = mech.RSA_PKCS_OAEP(hash="sha1")
    oaep = padding.OAEP(mgf=padding.MGF1(hashes.SHA1()), algorithm=hashes.SHA1(), label=None)
    assert rsa_pair.decrypt(public.encrypt(b"k", sha1), oaep) == b"k"
    assert private.decrypt(rsa_pair.public_key().encrypt(b"k2", oaep), sha1) == b"k2"
    assert private.to_cryptography().decrypt(rsa_pair.public_key().encrypt(b"k4", oaep),
                                             oaep) == b"k4"
    out = public.encrypt_many([b"one", b"two"], sha1)
    assert [rsa_pair.decrypt(c, oaep) for c in out] == [b"one", b"two"]


@pytest.mark.parametrize("prehashed", [False, True])
def test_rsa_pss_verified_by_cryptography_and_openssl(session, rsa_pair, prehashed):
    private = session.get(tarnel.PrivateKey, label="known rsa")
    public = session.get(tarnel.PublicKey, label="known rsa")
    data = b"signed with PSS"
    if prehashed:
        h = hashes.Hash(hashes.SHA256())
        h.update(data)
        signature = private.sign(h.finalize(), padding="pss", prehashed=True)
    else:
        signature = private.sign(data, padding="pss")
    rsa_pair.public_key().verify(signature, data, padding.PSS(
        mgf=padding.MGF1(hashes.SHA256()), salt_length=padding.PSS.DIGEST_LENGTH),
        hashes.SHA256())
    assert signature_verifies(public.public_bytes("pem"), data, signature, pss=True)
    public.verify(data, signature, padding="pss")
    # A raw PSS parameter of one's own names its hash: the data is hashed with it.
    own = private.sign(data, mech.RSA_PKCS_PSS(hash="sha384"))
    rsa_pair.public_key().verify(own, data, padding.PSS(
        mgf=padding.MGF1(hashes.SHA384()), salt_length=48), hashes.SHA384())
    public.verify(data, own, mech.RSA_PKCS_PSS(hash="sha384"))
    # cryptography's builders ask with their own padding objects, MAX_LENGTH included.
    token_key = private.to_cryptography()
    for salt in (padding.PSS.MAX_LENGTH, padding.PSS.DIGEST_LENGTH, 20):
        pss = padding.PSS(mgf=padding.MGF1(hashes.SHA384()), salt_length=salt)
        rsa_pair.public_key().verify(token_key.sign(data, pss, hashes.SHA384()), data, pss,
                                     hashes.SHA384())


def test_ecdh_agrees_with_cryptography(session):
    public, private = session.generate_keypair(CKK.EC, curve="P-384", store=False)
    peer = ec.generate_private_key(ec.SECP384R1())
    expected = peer.exchange(ec.ECDH(), public.to_cryptography())
    secret = private.derive(peer.public_key(), store=False, sensitive=False,
                            extractable=True)
    assert secret["VALUE"] == expected and secret.value_len == 48
    assert private.to_cryptography().exchange(ec.ECDH(), peer.public_key()) == expected
    # The default derived key is as safe as any new key: its value stays inside.
    assert private.derive(public, store=False).attrs("SENSITIVE", "EXTRACTABLE") == {
        "SENSITIVE": True, "EXTRACTABLE": False}


def test_wrap_and_unwrap_carry_a_key_checked_by_cryptography(session, aes, rsa_pair):
    carried = session.generate_key(CKK.AES, extractable=True, store=False, label="carried")
    wrapped = aes.wrap(carried)  # AES key wrap, with padding where the token has it
    unwrap = keywrap.aes_key_unwrap_with_padding \
        if CKM.AES_KEY_WRAP_KWP in session.token.mechanisms or \
        CKM.AES_KEY_WRAP_PAD in session.token.mechanisms else keywrap.aes_key_unwrap
    value = unwrap(SECRET, wrapped)
    block = os.urandom(16)
    on_host = Cipher(algorithms.AES(value), modes.ECB()).encryptor().update(block)
    assert carried.encrypt(block, CKM.AES_ECB) == on_host
    again = aes.unwrap(wrapped, label="unwrapped", store=False)
    assert again.encrypt(block, CKM.AES_ECB) == on_host
    assert again.attrs("SENSITIVE", "EXTRACTABLE") == {"SENSITIVE": True, "EXTRACTABLE": False}
    # RSA-OAEP wraps for a key pair (with SHA-1, all SoftHSM2 2.6 takes).
    public = session.get(tarnel.PublicKey, label="known rsa")
    private = session.get(tarnel.PrivateKey, label="known rsa")
    sha1 = mech.RSA_PKCS_OAEP(hash="sha1")
    by_rsa = public.wrap(carried, sha1)
    oaep = padding.OAEP(mgf=padding.MGF1(hashes.SHA1()), algorithm=hashes.SHA1(), label=None)
    assert rsa_pair.decrypt(by_rsa, oaep) == value
    assert private.unwrap(by_rsa, sha1, store=False).encrypt(block, CKM.AES_ECB) == on_host
    with pytest.raises(tarnel.Ekey_unextractable, match="extractable=True"):
        aes.wrap(again)
