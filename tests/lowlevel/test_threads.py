"""Threads on SoftHSM2: signatures from 8 threads on 8 sessions of one token,
and the same as one batch, every one verified with cryptography, while a
pure-Python thread keeps counting.

LL_SIGNATURES sets how many signatures each run makes: 2000 by default, the
full run is 10000 (16 s for the threads, 3.5 s for the batch, on 15 cores).
The threads are slower than the batch because each call's return waits for
the counting thread to hand over the interpreter lock."""
import hashlib
import os

import pytest
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec, padding, utils

from llhelpers import (ec_key_pair, join_all, logged_in_session, progress_during, rsa_key_pair,
                       slot_by_label, softhsm_library, start)
from tarnel import CKF, CKM

SIGNATURES = int(os.environ.get("LL_SIGNATURES", "2000"))
THREADS = 8
LABEL = "lowlevel-threads"


@pytest.fixture(scope="module")
def token(lowlevel, softhsm_lib):
    """SoftHSM2 with a logged-in token, eight sessions on it and an RSA-2048
    and a P-256 key pair: (library, sessions, rsa, ec), each key pair as
    (public handle, private handle, cryptography public key)."""
    with softhsm_library(lowlevel, softhsm_lib, LABEL) as lib:
        slot = slot_by_label(lib, LABEL)
        first = logged_in_session(lib, slot)
        sessions = [first] + [lib.OpenSession(slot, CKF.RW_SESSION) for _ in range(THREADS - 1)]
        yield lib, sessions, rsa_key_pair(lib, first), ec_key_pair(lib, first)


def messages(count, tag):
    return [b"%s message %d" % (tag, i) for i in range(count)]


def rsa_verified(public, pairs):
    for message, signature in pairs:
        public.verify(signature, message, padding.PKCS1v15(), hashes.SHA256())
    return len(pairs)


def test_eight_threads_sign_on_their_own_sessions(token):
    lib, sessions, (_, private, public), _ = token
    shares = [messages(SIGNATURES // THREADS, b"thread %d" % k) for k in range(THREADS)]

    def sign_all(session, share):
        return [(m, lib.Sign(session, m, CKM.SHA256_RSA_PKCS, private)) for m in share]

    results = []
    progress = progress_during(lambda: results.extend(
        join_all([start(sign_all, s, share) for s, share in zip(sessions, shares)], 600)))
    assert sum(rsa_verified(public, pairs) for pairs in results) == SIGNATURES
    # The counter keeps most of its speed (0.7 to 1.0 of it measured): the
    # threads hold the interpreter lock only between their calls.
    assert progress > 0.3


def test_one_batch_over_eight_sessions(token):
    lib, sessions, (public_handle, private, public), _ = token
    inputs = messages(SIGNATURES, b"batch")
    signatures = []
    progress = progress_during(lambda: signatures.extend(
        lib.SignMany(sessions, CKM.SHA256_RSA_PKCS, private, inputs)))
    assert rsa_verified(public, list(zip(inputs, signatures))) == SIGNATURES
    # The lock is let go once for the whole batch; what the counter loses
    # (0.6 to 1.0 of its speed kept, measured) is to the eight signing cores.
    assert progress > 0.3
    forged = signatures[:64]
    forged[5] = bytes([forged[5][0] ^ 1]) + forged[5][1:]
    verdicts = lib.VerifyMany(sessions, CKM.SHA256_RSA_PKCS, public_handle, inputs[:64], forged)
    assert verdicts == [True] * 5 + [False] + [True] * 58


def test_ecdsa_with_the_hash_made_on_the_host(token):
    """SoftHSM2 has raw CKM.ECDSA only: SHA-256 here, the signature there."""
    lib, sessions, _, (_, private, public) = token
    count = max(SIGNATURES // 4, THREADS)
    shares = [messages(count // THREADS, b"ec %d" % k) for k in range(THREADS)]

    def sign_all(session, share):
        return [(m, lib.Sign(session, hashlib.sha256(m).digest(), CKM.ECDSA, private))
                for m in share]

    results = join_all([start(sign_all, s, share) for s, share in zip(sessions, shares)], 600)
    verified = 0
    for pairs in results:
        for message, raw in pairs:
            assert len(raw) == 64  # r and s, 32 bytes each
            der = utils.encode_dss_signature(int.from_bytes(raw[:32], "big"),
                                             int.from_bytes(raw[32:], "big"))
            public.verify(der, hashlib.sha256(message).digest(),
                          ec.ECDSA(utils.Prehashed(hashes.SHA256())))
            verified += 1
    assert verified == count // THREADS * THREADS

