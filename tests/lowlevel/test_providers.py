"""Several providers in one process: SoftHSM2, the fake and p11-kit's trust
module, each Library with its own loader handle and function list."""
import base64
import os
import re

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import padding

from llhelpers import (join_all, logged_in_session, rsa_key_pair, slot_by_label, softhsm_library,
                       start)
from tarnel import CKA, CKM, CKO, CKS

TRUST = "/usr/lib/x86_64-linux-gnu/pkcs11/p11-kit-trust.so"
PEM = re.compile(r"-----BEGIN CERTIFICATE-----(.*?)-----END CERTIFICATE-----", re.S)


@pytest.fixture
def trust(lowlevel):
    if not os.path.exists(TRUST):
        pytest.skip("p11-kit's trust module is not installed")
    with lowlevel.Library(TRUST) as lib:
        lib.Initialize()
        yield lib


def certificates(lib, slot):
    """The DER of every certificate object on the slot's token."""
    session = lib.OpenSession(slot)
    try:
        lib.FindObjectsInit(session, {CKA.CLASS: CKO.CERTIFICATE})
        found = []
        while batch := lib.FindObjects(session, 100):
            found += batch
        lib.FindObjectsFinal(session)
        return session, found
    except BaseException:
        lib.CloseSession(session)
        raise


def test_the_trust_module_lists_the_system_certificates(trust):
    assert trust.version[0] == 2 and trust.GetInfo().manufacturerID == "PKCS#11 Kit"
    slots = trust.GetSlotList(True)
    assert slots
    labels = [trust.GetTokenInfo(slot).label for slot in slots]
    assert "System Trust" in labels
    slot = slots[labels.index("System Trust")]
    session, handles = certificates(trust, slot)
    assert handles, "no certificate in the system's trust store"
    label, der, subject = trust.GetAttributeValue(session, handles[0],
                                                  [CKA.LABEL, CKA.VALUE, CKA.SUBJECT])
    certificate = x509.load_der_x509_certificate(bytes(der))
    assert bytes(subject) == certificate.subject.public_bytes()
    assert label  # the anchor's name
    # The slot reads a bundle: the same certificates as its PEM blocks hold.
    bundle = trust.GetSlotInfo(slot).slotDescription
    if os.path.isfile(bundle):
        with open(bundle) as f:
            expected = {base64.b64decode(block) for block in PEM.findall(f.read())}
        values = {bytes(trust.GetAttributeValue(session, h, [CKA.VALUE])[0]) for h in handles}
        assert values == expected


def test_softhsm_the_fake_and_the_trust_module_at_once(lowlevel, softhsm_lib, provider, libraries,
                                                       trust):
    label = "lowlevel-beside-others"
    fake = libraries(provider.path)
    fake.Initialize()
    with softhsm_library(lowlevel, softhsm_lib, label) as hsm:
        assert (hsm.version, fake.version, trust.version) == ((2, 40), (3, 2), (2, 40))
        hsm_session = logged_in_session(hsm, slot_by_label(hsm, label))
        _, private, public = rsa_key_pair(hsm, hsm_session)
        fake_session = fake.OpenSession(1)
        trust_slot = trust.GetSlotList(True)[0]
        # Interleaved, then from threads of their own at the same time.
        for i in range(20):
            message = b"interleaved %d" % i
            signature = hsm.Sign(hsm_session, message, CKM.SHA256_RSA_PKCS, private)
            public.verify(signature, message, padding.PKCS1v15(), hashes.SHA256())
            assert fake.Sign(fake_session, message, 1, 7) == message  # the fake's copy
            assert trust.GetTokenInfo(trust_slot).model == "p11-kit-trust"
        provider.delay("GenerateRandom", 50)

        def signing():
            return [hsm.Sign(hsm_session, b"%d" % i, CKM.SHA256_RSA_PKCS, private)
                    for i in range(50)]

        def randoms():
            return [fake.GenerateRandom(fake_session, 8) for _ in range(5)]

        def reading():
            return [len(certificates(trust, trust_slot)[1]) for _ in range(5)]

        signatures, random, counts = join_all([start(signing), start(randoms), start(reading)])
        for i, signature in enumerate(signatures):
            public.verify(signature, b"%d" % i, padding.PKCS1v15(), hashes.SHA256())
        assert random == [b"\x42" * 8] * 5 and len(set(counts)) == 1
        fake.close()  # one provider closing leaves the others as they were
        assert hsm.GetSessionInfo(hsm_session).state == CKS.RW_USER_FUNCTIONS
        assert trust.GetTokenInfo(trust_slot).label == "System Trust"
