"""Libraries, tokens, sessions, login once per token, and pools on SoftHSM2."""
import concurrent.futures
import threading

import pytest
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec, padding

from softhsm import SO_PIN, USER_PIN

import tarnel
from tarnel import CKK, CKS


def state(session):
    return session.info.state


def test_the_library_and_its_tokens(library, token, token_label):
    info = library.info
    assert info.manufacturer_id == "SoftHSM" and info.cryptoki_version >= (2, 40)
    assert token in library.tokens() and library.tokens(label=token_label) == [token]
    assert library.token(serial=token.serial) is token  # one Token object per token
    assert token.model == "SoftHSM v2" and token.manufacturer == "SoftHSM project"
    assert {"TOKEN_INITIALIZED", "USER_PIN_INITIALIZED", "LOGIN_REQUIRED"} <= token.flags
    assert token.flags.value & 0x400
    assert token.info.max_session_count == tarnel.INFINITE
    assert any(s.token_present and s.token is token for s in library.slots(True))
    assert tarnel.CKM.EC_KEY_PAIR_GEN in token.mechanisms
    assert token.mechanism_info(tarnel.CKM.RSA_PKCS_KEY_PAIR_GEN).max_key_size >= 4096
    with pytest.raises(tarnel.NoSuchToken, match=r"no token with label='absent'; tokens "
                                                 r"present: .*%r" % token_label):
        library.token(label="absent")


def test_login_once_per_token_logout_with_the_last_session(token):
    first = token.session(rw=True, pin=USER_PIN)
    second = token.session(pin=USER_PIN)  # shares the login
    public = token.session()               # a session of a logged-in token is logged in
    assert token.logged_in
    assert [state(s) for s in (first, second, public)] == [
        CKS.RW_USER_FUNCTIONS, CKS.RO_USER_FUNCTIONS, CKS.RO_USER_FUNCTIONS]
    with pytest.raises(tarnel.Epin_incorrect, match="not the PIN this token's open sessions"):
        token.session(pin=b"wrong pin")
    with pytest.raises(tarnel.Euser_another_already_logged_in, match="logged in as the user"):
        token.session(rw=True, so_pin=SO_PIN)
    first.close()
    assert state(second) == CKS.RO_USER_FUNCTIONS
    with second:
        pass
    assert not token.logged_in and state(public) == CKS.RO_PUBLIC_SESSION
    public.close()
    with pytest.raises(tarnel.Esession_closed, match="this session was closed"):
        public.random(4)


def test_a_wrong_pin_raises_what_the_token_said_and_leaves_no_login(token):
    with pytest.raises(tarnel.Epin_incorrect) as raised:
        token.session(pin=b"not the pin")
    message = str(raised.value)
    assert message.startswith("C_Login: CKR_PIN_INCORRECT (0xA0)")
    assert "check the PIN" in message and "not the pin" not in message
    assert raised.value.code == 0xA0 and raised.value.function == "C_Login"
    assert not token.logged_in
    with token.session(pin=USER_PIN) as s:
        assert state(s) == CKS.RO_USER_FUNCTIONS


def test_a_read_only_session_says_how_to_write(token):
    with token.session(pin=USER_PIN) as s:
        with pytest.raises(tarnel.Esession_read_only, match="open it with rw=True"):
            s.generate_key(CKK.AES)
        assert s.generate_key(CKK.AES, store=False).value_len == 32  # session keys need no rw


def test_objects_of_a_closed_session_refuse_to_be_used(token):
    with token.session(rw=True, pin=USER_PIN) as s:
        key = s.generate_key(CKK.AES, store=False)
    with pytest.raises(tarnel.Esession_closed):
        key.label


def test_a_pool_signs_from_many_threads_every_signature_verified(token):
    with token.session(rw=True, pin=USER_PIN) as s:
        s.generate_keypair(CKK.EC, label="pooled-ec")
        s.generate_keypair(CKK.RSA, bits=2048, label="pooled-rsa")
    with token.pool(size=4, pin=USER_PIN) as pool:
        ec_key = pool.get(tarnel.PrivateKey, label="pooled-ec")
        rsa_key = pool.get(tarnel.PrivateKey, label="pooled-rsa")
        ec_public = ec_key.to_cryptography().public_key()
        rsa_public = rsa_key.to_cryptography().public_key()
        start = threading.Barrier(12)

        def sign(n):
            start.wait()
            out = []
            for i in range(25):
                data = b"thread %d message %d" % (n, i)
                out.append((data, ec_key.sign(data), rsa_key.sign(data)))
            return out

        with concurrent.futures.ThreadPoolExecutor(12) as workers:
            results = [f.result() for f in [workers.submit(sign, n) for n in range(12)]]
        for batch in results:
            for data, ec_sig, rsa_sig in batch:
                ec_public.verify(ec_sig, data, ec.ECDSA(hashes.SHA256()))
                rsa_public.verify(rsa_sig, data, padding.PKCS1v15(), hashes.SHA256())
        assert sum(map(len, results)) == 300
        # One batch spread over the pool's free sessions.
        inputs = [b"batch %d" % i for i in range(100)]
        for data, sig in zip(inputs, rsa_key.sign_many(inputs)):
            rsa_public.verify(sig, data, padding.PKCS1v15(), hashes.SHA256())
        assert len(pool.random(16)) == 16
        with pool.session() as lent:
            assert lent.info.state == CKS.RO_USER_FUNCTIONS
    assert not token.logged_in


def test_initialising_a_token_finds_it_where_the_provider_moves_it(library):
    blank = next(t for t in library.tokens() if "TOKEN_INITIALIZED" not in t.flags)
    token = blank.init(SO_PIN, label="tarnel-fresh")
    assert token is blank and token.label == "tarnel-fresh"
    assert library.token(label="tarnel-fresh") is token
    token.init_pin(SO_PIN, USER_PIN)
    token.set_pin(USER_PIN, b"another pin")
    with token.session(rw=True, pin=b"another pin") as s:
        assert s.generate_key(CKK.AES, label="first key").label == "first key"


def test_a_closed_pool_wakes_its_waiters_and_a_closed_library_its_sessions(softhsm_lib,
                                                                           token_label):
    with tarnel.Library(softhsm_lib) as lib:
        token = lib.token(label=token_label)
        pool = token.pool(size=1, pin=USER_PIN)
        lent = pool.session()
        lent.__enter__()          # the only session, taken
        waiting = concurrent.futures.ThreadPoolExecutor(1).submit(pool.random, 8)
        pool.close()
        with pytest.raises(tarnel.Esession_closed):
            waiting.result(timeout=30)
        leftover = token.session(pin=USER_PIN)
    leftover.close()              # after the library: nothing left to do, no error


def test_two_libraries_of_one_provider_share_a_tokens_login(softhsm_lib, token, token_label):
    with tarnel.Library(softhsm_lib) as other:
        first = token.session(pin=USER_PIN)
        twin = other.token(label=token_label)
        assert twin is not token
        with pytest.raises(tarnel.Epin_incorrect, match="not the PIN"):
            twin.session(pin=b"wrong pin")
        with twin.session(pin=USER_PIN) as second:
            assert state(second) == CKS.RO_USER_FUNCTIONS
        assert state(first) == CKS.RO_USER_FUNCTIONS  # the other's last session kept it
        first.close()
        assert not twin.logged_in
