"""Hypothesis strategies for what scripts pass, and the model they are judged by.

The model says, for a template, a mechanism or a whole argument tuple, what
the module must do: which exception (and, where the module writes the text,
which text), or what the provider must receive and what must come back.  It
is written from the conventions, not from the module's code.
"""
import array
import ctypes
import operator

from hypothesis import strategies as st

import calls
from calls import ULONG_MAX, to_host
from number import number

RECEIVE = 20480
ULONG_SIZE = ctypes.sizeof(ctypes.c_ulong)

BYTE_TYPES = {0x3, 0x10, 0x11, 0x81, 0x82, 0x101, 0x102, 0x180, 0x181}
FLAG_TYPES = {0x1, 0x2, 0x103, 0x104, 0x105, 0x106, 0x107, 0x108, 0x109, 0x10A, 0x10B, 0x10C,
              0x162, 0x163, 0x164, 0x165, 0x170}
ULONG_TYPES = {0x0, 0x80, 0x100, 0x121, 0x160, 0x161}
NUMBER_TYPES = {0x120, 0x122, 0x123, 0x124, 0x125, 0x126, 0x127, 0x128, 0x130, 0x131, 0x132}
DATE_TYPES = {0x110, 0x111}
SUPPORTED_MECHANISMS = {0x0, 0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x10, 0x11, 0x12, 0x120, 0x1020,
                        0x1041}


def wire(type_):
    for kind, types in (("bytes", BYTE_TYPES), ("flag", FLAG_TYPES), ("ulong", ULONG_TYPES),
                        ("number", NUMBER_TYPES), ("date", DATE_TYPES)):
        if type_ in types:
            return kind
    return None


# ---- odd objects scripts pass ----------------------------------------------------

class Indexable:
    """Not an int, but usable as one."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        if isinstance(self.value, BaseException):
            raise self.value
        if isinstance(self.value, bool):  # a bool from __index__ is deprecated
            return int(self.value)
        return self.value

    def __repr__(self):
        return "Indexable(%r)" % (self.value,)


class OddNumber:
    """Carries __number__inst; its __bytes__ answers `raw`, or raises it."""

    def __init__(self, raw):
        self.raw = raw

    def __bytes__(self):
        if isinstance(self.raw, BaseException):
            raise self.raw
        return self.raw

    def __repr__(self):
        return "OddNumber(%r)" % (self.raw,)


class BytesOnInstance:
    """__bytes__ set on the instance, not the class."""

    def __init__(self, raw):
        self.__bytes__ = lambda: raw
        self.raw = raw

    def __repr__(self):
        return "BytesOnInstance(%r)" % (self.raw,)


class NoBytes:
    """Claims to be a number, has no bytes form."""

    def __repr__(self):
        return "NoBytes()"


class MarkRaises:
    """Asking whether it is a number raises."""

    def __repr__(self):
        return "MarkRaises()"


def _no_telling(self):
    raise LookupError("no telling")


class NumberInt(int):
    """An int that claims to be a number but has no bytes form of its own."""


class Bytesy(bytes):
    """A bytes subclass claiming to be a number: its bytes are its own."""


class ShadowDict(dict):
    """A dict subclass whose own lookup lies; the module uses the dict's."""

    def __getitem__(self, key):
        return 0x220

    def __repr__(self):
        return "ShadowDict(%s)" % dict.__repr__(self)


class EvilKey:
    """A dict key that collides with "mechanism" and cannot be compared."""

    def __hash__(self):
        return hash("mechanism")

    def __eq__(self, other):
        raise ArithmeticError("no comparing")

    def __repr__(self):
        return "EvilKey()"


# Set after the class bodies, where the name would be mangled.
for _cls in (OddNumber, BytesOnInstance, NoBytes, NumberInt, Bytesy):
    _cls.__number__inst = True
MarkRaises.__number__inst = property(_no_telling)


# ---- strategies -------------------------------------------------------------------


def whole(strategy):
    """One branch for one_of: one_of flattens nested one_ofs, so a wide strategy
    would otherwise outweigh its siblings by its number of branches."""
    return strategy.map(lambda x: x)


KNOWN_TYPES = sorted(BYTE_TYPES | FLAG_TYPES | ULONG_TYPES | NUMBER_TYPES | DATE_TYPES
                     | {0x12, 0x83, 0x200, 0x300})

any_int = st.one_of(
    st.integers(-2**31, 2**32), st.integers(), st.integers(-2**70, 2**70),
    st.sampled_from([0, 1, -1, 2**31 - 1, 2**31, -2**31, -2**31 - 1, 2**32 - 1, 2**32,
                     2**63 - 1, 2**63, 2**64 - 1, 2**64, -2**63, 2**100]),
    st.booleans())

attribute_type = st.one_of(st.sampled_from(KNOWN_TYPES), any_int)

text = st.one_of(st.text(max_size=12),
                 st.text(st.characters(categories=["Cs", "L", "Nd", "Cc"]), max_size=6))
raw_bytes = st.binary(max_size=40)

byte_values = st.one_of(
    raw_bytes, text, raw_bytes.map(bytearray), raw_bytes.map(memoryview),
    raw_bytes.map(lambda b: memoryview(b)[::2]),           # not contiguous
    st.lists(st.integers(0, 2**31 - 1), max_size=4).map(lambda v: array.array("i", v)),
    st.binary(min_size=1025, max_size=1100))                # beyond what the fake logs

number_values = st.one_of(
    raw_bytes.map(number), st.integers(0, 2**200).map(number),
    st.one_of(raw_bytes, text, st.integers(), st.none(), raw_bytes.map(bytearray),
              raw_bytes.map(Bytesy), st.just(ValueError("odd bytes"))).map(OddNumber),
    raw_bytes.map(BytesOnInstance), st.just(NoBytes()), st.just(MarkRaises()),
    st.integers(0, 10).map(NumberInt), raw_bytes.map(Bytesy))

date_values = st.one_of(
    st.tuples(st.integers(-10, 12000), st.integers(-5, 300), st.integers(-5, 300)),
    st.tuples(any_int, any_int, any_int),
    st.lists(st.integers(0, 99), min_size=3, max_size=3),
    st.tuples(st.integers(0, 9999), st.integers(1, 12)),
    st.tuples(st.integers(0, 9999), st.integers(1, 12), st.floats(allow_nan=False)))

junk = st.one_of(
    st.none(), any_int, st.floats(), text, raw_bytes, raw_bytes.map(bytearray),
    st.builds(Indexable, st.one_of(any_int, st.just(ValueError("no index")), text)),
    st.builds(object), st.tuples(), st.lists(st.integers(), max_size=2),
    st.dictionaries(text, st.integers(), max_size=2))

# Lists and tuples nested to any depth, with leaves of every kind.
nested = st.recursive(
    st.one_of(st.none(), any_int, raw_bytes, text, st.floats()),
    lambda inner: st.one_of(st.lists(inner, max_size=3), st.tuples(inner, inner),
                            st.lists(inner, max_size=3).map(tuple)),
    max_leaves=8)

values = st.one_of(st.none(), byte_values, any_int, number_values, date_values, junk,
                   whole(nested))


valid_text = st.text(max_size=12)
valid_values = {
    "bytes": st.one_of(raw_bytes, valid_text, raw_bytes.map(bytearray),
                       raw_bytes.map(memoryview), st.binary(min_size=1025, max_size=1100),
                       st.lists(st.integers(0, 2**31 - 1), max_size=4).map(
                           lambda v: array.array("i", v))),
    "flag": any_int,
    "ulong": st.one_of(st.integers(-2**31, ULONG_MAX), st.booleans()),
    "number": st.one_of(raw_bytes.map(number), st.integers(0, 2**300).map(number),
                        raw_bytes.map(OddNumber), raw_bytes.map(Bytesy),
                        raw_bytes.map(BytesOnInstance), raw_bytes.map(Bytesy).map(OddNumber)),
    "date": st.tuples(st.integers(-2**31, 2**31 - 1), st.integers(-2**31, 2**31 - 1),
                      st.integers(-2**31, 2**31 - 1)) | st.tuples(
        st.integers(0, 9999), st.integers(1, 12), st.integers(1, 31)),
}


@st.composite
def good_attribute(draw):
    """An item the module takes: a known type with None or a value of its kind."""
    type_ = draw(st.sampled_from(KNOWN_TYPES))
    kind = wire(type_)
    if kind is None:
        return (type_, None)
    return (type_, draw(st.one_of(st.none(), valid_values[kind])))


@st.composite
def attribute(draw):
    """An item of any type, with a value of any kind, its own kind favoured."""
    type_ = draw(attribute_type)
    kind = wire(type_) if isinstance(type_, int) else None
    favoured = {"bytes": byte_values, "flag": any_int, "ulong": any_int,
                "number": number_values, "date": date_values}.get(kind, st.none())
    value = draw(st.one_of(st.none(), whole(favoured), whole(values)))
    return (type_, value)


items = st.one_of(
    attribute(), attribute(), attribute(),
    st.tuples(attribute_type), st.tuples(attribute_type, values, values),
    st.lists(st.one_of(attribute_type, values), min_size=2, max_size=2),
    st.tuples(st.one_of(text, st.floats(), st.none(),
                        st.builds(Indexable, st.integers(0, 0x200))), values),
    whole(junk))

templates = st.one_of(
    st.lists(good_attribute(), max_size=8),
    st.lists(good_attribute(), max_size=8),
    st.lists(st.one_of(good_attribute(), good_attribute(), good_attribute(), whole(items)),
             max_size=8),
    st.lists(st.one_of(good_attribute(), attribute()), max_size=8),
    st.none(), st.lists(whole(items), max_size=4),
    st.lists(good_attribute(), max_size=4).map(tuple), whole(junk), whole(nested))

mechanism_value = st.one_of(
    st.sampled_from(sorted(SUPPORTED_MECHANISMS)), any_int,
    st.sampled_from([0x7, 0x9, 0x121, 0x220, 0x1040, 0x1042, 0x80000000]),
    st.builds(Indexable, st.one_of(st.sampled_from(sorted(SUPPORTED_MECHANISMS)), any_int,
                                   st.just(ValueError("no index")), text)),
    st.floats(), text, st.none(), raw_bytes)

mechanisms = st.one_of(
    st.builds(lambda v, extra: dict(extra, mechanism=v), mechanism_value,
              st.dictionaries(text, junk, max_size=2)),
    st.builds(lambda v: {"mechanism": v}, st.sampled_from(sorted(SUPPORTED_MECHANISMS))),
    st.builds(lambda v: ShadowDict(mechanism=v), mechanism_value),
    st.dictionaries(st.one_of(text, st.integers()), junk, max_size=3),
    st.builds(lambda v: {EvilKey(): v}, mechanism_value),
    st.builds(lambda v: [("mechanism", v)], mechanism_value),
    whole(junk))


def argument_for(kind, row, position):
    """Values of every sort, with the kind's own good ones well represented."""
    good = {
        calls.ULONG: st.one_of(any_int, st.builds(Indexable, any_int)),
        calls.FLAG: st.one_of(st.integers(-2, 300), any_int),
        calls.BYTES: byte_values,
        calls.LABEL_KIND: st.one_of(text, raw_bytes, raw_bytes.map(bytearray)),
        calls.MECH: mechanisms,
        calls.TEMPLATE: templates,
        calls.PATH: st.one_of(text, raw_bytes),
    }.get(kind, junk)
    return st.one_of(st.just(row.args[position]) if position < len(row.args) else junk,
                     whole(good), whole(junk))


@st.composite
def argument_tuples(draw, row):
    n = len(row.kinds)
    size = draw(st.one_of(st.integers(0, n + 2), st.just(n), st.just(n)))
    return tuple(draw(argument_for(row.kinds[i] if i < n else None, row, i))
                 for i in range(size))


# ---- the model ----------------------------------------------------------------------

class Refused(Exception):
    """What the module must raise: the class (or its name in the module) and the text."""

    def __init__(self, exc, text=None):
        super().__init__(exc, text)
        self.exc, self.text = exc, text


def ulong_from_host(obj):
    """The CK_ULONG a handle argument converts to, or Refused."""
    try:
        v = operator.index(obj)
    except TypeError:
        raise Refused(TypeError)
    except Exception as e:  # an __index__ of the script's raising
        raise Refused(type(e))
    if -2**31 <= v < 0:
        return v & 0xFFFFFFFF
    if 0 <= v <= ULONG_MAX:
        return v
    raise Refused(OverflowError, "integer out of range for a CK_ULONG")


def utf8(value):
    try:
        return value.encode("utf-8")
    except UnicodeEncodeError:
        raise Refused(UnicodeEncodeError)


def buffer_bytes(value, refused):
    """The bytes a byte argument hands over, or Refused(refused)."""
    if isinstance(value, str):
        return utf8(value)
    try:
        view = memoryview(value)
    except TypeError:
        raise Refused(refused)
    if not view.c_contiguous:
        raise Refused((TypeError, BufferError))
    return view.tobytes()


def mechanism_type(obj):
    """The mechanism a dictionary names, or Refused."""
    if not isinstance(obj, dict):
        raise Refused(TypeError, "Mechanism must be a dictionary")
    try:
        value = dict.get(obj, "mechanism", calls)  # the dict's own lookup
    except Exception:  # a key that cannot be compared hides the entry
        value = calls
    if value is calls:
        raise Refused(KeyError, "Can't find mechanism type")
    try:
        v = ulong_from_host(value)
    except Refused:
        v = ULONG_MAX  # whatever cannot be taken reads -1
    if v in SUPPORTED_MECHANISMS:
        return v
    raise Refused("CryptokiException", "Unsupported mechanism type '%d'" % to_host(v))


def date_bytes(value):
    fields = []
    if isinstance(value, tuple) and len(value) == 3:
        for v in value:
            if not isinstance(v, int) or not -2**31 <= v < 2**31:
                break
            fields.append(v & 0xFFFFFFFF)
    if len(fields) != 3:
        return None
    year, month, day = fields
    return bytes((0x30 + q) & 0xFF for q in (
        year // 1000, (year // 100) % 10, (year // 10) % 10, year % 10,
        month // 10, month % 10, day // 10, day % 10))


def record(index, item):
    """(type, bytes sent or None for a null pointer, ulValueLen) for one item."""
    if not (isinstance(item, tuple) and len(item) == 2):
        raise Refused(TypeError, "Attribute must be a tuple of (type,value)")
    type_, value = item
    if not isinstance(type_, int):
        raise Refused(TypeError, "Type of attribute %d must be an integer" % index)
    try:
        t = ulong_from_host(type_)
    except Refused:
        raise Refused(OverflowError,
                      "Type of attribute %d is out of range for a CK_ULONG" % index)
    kind, shown = wire(t), to_host(t)
    if value is None:
        room = {"bytes": RECEIVE, "number": RECEIVE, "flag": 1, "ulong": ULONG_SIZE,
                "date": 8}.get(kind)
        return (t, None, 0) if room is None else (t, bytes(room), room)
    if kind == "bytes":
        if isinstance(value, (bytes, str)) or _has_buffer(value):
            data = buffer_bytes(value, TypeError)
            return t, data, len(data)
        raise Refused(TypeError,
                      "Value for attribute %d (type %d) must be a string or None" % (index, shown))
    if kind in ("flag", "ulong"):
        if not isinstance(value, int):
            raise Refused(TypeError, "Value for attribute %d (type %d) must be an integer or None"
                          % (index, shown))
        if kind == "flag":
            return t, b"\x01" if value else b"\x00", 1
        try:
            v = ulong_from_host(value)
        except Refused:
            raise Refused(OverflowError, "Value for attribute %d (type %d) is out of range for "
                          "a CK_ULONG" % (index, shown))
        return t, v.to_bytes(ULONG_SIZE, "little"), ULONG_SIZE
    if kind == "number":
        data = _number_bytes(value, index, shown)
        return t, data, len(data)
    if kind == "date":
        data = date_bytes(value)
        if data is None:
            raise Refused(TypeError, "Value for attribute %d (type %d) must be a tuple of "
                          "(yyyy,mm,dd) or None" % (index, shown))
        return t, data, 8
    raise Refused("CryptokiException", "Unsupported attribute type '%d'" % shown)


def _has_buffer(value):
    try:
        memoryview(value)
    except TypeError:
        return False
    return True


def _number_bytes(value, index, shown):
    not_a_number = Refused(TypeError, "Attribute value must be a number instance or None")
    try:
        getattr(value, "__number__inst")
    except AttributeError:
        raise not_a_number
    except Exception as e:
        raise Refused(type(e))
    try:
        method = getattr(value, "__bytes__")
    except AttributeError:
        raise not_a_number
    try:
        raw = method()
    except Exception as e:
        raise Refused(type(e))
    if not isinstance(raw, bytes):
        raise Refused(TypeError, "__bytes__ of the value of attribute %d (type %d) must return "
                      "bytes" % (index, shown))
    return bytes(raw)


def template_records(tmpl):
    """The records a template converts to (None for no array), or Refused."""
    if tmpl is None:
        return None
    if not isinstance(tmpl, list):
        raise Refused(TypeError, "Template must be an attribute list")
    return [record(i, item) for i, item in enumerate(tmpl)]


def logged(records):
    """The records as the fake logs them."""
    if records is None:
        return None
    out = []
    for t, data, length in records:
        out.append({"type": t, "null": data is None, "ulValueLen": length,
                    "zero": not any(data or b""),
                    "value": data.hex() if data is not None and length <= 1024 else None})
    return out


def check_argument(kind, value):
    """Refused when the parser or a converter refuses the value."""
    if kind is calls.ULONG:
        ulong_from_host(value)
    elif kind is calls.FLAG:
        try:
            v = operator.index(value)
        except TypeError:
            raise Refused(TypeError)
        except Exception as e:
            raise Refused(type(e))
        if not 0 <= v <= 255:
            raise Refused(OverflowError)
    elif kind is calls.BYTES:
        buffer_bytes(value, TypeError)
    elif kind is calls.LABEL_KIND:
        if isinstance(value, str):
            data = utf8(value)
        elif isinstance(value, bytes):
            data = value
        else:
            raise Refused(TypeError, "label must be str or bytes, not %s" % type(value).__name__)
        if b"\x00" in data:
            raise Refused(ValueError, "embedded null character")
    elif kind is calls.MECH:
        mechanism_type(value)
    elif kind is calls.PATH:
        if isinstance(value, str):
            try:
                value.encode("utf-8", "surrogateescape")
            except UnicodeEncodeError:
                raise Refused(UnicodeEncodeError)
            if "\x00" in value:
                raise Refused(ValueError)
        elif isinstance(value, bytes):
            if b"\x00" in value:
                raise Refused(ValueError)
        else:
            raise Refused(TypeError)


def outcome(row, args):
    """What calling `row` with `args` must do: Refused, or the templates the provider gets."""
    if row.ignores_args:
        return []
    n, required = len(row.kinds), len(row.kinds) - row.optional
    if not required <= len(args) <= n:
        raise Refused(TypeError)
    for kind, value in zip(row.kinds, args):
        check_argument(kind, value)
    converted = [template_records(value) for kind, value in zip(row.kinds, args)
                 if kind is calls.TEMPLATE]
    if row.name in ("FindObjects", "GenerateRandom") and ulong_from_host(args[1]) > 0x7FFFFFFF:
        raise Refused(MemoryError)
    return converted


# ---- reading attributes back ---------------------------------------------------

def read_back(records, answers):
    """What GetAttributeValue returns for `records` when the provider answers
    `answers` ({type: (data, reported)}), or Refused."""
    out = []
    for i, (t, sent, room) in enumerate(records):
        buffer = bytearray(sent or b"")
        data, reported = answers.get(t, (b"", ULONG_MAX))
        if sent is not None:
            n = min(len(data), room)
            buffer[:n] = data[:n]
        kind, shown = wire(t), to_host(t)
        if reported == ULONG_MAX or sent is None:
            value = None
        elif reported > room:
            raise Refused("CryptokiException",
                          "GetAttributeValue reported %d bytes for a buffer of %d bytes "
                          "(attribute %d, type %d)" % (to_host(reported), to_host(room), i, shown))
        elif kind == "bytes":
            value = bytes(buffer[:reported])
        elif kind in ("flag", "ulong"):
            if reported == 0:
                value = None
            elif reported in (1, 2, 4, ULONG_SIZE):
                value = to_host(int.from_bytes(buffer[:reported], "little"))
            else:
                raise Refused("CryptokiException", "Attribute %d (type %d) has an integer value "
                              "of %d bytes" % (i, shown, to_host(reported)))
        elif kind == "number":
            value = number(bytes(buffer[:reported]))
        else:
            c = buffer
            value = (1000 * c[0] + 100 * c[1] + 10 * c[2] + c[3] - 53328,
                     10 * c[4] + c[5] - 528, 10 * c[6] + c[7] - 528)
        out.append((shown, value))
    return out


# ---- running one example and judging it ------------------------------------------

TEMPLATE_KEYS = {
    "GenerateKeyPair": [("pPublicKeyTemplate", "ulPublicKeyAttributeCount"),
                        ("pPrivateKeyTemplate", "ulPrivateKeyAttributeCount")],
    "UnwrapKey": [("pTemplate", "ulAttributeCount")],
    "DeriveKey": [("pTemplate", "ulAttributeCount")],
}


def short(obj, limit=300):
    text = repr(obj)
    return text if len(text) <= limit else text[:limit] + "...(%d more)" % (len(text) - limit)


def _same(want, got):
    if isinstance(want, number):
        return type(got) is number and bytes(got) == bytes(want)
    if isinstance(want, list):
        return isinstance(got, list) and len(want) == len(got) and all(
            _same(w, g) for w, g in zip(want, got))
    if isinstance(want, tuple):
        return isinstance(got, tuple) and len(want) == len(got) and all(
            _same(w, g) for w, g in zip(want, got))
    return want == got


def _raised_as_told(ck, refused, e):
    exc = refused.exc
    if exc == "CryptokiException":
        ok = type(e) is ck.CryptokiException
    else:
        ok = isinstance(e, exc)
    if ok and refused.text is not None:
        ok = bool(e.args) and e.args[0] == refused.text and len(e.args) == 1
    return ok


def _snapshot(args):
    """The bytes of every mutable buffer among the arguments, to see none is written."""
    seen = []
    stack = list(args)
    while stack:
        obj = stack.pop()
        if isinstance(obj, (bytearray, array.array)):
            seen.append((obj, bytes(obj)))
        elif isinstance(obj, (list, tuple)):
            stack.extend(obj)
    return seen


def judge(ck, fake, row, args, answers=None):
    """Runs `row` with `args` on a freshly reset fake; returns what went wrong, or None.

    `answers` ({type: (bytes, reported)}) replaces the row's own plan for
    GetAttributeValue.
    """
    answers = calls.ATTRIBUTE_ANSWERS if answers is None else answers
    refused, called, want, converted = None, 0, None, None
    try:
        converted = outcome(row, args)
    except Refused as r:
        refused = r
    else:
        try:
            if row.name == "GetAttributeValue":
                want = read_back(converted[0] or [], answers)
            elif not row.matches:
                want = row.expected(args)
        except Refused as r:  # refused when reading back, after the call
            refused, called = r, 1
    row.prepare(fake)
    if row.name == "GetAttributeValue" and answers is not calls.ATTRIBUTE_ANSWERS:
        fake.reset()
        for t, (data, reported) in answers.items():
            fake.attribute(t, data, reported)
    buffers = _snapshot(args)
    try:
        result = row.run(ck, args)
    except Exception as e:  # noqa: BLE001 - judged below
        if refused is None:
            return "raised %s, expected success" % short(e)
        if not _raised_as_told(ck, refused, e):
            return "raised %s, expected %s" % (short(e), short(refused.args))
        log = fake.log()
        if called == 0 and log:
            return "refused with %s after calling the provider: %s" % (short(e), short(log))
        return _written(buffers)
    if refused is not None:
        return "returned %s, expected %s" % (short(result), short(refused.args))
    if row.matches:
        if not row.matches(result):
            return "returned %s" % short(result)
    elif not _same(want, result):
        return "returned %s, expected %s" % (short(result), short(want))
    if converted:
        first = [e for e in fake.log() if e["fn"] == row.member][0]["args"]
        keys = TEMPLATE_KEYS.get(row.name, [("pTemplate", "ulCount")])
        for (array_key, count_key), records in zip(keys, converted):
            if first[array_key] != logged(records):
                return "the provider got %s, expected %s" % (short(first[array_key]),
                                                             short(logged(records)))
            if first[count_key] != (0 if records is None else len(records)):
                return "the provider got the count %r" % first[count_key]
    return _written(buffers)


def _written(buffers):
    for obj, before in buffers:
        if bytes(obj) != before:
            return "the script's buffer %s was written to" % short(obj)
    return None


def judge_library(ck, args):
    """OpenLibrary while a library is open: the parser's refusals, else the refusal to
    open twice (so no fuzzed path is ever loaded)."""
    try:
        if len(args) != 1:
            raise Refused(TypeError)
        check_argument(calls.PATH, args[0])
        want = Refused(RuntimeError, "Library already opened!")
    except Refused as r:
        want = r
    try:
        ck.OpenLibrary(*args)
    except Exception as e:  # noqa: BLE001
        if _raised_as_told(ck, want, e):
            return None
        return "raised %s, expected %s" % (short(e), short(want.args))
    return "opened a second library"


# ---- what the fuzzer draws --------------------------------------------------------

TEMPLATE_ROWS = [r for r in calls.ROWS if calls.TEMPLATE in r.kinds]
MECHANISM_ROWS = [r for r in calls.ROWS if calls.MECH in r.kinds]
# Counts that would make the fake fill gigabytes are left out; those of 2^31
# and more are refused untried and stay in.
_BIG_COUNT_ROWS = {"FindObjects", "GenerateRandom"}


def affordable(row, args):
    if row.name in _BIG_COUNT_ROWS and len(args) == 2:
        try:
            count = ulong_from_host(args[1])
        except Refused:
            return True
        return not 2**16 < count <= 0x7FFFFFFF
    return True


@st.composite
def template_example(draw):
    row = draw(st.sampled_from(TEMPLATE_ROWS))
    args = tuple(draw(templates) if kind is calls.TEMPLATE else value
                 for kind, value in zip(row.kinds, row.args))
    return row, args


@st.composite
def mechanism_example(draw):
    row = draw(st.sampled_from(MECHANISM_ROWS))
    args = tuple(draw(mechanisms) if kind is calls.MECH else value
                 for kind, value in zip(row.kinds, row.args))
    return row, args


readable_placeholder = {
    "bytes": st.one_of(raw_bytes, text, raw_bytes.map(bytearray)),
    "flag": st.integers(0, 3), "ulong": st.integers(0, 2**32),
    "number": raw_bytes.map(number), "date": st.tuples(st.integers(0, 9999),
                                                       st.integers(0, 99), st.integers(0, 99)),
}


# Around the 20480 bytes of a receiving buffer, cheap to draw.
big_bytes = st.tuples(st.integers(20470, 20490), st.binary(min_size=1, max_size=4)).map(
    lambda t: (t[1] * t[0])[:t[0]])


@st.composite
def read_back_example(draw):
    template = []
    for _ in range(draw(st.integers(0, 6))):
        t = draw(st.sampled_from(KNOWN_TYPES))
        placeholder = readable_placeholder.get(wire(t), st.none())
        template.append((t, draw(st.one_of(st.none(), placeholder))))
    answers = {}
    for t in sorted({t for t, _ in template}):
        data = draw(st.one_of(st.binary(max_size=24), big_bytes))
        reported = draw(st.one_of(
            st.just(len(data)), st.integers(0, 30),
            st.sampled_from([0, 1, 2, 3, 4, 8, 16, 20480, 20481, 2**32, ULONG_MAX - 1,
                             ULONG_MAX])))
        answers[t] = (data, reported)
    return (calls.S, calls.KEY, template), answers


ARGUMENT_ROWS = list(calls.ROWS)


@st.composite
def argument_example(draw, row=None):
    row = row or draw(st.sampled_from(ARGUMENT_ROWS))
    return row, draw(argument_tuples(row))


library_arguments = st.lists(st.one_of(st.just("libother.so"), text, raw_bytes, junk),
                             max_size=3).map(tuple)


# ---- a batch for the leak harness -------------------------------------------------

def gather(strategy, count):
    """`count` examples of a strategy, the same on every run."""
    from hypothesis import HealthCheck, Phase, given, settings

    found = []

    @settings(max_examples=count, database=None, derandomize=True, deadline=None,
              phases=[Phase.generate], suppress_health_check=list(HealthCheck))
    @given(strategy)
    def keep(example):
        found.append(example)

    keep()
    return found


def batch_cases(ck, fake, job):
    """The leak harness's cases for a fuzz batch: each runs a fixed set of drawn examples."""
    import leakcheck

    count = job["examples"]
    read_row = calls.BY_NAME["GetAttributeValue"]
    targets = {
        "arguments": [e for e in gather(argument_example(), count) if affordable(*e)],
        "templates": gather(template_example(), count),
        "mechanisms": gather(mechanism_example(), count),
        "read-back": [(read_row, args, answers)
                      for args, answers in gather(read_back_example(), count)],
        "library": gather(library_arguments, count),
    }
    cases = []
    for name, examples in targets.items():
        def run(examples=examples, name=name):
            wrong = []
            for example in examples:
                if name == "library":
                    problem = judge_library(ck, example)
                else:
                    problem = judge(ck, fake, *example)
                if problem:
                    wrong.append(problem)
            return wrong

        cases.append(leakcheck.Case("fuzz-" + name, run, check=lambda wrong: not wrong,
                                    watch=[examples]))
    return cases
