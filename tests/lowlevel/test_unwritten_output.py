"""Bytes a provider reports but does not write read as zero, never as what the
memory held before (an earlier call's plaintext), whichever buffer the output
went to: the stack's room, bytes made before the call for a large expected
output, or a buffer grown after CKR_BUFFER_TOO_SMALL; for a single call and
for an item of a batch alike."""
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


# (the output's buffer, input length, planned answers (nth, rv, reported length) of C_Encrypt)
BUFFERS = [
    ("small: on the stack", 100, [(0, 0, 200)]),
    ("large: made for the input", 3000, [(0, 0, 3000)]),
    ("grown for the provider", 100, [(0, CKR_BUFFER_TOO_SMALL, 3000), (1, 0, 3000)]),
]


def single(library, s, data):
    return library.Encrypt(s, data, CKM_RSA_PKCS, 1)


def batch_item(library, s, data):
    # The first item's output is what the second item's buffers held before.
    first, out = library.EncryptMany(s, CKM_RSA_PKCS, 1, [b"\xAA" * len(data), data])
    assert first == b"\xAA" * len(data)
    return out


@pytest.mark.parametrize("call, before", [(single, 0), (batch_item, 1)], ids=["call", "batch"])
@pytest.mark.parametrize("where, size, answers", BUFFERS, ids=[b[0] for b in BUFFERS])
def test_unwritten_bytes_read_as_zero(lib, call, before, where, size, answers):
    library, fake = lib
    s = library.OpenSession(1)
    # Memory the output may reuse, full of earlier outputs (the fake hands back its input).
    for _ in range(3):
        library.Encrypt(s, b"\xAA" * 3000, CKM_RSA_PKCS, 1)
    calls = fake.calls("Encrypt") + before
    for nth, rv, reported in answers:
        fake.rv("Encrypt", rv, nth=calls + nth)
        fake.output("Encrypt", WRITTEN, nth=calls + nth)
        fake.length("Encrypt", reported, nth=calls + nth)
    out = call(library, s, b"\0" * size)
    assert out == WRITTEN + bytes(answers[-1][2] - len(WRITTEN))
