"""The signing service's tests: its success path and what it does when the token says
no, on tarnel's scripted provider (the fixture `fake_provider`), and on a real SoftHSM2
token (`softhsm_token`) where SoftHSM2 is installed.  Both fixtures come from tarnel's
pytest plugin, which pytest loads by itself once tarnel is installed."""
import hashlib

import pytest

from tarnel import CKA, CKK, CKM, CKO

import signing

PIN = "1234"
P256 = bytes.fromhex("06082a8648ce3d030107")  # the curve's OID, DER


@pytest.fixture
def token(fake_provider):
    """A token "signing" whose PIN is 1234, locked after 3 wrong tries, with the key "signer"."""
    token = fake_provider.add_token("signing", pin=PIN, pin_tries=3,
                                    mechanisms=[CKM.EC_KEY_PAIR_GEN, CKM.ECDSA])
    token.add_object(CKO.PRIVATE_KEY, label="signer", key_type=CKK.EC, ec_params=P256, sign=True)
    return token


def test_signs_the_sha256_digest_with_the_key(fake_provider, token):
    r, s = b"\x5a" * 32, b"\x3c" * 32
    fake_provider.output("C_Sign", r + s)  # the token's raw signature, r || s
    signature = signing.sign(fake_provider.path, "signing", PIN, "signer", b"hello")
    assert signature == b"\x30\x44\x02\x20" + r + b"\x02\x20" + s  # as DER
    (sign,) = fake_provider.calls("C_Sign")
    assert sign.args["pData"] == hashlib.sha256(b"hello").digest()  # hashed here: raw ECDSA
    assert fake_provider.calls("C_SignInit")[0].mechanism == CKM.ECDSA
    assert [call.rv for call in fake_provider.calls("C_CloseSession")] == [0]


def test_a_wrong_pin_says_so_and_three_lock_the_token(fake_provider, token):
    for attempt in range(3):
        with pytest.raises(signing.WrongPin):
            signing.sign(fake_provider.path, "signing", "0000", "signer", b"hello")
    with pytest.raises(signing.PinLocked):
        signing.sign(fake_provider.path, "signing", PIN, "signer", b"hello")
    assert fake_provider.calls("C_Sign") == []


def test_a_locked_pin_says_so(fake_provider, token):
    fake_provider.pin_locked()
    with pytest.raises(signing.PinLocked, match="locked"):
        signing.sign(fake_provider.path, "signing", PIN, "signer", b"hello")


def test_a_token_removed_while_signing(fake_provider, token):
    fake_provider.token_removed(at="C_Sign")
    with pytest.raises(signing.TokenUnavailable, match="removed"):
        signing.sign(fake_provider.path, "signing", PIN, "signer", b"hello")
    # The next request finds no token instead of failing halfway.
    with pytest.raises(signing.TokenUnavailable, match="not inserted"):
        signing.sign(fake_provider.path, "signing", PIN, "signer", b"hello")
    assert len(fake_provider.calls("C_Sign")) == 1


def test_key_generation_on_a_full_token(fake_provider, token):
    fake_provider.device_memory_full()
    with pytest.raises(signing.TokenFull):
        signing.create_key(fake_provider.path, "signing", PIN, "new key")
    assert not [o for o in fake_provider.objects.values() if o[CKA.LABEL] == b"new key"]


def test_on_a_real_token(softhsm_token):
    """The signature verifies with an independent implementation (cryptography)."""
    pytest.importorskip("cryptography")
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec

    where = softhsm_token.path, softhsm_token.label, softhsm_token.pin
    signing.create_key(*where, "signer")
    signature = signing.sign(*where, "signer", b"hello")
    key = serialization.load_der_public_key(signing.public_key(*where, "signer"))
    key.verify(signature, b"hello", ec.ECDSA(hashes.SHA256()))
