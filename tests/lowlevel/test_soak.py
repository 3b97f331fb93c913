"""A soak on SoftHSM2: 16 threads, each on a session of its own, sign over and over
with one ECDSA P-256 key (RSA with CK_SOAK_MECHANISM=rsa), every signature verified by
cryptography as it comes.  CK_SOAK_SIGNATURES sets the total (default 1600, a CI-size
run); the long run (10^6, under the sanitizer build) is in the README."""
import hashlib
import os

import pytest
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec, padding, utils

from llhelpers import (ec_key_pair, join_all, logged_in_session, rsa_key_pair, slot_by_label,
                       softhsm_library, start)
from tarnel import CKF, CKM

SIGNATURES = int(os.environ.get("CK_SOAK_SIGNATURES", "1600"))
MECHANISM = os.environ.get("CK_SOAK_MECHANISM", "ec")
THREADS = 16
LABEL = "lowlevel-soak"


@pytest.fixture(scope="module")
def token(lowlevel, softhsm_lib):
    with softhsm_library(lowlevel, softhsm_lib, LABEL) as lib:
        slot = slot_by_label(lib, LABEL)
        first = logged_in_session(lib, slot)
        sessions = [first] + [lib.OpenSession(slot, CKF.RW_SESSION) for _ in range(THREADS - 1)]
        pair = ec_key_pair(lib, first) if MECHANISM == "ec" else rsa_key_pair(lib, first)
        yield lib, sessions, pair


def signer(lib, session, private, public, count, tag):
    for i in range(count):
        message = b"%s %d" % (tag, i)
        if MECHANISM == "ec":
            digest = hashlib.sha256(message).digest()
            raw = lib.Sign(session, digest, CKM.ECDSA, private)
            der = utils.encode_dss_signature(int.from_bytes(raw[:32], "big"),
                                             int.from_bytes(raw[32:], "big"))
            public.verify(der, digest, ec.ECDSA(utils.Prehashed(hashes.SHA256())))
        else:
            signature = lib.Sign(session, message, CKM.SHA256_RSA_PKCS, private)
            public.verify(signature, message, padding.PKCS1v15(), hashes.SHA256())
    return count


def test_sixteen_threads_sign_and_every_signature_verifies(token):
    lib, sessions, (_, private, public) = token
    share = SIGNATURES // THREADS
    done = join_all([start(signer, lib, s, private, public, share, b"thread %d" % k)
                     for k, s in enumerate(sessions)], timeout=24 * 3600)
    assert sum(done) == share * THREADS
