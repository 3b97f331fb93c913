"""Objects on SoftHSM2: finding, reading and writing attributes, copies, imports of
cryptography's keys and certificates, checked against what cryptography says."""
import datetime

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, padding, rsa
from cryptography.x509.oid import NameOID

import tarnel
from tarnel import CKA, CKC, CKK, CKO

DATA = b"imported keys sign, their own public halves verify"


@pytest.fixture
def notes(session):
    """150 data objects of one application, session objects (gone with the session)."""
    return [session.create(CKO.DATA, application="tarnel-test", label="note %d" % i,
                           value=b"%d" % i, store=False) for i in range(150)]


def test_find_is_lazy_batched_and_ends_its_search(session, notes):
    found = session.find(tarnel.Data, application="tarnel-test", batch=64)
    first = next(found)
    assert isinstance(first, tarnel.Data) and first in notes
    # The search is still going: the session runs one search at a time.
    with pytest.raises(tarnel.Eoperation_active, match="another operation is under way"):
        list(session.find(CKO.DATA))
    rest = list(found)
    assert sorted(o.handle for o in [first, *rest]) == sorted(o.handle for o in notes)
    # Left early, the search ends: a new one starts at once.
    for obj in session.find(CKO.DATA, application="tarnel-test"):
        break
    with session.find(CKO.DATA, application="tarnel-test") as search:
        assert next(search) in notes
    assert len(list(session.find(CKO.DATA, label="note 7"))) == 1


def test_get_gives_one_object_or_says_why_not(session, notes):
    assert session.get(CKO.DATA, label="note 3").value == b"3"
    with pytest.raises(tarnel.NoSuchObject, match="no Data with label='nothing' on token"):
        session.get(CKO.DATA, label="nothing")
    with pytest.raises(tarnel.MultipleObjects, match="more than one Data .*id=") as raised:
        session.get(tarnel.Data, application="tarnel-test")
    assert isinstance(raised.value, LookupError)


def test_attributes_by_name_constant_and_property_and_written_back(session):
    obj = session.create(tarnel.Data, label="memo", value=b"first", application="app")
    assert obj["LABEL"] == obj[CKA.LABEL] == obj["label"] == obj.label == "memo"
    assert obj.attrs("VALUE", CKA.APPLICATION, "TOKEN") == {
        "VALUE": b"first", CKA.APPLICATION: "app", "TOKEN": True}
    obj["LABEL"] = "memo 2"
    assert obj.label == "memo 2"
    obj.label = "memo 3"
    obj.set(label="memo 4")
    assert (obj.label, obj.value, obj.application) == ("memo 4", b"first", "app")
    with pytest.raises(tarnel.Eattribute_read_only, match="cannot be set or changed"):
        obj.set(value=b"second")  # SoftHSM2 keeps a data object's value
    assert obj.get("MODULUS", "none") == "none"
    with pytest.raises(tarnel.Eattribute_type_invalid, match="Data has no CKA_MODULUS"):
        obj["MODULUS"]
    with pytest.raises(KeyError, match="no attribute named 'LABLE'"):
        obj["LABLE"]
    with pytest.raises(AttributeError, match="cannot be changed by assignment"):
        obj.stored = False
    copy = obj.copy(label="memo copy", store=False)
    assert isinstance(copy, tarnel.Data) and copy != obj
    assert (copy.label, copy.value, copy.stored) == ("memo copy", b"first", False)
    copy.destroy()
    obj.destroy()
    with pytest.raises(tarnel.Eobject_handle_invalid, match="the object is gone"):
        obj.label
    # An unset date reads None (SoftHSM2 2.6 fails to read back a date it was given).
    assert session.generate_key(CKK.AES, store=False).start_date is None


def test_repr_names_the_object_and_never_a_secret(session):
    secret = bytes(range(32))
    key = session.import_key(secret, label="shown", id=b"\x0a\x0b", extractable=False)
    text = repr(key)
    assert text.startswith("<SecretKey label='shown' id=0a0b key_type=AES handle=")
    assert secret.hex() not in text and repr(secret) not in text
    data = session.create(CKO.DATA, label="d", value=b"s3cr3t-value", store=False)
    assert "s3cr3t" not in repr(data) and repr(data).startswith("<Data label='d'")


def private_keys():
    return [rsa.generate_private_key(65537, 2048), ec.generate_private_key(ec.SECP384R1()),
            ed25519.Ed25519PrivateKey.generate()]


@pytest.mark.parametrize("original", private_keys(), ids=["rsa", "p384", "ed25519"])
def test_imported_keys_sign_for_their_original_public_half(session, original):
    key = session.import_key(original, label="imported", id=b"\x42")
    assert isinstance(key, tarnel.PrivateKey)
    assert key.attrs("SENSITIVE", "EXTRACTABLE", "PRIVATE", "TOKEN") == {
        "SENSITIVE": True, "EXTRACTABLE": False, "PRIVATE": True, "TOKEN": True}
    signature = key.sign(DATA)
    public = original.public_key()
    if isinstance(original, rsa.RSAPrivateKey):
        public.verify(signature, DATA, padding.PKCS1v15(), hashes.SHA256())
    elif isinstance(original, ec.EllipticCurvePrivateKey):
        public.verify(signature, DATA, ec.ECDSA(hashes.SHA256()))
    else:
        public.verify(signature, DATA)
    # The public half imported too verifies, and reads back as cryptography's.
    on_token = session.import_key(public, label="imported", id=b"\x42")
    assert isinstance(on_token, tarnel.PublicKey)
    on_token.verify(DATA, signature)
    for fmt, encoding, form in [
            ("pem", serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo),
            ("der", serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo),
            ("openssh", serialization.Encoding.OpenSSH, serialization.PublicFormat.OpenSSH)]:
        assert on_token.public_bytes(fmt) == public.public_bytes(encoding, form)
    # Its private half finds it by the shared ID.
    assert key.public_key() == on_token
    for obj in (key, on_token):
        obj.destroy()


def self_signed(name="tarnel test CA"):
    key = ec.generate_private_key(ec.SECP256R1())
    subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, name)])
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (x509.CertificateBuilder().subject_name(subject).issuer_name(subject)
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(now).not_valid_after(now + datetime.timedelta(days=1))
            .sign(key, hashes.SHA256()))
    return cert


@pytest.mark.parametrize("form", ["object", "der", "pem"])
def test_certificates_imported_are_found_back_and_parsed(session, form):
    cert = self_signed("tarnel %s" % form)
    given = {"object": cert, "der": cert.public_bytes(serialization.Encoding.DER),
             "pem": cert.public_bytes(serialization.Encoding.PEM)}[form]
    stored = session.import_certificate(given, label="ca " + form, id=b"\x01")
    found = session.get(tarnel.Certificate, label="ca " + form)
    assert found == stored and found.certificate_type == CKC.X_509
    assert found.to_cryptography() == cert
    assert found.subject == cert.subject.public_bytes()
    assert found.issuer == cert.issuer.public_bytes()
    assert found.public_bytes("pem") == cert.public_bytes(serialization.Encoding.PEM)
    assert repr(found).startswith("<Certificate label='ca %s' id=01 type=X_509" % form)
    found.destroy()


def test_objects_of_an_unknown_class_and_by_handle(session):
    data = session.create(CKO.DATA, label="by handle", store=False)
    again = session.object(data.handle)
    assert type(again) is tarnel.Data and again == data and hash(again) == hash(data)
