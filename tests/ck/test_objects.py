"""Object functions and search against the fake provider: argument order,
handles both ways, results, and what every path leaves behind."""
import ctypes

import pytest

from leakcheck import assert_no_growth

ULONG = ctypes.sizeof(ctypes.c_ulong)
LABEL, CLASS, MODULUS = 0x3, 0x0, 0x120

# (call, the provider's arguments besides templates and output pointers)
CALLS = [
    (lambda ck: ck.CreateObject(-5, [(LABEL, b"x")]), "CreateObject",
     {"hSession": 0xFFFFFFFB, "ulCount": 1}),
    (lambda ck: ck.CopyObject(7, -2**31, [(LABEL, b"x"), (CLASS, 1)]), "CopyObject",
     {"hSession": 7, "hObject": 2**31, "ulCount": 2}),
    (lambda ck: ck.DestroyObject(7, 2**32 + 1), "DestroyObject",
     {"hSession": 7, "hObject": 2**32 + 1}),
    (lambda ck: ck.GetObjectSize(7, 9), "GetObjectSize", {"hSession": 7, "hObject": 9}),
    (lambda ck: ck.GetAttributeValue(7, 9, [(LABEL, None)]), "GetAttributeValue",
     {"hSession": 7, "hObject": 9, "ulCount": 1}),
    (lambda ck: ck.SetAttributeValue(7, -1, None), "SetAttributeValue",
     {"hSession": 7, "hObject": 0xFFFFFFFF, "ulCount": 0}),
    (lambda ck: ck.FindObjectsInit(7, [(CLASS, 3)]), "FindObjectsInit",
     {"hSession": 7, "ulCount": 1}),
    (lambda ck: ck.FindObjects(7, 3), "FindObjects", {"hSession": 7, "ulMaxObjectCount": 3}),
    (lambda ck: ck.FindObjectsFinal(-2), "FindObjectsFinal", {"hSession": 0xFFFFFFFE}),
]


@pytest.mark.parametrize("call, name, expected", CALLS, ids=[c[1] for c in CALLS])
def test_arguments_reach_the_provider_in_order(ck, fake, call, name, expected):
    call(ck)
    (entry,) = fake.log()
    assert entry["fn"] == "C_" + name
    args = entry["args"]
    assert {k: args[k] for k in expected} == expected


@pytest.mark.parametrize("call, name, expected", CALLS, ids=[c[1] for c in CALLS])
@pytest.mark.parametrize("rv, cls", [(0xB3, "Esession_handle_invalid"),
                                     (0x54, "Efunction_not_supported")])
def test_provider_codes_raise(ck, fake, call, name, expected, rv, cls):
    if rv == 0x54:
        fake.null(name)  # never called: answered as not supported
    else:
        fake.rv(name, rv)
    with pytest.raises(getattr(ck, cls)):
        call(ck)
    assert fake.calls(name) == (0 if rv == 0x54 else 1)


@pytest.mark.parametrize("args", [
    ("CreateObject", (1,)), ("CopyObject", (1, [(LABEL, b"")])), ("DestroyObject", (1, "2")),
    ("GetObjectSize", (1, 2, 3)), ("GetAttributeValue", (2**64, 1, None)),
    ("SetAttributeValue", (1, -2**31 - 1, None)), ("FindObjectsInit", (None, None)),
    ("FindObjects", (1, 2.0)), ("FindObjectsFinal", ()),
])
def test_wrong_arguments_are_the_parsers(ck, fake, args):
    name, values = args
    with pytest.raises((TypeError, OverflowError)):
        getattr(ck, name)(*values)
    assert fake.calls(name) == 0


@pytest.mark.parametrize("name, planned, expected", [
    ("CreateObject", 0x80000000, -2147483648),
    ("CopyObject", 2**32 + 5, 2**32 + 5),
    ("GetObjectSize", 2**(8 * ULONG) - 2, -2),
    ("GetObjectSize", 4096, 4096),
])
def test_handles_and_sizes_come_back_by_the_host_rule(ck, fake, name, planned, expected):
    fake.output(name, [planned])
    call = {"CreateObject": lambda: ck.CreateObject(1, None),
            "CopyObject": lambda: ck.CopyObject(1, 2, None),
            "GetObjectSize": lambda: ck.GetObjectSize(1, 2)}[name]
    assert call() == expected


def test_search_returns_handles_in_order_until_none(ck, fake):
    fake.output("FindObjects", [5, 2**31, 2**32 - 1, 7, 2**32])
    ck.FindObjectsInit(1, None)
    batches = []
    while True:
        found = ck.FindObjects(1, 2)
        if not found:
            break
        batches.append(found)
    assert found is None
    assert batches == [[5, -2147483648], [-1, 7], [2**32]]
    ck.FindObjectsFinal(1)
    # Negative handles go back to the provider as they came.
    ck.DestroyObject(1, batches[0][1])
    ck.GetAttributeValue(1, batches[1][0], None)
    assert fake.last("DestroyObject")["hObject"] == 2**31
    assert fake.last("GetAttributeValue")["hObject"] == 0xFFFFFFFF


@pytest.mark.parametrize("maximum", [1, 63, 64, 65, 1000, 1500])
def test_batches_of_every_size(ck, fake, maximum):
    handles = list(range(1000, 2000))
    fake.output("FindObjects", handles)
    ck.FindObjectsInit(1, None)
    assert ck.FindObjects(1, maximum) == handles[:maximum]
    assert fake.last("FindObjects")["ulMaxObjectCount"] == maximum


@pytest.mark.parametrize("maximum, claimed, expected", [
    (0, None, None),     # asked for nothing, finds nothing
    (0, 3, None),        # claims more than its room of 0
    (2, 10, [11, 12]),   # the first `maximum`, never past the buffer
    (3, 0, None),
])
def test_found_counts(ck, fake, maximum, claimed, expected):
    fake.output("FindObjects", [11, 12, 13, 14], nth=0)
    if claimed is not None:
        fake.length("FindObjects", claimed)
    assert ck.FindObjects(1, maximum) == expected
    assert fake.last("FindObjects")["ulMaxObjectCount"] == maximum


@pytest.mark.parametrize("maximum, shown", [
    (-1, "-1"), (-2**31, "-2147483648"), (2**31, "-2147483648"), (2**32 - 1, "-1"),
    (2**40, "1099511627776"),
])
def test_maximum_of_two_to_the_31_or_more(ck, fake, maximum, shown):
    with pytest.raises(MemoryError) as info:
        ck.FindObjects(1, maximum)
    assert str(info.value) == "Can't allocate object list of %s elements" % shown
    assert fake.calls("FindObjects") == 0


def test_get_attribute_value_of_none_is_an_empty_list(ck, fake):
    assert ck.GetAttributeValue(1, 2, None) == []
    assert fake.last("GetAttributeValue")["pTemplate"] is None


# Paths the leak harness does not take: a read-back that fails after the
# provider answered, and handle buffers too large for the stack.
@pytest.mark.parametrize("path", ["unreadable", "search", "search error"])
def test_every_path_releases_what_it_took(ck, fake, path):
    fake.quiet(True)  # the log would grow on its own
    fake.attribute(LABEL, b"a label")
    fake.attribute(MODULUS, bytes(range(200)))
    fake.attribute(CLASS, b"\x01\x02\x03")  # a length no integer has
    fake.output("FindObjects", list(range(3000)))
    if path == "search error":
        fake.rv("FindObjects", 0x91)
    template = [(LABEL, None), (MODULUS, None), (CLASS, 0), (0x11, b"v" * 64)]

    def action():
        if path == "unreadable":
            with pytest.raises(ck.CryptokiException, match="has an integer value of 3 bytes"):
                ck.GetAttributeValue(1, 2, template)
            return
        ck.FindObjectsInit(1, template)
        if path == "search":
            assert len(ck.FindObjects(1, 3000)) == 3000
        else:
            with pytest.raises(ck.Eoperation_not_initialized):
                ck.FindObjects(1, 3000)

    assert_no_growth(action, rounds=1000)
