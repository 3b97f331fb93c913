"""Data operations on the fake provider: what the provider sees, in which order,
and how the size query and the second call make the result."""
import pytest

S, S_SEEN = -2, 0xFFFFFFFE      # a session handle with the top bit set
KEY, KEY_SEEN = -1, 0xFFFFFFFF
RSA_PKCS = {"mechanism": 1, "parameter": b"never sent"}
MECH_SEEN = {"mechanism": 1, "pParameter": None, "ulParameterLen": 0, "parameter": None}

INITS = ["EncryptInit", "DecryptInit", "SignInit", "SignRecoverInit", "VerifyInit",
         "VerifyRecoverInit", "DigestInit"]

# name -> (arguments after the session, the provider's arguments after hSession)
FEEDS = {
    "DigestUpdate": ((b"\x00part",), ["0070617274", 5]),
    "DigestKey": ((KEY,), [KEY_SEEN]),
    "SignUpdate": ((bytearray(b"ab"),), ["6162", 2]),
    "Verify": ((b"data", memoryview(b"\x00sig")), ["64617461", 4, "00736967", 4]),
    "VerifyUpdate": (("\u00e9",), ["c3a9", 2]),  # a str goes as its UTF-8 bytes
    "VerifyFinal": ((b"",), ["", 0]),           # empty, but a real pointer
}

# name -> the text of its MemoryError; finals take the session alone
OUTPUTS = {
    "Encrypt": "encrypted data", "EncryptUpdate": "encrypted", "EncryptFinal": "encrypted data",
    "Decrypt": "plaintext data", "DecryptUpdate": "plaintext data", "DecryptFinal": "encrypted",
    "Digest": "digest", "DigestFinal": "digest",
    "Sign": "signature", "SignFinal": "signature", "SignRecover": "signature",
    "VerifyRecover": "data",
    "DigestEncryptUpdate": "encrypted data", "DecryptDigestUpdate": "plaintext data",
    "SignEncryptUpdate": "encrypted data", "DecryptVerifyUpdate": "plaintext data",
}
FINALS = {"EncryptFinal", "DecryptFinal", "DigestFinal", "SignFinal"}


def output_args(name):
    return (S,) if name in FINALS else (S, b"in\x00")


def input_seen(name):
    return [] if name in FINALS else ["696e00", 3]


@pytest.mark.parametrize("name", INITS)
def test_init_functions(ck, fake, name):
    keyed = name != "DigestInit"
    assert getattr(ck, name)(S, RSA_PKCS, *([KEY] if keyed else [])) is None
    seen = fake.last(name)
    assert list(seen.values()) == [S_SEEN, MECH_SEEN] + ([KEY_SEEN] if keyed else [])
    fake.rv(name, 0x70)
    with pytest.raises(ck.Emechanism_invalid):
        getattr(ck, name)(S, RSA_PKCS, *([KEY] if keyed else []))
    assert fake.calls(name) == 2


@pytest.mark.parametrize("name", FEEDS)
def test_functions_without_output(ck, fake, name):
    args, seen = FEEDS[name]
    assert getattr(ck, name)(S, *args) is None
    assert list(fake.last(name).values()) == [S_SEEN] + seen
    assert fake.calls(name) == 1


@pytest.mark.parametrize("name", ["Verify", "VerifyFinal"])
@pytest.mark.parametrize("rv, cls", [(0xC0, "Esignature_invalid"), (0xC1, "Esignature_len_range")])
def test_failed_verification_raises(ck, fake, name, rv, cls):
    fake.rv(name, rv)
    with pytest.raises(getattr(ck, cls)):
        getattr(ck, name)(S, *FEEDS[name][0])


@pytest.mark.parametrize("name", OUTPUTS)
def test_output_size_query_then_second_call(ck, fake, name):
    fake.output(name, b"\x00out\x00")
    assert getattr(ck, name)(*output_args(name)) == b"\x00out\x00"
    query, second = [e["args"] for e in fake.log()]
    assert list(query.values()) == [S_SEEN] + input_seen(name) + [None, 0]
    assert list(second.values()) == [S_SEEN] + input_seen(name) + [True, 5]


def _shorter(fake, name):
    fake.output(name, b"abcdef")
    fake.length(name, 2, nth=1)


def _over(fake, name):
    fake.output(name, b"abc")
    fake.length(name, 9, nth=1)


SCENARIOS = {
    # how the fake answers -> (result or exception class, message, provider calls)
    "shorter second length": (_shorter, b"ab", None, 2),
    "zero length": (lambda f, n: f.output(n, b""), b"", None, 2),
    "size query fails": (lambda f, n: f.rv(n, 0x30, nth=0), "Edevice_error", None, 1),
    "second call fails": (lambda f, n: f.rv(n, 0x150, nth=1), "Ebuffer_too_small", None, 2),
    "more than the buffer": (_over, "CryptokiException",
                             "C_%s reported 9 bytes for a buffer of 3 bytes", 2),
}


@pytest.mark.parametrize("scenario", SCENARIOS)
@pytest.mark.parametrize("name", OUTPUTS)
def test_output_scenarios(ck, fake, name, scenario):
    plan, want, message, calls = SCENARIOS[scenario]
    plan(fake, name)
    if isinstance(want, bytes):
        assert getattr(ck, name)(*output_args(name)) == want
        assert list(fake.last(name).values())[-2] is True  # a real buffer, even for 0
    else:
        with pytest.raises(getattr(ck, want)) as info:
            getattr(ck, name)(*output_args(name))
        assert type(info.value) is getattr(ck, want)
        if message:
            assert info.value.args == (message % name,)
    assert fake.calls(name) == calls


@pytest.mark.parametrize("reported, shown", [(2**40, "1099511627776"), (2**64 - 1, "-1")])
@pytest.mark.parametrize("name", OUTPUTS)
def test_output_buffer_refused(ck, fake, name, reported, shown):
    fake.length(name, reported, nth=0)
    with pytest.raises(MemoryError) as info:
        getattr(ck, name)(*output_args(name))
    assert info.value.args == ("calloc(1,%s): Can't allocate %s buffer!" % (shown, OUTPUTS[name]),)
    assert fake.calls(name) == 1


def test_empty_input_is_a_real_pointer_in_both_calls(ck, fake):
    assert ck.Encrypt(S, b"") == b""
    for entry in fake.log():
        assert entry["args"]["pData"] == "" and entry["args"]["ulDataLen"] == 0


ALL = {
    **{n: (S, RSA_PKCS, KEY) for n in INITS if n != "DigestInit"},
    "DigestInit": (S, RSA_PKCS),
    **{n: (S,) + FEEDS[n][0] for n in FEEDS},
    **{n: output_args(n) for n in OUTPUTS},
}


@pytest.mark.parametrize("name", ALL)
def test_wrong_arguments_fail_in_the_parser(ck, fake, name):
    good = ALL[name]
    for bad in [good[:-1], good + (b"x",), ("1",) + good[1:], (2**64,) + good[1:]]:
        with pytest.raises((TypeError, OverflowError)):
            getattr(ck, name)(*bad)
    assert fake.calls(name) == 0


@pytest.mark.parametrize("name", ALL)
def test_member_left_null_is_not_called(ck, fake, name):
    fake.null(name)
    with pytest.raises(ck.Efunction_not_supported):
        getattr(ck, name)(*ALL[name])
