"""Information records from bytes scripted as a provider fills them: every
field under the standard's name, texts as str without their padding (bytes
that are not UTF-8 replaced), counts the token does not give as None, and a
maximum of 0 (no limit) as INFINITE."""
import math

import pytest

import llcalls
import records
from llcalls import S, SLOT, UNAVAILABLE

FIELDS = {
    "GetInfo": ("Info", ["cryptokiVersion", "manufacturerID", "flags", "libraryDescription",
                         "libraryVersion"], llcalls.info_record, llcalls.INFO, ()),
    "GetSlotInfo": ("SlotInfo", ["slotDescription", "manufacturerID", "flags",
                                 "hardwareVersion", "firmwareVersion"],
                    llcalls.slot_record, llcalls.SLOT_INFO, (SLOT,)),
    "GetTokenInfo": ("TokenInfo", [
        "label", "manufacturerID", "model", "serialNumber", "flags", "ulMaxSessionCount",
        "ulSessionCount", "ulMaxRwSessionCount", "ulRwSessionCount", "ulMaxPinLen",
        "ulMinPinLen", "ulTotalPublicMemory", "ulFreePublicMemory", "ulTotalPrivateMemory",
        "ulFreePrivateMemory", "hardwareVersion", "firmwareVersion", "utcTime"],
        llcalls.token_record, llcalls.TOKEN_INFO, (SLOT,)),
    "GetSessionInfo": ("SessionInfo", ["slotID", "state", "flags", "ulDeviceError"],
                       llcalls.session_record, llcalls.SESSION_INFO, (S,)),
    "GetMechanismInfo": ("MechanismInfo", ["ulMinKeySize", "ulMaxKeySize", "flags"],
                         llcalls.mechanism_record, llcalls.MECHANISM_INFO, (SLOT, 1)),
}


@pytest.mark.parametrize("method", sorted(FIELDS))
def test_every_field_by_name(lowlevel, lib, provider, method):
    type_name, names, record, values, args = FIELDS[method]
    provider.output(method, record())
    info = getattr(lib, method)(*args)
    assert type(info) is getattr(lowlevel, type_name)
    assert {n: getattr(info, n) for n in names} == dict(zip(names, values))
    assert tuple(info) == values


TEXTS = [
    (b"Maker", "Maker"),                          # blank padding
    (b"Maker\x00\x00\x00", "Maker"),              # zero padding, as some tokens do
    (b"  two  words ", "  two  words"),           # only the end is padding
    (b"caf\xc3\xa9", "caf\u00e9"),                # UTF-8
    (b"bad \xff\xfe end", "bad \ufffd\ufffd end"),  # not UTF-8: replaced, never raised
    (b"cut \xc3", "cut \ufffd"),                  # a character cut off by the width
    (b"", ""),
]


@pytest.mark.parametrize("raw, text", TEXTS, ids=[repr(t) for _, t in TEXTS])
def test_texts(lib, provider, raw, text):
    r = records.CK_TOKEN_INFO()
    for field, width in (("label", 32), ("manufacturerID", 32), ("model", 16),
                         ("serialNumber", 16), ("utcTime", 16)):
        records.put_text(r, field, raw[:width].ljust(width, b" "))
    provider.output("GetTokenInfo", records.raw(r))
    info = lib.GetTokenInfo(1)
    assert (info.label, info.manufacturerID, info.model, info.serialNumber, info.utcTime) == (
        text,) * 5


def _counts(**fields):
    r = records.CK_TOKEN_INFO()
    for name, value in fields.items():
        setattr(r, name, value)
    return records.raw(r)


COUNTS = ["ulSessionCount", "ulRwSessionCount", "ulTotalPublicMemory", "ulFreePublicMemory",
          "ulTotalPrivateMemory", "ulFreePrivateMemory"]


def test_counts_the_token_does_not_give(lib, provider):
    provider.output("GetTokenInfo", _counts(ulMaxSessionCount=UNAVAILABLE,
                                            ulMaxRwSessionCount=UNAVAILABLE,
                                            **{name: UNAVAILABLE for name in COUNTS}))
    info = lib.GetTokenInfo(1)
    assert [getattr(info, n) for n in ["ulMaxSessionCount", "ulMaxRwSessionCount"] + COUNTS] == [
        None] * 8


def test_no_limit_is_infinite(lowlevel, lib, provider):
    provider.output("GetTokenInfo", _counts(ulMaxSessionCount=0, ulMaxRwSessionCount=0,
                                            ulSessionCount=0, ulTotalPublicMemory=0))
    info = lib.GetTokenInfo(1)
    assert info.ulMaxSessionCount is lowlevel.INFINITE is info.ulMaxRwSessionCount
    assert math.isinf(lowlevel.INFINITE) and info.ulSessionCount < info.ulMaxSessionCount
    assert (info.ulSessionCount, info.ulTotalPublicMemory) == (0, 0)  # counts of 0 are 0


def test_the_largest_values(lib, provider):
    top = llcalls.ULONG_MAX - 1  # the largest that is not "unavailable"
    provider.output("GetTokenInfo", _counts(flags=llcalls.ULONG_MAX, ulMaxSessionCount=top,
                                            ulMaxPinLen=llcalls.ULONG_MAX,
                                            **{name: top for name in COUNTS}))
    info = lib.GetTokenInfo(1)
    assert info.flags == info.ulMaxPinLen == llcalls.ULONG_MAX
    assert [info.ulMaxSessionCount] + [getattr(info, n) for n in COUNTS] == [top] * 7


def test_interface_records(lowlevel, lib, require):
    require(llcalls.BY_NAME["GetInterface"])
    iface = lib.GetInterface("PKCS 11", (3, 0))
    assert type(iface) is lowlevel.Interface
    assert (iface.name, iface.version, iface.flags) == ("PKCS 11", (3, 0), 0)
    assert lib.interfaces == lib.GetInterfaceList()

