"""One table of every module function, driven against the fake provider.

Each row names the function's parameters by kind (what the parser and the
converters accept), a valid argument tuple, the provider calls its success
path makes in order (so a return code can be planted at the size query and at
the second call alone), the result the fake's answers give, and the
allocation failures a provider can provoke.  The leak loop, the fault sweep,
the misbehaving-provider tests and the fuzzer all drive from this table; it
imports nothing of pytest, so a child interpreter can run it too.
"""
import ctypes
import operator

from number import number

ULONG_BITS = 8 * ctypes.sizeof(ctypes.c_ulong)
ULONG_MAX = (1 << ULONG_BITS) - 1
HUGE = 2**40  # a length no allocation can serve

# Attribute types used by the rows (the CKA values).
CLASS, TOKEN, LABEL, VALUE, OBJECT_ID, ID = 0x0, 0x1, 0x3, 0x11, 0x12, 0x102
SIGN, MODULUS, START_DATE = 0x108, 0x120, 0x110

S = 0x80000001          # a session handle with the top bit set...
S_HOST = -2147483647    # ...as the host reads it
KEY = 7
RSA_PKCS = {"mechanism": 1, "ignored": b"no parameter ever travels"}
DES_KEY_GEN = {"mechanism": 0x120}
RSA_KEY_PAIR_GEN = {"mechanism": 0}

# The fake's own answers (tests/fake/fakep11.cpp).
FAKE_WRAPPED = b"\x5a" * 16
FAKE_RANDOM = 0x42


def to_host(v):
    """A CK_ULONG as the module gives it to the host."""
    v &= ULONG_MAX
    if v <= 0xFFFFFFFF:
        return v - (1 << 32) if v & 0x80000000 else v
    if v >= ULONG_MAX - 0x7FFFFFFF:
        return v - (1 << ULONG_BITS)
    return v


# ---- parameter kinds ----------------------------------------------------------
#
# `bad` lists values the kind refuses, with the exception class and, where the
# module writes the text itself, the exact text (None: the parser's own).

class Kind:
    name = "object"
    bad = ()

    def __repr__(self):
        return self.name


class ULong(Kind):
    name = "ulong"
    bad = (
        ("1", TypeError, None),
        (1.0, TypeError, None),
        (None, TypeError, None),
        (2**64, OverflowError, "integer out of range for a CK_ULONG"),
        (-2**31 - 1, OverflowError, "integer out of range for a CK_ULONG"),
    )


class Flag(Kind):
    name = "flag"  # the "b" code: 0..255
    bad = ((256, OverflowError, None), (-1, OverflowError, None), ("1", TypeError, None))


class Bytes(Kind):
    name = "bytes"
    bad = (
        (5, TypeError, None),
        (None, TypeError, None),
        ([1, 2], TypeError, None),
        ("surrogate \udcff", UnicodeEncodeError, None),
    )


class Label(Kind):
    name = "label"
    bad = (
        ("with\x00zero", ValueError, "embedded null character"),
        (b"with\x00zero", ValueError, "embedded null character"),
        (5, TypeError, "label must be str or bytes, not int"),
        (bytearray(b"label"), TypeError, "label must be str or bytes, not bytearray"),
    )


class Mechanism(Kind):
    name = "mechanism"
    bad = (
        ([("mechanism", 1)], TypeError, "Mechanism must be a dictionary"),
        ({}, KeyError, "Can't find mechanism type"),
        ({"mechanism": 0x220}, "CryptokiException", "Unsupported mechanism type '544'"),
        ({"mechanism": "1"}, "CryptokiException", "Unsupported mechanism type '-1'"),
        ({"mechanism": 0x80000000}, "CryptokiException",
         "Unsupported mechanism type '-2147483648'"),
    )


class Template(Kind):
    name = "template"
    bad = (
        (((LABEL, b"x"),), TypeError, "Template must be an attribute list"),
        ([[LABEL, b"x"]], TypeError, "Attribute must be a tuple of (type,value)"),
        ([(LABEL, b"x"), (CLASS, 4), ("3", b"")], TypeError,
         "Type of attribute 2 must be an integer"),
        ([(LABEL, 5)], TypeError, "Value for attribute 0 (type 3) must be a string or None"),
        # fails at the fourth item: the first three were converted already
        ([(LABEL, b"a"), (CLASS, 4), (MODULUS, number(b"\x01")), (OBJECT_ID, b"")],
         "CryptokiException", "Unsupported attribute type '18'"),
    )


class Anything(Kind):
    name = "object"


class Path(Kind):
    name = "path"  # OpenLibrary's, which no row has: the fuzzer's alone


ULONG, FLAG, BYTES, LABEL_KIND, MECH, TEMPLATE, ANY, PATH = (
    ULong(), Flag(), Bytes(), Label(), Mechanism(), Template(), Anything(), Path())


# ---- the rows -------------------------------------------------------------------

class Fn:
    """One module function as the fake provider sees it.

    kinds     parameter kinds in parse order; `optional` of them may be left off
    args      a valid argument tuple
    calls     (member, nth) of each provider call of the success path, in order
    expect    the success result, or a function of the arguments giving it
    plan      scripts the fake for the success path (after a reset)
    alloc     (plan, args, message): a provider answer that makes an allocation
              fail, with the MemoryError's text
    cleanup   undoes what a success leaves behind in the module, given (ck, result)
    matches   a test of the result, for results too large to write out
    variants  further valid argument tuples (optional arguments left off, other
              branches); `expect` then is a function of the arguments
    """

    def __init__(self, name, kinds=(), args=(), calls=None, expect=None, *, optional=0,
                 ignores_args=False, plan=None, alloc=(), cleanup=None, matches=None,
                 variants=()):
        self.name = name
        self.kinds = tuple(kinds)
        self.args = tuple(args)
        self.calls = [("C_" + name, 0)] if calls is None else list(calls)
        self.expect = expect
        self.optional = optional
        self.ignores_args = ignores_args
        self.plan = plan
        self.alloc = list(alloc)
        self.cleanup = cleanup
        self.matches = matches
        self.variants = [tuple(v) for v in variants]

    def __repr__(self):
        return self.name

    @property
    def member(self):
        return "C_" + self.name

    def expected(self, args=None):
        if callable(self.expect):
            return self.expect(self.args if args is None else args)
        return self.expect

    def result_ok(self, result, args=None):
        """Whether a success result is the one the fake's answers make."""
        if self.matches:
            return self.matches(result)
        return result == self.expected(args)

    def prepare(self, fake):
        fake.reset()
        if self.plan:
            self.plan(fake)

    def run(self, ck, args=None):
        """Calls the function and undoes what a success leaves behind."""
        result = getattr(ck, self.name)(*(self.args if args is None else args))
        if self.cleanup:
            self.cleanup(ck, result)
        return result

    def bad_args(self):
        """(label, arguments, exception, exact text or None) for every refused tuple."""
        cases = []
        if not self.ignores_args:
            required = len(self.kinds) - self.optional
            cases.append(("one-too-many", self.args + (0,), TypeError, None))
            if required:
                cases.append(("one-too-few", self.args[:required - 1], TypeError, None))
        for i, kind in enumerate(self.kinds):
            for j, (value, exc, text) in enumerate(kind.bad):
                args = self.args[:i] + (value,) + self.args[i + 1:]
                cases.append(("%s%d-%s%d" % (kind.name, i, kind.name, j), args, exc, text))
        return cases


def _byte_output(name, final=False, out=b"\x00out\xffput"):
    """A function fetching bytes: size query and second call of one member."""
    calls = [("C_" + name, 0), ("C_" + name, 1)]
    kinds, args = ((ULONG,), (S,)) if final else ((ULONG, BYTES), (S, b"in\x00put"))
    return dict(kinds=kinds, args=args, calls=calls, expect=out,
                plan=lambda fake: fake.output(name, out),
                alloc=[(lambda fake: fake.length(name, HUGE, nth=0), args, None)])


def _close_session(ck, handle):
    ck.CloseSession(handle)


# How the fake answers GetAttributeValue in its row: type -> (bytes, reported length).
ATTRIBUTE_ANSWERS = {
    LABEL: (b"a label", 7),
    CLASS: (bytes(ctypes.c_ulong(3)), ctypes.sizeof(ctypes.c_ulong)),
    TOKEN: (b"\x01", 1),
    MODULUS: (b"\x00\xc0\xff\xee", 4),
    START_DATE: (b"20040115", 8),
}


def _attributes(fake):
    for type_, (data, reported) in ATTRIBUTE_ANSWERS.items():
        fake.attribute(type_, data, reported)


ATTRIBUTES_ASKED = [(LABEL, None), (CLASS, None), (TOKEN, None), (MODULUS, None),
                    (START_DATE, None), (OBJECT_ID, None), (ID, b"placeholder")]
ATTRIBUTES_READ = [(LABEL, b"a label"), (CLASS, 3), (TOKEN, 1), (MODULUS, 0xC0FFEE),
                   (START_DATE, (2004, 1, 15)), (OBJECT_ID, None), (ID, None)]


def template():
    """A template with a value of every class, made afresh (values are mutable)."""
    return [(CLASS, 4), (TOKEN, True), (LABEL, "label \u00e9"), (VALUE, bytearray(b"\x00v")),
            (MODULUS, number(b"\x00\x01\x02")), (START_DATE, (2004, 1, 15)),
            (ID, memoryview(b"id")), (OBJECT_ID, None), (SIGN, None)]


_ALLOC_TEXT = {
    "Encrypt": "encrypted data", "EncryptUpdate": "encrypted", "EncryptFinal": "encrypted data",
    "Decrypt": "plaintext data", "DecryptUpdate": "plaintext data", "DecryptFinal": "encrypted",
    "Digest": "digest", "DigestFinal": "digest", "Sign": "signature", "SignFinal": "signature",
    "SignRecover": "signature", "VerifyRecover": "data",
    "DigestEncryptUpdate": "encrypted data", "DecryptDigestUpdate": "plaintext data",
    "SignEncryptUpdate": "encrypted data", "DecryptVerifyUpdate": "plaintext data",
    "WrapKey": "wrapped key",
}


def alloc_message(name, length):
    return "calloc(1,%d): Can't allocate %s buffer!" % (to_host(length), _ALLOC_TEXT[name])


def _rows():
    rows = [
        Fn("Initialize", ignores_args=True, expect=None),
        Fn("Finalize", ignores_args=True, expect=None),
        Fn("GetInfo", ignores_args=True, expect={
            "cryptokiVersion": (2, 11), "manufacturerID": b"Fake Provider".ljust(32),
            "libraryDescription": b"Scriptable test provider".ljust(32),
            "libraryVersion": (1, 0)}),
        Fn("GetFunctionList", ignores_args=True, calls=[],
           matches=lambda r: len(r) == 63 and all(isinstance(v, int) and v for v in r.values())),
        Fn("GetSlotList", (FLAG,), (1,), [("C_GetSlotList", 0), ("C_GetSlotList", 1)],
           [1, 2, 3, 4], optional=1, variants=[()],
           alloc=[(lambda fake: fake.length("GetSlotList", 2**31, nth=0), (1,),
                   "Can't create list")]),
        Fn("GetSlotInfo", (ULONG,), (-1,), expect={
            "slotDescription": b"fake slot".ljust(64), "manufacturerID": b"Fake Provider".ljust(32),
            "flags": 1, "hardwareVersion": (1, 0), "firmwareVersion": (1, 0)}),
        Fn("GetTokenInfo", (ULONG,), (1,),
           matches=lambda r: len(r) == 17 and r["label"] == b"fake token".ljust(32)
           and r["ulFreePublicMemory"] == 32768),
        Fn("GetMechanismList", (ULONG,), (1,),
           [("C_GetMechanismList", 0), ("C_GetMechanismList", 1)], [0, 1, 6],
           alloc=[(lambda fake: fake.length("GetMechanismList", ULONG_MAX, nth=0), (1,),
                   "Can't create list")]),
        Fn("GetMechanismInfo", (ULONG, ULONG), (1, -2147483648),
           expect={"ulMinKeySize": 512, "ulMaxKeySize": 4096, "flags": 0x800}),
        Fn("InitToken", (ULONG, LABEL_KIND, BYTES), (1, "token", b"so\x00pin"), expect=None,
           optional=1, variants=[(1, b"t" * 40), (1, "\u00e9" * 16, "pin")]),
        Fn("InitPIN", (ULONG, BYTES), (S, b"pin"), expect=None, optional=1, variants=[(S,)]),
        Fn("SetPIN", (ULONG, BYTES, BYTES), (S, b"old", bytearray(b"new")), expect=None,
           optional=2, variants=[(S,), (S, b"old")]),
        Fn("OpenSession", (ULONG, ULONG, ANY),
           (1, 2, {"function": lambda *a: None, "data": ["data"]}), expect=1, optional=1,
           cleanup=_close_session, variants=[(1, 0), (1, 6, None)]),
        Fn("CloseSession", (ULONG,), (S,), expect=None),
        Fn("CloseAllSessions", (ULONG,), (1,), expect=None),
        Fn("GetSessionInfo", (ULONG,), (S,),
           expect={"slotID": 1, "state": 0, "flags": 4, "ulDeviceError": 0}),
        Fn("Login", (ULONG, ULONG, BYTES), (S, 1, "pin \u00e9"), expect=None, optional=1,
           variants=[(S, 0)]),
        Fn("Logout", (ULONG,), (S,), expect=None),
        Fn("CreateObject", (ULONG, TEMPLATE), (S, template()), expect=100,
           variants=[(S, None), (S, [])]),
        Fn("CopyObject", (ULONG, ULONG, TEMPLATE), (S, KEY, template()), expect=100),
        Fn("DestroyObject", (ULONG, ULONG), (S, KEY), expect=None),
        Fn("GetObjectSize", (ULONG, ULONG), (S, KEY), expect=1234),
        Fn("GetAttributeValue", (ULONG, ULONG, TEMPLATE), (S, KEY, ATTRIBUTES_ASKED),
           expect=lambda args: ATTRIBUTES_READ if args[2] else [], plan=_attributes,
           variants=[(S, KEY, None)]),
        Fn("SetAttributeValue", (ULONG, ULONG, TEMPLATE), (S, KEY, template()), expect=None),
        Fn("FindObjectsInit", (ULONG, TEMPLATE), (S, template()), expect=None),
        Fn("FindObjects", (ULONG, ULONG), (S, 2),
           expect=lambda args: [5, -1, 6][:args[1]] or None, variants=[(S, 100), (S, 0)],
           plan=lambda fake: fake.output("FindObjects", [5, ULONG_MAX, 6]),
           alloc=[(None, (S, -1), "Can't allocate object list of -1 elements"),
                  (None, (S, 2**31), "Can't allocate object list of -2147483648 elements")]),
        Fn("FindObjectsFinal", (ULONG,), (S,), expect=None),
    ]
    for op in ("Encrypt", "Decrypt", "Sign", "SignRecover", "Verify", "VerifyRecover"):
        rows.append(Fn(op + "Init", (ULONG, MECH, ULONG), (S, RSA_PKCS, KEY), expect=None))
    rows.append(Fn("DigestInit", (ULONG, MECH), (S, RSA_PKCS), expect=None))
    for name in ("Encrypt", "EncryptUpdate", "Decrypt", "DecryptUpdate", "Digest", "Sign",
                 "SignRecover", "VerifyRecover", "DigestEncryptUpdate", "DecryptDigestUpdate",
                 "SignEncryptUpdate", "DecryptVerifyUpdate"):
        rows.append(Fn(name, **_byte_output(name)))
    for name in ("EncryptFinal", "DecryptFinal", "DigestFinal", "SignFinal"):
        rows.append(Fn(name, **_byte_output(name, final=True)))
    for name in ("DigestUpdate", "SignUpdate", "VerifyUpdate", "VerifyFinal"):
        rows.append(Fn(name, (ULONG, BYTES), (S, memoryview(b"part\x00")), expect=None))
    rows += [
        Fn("DigestKey", (ULONG, ULONG), (S, KEY), expect=None),
        Fn("Verify", (ULONG, BYTES, BYTES), (S, b"data", b"signature"), expect=None),
        Fn("GenerateKey", (ULONG, MECH, TEMPLATE), (S, DES_KEY_GEN, template()), expect=100),
        Fn("GenerateKeyPair", (ULONG, MECH, TEMPLATE, TEMPLATE),
           (S, RSA_KEY_PAIR_GEN, template(), [(SIGN, True), (LABEL, None)]), expect=(100, 101)),
        Fn("WrapKey", (ULONG, MECH, ULONG, ULONG), (S, RSA_PKCS, KEY, -1),
           [("C_WrapKey", 0), ("C_WrapKey", 1)], FAKE_WRAPPED,
           alloc=[(lambda fake: fake.length("WrapKey", HUGE, nth=0), (S, RSA_PKCS, KEY, -1),
                   None)]),
        Fn("UnwrapKey", (ULONG, MECH, ULONG, BYTES, TEMPLATE),
           (S, RSA_PKCS, KEY, b"\x00wrapped\x00", template()), expect=100),
        Fn("DeriveKey", (ULONG, MECH, ULONG, TEMPLATE), (S, RSA_PKCS, KEY, None), expect=100),
        Fn("SeedRandom", (ULONG, BYTES), (S, b"seed"), expect=None),
        Fn("GenerateRandom", (ULONG, ULONG), (S, 33),
           expect=lambda args: bytes([FAKE_RANDOM]) * operator.index(args[1]),
           alloc=[(None, (S, -1), "Can't allocate buffer"),
                  (None, (S, 2**31), "Can't allocate buffer")]),
    ]
    for row in rows:
        for i, (plan, args, text) in enumerate(row.alloc):
            if text is None:
                row.alloc[i] = (plan, args, alloc_message(row.name, HUGE))
    return rows


ROWS = _rows()
BY_NAME = {row.name: row for row in ROWS}


def provider_calls(row):
    """(member, nth, label) of each provider call, for sweeping return codes."""
    out = []
    for member, nth in row.calls:
        same = [c for c in row.calls if c[0] == member]
        if len(same) == 1:
            label = "call"
        else:
            label = "size-query" if nth == 0 else "second-call"
        out.append((member, nth, label))
    return out


def exception_class(ck, exc):
    """The class named in a table entry ("CryptokiException" lives in the module)."""
    return getattr(ck, exc) if isinstance(exc, str) else exc
