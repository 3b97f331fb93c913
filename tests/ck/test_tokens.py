"""Slot, token and mechanism queries and token administration, against the fake provider."""
import ctypes

import pytest

from records import CK_MECHANISM_INFO, CK_SLOT_INFO, CK_TOKEN_INFO, put_text, raw

ULONG_MAX = (1 << (8 * ctypes.sizeof(ctypes.c_ulong))) - 1

# The two identifier lists, with the arguments that name a slot for the second.
LISTS = [
    pytest.param("GetSlotList", (), id="slots"),
    pytest.param("GetMechanismList", (7,), id="mechanisms"),
]


@pytest.mark.parametrize("name, args", LISTS)
def test_list_queries_ask_twice_and_keep_what_the_second_call_delivered(ck, fake, name, args):
    fake.output(name, [5, 0x80000001, ULONG_MAX, 9])
    assert getattr(ck, name)(*args) == [5, -2147483647, -1, 9]
    size, fill = fake.log()
    pointer = "pSlotList" if name == "GetSlotList" else "pMechanismList"
    assert size["args"][pointer] is None and size["args"]["pulCount"] == 0
    assert fill["args"][pointer] is True and fill["args"]["pulCount"] == 4


@pytest.mark.parametrize("name, args", LISTS)
@pytest.mark.parametrize(
    "second, expected",
    [
        pytest.param({"output": [3, 1]}, [3, 1], id="fewer"),
        pytest.param({"output": []}, [], id="none"),
    ],
)
def test_list_shrinks_to_the_delivered_count(ck, fake, name, args, second, expected):
    fake.output(name, [1, 2, 3, 4], nth=0)
    fake.output(name, second["output"], nth=1)
    result = getattr(ck, name)(*args)
    assert result == expected and len(result) == len(expected)


@pytest.mark.parametrize("name, args", LISTS)
def test_empty_list_needs_one_call(ck, fake, name, args):
    fake.output(name, [])
    assert getattr(ck, name)(*args) == []
    assert fake.calls(name) == 1


@pytest.mark.parametrize("name, args", LISTS)
@pytest.mark.parametrize(
    "nth, code, error",
    [
        pytest.param(0, 0x190, "Ecryptoki_not_initialized", id="size-query-fails"),
        pytest.param(1, 0x150, "Ebuffer_too_small", id="count-grew"),
    ],
)
def test_failing_list_calls_raise_their_class(ck, fake, name, args, nth, code, error):
    fake.rv(name, code, nth=nth)
    with pytest.raises(getattr(ck, error)):
        getattr(ck, name)(*args)
    assert fake.calls(name) == nth + 1


@pytest.mark.parametrize("name, args", LISTS)
def test_more_reported_than_the_array_holds(ck, fake, name, args):
    fake.output(name, [1, 2, 3])
    fake.length(name, 50, nth=1)  # success, claiming far more than the room of 3
    with pytest.raises(MemoryError, match="^Can't set an item$"):
        getattr(ck, name)(*args)
    assert fake.log()[1]["args"]["pulCount"] == 3


@pytest.mark.parametrize("name, args", LISTS)
@pytest.mark.parametrize("count", [2**31, 2**40, ULONG_MAX])
def test_impossible_count_cannot_create_the_list(ck, fake, name, args, count):
    fake.length(name, count, nth=0)
    with pytest.raises(MemoryError, match="^Can't create list$"):
        getattr(ck, name)(*args)
    assert fake.calls(name) == 1


@pytest.mark.parametrize("args, flag", [((), 0), ((1,), 1), ((255,), 255)])
def test_slot_list_token_present_flag(ck, fake, args, flag):
    ck.GetSlotList(*args)
    assert {e["args"]["tokenPresent"] for e in fake.log()} == {flag}


@pytest.mark.parametrize("args", [(256,), (-1,), ("1",), (1, 2)])
def test_slot_list_flag_refused_by_the_parser(ck, fake, args):
    with pytest.raises((OverflowError, TypeError)):
        ck.GetSlotList(*args)
    assert fake.calls("GetSlotList") == 0


def test_slot_info_full_width(ck, fake):
    info = CK_SLOT_INFO(flags=0x80000007)
    put_text(info, "slotDescription", b"reader\x00one".ljust(64))
    put_text(info, "manufacturerID", b"Maker".ljust(32))
    info.hardwareVersion.major, info.hardwareVersion.minor = 255, 1
    info.firmwareVersion.major, info.firmwareVersion.minor = 0, 200
    fake.output("GetSlotInfo", raw(info))
    assert ck.GetSlotInfo(-3) == {
        "slotDescription": b"reader\x00one".ljust(64),
        "manufacturerID": b"Maker".ljust(32),
        "flags": -2147483641,
        "hardwareVersion": (255, 1),
        "firmwareVersion": (0, 200),
    }
    assert fake.last("GetSlotInfo")["slotID"] == 0xFFFFFFFD


def test_token_info_seventeen_keys(ck, fake):
    info = CK_TOKEN_INFO(
        flags=0x40D, ulMaxSessionCount=ULONG_MAX - 1, ulSessionCount=2, ulMaxRwSessionCount=0,
        ulRwSessionCount=12345, ulMaxPinLen=0xFFFFFFFF, ulMinPinLen=4,
        ulTotalPublicMemory=ULONG_MAX, ulFreePublicMemory=ULONG_MAX,
        ulTotalPrivateMemory=2**31, ulFreePrivateMemory=7,
    )
    for field, width in [("label", 32), ("manufacturerID", 32), ("model", 16),
                         ("serialNumber", 16), ("utcTime", 16)]:
        put_text(info, field, (field.encode() + b"\x00z")[:width].ljust(width))
    info.hardwareVersion.major, info.firmwareVersion.minor = 3, 9
    fake.output("GetTokenInfo", raw(info))
    token = ck.GetTokenInfo(1)
    assert token == {
        "label": b"label\x00z".ljust(32),
        "manufacturerID": b"manufacturerID\x00z".ljust(32),
        "model": b"model\x00z".ljust(16),
        "serialNumber": b"serialNumber\x00z".ljust(16),
        "flags": 0x40D,
        "ulMaxSessionCount": -2,
        "ulSessionCount": 2,
        "ulMaxRwSessionCount": 0,
        "ulMaxPinLen": -1,
        "ulMinPinLen": 4,
        "ulTotalPublicMemory": -1,
        "ulFreePublicMemory": -1,
        "ulTotalPrivateMemory": -2147483648,
        "ulFreePrivateMemory": 7,
        "hardwareVersion": (3, 0),
        "firmwareVersion": (0, 9),
        "utcTime": b"utcTime\x00z".ljust(16),
    }
    assert list(token)[-1] == "utcTime"  # the record's order


def test_vendor_mechanism_goes_back_as_given(ck, fake):
    fake.output("GetMechanismList", [0x80000010, 0x1])
    vendor, _ = ck.GetMechanismList(2)
    assert vendor == -2147483632
    fake.output("GetMechanismInfo", raw(CK_MECHANISM_INFO(1024, ULONG_MAX, 0x80000800)))
    assert ck.GetMechanismInfo(2, vendor) == {
        "ulMinKeySize": 1024, "ulMaxKeySize": -1, "flags": -2147481600,
    }
    assert fake.last("GetMechanismInfo") == {"slotID": 2, "type": 0x80000010, "pInfo": True}


@pytest.mark.parametrize(
    "name, args",
    [("GetSlotInfo", (1,)), ("GetTokenInfo", (1,)), ("GetMechanismInfo", (1, 0x250))],
)
def test_record_queries_raise_the_provider_code(ck, fake, name, args):
    fake.rv(name, 0x3)
    with pytest.raises(ck.Eslot_id_invalid):
        getattr(ck, name)(*args)


@pytest.mark.parametrize(
    "name, args",
    [("GetSlotInfo", ()), ("GetTokenInfo", (1, 2)), ("GetMechanismInfo", (1,)),
     ("GetMechanismList", (2**64,)), ("GetSlotInfo", (-2**31 - 1,))],
)
def test_record_query_arguments(ck, fake, name, args):
    with pytest.raises((TypeError, OverflowError)):
        getattr(ck, name)(*args)
    assert fake.log() == []


# ---- token and PIN administration ----------------------------------------------

@pytest.mark.parametrize(
    "label, seen",
    [
        pytest.param("my token", b"my token".ljust(32), id="short-str"),
        pytest.param(b"", b" " * 32, id="empty"),
        pytest.param("\u00e9t\u00e9", "\u00e9t\u00e9".encode().ljust(32), id="utf8"),
        pytest.param(b"x" * 32, b"x" * 32, id="exact"),
        pytest.param(b"L" * 31 + b"-tail", b"L" * 31 + b"-", id="longer-unchanged"),
    ],
)
def test_init_token_label_reaches_the_provider_at_32_bytes(ck, fake, label, seen):
    assert ck.InitToken(-1, label, b"1234") is None
    assert fake.last("InitToken") == {
        "slotID": 0xFFFFFFFF, "pPin": b"1234".hex(), "ulPinLen": 4, "pLabel": seen.hex(),
    }


@pytest.mark.parametrize("label, error", [(b"a\x00b", ValueError), ("a\x00", ValueError),
                                          (bytearray(b"ab"), TypeError), (5, TypeError)])
def test_init_token_label_refused_before_the_call(ck, fake, label, error):
    with pytest.raises(error):
        ck.InitToken(1, label)
    assert fake.calls("InitToken") == 0


PIN = b"\x001\x00\xff"

PIN_CASES = [
    pytest.param("InitToken", (3, "t"), {"pPin": None, "ulPinLen": 0}, id="InitToken-omitted"),
    pytest.param("InitToken", (3, "t", PIN), {"pPin": PIN.hex(), "ulPinLen": 4}, id="InitToken"),
    pytest.param("InitPIN", (3,), {"pPin": None, "ulPinLen": 0}, id="InitPIN-omitted"),
    pytest.param("InitPIN", (3, b""), {"pPin": "", "ulPinLen": 0}, id="InitPIN-empty"),
    pytest.param("InitPIN", (3, memoryview(PIN)), {"pPin": PIN.hex(), "ulPinLen": 4},
                 id="InitPIN-buffer"),
    pytest.param("SetPIN", (3,),
                 {"pOldPin": None, "ulOldLen": 0, "pNewPin": None, "ulNewLen": 0},
                 id="SetPIN-omitted"),
    pytest.param("SetPIN", (3, PIN),
                 {"pOldPin": PIN.hex(), "ulOldLen": 4, "pNewPin": None, "ulNewLen": 0},
                 id="SetPIN-old-only"),
    pytest.param("SetPIN", (3, "old", bytearray(b"n\x00w")),
                 {"pOldPin": b"old".hex(), "ulOldLen": 3, "pNewPin": b"n\x00w".hex(),
                  "ulNewLen": 3},
                 id="SetPIN-both"),
]


@pytest.mark.parametrize("name, args, seen", PIN_CASES)
def test_pins_reach_the_provider_whole_or_null(ck, fake, name, args, seen):
    assert getattr(ck, name)(*args) is None
    logged = fake.last(name)
    assert {k: logged[k] for k in seen} == seen
    assert logged.get("slotID", logged.get("hSession")) == 3


@pytest.mark.parametrize("name, args", [("InitToken", (1, "t")), ("InitPIN", (1,)),
                                        ("SetPIN", (1, b"a", b"b"))])
def test_administration_raises_the_provider_code(ck, fake, name, args):
    fake.rv(name, 0xA0)  # CKR_PIN_INCORRECT
    with pytest.raises(ck.Epin_incorrect):
        getattr(ck, name)(*args)


@pytest.mark.parametrize("name, args", [("InitToken", (1,)), ("InitPIN", (1, 5)),
                                        ("SetPIN", (1, b"a", b"b", b"c")),
                                        ("InitToken", (1, "t", None))])
def test_administration_arguments(ck, fake, name, args):
    with pytest.raises(TypeError):
        getattr(ck, name)(*args)
    assert fake.log() == []
