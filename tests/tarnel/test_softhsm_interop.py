"""Token keys in cryptography's shoes: its X.509 builders sign with them, and openssl
and cryptography verify what came out."""
import copy
import datetime

import pytest
from cryptography import x509
from cryptography.exceptions import UnsupportedAlgorithm
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import (
    ec,
    ed448,
    ed25519,
    padding,
    rsa,
    utils,
)
from cryptography.x509.oid import NameOID

from independent import certificate_verifies, request_verifies

import tarnel
from tarnel import CKK

PEM = serialization.Encoding.PEM
NAME = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "tarnel token CA")])


@pytest.fixture(scope="module")
def keys(token):
    from softhsm import USER_PIN

    s = token.session(rw=True, pin=USER_PIN)
    made = {
        "rsa": s.generate_keypair(CKK.RSA, bits=2048, label="ca-rsa")[1],
        "p256": s.generate_keypair(CKK.EC, curve="P-256", label="ca-p256")[1],
        "p384": s.generate_keypair(CKK.EC, curve="P-384", label="ca-p384")[1],
        "ed25519": s.generate_keypair(CKK.EC_EDWARDS, label="ca-ed25519")[1],
        "ed448": s.generate_keypair(CKK.EC_EDWARDS, curve="Ed448", label="ca-ed448")[1],
    }
    yield {name: key.to_cryptography() for name, key in made.items()}
    s.close()


INTERFACES = {"rsa": rsa.RSAPrivateKey, "p256": ec.EllipticCurvePrivateKey,
              "p384": ec.EllipticCurvePrivateKey, "ed25519": ed25519.Ed25519PrivateKey,
              "ed448": ed448.Ed448PrivateKey}


def hash_for(kind):
    return None if kind.startswith("ed") else hashes.SHA256()


@pytest.mark.parametrize("kind", INTERFACES)
def test_a_self_signed_certificate_passes_openssl_verify(keys, kind):
    key = keys[kind]
    assert isinstance(key, INTERFACES[kind])
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (x509.CertificateBuilder().subject_name(NAME).issuer_name(NAME)
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(now).not_valid_after(now + datetime.timedelta(days=30))
            .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
            .sign(key, hash_for(kind)))
    cert.verify_directly_issued_by(cert)
    pem = cert.public_bytes(PEM)
    ok, text = certificate_verifies(pem, pem)
    assert ok, text


def test_a_certificate_signed_with_rsa_pss_passes_openssl_verify(keys):
    key = keys["rsa"]
    now = datetime.datetime.now(datetime.timezone.utc)
    pss = padding.PSS(mgf=padding.MGF1(hashes.SHA256()), salt_length=padding.PSS.DIGEST_LENGTH)
    cert = (x509.CertificateBuilder().subject_name(NAME).issuer_name(NAME)
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(now).not_valid_after(now + datetime.timedelta(days=1))
            .sign(key, hashes.SHA256(), rsa_padding=pss))
    assert cert.signature_algorithm_oid == x509.oid.SignatureAlgorithmOID.RSASSA_PSS
    pem = cert.public_bytes(PEM)
    ok, text = certificate_verifies(pem, pem)
    assert ok, text


@pytest.mark.parametrize("kind", INTERFACES)
def test_a_certificate_request_passes_openssl_req_verify(keys, kind):
    csr = (x509.CertificateSigningRequestBuilder().subject_name(NAME)
           .sign(keys[kind], hash_for(kind)))
    assert csr.is_signature_valid
    ok, text = request_verifies(csr.public_bytes(PEM))
    assert ok, text


@pytest.mark.parametrize("kind", ["rsa", "p384", "ed25519"])
def test_a_revocation_list_is_signed(keys, kind):
    key = keys[kind]
    now = datetime.datetime.now(datetime.timezone.utc)
    revoked = (x509.RevokedCertificateBuilder().serial_number(1234).revocation_date(now)
               .build())
    crl = (x509.CertificateRevocationListBuilder().issuer_name(NAME).last_update(now)
           .next_update(now + datetime.timedelta(days=1)).add_revoked_certificate(revoked)
           .sign(key, hash_for(kind)))
    assert crl.is_signature_valid(key.public_key())


def test_rsa_signs_every_way_cryptography_asks(keys):
    key = keys["rsa"]
    public = key.public_key()
    data = b"to be signed"
    public.verify(key.sign(data, padding.PKCS1v15(), hashes.SHA384()), data,
                  padding.PKCS1v15(), hashes.SHA384())
    h = hashes.Hash(hashes.SHA256())
    h.update(data)
    digest = h.finalize()
    sig = key.sign(digest, padding.PKCS1v15(), utils.Prehashed(hashes.SHA256()))
    public.verify(sig, data, padding.PKCS1v15(), hashes.SHA256())
    assert key.key_size == 2048 and public.key_size == 2048
    ciphertext = public.encrypt(b"a secret", padding.PKCS1v15())
    assert key.decrypt(ciphertext, padding.PKCS1v15()) == b"a secret"


@pytest.mark.parametrize("kind", ["p256", "p384"])
def test_ecdsa_signs_data_and_digests_and_refuses_deterministic_requests(keys, kind):
    key = keys[kind]
    data = b"to be signed"
    key.public_key().verify(key.sign(data, ec.ECDSA(hashes.SHA512())), data,
                            ec.ECDSA(hashes.SHA512()))
    h = hashes.Hash(hashes.SHA256())
    h.update(data)
    prehashed = ec.ECDSA(utils.Prehashed(hashes.SHA256()))
    key.public_key().verify(key.sign(h.finalize(), prehashed), data, ec.ECDSA(hashes.SHA256()))
    assert key.curve.name == {"p256": "secp256r1", "p384": "secp384r1"}[kind]
    try:
        deterministic = ec.ECDSA(hashes.SHA256(), deterministic_signing=True)
    except TypeError:
        pytest.skip("this cryptography has no deterministic ECDSA")
    with pytest.raises(UnsupportedAlgorithm, match="randomised"):
        key.sign(data, deterministic)


@pytest.mark.parametrize("kind", INTERFACES)
def test_the_private_parts_stay_on_the_token(keys, kind):
    key = keys[kind]
    with pytest.raises(tarnel.Eattribute_sensitive, match="stays on the token"):
        key.private_bytes(PEM, serialization.PrivateFormat.PKCS8,
                          serialization.NoEncryption())
    reader = getattr(key, "private_numbers", None) or key.private_bytes_raw
    with pytest.raises(tarnel.Eattribute_sensitive):
        reader()
    assert copy.copy(key) is key and copy.deepcopy(key) is key
    assert isinstance(key.token_key, tarnel.PrivateKey)


def test_public_halves_are_cryptographys_own(keys, session):
    pub = session.get(tarnel.PublicKey, label="ca-p256")
    assert type(pub.to_cryptography()) is type(ec.generate_private_key(ec.SECP256R1())
                                                .public_key())
    assert pub.to_cryptography() == keys["p256"].public_key()
    assert pub.public_bytes("der") == keys["p256"].public_key().public_bytes(
        serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
