"""Batches: one mechanism and key, a list of inputs, a list of outputs in input
order, the interpreter lock released once.  Given several sessions, the inputs
are spread over them on native threads; a provider error stops the batch and
raises with `.index`, the input that failed."""
import pytest

import llcalls
from llcalls import CKR_BUFFER_TOO_SMALL, KEY, MECH, S

SESSIONS = [S, S + 1, S + 2, S + 3]
INPUTS = [b"input %02d" % i for i in range(40)]
ONE_SESSION = [pytest.param(name, id=name) for name in llcalls.BATCHES]
OUTPUTS = [pytest.param(name, id=name)
           for name in ("SignMany", "EncryptMany", "DecryptMany", "DigestMany")]


def batch(lib, name, sessions, inputs, signatures=None):
    method = getattr(lib, name)
    if name == "DigestMany":
        return method(sessions, MECH, inputs)
    if name == "VerifyMany":
        return method(sessions, MECH, KEY, inputs, signatures or [b"sig"] * len(inputs))
    return method(sessions, MECH, KEY, inputs)


def single(name):
    """The member that answers each input (the one after its Init)."""
    return "C_" + name[:-len("Many")]


def expected(name, inputs):
    if name == "VerifyMany":
        return [True] * len(inputs)
    if name == "DigestMany":
        return [llcalls.FAKE_DIGEST] * len(inputs)
    return list(inputs)


@pytest.mark.parametrize("name", ONE_SESSION)
def test_several_sessions_keep_the_input_order(lib, provider, name):
    assert batch(lib, name, SESSIONS, INPUTS) == expected(name, INPUTS)
    made = [e for e in provider.log() if e["fn"] == single(name)]
    data = "pEncryptedData" if name == "DecryptMany" else "pData"
    assert sorted(e["args"][data] for e in made) == sorted(i.hex() for i in INPUTS)
    assert {e["args"]["hSession"] for e in provider.log()} <= set(SESSIONS)


@pytest.mark.parametrize("name", ONE_SESSION)
@pytest.mark.parametrize("sessions", [S, [S], SESSIONS], ids=["int", "one", "several"])
def test_no_inputs_no_calls(lib, provider, name, sessions):
    assert batch(lib, name, sessions, []) == []
    assert provider.log() == []


@pytest.mark.parametrize("name", ONE_SESSION)
def test_an_input_that_is_not_bytes(lib, provider, name):
    with pytest.raises(TypeError, match=r"^inputs\[1\] must be a bytes-like object$"):
        batch(lib, name, S, [b"a", "text", b"c"])
    assert provider.log() == []


@pytest.mark.parametrize("name", ONE_SESSION)
def test_a_failure_on_several_sessions_names_its_input(lowlevel, lib, provider, name):
    provider.rv(single(name), 0x6, nth=17)  # CKR_FUNCTION_FAILED
    with pytest.raises(lowlevel.Efunction_failed) as raised:
        batch(lib, name, SESSIONS, INPUTS)
    failed = [e for e in provider.log() if e["rv"] == 0x6]
    assert len(failed) == 1 and raised.value.function == single(name)
    data = "pEncryptedData" if name == "DecryptMany" else "pData"
    assert failed[0]["args"][data] == INPUTS[raised.value.index].hex()


@pytest.mark.parametrize("code", [llcalls.CKR_SIGNATURE_INVALID, llcalls.CKR_SIGNATURE_LEN_RANGE])
def test_a_wrong_signature_reads_false(lib, provider, code):
    provider.rv("Verify", code, nth=1)
    assert lib.VerifyMany(S, MECH, KEY, [b"a", b"b", b"c"], [b"1", b"2", b"3"]) == [
        True, False, True]


# ---- output lengths ------------------------------------------------------------------


@pytest.mark.parametrize("name", OUTPUTS)
def test_a_buffer_too_small_is_grown(lib, provider, name):
    big = bytes(range(256)) * 20
    provider.output(single(name), big)
    for nth in (0, 2):  # the first call for each input
        provider.rv(single(name), CKR_BUFFER_TOO_SMALL, nth=nth)
    assert batch(lib, name, S, [b"x", b"y"]) == [big, big]
    room = "pul%sLen" % {"SignMany": "Signature", "EncryptMany": "EncryptedData",
                         "DecryptMany": "Data", "DigestMany": "Digest"}[name]
    made = [e["args"][room] for e in provider.log() if e["fn"] == single(name)]
    assert made == [llcalls.BATCH_ROOM, len(big)] * 2


@pytest.mark.parametrize("name", OUTPUTS)
def test_a_provider_that_does_not_say_how_much(lib, provider, name):
    provider.output(single(name), b"short")
    provider.rv(single(name), CKR_BUFFER_TOO_SMALL, nth=0)
    assert batch(lib, name, S, [b"x"]) == [b"short"]
    assert [e["fn"] for e in provider.log()][1:] == [single(name)] * 3


@pytest.mark.parametrize("name", OUTPUTS)
def test_a_provider_that_reports_more_than_the_buffer(lowlevel, lib, provider, name):
    provider.length(single(name), 2**20 + 7, nth=1)
    with pytest.raises(lowlevel.CryptokiException) as raised:
        batch(lib, name, S, [b"x", b"y", b"z"])
    e = raised.value
    assert type(e) is lowlevel.CryptokiException and e.code is None and e.index == 1
    assert e.function == single(name)
    assert str(e) == "%s: the provider reported %d bytes for a buffer of %d" % (
        single(name), 2**20 + 7, llcalls.BATCH_ROOM)


@pytest.mark.parametrize("name", OUTPUTS)
def test_bytes_reported_but_not_written_read_as_zero(lib, provider, name):
    """Never what an earlier input left in the buffer."""
    provider.output(single(name), b"ab", nth=1)
    provider.length(single(name), 10, nth=1)
    first = b"SECRET" * 100
    assert batch(lib, name, S, [first, b"y"])[1] == b"ab" + bytes(8)


@pytest.mark.parametrize("name", OUTPUTS)
def test_a_length_that_cannot_be_had(lib, provider, name):
    provider.rv(single(name), CKR_BUFFER_TOO_SMALL, nth=0)
    provider.length(single(name), 2**60, nth=0)
    with pytest.raises(MemoryError, match="cannot allocate 1152921504606846976 bytes"):
        batch(lib, name, S, [b"x"])


@pytest.mark.parametrize("name", ["EncryptMany", "DecryptMany"])
def test_a_large_input_gets_a_buffer_of_its_size(lib, provider, name):
    data = bytes(range(256)) * 4096
    assert batch(lib, name, S, [data]) == [data]
    room = "pulEncryptedDataLen" if name == "EncryptMany" else "pulDataLen"
    assert [e["args"].get(room) for e in provider.log()] == [None, len(data) + 64]


def test_many_short_batches_on_many_sessions(lib, provider):
    """A batch returns only once every thread it started is done with it: run
    under the sanitizers, a thread that touched the batch after its return
    would be caught here."""
    provider.quiet()
    sessions = [S + i for i in range(8)]
    for _ in range(200):
        assert lib.SignMany(sessions, MECH, KEY, INPUTS[:8]) == INPUTS[:8]


def test_threads_of_a_batch_each_get_a_mechanism_of_their_own(lowlevel, lib, provider):
    """A provider may write into a parameter (an IV it picks): lanes on threads of
    their own are given faithful copies, never the one record at once."""
    from tarnel import mech

    gcm = mech.AES_GCM(iv=bytes(range(12)), aad=b"header", tag_bits=128)
    assert lib.EncryptMany(SESSIONS, gcm, KEY, INPUTS) == INPUTS
    inits = [e["args"]["pMechanism"] for e in provider.log() if e["fn"] == "C_EncryptInit"]
    assert len(inits) == len(INPUTS)
    fields = [{k: v for k, v in m.items() if k not in ("parameter", "pParameter")} for m in inits]
    assert all(f == fields[0] for f in fields) and fields[0]["mechanism"] == gcm.mechanism
    assert fields[0]["fields"] == {"pIv": bytes(range(12)).hex(), "ulIvLen": 12, "ulIvBits": 96,
                                   "pAAD": b"header".hex(), "ulAADLen": 6, "ulTagBits": 128}
    assert gcm.iv == bytes(range(12))
