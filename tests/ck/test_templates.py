"""Attribute templates both ways, as the fake provider receives and answers them."""
import ctypes

import pytest

import leakcheck
from leakcheck import assert_no_growth
import number

ULONG = ctypes.sizeof(ctypes.c_ulong)
RECEIVE = 20480

LABEL, VALUE, CLASS, TOKEN, KEY_TYPE, VALUE_LEN = 0x3, 0x11, 0x0, 0x1, 0x100, 0x161
MODULUS, START_DATE, END_DATE, OBJECT_ID = 0x120, 0x110, 0x111, 0x12


def native(v):
    return (v & ((1 << 8 * ULONG) - 1)).to_bytes(ULONG, "little").hex()


def sent(ck, fake, template):
    """The template as C_CreateObject received it."""
    ck.CreateObject(1, template)
    return fake.last("CreateObject")["pTemplate"]


def read(ck, template):
    return ck.GetAttributeValue(1, 2, template)


class NoBytes:
    """Claims to be a number but has no bytes form."""


class BadBytes:
    def __init__(self, result):
        self.result = result

    def __bytes__(self):
        if isinstance(self.result, Exception):
            raise self.result
        return self.result


class Truthless(int):
    """An int whose truth cannot be asked: only its value may count."""

    def __bool__(self):
        raise AssertionError("__bool__ was called")


# Set after the class bodies, where the name would be mangled.
NoBytes.__number__inst = BadBytes.__number__inst = True


# (type, value, ulValueLen, hex of the bytes sent)
ENCODED = [
    (LABEL, "hi", 2, "6869"),
    (LABEL, "\u00e9", 2, "c3a9"),
    (VALUE, b"", 0, ""),
    (VALUE, bytearray(b"\x00\x01"), 2, "0001"),
    (VALUE, memoryview(b"abcdefghij")[2:], 8, b"cdefghij".hex()),
    (VALUE, bytes(range(100)), 100, bytes(range(100)).hex()),
    (TOKEN, True, 1, "01"),
    (TOKEN, 0, 1, "00"),
    (0x103, 7, 1, "01"),
    (0x170, -1, 1, "01"),
    (0x10C, 2**70, 1, "01"),
    (0x104, Truthless(0), 1, "00"),
    (0x105, Truthless(2), 1, "01"),
    (CLASS, 3, ULONG, native(3)),
    (KEY_TYPE, -1, ULONG, native(0xFFFFFFFF)),
    (KEY_TYPE, -2**31, ULONG, native(0x80000000)),
    (VALUE_LEN, 2**(8 * ULONG) - 1, ULONG, "ff" * ULONG),
    (MODULUS, number.number(b"\x00\x01\x00\x01"), 4, "00010001"),
    (MODULUS, number.number(b"\x80" * 300), 300, "80" * 300),
    (MODULUS, number.number(b""), 0, ""),
    (START_DATE, (2004, 1, 15), 8, b"20040115".hex()),
    (END_DATE, (0, 0, 0), 8, b"00000000".hex()),
    # Fields beyond their width: the leading character carries the quotient.
    (END_DATE, (12345, 123, 7), 8, bytes([0x3C, 0x33, 0x34, 0x35, 0x3C, 0x33, 0x30, 0x37]).hex()),
]


@pytest.mark.parametrize("type_, value, length, data", ENCODED)
def test_values_as_the_provider_receives_them(ck, fake, type_, value, length, data):
    before = bytes(value) if isinstance(value, (bytearray, memoryview)) else None
    (record,) = sent(ck, fake, [(type_, value)])
    assert record == {"type": type_, "null": False, "ulValueLen": length,
                      "zero": not data.strip("0"), "value": data if length <= 1024 else None}
    if before is not None:
        assert bytes(value) == before


# None: the receiving buffer every template gets, whatever it is used for.
@pytest.mark.parametrize("type_, length", [
    (LABEL, RECEIVE), (VALUE, RECEIVE), (MODULUS, RECEIVE), (START_DATE, 8),
    (TOKEN, 1), (0x165, 1), (CLASS, ULONG), (VALUE_LEN, ULONG),
    (OBJECT_ID, None), (0x80000001, None), (2**40, None),
])
def test_none_values_as_receiving_buffers(ck, fake, type_, length):
    template = [(type_, None)]
    ck.CreateObject(1, template)
    ck.CopyObject(1, 2, template)
    ck.SetAttributeValue(1, 2, template)
    ck.FindObjectsInit(1, template)
    read(ck, template)
    records = [e["args"]["pTemplate"][0] for e in fake.log()]
    assert len(records) == 5
    for record in records:
        assert record["type"] == type_ and record["zero"]
        if length is None:  # no buffer: a length query
            assert record["null"] and record["ulValueLen"] == 0
        else:
            assert not record["null"] and record["ulValueLen"] == length


def test_none_and_empty_templates(ck, fake):
    ck.CreateObject(1, None)
    assert fake.last("CreateObject")["pTemplate"] is None
    assert fake.last("CreateObject")["ulCount"] == 0
    ck.CreateObject(1, [])
    assert fake.last("CreateObject")["pTemplate"] == []
    assert fake.last("CreateObject")["ulCount"] == 0
    assert read(ck, None) == [] and fake.last("GetAttributeValue")["pTemplate"] is None
    assert read(ck, []) == []


def test_records_keep_list_order(ck, fake):
    template = [(CLASS, 4), (LABEL, b"a"), (TOKEN, 1), (LABEL, None), (START_DATE, None)]
    records = sent(ck, fake, template)
    assert [r["type"] for r in records] == [t for t, _ in template]
    assert fake.last("CreateObject")["ulCount"] == 5


ERRORS = [
    (((LABEL, b"x"),), TypeError, "Template must be an attribute list"),
    ("template", TypeError, "Template must be an attribute list"),
    ([[LABEL, b"x"]], TypeError, "Attribute must be a tuple of (type,value)"),
    ([(LABEL,)], TypeError, "Attribute must be a tuple of (type,value)"),
    ([(LABEL, b"x", 1)], TypeError, "Attribute must be a tuple of (type,value)"),
    ([(CLASS, 1), (TOKEN, 1), ("3", b"x")], TypeError, "Type of attribute 2 must be an integer"),
    ([(3.0, b"x")], TypeError, "Type of attribute 0 must be an integer"),
    ([(2**64, None)], OverflowError, "Type of attribute 0 is out of range for a CK_ULONG"),
    ([(CLASS, 1), (-2**31 - 1, None)], OverflowError,
     "Type of attribute 1 is out of range for a CK_ULONG"),
    ([(LABEL, 5)], TypeError, "Value for attribute 0 (type 3) must be a string or None"),
    ([(LABEL, b""), (VALUE, ["x"])], TypeError,
     "Value for attribute 1 (type 17) must be a string or None"),
    ([(CLASS, b"\x01")], TypeError, "Value for attribute 0 (type 0) must be an integer or None"),
    ([(TOKEN, 1.0)], TypeError, "Value for attribute 0 (type 1) must be an integer or None"),
    ([(CLASS, 2**64)], OverflowError,
     "Value for attribute 0 (type 0) is out of range for a CK_ULONG"),
    ([(VALUE_LEN, -2**31 - 1)], OverflowError,
     "Value for attribute 0 (type 353) is out of range for a CK_ULONG"),
    ([(MODULUS, 65537)], TypeError, "Attribute value must be a number instance or None"),
    ([(MODULUS, b"\x01")], TypeError, "Attribute value must be a number instance or None"),
    ([(MODULUS, NoBytes())], TypeError, "Attribute value must be a number instance or None"),
    ([(MODULUS, BadBytes("01"))], TypeError,
     "__bytes__ of the value of attribute 0 (type 288) must return bytes"),
    ([(MODULUS, BadBytes(ValueError("no bytes today")))], ValueError, "no bytes today"),
    ([(START_DATE, [2004, 1, 15])], TypeError,
     "Value for attribute 0 (type 272) must be a tuple of (yyyy,mm,dd) or None"),
    ([(END_DATE, (2004, 1))], TypeError,
     "Value for attribute 0 (type 273) must be a tuple of (yyyy,mm,dd) or None"),
    ([(END_DATE, (2004, 1, "15"))], TypeError,
     "Value for attribute 0 (type 273) must be a tuple of (yyyy,mm,dd) or None"),
    ([(END_DATE, (2**31, 1, 1))], TypeError,
     "Value for attribute 0 (type 273) must be a tuple of (yyyy,mm,dd) or None"),
    ([(OBJECT_ID, b"x")], "CryptokiException", "Unsupported attribute type '18'"),
    ([(0x80000000, 1)], "CryptokiException", "Unsupported attribute type '-2147483648'"),
    ([(LABEL, "\ud800")], UnicodeEncodeError, None),
]

@pytest.mark.parametrize("template, error, message", ERRORS)
def test_conversion_errors(ck, fake, template, error, message):
    error = ck.CryptokiException if error == "CryptokiException" else error
    with pytest.raises(error) as info:
        ck.CreateObject(1, template)
    assert type(info.value) is error
    if message is not None:
        assert str(info.value) == message
    assert fake.calls("CreateObject") == 0


# A failure at the fourth item, after three buffers of three kinds.
LATE_FAILURE = [(LABEL, None), (MODULUS, None), (VALUE, b"v" * 100), (LABEL, 5)]

TEMPLATE_CALLS = {
    "CreateObject": lambda ck, t: ck.CreateObject(1, t),
    "CopyObject": lambda ck, t: ck.CopyObject(1, 2, t),
    "GetAttributeValue": lambda ck, t: ck.GetAttributeValue(1, 2, t),
    "SetAttributeValue": lambda ck, t: ck.SetAttributeValue(1, 2, t),
    "FindObjectsInit": lambda ck, t: ck.FindObjectsInit(1, t),
}


@pytest.mark.parametrize("name", TEMPLATE_CALLS)
def test_failure_at_a_later_item_releases_and_skips_the_provider(ck, fake, name):
    call = TEMPLATE_CALLS[name]

    def fail():
        with pytest.raises(TypeError, match=r"^Value for attribute 3 \(type 3\) must be"):
            call(ck, LATE_FAILURE)

    assert_no_growth(fail)
    assert fake.calls(name) == 0


def test_template_changed_by_a_value_hook(ck, fake):
    template = []

    class Shrinking:
        def __bytes__(self):
            template.clear()
            return b"\x01"

    Shrinking.__number__inst = True

    template.extend([(MODULUS, Shrinking()), (LABEL, b"gone")])
    with pytest.raises(RuntimeError, match="^Template changed during its conversion$"):
        ck.CreateObject(1, template)
    assert fake.calls("CreateObject") == 0


# (type, what the provider writes, the length it reports, the template value, result)
READ_BACK = [
    (LABEL, b"label", None, None, b"label"),
    (LABEL, b"", 0, None, b""),
    (VALUE, b"xy", 2, bytearray(b"\xaa" * 4), b"xy"),
    (CLASS, (3).to_bytes(ULONG, "little"), None, None, 3),
    (CLASS, (0x80000000).to_bytes(ULONG, "little"), None, 0, -2147483648),
    (CLASS, (2**32).to_bytes(ULONG, "little"), None, 0, 2**32),
    (CLASS, b"\xff" * ULONG, None, 0, -1),
    (CLASS, b"\xff\xff\xff\xff", 4, 0, -1),
    (CLASS, b"\x34\x12", 2, None, 0x1234),
    # One byte written into a placeholder of all ones: its stale bytes stay out.
    (CLASS, b"\x05", 1, -1, 5),
    (CLASS, b"", 0, None, None),
    (TOKEN, b"\x01", None, None, 1),
    (TOKEN, b"\x00", None, 1, 0),
    (MODULUS, b"", 0, None, number.number(b"")),
    (START_DATE, b"20040115", None, None, (2004, 1, 15)),
    (START_DATE, b"99991231", None, (1, 1, 1), (9999, 12, 31)),
    # An empty date (SoftHSM2's default) is no date, as an empty integer is none...
    (START_DATE, b"", 0, None, None),
    (END_DATE, b"", 0, (2020, 1, 1), None),
    # ...but eight zero bytes reported as written read as the digits they are not.
    (START_DATE, b"\0" * 8, 8, None, (-53328, -528, -528)),
    # No buffer was given: the provider can only report a length.
    (OBJECT_ID, b"abc", None, None, None),
]


@pytest.mark.parametrize("type_, data, reported, value, expected", READ_BACK)
def test_read_back(ck, fake, type_, data, reported, value, expected):
    fake.attribute(type_, data, reported)
    before = bytes(value) if isinstance(value, bytearray) else None
    ((t, got),) = read(ck, [(type_, value)])
    assert t == type_ and got == expected and type(got) is type(expected)
    if isinstance(expected, number.number):
        assert bytes(got) == bytes(expected)
    if before is not None:
        assert bytes(value) == before  # the placeholder object is never written to


@pytest.mark.parametrize("type_", [LABEL, CLASS, TOKEN, MODULUS, START_DATE, OBJECT_ID])
def test_unavailable_reads_none_for_every_class(ck, fake, type_):
    fake.attribute(type_, b"12345678", 2**(8 * ULONG) - 1)
    assert read(ck, [(type_, None)]) == [(type_, None)]


def test_label_and_class_in_template_order(ck, fake):
    fake.attribute(LABEL, b"my label")
    fake.attribute(CLASS, (2).to_bytes(ULONG, "little"))
    assert read(ck, [(LABEL, None), (CLASS, 0)]) == [(LABEL, b"my label"), (CLASS, 2)]


def test_big_number_read_through_the_number_class(ck, fake):
    data = b"\x00" + bytes(range(1, 128))
    fake.attribute(MODULUS, data)
    ((_, got),) = read(ck, [(MODULUS, None)])
    assert type(got) is number.number and bytes(got) == data and len(bytes(got)) == 128
    # The value read goes back out unchanged.
    assert sent(ck, fake, [(MODULUS, got)])[0]["value"] == data.hex()


@pytest.mark.parametrize("date", [(2004, 1, 15), (0, 1, 1), (9999, 12, 31), (10000, 100, 255),
                                  (207999, 2079, 2079)])
def test_dates_round_trip(ck, fake, date):
    (record,) = sent(ck, fake, [(END_DATE, date)])
    fake.attribute(END_DATE, bytes.fromhex(record["value"]))
    assert read(ck, [(END_DATE, None)]) == [(END_DATE, date)]


@pytest.mark.parametrize("type_, value, data, reported, message", [
    (CLASS, None, b"\x01\x02\x03", None, "Attribute 0 (type 0) has an integer value of 3 bytes"),
    (TOKEN, 0, b"", 16, "GetAttributeValue reported 16 bytes for a buffer of 1 bytes "
                        "(attribute 0, type 1)"),
    (LABEL, None, b"x", RECEIVE + 1, "GetAttributeValue reported 20481 bytes for a buffer of "
                                     "20480 bytes (attribute 0, type 3)"),
    (VALUE, b"", b"", 5, "GetAttributeValue reported 5 bytes for a buffer of 0 bytes "
                         "(attribute 0, type 17)"),
    (START_DATE, None, b"", 9, "GetAttributeValue reported 9 bytes for a buffer of 8 bytes "
                               "(attribute 0, type 272)"),
])
def test_lengths_the_buffer_cannot_hold(ck, fake, type_, value, data, reported, message):
    fake.attribute(type_, data, reported)
    with pytest.raises(ck.CryptokiException) as info:
        read(ck, [(type_, value)])
    assert type(info.value) is ck.CryptokiException and str(info.value) == message


def test_number_class_refusing_the_bytes(ck, fake, monkeypatch):
    def refuse(cls, value):
        raise ValueError("refused")

    monkeypatch.setattr(number.number, "__new__", refuse)
    fake.attribute(LABEL, b"x")
    fake.attribute(MODULUS, b"\x01\x00\x01")
    with pytest.raises(ck.CryptokiException) as info:
        read(ck, [(LABEL, None), (MODULUS, None)])
    assert str(info.value) == "Can't convert attribute 1 (type 288) to a number instance"


@pytest.mark.parametrize("rv, cls", [(0x11, "Eattribute_sensitive"),
                                     (0x12, "Eattribute_type_invalid"),
                                     (0x150, "Ebuffer_too_small")])
def test_partly_filled_templates_raise(ck, fake, rv, cls):
    fake.attribute(LABEL, b"filled anyway")
    fake.rv("GetAttributeValue", rv)
    with pytest.raises(getattr(ck, cls)):
        read(ck, [(LABEL, None), (0x11, None)])
