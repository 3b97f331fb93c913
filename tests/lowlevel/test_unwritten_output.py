"""Bytes a provider reports but does not write read as zero, never as what the
memory held before (an earlier call's plaintext), whichever buffer the output
went to: the stack's room, bytes made before the call for a large expected
output, or a buffer grown after CKR_BUFFER_TOO_SMALL."""
import pytest

import fakep11

CKR_BUFFER_TOO_SMALL = 0x150
CKM_RSA_PKCS = 1
WRITTEN = b"xyz"


@pytest.fixture
def lib(fake_paths):
    import tarnel.lowlevel as ll

    fake = fakep11.Fake(fake_paths[0])
    fake.reset()
    fake.quiet(True)
    library = ll.Library(fake_paths[0])
    library.Initialize()
    try:
        yield library, fake
    finally:
        library.close()
        fake.reset()


# (what the output's buffer is, input length, planned answers of C_Encrypt)
CASES = [
    ("the stack's room", 100, [(0, 0, 200)]),
    ("bytes made before the call", 4000, [(0, 0, 4000)]),
    ("a buffer grown for the provider", 100, [(0, CKR_BUFFER_TOO_SMALL, 3000), (1, 0, 3000)]),
]


@pytest.mark.parametrize("where, size, answers", CASES, ids=[c[0] for c in CASES])
def test_unwritten_bytes_read_as_zero(lib, where, size, answers):
    library, fake = lib
    s = library.OpenSession(1)
    # Memory the output may reuse, full of an earlier output (the fake hands back its input).
    for _ in range(3):
        library.Encrypt(s, b"\xAA" * max(size, 3000), CKM_RSA_PKCS, 1)
    calls = fake.calls("Encrypt")
    for nth, rv, reported in answers:
        fake.rv("Encrypt", rv, nth=calls + nth)
        fake.output("Encrypt", WRITTEN, nth=calls + nth)
        fake.length("Encrypt", reported, nth=calls + nth)
    out = library.Encrypt(s, b"\0" * size, CKM_RSA_PKCS, 1)
    assert out == WRITTEN + bytes(answers[-1][2] - len(WRITTEN))


# (what the item's buffer is, input length, planned answers of C_Encrypt for the item)
BATCH_CASES = [
    ("the lane's stack", 100, [(0, 0, 200)]),
    ("a buffer made for a large input", 3000, [(0, 0, 3000)]),
    ("a buffer grown for the provider", 100, [(0, CKR_BUFFER_TOO_SMALL, 3000), (1, 0, 3000)]),
]


@pytest.mark.parametrize("where, size, answers", BATCH_CASES, ids=[c[0] for c in BATCH_CASES])
def test_unwritten_bytes_of_a_batch_item_read_as_zero(lib, where, size, answers):
    library, fake = lib
    s = library.OpenSession(1)
    for _ in range(3):
        library.Encrypt(s, b"\xAA" * 3000, CKM_RSA_PKCS, 1)
    # The first item's output fills the lane's stack and the heap the second reuses.
    calls = fake.calls("Encrypt") + 1
    for nth, rv, reported in answers:
        fake.rv("Encrypt", rv, nth=calls + nth)
        fake.output("Encrypt", WRITTEN, nth=calls + nth)
        fake.length("Encrypt", reported, nth=calls + nth)
    first, out = library.EncryptMany(s, CKM_RSA_PKCS, 1, [b"\xAA" * size, b"\0" * size])
    assert first == b"\xAA" * size
    assert out == WRITTEN + bytes(answers[-1][2] - len(WRITTEN))
