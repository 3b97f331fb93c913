"""Load: several threads, each with its own SoftHSM2 session on one token, sign,
verify, search and read attributes at once for a bounded time.  Every
signature is checked by `cryptography`; nothing may fail, crash or grow.

The module holds the interpreter lock through each call, so the threads
interleave between calls, never inside one.  CK_LOAD_SECONDS sets the time of
the measured run (default 3; a warm-up of a third of it comes first).
"""
import os
import random
import sys
import threading
import time
import tracemalloc

import pytest
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import padding, rsa

import leakcheck
from softhsm import USER_PIN, init_token, slot_of
from number import number

LABEL = "h8-load"
SECONDS = float(os.environ.get("CK_LOAD_SECONDS", "3"))
THREADS = 4
KEY_LABEL = b"h8 load key"


@pytest.fixture(scope="module")
def token(ck, softhsm_lib):
    """SoftHSM2 with a token of this module's own, logged in, and a key pair on it."""
    init_token(LABEL)
    ck.CloseLibrary()
    ck.OpenLibrary(softhsm_lib)
    ck.Initialize()
    try:
        slot = slot_of(ck, LABEL)
        session = ck.OpenSession(slot, ck.CKF["RW_SESSION"])
        ck.Login(session, ck.CKU["USER"], USER_PIN)  # for every session of the token
        A = ck.CKA
        pub, priv = ck.GenerateKeyPair(
            session, {"mechanism": ck.CKM["RSA_PKCS_KEY_PAIR_GEN"]},
            [(A["TOKEN"], True), (A["LABEL"], KEY_LABEL), (A["VERIFY"], True),
             (A["MODULUS_BITS"], 1024), (A["PUBLIC_EXPONENT"], number(65537))],
            [(A["TOKEN"], True), (A["LABEL"], KEY_LABEL), (A["SIGN"], True),
             (A["PRIVATE"], True), (A["SENSITIVE"], True)])
        (_, n), (_, e) = ck.GetAttributeValue(session, pub, [(A["MODULUS"], None),
                                                            (A["PUBLIC_EXPONENT"], None)])
        public = rsa.RSAPublicNumbers(int(e), int(n)).public_key()
        yield {"slot": slot, "pub": pub, "priv": priv, "public": public,
               "modulus": bytes(n)}
    finally:
        try:
            ck.Finalize()
        finally:
            ck.CloseLibrary()


def _work(ck, token, start, seconds, seed, done, errors):
    """One thread's share: its own session, every result checked."""
    A, rng = ck.CKA, random.Random(seed)
    sign = {"mechanism": ck.CKM["SHA1_RSA_PKCS"]}
    try:
        session = ck.OpenSession(token["slot"], 0)
        try:
            # The clock starts when every thread has its session.
            start.wait()
            deadline = time.monotonic() + seconds
            while time.monotonic() < deadline:
                data = rng.randbytes(rng.randrange(0, 300))
                ck.SignInit(session, sign, token["priv"])
                signature = ck.Sign(session, data)
                token["public"].verify(signature, data, padding.PKCS1v15(), hashes.SHA1())
                ck.VerifyInit(session, sign, token["pub"])
                assert ck.Verify(session, data, signature) is None
                forged = bytes([signature[0] ^ 1]) + signature[1:]
                ck.VerifyInit(session, sign, token["pub"])
                with pytest.raises(ck.Esignature_invalid):
                    ck.Verify(session, data, forged)
                with pytest.raises(InvalidSignature):
                    token["public"].verify(forged, data, padding.PKCS1v15(), hashes.SHA1())
                ck.FindObjectsInit(session, [(A["LABEL"], KEY_LABEL),
                                             (A["CLASS"], ck.CKO["PUBLIC_KEY"])])
                assert ck.FindObjects(session, 5) == [token["pub"]]
                assert ck.FindObjects(session, 5) is None
                ck.FindObjectsFinal(session)
                got = ck.GetAttributeValue(session, token["pub"], [
                    (A["LABEL"], None), (A["CLASS"], None), (A["KEY_TYPE"], None),
                    (A["MODULUS"], None), (A["VERIFY"], None)])
                assert [v for _, v in got] == [KEY_LABEL, ck.CKO["PUBLIC_KEY"], ck.CKK["RSA"],
                                               int.from_bytes(token["modulus"], "big"), 1]
                assert bytes(got[3][1]) == token["modulus"]
                done[seed] = done.get(seed, 0) + 1
        finally:
            ck.CloseSession(session)
    except BaseException as e:  # noqa: BLE001 - reported by the main thread
        errors.append((seed, repr(e)))


def _run(ck, token, seconds, first_seed):
    done, errors = {}, []
    start = threading.Barrier(THREADS)
    threads = [threading.Thread(target=_work, args=(ck, token, start, seconds, first_seed + i,
                                                    done, errors)) for i in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors, errors
    assert sorted(done) == list(range(first_seed, first_seed + THREADS)), done  # all did work
    return sum(done.values())


def test_threads_on_their_own_sessions(ck, token):
    shared = [token["pub"], token["priv"], token["slot"]]
    read_heap = leakcheck.heap_reader()
    tracemalloc.start()
    try:
        _run(ck, token, SECONDS / 3, 0)  # warm-up: first uses fill caches
        leakcheck.settle()
        refs = [sys.getrefcount(o) for o in shared]
        heap, traced = read_heap(), tracemalloc.get_traced_memory()[0]
        rounds = _run(ck, token, SECONDS, 100)
        leakcheck.settle()
        heap, traced = read_heap() - heap, tracemalloc.get_traced_memory()[0] - traced
    finally:
        tracemalloc.stop()
    # A round makes fifteen calls; a leak of the smallest block in one of them
    # grows by 32 bytes a round, some hundreds of rounds a second.
    assert heap < 16384 and traced < 16384, (heap, traced, rounds)
    assert [sys.getrefcount(o) for o in shared] == refs
    assert ck.GetSessionInfo(ck.OpenSession(token["slot"], 0))["state"] == \
        ck.CKS["RO_USER_FUNCTIONS"]  # the token is still logged in and answering
