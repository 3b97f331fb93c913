"""Typed attributes of tarnel.lowlevel against SoftHSM2: objects made from templates
of every kind it takes, read back; the secrets of a private key marked while its
public numbers come back (checked by `cryptography`); nested templates and allowed
mechanisms that SoftHSM2 enforces; dates."""
import datetime
import os
import pathlib

import pytest
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import padding, rsa

from softhsm import USER_PIN, init_token
from tarnel import CKA, CKF, CKK, CKM, CKO, CKR, CKU, lowlevel as ll
LABEL = "ll-attributes"


@pytest.fixture(scope="module")
def token(softhsm_lib):
    """A session logged in on a token of its own; objects made here live in it."""
    init_token(LABEL)
    with ll.Library(softhsm_lib) as lib:
        lib.Initialize()
        slot = next(s for s in lib.GetSlotList(True) if lib.GetTokenInfo(s).label == LABEL)
        session = lib.OpenSession(slot, CKF.RW_SESSION)
        lib.Login(session, CKU.USER, USER_PIN)
        yield lib, session


def test_a_data_object_reads_back_every_kind_it_was_made_with(token):
    lib, s = token
    template = {CKA.CLASS: CKO.DATA, CKA.TOKEN: False, CKA.PRIVATE: True, CKA.MODIFIABLE: True,
                CKA.LABEL: "données", CKA.APPLICATION: "tarnel tests", CKA.VALUE: bytearray(b"\x00v\xff"),
                CKA.OBJECT_ID: b"\x06\x03\x2a\x03\x04"}
    obj = lib.CreateObject(s, template)
    got = lib.GetAttributeValue(s, obj, list(template) + [CKA.MODULUS])
    assert got == [CKO.DATA, False, True, True, "données", "tarnel tests", b"\x00v\xff",
                   b"\x06\x03\x2a\x03\x04", ll.INVALID]
    lib.SetAttributeValue(s, obj, [(CKA.LABEL, "renamed")])
    lib.FindObjectsInit(s, {CKA.CLASS: CKO.DATA, CKA.LABEL: "renamed", CKA.PRIVATE: True})
    assert lib.FindObjects(s) == [obj]
    lib.FindObjectsFinal(s)


def test_a_private_key_marks_its_secrets_and_gives_its_public_numbers(token):
    lib, s = token
    public, private = lib.GenerateKeyPair(
        s, CKM.RSA_PKCS_KEY_PAIR_GEN,
        {CKA.TOKEN: False, CKA.MODULUS_BITS: 2048, CKA.PUBLIC_EXPONENT: 65537, CKA.VERIFY: True},
        {CKA.TOKEN: False, CKA.SIGN: True, CKA.SENSITIVE: True, CKA.EXTRACTABLE: False,
         CKA.LABEL: "signer", CKA.ID: b"\x01\x02"})
    wanted = [CKA.CLASS, CKA.KEY_TYPE, CKA.LABEL, CKA.ID, CKA.PRIVATE_EXPONENT, CKA.MODULUS,
              CKA.PUBLIC_EXPONENT, CKA.PRIME_1, CKA.SENSITIVE, CKA.ALWAYS_SENSITIVE, CKA.EXTRACTABLE,
              CKA.LOCAL, CKA.KEY_GEN_MECHANISM, CKA.COEFFICIENT]
    (cls, key_type, label, key_id, private_exponent, n, e, prime, sensitive, always, extractable,
     local, mechanism, coefficient) = lib.GetAttributeValue(s, private, wanted)
    assert (cls, key_type, label, key_id) == (CKO.PRIVATE_KEY, CKK.RSA, "signer", b"\x01\x02")
    assert private_exponent is prime is coefficient is ll.SENSITIVE
    assert (sensitive, always, extractable, local) == (True, True, False, True)
    assert mechanism == CKM.RSA_PKCS_KEY_PAIR_GEN
    assert (e, n.bit_length()) == (65537, 2048)
    assert lib.GetAttributeValue(s, public, [CKA.MODULUS, CKA.MODULUS_BITS]) == [n, 2048]
    # The numbers as read verify what the token signs.
    signature = lib.Sign(s, b"typed attributes", CKM.SHA256_RSA_PKCS, private)
    rsa.RSAPublicNumbers(e, n).public_key().verify(signature, b"typed attributes",
                                                   padding.PKCS1v15(), hashes.SHA256())


def test_nested_templates_and_allowed_mechanisms_round_trip_and_are_enforced(token):
    lib, s = token
    wrap_template = {CKA.KEY_TYPE: CKK.GENERIC_SECRET, CKA.EXTRACTABLE: True}
    # One level: SoftHSM2 2.6 keeps the types of a template inside a template, not its values.
    unwrap_template = {CKA.SENSITIVE: True, CKA.LABEL: "u" * 300, CKA.CLASS: CKO.SECRET_KEY}
    allowed = [CKM.AES_KEY_WRAP, CKM.AES_KEY_WRAP_PAD]
    wrapper = lib.GenerateKey(s, CKM.AES_KEY_GEN, {
        CKA.TOKEN: False, CKA.VALUE_LEN: 32, CKA.WRAP: True, CKA.UNWRAP: True, CKA.ENCRYPT: True,
        CKA.WRAP_TEMPLATE: wrap_template, CKA.UNWRAP_TEMPLATE: list(unwrap_template.items()),
        CKA.ALLOWED_MECHANISMS: allowed})
    assert lib.GetAttributeValue(s, wrapper, [CKA.WRAP_TEMPLATE, CKA.UNWRAP_TEMPLATE,
                                              CKA.ALLOWED_MECHANISMS, CKA.VALUE_LEN]) == [
        wrap_template, unwrap_template, allowed, 32]
    # SoftHSM2 holds the key to them: what the templates said arrived as said.
    secret = {CKA.TOKEN: False, CKA.VALUE_LEN: 16, CKA.EXTRACTABLE: True, CKA.SENSITIVE: False}
    generic = lib.GenerateKey(s, CKM.GENERIC_SECRET_KEY_GEN, secret)
    aes = lib.GenerateKey(s, CKM.AES_KEY_GEN, secret)
    assert len(lib.WrapKey(s, CKM.AES_KEY_WRAP, wrapper, generic)) == 24
    with pytest.raises(ll.Ekey_not_wrappable):
        lib.WrapKey(s, CKM.AES_KEY_WRAP, wrapper, aes)
    with pytest.raises(ll.Emechanism_invalid):
        lib.EncryptInit(s, CKM.AES_ECB, wrapper)


def test_dates_of_a_key(token):
    lib, s = token
    undated = lib.GenerateKey(s, CKM.AES_KEY_GEN, {CKA.TOKEN: False, CKA.VALUE_LEN: 16})
    assert lib.GetAttributeValue(s, undated, [CKA.START_DATE, CKA.END_DATE]) == [None, None]
    with pytest.raises(ll.Eattribute_value_invalid):  # SoftHSM2 takes whole CK_DATEs only
        lib.GenerateKey(s, CKM.AES_KEY_GEN, {CKA.TOKEN: False, CKA.VALUE_LEN: 16, CKA.START_DATE: b"2024"})
    label = "dated key"
    dated = lib.GenerateKey(s, CKM.AES_KEY_GEN, {
        CKA.TOKEN: True, CKA.PRIVATE: False, CKA.VALUE_LEN: 16, CKA.LABEL: label,
        CKA.START_DATE: datetime.date(2024, 2, 29), CKA.END_DATE: datetime.date(2034, 12, 31)})
    # What the token stored, read from its own files (a public object's are in the clear).
    tokens = pathlib.Path(os.environ["SOFTHSM2_CONF"]).parent / "tokens"
    stored = [f.read_bytes() for f in tokens.rglob("*.object") if label.encode() in f.read_bytes()]
    assert len(stored) == 1 and b"20240229" in stored[0] and b"20341231" in stored[0]
    try:
        got = lib.GetAttributeValue(s, dated, [CKA.START_DATE, CKA.END_DATE])
    except ll.Egeneral_error as error:  # SoftHSM2 2.6 cannot give back a date it holds
        assert error.code == CKR.GENERAL_ERROR and error.function == "C_GetAttributeValue"
    else:
        assert got == [datetime.date(2024, 2, 29), datetime.date(2034, 12, 31)]
    lib.DestroyObject(s, dated)
