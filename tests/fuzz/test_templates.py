"""Templates of every attribute kind, right and wrong values, nested to depth and
beyond, mechanism arrays and types the standard does not name, through
tarnel.lowlevel's CreateObject on the fake.  The model says, from the standard's
layouts (written here, not taken from the module), which values a kind takes and the
bytes they make; the module must agree: the bytes the provider saw, or a refusal of a
documented kind (TypeError, ValueError, OverflowError; RecursionError past the depth)
with no provider call at all and no value of the template in its message."""
import ctypes
import datetime

from hypothesis import given
from hypothesis import strategies as st

from fuzzing import FUZZ, RAN
from tarnel import CKA

ULONG = ctypes.sizeof(ctypes.c_ulong)
ULONG_MAX = (1 << (8 * ULONG)) - 1
MAX_DEPTH = 16  # the low level's bound on templates nested inside the outer one
SECRET = "s3cr3t-\u00e9-value"
REFUSALS = (TypeError, ValueError, OverflowError)

# Attributes of each kind, as the standard defines them.
KINDS = {
    "boolean": [CKA.TOKEN, CKA.PRIVATE, CKA.SENSITIVE, CKA.SIGN, CKA.EXTRACTABLE, CKA.DECAPSULATE],
    "ulong": [CKA.CLASS, CKA.KEY_TYPE, CKA.VALUE_LEN, CKA.MODULUS_BITS, CKA.PARAMETER_SET],
    "text": [CKA.LABEL, CKA.APPLICATION, CKA.VALIDATION_COUNTRY],
    "bytes": [CKA.VALUE, CKA.ID, CKA.EC_PARAMS, CKA.EC_POINT, CKA.SEED],
    "date": [CKA.START_DATE, CKA.END_DATE],
    "bigint": [CKA.MODULUS, CKA.PUBLIC_EXPONENT, CKA.PRIME],
    "attributes": [CKA.WRAP_TEMPLATE, CKA.UNWRAP_TEMPLATE, CKA.DERIVE_TEMPLATE,
                   CKA.ENCAPSULATE_TEMPLATE],
    "mechanisms": [CKA.ALLOWED_MECHANISMS],
    "ulongs": [CKA.HSS_LMS_TYPES, CKA.HSS_LMOTS_TYPES],
    "version": [CKA.VALIDATION_VERSION],
    "unknown": [CKA.VENDOR_DEFINED | 1, CKA.VENDOR_DEFINED | 0x7FFF, 0x7FFFFFFF],
}
KIND_OF = {t: kind for kind, types in KINDS.items() for t in types}


class Refused(Exception):
    """The model's word that a value is no value of its attribute's kind."""


def native(*values):
    return bytes((ctypes.c_ulong * len(values))(*values))


def is_int(v):
    return isinstance(v, int) and not isinstance(v, bool)


def as_bytes(v):
    if isinstance(v, (bytes, bytearray, memoryview)):
        return bytes(v)
    raise Refused


def as_ulong(v):
    if is_int(v) and 0 <= v <= ULONG_MAX:
        return v
    raise Refused


def encode(kind, v, depth):
    """The wire form of a value: bytes, or ("nested", [(type, wire)...]).  Raises
    Refused where the kind takes no such value; None says the model does not know."""
    if kind == "boolean":
        if isinstance(v, bool):
            return b"\x01" if v else b"\x00"
        if is_int(v) and v in (0, 1):
            return bytes([v])
        if is_int(v) or v is None:
            return None  # other ints: the model leaves them to the module
        raise Refused
    if kind == "ulong":
        if isinstance(v, bool):
            return None
        return native(as_ulong(v))
    if kind == "text":
        if isinstance(v, str):
            try:
                return v.encode("utf-8")
            except UnicodeEncodeError:
                raise Refused
        return as_bytes(v)
    if kind == "bytes":
        return as_bytes(v)
    if kind == "date":
        if v is None:
            return b""
        if isinstance(v, datetime.date):
            return b"%04d%02d%02d" % (v.year, v.month, v.day)
        raise Refused
    if kind == "bigint":
        if is_int(v):
            if v < 0:
                raise Refused
            return v.to_bytes(max(1, (v.bit_length() + 7) // 8), "big")
        return as_bytes(v)
    if kind in ("mechanisms", "ulongs"):
        if isinstance(v, (list, tuple)):
            return native(*[as_ulong(x) for x in v])
        raise Refused
    if kind == "version":
        if isinstance(v, tuple) and len(v) == 2 and all(is_int(x) for x in v):
            if all(0 <= x <= 255 for x in v):
                return bytes(v)
            raise Refused
        return None
    if kind == "attributes":
        # a mapping or any iterable of (type, value) pairs
        if isinstance(v, (dict, list, tuple, set, frozenset)):
            return ("nested", encode_template(v, depth + 1))
        if isinstance(v, (str, bytes, bytearray, memoryview)):
            return None
        raise Refused
    # unknown: by the value's own type
    if isinstance(v, bool):
        return b"\x01" if v else b"\x00"
    if is_int(v):
        return native(as_ulong(v))
    if isinstance(v, str):
        return encode("text", v, depth)
    return as_bytes(v)


def encode_template(template, depth=0):
    if depth > MAX_DEPTH:
        raise RecursionError
    items = template.items() if isinstance(template, dict) else template
    out = []
    for item in items:
        if not (isinstance(item, tuple) and len(item) == 2):
            raise Refused
        t, v = item
        out.append((t, encode(KIND_OF.get(t, "unknown"), v, depth)))
    return out


# ---- drawing ------------------------------------------------------------------------

ulongs = st.one_of(st.integers(0, ULONG_MAX), st.sampled_from([0, 1, ULONG_MAX]))
wrong = st.one_of(st.floats(allow_nan=False), st.integers(-2**70, -1),
                  st.integers(ULONG_MAX + 1, 2**80), st.just(object()), st.complex_numbers(),
                  st.sets(st.integers(0, 3), max_size=2), st.just("\ud800"))
texts = st.one_of(st.text(max_size=12), st.just(SECRET))
blobs = st.one_of(st.binary(max_size=24), st.binary(max_size=8).map(bytearray),
                  st.binary(max_size=8).map(memoryview), st.just(SECRET.encode()))
dates = st.one_of(st.dates(), st.none(),
                  st.datetimes().map(lambda d: d))
VALUES = {
    "boolean": st.one_of(st.booleans(), st.integers(-3, 3)),
    "ulong": ulongs,
    "text": st.one_of(texts, blobs),
    "bytes": blobs,
    "date": dates,
    "bigint": st.one_of(st.integers(0, 2**300), blobs),
    "mechanisms": st.lists(ulongs, max_size=5).map(lambda x: x),
    "ulongs": st.lists(ulongs, max_size=4).flatmap(lambda x: st.sampled_from([x, tuple(x)])),
    "version": st.tuples(st.integers(-1, 256), st.integers(-1, 256)),
    "unknown": st.one_of(st.booleans(), ulongs, texts, blobs),
}


def template_of(depth):
    """A template (dict or list of pairs) whose nested values go `depth` levels down."""
    def item(kind_types):
        kind, t = kind_types
        if kind == "attributes":
            inner = template_of(depth - 1) if depth > 0 else st.just({})
            value = st.one_of(inner, wrong)
        else:
            value = st.one_of(VALUES[kind], wrong) if kind != "unknown" else st.one_of(
                VALUES[kind], wrong)
        return st.tuples(st.just(t), value)

    kinds = st.sampled_from([(k, t) for k, ts in KINDS.items() for t in ts])
    pairs = st.lists(kinds.flatmap(item), max_size=5)
    return st.one_of(pairs, pairs.map(lambda p: dict(p)))


def deep(depth):
    template = {CKA.SIGN: True}
    for _ in range(depth - 1):
        template = {CKA.WRAP_TEMPLATE: template}
    return template


templates = st.one_of(template_of(3), st.integers(MAX_DEPTH - 1, MAX_DEPTH + 4).map(deep))


def logged(entries):
    """What the fake logged of a template, in the model's shape."""
    out = []
    for e in entries:
        if "nested" in e and e["nested"] is not None:
            out.append((e["type"], ("nested", logged(e["nested"]))))
        else:
            out.append((e["type"], None if e["null"] else bytes.fromhex(e["value"] or "")))
    return out


def agree(model, got):
    if len(model) != len(got):
        return False
    for (mt, mv), (gt, gv) in zip(model, got):
        if mt != gt:
            return False
        if mv is None:
            continue  # the model does not know: the module decided
        if isinstance(mv, tuple):
            if not isinstance(gv, tuple):
                continue  # deeper than the fake logs
            if not agree(mv[1], gv[1]):
                return False
        elif mv != gv:
            return False
    return True


def secret_free(e):
    text = str(e)
    return SECRET not in text and SECRET.encode().hex() not in text


@FUZZ
@given(template=templates)
def test_templates_of_every_kind(ll_world, template):
    fake, lib, session = ll_world
    RAN["ll-templates"] += 1
    try:
        model = encode_template(template)
    except (Refused, RecursionError) as refusal:
        model = refusal
    fake.reset()
    try:
        lib.CreateObject(session, template)
    except RecursionError as e:
        assert isinstance(model, RecursionError), (template, e)
        assert fake.calls("CreateObject") == 0
        return
    except REFUSALS as e:
        # The model may not know an int of a boolean or a version's shape; whatever it
        # refused, the module refuses too, and the provider never saw a half-built one.
        assert not isinstance(model, list) or _unknown_somewhere(model), (template, e)
        assert fake.calls("CreateObject") == 0, (template, e)
        assert secret_free(e), e
        assert "\n" not in str(e)
        return
    assert isinstance(model, list), ("accepted what the model refuses", template, model)
    assert agree(model, logged(fake.last("CreateObject")["pTemplate"])), template


def _unknown_somewhere(model):
    return any(v is None or (isinstance(v, tuple) and _unknown_somewhere(v[1]))
               for _, v in model)
