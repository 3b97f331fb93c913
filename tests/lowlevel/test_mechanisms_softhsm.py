"""tarnel.mech on a real token: every parameter family SoftHSM2 has, each
result checked with `cryptography` (the token encrypts, cryptography
decrypts, and the other way round; signatures verified and secrets agreed
by both).  Keys come from the token's own GenerateKey and GenerateKeyPair;
where a check needs a secret key's value, the key is made extractable."""
import os

import pytest
from cryptography.hazmat.primitives import hashes, keywrap, padding, serialization
from cryptography.hazmat.primitives.asymmetric import dh, ec, ed25519, rsa
from cryptography.hazmat.primitives.asymmetric import padding as asym
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

from softhsm import USER_PIN, init_token
from tarnel import CKA, CKF, CKK, CKM, CKO, CKR, CKU, mech
from tarnel import lowlevel

LABEL = "mech-softhsm"
DATA = b"The quick brown fox jumps over the lazy dog"


class Token:
    """A logged-in session on a fresh SoftHSM2 token, and key makers."""

    def __init__(self, lib, session):
        self.lib, self.s = lib, session

    def secret_key(self, key_type=CKK.AES, length=32, **usage):
        """A session key whose value can be read, and that value."""
        template = {CKA.CLASS: CKO.SECRET_KEY, CKA.KEY_TYPE: key_type, CKA.TOKEN: False,
                    CKA.SENSITIVE: False, CKA.EXTRACTABLE: True}
        if key_type == CKK.AES:
            template[CKA.VALUE_LEN] = length
        template.update({getattr(CKA, name.upper()): on for name, on in usage.items()})
        mechanism = {CKK.AES: CKM.AES_KEY_GEN, CKK.DES3: CKM.DES3_KEY_GEN}[key_type]
        key = self.lib.GenerateKey(self.s, mechanism, template)
        return key, self.value(key)

    def value(self, key):
        return self.lib.GetAttributeValue(self.s, key, [CKA.VALUE])[0]

    def key_pair(self, mechanism, public, private):
        base = {CKA.TOKEN: False}
        return self.lib.GenerateKeyPair(self.s, mechanism, {**base, **public},
                                        {**base, CKA.PRIVATE: True, CKA.SENSITIVE: True,
                                         **private})

    def rsa(self):
        """A key pair whose private half cryptography gets as well."""
        public, private = self.key_pair(
            CKM.RSA_PKCS_KEY_PAIR_GEN,
            {CKA.MODULUS_BITS: 2048, CKA.PUBLIC_EXPONENT: b"\x01\x00\x01", CKA.ENCRYPT: True,
             CKA.VERIFY: True},
            {CKA.DECRYPT: True, CKA.SIGN: True, CKA.SENSITIVE: False, CKA.EXTRACTABLE: True})
        n, e, d, p, q = self.lib.GetAttributeValue(
            self.s, private, [CKA.MODULUS, CKA.PUBLIC_EXPONENT, CKA.PRIVATE_EXPONENT,
                              CKA.PRIME_1, CKA.PRIME_2])
        numbers = rsa.RSAPrivateNumbers(p, q, d, rsa.rsa_crt_dmp1(d, p), rsa.rsa_crt_dmq1(d, q),
                                        rsa.rsa_crt_iqmp(p, q), rsa.RSAPublicNumbers(e, n))
        return public, private, numbers.private_key()

    def ec_point(self, public):
        """The raw point of a public key: EC_POINT is a DER OCTET STRING."""
        der = self.lib.GetAttributeValue(self.s, public, [CKA.EC_POINT])[0]
        assert der[0] == 0x04
        header = 2 if der[1] < 0x80 else 2 + (der[1] & 0x7F)
        return der[header:]


@pytest.fixture(scope="module")
def token(softhsm_lib):
    init_token(LABEL)
    lib = lowlevel.Library(softhsm_lib)
    lib.Initialize()
    try:
        slot = next(s for s in lib.GetSlotList(True) if lib.GetTokenInfo(s).label == LABEL)
        session = lib.OpenSession(slot, CKF.RW_SESSION)
        lib.Login(session, CKU.USER, USER_PIN)
        yield Token(lib, session)
    finally:
        lib.close()


def cipher(key, mode, data, encrypt=True):
    c = Cipher(algorithms.AES(key), mode)
    op = c.encryptor() if encrypt else c.decryptor()
    return op.update(data) + op.finalize()


def test_aes_gcm_both_ways(token):
    key, value = token.secret_key(encrypt=True, decrypt=True)
    iv, aad = os.urandom(12), b"header"
    ciphertext = token.lib.Encrypt(token.s, DATA, mech.AES_GCM(iv, aad), key)
    assert AESGCM(value).decrypt(iv, ciphertext, aad) == DATA
    theirs = AESGCM(value).encrypt(iv, b"from cryptography", b"")
    assert token.lib.Decrypt(token.s, theirs, mech.AES_GCM(iv), key) == b"from cryptography"


@pytest.mark.parametrize("make, mode, padded", [
    (mech.AES_CBC, modes.CBC, False),
    (mech.AES_CBC_PAD, modes.CBC, True),
    (lambda iv: mech.AES_CTR(iv, 128), modes.CTR, False),
])
def test_aes_block_modes_match_cryptography(token, make, mode, padded):
    key, value = token.secret_key(encrypt=True, decrypt=True)
    iv = os.urandom(16)
    plain = DATA if padded or mode is modes.CTR else DATA[:32]
    ciphertext = token.lib.Encrypt(token.s, plain, make(iv), key)
    clear = cipher(value, mode(iv), ciphertext, encrypt=False)
    if padded:
        unpadder = padding.PKCS7(128).unpadder()
        clear = unpadder.update(clear) + unpadder.finalize()
    assert clear == plain
    assert token.lib.Decrypt(token.s, ciphertext, make(iv), key) == plain


def test_des3_cbc_takes_an_eight_byte_iv(token):
    from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES

    key, value = token.secret_key(CKK.DES3, encrypt=True)
    iv = os.urandom(8)
    ciphertext = token.lib.Encrypt(token.s, DATA[:40], mech.DES3_CBC(iv), key)
    decryptor = Cipher(TripleDES(value), modes.CBC(iv)).decryptor()
    assert decryptor.update(ciphertext) + decryptor.finalize() == DATA[:40]


@pytest.mark.parametrize("make, wrap, unwrap, length", [
    (mech.AES_KEY_WRAP, keywrap.aes_key_wrap, keywrap.aes_key_unwrap, 32),
    (mech.AES_KEY_WRAP_PAD, keywrap.aes_key_wrap_with_padding,
     keywrap.aes_key_unwrap_with_padding, 24),
])
def test_aes_key_wrap_both_ways(token, make, wrap, unwrap, length):
    kek, kek_value = token.secret_key(wrap=True, unwrap=True)
    key, value = token.secret_key(length=length)
    wrapped = token.lib.WrapKey(token.s, make(), kek, key)
    assert unwrap(kek_value, wrapped) == value
    theirs = os.urandom(length)
    template = {CKA.CLASS: CKO.SECRET_KEY, CKA.KEY_TYPE: CKK.AES, CKA.TOKEN: False,
                CKA.SENSITIVE: False, CKA.EXTRACTABLE: True}
    unwrapped = token.lib.UnwrapKey(token.s, make(), kek, wrap(kek_value, theirs), template)
    assert token.value(unwrapped) == theirs


@pytest.mark.parametrize("digest, label", [
    (hashes.SHA1(), b""), (hashes.SHA256(), b""), (hashes.SHA256(), b"a label")])
def test_rsa_oaep_both_ways(token, digest, label):
    public, private, theirs = token.rsa()
    oaep = mech.RSA_PKCS_OAEP(digest, label=label)  # cryptography's hash object names it
    try:
        ciphertext = token.lib.Encrypt(token.s, b"a session key", oaep, public)
    except lowlevel.CryptokiException as e:
        if e.code == CKR.ARGUMENTS_BAD and (digest.name != "sha1" or label):
            pytest.skip("SoftHSM2 2.6 does OAEP with SHA-1 and no label only")
        raise
    padding_ = asym.OAEP(asym.MGF1(digest), digest, label or None)
    assert theirs.decrypt(ciphertext, padding_) == b"a session key"
    ciphertext = theirs.public_key().encrypt(b"from cryptography", padding_)
    assert token.lib.Decrypt(token.s, ciphertext, oaep, private) == b"from cryptography"


def test_rsa_pss_sha256_both_ways(token):
    public, private, theirs = token.rsa()
    pss = asym.PSS(asym.MGF1(hashes.SHA256()), 32)
    digest = hashes.Hash(hashes.SHA256())
    digest.update(DATA)
    raw = token.lib.Sign(token.s, digest.finalize(), mech.RSA_PKCS_PSS("sha256"), private)
    theirs.public_key().verify(raw, DATA, pss, hashes.SHA256())
    hashing = mech.RSA_PKCS_PSS("sha256", mechanism=CKM.SHA256_RSA_PKCS_PSS)
    signature = token.lib.Sign(token.s, DATA, hashing, private)
    theirs.public_key().verify(signature, DATA, pss, hashes.SHA256())
    signature = theirs.sign(DATA, pss, hashes.SHA256())
    assert token.lib.Verify(token.s, DATA, signature, hashing, public) is None
    # A salt of another length is another record: the token refuses it.
    with pytest.raises(lowlevel.CryptokiException):
        token.lib.Verify(token.s, DATA, signature,
                         mech.RSA_PKCS_PSS("sha256", salt_length=20,
                                           mechanism=CKM.SHA256_RSA_PKCS_PSS), public)


def test_ecdh1_derives_the_secret_cryptography_agrees(token):
    p256 = bytes.fromhex("06082a8648ce3d030107")
    public, private = token.key_pair(CKM.EC_KEY_PAIR_GEN, {CKA.EC_PARAMS: p256},
                                     {CKA.DERIVE: True})
    peer = ec.generate_private_key(ec.SECP256R1())
    peer_point = peer.public_key().public_bytes(serialization.Encoding.X962,
                                                serialization.PublicFormat.UncompressedPoint)
    template = {CKA.CLASS: CKO.SECRET_KEY, CKA.KEY_TYPE: CKK.GENERIC_SECRET, CKA.TOKEN: False,
                CKA.VALUE_LEN: 32, CKA.SENSITIVE: False, CKA.EXTRACTABLE: True}
    secret = token.lib.DeriveKey(token.s, mech.ECDH1_DERIVE(peer_point), private, template)
    ours = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), token.ec_point(public))
    assert token.value(secret) == peer.exchange(ec.ECDH(), ours)


@pytest.mark.filterwarnings("ignore:Diffie-Hellman over finite fields")
def test_dh_pkcs_derive_agrees_with_cryptography(token):
    # RFC 3526 group 14: a fixed 2048-bit MODP group.
    p = int("FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A0879"
            "8E3404DDEF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED"
            "6B0BFF5CB6F406B7EDEE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA"
            "48361C55D39A69163FA8FD24CF5F83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4A"
            "BC9804F1746C08CA18217C32905E462E36CE3BE39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9"
            "DE2BCBF6955817183995497CEA956AE515D2261898FA051015728E5A8AACAA68FFFFFFFFFFFFFFFF", 16)
    group = dh.DHParameterNumbers(p, 2).parameters()
    to_bytes = lambda n: n.to_bytes((n.bit_length() + 7) // 8, "big")  # noqa: E731
    public, private = token.key_pair(CKM.DH_PKCS_KEY_PAIR_GEN,
                                     {CKA.PRIME: to_bytes(p), CKA.BASE: b"\x02"},
                                     {CKA.DERIVE: True})
    peer = group.generate_private_key()
    peer_y = to_bytes(peer.public_key().public_numbers().y)
    template = {CKA.CLASS: CKO.SECRET_KEY, CKA.KEY_TYPE: CKK.GENERIC_SECRET, CKA.TOKEN: False,
                CKA.VALUE_LEN: 256, CKA.SENSITIVE: False, CKA.EXTRACTABLE: True}
    secret = token.lib.DeriveKey(token.s, mech.DH_PKCS_DERIVE(peer_y), private, template)
    y = int.from_bytes(token.lib.GetAttributeValue(token.s, public, [CKA.VALUE])[0], "big")
    ours = dh.DHPublicNumbers(y, group.parameter_numbers()).public_key()
    assert token.value(secret).lstrip(b"\0") == peer.exchange(ours).lstrip(b"\0")


def test_eddsa_ed25519_signatures_verify_with_cryptography(token):
    ed25519_oid = bytes.fromhex("06032b6570")
    public, private = token.key_pair(CKM.EC_EDWARDS_KEY_PAIR_GEN,
                                     {CKA.EC_PARAMS: ed25519_oid, CKA.VERIFY: True},
                                     {CKA.SIGN: True})
    theirs = ed25519.Ed25519PublicKey.from_public_bytes(token.ec_point(public))
    theirs.verify(token.lib.Sign(token.s, DATA, CKM.EDDSA, private), DATA)
    # SoftHSM2 2.6 reads no parameter at all: with a record, even one asking
    # for a prehash or a context, it still signs pure Ed25519.  What the
    # record holds is checked on the fake.
    theirs.verify(token.lib.Sign(token.s, DATA, mech.EDDSA(), private), DATA)


@pytest.mark.parametrize("make, expect", [
    (lambda data: mech.AES_ECB_ENCRYPT_DATA(data),
     lambda key, data: cipher(key, modes.ECB(), data)),
    (lambda data: mech.AES_CBC_ENCRYPT_DATA(bytes(range(16)), data),
     lambda key, data: cipher(key, modes.CBC(bytes(range(16))), data)),
])
def test_encrypt_data_derivations_match_cryptography(token, make, expect):
    base, value = token.secret_key(derive=True)
    data = os.urandom(32)
    template = {CKA.CLASS: CKO.SECRET_KEY, CKA.KEY_TYPE: CKK.AES, CKA.TOKEN: False,
                CKA.VALUE_LEN: 32, CKA.SENSITIVE: False, CKA.EXTRACTABLE: True}
    derived = token.lib.DeriveKey(token.s, make(data), base, template)
    assert token.value(derived) == expect(value, data)
