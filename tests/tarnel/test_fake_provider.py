"""The Pythonic layer against the fake provider: error paths (each raises its class with
a message that says what to do, before any provider call where the layer can tell,
never showing a PIN), what reaches the provider, and the 3.x functions SoftHSM2 lacks."""
import hashlib
import pickle
import sys

import pytest

import tarnel
from tarnel import CKA, CKK, CKM, CKO

ULONG = 8 if sys.maxsize > 2**32 else 4
PIN = b"pin-0123-secret"


def ulong(v):
    return v.to_bytes(ULONG, sys.byteorder)


def calls(fake, *names):
    return [e["fn"] for e in fake.log() if e["fn"] in names]


@pytest.fixture
def token(fake_library):
    fake, lib = fake_library
    return lib.tokens()[0]


@pytest.fixture
def key_of(fake_library):
    """A key object of the fake (which answers every object alike) of a given type."""
    fake, lib = fake_library

    def make(cls, key_type, **attributes):
        fake.attribute(CKA.KEY_TYPE, ulong(key_type))
        for name, raw in attributes.items():
            fake.attribute(getattr(CKA, name), raw)
        session = lib.tokens()[0].session(pin=PIN)
        fake.clear_log()
        return cls(session, 77)
    return make


@pytest.mark.parametrize("rv, cls, advice", [
    (0xA0, tarnel.Epin_incorrect, "check the PIN: every wrong try counts towards locking it"),
    (0xA4, tarnel.Epin_locked, "the security officer must set a new one"),
    (0xA2, tarnel.Epin_len_range, "too short or too long"),
    (0x102, tarnel.Euser_pin_not_initialized, "token.init_pin(so_pin, pin)"),
])
def test_login_refused_says_what_to_do_and_closes_the_session(fake_library, token, rv, cls,
                                                              advice):
    fake, lib = fake_library
    fake.rv("Login", rv)
    with pytest.raises(cls) as raised:
        token.session(pin=PIN)
    error = raised.value
    assert str(error).startswith("C_Login: CKR_") and advice in str(error)
    assert error.code == rv and error.function == "C_Login"
    assert PIN.decode() not in str(error) and PIN.hex() not in str(error)
    assert calls(fake, "C_OpenSession", "C_Login", "C_CloseSession") == [
        "C_OpenSession", "C_Login", "C_CloseSession"]
    assert not token.logged_in
    # The explained error pickles as it is.
    again = pickle.loads(pickle.dumps(error))
    assert type(again) is cls and str(again) == str(error) and again.code == rv


def test_an_operation_needing_login_says_so(fake_library, key_of):
    fake, lib = fake_library
    key = key_of(tarnel.PrivateKey, CKK.RSA)
    fake.rv("Sign", 0x101)
    with pytest.raises(tarnel.Euser_not_logged_in, match="log in first: open the session "
                                                         "with pin="):
        key.sign(b"data")


def test_a_missing_key(fake_library, token):
    fake, lib = fake_library
    fake.output("FindObjects", [])
    with token.session() as s:
        with pytest.raises(tarnel.NoSuchObject, match=r"no PrivateKey with label='signer' on "
                           r"token 'fake token' \(private objects show only after logging "
                           r"in: pin=\)"):
            s.get(tarnel.PrivateKey, label="signer")
        fake.output("FindObjects", [5, 6])
        with pytest.raises(tarnel.MultipleObjects, match="say more"):
            s.get(CKO.DATA)
        fake.rv("GetAttributeValue", 0x60)
        with pytest.raises(tarnel.Ekey_handle_invalid, match="the key is gone"):
            tarnel.SecretKey(s, 9).label
    assert calls(fake, "C_FindObjectsFinal") == ["C_FindObjectsFinal"] * 2


def test_the_public_half_of_a_key_that_shows_no_id(fake_library, key_of):
    # The fake has no CKA_ID unless told: the provider reports it unavailable.
    fake, lib = fake_library
    key = key_of(tarnel.PrivateKey, CKK.RSA)
    with pytest.raises(tarnel.NoSuchObject, match=r"shows no ID \(CKA_ID\)"):
        key.public_key()
    assert calls(fake, "C_FindObjectsInit") == []
    fake.attribute(CKA.ID, b"\x01")
    fake.output("FindObjects", [78])
    assert key.public_key().handle == 78
    (init,) = [e["args"] for e in fake.log() if e["fn"] == "C_FindObjectsInit"]
    assert {a["type"]: a["value"] for a in init["pTemplate"]}[CKA.ID] == "01"


def test_a_token_without_the_mechanism_is_refused_before_any_call(fake_library, key_of):
    fake, lib = fake_library
    # The fake offers RSA key generation, RSA_PKCS and SHA1_RSA_PKCS only.
    key = key_of(tarnel.PrivateKey, CKK.EC, EC_PARAMS=bytes.fromhex("06082a8648ce3d030107"))
    with pytest.raises(tarnel.Emechanism_invalid, match="the token has no CKM_ECDSA_SHA256 "
                                                        "nor CKM_ECDSA; the token does not "
                                                        "offer this mechanism"):
        key.sign(b"data")
    assert calls(fake, "C_SignInit", "C_Sign") == []
    fake.rv("GenerateKeyPair", 0x70)
    with lib.tokens()[0].session(rw=True, pin=PIN) as s:
        with pytest.raises(tarnel.Emechanism_invalid, match=r"\(the token has no "
                                                            r"CKM_EC_KEY_PAIR_GEN\)"):
            s.generate_keypair(CKK.EC)


def test_rsa_without_a_combined_mechanism_hashes_on_the_host(fake_library, key_of):
    fake, lib = fake_library
    key = key_of(tarnel.PrivateKey, CKK.RSA)
    key.sign(b"data", hash="sha384")
    (init,) = [e["args"] for e in fake.log() if e["fn"] == "C_SignInit"]
    (sign,) = [e["args"] for e in fake.log() if e["fn"] == "C_Sign"]
    assert init["pMechanism"]["mechanism"] == CKM.RSA_PKCS and init["hKey"] == 77
    digest_info = bytes.fromhex("3041300d060960864801650304020205000430")
    assert bytes.fromhex(sign["pData"]) == digest_info + hashlib.sha384(b"data").digest()
    # SHA-1 only when asked: the token's combined SHA1_RSA_PKCS.
    fake.clear_log()
    key.sign(b"data", hash="sha1")
    (init,) = [e["args"] for e in fake.log() if e["fn"] == "C_SignInit"]
    assert init["pMechanism"]["mechanism"] == CKM.SHA1_RSA_PKCS


# C_SessionCancel ends an operation where the provider has it (3.0); with a 2.x list
# the final call does, its output dropped.
@pytest.mark.parametrize("fake_library, ending", [("3.2", "C_SessionCancel"),
                                                  ("2.40", "C_%sFinal")],
                         indirect=["fake_library"])
def test_a_stream_that_fails_half_way_ends_its_operation(fake_library, key_of, ending):
    fake, lib = fake_library
    key = key_of(tarnel.SecretKey, CKK.AES)

    def parts():
        yield b"a" * 16
        raise OSError("the file went away")

    def steps(kind):
        return ["C_%sInit" % kind, "C_%sUpdate" % kind, ending.replace("%s", kind)]

    watched = ("C_SessionCancel", *steps("Encrypt"), *steps("Decrypt"))
    with pytest.raises(OSError, match="went away"):
        list(key.encrypt(parts(), CKM.AES_ECB))
    assert calls(fake, *watched) == steps("Encrypt")
    if ending == "C_SessionCancel":
        (cancel,) = [e["args"] for e in fake.log() if e["fn"] == ending]
        assert cancel["flags"] == tarnel.CKF.ENCRYPT
    fake.clear_log()
    stream = key.decrypt(iter([b"b" * 16] * 5), CKM.AES_ECB)
    next(stream)
    stream.close()  # the reader stopped
    assert calls(fake, *watched) == steps("Decrypt")


def test_lookups_of_tokens_say_what_there_is(fake_library):
    fake, lib = fake_library
    with pytest.raises(tarnel.MultipleTokens, match=r"4 tokens with label='fake token' "
                                                    r"\(serials .*\): give serial= as well"):
        lib.token(label="fake token")
    with pytest.raises(tarnel.NoSuchToken, match="tokens present: 'fake token'"):
        lib.token(label="other")


def test_attribute_values_travel_in_their_kinds(fake_library, token):
    import datetime

    fake, lib = fake_library
    with token.session(rw=True, pin=PIN) as s:
        fake.clear_log()
        s.generate_key(CKK.AES, bits=128, label="k", id=b"\x01", store=False,
                       start_date=datetime.date(2024, 1, 31))
    (call,) = [e["args"] for e in fake.log() if e["fn"] == "C_GenerateKey"]
    sent = {a["type"]: a["value"] for a in call["pTemplate"]}
    assert sent[CKA.VALUE_LEN] == ulong(16).hex() and sent[CKA.SENSITIVE] == "01"
    assert sent[CKA.EXTRACTABLE] == "00" and sent[CKA.TOKEN] == "00"
    assert sent[CKA.START_DATE] == b"20240131".hex() and sent[CKA.LABEL] == b"k".hex()
    assert call["pMechanism"]["mechanism"] == CKM.AES_KEY_GEN


def test_message_based_encryption_where_the_token_has_it(fake_library, key_of):
    fake, lib = fake_library
    key = key_of(tarnel.SecretKey, CKK.AES)
    fake.write_back(iv=b"\x11" * 12, tag=b"\x22" * 16)
    with key.encrypt_messages() as box:
        first = tarnel.mech.GCM_MESSAGE(iv=12, iv_generator="random")
        assert box.encrypt(b"one", first, b"hdr") == b"one"  # the fake echoes its input
        second = tarnel.mech.GCM_MESSAGE(iv=12, iv_generator="random")
        box.encrypt(b"two", second)
    assert (first.iv, first.tag) == (b"\x11" * 12, b"\x22" * 16)  # what the token wrote
    (init,) = [e["args"] for e in fake.log() if e["fn"] == "C_MessageEncryptInit"]
    assert init["pMechanism"]["mechanism"] == CKM.AES_GCM and init["hKey"] == 77
    assert calls(fake, "C_EncryptMessage", "C_MessageEncryptFinal") == [
        "C_EncryptMessage", "C_EncryptMessage", "C_MessageEncryptFinal"]
    with key.decrypt_messages() as box:
        assert box.decrypt(b"one", first, b"hdr") == b"one"
        with pytest.raises(TypeError, match="message decryption"):
            box.encrypt(b"x", first)
    with pytest.raises(RuntimeError, match="inside its `with` block"):
        box.decrypt(b"one", first)


@pytest.mark.parametrize("fake_library", ["2.40"], indirect=True)
def test_message_based_encryption_needs_a_3_0_token(fake_library, key_of):
    fake, lib = fake_library
    key = key_of(tarnel.SecretKey, CKK.AES)
    with pytest.raises(tarnel.Efunction_not_supported, match="does not offer this function"):
        with key.encrypt_messages():
            pass
    assert calls(fake, "C_MessageEncryptInit") == []


def test_slot_events_come_as_slots_and_end_after_the_timeout(fake_library):
    fake, lib = fake_library
    fake.slot_events()
    token = lib.tokens()[0]
    fake.post_slot_event(3)
    fake.post_slot_event(1, after_ms=50)
    events = lib.slot_events(timeout=2)
    assert next(events) == tarnel.Slot(lib, 3)
    assert next(events).id == 1
    # A token seen again after an event in its slot is a new Token, logged out.
    assert lib.tokens()[0] is not token
    assert list(lib.slot_events(timeout=0.1)) == []


def test_a_code_newer_than_cks_table_raises_its_own_class_and_pickles(fake_library, token):
    fake, lib = fake_library
    fake.rv("SetPIN", 0x1B8)  # CKR_PIN_TOO_WEAK, of 3.0
    with pytest.raises(tarnel.Epin_too_weak) as raised:
        token.set_pin(PIN, b"1234")
    error = raised.value
    import _ck

    assert type(error).__module__ == "tarnel" and not hasattr(_ck, "Epin_too_weak")
    assert "C_SetPIN: CKR_PIN_TOO_WEAK (0x1B8)" in str(error) and "stronger PIN" in str(error)
    again = pickle.loads(pickle.dumps(error))
    assert type(again) is tarnel.Epin_too_weak and (again.code, again.function) == (
        0x1B8, "C_SetPIN") and str(again) == str(error)


def test_pss_with_mgf1_of_another_hash_reaches_the_token_as_asked(fake_library, key_of):
    # SoftHSM2 refuses such PSS; what the token is given is checked here instead.
    from cryptography.hazmat.primitives import hashes
    from cryptography.hazmat.primitives.asymmetric import padding

    fake, lib = fake_library
    key = key_of(tarnel.PrivateKey, CKK.RSA, MODULUS=b"\xc5" * 256)
    pss = padding.PSS(mgf=padding.MGF1(hashes.SHA256()), salt_length=32)
    key.to_cryptography().sign(b"data", pss, hashes.SHA512())
    (init,) = [e["args"] for e in fake.log() if e["fn"] == "C_SignInit"]
    (sign,) = [e["args"] for e in fake.log() if e["fn"] == "C_Sign"]
    record = bytes.fromhex(init["pMechanism"]["parameter"])
    assert init["pMechanism"]["mechanism"] == CKM.RSA_PKCS_PSS
    assert record == ulong(CKM.SHA512) + ulong(tarnel.CKG.MGF1_SHA256) + ulong(32)
    assert bytes.fromhex(sign["pData"]) == hashlib.sha512(b"data").digest()


@pytest.mark.parametrize("op", ["sign", "verify"])
def test_raw_pss_whose_parameter_we_cannot_read_passes_the_data_as_is(fake_library, key_of, op):
    # A mech.Raw PSS names its hash in bytes of its own: nothing to hash the data with.
    fake, lib = fake_library
    cls = tarnel.PrivateKey if op == "sign" else tarnel.PublicKey
    key = key_of(cls, CKK.RSA, MODULUS=b"\xc5" * 256)
    params = ulong(CKM.SHA256) + ulong(tarnel.CKG.MGF1_SHA256) + ulong(32)
    digest = hashlib.sha256(b"data").digest()
    raw = tarnel.mech.Raw(CKM.RSA_PKCS_PSS, params)
    key.sign(digest, raw) if op == "sign" else key.verify(digest, b"\x01" * 256, raw)
    (done,) = [e["args"] for e in fake.log() if e["fn"] == ("C_Sign" if op == "sign" else "C_Verify")]
    assert bytes.fromhex(done["pData"]) == digest


def test_an_attribute_given_no_value_is_no_value(fake_library, key_of):
    """A token that answers OK but leaves an attribute's length unavailable gave
    nothing: get() falls back to its default, [] raises; never the marker as a value."""
    fake, lib = fake_library
    key = key_of(tarnel.SecretKey, CKK.AES)
    fake.attribute(CKA.LABEL, b"", reported=tarnel.CK.UNAVAILABLE_INFORMATION)
    assert key.get("LABEL", "none") == "none"
    assert key.attrs("LABEL") == {"LABEL": tarnel.UNAVAILABLE}
    with pytest.raises(tarnel.Eattribute_type_invalid, match="gave no value for CKA_LABEL"):
        key["LABEL"]


def test_a_refused_initialisation_carries_the_advice(fake_library, fake_paths):
    fake, lib = fake_library
    fake.rv("Initialize", 0x31)  # CKR_DEVICE_MEMORY
    with pytest.raises(tarnel.Edevice_memory, match=r"^C_Initialize: CKR_DEVICE_MEMORY "
                                                    r"\(0x31\): .*; the token has no room"):
        tarnel.Library(fake_paths[0])


def test_a_signature_of_the_wrong_length_names_the_call_that_said_so(fake_library, key_of):
    fake, lib = fake_library
    key = key_of(tarnel.PublicKey, CKK.RSA, MODULUS=b"\xc5" * 256)
    fake.rv("VerifyFinal", 0xC1)  # CKR_SIGNATURE_LEN_RANGE
    with pytest.raises(tarnel.Esignature_invalid) as raised:
        key.verify(iter([b"part"]), b"\x01" * 3, hash="sha1")  # the token hashes
    assert raised.value.function == "C_VerifyFinal"
    assert str(raised.value).startswith("C_VerifyFinal: CKR_SIGNATURE_INVALID")


def test_a_lookup_names_what_identifies_an_object_never_key_material(fake_library, token):
    fake, lib = fake_library
    fake.output("FindObjects", [])
    with token.session() as s:
        with pytest.raises(tarnel.NoSuchObject) as raised:
            s.get(tarnel.SecretKey, id=b"\x01", value=b"key bytes", prime_1=7,
                  subject=b"DER subject")
    message = str(raised.value)
    assert "id=b'\\x01'" in message and "value=<not shown>" in message
    assert "prime_1=<not shown>" in message and "subject=<11 bytes>" in message
    assert "key bytes" not in message and "DER subject" not in message


@pytest.mark.parametrize("key_type", [None, 2.5, b"AES"])
def test_a_key_type_of_no_known_kind_is_a_type_error(fake_library, token, key_type):
    fake, lib = fake_library
    with token.session(rw=True) as s:
        with pytest.raises(TypeError, match="a key type is a CKK value or its name"):
            s.generate_key(key_type)
        with pytest.raises(TypeError, match="a key type is a CKK value or its name"):
            s.generate_keypair(key_type)
    assert calls(fake, "C_GenerateKey", "C_GenerateKeyPair") == []


def test_an_iv_written_back_past_its_buffer_reads_only_the_buffer(fake_library, key_of):
    # The token raises ulIvLen past the 8 bytes it was given room for.
    fake, lib = fake_library
    key = key_of(tarnel.SecretKey, CKK.AES)
    fake.write_back(True, iv=bytes(range(0xA0, 0xAC)), overlong=True)
    gcm = tarnel.mech.AES_GCM(iv=8, aad=b"hdr")
    assert key.encrypt(b"data", gcm) == b"data"
    assert gcm.iv == bytes(range(0xA0, 0xA8)) and gcm.aad == b"hdr"
    assert repr(gcm).startswith("AES_GCM(iv=%r" % bytes(range(0xA0, 0xA8)))


def test_the_repr_of_a_key_whose_id_the_token_does_not_give(fake_library, key_of):
    # CKA_ID answered CK_UNAVAILABLE_INFORMATION (the fake has none unless told).
    fake, lib = fake_library
    key = key_of(tarnel.SecretKey, CKK.AES, LABEL=b"box")
    assert repr(key) == "<SecretKey label='box' key_type=AES handle=77>"
