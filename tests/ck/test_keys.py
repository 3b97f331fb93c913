"""Key management and random numbers on the fake provider."""
import os
import subprocess
import sys
import textwrap

import pytest

S, S_SEEN = -2, 0xFFFFFFFE  # a session handle with the top bit set
DES_KEY_GEN = {"mechanism": 0x120}
MECH_SEEN = {"mechanism": 0x120, "pParameter": None, "ulParameterLen": 0, "parameter": None}
WRAPPED = b"\x00ab\x00"

# The functions whose last argument is one template, with the arguments before it
# and what the provider sees before pTemplate.
WITH_TEMPLATE = {
    "GenerateKey": ((S, DES_KEY_GEN), [S_SEEN, MECH_SEEN]),
    "UnwrapKey": ((S, DES_KEY_GEN, 5, WRAPPED), [S_SEEN, MECH_SEEN, 5, "00616200", 4]),
    "DeriveKey": ((S, DES_KEY_GEN, -1), [S_SEEN, MECH_SEEN, 0xFFFFFFFF]),
}


@pytest.mark.parametrize("name", WITH_TEMPLATE)
def test_template_functions_with_none(ck, fake, name):
    before, seen = WITH_TEMPLATE[name]
    fake.output(name, [0xFFFFFFFE])
    assert getattr(ck, name)(*before, None) == -2
    assert list(fake.last(name).values()) == seen + [None, 0, True]


@pytest.mark.parametrize("template, seen", [
    ([], ([], 0)),
    ([(0x3, b"k\x00y")], ([{"type": 3, "null": False, "ulValueLen": 3, "zero": False,
                             "value": "6b0079"}], 1)),
])
@pytest.mark.parametrize("name", WITH_TEMPLATE)
def test_template_functions_with_a_list(ck, fake, name, template, seen):
    before, head = WITH_TEMPLATE[name]
    getattr(ck, name)(*before, template)
    assert list(fake.last(name).values()) == head + list(seen) + [True]


@pytest.mark.parametrize("name", [*WITH_TEMPLATE, "GenerateKeyPair"])
def test_template_refused_before_the_call(ck, fake, name):
    before = WITH_TEMPLATE.get(name, ((S, {"mechanism": 0}),))[0]
    extra = [None] if name == "GenerateKeyPair" else []
    with pytest.raises(TypeError) as info:
        getattr(ck, name)(*before, ((0x3, b"k"),), *extra)
    assert info.value.args == ("Template must be an attribute list",)
    assert fake.calls(name) == 0


@pytest.mark.parametrize("name", WITH_TEMPLATE)
def test_provider_error_after_a_converted_template(ck, fake, name):
    fake.rv(name, 0xD1)
    with pytest.raises(ck.Etemplate_inconsistent):
        getattr(ck, name)(*WITH_TEMPLATE[name][0], [(0x3, b"k")])


def test_generate_key_pair_public_first(ck, fake):
    fake.output("GenerateKeyPair", [7, 0xFFFFFFFF])
    assert ck.GenerateKeyPair(S, {"mechanism": 0}, None, None) == (7, -1)
    assert list(fake.last("GenerateKeyPair").values()) == [
        S_SEEN, dict(MECH_SEEN, mechanism=0), None, 0, None, 0, True, True]
    ck.GenerateKeyPair(S, {"mechanism": 0}, [(0x3, b"pub")], [])
    seen = fake.last("GenerateKeyPair")
    assert (seen["ulPublicKeyAttributeCount"], seen["pPrivateKeyTemplate"]) == (1, [])


def test_generate_key_pair_private_template_untouched_after_public_error(ck, fake):
    looked = []

    class Spy:
        def __bytes__(self):
            looked.append(self)
            return b"\x01\x00\x01"

    Spy.__number__inst = True  # in the class body the name would be mangled
    private = [(ck.CKA["PUBLIC_EXPONENT"], Spy())]
    ck.GenerateKeyPair(S, {"mechanism": 0}, [], private)
    assert len(looked) == 1  # the spy does see a conversion
    with pytest.raises(TypeError, match="^Template must be an attribute list$"):
        ck.GenerateKeyPair(S, {"mechanism": 0}, "not a list", private)
    assert len(looked) == 1 and fake.calls("GenerateKeyPair") == 1


def test_wrap_key_order_and_result(ck, fake):
    assert ck.WrapKey(S, DES_KEY_GEN, 5, -1) == b"\x5a" * 16
    query, second = [e["args"] for e in fake.log()]
    assert list(query.values()) == [S_SEEN, MECH_SEEN, 5, 0xFFFFFFFF, None, 0]
    assert list(second.values()) == [S_SEEN, MECH_SEEN, 5, 0xFFFFFFFF, True, 16]


@pytest.mark.parametrize("plan, want, calls", [
    (lambda f: f.output("WrapKey", b""), b"", 2),
    (lambda f: (f.output("WrapKey", b"wrapped"), f.length("WrapKey", 3, nth=1)), b"wra", 2),
    (lambda f: f.rv("WrapKey", 0x60, nth=0), "Ekey_handle_invalid", 1),
    (lambda f: f.rv("WrapKey", 0x113, nth=1), "Ewrapping_key_handle_invalid", 2),
    (lambda f: f.length("WrapKey", 2**40, nth=0),
     "calloc(1,1099511627776): Can't allocate wrapped key buffer!", 1),
])
def test_wrap_key_answers(ck, fake, plan, want, calls):
    plan(fake)
    if isinstance(want, bytes):
        assert ck.WrapKey(S, DES_KEY_GEN, 5, 6) == want
    elif want.startswith("calloc"):
        with pytest.raises(MemoryError) as info:
            ck.WrapKey(S, DES_KEY_GEN, 5, 6)
        assert info.value.args == (want,)
    else:
        with pytest.raises(getattr(ck, want)):
            ck.WrapKey(S, DES_KEY_GEN, 5, 6)
    assert fake.calls("WrapKey") == calls


@pytest.mark.parametrize("seed, seen", [(b"", ["", 0]), ("s\u00e9", ["73c3a9", 3]),
                                        (bytearray(b"\x00\x01"), ["0001", 2])])
def test_seed_random(ck, fake, seed, seen):
    assert ck.SeedRandom(S, seed) is None
    assert list(fake.last("SeedRandom").values()) == [S_SEEN] + seen


@pytest.mark.parametrize("count, planned, want", [
    (0, None, b""),
    (5, None, b"\x42" * 5),
    (5, b"\x01\x02", b"\x01\x02\x00\x00\x00"),  # what the provider left unwritten reads zero
])
def test_generate_random(ck, fake, count, planned, want):
    if planned is not None:
        fake.output("GenerateRandom", planned)
    assert ck.GenerateRandom(S, count) == want
    assert list(fake.last("GenerateRandom").values()) == [S_SEEN, True, count]


@pytest.mark.parametrize("count", [2**31, -1, -2**31, 2**32 - 1, 2**40, 2**64 - 1])
def test_generate_random_count_too_large(ck, fake, count):
    with pytest.raises(MemoryError) as info:
        ck.GenerateRandom(S, count)
    assert info.value.args == ("Can't allocate buffer",)
    assert fake.calls("GenerateRandom") == 0


def test_generate_random_buffer_refused_by_the_system(ck, fake_paths):
    """Below the fixed limit the allocation itself may fail: under a tight
    address-space limit 2^31 - 1 bytes cannot be had."""
    script = textwrap.dedent("""
        import resource, sys, _ck
        _ck.OpenLibrary(sys.argv[1])
        with open("/proc/self/status") as f:
            vm = next(int(l.split()[1]) * 1024 for l in f if l.startswith("VmSize:"))
        resource.setrlimit(resource.RLIMIT_AS, (vm + (256 << 20), resource.RLIM_INFINITY))
        try:
            _ck.GenerateRandom(1, 2**31 - 1)
        except MemoryError as e:
            print(e.args)
        print(len(_ck.GenerateRandom(1, 1 << 20)))
    """)
    done = subprocess.run([sys.executable, "-c", script, fake_paths[0]], env=os.environ,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split("\n")[:2] == ["(\"Can't allocate buffer\",)", "1048576"]


ALL = {
    **{n: WITH_TEMPLATE[n][0] + (None,) for n in WITH_TEMPLATE},
    "GenerateKeyPair": (S, {"mechanism": 0}, None, None),
    "WrapKey": (S, DES_KEY_GEN, 5, 6),
    "SeedRandom": (S, b"seed"),
    "GenerateRandom": (S, 4),
}


@pytest.mark.parametrize("name", ALL)
def test_wrong_arguments_fail_in_the_parser(ck, fake, name):
    good = ALL[name]
    for bad in [good[:-1], good + (None,), ("1",) + good[1:], (2**64,) + good[1:]]:
        with pytest.raises((TypeError, OverflowError)):
            getattr(ck, name)(*bad)
    if len(good) > 2 and isinstance(good[1], dict):
        with pytest.raises(ck.CryptokiException, match="^Unsupported mechanism type '544'$"):
            getattr(ck, name)(good[0], {"mechanism": 0x220}, *good[2:])
    assert fake.calls(name) == 0


@pytest.mark.parametrize("name", ALL)
def test_provider_error_and_null_member(ck, fake, name):
    fake.rv(name, 0x3)
    with pytest.raises(ck.Eslot_id_invalid):
        getattr(ck, name)(*ALL[name])
    fake.null(name)
    with pytest.raises(ck.Efunction_not_supported):
        getattr(ck, name)(*ALL[name])
