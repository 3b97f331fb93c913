"""Objects on a real token: SoftHSM2 refuses or silently mismatches templates
whose values are not on the wire the way the standard lays them out."""
import os
import uuid

import pytest
from cryptography.hazmat.primitives.asymmetric import rsa

import number
from softhsm import USER_PIN, init_token, slot_of

LABEL = "ck-h4-objects"
A = dict(CLASS=0x0, TOKEN=0x1, PRIVATE=0x2, LABEL=0x3, APPLICATION=0x10, VALUE=0x11,
         KEY_TYPE=0x100, SENSITIVE=0x103, MODULUS=0x120, MODULUS_BITS=0x121,
         PUBLIC_EXPONENT=0x122, VALUE_LEN=0x161, MODIFIABLE=0x170)
CKO_DATA, CKO_PUBLIC_KEY, CKO_SECRET_KEY = 0, 2, 4
CKK_RSA, CKK_GENERIC_SECRET = 0, 0x10


@pytest.fixture(scope="module")
def token(softhsm_lib):
    init_token(LABEL)
    return LABEL


@pytest.fixture
def session(hsm, token):
    ck = hsm
    s = ck.OpenSession(slot_of(ck, token), 0x6)  # read-write, serial
    ck.Login(s, 1, USER_PIN)
    return s


def find(ck, s, template):
    ck.FindObjectsInit(s, template)
    found = []
    try:
        while True:
            batch = ck.FindObjects(s, 2)
            if batch is None:
                break
            found += batch
    finally:
        ck.FindObjectsFinal(s)
    return sorted(found)


def test_data_objects_found_by_label_and_by_flags(hsm, session):
    ck, s = hsm, session
    tag = uuid.uuid4().hex.encode()  # token objects outlive the test: keep them apart
    made = {}
    for on_token in (False, True):
        for private in (False, True):
            name = "%s-%d%d" % (tag.decode(), on_token, private)
            made[on_token, private] = ck.CreateObject(s, [
                (A["CLASS"], CKO_DATA), (A["TOKEN"], on_token), (A["PRIVATE"], private),
                (A["LABEL"], name), (A["APPLICATION"], tag), (A["VALUE"], b"value " + name.encode()),
            ])
    assert len(set(made.values())) == 4
    for (on_token, private), handle in made.items():
        name = "%s-%d%d" % (tag.decode(), on_token, private)
        assert find(ck, s, [(A["LABEL"], name)]) == [handle]
        assert ck.GetAttributeValue(s, handle, [
            (A["CLASS"], None), (A["TOKEN"], None), (A["PRIVATE"], 7), (A["LABEL"], None),
            (A["APPLICATION"], None), (A["VALUE"], b"\xff" * 100),
        ]) == [(A["CLASS"], CKO_DATA), (A["TOKEN"], int(on_token)), (A["PRIVATE"], int(private)),
               (A["LABEL"], name.encode()), (A["APPLICATION"], tag),
               (A["VALUE"], b"value " + name.encode())]
    # The flags as search criteria: only one-byte booleans match.
    mine = [(A["APPLICATION"], tag)]
    for flag, index in (("TOKEN", 0), ("PRIVATE", 1)):
        for want in (False, True):
            expected = sorted(h for k, h in made.items() if k[index] == want)
            assert find(ck, s, mine + [(A[flag], want)]) == expected
    assert find(ck, s, mine + [(A["TOKEN"], True), (A["PRIVATE"], False)]) == [made[True, False]]
    assert find(ck, s, mine + [(A["CLASS"], CKO_SECRET_KEY)]) == []
    for handle in made.values():
        ck.DestroyObject(s, handle)
    assert find(ck, s, mine) == []


def test_change_copy_size_destroy(hsm, session):
    ck, s = hsm, session
    original = ck.CreateObject(s, [(A["CLASS"], CKO_DATA), (A["TOKEN"], False),
                                   (A["LABEL"], "before"), (A["APPLICATION"], "app"),
                                   (A["VALUE"], b"first value")])
    ck.SetAttributeValue(s, original, [(A["LABEL"], bytearray(b"after"))])
    copy = ck.CopyObject(s, original, [(A["LABEL"], "the copy")])
    assert copy != original
    read = [(A["LABEL"], None), (A["APPLICATION"], None), (A["VALUE"], None),
            (A["MODIFIABLE"], None)]
    assert ck.GetAttributeValue(s, original, read) == [
        (A["LABEL"], b"after"), (A["APPLICATION"], b"app"), (A["VALUE"], b"first value"),
        (A["MODIFIABLE"], 1)]
    assert ck.GetAttributeValue(s, copy, read) == [
        (A["LABEL"], b"the copy"), (A["APPLICATION"], b"app"),
        (A["VALUE"], b"first value"), (A["MODIFIABLE"], 1)]
    # SoftHSM2 does not compute sizes: all ones, read by the host rule.
    assert ck.GetObjectSize(s, copy) == -1
    ck.DestroyObject(s, copy)
    with pytest.raises(ck.Eobject_handle_invalid):
        ck.GetAttributeValue(s, copy, read)
    with pytest.raises(ck.Eobject_handle_invalid):
        ck.GetObjectSize(s, copy)
    assert ck.GetAttributeValue(s, original, read)[0] == (A["LABEL"], b"after")


def test_sensitive_key_value_is_refused_but_its_other_attributes_read(hsm, session):
    ck, s = hsm, session
    key = ck.CreateObject(s, [
        (A["CLASS"], CKO_SECRET_KEY), (A["KEY_TYPE"], CKK_GENERIC_SECRET), (A["TOKEN"], False),
        (A["SENSITIVE"], True), (A["LABEL"], "secret"), (A["VALUE"], os.urandom(32)),
    ])
    with pytest.raises(ck.Eattribute_sensitive):
        ck.GetAttributeValue(s, key, [(A["LABEL"], None), (A["VALUE"], None)])
    assert ck.GetAttributeValue(s, key, [
        (A["SENSITIVE"], None), (A["VALUE_LEN"], None), (A["KEY_TYPE"], None), (A["CLASS"], 0),
    ]) == [(A["SENSITIVE"], 1), (A["VALUE_LEN"], 32), (A["KEY_TYPE"], CKK_GENERIC_SECRET),
           (A["CLASS"], CKO_SECRET_KEY)]


def test_rsa_public_key_numbers_both_ways(hsm, session):
    ck, s = hsm, session
    public = rsa.generate_private_key(public_exponent=65537, key_size=2048).public_key()
    n = public.public_numbers().n
    key = ck.CreateObject(s, [
        (A["CLASS"], CKO_PUBLIC_KEY), (A["KEY_TYPE"], CKK_RSA), (A["TOKEN"], False),
        (A["MODULUS"], number.number(n)), (A["PUBLIC_EXPONENT"], number.number(b"\x01\x00\x01")),
    ])
    got = dict(ck.GetAttributeValue(s, key, [
        (A["MODULUS"], None), (A["PUBLIC_EXPONENT"], None), (A["MODULUS_BITS"], None)]))
    assert type(got[A["MODULUS"]]) is number.number
    assert int(got[A["MODULUS"]]) == n and len(bytes(got[A["MODULUS"]])) == 256
    assert bytes(got[A["PUBLIC_EXPONENT"]]) == b"\x01\x00\x01"
    assert got[A["MODULUS_BITS"]] == 2048


def test_a_key_without_dates_reads_none_for_them(hsm, session):
    ck, s = hsm, session
    key = ck.CreateObject(s, [(A["CLASS"], CKO_SECRET_KEY), (A["KEY_TYPE"], CKK_GENERIC_SECRET),
                              (A["VALUE"], b"k" * 16)])
    start_date, end_date = 0x110, 0x111
    assert ck.GetAttributeValue(s, key, [(start_date, None), (end_date, None)]) == [
        (start_date, None), (end_date, None)]
