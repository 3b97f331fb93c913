"""Outputs of variable length, for every method that fills a buffer.

The module offers a buffer at once (512 bytes on the stack, or bytes made
beforehand for a large expected output) and grows it when the provider
answers CKR_BUFFER_TOO_SMALL with the length it needs, so a second call is
made only when the first did not fit.  A provider that reports more than the
buffer holds is at fault: CryptokiException with `.code` None, naming the
function and both lengths, and nothing past the buffer is read.
"""
import pytest

import llcalls
from llcalls import CKR_BUFFER_TOO_SMALL, KEY, MECH, S

BIG = bytes(range(256)) * 20  # longer than any first buffer


class Output:
    """An output method, its fake scripted for its main example: the member
    that fills the buffer, and the names and room of that buffer."""

    def __init__(self, row):
        self.row = row
        call = row.main.calls[0]
        self.member = call.member
        self.length = next(k for k in call.args if k.startswith("pul"))  # pulDataLen
        self.pointer = "p" + self.length[3:-3]                           # pData
        self.room = call.args[self.length]

    def rooms(self, log):
        return [e["args"][self.length] for e in log]

    def buffers(self, log):
        """Whether each call was given a buffer (False: a size query)."""
        return [e["args"][self.pointer] is True for e in log]


def bytes_of(result):
    """The bytes an output method gave (EncapsulateKey gives them with a handle)."""
    return result[0] if isinstance(result, tuple) else result


@pytest.fixture(params=llcalls.OUTPUT_ROWS, ids=str)
def out(request, provider, require):
    require(request.param)
    request.param.prepare(provider)
    return Output(request.param)


def test_a_buffer_too_small_is_grown_to_the_needed_length(lib, provider, out):
    provider.output(out.member, BIG)
    provider.rv(out.member, CKR_BUFFER_TOO_SMALL, nth=0)
    assert bytes_of(out.row.call(lib)) == BIG
    assert out.rooms(provider.log()) == [out.room, len(BIG)]


def test_a_length_that_grows_between_calls(lib, provider, out):
    provider.output(out.member, BIG[:out.room + 300])
    for nth, needed in enumerate((out.room + 100, out.room + 300)):
        provider.rv(out.member, CKR_BUFFER_TOO_SMALL, nth=nth)
        provider.length(out.member, needed, nth=nth)
    assert bytes_of(out.row.call(lib)) == BIG[:out.room + 300]
    assert out.rooms(provider.log()) == [out.room, out.room + 100, out.room + 300]


def test_a_provider_that_does_not_say_how_much(lib, provider, out):
    """CKR_BUFFER_TOO_SMALL with no longer length: a size query, then a longer buffer."""
    provider.output(out.member, b"short")
    provider.rv(out.member, CKR_BUFFER_TOO_SMALL, nth=0)
    assert bytes_of(out.row.call(lib)) == b"short"
    log = provider.log()
    assert out.rooms(log) == [out.room, 0, out.room + 1]
    assert out.buffers(log) == [True, False, True]


def test_a_provider_that_reports_more_than_the_buffer(lowlevel, lib, provider, out):
    provider.output(out.member, BIG)
    provider.length(out.member, 2**20 + 7)
    with pytest.raises(lowlevel.CryptokiException) as raised:
        out.row.call(lib)
    e = raised.value
    assert type(e) is lowlevel.CryptokiException and e.code is None
    assert e.function == out.member
    assert str(e) == "%s: the provider reported %d bytes for a buffer of %d" % (
        out.member, 2**20 + 7, out.room)
    # A key made beside the output is of no use without it: it goes at once.
    made = [{"fn": "C_DestroyObject", "args": {"hSession": S, "hObject": llcalls.FIRST_OBJECT}}
            ] if out.member == "C_EncapsulateKey" else []
    assert [{k: e[k] for k in ("fn", "args")} for e in provider.log()[1:]] == made
    assert len(provider.log()) == 1 + len(made)
    out.row.prepare(provider)
    assert out.row.main.result_ok(out.row.run(lib))  # and the method works again


def test_an_empty_output(lib, provider, out):
    provider.output(out.member, b"")
    assert bytes_of(out.row.call(lib)) == b""


def test_a_length_that_cannot_be_had(lib, provider, out):
    provider.rv(out.member, CKR_BUFFER_TOO_SMALL, nth=0)
    provider.length(out.member, 2**60, nth=0)
    with pytest.raises(MemoryError, match="cannot allocate 1152921504606846976 bytes"):
        out.row.call(lib)
    assert len(provider.log()) == 1


@pytest.mark.parametrize("name, expected", [("Encrypt", 64), ("Decrypt", 0),
                                            ("EncryptUpdate", 64), ("DecryptUpdate", 64)])
def test_a_large_output_goes_straight_into_its_bytes(lib, provider, name, expected):
    data = bytes(range(256)) * 4096  # 1 MiB
    assert getattr(lib, name)(S, data) == data
    length = next(k for k in provider.log()[0]["args"] if k.startswith("pul"))
    assert provider.log()[0]["args"][length] == len(data) + expected
    provider.output(name, b"shrunk")
    assert getattr(lib, name)(S, data) == b"shrunk"  # what was written, not what was offered


# (the output's buffer, input length, planned answers (nth, rv, reported length))
UNWRITTEN = [
    ("on the stack", 100, [(0, 0, 200)]),
    ("made before the call", 3000, [(0, 0, 3000)]),
    ("grown for the provider", 100, [(0, CKR_BUFFER_TOO_SMALL, 3000), (1, 0, 3000)]),
]


@pytest.mark.parametrize("where, size, answers", UNWRITTEN, ids=[u[0] for u in UNWRITTEN])
def test_bytes_reported_but_not_written_read_as_zero(lib, provider, where, size, answers):
    """Never what the memory held before, such as an earlier output."""
    provider.quiet()
    for _ in range(3):  # outputs the next one's buffer may reuse (the fake hands back its input)
        lib.Encrypt(S, b"\xAA" * 3000, MECH, KEY)
    calls = provider.calls("Encrypt")
    for nth, rv, reported in answers:
        provider.rv("Encrypt", rv, nth=calls + nth)
        provider.output("Encrypt", b"xyz", nth=calls + nth)
        provider.length("Encrypt", reported, nth=calls + nth)
    assert lib.Encrypt(S, bytes(size), MECH, KEY) == b"xyz" + bytes(answers[-1][2] - 3)


# ---- identifier lists and attribute values -------------------------------------------


@pytest.mark.parametrize("name, args", [("GetSlotList", ()), ("GetMechanismList", (1,))])
def test_a_list_that_grows_between_the_calls(lib, provider, name, args):
    provider.output(name, [5, 6, 7])
    provider.rv(name, CKR_BUFFER_TOO_SMALL, nth=1)  # a reader was plugged in meanwhile
    assert getattr(lib, name)(*args) == [5, 6, 7]
    array = "pSlotList" if name == "GetSlotList" else "pMechanismList"
    assert [e["args"][array] for e in provider.log()] == [None, True, None, True]


@pytest.mark.parametrize("name, args", [("GetSlotList", ()), ("GetMechanismList", (1,))])
def test_a_list_longer_than_its_room(lowlevel, lib, provider, name, args):
    provider.output(name, [5, 6, 7])
    provider.length(name, 9, nth=1)
    with pytest.raises(lowlevel.CryptokiException) as raised:
        getattr(lib, name)(*args)
    assert raised.value.code is None and raised.value.function == "C_" + name
    assert "9 entries for room of 3" in str(raised.value)


def test_an_attribute_longer_than_can_be_had(lib, provider):
    provider.attribute(llcalls.VALUE, b"x", reported=2**60)
    with pytest.raises(MemoryError, match="cannot allocate 1152921504606846976 bytes"):
        lib.GetAttributeValue(S, 1, [llcalls.VALUE])
    assert len(provider.log()) == 1


def _change_attributes_between_the_calls(lib, provider, change):
    """A session whose notification, sent during the first C_GetAttributeValue,
    changes what the fake answers to the second."""
    session = lib.OpenSession(1, 0, lambda s, event: change())
    provider.notify_during("GetAttributeValue", 0, nth=0)
    return session


@pytest.mark.parametrize("first", [b"x" * 8, b"x" * 100], ids=["local", "heap"])
def test_an_attribute_that_grows_between_the_calls(lowlevel, lib, provider, first):
    """Reported longer the second time than the buffer the first call sized, with
    CKR_OK: a fault, never bytes read past the buffer."""
    provider.attribute(llcalls.VALUE, first)
    session = _change_attributes_between_the_calls(
        lib, provider, lambda: provider.attribute(llcalls.VALUE, b"y" * 4096))
    with pytest.raises(lowlevel.CryptokiException) as raised:
        lib.GetAttributeValue(session, 1, [llcalls.ID, llcalls.VALUE])
    e = raised.value
    assert type(e) is lowlevel.CryptokiException and e.code is None
    assert e.function == "C_GetAttributeValue"
    assert str(e).endswith("CKA_VALUE: the provider reported 4096 bytes for room of %d" % len(first))


def test_an_attribute_that_appears_after_the_first_call_reads_as_first_answered(lowlevel, lib,
                                                                                 provider):
    """Unavailable in the first answer: no buffer, no second call, never bytes from nowhere."""
    session = _change_attributes_between_the_calls(
        lib, provider, lambda: provider.attribute(llcalls.VALUE, b"y" * 4096))
    assert lib.GetAttributeValue(session, 1, [llcalls.ID, llcalls.VALUE]) == [
        lowlevel.UNAVAILABLE, lowlevel.UNAVAILABLE]
    assert [e["fn"] for e in provider.log() if e["fn"] == "C_GetAttributeValue"] == [
        "C_GetAttributeValue"]


def test_an_interface_list_longer_than_its_room(lowlevel, lib, provider, require):
    require(llcalls.BY_NAME["GetInterfaceList"])
    provider.length("GetInterfaceList", 9, nth=1)
    with pytest.raises(lowlevel.CryptokiException) as raised:
        lib.GetInterfaceList()
    assert raised.value.code is None and raised.value.function == "C_GetInterfaceList"
    assert str(raised.value).endswith("9 entries for room of 4")


def test_an_interface_count_no_provider_has(lowlevel, lib, provider, require):
    require(llcalls.BY_NAME["GetInterfaceList"])
    provider.length("GetInterfaceList", 5000, nth=0)
    with pytest.raises(lowlevel.CryptokiException) as raised:
        lib.GetInterfaceList()
    assert type(raised.value) is lowlevel.CryptokiException and raised.value.code is None
    assert str(raised.value).endswith("the provider reported 5000 interfaces")
    assert len(provider.log()) == 1


def test_an_asynchronous_value_longer_than_its_buffer(lowlevel, lib, provider, require):
    require(llcalls.BY_NAME["AsyncComplete"])
    provider.length("AsyncComplete", 5000)
    with pytest.raises(lowlevel.CryptokiException) as raised:
        lib.AsyncComplete(S, "C_Sign")
    assert raised.value.code is None and raised.value.function == "C_AsyncComplete"
    assert str(raised.value).endswith("the provider reported 5000 bytes for a buffer of 4096")
