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
from llcalls import CKR_BUFFER_TOO_SMALL, S

BIG = bytes(range(256)) * 20  # longer than any first buffer


def first_output(row):
    call = row.main.calls[0]
    room = next(v for k, v in call.args.items() if k.startswith("pul"))
    return call.member, room


def bytes_of(result):
    """The bytes an output method gave (EncapsulateKey gives them with a handle)."""
    return result[0] if isinstance(result, tuple) else result


ROWS = [pytest.param(row, id=row.name) for row in llcalls.OUTPUT_ROWS]


def rooms(log):
    return [next((v for k, v in e["args"].items() if k.startswith("pul")), None) for e in log]


def data_pointers(log):
    """Whether each call was given a buffer (False: a size query)."""
    return [next(v for k, v in e["args"].items()
                 if k.startswith("p") and not k.startswith("pul") and v in (True, None)
                 and k not in ("pMechanism", "pTemplate", "pParameter", "pAssociatedData",
                               "phKey")) is True
            for e in log]


@pytest.mark.parametrize("row", ROWS)
def test_a_buffer_too_small_is_grown_to_the_needed_length(lib, provider, require, row):
    require(row)
    member, room = first_output(row)
    row.prepare(provider)
    provider.output(member, BIG)
    provider.rv(member, CKR_BUFFER_TOO_SMALL, nth=0)
    result = row.call(lib)
    assert bytes_of(result) == BIG
    assert rooms(provider.log()) == [room, len(BIG)]


@pytest.mark.parametrize("row", ROWS)
def test_a_length_that_grows_between_calls(lib, provider, require, row):
    require(row)
    member, room = first_output(row)
    row.prepare(provider)
    provider.output(member, BIG[:room + 300])
    for nth, needed in enumerate((room + 100, room + 300)):
        provider.rv(member, CKR_BUFFER_TOO_SMALL, nth=nth)
        provider.length(member, needed, nth=nth)
    result = row.call(lib)
    assert bytes_of(result) == BIG[:room + 300]
    assert rooms(provider.log()) == [room, room + 100, room + 300]


@pytest.mark.parametrize("row", ROWS)
def test_a_provider_that_does_not_say_how_much(lib, provider, require, row):
    """CKR_BUFFER_TOO_SMALL with no longer length: a size query, then a longer buffer."""
    require(row)
    member, room = first_output(row)
    row.prepare(provider)
    provider.output(member, b"short")
    provider.rv(member, CKR_BUFFER_TOO_SMALL, nth=0)
    result = row.call(lib)
    assert bytes_of(result) == b"short"
    log = provider.log()
    assert rooms(log) == [room, 0, room + 1]
    assert data_pointers(log) == [True, False, True]


@pytest.mark.parametrize("row", ROWS)
def test_a_provider_that_reports_more_than_the_buffer(lowlevel, lib, provider, require, row):
    require(row)
    member, room = first_output(row)
    row.prepare(provider)
    provider.output(member, BIG)
    provider.length(member, 2**20 + 7)
    with pytest.raises(lowlevel.CryptokiException) as raised:
        row.call(lib)
    e = raised.value
    assert type(e) is lowlevel.CryptokiException and e.code is None and e.function == member
    assert str(e) == "%s: the provider reported %d bytes for a buffer of %d" % (
        member, 2**20 + 7, room)
    assert len(provider.log()) == 1
    row.prepare(provider)
    assert row.main.result_ok(row.run(lib))  # and the method works again


@pytest.mark.parametrize("row", ROWS)
def test_an_empty_output(lib, provider, require, row):
    require(row)
    member, _ = first_output(row)
    row.prepare(provider)
    provider.output(member, b"")
    assert bytes_of(row.call(lib)) == b""


@pytest.mark.parametrize("row", ROWS)
def test_a_length_that_cannot_be_had(lib, provider, require, row):
    require(row)
    member, _ = first_output(row)
    row.prepare(provider)
    provider.rv(member, CKR_BUFFER_TOO_SMALL, nth=0)
    provider.length(member, 2**60, nth=0)
    with pytest.raises(MemoryError, match="cannot allocate 1152921504606846976 bytes"):
        row.call(lib)
    assert len(provider.log()) == 1


@pytest.mark.parametrize("name, expected", [("Encrypt", 64), ("Decrypt", 0),
                                            ("EncryptUpdate", 64), ("DecryptUpdate", 64)])
def test_a_large_output_goes_straight_into_its_bytes(lib, provider, name, expected):
    data = bytes(range(256)) * 4096  # 1 MiB
    assert getattr(lib, name)(S, data) == data
    assert rooms(provider.log()) == [len(data) + expected]
    provider.output(name, b"shrunk")
    assert getattr(lib, name)(S, data) == b"shrunk"  # what was written, not what was offered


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


@pytest.mark.parametrize("first", [b"x" * 8, b"x" * 100, None], ids=["local", "heap", "absent"])
def test_an_attribute_that_grows_between_the_calls(lowlevel, lib, provider, first):
    """Reported longer the second time than the buffer the first call sized: a
    fault, never bytes read past the buffer (or from no buffer at all)."""
    if first is not None:
        provider.attribute(llcalls.VALUE, first)
    session = _change_attributes_between_the_calls(
        lib, provider, lambda: provider.attribute(llcalls.VALUE, b"y" * 4096))
    with pytest.raises(lowlevel.CryptokiException) as raised:
        lib.GetAttributeValue(session, 1, [llcalls.ID, llcalls.VALUE])
    e = raised.value
    assert type(e) is lowlevel.CryptokiException and e.code is None
    assert e.function == "C_GetAttributeValue"
    assert str(e).endswith("the provider reported 4096 bytes of attribute 0x11 for a buffer of %d"
                           % (len(first) if first else 0))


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
