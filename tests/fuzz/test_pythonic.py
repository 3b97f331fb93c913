"""The Pythonic API with drawn arguments on the fake provider: find and get with
attributes of any name and value, generate_key and generate_keypair with drawn
options, sign, verify, encrypt and decrypt with drawn mechanisms, options and data on
RSA, EC and AES keys.  Whatever is drawn, the layer returns, or raises one of its
documented kinds (a CryptokiException, a LookupError, TypeError, ValueError,
OverflowError); after a refusal of an argument the provider got no call carrying the
half-built template or mechanism, an operation begun is ended, and no message shows
the PIN, the data or the key bytes drawn."""
from hypothesis import given
from hypothesis import strategies as st

import tarnelcalls
from fuzzing import FUZZ, RAN
from tarnel import CKA, CKK, CKM, CryptokiException, mech
from tarnel._algorithms import CURVES

SECRET = tarnelcalls.SECRET
DOCUMENTED = (CryptokiException, LookupError, TypeError, ValueError, OverflowError)
ENDS = ("C_SessionCancel", "C_SignFinal", "C_VerifyFinal", "C_EncryptFinal", "C_DecryptFinal")

names = st.one_of(st.sampled_from(sorted(name.lower() for name, _ in CKA.items())),
                  st.from_regex(r"[a-z_]{1,12}", fullmatch=True))
values = st.one_of(st.none(), st.booleans(), st.integers(-2**70, 2**70), st.text(max_size=8),
                   st.binary(max_size=16), st.just(SECRET), st.dates(), st.floats(),
                   st.lists(st.integers(0, 2**40), max_size=3), st.just(object()),
                   st.dictionaries(st.sampled_from([CKA.SIGN, CKA.LABEL]), st.booleans(),
                                   max_size=2))
key_types = st.one_of(st.sampled_from([CKK.AES, CKK.RSA, CKK.EC, CKK.EC_EDWARDS,
                                       CKK.GENERIC_SECRET, CKK.EC_MONTGOMERY, CKK.DES3]),
                      st.sampled_from(["aes", "RSA", "ec", "nokey", ""]),
                      st.integers(-5, 2**64), st.just(None), st.just(2.5))
usages = st.one_of(st.none(), st.lists(st.sampled_from(
    ["sign", "verify", "encrypt", "decrypt", "wrap", "unwrap", "derive", "fly", ""]),
    max_size=3).map(tuple), st.just("sign"), st.integers())
maybe = lambda s: st.one_of(st.none(), s)  # noqa: E731
junk = st.one_of(st.integers(-3, 3), st.text(max_size=4), st.just(object()), st.floats())


def made_calls(world):
    return [e["fn"] for e in world.fake.log()]


def secret_free(e):
    shown = str(e) + repr(e)
    return all(s not in shown for s in (SECRET.decode("latin-1"), SECRET.hex(),
                                        tarnelcalls.PIN, repr(SECRET)[2:-1]))


def judged(world, target, run, carrying, secret_given=True):
    """Runs; on a refusal of an argument, no call of `carrying` was made."""
    RAN[target] += 1
    world.fake.clear_log()
    try:
        run()
    except DOCUMENTED as e:
        assert not secret_given or secret_free(e), e
        if not isinstance(e, CryptokiException) and not isinstance(e, LookupError):
            made = made_calls(world)
            assert not set(made) & set(carrying), (e, made)
        return e
    return None


@FUZZ
@given(attributes=st.dictionaries(names, values, max_size=4), cls=st.sampled_from(
    [None, "Data", "PrivateKey", "SecretKey", 3, -1]), handles=st.lists(
    st.integers(1, 2**64 - 1), max_size=3), one=st.booleans())
def test_find_and_get_with_any_attributes(tarnel_world, attributes, cls, handles, one):
    world = tarnel_world
    world.fake.reset()
    tarnelcalls.data_object(world)
    world.fake.output("FindObjects", handles)
    import tarnel

    kind = getattr(tarnel, cls) if isinstance(cls, str) else cls
    s = world.session

    def run():
        if one:
            return s.get(kind, **attributes)
        return [o.handle for o in s.find(kind, **attributes)]
    # an ID names an object and is shown; no other value drawn may be
    shown_ok = {k for k, v in attributes.items() if k == "id"}
    judged(world, "py-find", run, ["C_FindObjectsInit"],
           secret_given=any(v == SECRET for k, v in attributes.items() if k not in shown_ok))
    log = made_calls(world)
    if "C_FindObjectsInit" in log:
        assert log[-1] == "C_FindObjectsFinal", log  # every search begun is ended


@FUZZ
@given(key_type=key_types, bits=maybe(st.integers(-8, 9000)), pair=st.booleans(),
       curve=maybe(st.one_of(st.sampled_from(sorted(CURVES)), st.text(max_size=6))),
       usage=usages, label=maybe(st.one_of(st.text(max_size=8), junk)),
       id=maybe(st.one_of(st.binary(max_size=8), junk)), store=st.one_of(st.booleans(), junk),
       sensitive=st.booleans(), extractable=st.booleans(),
       exponent=st.one_of(st.just(65537), st.integers(-3, 2**70)),
       extra=st.dictionaries(names, values, max_size=2))
def test_key_generation_with_any_options(tarnel_world, key_type, bits, pair, curve, usage,
                                         label, id, store, sensitive, extractable, exponent,
                                         extra):
    world = tarnel_world
    world.fake.reset()
    s = world.session
    options = dict(label=label, id=id, store=store, usage=usage, sensitive=sensitive,
                   extractable=extractable)

    def run():
        if pair:
            return s.generate_keypair(key_type, bits, curve=curve, public_exponent=exponent,
                                      **options, private_template=extra)
        return s.generate_key(key_type, bits, **options, **extra)
    judged(world, "py-keygen", run, ["C_GenerateKey", "C_GenerateKeyPair"])


def _mechanisms():
    ints = st.one_of(st.sampled_from(world_mechanisms()), st.integers(0, 2**64 - 1))
    objects = st.one_of(
        st.builds(mech.AES_GCM, iv=st.one_of(st.binary(max_size=16), st.integers(0, 20)),
                  aad=st.binary(max_size=8)),
        st.builds(mech.AES_CBC_PAD, iv=st.binary(max_size=20)),
        st.builds(mech.RSA_PKCS_PSS, hash=st.sampled_from(["sha256", "sha1", "sha512"])),
        st.builds(mech.RSA_PKCS_OAEP, hash=st.sampled_from(["sha256", "sha384"])),
        st.builds(mech.Raw, st.integers(0, 2**32), maybe(st.binary(max_size=8))))
    return st.one_of(st.none(), ints, objects, junk)


def world_mechanisms():
    return [getattr(CKM, name) for name in tarnelcalls.OFFERED]


data = st.one_of(st.binary(max_size=300), st.just(SECRET), st.binary(max_size=40).map(bytearray),
                 st.lists(st.binary(max_size=40), max_size=3).map(iter),
                 st.lists(st.one_of(st.binary(max_size=8), junk), max_size=3).map(iter), junk)


@st.composite
def mechanisms(draw):
    try:
        return draw(_mechanisms())
    except (TypeError, ValueError, OverflowError):
        return None  # a parameter object refused its own arguments


@FUZZ
@given(op=st.sampled_from(["sign", "verify", "encrypt", "decrypt"]),
       key=st.sampled_from(["rsa", "ec", "aes"]), mechanism=mechanisms(), data=data,
       hash=maybe(st.sampled_from(["sha256", "sha1", "sha3_256", "md5", "nohash", ""])),
       padding=maybe(st.sampled_from(["pss", "pkcs1v15", "oaep", "x"])),
       signature=st.binary(max_size=300))
def test_operations_with_any_mechanism_and_data(tarnel_world, op, key, mechanism, data, hash,
                                                padding, signature):
    world = tarnel_world
    world.fake.reset()
    {"rsa": tarnelcalls.rsa_key, "ec": tarnelcalls.ec_key, "aes": tarnelcalls.aes_key}[key](world)
    cls = {"rsa": "PrivateKey", "ec": "PrivateKey", "aes": "SecretKey"}[key]
    if op in ("verify", "encrypt") and key != "aes":
        cls = "PublicKey"
    k = world.key(cls)
    options = {} if op in ("encrypt", "decrypt") else {"hash": hash, "padding": padding}

    def run():
        if op == "verify":
            return k.verify(data, signature, mechanism, **options)
        result = getattr(k, op)(data, mechanism, **options)
        return list(result) if not isinstance(result, bytes) else result
    e = judged(world, "py-ops", run, [])
    log = made_calls(world)
    inits = [fn for fn in log if fn.endswith("Init")]
    if e is not None and not isinstance(e, CryptokiException) and inits:
        # refused after an operation began (a part of a stream): the operation is ended
        assert any(fn in ENDS for fn in log[log.index(inits[-1]):]), (e, log)


@FUZZ
@given(pin=st.one_of(st.text(max_size=12), st.binary(max_size=12), junk),
       code=st.sampled_from([0xA0, 0xA1, 0xA2, 0xA4, 0x5, 0x80000001]))
def test_pins_are_never_shown(tarnel_world, pin, code):
    world = tarnel_world
    world.fake.reset()
    world.fake.rv("Login", code)
    secret = pin if isinstance(pin, (str, bytes)) and len(pin) >= 4 else tarnelcalls.PIN
    RAN["py-pins"] += 1
    try:
        world.token.session(pin=secret).close()
    except DOCUMENTED as e:
        shown = str(e) + repr(e)
        text = secret if isinstance(secret, str) else secret.decode("latin-1")
        assert text not in shown and (secret if isinstance(secret, bytes) else
                                      secret.encode()).hex() not in shown, shown
    else:
        raise AssertionError("a refused login went through")

