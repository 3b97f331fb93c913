"""Mechanism dictionaries: the supported set, its neighbours, and what is refused how."""
import collections
import ctypes
import ctypes.util
import sys

import pytest

SUPPORTED = {
    "RSA_PKCS_KEY_PAIR_GEN": 0x0, "RSA_PKCS": 0x1, "RSA_9796": 0x2, "RSA_X_509": 0x3,
    "MD2_RSA_PKCS": 0x4, "MD5_RSA_PKCS": 0x5, "SHA1_RSA_PKCS": 0x6, "DSA_KEY_PAIR_GEN": 0x10,
    "DSA": 0x11, "DSA_SHA1": 0x12, "DES_KEY_GEN": 0x120, "FORTEZZA_TIMESTAMP": 0x1020,
    "ECDSA": 0x1041,
}

# Neighbours of the set and the digests; none carries a parameter, all are refused.
NEIGHBOURS = [0x7, 0x8, 0x9, 0xF, 0x13, 0x11F, 0x121, 0x1040, 0x1042, 0x200, 0x210, 0x220]


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


@pytest.mark.parametrize("name", sorted(SUPPORTED))
def test_supported_types_reach_the_provider_without_parameter(ck, fake, name):
    assert ck.CKM[name] == SUPPORTED[name]
    ck.DigestInit(3, {"mechanism": ck.CKM[name], "parameter": b"ignored", 7: 8})
    assert fake.last("DigestInit") == {
        "hSession": 3,
        "pMechanism": {"mechanism": SUPPORTED[name], "pParameter": None, "ulParameterLen": 0,
                       "parameter": None},
    }


@pytest.mark.parametrize("mechanism", [
    collections.OrderedDict(mechanism=1),
    type("Sub", (dict,), {})(mechanism=1),
    {"mechanism": True},
    {"mechanism": Index(1)},
])
def test_dictionary_kinds_and_integer_kinds(ck, fake, mechanism):
    ck.DigestInit(1, mechanism)
    assert fake.last("DigestInit")["pMechanism"]["mechanism"] == 1


@pytest.mark.parametrize("value, shown", [
    *[(v, str(v)) for v in NEIGHBOURS],
    (-2147483648, "-2147483648"),   # VENDOR_DEFINED, 0x80000000
    (2**31, "-2147483648"),         # the same type given as a positive int
    (-1, "-1"),
    (2**32 + 1, "4294967297"),      # never truncated onto RSA_PKCS
    (2**64 - 2, "-2"),
    (2**64, "-1"),                  # beyond any CK_ULONG
    (-2**31 - 1, "-1"),
    ("1", "-1"),
    (b"\x01", "-1"),
    (1.0, "-1"),
    (None, "-1"),
    (Index(2**70), "-1"),
])
def test_refused_types(ck, fake, value, shown):
    with pytest.raises(ck.CryptokiException) as info:
        ck.DigestInit(1, {"mechanism": value})
    assert type(info.value) is ck.CryptokiException
    assert info.value.args == ("Unsupported mechanism type '%s'" % shown,)
    assert fake.calls("DigestInit") == 0


@pytest.mark.parametrize("mechanism, cls, message", [
    ([("mechanism", 1)], TypeError, "Mechanism must be a dictionary"),
    ((("mechanism", 1),), TypeError, "Mechanism must be a dictionary"),
    (None, TypeError, "Mechanism must be a dictionary"),
    (1, TypeError, "Mechanism must be a dictionary"),
    (type(vars(int))(dict(mechanism=1)), TypeError, "Mechanism must be a dictionary"),
    ({}, KeyError, "Can't find mechanism type"),
    ({"Mechanism": 1, b"mechanism": 1}, KeyError, "Can't find mechanism type"),
    # The dictionary's own lookup: a subclass's __missing__ is not consulted.
    (collections.defaultdict(lambda: 1), KeyError, "Can't find mechanism type"),
])
def test_refused_dictionaries(ck, fake, mechanism, cls, message):
    with pytest.raises(cls) as info:
        ck.EncryptInit(1, mechanism, 2)
    assert type(info.value) is cls
    assert info.value.args == (message,)
    assert fake.calls("EncryptInit") == 0


def test_value_survives_an_index_that_empties_the_dictionary(ck, fake):
    mechanism = {}

    class Vanishing:
        def __index__(self):
            mechanism.clear()  # drops the dictionary's reference to this value
            return 2**63  # past the first conversion attempt, so it is asked again

    mechanism["mechanism"] = Vanishing()
    with pytest.raises(ck.CryptokiException, match=r"^Unsupported mechanism type '9223372036854775808'$"):
        ck.DigestInit(1, mechanism)


def test_later_argument_fails_after_the_mechanism_converted(ck, fake):
    with pytest.raises(TypeError):
        ck.EncryptInit(1, {"mechanism": 1}, "key")
    with pytest.raises(TypeError):
        ck.WrapKey(1, {"mechanism": 1}, 2)
    assert fake.calls("EncryptInit") == fake.calls("WrapKey") == 0


def _heap_in_use():
    libc = ctypes.CDLL(ctypes.util.find_library("c"))
    if not hasattr(libc, "mallinfo2"):
        pytest.skip("no mallinfo2 in this C library")

    class Mallinfo2(ctypes.Structure):
        _fields_ = [(n, ctypes.c_size_t) for n in
                    "arena ordblks smblks hblks hblkhd usmblks fsmblks uordblks fordblks keepcost".split()]

    libc.mallinfo2.restype = Mallinfo2
    return lambda: libc.mallinfo2().uordblks


def test_records_and_buffers_released_on_every_path(ck, fake):
    """Success, a refused type, a later argument or template that fails, a
    provider error and a refused output buffer: none of them may keep the
    record or a buffer (or free one twice)."""
    in_use = _heap_in_use()
    fake.quiet()  # the fake's log would grow the heap
    fake.rv("VerifyInit", 0x5)
    fake.length("WrapKey", 2**40)

    def paths():
        ck.SignInit(1, {"mechanism": 1}, 2)
        ck.Sign(1, b"data")
        for bad in ({"mechanism": 0x220}, None):
            with pytest.raises((ck.CryptokiException, TypeError)):
                ck.SignInit(1, bad, 2)
        with pytest.raises(TypeError):
            ck.SignInit(1, {"mechanism": 1}, "key")
        with pytest.raises(ck.Egeneral_error):
            ck.VerifyInit(1, {"mechanism": 1}, 2)
        with pytest.raises(TypeError):
            ck.GenerateKeyPair(1, {"mechanism": 0}, [(3, b"label")], "not a list")
        with pytest.raises(MemoryError):
            ck.WrapKey(1, {"mechanism": 1}, 2, 3)

    for _ in range(200):  # settle the interpreter's own caches
        paths()
    before, blocks = in_use(), sys.getallocatedblocks()
    for _ in range(20000):
        paths()
    # A leaked record or buffer per path would be well over a megabyte by now,
    # a leaked host object 20000 blocks.
    assert in_use() - before < 256 * 1024
    assert sys.getallocatedblocks() - blocks < 10000
