"""Typed attributes of tarnel.lowlevel against the scriptable fake: the bytes each
kind puts on the wire, what scripted answers read back as, the partial reads
(SENSITIVE, INVALID, UNAVAILABLE), attribute arrays, and providers that lie."""
import collections.abc
import copy
import ctypes
import datetime
import json
import os
import pathlib
import pickle
import re
import subprocess
import sys
import types

import pytest

from tarnel import CKA, CKK, CKM, CKO, CKR, lowlevel as ll

ULONG = ctypes.sizeof(ctypes.c_ulong)
ULONG_MAX = (1 << (8 * ULONG)) - 1
ATTRIBUTE = ctypes.sizeof(ctypes.c_ulong) * 2 + ctypes.sizeof(ctypes.c_void_p)


VENDOR = CKA.VENDOR_DEFINED | 1


def ulong(*values):
    """Native CK_ULONGs, as the provider lays them out."""
    return bytes((ctypes.c_ulong * len(values))(*values))


@pytest.fixture
def lib(fake):
    with ll.Library(fake.path) as library:
        library.Initialize()
        fake.clear_log()
        yield library


@pytest.fixture
def session(lib, fake):
    s = lib.OpenSession(1)
    fake.clear_log()
    return s


def sent(fake, fn="CreateObject", key="pTemplate"):
    return fake.last(fn)[key]


def reads(fake):
    """The templates of each C_GetAttributeValue call, as (type, null, ulValueLen) on entry."""
    return [[(a["type"], a["null"], a["ulValueLen"]) for a in e["args"]["pTemplate"]]
            for e in fake.log() if e["fn"] == "C_GetAttributeValue"]


# ---- writing: the wire bytes of each kind ------------------------------------

class Date(datetime.date):
    """A date whose year no CK_DATE can hold."""
    year = property(lambda self: 10000)


WIRE = [
    (CKA.TOKEN, True, "01"),
    (CKA.SIGN, False, "00"),
    (CKA.PRIVATE, 1, "01"),
    (CKA.CLASS, CKO.PRIVATE_KEY, ulong(CKO.PRIVATE_KEY).hex()),
    (CKA.VALUE_LEN, ULONG_MAX, ulong(ULONG_MAX).hex()),
    (CKA.LABEL, "clé", "clé".encode().hex()),
    (CKA.LABEL, b"\xffraw", "ff726177"),
    (CKA.ID, bytearray(b"\x00\x01"), "0001"),
    (CKA.VALUE, memoryview(b"0123456789abcdef"), b"0123456789abcdef".hex()),
    (CKA.START_DATE, datetime.date(2024, 2, 29), b"20240229".hex()),
    (CKA.END_DATE, datetime.datetime(999, 1, 2, 3, 4), b"09990102".hex()),
    (CKA.END_DATE, None, ""),
    (CKA.PUBLIC_EXPONENT, 65537, "010001"),
    (CKA.PUBLIC_EXPONENT, 0, "00"),
    (CKA.PRIME, 2**64 + 1, (2**64 + 1).to_bytes(9, "big").hex()),
    (CKA.MODULUS, 2**2048 - 1, "ff" * 256),
    (CKA.MODULUS, b"\x00\x01", "0001"),
    (CKA.ALLOWED_MECHANISMS, [CKM.AES_GCM, CKM.AES_CBC_PAD], ulong(CKM.AES_GCM, CKM.AES_CBC_PAD).hex()),
    (CKA.ALLOWED_MECHANISMS, (), ""),
    (CKA.HSS_LMS_TYPES, [5, 6], ulong(5, 6).hex()),
    (CKA.VALIDATION_VERSION, (3, 2), "0302"),
    (VENDOR, True, "01"),
    (VENDOR, 7, ulong(7).hex()),
    (VENDOR, "v", "76"),
    (VENDOR, b"\x00v", "0076"),
]


@pytest.mark.parametrize("attr, value, wire", WIRE, ids=[repr(w[1])[:24] for w in WIRE])
def test_each_kind_travels_as_the_standard_lays_it_out(session, fake, lib, attr, value, wire):
    lib.CreateObject(session, {attr: value})
    (record,) = sent(fake)
    assert (record["type"], record["value"], record["ulValueLen"]) == (attr, wire, len(wire) // 2)
    assert not record["null"]  # even an empty value gets a buffer


def test_mappings_and_pairs_make_the_same_template(session, fake, lib):
    items = [(CKA.CLASS, CKO.DATA), (CKA.LABEL, "x"), (CKA.TOKEN, False)]

    class Mapping(collections.abc.Mapping):  # no dict underneath
        def __init__(self, d):
            self.d = d

        def __getitem__(self, k):
            return self.d[k]

        def __iter__(self):
            return iter(self.d)

        def __len__(self):
            return len(self.d)

    wire = []
    for template in (dict(items), items, tuple(map(list, items)), iter(items), Mapping(dict(items)),
                     types.MappingProxyType(dict(items))):
        lib.CreateObject(session, template)
        wire.append(sent(fake))
    assert all(w == wire[0] for w in wire)
    assert [r["type"] for r in wire[0]] == [CKA.CLASS, CKA.LABEL, CKA.TOKEN]
    lib.CreateObject(session, None)
    assert sent(fake) is None  # no template at all: a null array
    lib.CreateObject(session, {})
    assert sent(fake) == []


def test_nested_templates_reach_the_provider_at_every_depth(session, fake, lib):
    template = {CKA.WRAP_TEMPLATE: {CKA.CLASS: CKO.SECRET_KEY, CKA.LABEL: "in",
                                    CKA.DERIVE_TEMPLATE: [(CKA.SIGN, True),
                                                          (CKA.UNWRAP_TEMPLATE, {})]}}
    lib.GenerateKey(session, CKM.AES_KEY_GEN, template)
    (outer,) = sent(fake, "GenerateKey")
    assert outer["ulValueLen"] == 3 * ATTRIBUTE
    cls, label, derive = outer["nested"]
    assert (cls["type"], cls["value"]) == (CKA.CLASS, ulong(CKO.SECRET_KEY).hex())
    assert (label["type"], label["value"]) == (CKA.LABEL, "696e")
    assert derive["type"] == CKA.DERIVE_TEMPLATE and derive["ulValueLen"] == 2 * ATTRIBUTE
    sign, unwrap = derive["nested"]
    assert (sign["type"], sign["value"]) == (CKA.SIGN, "01")
    assert (unwrap["type"], unwrap["ulValueLen"], unwrap["nested"]) == (CKA.UNWRAP_TEMPLATE, 0, [])


def test_every_attribute_of_the_standard_is_known_by_its_preferred_name(session, fake, lib):
    # object() is no value of any kind: the error names the attribute as the kind table does.
    for name, value in CKA.items():
        if value == CKA.VENDOR_DEFINED:
            continue
        with pytest.raises(TypeError) as raised:
            lib.CreateObject(session, {value: object()})
        assert "(CKA_%s)" % CKA.name(value) in str(raised.value), name
    with pytest.raises(TypeError, match=r"\(attribute 0x80000000\): expected bytes-like"):
        lib.CreateObject(session, {CKA.VENDOR_DEFINED: object()})
    assert fake.calls("CreateObject") == 0


class Shrinks:
    """An int whose conversion empties the template it sits in."""

    def __init__(self, template):
        self.template = template

    def __index__(self):
        self.template.clear()
        return 1


def shrinking():
    template = [(CKA.CLASS, 0), (CKA.KEY_TYPE, 0)]
    template[0] = (CKA.CLASS, Shrinks(template))
    return template


def self_nested():
    template = {}
    template[CKA.WRAP_TEMPLATE] = template
    return template


REFUSED = [
    (5, TypeError, "a template is a mapping or a sequence of (type, value) pairs, not int"),
    ("ab", TypeError, "a template is a mapping or a sequence"),
    ([(CKA.LABEL, "x"), "ab"], TypeError, "template item 1: expected a (type, value) pair, not str"),
    ([(CKA.LABEL, "x", 1)], TypeError, "template item 0: expected a (type, value) pair, not tuple"),
    ({"LABEL": "x"}, TypeError, "template item 0: expected an int as the attribute type, not str"),
    ({True: "x"}, TypeError, "template item 0: expected an int as the attribute type, not bool"),
    ({2**64: b""}, OverflowError, "template item 0: the attribute type is out of range"),
    ({-1: b""}, OverflowError, "template item 0: the attribute type is out of range"),
    ({CKA.LABEL: 5}, TypeError, "template item 0 (CKA_LABEL): expected str or a bytes-like object, not int"),
    ({CKA.LABEL: "\udc80"}, ValueError, "template item 0 (CKA_LABEL): the text cannot be encoded as UTF-8"),
    ({CKA.ID: "01"}, TypeError, "(CKA_ID): expected a bytes-like object, not str"),
    ({CKA.TOKEN: 2}, ValueError, "(CKA_TOKEN): a CK_BBOOL is True, False, 0 or 1"),
    ({CKA.TOKEN: None}, TypeError, "(CKA_TOKEN): expected a bool, not NoneType"),
    ({CKA.CLASS: True}, TypeError, "(CKA_CLASS): expected an int, not bool"),
    ({CKA.CLASS: "3"}, TypeError, "(CKA_CLASS): expected an int, not str"),
    ({CKA.CLASS: -1}, OverflowError, "(CKA_CLASS): the value is out of range for a CK_ULONG"),
    ({CKA.CLASS: 2**64}, OverflowError, "(CKA_CLASS): the value is out of range for a CK_ULONG"),
    ({CKA.MODULUS: -5}, ValueError, "(CKA_MODULUS): a big integer is unsigned"),
    ({CKA.MODULUS: -2**70}, ValueError, "(CKA_MODULUS): a big integer is unsigned"),
    ({CKA.MODULUS: 5.0}, TypeError, "(CKA_MODULUS): expected an int or a bytes-like object, not float"),
    ({CKA.START_DATE: "20240101"}, TypeError, "(CKA_START_DATE): expected a datetime.date, not str"),
    ({CKA.START_DATE: Date(2024, 1, 1)}, ValueError, "(CKA_START_DATE): a CK_DATE takes years 0..9999, not 10000"),
    ({CKA.ALLOWED_MECHANISMS: CKM.AES_GCM}, TypeError, "(CKA_ALLOWED_MECHANISMS): expected a sequence of ints, not int"),
    ({CKA.ALLOWED_MECHANISMS: [1, "2"]}, TypeError, "(CKA_ALLOWED_MECHANISMS) > item 1: expected an int, not str"),
    ({CKA.VALIDATION_VERSION: (3, 256)}, OverflowError, "(CKA_VALIDATION_VERSION) > item 1: a version part is 0..255"),
    ({CKA.VALIDATION_VERSION: b"\x03\x02"}, TypeError, "expected a (major, minor) tuple, not bytes"),
    ({VENDOR: 1.5}, TypeError, "template item 0 (attribute 0x80000001): expected bytes-like, bool, int or str"),
    ({CKA.WRAP_TEMPLATE: None}, TypeError,
     "template item 0 (CKA_WRAP_TEMPLATE): a nested template is a mapping or a sequence"),
    ({CKA.WRAP_TEMPLATE: {CKA.CLASS: 1, CKA.DERIVE_TEMPLATE: [(CKA.SIGN, "yes")]}}, TypeError,
     "template item 0 (CKA_WRAP_TEMPLATE) > item 1 (CKA_DERIVE_TEMPLATE) > item 0 (CKA_SIGN): "
     "expected a bool, not str"),
    (shrinking(), RuntimeError, "the template changed while it was read"),
    (self_nested(), RecursionError, "nested template"),
]


@pytest.mark.parametrize("template, error, message", REFUSED, ids=[r[2][:40] for r in REFUSED])
def test_a_bad_template_is_refused_before_any_call_naming_the_item(session, fake, lib, template,
                                                                   error, message):
    with pytest.raises(error, match=re.escape(message)) as raised:
        lib.CreateObject(session, template)
    assert "\udc80" not in str(raised.value)  # a text that cannot be encoded is not echoed
    assert fake.calls("CreateObject") == 0


@pytest.fixture
def watched(lib, fake):
    """A session whose notifications run `on[event]()` inside the provider call."""
    on = {}
    s = lib.OpenSession(1, notify=lambda session, event: on.pop(event)() and None)
    fake.clear_log()
    return s, on


# ---- reading: what scripted answers read back as ------------------------------

READ = [
    (CKA.SIGN, b"\x01", True),
    (CKA.TOKEN, b"\x00", False),
    (CKA.TOKEN, b"", None),
    (CKA.CLASS, ulong(CKO.SECRET_KEY), CKO.SECRET_KEY),
    (CKA.KEY_GEN_MECHANISM, ulong(ULONG_MAX), ULONG_MAX),
    (CKA.LABEL, "ключ".encode(), "ключ"),
    (CKA.LABEL, b"", ""),
    (CKA.LABEL, b"\xe9t\xe9", b"\xe9t\xe9"),  # Latin-1 from another tool: its bytes, not mojibake
    (CKA.ID, b"\x00\x01" * 300, b"\x00\x01" * 300),
    (CKA.START_DATE, b"20240229", datetime.date(2024, 2, 29)),
    (CKA.START_DATE, b"", None),
    (CKA.END_DATE, b"00000000", None),
    (CKA.END_DATE, b" " * 8, None),
    (CKA.END_DATE, b"\x00" * 8, None),
    (CKA.PUBLIC_EXPONENT, b"\x01\x00\x01", 65537),
    (CKA.PUBLIC_EXPONENT, b"\x00\x00\x01\x00\x01", 65537),
    (CKA.MODULUS, b"\xc3" * 256, int.from_bytes(b"\xc3" * 256, "big")),
    (CKA.MODULUS, b"", None),
    (CKA.ALLOWED_MECHANISMS, ulong(CKM.AES_GCM, CKM.SHA256), [CKM.AES_GCM, CKM.SHA256]),
    (CKA.ALLOWED_MECHANISMS, b"", []),
    (CKA.HSS_LMOTS_TYPES, ulong(1, 2, 3), [1, 2, 3]),
    (CKA.VALIDATION_VERSION, b"\x02\x28", (2, 40)),
    (VENDOR, b"\x01", b"\x01"),
]


@pytest.mark.parametrize("attr, raw, value", READ, ids=[repr(r[2])[:24] for r in READ])
def test_each_kind_reads_back_as_its_python_type(session, fake, lib, attr, raw, value):
    fake.attribute(attr, raw)
    (got,) = lib.GetAttributeValue(session, 7, [attr])
    assert got == value and type(got) is type(value)


def test_fixed_sizes_take_one_call_and_the_rest_a_length_query_then_exact_buffers(session, fake, lib):
    fake.attribute(CKA.CLASS, ulong(CKO.PRIVATE_KEY))
    fake.attribute(CKA.KEY_TYPE, ulong(CKK.RSA))
    fake.attribute(CKA.SIGN, b"\x01")
    fake.attribute(CKA.LABEL, b"signer")
    fake.attribute(CKA.MODULUS, b"\x80" + b"\x00" * 255)
    wanted = [CKA.CLASS, CKA.KEY_TYPE, CKA.SIGN, CKA.LABEL, CKA.MODULUS]
    assert lib.GetAttributeValue(session, 7, wanted) == [CKO.PRIVATE_KEY, CKK.RSA, True, "signer", 2**2047]
    assert reads(fake) == [
        [(CKA.CLASS, False, 8), (CKA.KEY_TYPE, False, 8), (CKA.SIGN, False, 8),
         (CKA.LABEL, True, 0), (CKA.MODULUS, True, 0)],
        [(CKA.LABEL, False, 6), (CKA.MODULUS, False, 256)],
    ]
    fake.clear_log()
    assert lib.GetAttributeValue(session, 7, (CKA.SIGN, CKA.CLASS)) == [True, CKO.PRIVATE_KEY]
    assert len(reads(fake)) == 1
    assert lib.GetAttributeValue(session, 7, []) == []


MARKERS = [
    (CKR.ATTRIBUTE_SENSITIVE, ll.SENSITIVE),
    (CKR.ATTRIBUTE_TYPE_INVALID, ll.INVALID),
    (CKR.OK, ll.UNAVAILABLE),  # a provider that does not say why
]


@pytest.mark.parametrize("code, marker", MARKERS)
@pytest.mark.parametrize("unread", [CKA.SENSITIVE, CKA.PRIVATE_EXPONENT], ids=["fixed", "variable"])
def test_an_unreadable_attribute_is_marked_and_the_others_still_read(session, fake, lib, code,
                                                                     marker, unread):
    fake.attribute(CKA.CLASS, ulong(CKO.PRIVATE_KEY))
    fake.attribute(CKA.LABEL, b"k")
    fake.rv("GetAttributeValue", code, 0)  # the fake answers -1 for what it was not given
    got = lib.GetAttributeValue(session, 7, [CKA.CLASS, unread, CKA.LABEL])
    assert got == [CKO.PRIVATE_KEY, marker, "k"]
    assert len(reads(fake)) == 2


@pytest.mark.parametrize("codes, markers", [
    # The standard lets one code stand for all: each is asked alone what it is.
    ([CKR.ATTRIBUTE_SENSITIVE, CKR.ATTRIBUTE_SENSITIVE, CKR.ATTRIBUTE_TYPE_INVALID],
     [ll.SENSITIVE, ll.INVALID]),
    ([CKR.ATTRIBUTE_TYPE_INVALID, CKR.OK, CKR.ATTRIBUTE_TYPE_INVALID], [ll.UNAVAILABLE, ll.INVALID]),
    # BUFFER_TOO_SMALL tells nothing of an attribute whose length was asked.
    ([CKR.BUFFER_TOO_SMALL, CKR.ATTRIBUTE_SENSITIVE], [ll.SENSITIVE]),
], ids=["two of a code", "no code alone", "too small"])
def test_one_code_for_several_unreadable_attributes_is_settled_one_by_one(session, fake, lib,
                                                                         codes, markers):
    fake.attribute(CKA.CLASS, ulong(CKO.PRIVATE_KEY))
    for nth, code in enumerate(codes):
        fake.rv("GetAttributeValue", code, nth)
    unread = [CKA.PRIVATE_EXPONENT, CKA.MODULUS][:len(markers)]
    assert lib.GetAttributeValue(session, 7, [CKA.CLASS, *unread]) == [CKO.PRIVATE_KEY, *markers]
    assert reads(fake)[1:] == [[(attr, True, 0)] for attr in unread]


@pytest.mark.parametrize("code, marker", MARKERS)
def test_an_attribute_that_becomes_unreadable_between_the_calls_is_marked(watched, fake, lib,
                                                                         code, marker):
    s, on = watched
    fake.attribute(CKA.LABEL, b"k")
    fake.attribute(CKA.ID, b"\x01")
    on[1] = lambda: (fake.attribute(CKA.ID, b"", ULONG_MAX), fake.rv("GetAttributeValue", code, 1))
    fake.notify_during("GetAttributeValue", 1, 0)
    assert lib.GetAttributeValue(s, 7, [CKA.LABEL, CKA.ID]) == ["k", marker]


def test_an_error_of_the_whole_call_raises_with_its_code(session, fake, lib):
    fake.rv("GetAttributeValue", CKR.OBJECT_HANDLE_INVALID, 1)
    fake.attribute(CKA.LABEL, b"k")
    with pytest.raises(ll.Eobject_handle_invalid) as raised:
        lib.GetAttributeValue(session, 7, [CKA.LABEL])
    assert (raised.value.code, raised.value.function) == (CKR.OBJECT_HANDLE_INVALID, "C_GetAttributeValue")


@pytest.mark.parametrize("types, message", [
    (5, "types must be a sequence of attribute types, not int"),
    (b"\x03", "types must be a sequence of attribute types, not bytes"),
    ([CKA.LABEL, "LABEL"], "types item 1 must be an int, not str"),
    ([True], "types item 0 must be an int, not bool"),
])
def test_bad_types_are_refused_before_any_call(session, fake, lib, types, message):
    with pytest.raises(TypeError, match=re.escape(message)):
        lib.GetAttributeValue(session, 7, types)
    assert fake.calls("GetAttributeValue") == 0


# ---- providers at fault, and values that change under the read ---------------

@pytest.mark.parametrize("attr, raw, reported, message", [
    (CKA.CLASS, ulong(3), 16, "CKA_CLASS: the provider reported 16 bytes for room of 8"),
    (CKA.SIGN, b"\x01\x00\x00\x00", None, "CKA_SIGN: the provider wrote 4 bytes for a CK_BBOOL"),
    (CKA.CLASS, b"\x03\x00\x00\x00", None, "CKA_CLASS: the provider wrote 4 bytes for a CK_ULONG"),
    (CKA.START_DATE, b"2024", None, "CKA_START_DATE: the provider wrote 4 bytes for a CK_DATE"),
    (CKA.START_DATE, b"20241340", None, 'CKA_START_DATE: the provider wrote "20241340", not a date'),
    (CKA.START_DATE, b"2024\x01\x0201", None, 'the provider wrote "2024??01", not a date'),
    (CKA.VALIDATION_VERSION, b"\x03", None, "the provider wrote 1 bytes for a CK_VERSION"),
    (CKA.ALLOWED_MECHANISMS, b"\x01\x02\x03", None, "the provider wrote 3 bytes for a list of CK_ULONG"),
    (CKA.WRAP_TEMPLATE, b"", ATTRIBUTE + 1, "the provider reported %d bytes, no whole number of attributes"
     % (ATTRIBUTE + 1)),
])
def test_a_provider_at_fault_raises_naming_the_attribute(session, fake, lib, attr, raw, reported,
                                                       message):
    # The fake copies what fits and reports the length it was told, with CKR_OK.
    fake.attribute(attr, raw, reported)
    with pytest.raises(ll.CryptokiException, match=re.escape(message)) as raised:
        lib.GetAttributeValue(session, 7, [CKA.ID, attr])
    assert raised.value.code is None and raised.value.function == "C_GetAttributeValue"
    assert type(raised.value) is ll.CryptokiException


def test_a_length_no_allocation_can_hold_raises_memory_error(session, fake, lib):
    fake.attribute(CKA.VALUE, b"", 1 << 50)
    with pytest.raises(MemoryError):
        lib.GetAttributeValue(session, 7, [CKA.VALUE])
    assert len(reads(fake)) == 1


def test_a_value_that_grows_after_its_length_query_is_asked_again(watched, fake, lib):
    s, on = watched
    fake.attribute(CKA.CLASS, ulong(CKO.DATA))
    fake.attribute(CKA.LABEL, b"short")
    # As the standard has it: the exact buffer is now too small, the value reads -1.
    on[1] = lambda: (fake.attribute(CKA.LABEL, b"", ULONG_MAX),
                     fake.rv("GetAttributeValue", CKR.BUFFER_TOO_SMALL, 1))
    on[2] = lambda: fake.attribute(CKA.LABEL, b"a label that grew")
    fake.notify_during("GetAttributeValue", 1, 0)
    fake.notify_during("GetAttributeValue", 2, 1)
    assert lib.GetAttributeValue(s, 7, [CKA.CLASS, CKA.LABEL]) == [CKO.DATA, "a label that grew"]
    assert reads(fake)[1:] == [[(CKA.LABEL, False, 5)], [(CKA.LABEL, True, 0)], [(CKA.LABEL, False, 17)]]


def test_a_provider_that_says_how_much_it_needs_gets_it_next(watched, fake, lib):
    s, on = watched
    fake.attribute(CKA.LABEL, b"short")
    on[1] = lambda: (fake.attribute(CKA.LABEL, b"a label that grew"),
                     fake.rv("GetAttributeValue", CKR.BUFFER_TOO_SMALL, 1))
    fake.notify_during("GetAttributeValue", 1, 0)
    assert lib.GetAttributeValue(s, 7, [CKA.LABEL]) == ["a label that grew"]
    assert reads(fake)[1:] == [[(CKA.LABEL, False, 5)], [(CKA.LABEL, False, 17)]]


def test_a_length_past_the_exact_buffer_with_success_raises(watched, fake, lib):
    s, on = watched
    fake.attribute(CKA.LABEL, b"short")
    on[1] = lambda: fake.attribute(CKA.LABEL, b"short", 40)  # "wrote" 40 bytes into 5
    fake.notify_during("GetAttributeValue", 1, 0)
    with pytest.raises(ll.CryptokiException, match="CKA_LABEL: the provider reported 40 bytes for room of 5"):
        lib.GetAttributeValue(s, 7, [CKA.LABEL])


def test_a_value_that_never_stops_growing_ends_as_unavailable(watched, fake, lib):
    s, on = watched
    fake.attribute(CKA.CLASS, ulong(CKO.DATA))
    label = [b"x"]

    def grow():
        label[0] += b"x"
        fake.attribute(CKA.LABEL, label[0])
        on[1] = grow

    grow()
    fake.rv("GetAttributeValue", CKR.BUFFER_TOO_SMALL)  # and says how much it needs, each time
    fake.notify_during("GetAttributeValue", 1)
    assert lib.GetAttributeValue(s, 7, [CKA.CLASS, CKA.LABEL]) == [CKO.DATA, ll.UNAVAILABLE]
    assert len(reads(fake)) == 8


# ---- attribute arrays ---------------------------------------------------------

def test_an_attribute_array_reads_back_as_a_dict_of_typed_values_in_two_calls(session, fake, lib):
    fake.attribute_array(CKA.UNWRAP_TEMPLATE, [
        (CKA.CLASS, ulong(CKO.SECRET_KEY)), (CKA.KEY_TYPE, ulong(CKK.AES)), (CKA.SENSITIVE, b"\x01"),
        (CKA.LABEL, b"wrapped"), (CKA.START_DATE, b"20250101"), (CKA.ALLOWED_MECHANISMS, ulong(CKM.AES_GCM)),
        (VENDOR, b"\x07")])
    fake.attribute_array(CKA.DERIVE_TEMPLATE, [])
    got = lib.GetAttributeValue(session, 7, [CKA.UNWRAP_TEMPLATE, CKA.DERIVE_TEMPLATE, CKA.WRAP_TEMPLATE])
    assert got == [{CKA.CLASS: CKO.SECRET_KEY, CKA.KEY_TYPE: CKK.AES, CKA.SENSITIVE: True,
                    CKA.LABEL: "wrapped", CKA.START_DATE: datetime.date(2025, 1, 1),
                    CKA.ALLOWED_MECHANISMS: [CKM.AES_GCM], VENDOR: b"\x07"},
                   {}, ll.UNAVAILABLE]
    first, second = fake.log()
    # Records for the nested types and lengths, then exact buffers under the types learnt.
    for record in first["args"]["pTemplate"]:
        assert (record["ulValueLen"], len(record["nested"])) == (16 * ATTRIBUTE, 16)
        assert {(n["null"], n["ulValueLen"]) for n in record["nested"]} == {(True, 0)}
    (array,) = second["args"]["pTemplate"]
    assert (array["type"], array["ulValueLen"]) == (CKA.UNWRAP_TEMPLATE, 7 * ATTRIBUTE)
    assert [(n["type"], n["null"], n["ulValueLen"]) for n in array["nested"]] == [
        (CKA.CLASS, False, ULONG), (CKA.KEY_TYPE, False, ULONG), (CKA.SENSITIVE, False, 1),
        (CKA.LABEL, False, 7), (CKA.START_DATE, False, 8), (CKA.ALLOWED_MECHANISMS, False, ULONG),
        (VENDOR, False, 1)]


def test_nested_values_that_do_not_fit_and_arrays_in_arrays_are_read_completely(session, fake, lib):
    items = [(CKA.LABEL, b"L" * 300), (CKA.DERIVE_TEMPLATE, [(CKA.SIGN, b"\x01"), (CKA.ID, b"\x02" * 400)])]
    fake.attribute_array(CKA.WRAP_TEMPLATE, items + [(CKA.CLASS, ulong(CKO.SECRET_KEY))] * 20)
    (got,) = lib.GetAttributeValue(session, 7, [CKA.WRAP_TEMPLATE])
    assert got == {CKA.LABEL: "L" * 300, CKA.DERIVE_TEMPLATE: {CKA.SIGN: True, CKA.ID: b"\x02" * 400},
                   CKA.CLASS: CKO.SECRET_KEY}
    last = fake.log()[-1]["args"]["pTemplate"][0]["nested"]
    assert [(n["type"], n["ulValueLen"]) for n in last] == [
        (CKA.LABEL, 300), (CKA.DERIVE_TEMPLATE, 2 * ATTRIBUTE)] + [(CKA.CLASS, ULONG)] * 20
    assert [(n["type"], n["ulValueLen"]) for n in last[1]["nested"]] == [(CKA.SIGN, 1), (CKA.ID, 400)]
    # More records than first offered: its length, its types and lengths, its values
    # and the records of the array inside, their values; all in one crossing.
    assert len(reads(fake)) == 5


def test_a_nested_value_past_its_room_raises_naming_its_path(watched, fake, lib):
    s, on = watched
    fake.attribute_array(CKA.WRAP_TEMPLATE, [(CKA.CLASS, ulong(1)), (CKA.LABEL, b"x")])
    on[1] = lambda: fake.attribute_array(CKA.WRAP_TEMPLATE, [(CKA.CLASS, ulong(1)), (CKA.LABEL, b"x", 4096)])
    fake.notify_during("GetAttributeValue", 1, 0)
    with pytest.raises(ll.CryptokiException,
                       match="CKA_WRAP_TEMPLATE > CKA_LABEL: the provider reported 4096 bytes for room of 1"):
        lib.GetAttributeValue(s, 7, [CKA.WRAP_TEMPLATE])


def test_a_nested_value_of_the_wrong_size_raises_naming_its_path(session, fake, lib):
    fake.attribute_array(CKA.DERIVE_TEMPLATE, [(CKA.WRAP_TEMPLATE, [(CKA.TOKEN, b"\x01\x00")])])
    with pytest.raises(ll.CryptokiException,
                       match="CKA_DERIVE_TEMPLATE > CKA_WRAP_TEMPLATE > CKA_TOKEN: the provider wrote 2 bytes"):
        lib.GetAttributeValue(session, 7, [CKA.DERIVE_TEMPLATE])


def script(fake, record):
    """Has the fake answer a logged template record with the same bytes."""
    def items(nested):
        return [(n["type"], items(n["nested"]) if "nested" in n else bytes.fromhex(n["value"]))
                for n in nested]
    if "nested" in record:
        fake.attribute_array(record["type"], items(record["nested"]))
    else:
        fake.attribute(record["type"], bytes.fromhex(record["value"]))


def test_what_a_template_sends_reads_back_as_the_same_values(session, fake, lib):
    template = {
        CKA.TOKEN: True, CKA.CLASS: CKO.SECRET_KEY, CKA.LABEL: "clé", CKA.ID: b"\x00\x01",
        CKA.START_DATE: datetime.date(2024, 2, 29), CKA.END_DATE: None, CKA.PUBLIC_EXPONENT: 2**100 + 1,
        CKA.ALLOWED_MECHANISMS: [CKM.AES_GCM], CKA.HSS_LMS_TYPES: [5, 6], CKA.VALIDATION_VERSION: (3, 2),
        CKA.WRAP_TEMPLATE: {CKA.CLASS: CKO.SECRET_KEY, CKA.LABEL: "in",
                            CKA.DERIVE_TEMPLATE: {CKA.SIGN: False, CKA.MODULUS: 65537}},
    }
    lib.CreateObject(session, template)
    for record in sent(fake):
        script(fake, record)
    assert lib.GetAttributeValue(session, 7, list(template)) == list(template.values())


# ---- the markers ----------------------------------------------------------------

@pytest.mark.parametrize("name", ["SENSITIVE", "INVALID", "UNAVAILABLE"])
def test_markers_are_named_singletons_that_pickle_and_are_no_value(name):
    marker = getattr(ll, name)
    assert repr(marker) == "tarnel.lowlevel." + name and marker.name == name
    assert isinstance(marker, ll.Unreadable)
    assert pickle.loads(pickle.dumps(marker)) is marker
    assert copy.copy(marker) is marker and copy.deepcopy([marker])[0] is marker
    with pytest.raises(TypeError, match="could not be read"):
        bool(marker)
    with pytest.raises(TypeError):
        ll.Unreadable()
    assert len({ll.SENSITIVE, ll.INVALID, ll.UNAVAILABLE}) == 3


def test_importing_the_module_does_not_import_datetime():
    code = "import sys, tarnel.lowlevel; print('datetime' in sys.modules)"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "False"


# ---- allocations ------------------------------------------------------------------

CHILD = r"""
import ctypes, json, os, sys
from tarnel import CKA, CKK, CKM, CKO, lowlevel as ll
import fakep11

process = ctypes.CDLL(None)
lo = hi = None
for line in open("/proc/self/maps"):
    parts = line.split()
    if len(parts) >= 6 and parts[5] == os.path.realpath(ll.__file__) and "x" in parts[1]:
        a, b = (int(x, 16) for x in parts[0].split("-"))
        lo, hi = a if lo is None else min(lo, a), b if hi is None else max(hi, b)
process.failalloc_target.argtypes = [ctypes.c_size_t, ctypes.c_size_t]
process.failalloc_arm.argtypes = [ctypes.c_long]
process.failalloc_seen.restype = ctypes.c_long
process.failalloc_target(lo, hi)

fake = fakep11.Fake(sys.argv[1])
fake.reset()
fake.attribute(CKA.LABEL, b"L" * 100)
fake.attribute_array(CKA.WRAP_TEMPLATE, [(CKA.ID, b"\x01" * 40), (CKA.DERIVE_TEMPLATE, [(CKA.SIGN, b"\x01")])])
lib = ll.Library(sys.argv[1])
lib.Initialize()
s = lib.OpenSession(1)
integers = {CKA.CLASS: CKO.SECRET_KEY, CKA.KEY_TYPE: CKK.AES, CKA.VALUE_LEN: 32, CKA.TOKEN: True,
            CKA.SENSITIVE: True, CKA.EXTRACTABLE: False, CKA.ENCRYPT: True, CKA.DECRYPT: 1}
mixed = {**integers, CKA.LABEL: "x" * 40, CKA.ALLOWED_MECHANISMS: [CKM.AES_GCM] * 3,
         CKA.WRAP_TEMPLATE: {CKA.ID: b"\x02" * 20, CKA.DERIVE_TEMPLATE: [(CKA.SIGN, True)]}}
cases = {
    "integers": lambda: lib.CreateObject(s, integers),
    "mixed": lambda: lib.CreateObject(s, mixed),
    "read": lambda: lib.GetAttributeValue(s, 7, [CKA.CLASS, CKA.LABEL, CKA.WRAP_TEMPLATE] * 9),
}
report = {}
for name, case in cases.items():
    process.failalloc_arm(1 << 30)
    case()
    counted = process.failalloc_seen()
    outcomes = []
    for k in range(counted):
        process.failalloc_arm(k)
        try:
            case()
            outcomes.append("succeeded")
        except MemoryError:
            outcomes.append("MemoryError")
        process.failalloc_disarm()
        case()  # and everything works again
    report[name] = [counted, outcomes]
print(json.dumps(report))
"""


def test_allocations_an_integer_template_makes_one_and_each_failure_is_a_memory_error(fake_paths):
    import leakcheck

    env = dict(os.environ)
    support = pathlib.Path(leakcheck.__file__).parent
    env["PYTHONPATH"] = os.pathsep.join([str(support)] + [p for p in sys.path if p])
    env["LD_PRELOAD"] = " ".join(p for p in [leakcheck.build_failalloc(pathlib.Path(fake_paths[0]).parent),
                                             env.get("LD_PRELOAD", "")] if p)
    env["ASAN_OPTIONS"] = ":".join(p for p in [env.get("ASAN_OPTIONS", ""), "verify_asan_link_order=0"] if p)
    done = subprocess.run([sys.executable, "-c", CHILD, fake_paths[0]], capture_output=True, text=True,
                          env=env, timeout=120)
    assert done.returncode == 0, done.stderr[-3000:]
    report = json.loads(done.stdout)
    assert report["integers"] == [1, ["MemoryError"]]  # the block: values live in it
    for name in ("mixed", "read"):
        counted, outcomes = report[name]
        assert counted > 3 and outcomes == ["MemoryError"] * counted, name


def _nested(depth):
    template = {CKA.SIGN: True}
    for _ in range(depth):
        template = {CKA.WRAP_TEMPLATE: template}
    return template


def test_nesting_is_bounded_whatever_the_recursion_limit(session, fake, lib):
    """Others raise the interpreter's limit (mypy sets 2^14); the C stack must
    not be what stops a deep template."""
    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(100000)
    try:
        lib.CreateObject(session, _nested(15))
        with pytest.raises(RecursionError, match="deeper than 16 levels"):
            lib.CreateObject(session, _nested(5000))
    finally:
        sys.setrecursionlimit(limit)
    assert fake.calls("CreateObject") == 1
