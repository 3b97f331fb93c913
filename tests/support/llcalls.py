"""One table of every method of tarnel.lowlevel.Library, driven against the fake provider.

Each row is a method: its parameters by kind (what the parser and the
converters refuse), the list version that first has its members, and one or
more examples.  An example is a valid argument tuple, the plan that scripts
the fake for it, the provider calls it makes in order with the arguments the
provider must see (a subset of the fake's log entry, key by key), and the
result the fake's answers give.  The success, return-code, missing-member,
argument, output-length and leak tests all drive from this table; it imports
nothing of pytest, so a child interpreter can run it too.

The values are chosen to show the unsigned rule: sessions, slots, keys and
handles past 2**31 and up to the CK_ULONG maximum travel both ways as
positive ints.
"""
import ctypes

import records

ULONG_BITS = 8 * ctypes.sizeof(ctypes.c_ulong)
ULONG_MAX = (1 << ULONG_BITS) - 1
UNAVAILABLE = ULONG_MAX  # CK_UNAVAILABLE_INFORMATION

S = 2**63 + 5           # a session handle with the top bit set
SLOT = 2**31 + 3
KEY = 2**32 + 7
OBJ = ULONG_MAX         # an object handle at the top of the range
MECH = 0x80000123       # a vendor-defined mechanism type
USER = 1                # CKU_USER
DATA = b"data\x00\xff"

# Attribute types of the templates (the CKA values).
CLASS, TOKEN, LABEL, VALUE, SIGN, ID = 0x0, 0x1, 0x3, 0x11, 0x108, 0x102
VENDOR_ATTRIBUTE = 0x80000001

# Codes the methods treat specially (the CKR values).
CKR_NO_EVENT = 0x8
CKR_CANT_LOCK = 0xA
CKR_ATTRIBUTE_SENSITIVE = 0x11
CKR_ATTRIBUTE_TYPE_INVALID = 0x12
CKR_FUNCTION_NOT_SUPPORTED = 0x54
CKR_SIGNATURE_INVALID = 0xC0
CKR_SIGNATURE_LEN_RANGE = 0xC1
CKR_BUFFER_TOO_SMALL = 0x150
CKR_CRYPTOKI_ALREADY_INITIALIZED = 0x191

CKF_DONT_BLOCK = 0x1
CKF_OS_LOCKING_OK = 0x2
CKF_RW_SESSION, CKF_SERIAL_SESSION = 0x2, 0x4
CKF_END_OF_MESSAGE = 0x1
CKF_ENCRYPT = 0x100

# What the fake answers by itself (src/fake/fakep11.cpp).
FAKE_DIGEST = b"\xab" * 20
FAKE_WRAPPED = b"\x5a" * 16
FAKE_ENCAPSULATED = b"\xc7" * 32
FAKE_RANDOM = 0x42
FIRST_OBJECT = 100      # the first handle the fake makes up

STACK_ROOM = 512        # the buffer an output gets unless a longer one is expected
BATCH_ROOM = 1024       # the same in a batch


def room(expected=0):
    """The length the module offers for an output it expects to be `expected` bytes."""
    return expected if expected > STACK_ROOM else STACK_ROOM


def ulong_bytes(v):
    return bytes(ctypes.c_ulong(v))


def length_of(pointer):
    """The name of the length that goes with a pointer parameter: pData -> ulDataLen."""
    return "ul" + pointer[1:] + "Len"


def room_of(pointer):
    """The name of the in-out length of an output: pData -> pulDataLen."""
    return "pul" + pointer[1:] + "Len"


class Given:
    """Matches any logged value but null: an address or pointer the module chose."""

    def __eq__(self, other):
        return other is not None

    def __repr__(self):
        return "<given>"


GIVEN = Given()


def mech_log(mechanism=MECH):
    return {"mechanism": mechanism, "pParameter": None, "ulParameterLen": 0, "parameter": None}


def attr_log(type_, raw=None, length=None):
    """One template entry as the fake logs it: raw bytes, or no buffer of `length`."""
    if raw is None:
        return {"type": type_, "null": True, "ulValueLen": length or 0, "zero": True,
                "value": None}
    return {"type": type_, "null": False, "ulValueLen": len(raw),
            "zero": not any(raw), "value": raw.hex()}


def template():
    """A template with a value of every kind, made afresh (a value may be mutable)."""
    return [(CLASS, 4), (TOKEN, True), (LABEL, "label \u00e9"), (VALUE, b"\x00v\xff"),
            (ID, bytearray(b"id"))]


TEMPLATE_LOG = [attr_log(CLASS, ulong_bytes(4)), attr_log(TOKEN, b"\x01"),
                attr_log(LABEL, "label \u00e9".encode()), attr_log(VALUE, b"\x00v\xff"),
                attr_log(ID, b"id")]


# ---- information records, scripted as the provider fills them ---------------------

def padded(text, width):
    return text.ljust(width, b" ")


def info_record():
    r = records.CK_INFO()
    r.cryptokiVersion = records.CK_VERSION(3, 2)
    records.put_text(r, "manufacturerID", padded(b"Maker", 32))
    r.flags = 2**63 | 1
    records.put_text(r, "libraryDescription", padded(b"Description \xc3\xa9", 32))
    r.libraryVersion = records.CK_VERSION(7, 9)
    return records.raw(r)


INFO = ((3, 2), "Maker", 2**63 | 1, "Description \u00e9", (7, 9))


def slot_record():
    r = records.CK_SLOT_INFO()
    records.put_text(r, "slotDescription", padded(b"Reader", 64))
    records.put_text(r, "manufacturerID", padded(b"Maker", 32))
    r.flags = 0x7
    r.hardwareVersion = records.CK_VERSION(1, 2)
    r.firmwareVersion = records.CK_VERSION(3, 4)
    return records.raw(r)


SLOT_INFO = ("Reader", "Maker", 0x7, (1, 2), (3, 4))


def token_record():
    r = records.CK_TOKEN_INFO()
    records.put_text(r, "label", padded(b"Token", 32))
    records.put_text(r, "manufacturerID", padded(b"Maker", 32))
    records.put_text(r, "model", padded(b"Model", 16))
    records.put_text(r, "serialNumber", b"0123456789abcdef")
    r.flags = 0x40D
    r.ulMaxSessionCount = 16
    r.ulSessionCount = 1
    r.ulMaxRwSessionCount = 2**40
    r.ulRwSessionCount = 0
    r.ulMaxPinLen = 64
    r.ulMinPinLen = 4
    r.ulTotalPublicMemory = 2**33
    r.ulFreePublicMemory = 2**32
    r.ulTotalPrivateMemory = 1000
    r.ulFreePrivateMemory = 999
    r.hardwareVersion = records.CK_VERSION(5, 6)
    r.firmwareVersion = records.CK_VERSION(7, 8)
    records.put_text(r, "utcTime", b"2024010112000000")
    return records.raw(r)


TOKEN_INFO = ("Token", "Maker", "Model", "0123456789abcdef", 0x40D, 16, 1, 2**40, 0, 64, 4,
              2**33, 2**32, 1000, 999, (5, 6), (7, 8), "2024010112000000")


def session_record():
    return records.raw(records.CK_SESSION_INFO(SLOT, 3, 6, ULONG_MAX))


SESSION_INFO = (SLOT, 3, 6, ULONG_MAX)


def mechanism_record():
    return records.raw(records.CK_MECHANISM_INFO(2**40, ULONG_MAX, 0x80000000 | 0x800))


MECHANISM_INFO = (2**40, ULONG_MAX, 0x80000000 | 0x800)


# ---- parameter kinds ------------------------------------------------------------------
#
# `bad` lists values the kind refuses, each with the exception class it raises
# before any provider call.

class Kind:
    def __init__(self, name, bad):
        self.name = name
        self.bad = tuple(bad)

    def __repr__(self):
        return self.name


_BAD_ULONG = [("1", TypeError), (1.5, TypeError), (-1, OverflowError), (2**64, OverflowError)]
ULONG = Kind("ulong", _BAD_ULONG + [(None, TypeError)])
ULONG_OPT = Kind("ulong?", _BAD_ULONG)            # None stands for the default
BYTES = Kind("bytes", [("text", TypeError), (5, TypeError), (None, TypeError)])
BYTES_OPT = Kind("bytes?", [("text", TypeError), (5, TypeError)])
_BAD_TEXT = [(5, TypeError), ([1], TypeError), ("\udcff", UnicodeEncodeError)]
TEXT = Kind("text", _BAD_TEXT + [(None, TypeError)])
TEXT_OPT = Kind("text?", _BAD_TEXT)               # a PIN of None: the token asks for it
LABEL_KIND = Kind("label", _BAD_TEXT + [(None, TypeError), ("x" * 33, ValueError)])
MECHANISM = Kind("mechanism", [("x", TypeError), (None, TypeError), (-1, OverflowError)])
MECHANISM_OPT = Kind("mechanism?", [("x", TypeError), (-1, OverflowError)])
TEMPLATE = Kind("template", [(5, TypeError), ([(1,)], TypeError), ([("t", b"")], TypeError),
                             ([(-1, b"")], OverflowError)])
TYPES = Kind("types", [(5, TypeError), (["x"], TypeError), ([-1], OverflowError)])
PARAMETER = Kind("parameter", [(5, TypeError), ("text", TypeError)])
FUNCTION_NAME = Kind("function_name", [(5, TypeError), (None, TypeError),
                                       ("C_" + "x" * 70, ValueError), ("C_\x00", ValueError)])
NAME = Kind("name", [(5, TypeError), ("PKCS\x0011", ValueError)])
VERSION = Kind("version", [((3,), TypeError), ("3.0", TypeError), ((256, 0), ValueError),
                           ((3, -1), ValueError)])
NOTIFY = Kind("notify", [(5, TypeError)])
TIMEOUT = Kind("timeout", [("x", TypeError), (-1, ValueError)])
ANY = Kind("any", [])                               # taken for its truth
SESSIONS = Kind("sessions", [("x", TypeError), (None, TypeError), ([], ValueError),
                             ([-1], OverflowError), (-1, OverflowError)])
# As many as the examples' inputs, so VerifyMany finds a signature for each.
_BAD_INPUTS = [(5, TypeError), ([b"a", 5, b"c"], TypeError), (["text", b"", b""], TypeError),
               ([b"a", b"b", None], TypeError)]
INPUTS = Kind("inputs", _BAD_INPUTS)
SIGNATURES = Kind("signatures", _BAD_INPUTS + [([b"one"], ValueError)])  # one for each input


# ---- the rows ---------------------------------------------------------------------------

class Call:
    """One provider call: its member, the arguments it must see, and the codes
    the method answers itself instead of raising (tested on their own)."""

    def __init__(self, member, args, absorbs=()):
        self.member = member if member.startswith("C_") else "C_" + member
        self.args = args
        self.absorbs = frozenset(absorbs)

    def __repr__(self):
        return self.member


def output_call(member, args):
    """A call that fills a buffer of variable length: the method grows the
    buffer on CKR_BUFFER_TOO_SMALL itself."""
    return Call(member, args, absorbs={CKR_BUFFER_TOO_SMALL})


class Example:
    """One way of calling a method."""

    def __init__(self, args, calls, result=None, plan=None, label=None):
        self.args = tuple(args)
        self.calls = list(calls)
        self.result = result
        self.plan = plan
        self.label = label

    def result_ok(self, result):
        return result == self.result

    def members(self):
        seen = []
        for c in self.calls:
            if c.member not in seen:
                seen.append(c.member)
        return seen

    def positions(self):
        """(call, nth) of each provider call: nth counts the earlier calls of that member."""
        count, out = {}, []
        for c in self.calls:
            out.append((c, count.get(c.member, 0)))
            count[c.member] = count.get(c.member, 0) + 1
        return out


class Row:
    """One method of Library.

    params    (name, kind) of each parameter, in order; the first `required` required
    since     the list version whose members it calls
    examples  Example objects, the first the main one
    output    the method fills a buffer of variable length (LlOutput)
    cleanup   undoes what a success leaves behind, given (lib, result)
    """

    def __init__(self, name, params, required, examples, since=(2, 0), output=False,
                 cleanup=None):
        self.name = name
        self.params = tuple(params)
        self.required = required
        self.examples = list(examples)
        self.since = since
        self.output = output
        self.cleanup = cleanup
        for i, e in enumerate(self.examples):
            if e.label is None:
                e.label = "main" if i == 0 else "example%d" % i

    def __repr__(self):
        return self.name

    @property
    def main(self):
        return self.examples[0]

    @property
    def fullest(self):
        """The example that gives the most arguments: the base of the argument tests."""
        return max(self.examples, key=lambda e: len(e.args))

    def prepare(self, fake, example=None):
        fake.reset()
        example = example or self.main
        if example.plan:
            example.plan(fake)

    def call(self, lib, example=None, args=None, kwargs=None):
        """Calls the method, leaving behind what a success leaves."""
        example = example or self.main
        return getattr(lib, self.name)(*(example.args if args is None else args),
                                       **(kwargs or {}))

    def undo(self, lib, result):
        if self.cleanup:
            self.cleanup(lib, result)

    def run(self, lib, example=None, args=None, kwargs=None):
        """Calls the method and undoes what a success leaves behind."""
        result = self.call(lib, example, args, kwargs)
        self.undo(lib, result)
        return result

    def bad_args(self):
        """(label, args, kwargs, exception class) of every refused call."""
        args = self.fullest.args
        names = [n for n, _ in self.params]
        out = [("one-too-many", args + (0,) * (len(names) - len(args) + 1), {}, TypeError),
               ("unknown-keyword", args, {"no_such_parameter": 1}, TypeError)]
        if self.required:
            out.append(("one-too-few", args[:self.required - 1], {}, TypeError))
            out.append(("twice", args[:1], {names[0]: args[0]}, TypeError))
        for i, (name, kind) in enumerate(self.params):
            if i >= len(args):
                continue
            for j, (value, exc) in enumerate(kind.bad):
                bad = args[:i] + (value,) + args[i + 1:]
                out.append(("%s-%s%d" % (name, kind.name, j), bad, {}, exc))
        return out


def _close(lib, handle):
    lib.CloseSession(handle)


def _plan_output(name, data, nth=-1):
    return lambda fake: fake.output(name, data, nth=nth)


def _single(op, init, data_key, out_key, data=DATA, expected=0, out=None):
    """The examples of a single-part call, alone and with its Init."""
    length = room(expected)
    result = data if out is None else out
    call = output_call(op, {"hSession": S, data_key: data.hex(), length_of(data_key): len(data),
                            out_key: True, room_of(out_key): length})
    keyed = init != "DigestInit"
    init_args = {"hSession": S, "pMechanism": mech_log()}
    if keyed:
        init_args["hKey"] = KEY
    start = (MECH, KEY) if keyed else (MECH,)
    return [Example((S, data), [call], result),
            Example((S, data) + start, [Call(init, init_args), call], result, label="combined")]


def _init(name, keyed=True):
    args = {"hSession": S, "pMechanism": mech_log()}
    if keyed:
        args["hKey"] = KEY
    params = [("session", ULONG), ("mechanism", MECHANISM)] + ([("key", ULONG)] if keyed else [])
    return params, [Example((S, MECH, KEY) if keyed else (S, MECH), [Call(name, args)])]


def _feed(name, param, in_key, data=b"part\x00"):
    return Row(name, [("session", ULONG), (param, BYTES)], 2,
               [Example((S, data), [Call(name, {"hSession": S, in_key: data.hex(),
                                                length_of(in_key): len(data)})])])


def _update(name, in_key, out_key, data=b"part\x00"):
    """An update with output: a copy of its input from the fake."""
    return Row(name, [("session", ULONG), ("part", BYTES)], 2,
               [Example((S, data), [output_call(name, {
                   "hSession": S, in_key: data.hex(), length_of(in_key): len(data),
                   out_key: True, room_of(out_key): room(len(data) + 64)})], data)],
               output=True)


def _final(name, out_key, out=b"\x00last\xff", planned=True):
    return Row(name, [("session", ULONG)], 1,
               [Example((S,), [output_call(name, {"hSession": S, out_key: True,
                                                  room_of(out_key): STACK_ROOM})], out,
                        plan=_plan_output(name, out) if planned else None)], output=True)


def _session_only(name, since=(2, 0)):
    return Row(name, [("session", ULONG)], 1, [Example((S,), [Call(name, {"hSession": S})])],
               since=since)


def _record(name, record, expected, param="slot", value=SLOT, field="slotID"):
    return Row(name, [(param, ULONG)], 1,
               [Example((value,), [Call(name, {field: value, "pInfo": True})], expected,
                        plan=_plan_output(name, record()))])


def _general_rows():
    init_args = {"CreateMutex": None, "DestroyMutex": None, "LockMutex": None,
                 "UnlockMutex": None, "flags": CKF_OS_LOCKING_OK, "pReserved": None}
    return [
        Row("Initialize", [], 0,
            [Example((), [Call("Initialize", {"pInitArgs": True, "initArgs": init_args},
                               absorbs={CKR_CANT_LOCK, CKR_CRYPTOKI_ALREADY_INITIALIZED})])],
            cleanup=lambda lib, _: lib.Finalize()),
        Row("Finalize", [], 0, [Example((), [Call("Finalize", {"pReserved": None})])]),
        Row("GetInfo", [], 0, [Example((), [Call("GetInfo", {"pInfo": True})], INFO,
                                       plan=_plan_output("GetInfo", info_record()))]),
        Row("GetInterfaceList", [], 0, [Example((), [
            Call("GetInterfaceList", {"pInterfacesList": None, "pulCount": 0}),
            Call("GetInterfaceList", {"pInterfacesList": True, "pulCount": 4},
                 absorbs={CKR_BUFFER_TOO_SMALL})],
            [("PKCS 11", (3, 2), 0), ("PKCS 11", (3, 0), 0), ("PKCS 11", (2, 40), 0),
             ("Vendor fake", (1, 0), 0)])], since=(3, 0)),
        Row("GetInterface", [("name", NAME), ("version", VERSION), ("flags", ULONG_OPT)], 0, [
            Example((), [Call("GetInterface", {"pInterfaceName": "PKCS 11", "pVersion": None,
                                               "ppInterface": True, "flags": 0})],
                    ("PKCS 11", (3, 2), 0)),
            Example(("PKCS 11", (3, 0), 0), [Call("GetInterface", {
                "pInterfaceName": "PKCS 11", "pVersion": {"major": 3, "minor": 0},
                "ppInterface": True, "flags": 0})], ("PKCS 11", (3, 0), 0), label="versioned"),
            Example((None,), [Call("GetInterface", {"pInterfaceName": None, "pVersion": None,
                                                    "flags": 0})],
                    ("PKCS 11", (3, 2), 0), label="any-name"),
        ], since=(3, 0)),
    ]


def _token_rows():
    label = "label \u00e9".encode()
    return [
        Row("GetSlotList", [("token_present", ANY)], 0, [
            Example((True,), [
                Call("GetSlotList", {"tokenPresent": 1, "pSlotList": None, "pulCount": 0}),
                Call("GetSlotList", {"tokenPresent": 1, "pSlotList": True, "pulCount": 3},
                     absorbs={CKR_BUFFER_TOO_SMALL})],
                [SLOT, ULONG_MAX, 1], plan=_plan_output("GetSlotList", [SLOT, ULONG_MAX, 1])),
            Example((), [
                Call("GetSlotList", {"tokenPresent": 0, "pSlotList": None, "pulCount": 0}),
                Call("GetSlotList", {"tokenPresent": 0, "pSlotList": True, "pulCount": 4},
                     absorbs={CKR_BUFFER_TOO_SMALL})], [1, 2, 3, 4], label="defaults"),
        ]),
        _record("GetSlotInfo", slot_record, SLOT_INFO),
        _record("GetTokenInfo", token_record, TOKEN_INFO),
        Row("GetMechanismList", [("slot", ULONG)], 1, [Example((SLOT,), [
            Call("GetMechanismList", {"slotID": SLOT, "pMechanismList": None, "pulCount": 0}),
            Call("GetMechanismList", {"slotID": SLOT, "pMechanismList": True, "pulCount": 3},
                 absorbs={CKR_BUFFER_TOO_SMALL})],
            [MECH, 0x1087, ULONG_MAX], plan=_plan_output("GetMechanismList",
                                                         [MECH, 0x1087, ULONG_MAX]))]),
        Row("GetMechanismInfo", [("slot", ULONG), ("type", ULONG)], 2, [Example(
            (SLOT, MECH), [Call("GetMechanismInfo", {"slotID": SLOT, "type": MECH,
                                                     "pInfo": True})],
            MECHANISM_INFO, plan=_plan_output("GetMechanismInfo", mechanism_record()))]),
        Row("InitToken", [("slot", ULONG), ("so_pin", TEXT_OPT), ("label", LABEL_KIND)], 3, [
            Example((SLOT, "so-pin", "label \u00e9"), [Call("InitToken", {
                "slotID": SLOT, "pPin": b"so-pin".hex(), "ulPinLen": 6,
                "pLabel": padded(label, 32).hex()})]),
            Example((SLOT, None, b"L" * 32), [Call("InitToken", {
                "slotID": SLOT, "pPin": None, "ulPinLen": 0, "pLabel": (b"L" * 32).hex()})],
                label="pin-pad"),
        ]),
        Row("InitPIN", [("session", ULONG), ("pin", TEXT_OPT)], 1, [
            Example((S, b"pin\x00"), [Call("InitPIN", {"hSession": S, "pPin": "70696e00",
                                                       "ulPinLen": 4})]),
            Example((S,), [Call("InitPIN", {"hSession": S, "pPin": None, "ulPinLen": 0})],
                    label="pin-pad"),
        ]),
        Row("SetPIN", [("session", ULONG), ("old_pin", TEXT_OPT), ("new_pin", TEXT_OPT)], 1, [
            Example((S, "old", bytearray(b"new!")), [Call("SetPIN", {
                "hSession": S, "pOldPin": b"old".hex(), "ulOldLen": 3,
                "pNewPin": b"new!".hex(), "ulNewLen": 4})]),
            Example((S,), [Call("SetPIN", {"hSession": S, "pOldPin": None, "ulOldLen": 0,
                                           "pNewPin": None, "ulNewLen": 0})], label="pin-pad"),
        ]),
        Row("WaitForSlotEvent", [("flags", ULONG_OPT), ("timeout", TIMEOUT)], 0, [
            Example((CKF_DONT_BLOCK,), [Call("WaitForSlotEvent", {
                "flags": CKF_DONT_BLOCK, "pSlot": True, "pReserved": None},
                absorbs={CKR_NO_EVENT})], SLOT,
                plan=_plan_output("WaitForSlotEvent", [SLOT])),
            Example((0, 5.0), [Call("WaitForSlotEvent", {"flags": 0, "pSlot": True,
                                                         "pReserved": None},
                                    absorbs={CKR_NO_EVENT})], ULONG_MAX,
                    plan=_plan_output("WaitForSlotEvent", [ULONG_MAX]), label="blocking"),
        ]),
    ]


def _session_rows():
    def open_example(args, flags, application, label=None):
        return Example(args, [Call("OpenSession", {
            "slotID": SLOT, "flags": flags, "pApplication": application, "Notify": GIVEN,
            "phSession": True})], ULONG_MAX, plan=_plan_output("OpenSession", [ULONG_MAX]),
            label=label)

    return [
        Row("OpenSession", [("slot", ULONG), ("flags", ULONG_OPT), ("notify", NOTIFY)], 1, [
            open_example((SLOT, CKF_RW_SESSION), CKF_RW_SESSION | CKF_SERIAL_SESSION, None),
            open_example((SLOT,), CKF_SERIAL_SESSION, None, "defaults"),
            open_example((SLOT, 0, lambda session, event: None), CKF_SERIAL_SESSION, GIVEN,
                         "notify"),
        ], cleanup=_close),
        _session_only("CloseSession"),
        Row("CloseAllSessions", [("slot", ULONG)], 1,
            [Example((SLOT,), [Call("CloseAllSessions", {"slotID": SLOT})])]),
        _record("GetSessionInfo", session_record, SESSION_INFO, "session", S,
                "hSession"),
        Row("SessionCancel", [("session", ULONG), ("flags", ULONG_OPT)], 1, [
            Example((S, CKF_ENCRYPT), [Call("SessionCancel", {"hSession": S,
                                                              "flags": CKF_ENCRYPT})]),
            Example((S,), [Call("SessionCancel", {"hSession": S, "flags": 0})],
                    label="defaults"),
        ], since=(3, 0)),
        Row("GetOperationState", [("session", ULONG)], 1, [Example((S,), [output_call(
            "GetOperationState", {"hSession": S, "pOperationState": True,
                                  "pulOperationStateLen": STACK_ROOM})], b"state\x00\xff",
            plan=_plan_output("GetOperationState", b"state\x00\xff"))], output=True),
        Row("SetOperationState", [("session", ULONG), ("state", BYTES),
                                  ("encryption_key", ULONG_OPT),
                                  ("authentication_key", ULONG_OPT)], 2, [
            Example((S, b"state\x00", KEY, OBJ), [Call("SetOperationState", {
                "hSession": S, "pOperationState": b"state\x00".hex(), "ulOperationStateLen": 6,
                "hEncryptionKey": KEY, "hAuthenticationKey": OBJ})]),
            Example((S, b"state"), [Call("SetOperationState", {
                "hSession": S, "pOperationState": b"state".hex(), "ulOperationStateLen": 5,
                "hEncryptionKey": 0, "hAuthenticationKey": 0})], label="defaults"),
        ]),
        Row("Login", [("session", ULONG), ("user", ULONG), ("pin", TEXT_OPT)], 2, [
            Example((S, USER, "pin \u00e9"), [Call("Login", {
                "hSession": S, "userType": USER, "pPin": "pin \u00e9".encode().hex(),
                "ulPinLen": 6})]),
            Example((S, 0), [Call("Login", {"hSession": S, "userType": 0, "pPin": None,
                                            "ulPinLen": 0})], label="pin-pad"),
            Example((S, USER, b""), [Call("Login", {"hSession": S, "userType": USER,
                                                    "pPin": "", "ulPinLen": 0})],
                    label="empty-pin"),
        ]),
        Row("LoginUser", [("session", ULONG), ("user", ULONG), ("pin", TEXT_OPT),
                          ("username", TEXT)], 4, [
            Example((S, USER, b"pin", "user \u00e9"), [Call("LoginUser", {
                "hSession": S, "userType": USER, "pPin": b"pin".hex(), "ulPinLen": 3,
                "pUsername": "user \u00e9".encode().hex(), "ulUsernameLen": 7})]),
        ], since=(3, 0)),
        _session_only("Logout"),
        _session_only("GetFunctionStatus"),
        _session_only("CancelFunction"),
        Row("GetSessionValidationFlags", [("session", ULONG), ("type", ULONG)], 2, [Example(
            (S, 1), [Call("GetSessionValidationFlags", {"hSession": S, "type": 1,
                                                        "pFlags": True})], 2**63,
            plan=_plan_output("GetSessionValidationFlags", [2**63]))], since=(3, 2)),
    ]


ATTRIBUTES = [(VALUE, b"\x00value-bytes\xff"), (ID, b"id"), (VENDOR_ATTRIBUTE, b"\x01\x02\x03")]
# Codes after which GetAttributeValue answers what it could read (and marks the rest).
PARTIAL_READ = {CKR_ATTRIBUTE_SENSITIVE, CKR_ATTRIBUTE_TYPE_INVALID, CKR_BUFFER_TOO_SMALL}


def _attributes(fake):
    for type_, data in ATTRIBUTES:
        fake.attribute(type_, data)


def _object_rows():
    types = [t for t, _ in ATTRIBUTES]
    return [
        Row("CreateObject", [("session", ULONG), ("template", TEMPLATE)], 2, [
            Example((S, template()), [Call("CreateObject", {
                "hSession": S, "pTemplate": TEMPLATE_LOG, "ulCount": 5, "phObject": True})],
                ULONG_MAX - 1, plan=_plan_output("CreateObject", [ULONG_MAX - 1])),
            Example((S, {CLASS: 4, VALUE: b"\x00v\xff"}), [Call("CreateObject", {
                "hSession": S, "pTemplate": [attr_log(CLASS, ulong_bytes(4)),
                                             attr_log(VALUE, b"\x00v\xff")],
                "ulCount": 2})], FIRST_OBJECT, label="mapping"),
            Example((S, None), [Call("CreateObject", {"hSession": S, "pTemplate": None,
                                                      "ulCount": 0})], FIRST_OBJECT,
                    label="none"),
            Example((S, []), [Call("CreateObject", {"hSession": S, "pTemplate": [],
                                                    "ulCount": 0})], FIRST_OBJECT,
                    label="empty"),
        ]),
        Row("CopyObject", [("session", ULONG), ("object", ULONG), ("template", TEMPLATE)], 2, [
            Example((S, OBJ, template()), [Call("CopyObject", {
                "hSession": S, "hObject": OBJ, "pTemplate": TEMPLATE_LOG, "ulCount": 5,
                "phNewObject": True})], FIRST_OBJECT),
            Example((S, OBJ), [Call("CopyObject", {"hSession": S, "hObject": OBJ,
                                                   "pTemplate": None, "ulCount": 0})],
                    FIRST_OBJECT, label="defaults"),
        ]),
        Row("DestroyObject", [("session", ULONG), ("object", ULONG)], 2, [Example(
            (S, OBJ), [Call("DestroyObject", {"hSession": S, "hObject": OBJ})])]),
        Row("GetObjectSize", [("session", ULONG), ("object", ULONG)], 2, [
            Example((S, OBJ), [Call("GetObjectSize", {"hSession": S, "hObject": OBJ,
                                                      "pulSize": True})], 2**40,
                    plan=_plan_output("GetObjectSize", [2**40])),
            Example((S, KEY), [Call("GetObjectSize", {"hSession": S, "hObject": KEY})], None,
                    plan=_plan_output("GetObjectSize", [UNAVAILABLE]), label="unavailable"),
        ]),
        Row("GetAttributeValue", [("session", ULONG), ("object", ULONG), ("types", TYPES)],
            3, [Example((S, OBJ, types), [
                Call("GetAttributeValue", {"hSession": S, "hObject": OBJ, "ulCount": 3,
                                           "pTemplate": [attr_log(t) for t in types]},
                     absorbs=PARTIAL_READ),
                Call("GetAttributeValue", {"hSession": S, "hObject": OBJ, "ulCount": 3,
                                           "pTemplate": [attr_log(t, bytes(len(d)))
                                                         for t, d in ATTRIBUTES]},
                     absorbs=PARTIAL_READ)],
                [d for _, d in ATTRIBUTES], plan=_attributes)]),
        Row("SetAttributeValue", [("session", ULONG), ("object", ULONG),
                                  ("template", TEMPLATE)], 3, [Example(
            (S, OBJ, template()), [Call("SetAttributeValue", {
                "hSession": S, "hObject": OBJ, "pTemplate": TEMPLATE_LOG, "ulCount": 5})])]),
        Row("FindObjectsInit", [("session", ULONG), ("template", TEMPLATE)], 1, [
            Example((S, template()), [Call("FindObjectsInit", {
                "hSession": S, "pTemplate": TEMPLATE_LOG, "ulCount": 5})]),
            Example((S,), [Call("FindObjectsInit", {"hSession": S, "pTemplate": None,
                                                    "ulCount": 0})], label="all"),
        ]),
        Row("FindObjects", [("session", ULONG), ("max_count", ULONG_OPT)], 1, [
            Example((S, 2), [Call("FindObjects", {"hSession": S, "phObject": True,
                                                  "ulMaxObjectCount": 2,
                                                  "pulObjectCount": 0})],
                    [2**31, ULONG_MAX], plan=_plan_output("FindObjects", [2**31, ULONG_MAX, 7])),
            Example((S,), [Call("FindObjects", {"hSession": S, "ulMaxObjectCount": 64})],
                    [2**31, ULONG_MAX, 7], plan=_plan_output("FindObjects",
                                                             [2**31, ULONG_MAX, 7]),
                    label="defaults"),
            Example((S, 1000), [Call("FindObjects", {"hSession": S, "ulMaxObjectCount": 1000})],
                    [], label="past-the-stack"),
        ]),
        _session_only("FindObjectsFinal"),
    ]


def _crypt_rows():
    rows = []
    data_keys = {  # single-part call: (data, output) parameters and the expected length
        "Encrypt": ("pData", "pEncryptedData", len(DATA) + 64, None),
        "Decrypt": ("pEncryptedData", "pData", len(DATA), None),
        "Digest": ("pData", "pDigest", 0, FAKE_DIGEST),
        "Sign": ("pData", "pSignature", 0, None),
        "SignRecover": ("pData", "pSignature", 0, None),
        "VerifyRecover": ("pSignature", "pData", len(DATA), None),
    }
    inits = {"Encrypt": "EncryptInit", "Decrypt": "DecryptInit", "Digest": "DigestInit",
             "Sign": "SignInit", "SignRecover": "SignRecoverInit",
             "VerifyRecover": "VerifyRecoverInit"}
    for op in ("Encrypt", "Decrypt", "Sign", "SignRecover", "Verify", "VerifyRecover"):
        params, examples = _init(op + "Init")
        rows.append(Row(op + "Init", params, 3, examples))
    params, examples = _init("DigestInit", keyed=False)
    rows.append(Row("DigestInit", params, 2, examples))
    for op, (in_key, out_key, expected, out) in data_keys.items():
        first = "signature" if op == "VerifyRecover" else "data"
        params = [("session", ULONG), (first, BYTES), ("mechanism", MECHANISM_OPT)]
        if op != "Digest":
            params.append(("key", ULONG))
        rows.append(Row(op, params, 2, _single(op, inits[op], in_key, out_key,
                                               expected=expected, out=out), output=True))
    rows += [
        _update("EncryptUpdate", "pPart", "pEncryptedPart"),
        _final("EncryptFinal", "pLastEncryptedPart"),
        _update("DecryptUpdate", "pEncryptedPart", "pPart"),
        _final("DecryptFinal", "pLastPart"),
        _feed("DigestUpdate", "part", "pPart"),
        Row("DigestKey", [("session", ULONG), ("key", ULONG)], 2,
            [Example((S, KEY), [Call("DigestKey", {"hSession": S, "hKey": KEY})])]),
        _final("DigestFinal", "pDigest", FAKE_DIGEST, planned=False),
        _feed("SignUpdate", "part", "pPart"),
        _final("SignFinal", "pSignature"),
        Row("Verify", [("session", ULONG), ("data", BYTES), ("signature", BYTES),
                       ("mechanism", MECHANISM_OPT), ("key", ULONG)], 3, [
            Example((S, DATA, b"sig"), [Call("Verify", {
                "hSession": S, "pData": DATA.hex(), "ulDataLen": len(DATA),
                "pSignature": b"sig".hex(), "ulSignatureLen": 3})]),
            Example((S, DATA, b"sig", MECH, KEY), [
                Call("VerifyInit", {"hSession": S, "pMechanism": mech_log(), "hKey": KEY}),
                Call("Verify", {"hSession": S, "pData": DATA.hex(), "pSignature": b"sig".hex()})],
                label="combined"),
        ]),
        _feed("VerifyUpdate", "part", "pPart"),
        _feed("VerifyFinal", "signature", "pSignature", b"sig\x00"),
        _update("DigestEncryptUpdate", "pPart", "pEncryptedPart"),
        _update("DecryptDigestUpdate", "pEncryptedPart", "pPart"),
        _update("SignEncryptUpdate", "pPart", "pEncryptedPart"),
        _update("DecryptVerifyUpdate", "pEncryptedPart", "pPart"),
    ]
    return rows


def _key_rows():
    other = [(SIGN, True)]
    return [
        Row("GenerateKey", [("session", ULONG), ("mechanism", MECHANISM),
                            ("template", TEMPLATE)], 2, [
            Example((S, MECH, template()), [Call("GenerateKey", {
                "hSession": S, "pMechanism": mech_log(), "pTemplate": TEMPLATE_LOG,
                "ulCount": 5, "phKey": True})], ULONG_MAX,
                plan=_plan_output("GenerateKey", [ULONG_MAX])),
            Example((S, MECH), [Call("GenerateKey", {"hSession": S, "pTemplate": None,
                                                     "ulCount": 0})], FIRST_OBJECT,
                    label="defaults"),
        ]),
        Row("GenerateKeyPair", [("session", ULONG), ("mechanism", MECHANISM),
                                ("public_template", TEMPLATE),
                                ("private_template", TEMPLATE)], 2, [
            Example((S, MECH, template(), other), [Call("GenerateKeyPair", {
                "hSession": S, "pMechanism": mech_log(), "pPublicKeyTemplate": TEMPLATE_LOG,
                "ulPublicKeyAttributeCount": 5,
                "pPrivateKeyTemplate": [attr_log(SIGN, b"\x01")],
                "ulPrivateKeyAttributeCount": 1, "phPublicKey": True,
                "phPrivateKey": True})], (2**63, ULONG_MAX),
                plan=_plan_output("GenerateKeyPair", [2**63, ULONG_MAX])),
            Example((S, MECH), [Call("GenerateKeyPair", {
                "pPublicKeyTemplate": None, "ulPublicKeyAttributeCount": 0,
                "pPrivateKeyTemplate": None, "ulPrivateKeyAttributeCount": 0})],
                (FIRST_OBJECT, FIRST_OBJECT + 1), label="defaults"),
        ]),
        Row("WrapKey", [("session", ULONG), ("mechanism", MECHANISM), ("wrapping_key", ULONG),
                        ("key", ULONG)], 4, [Example((S, MECH, KEY, OBJ), [output_call(
                            "WrapKey", {"hSession": S, "pMechanism": mech_log(),
                                        "hWrappingKey": KEY, "hKey": OBJ, "pWrappedKey": True,
                                        "pulWrappedKeyLen": STACK_ROOM})], FAKE_WRAPPED)],
            output=True),
        Row("UnwrapKey", [("session", ULONG), ("mechanism", MECHANISM),
                          ("unwrapping_key", ULONG), ("wrapped", BYTES),
                          ("template", TEMPLATE)], 4, [
            Example((S, MECH, KEY, b"\x00wrapped", template()), [Call("UnwrapKey", {
                "hSession": S, "pMechanism": mech_log(), "hUnwrappingKey": KEY,
                "pWrappedKey": b"\x00wrapped".hex(), "ulWrappedKeyLen": 8,
                "pTemplate": TEMPLATE_LOG, "ulAttributeCount": 5, "phKey": True})],
                FIRST_OBJECT),
            Example((S, MECH, KEY, b"w"), [Call("UnwrapKey", {"pTemplate": None,
                                                              "ulAttributeCount": 0})],
                    FIRST_OBJECT, label="defaults"),
        ]),
        Row("DeriveKey", [("session", ULONG), ("mechanism", MECHANISM), ("base_key", ULONG),
                          ("template", TEMPLATE)], 3, [
            Example((S, MECH, KEY, template()), [Call("DeriveKey", {
                "hSession": S, "pMechanism": mech_log(), "hBaseKey": KEY,
                "pTemplate": TEMPLATE_LOG, "ulAttributeCount": 5, "phKey": True})],
                FIRST_OBJECT),
            Example((S, MECH, KEY), [Call("DeriveKey", {"hBaseKey": KEY, "pTemplate": None,
                                                        "ulAttributeCount": 0})],
                    FIRST_OBJECT, label="defaults"),
        ]),
        Row("EncapsulateKey", [("session", ULONG), ("mechanism", MECHANISM),
                               ("public_key", ULONG), ("template", TEMPLATE)], 3, [
            Example((S, MECH, KEY, template()), [output_call("EncapsulateKey", {
                "hSession": S, "pMechanism": mech_log(), "hPublicKey": KEY,
                "pTemplate": TEMPLATE_LOG, "ulAttributeCount": 5, "pCiphertext": True,
                "pulCiphertextLen": 2048, "phKey": True})],
                (FAKE_ENCAPSULATED, FIRST_OBJECT)),
        ], since=(3, 2), output=True),
        Row("DecapsulateKey", [("session", ULONG), ("mechanism", MECHANISM),
                               ("private_key", ULONG), ("ciphertext", BYTES),
                               ("template", TEMPLATE)], 4, [
            Example((S, MECH, KEY, b"\x00ct", template()), [Call("DecapsulateKey", {
                "hSession": S, "pMechanism": mech_log(), "hPrivateKey": KEY,
                "pTemplate": TEMPLATE_LOG, "ulAttributeCount": 5,
                "pCiphertext": b"\x00ct".hex(), "ulCiphertextLen": 3, "phKey": True})],
                FIRST_OBJECT),
        ], since=(3, 2)),
        Row("WrapKeyAuthenticated", [("session", ULONG), ("mechanism", MECHANISM),
                                     ("wrapping_key", ULONG), ("key", ULONG),
                                     ("associated_data", BYTES_OPT)], 4, [
            Example((S, MECH, KEY, OBJ, b"aad"), [output_call("WrapKeyAuthenticated", {
                "hSession": S, "pMechanism": mech_log(), "hWrappingKey": KEY, "hKey": OBJ,
                "pAssociatedData": b"aad".hex(), "ulAssociatedDataLen": 3,
                "pWrappedKey": True, "pulWrappedKeyLen": STACK_ROOM})], FAKE_WRAPPED),
            Example((S, MECH, KEY, OBJ), [output_call("WrapKeyAuthenticated", {
                "pAssociatedData": None, "ulAssociatedDataLen": 0})], FAKE_WRAPPED,
                label="defaults"),
        ], since=(3, 2), output=True),
        Row("UnwrapKeyAuthenticated", [("session", ULONG), ("mechanism", MECHANISM),
                                       ("unwrapping_key", ULONG), ("wrapped", BYTES),
                                       ("template", TEMPLATE), ("associated_data", BYTES_OPT)],
            4, [
                Example((S, MECH, KEY, b"wrapped", template(), b"aad"), [Call(
                    "UnwrapKeyAuthenticated", {
                        "hSession": S, "pMechanism": mech_log(), "hUnwrappingKey": KEY,
                        "pWrappedKey": b"wrapped".hex(), "ulWrappedKeyLen": 7,
                        "pTemplate": TEMPLATE_LOG, "ulAttributeCount": 5,
                        "pAssociatedData": b"aad".hex(), "ulAssociatedDataLen": 3,
                        "phKey": True})], FIRST_OBJECT),
                Example((S, MECH, KEY, b"wrapped"), [Call("UnwrapKeyAuthenticated", {
                    "pTemplate": None, "ulAttributeCount": 0, "pAssociatedData": None,
                    "ulAssociatedDataLen": 0})], FIRST_OBJECT, label="defaults"),
            ], since=(3, 2)),
        Row("SeedRandom", [("session", ULONG), ("seed", BYTES)], 2, [Example(
            (S, b"seed\x00"), [Call("SeedRandom", {"hSession": S, "pSeed": b"seed\x00".hex(),
                                                   "ulSeedLen": 5})])]),
        Row("GenerateRandom", [("session", ULONG), ("length", ULONG)], 2, [
            Example((S, 33), [Call("GenerateRandom", {"hSession": S, "RandomData": True,
                                                      "ulRandomLen": 33})],
                    bytes([FAKE_RANDOM]) * 33),
            Example((S, 0), [Call("GenerateRandom", {"hSession": S, "ulRandomLen": 0})], b"",
                    label="nothing"),
        ]),
    ]


def _message_rows():
    param = b"\x01param"
    p_log = {"pParameter": param.hex(), "ulParameterLen": len(param)}
    rows = []
    for op, data_name in (("Encrypt", "plaintext"), ("Decrypt", "ciphertext")):
        init = "Message%sInit" % op
        params, examples = _init(init)
        rows.append(Row(init, params, 3, examples, since=(3, 0)))
        one = op + "Message"
        ins = ("pPlaintext", "pCiphertext") if op == "Encrypt" else ("pCiphertext", "pPlaintext")
        overhead = 64 if op == "Encrypt" else 0
        rows.append(Row(one, [("session", ULONG), ("parameter", PARAMETER),
                              ("associated_data", BYTES_OPT), (data_name, BYTES)], 4, [
            Example((S, param, b"aad", DATA), [output_call(one, dict(p_log, **{
                "hSession": S, "pAssociatedData": b"aad".hex(), "ulAssociatedDataLen": 3,
                ins[0]: DATA.hex(), length_of(ins[0]): len(DATA), ins[1]: True,
                room_of(ins[1]): room(len(DATA) + overhead)}))], DATA),
            Example((S, None, None, DATA), [output_call(one, {
                "pParameter": None, "ulParameterLen": 0, "pAssociatedData": None,
                "ulAssociatedDataLen": 0})], DATA, label="no-parameter"),
        ], since=(3, 0), output=True))
        begin = one + "Begin"
        rows.append(Row(begin, [("session", ULONG), ("parameter", PARAMETER),
                                ("associated_data", BYTES_OPT)], 2, [
            Example((S, param, b"aad"), [Call(begin, dict(p_log, **{
                "hSession": S, "pAssociatedData": b"aad".hex(), "ulAssociatedDataLen": 3}))]),
            Example((S, None), [Call(begin, {"hSession": S, "pParameter": None,
                                             "ulParameterLen": 0, "pAssociatedData": None,
                                             "ulAssociatedDataLen": 0})], label="defaults"),
        ], since=(3, 0)))
        nxt = one + "Next"
        parts = (("pPlaintextPart", "pCiphertextPart") if op == "Encrypt"
                 else ("pCiphertextPart", "pPlaintextPart"))
        rows.append(Row(nxt, [("session", ULONG), ("parameter", PARAMETER), ("part", BYTES),
                              ("flags", ULONG_OPT)], 3, [
            Example((S, param, b"part", CKF_END_OF_MESSAGE), [output_call(nxt, dict(p_log, **{
                "hSession": S, parts[0]: b"part".hex(), length_of(parts[0]): 4,
                parts[1]: True, room_of(parts[1]): STACK_ROOM,
                "flags": CKF_END_OF_MESSAGE}))], b"part"),
            Example((S, param, b"part"), [output_call(nxt, {"flags": 0})], b"part",
                    label="defaults"),
        ], since=(3, 0), output=True))
        rows.append(_session_only("Message%sFinal" % op, since=(3, 0)))
    for op in ("Sign", "Verify"):
        init = "Message%sInit" % op
        params, examples = _init(init)
        rows.append(Row(init, params, 3, examples, since=(3, 0)))
        begin = op + "MessageBegin"
        rows.append(Row(begin, [("session", ULONG), ("parameter", PARAMETER)], 2, [
            Example((S, param), [Call(begin, dict(p_log, hSession=S))]),
            Example((S, None), [Call(begin, {"pParameter": None, "ulParameterLen": 0})],
                    label="no-parameter"),
        ], since=(3, 0)))
    signed = dict(p_log, hSession=S, pData=DATA.hex(), ulDataLen=len(DATA))
    verified = dict(signed, pSignature=b"sig".hex(), ulSignatureLen=3)
    rows += [
        Row("SignMessage", [("session", ULONG), ("parameter", PARAMETER), ("data", BYTES)], 3, [
            Example((S, param, DATA), [output_call("SignMessage", dict(
                signed, pSignature=True, pulSignatureLen=STACK_ROOM))], DATA)],
            since=(3, 0), output=True),
        Row("SignMessageNext", [("session", ULONG), ("parameter", PARAMETER), ("data", BYTES),
                                ("last", ANY)], 3, [
            Example((S, param, DATA, True), [output_call("SignMessageNext", dict(
                signed, pSignature=True, pulSignatureLen=STACK_ROOM))], DATA),
            Example((S, param, DATA), [Call("SignMessageNext", dict(
                signed, pSignature=None, pulSignatureLen=None))], None, label="not-last"),
        ], since=(3, 0), output=True),
        _session_only("MessageSignFinal", since=(3, 0)),
        Row("VerifyMessage", [("session", ULONG), ("parameter", PARAMETER), ("data", BYTES),
                              ("signature", BYTES)], 4, [
            Example((S, param, DATA, b"sig"), [Call("VerifyMessage", verified)])],
            since=(3, 0)),
        Row("VerifyMessageNext", [("session", ULONG), ("parameter", PARAMETER), ("data", BYTES),
                                  ("signature", BYTES_OPT)], 3, [
            Example((S, param, DATA, b"sig"), [Call("VerifyMessageNext", verified)]),
            Example((S, param, DATA), [Call("VerifyMessageNext", dict(
                signed, pSignature=None, ulSignatureLen=0))], label="not-last"),
        ], since=(3, 0)),
        _session_only("MessageVerifyFinal", since=(3, 0)),
    ]
    return rows


def _signature_rows():
    name = "C_Sign"
    return [
        Row("VerifySignatureInit", [("session", ULONG), ("mechanism", MECHANISM),
                                    ("key", ULONG), ("signature", BYTES)], 4, [Example(
            (S, MECH, KEY, b"sig\x00"), [Call("VerifySignatureInit", {
                "hSession": S, "pMechanism": mech_log(), "hKey": KEY,
                "pSignature": b"sig\x00".hex(), "ulSignatureLen": 4})])], since=(3, 2)),
        Row("VerifySignature", [("session", ULONG), ("data", BYTES)], 2, [Example(
            (S, DATA), [Call("VerifySignature", {"hSession": S, "pData": DATA.hex(),
                                                 "ulDataLen": len(DATA)})])], since=(3, 2)),
        Row("VerifySignatureUpdate", [("session", ULONG), ("part", BYTES)], 2, [Example(
            (S, b"part"), [Call("VerifySignatureUpdate", {"hSession": S, "pPart": b"part".hex(),
                                                          "ulPartLen": 4})])], since=(3, 2)),
        _session_only("VerifySignatureFinal", since=(3, 2)),
        Row("AsyncComplete", [("session", ULONG), ("function_name", FUNCTION_NAME)], 2, [
            Example((S, name), [Call("AsyncComplete", {"hSession": S, "pFunctionName": name,
                                                       "pResult": True})],
                    (b"\x00value", 0, 0), plan=_plan_output("AsyncComplete", b"\x00value")),
            Example((S, b"C_Verify"), [Call("AsyncComplete", {"pFunctionName": "C_Verify"})],
                    (b"", 0, 0), label="no-value"),
        ], since=(3, 2)),
        Row("AsyncGetID", [("session", ULONG), ("function_name", FUNCTION_NAME)], 2, [Example(
            (S, name), [Call("AsyncGetID", {"hSession": S, "pFunctionName": name,
                                            "pulID": True})], ULONG_MAX,
            plan=_plan_output("AsyncGetID", [ULONG_MAX]))], since=(3, 2)),
        Row("AsyncJoin", [("session", ULONG), ("function_name", FUNCTION_NAME), ("id", ULONG),
                          ("data", BYTES_OPT)], 3, [
            Example((S, name, KEY, b"data"), [Call("AsyncJoin", {
                "hSession": S, "pFunctionName": name, "ulID": KEY, "pData": True,
                "ulData": 4})]),
            Example((S, name, 1), [Call("AsyncJoin", {"ulID": 1, "pData": None, "ulData": 0})],
                    label="no-data"),
        ], since=(3, 2)),
    ]


BATCH_INPUTS = [b"first\x00", b"", b"third"]


def _batch_rows():
    def item_calls(init, op, inputs, init_keyed=True, verify=False, extra=None):
        init_args = {"hSession": S, "pMechanism": mech_log()}
        if init_keyed:
            init_args["hKey"] = KEY
        calls = []
        for i, data in enumerate(inputs):
            args = {"hSession": S, ("pData" if op != "Decrypt" else "pEncryptedData"):
                    data.hex()}
            if verify:
                args.update(pSignature=extra[i].hex(), ulSignatureLen=len(extra[i]))
            calls.append(Call(init, init_args))
            calls.append(Call(op, args, absorbs={CKR_SIGNATURE_INVALID, CKR_SIGNATURE_LEN_RANGE}
                              if verify else {CKR_BUFFER_TOO_SMALL}))
        return calls

    signatures = [b"s0", b"s1", b"s2"]
    base = [("sessions", SESSIONS), ("mechanism", MECHANISM), ("key", ULONG),
            ("inputs", INPUTS)]
    rows = [
        Row("SignMany", base, 4, [Example((S, MECH, KEY, BATCH_INPUTS),
                                          item_calls("SignInit", "Sign", BATCH_INPUTS),
                                          BATCH_INPUTS)], output=True),
        Row("VerifyMany", base + [("signatures", SIGNATURES)], 5, [Example(
            (S, MECH, KEY, BATCH_INPUTS, signatures),
            item_calls("VerifyInit", "Verify", BATCH_INPUTS, verify=True, extra=signatures),
            [True, True, True])]),
        Row("EncryptMany", base, 4, [Example((S, MECH, KEY, BATCH_INPUTS),
                                             item_calls("EncryptInit", "Encrypt", BATCH_INPUTS),
                                             BATCH_INPUTS)], output=True),
        Row("DecryptMany", base, 4, [Example((S, MECH, KEY, BATCH_INPUTS),
                                             item_calls("DecryptInit", "Decrypt", BATCH_INPUTS),
                                             BATCH_INPUTS)], output=True),
        Row("DigestMany", [("sessions", SESSIONS), ("mechanism", MECHANISM),
                           ("inputs", INPUTS)], 3, [Example(
            (S, MECH, BATCH_INPUTS),
            item_calls("DigestInit", "Digest", BATCH_INPUTS, init_keyed=False),
            [FAKE_DIGEST] * 3)], output=True),
    ]
    # Each item's output goes into the batch's own buffer.
    for row in rows:
        for c in row.main.calls:
            if c.member in ("C_Sign", "C_Encrypt", "C_Decrypt", "C_Digest"):
                out = {"C_Sign": "pSignature", "C_Encrypt": "pEncryptedData",
                       "C_Decrypt": "pData", "C_Digest": "pDigest"}[c.member]
                c.args.update({out: True, room_of(out): BATCH_ROOM})
    return rows


def _rows():
    return (_general_rows() + _token_rows() + _session_rows() + _object_rows() +
            _crypt_rows() + _key_rows() + _message_rows() + _signature_rows() + _batch_rows())


ROWS = _rows()
BY_NAME = {row.name: row for row in ROWS}
BATCHES = ("SignMany", "VerifyMany", "EncryptMany", "DecryptMany", "DigestMany")
OUTPUT_ROWS = [row for row in ROWS if row.output and row.name not in BATCHES]


def log_matches(log, calls):
    """What differs between the fake's log and the expected calls (empty: nothing)."""
    wrong = []
    if [e["fn"] for e in log] != [c.member for c in calls]:
        return ["calls %s, not %s" % ([e["fn"] for e in log], [c.member for c in calls])]
    for entry, c in zip(log, calls):
        for key, want in c.args.items():
            if key not in entry["args"]:
                wrong.append("%s: no %s logged" % (c.member, key))
            elif entry["args"][key] != want:
                wrong.append("%s: %s was %r, not %r" % (c.member, key, entry["args"][key], want))
    return wrong


def open_library(path, **kwargs):
    from tarnel import lowlevel

    return lowlevel.Library(path, **kwargs)


def expected_class(lowlevel, code):
    """The class a code raises and the part of its message that names it."""
    import _ck
    import tarnel

    name = tarnel.CKR.name(code) if code != tarnel.CKR.VENDOR_DEFINED else None
    if not code or name is None:
        return lowlevel.CryptokiException, "(0x%X)" % code
    cls = getattr(_ck, "E" + name.lower(), None) or getattr(lowlevel, "E" + name.lower())
    return cls, "CKR_%s (0x%X)" % (name, code)


def wrong_with_raised(lowlevel, e, code, member):
    """What is wrong with the exception e for `code` answered by `member`: its class,
    `.code`, `.function`, and a one-line message naming the code."""
    cls, text = expected_class(lowlevel, code)
    message = str(e)
    wrong = []
    if type(e) is not cls:
        wrong.append("class %s, not %s" % (type(e).__name__, cls.__name__))
    if getattr(e, "code", None) != code:
        wrong.append(".code %r" % getattr(e, "code", None))
    if getattr(e, "function", None) != member:
        wrong.append(".function %r" % getattr(e, "function", None))
    if not message.startswith(member + ": ") or text not in message or "\n" in message:
        wrong.append("message %r" % message)
    return wrong


def return_codes():
    """Every code of the standard but CKR_OK and the start of the vendors' range."""
    import tarnel

    return sorted({v for k, v in vars(tarnel.CKR).items() if v and k != "VENDOR_DEFINED"})
