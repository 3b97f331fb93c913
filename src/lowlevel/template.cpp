/* Templates from Python: a mapping {type: value} or a sequence of
 * (type, value) pairs, each value converted by its attribute's kind into the
 * block the provider is given.  Everything is converted before any provider
 * call, so a provider never sees half a template; values of up to 8 bytes
 * live in the block itself, so an all-integer template costs one
 * allocation. */
#include "lowlevel/attribute_kinds.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <new>

namespace {

/* Where a value sits, for messages: "template item 2 (CKA_LABEL)", and a
 * nested one after its array, "template item 0 (CKA_WRAP_TEMPLATE) > item 1
 * (CKA_CLASS)". */
struct LlWhere {
    const LlWhere *outer;
    Py_ssize_t item;
    CK_ATTRIBUTE_TYPE type;
    bool typed;
};

void ll_where_text(const LlWhere *w, char *out, size_t room) {
    if (!w) {
        out[0] = '\0';
        return;
    }
    ll_where_text(w->outer, out, room);
    size_t used = std::strlen(out);
    if (used + 1 >= room) return;
    char name[40];
    std::snprintf(out + used, room - used, "%s item %zd%s%s%s", w->outer ? " >" : "template",
                  w->item, w->typed ? " (" : "", w->typed ? ll_attribute_name(w->type, name) : "",
                  w->typed ? ")" : "");
}

/* Raises `exc` with "<where>: <detail>". */
bool ll_refuse(PyObject *exc, const LlWhere &w, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

bool ll_refuse(PyObject *exc, const LlWhere &w, const char *format, ...) {
    char where[256], detail[200];
    ll_where_text(&w, where, sizeof where);
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(detail, sizeof detail, format, ap);
    va_end(ap);
    PyErr_Format(exc, "%s: %s", where, detail);
    return false;
}

/* TypeError "<where>: expected <what>, not <type of value>". */
bool ll_refuse_type(const LlWhere &w, const char *what, PyObject *value) {
    PyRef name(PyType_GetName(Py_TYPE(value)));
    const char *text = name ? PyUnicode_AsUTF8AndSize(name.get(), nullptr) : nullptr;
    if (!text) return false;
    return ll_refuse(PyExc_TypeError, w, "expected %s, not %s", what, text);
}

bool ll_put_raw(CkAttributeBlock &block, size_t i, const void *data, size_t len) {
    CK_BYTE *to = block.reserve(i, len);
    if (!to) {
        ll_no_memory("bytes for an attribute value", len);
        return false;
    }
    if (len) std::memcpy(to, data, len);
    return true;
}

/* The bytes of a bytes-like value, copied. */
bool ll_put_buffer(CkAttributeBlock &block, size_t i, PyObject *value) {
    CkBytes bytes;
    if (PyObject_GetBuffer(value, bytes.arg(), PyBUF_SIMPLE) < 0) return false;
    return ll_put_raw(block, i, bytes.ptr(), bytes.len());
}

/* An int (or an object with __index__) as a CK_ULONG; a bool is refused,
 * it is never meant as a class, a size or a type. */
bool ll_value_ulong(PyObject *value, CK_ULONG *out, const LlWhere &w,
                    const char *what = "the value") {
    if (PyBool_Check(value) || !PyIndex_Check(value)) return ll_refuse_type(w, "an int", value);
    PyRef index(PyNumber_Index(value));
    if (!index) return false;
    unsigned long v = PyLong_AsUnsignedLong(index.get());
    if (v == (unsigned long)-1 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return false;
        PyErr_Clear();
        return ll_refuse(PyExc_OverflowError, w, "%s is out of range for a CK_ULONG", what);
    }
    *out = (CK_ULONG)v;
    return true;
}

bool ll_put_ulong(CkAttributeBlock &block, size_t i, PyObject *value, const LlWhere &w) {
    CK_ULONG v;
    return ll_value_ulong(value, &v, w) && ll_put_raw(block, i, &v, sizeof v);
}

/* True, False, 0 or 1: any other int is more likely a slip than a flag. */
bool ll_put_bool(CkAttributeBlock &block, size_t i, PyObject *value, const LlWhere &w) {
    if (!PyLong_Check(value)) return ll_refuse_type(w, "a bool", value);
    int overflow = 0;
    long v = PyLong_AsLongAndOverflow(value, &overflow);
    if (v == -1 && PyErr_Occurred()) return false;
    if (overflow || (v != 0 && v != 1))
        return ll_refuse(PyExc_ValueError, w, "a CK_BBOOL is True, False, 0 or 1");
    CK_BBOOL b = v ? CK_TRUE : CK_FALSE;
    return ll_put_raw(block, i, &b, 1);
}

/* A str as its UTF-8 bytes; bytes-like values go as they are (labels that
 * older tools wrote in another encoding). */
bool ll_put_text(CkAttributeBlock &block, size_t i, PyObject *value, const LlWhere &w) {
    if (PyUnicode_Check(value)) {
        Py_ssize_t len;
        const char *text = PyUnicode_AsUTF8AndSize(value, &len);
        if (!text) {
            if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return false;
            PyErr_Clear(); /* its message would carry the text */
            return ll_refuse(PyExc_ValueError, w, "the text cannot be encoded as UTF-8");
        }
        return ll_put_raw(block, i, text, (size_t)len);
    }
    if (PyObject_CheckBuffer(value)) return ll_put_buffer(block, i, value);
    return ll_refuse_type(w, "str or a bytes-like object", value);
}

bool ll_put_bytes(CkAttributeBlock &block, size_t i, PyObject *value, const LlWhere &w) {
    if (PyObject_CheckBuffer(value)) return ll_put_buffer(block, i, value);
    return ll_refuse_type(w, "a bytes-like object", value);
}

CkName g_year("year"), g_month("month"), g_day("day"), g_bit_length("bit_length"),
    g_to_bytes("to_bytes"), g_big("big");

bool ll_date_field(PyObject *date, CkName &name, const char *part, long low, long high,
                   long *out, const LlWhere &w) {
    PyObject *key = name.get();
    if (!key) return false;
    PyRef field(PyObject_GetAttr(date, key));
    if (!field) return false;
    *out = PyLong_AsLong(field.get());
    if (*out == -1 && PyErr_Occurred()) return false;
    if (*out < low || *out > high)
        return ll_refuse(PyExc_ValueError, w, "a CK_DATE takes %s %ld..%ld, not %ld", part, low,
                         high, *out);
    return true;
}

/* A datetime.date as "YYYYMMDD"; None is the empty date; bytes-like values
 * go as they are. */
bool ll_put_date(CkAttributeBlock &block, size_t i, PyObject *value, const LlWhere &w) {
    if (value == Py_None) return ll_put_raw(block, i, "", 0);
    if (PyObject_CheckBuffer(value)) return ll_put_buffer(block, i, value);
    PyObject *date_type = ll_date_type();
    if (!date_type) return false;
    int is_date = PyObject_IsInstance(value, date_type);
    if (is_date < 0) return false;
    if (!is_date) return ll_refuse_type(w, "a datetime.date", value);
    long year, month, day;
    if (!ll_date_field(value, g_year, "years", 0, 9999, &year, w) ||
        !ll_date_field(value, g_month, "months", 1, 12, &month, w) ||
        !ll_date_field(value, g_day, "days", 1, 31, &day, w))
        return false;
    char text[sizeof(CK_DATE) + 1];
    std::snprintf(text, sizeof text, "%04ld%02ld%02ld", year, month, day);
    return ll_put_raw(block, i, text, sizeof(CK_DATE));
}

/* A non-negative int as its shortest big-endian form (one byte for 0);
 * bytes-like values go as they are. */
bool ll_put_bigint(CkAttributeBlock &block, size_t i, PyObject *value, const LlWhere &w) {
    if (PyObject_CheckBuffer(value)) return ll_put_buffer(block, i, value);
    if (PyBool_Check(value) || !PyLong_Check(value))
        return ll_refuse_type(w, "an int or a bytes-like object", value);
    unsigned long long small = PyLong_AsUnsignedLongLong(value);
    if (!(small == (unsigned long long)-1 && PyErr_Occurred())) {
        CK_BYTE bytes[sizeof small];
        size_t n = 0;
        do bytes[sizeof bytes - ++n] = (CK_BYTE)(small & 0xFF);
        while ((small >>= 8) != 0);
        return ll_put_raw(block, i, bytes + sizeof bytes - n, n);
    }
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return false;
    PyErr_Clear();
    PyRef zero(PyLong_FromLong(0));
    int negative = zero ? PyObject_RichCompareBool(value, zero.get(), Py_LT) : -1;
    if (negative < 0) return false;
    if (negative) return ll_refuse(PyExc_ValueError, w, "a big integer is unsigned");
    PyObject *bit_length = g_bit_length.get(), *to_bytes = g_to_bytes.get(), *big = g_big.get();
    if (!bit_length || !to_bytes || !big) return false;
    PyRef bits(PyObject_CallMethodObjArgs(value, bit_length, nullptr));
    Py_ssize_t nbits = bits ? PyLong_AsSsize_t(bits.get()) : -1;
    if (nbits < 0) return false;
    PyRef length(PyLong_FromSsize_t((nbits + 7) / 8));
    if (!length) return false;
    PyRef bytes(PyObject_CallMethodObjArgs(value, to_bytes, length.get(), big, nullptr));
    return bytes && ll_put_buffer(block, i, bytes.get());
}

/* A list of CK_ULONGs (mechanism types, LMS types). */
bool ll_put_ulongs(CkAttributeBlock &block, size_t i, PyObject *value, const LlWhere &w) {
    if (PyUnicode_Check(value) || PyObject_CheckBuffer(value) || !PySequence_Check(value))
        return ll_refuse_type(w, "a sequence of ints", value);
    PyRef items(PySequence_Tuple(value)); /* a snapshot: __index__ may edit the original */
    if (!items) return false;
    Py_ssize_t n = PyTuple_Size(items.get());
    if ((size_t)n > SIZE_MAX / sizeof(CK_ULONG)) return ll_no_memory("list entries", n), false;
    CK_BYTE *to = block.reserve(i, (size_t)n * sizeof(CK_ULONG));
    if (!to) return ll_no_memory("bytes for an attribute value", n * sizeof(CK_ULONG)), false;
    for (Py_ssize_t k = 0; k < n; ++k) {
        CK_ULONG v;
        LlWhere element = {&w, k, 0, false};
        if (!ll_value_ulong(PyTuple_GetItem(items.get(), k), &v, element)) return false;
        std::memcpy(to + (size_t)k * sizeof v, &v, sizeof v);
    }
    return true;
}

/* (major, minor). */
bool ll_put_version(CkAttributeBlock &block, size_t i, PyObject *value, const LlWhere &w) {
    if (!PyTuple_Check(value) || PyTuple_Size(value) != 2)
        return ll_refuse_type(w, "a (major, minor) tuple", value);
    CK_BYTE parts[2];
    for (Py_ssize_t k = 0; k < 2; ++k) {
        CK_ULONG v;
        LlWhere part = {&w, k, 0, false};
        if (!ll_value_ulong(PyTuple_GetItem(value, k), &v, part)) return false;
        if (v > 0xFF) return ll_refuse(PyExc_OverflowError, part, "a version part is 0..255");
        parts[k] = (CK_BYTE)v;
    }
    return ll_put_raw(block, i, parts, sizeof parts);
}

/* A type the standard does not define: the value's own type says how it
 * travels, the way vendors define theirs. */
bool ll_put_unknown(CkAttributeBlock &block, size_t i, PyObject *value, const LlWhere &w) {
    if (PyBool_Check(value)) return ll_put_bool(block, i, value, w);
    if (PyLong_Check(value)) return ll_put_ulong(block, i, value, w);
    if (PyUnicode_Check(value)) return ll_put_text(block, i, value, w);
    if (PyObject_CheckBuffer(value)) return ll_put_buffer(block, i, value);
    return ll_refuse_type(w, "bytes-like, bool, int or str for a type the standard does not define",
                          value);
}

bool ll_fill(PyObject *obj, CkAttributeBlock &block, const LlWhere *outer);

/* Deeper than any template a token takes.  A bound of our own, not the
 * interpreter's recursion limit, which others raise (mypy sets 2^14): the C
 * stack would run out first, under a sanitizer's larger frames soonest. */
constexpr int LL_MAX_NESTING = 16;

/* A nested template, in a block of its own that the slot owns. */
bool ll_put_nested(CkAttributeBlock &block, size_t i, PyObject *value, const LlWhere &w) {
    int depth = 0;
    for (const LlWhere *p = &w; p; p = p->outer) ++depth;
    if (depth > LL_MAX_NESTING) {
        PyErr_Format(PyExc_RecursionError, "a nested template deeper than %d levels",
                     LL_MAX_NESTING);
        return false;
    }
    std::unique_ptr<CkAttributeBlock> nested(new (std::nothrow) CkAttributeBlock);
    if (!nested) return ll_no_memory("attribute blocks", 1), false;
    if (Py_EnterRecursiveCall(" in a nested template")) return false;
    bool done = ll_fill(value, *nested, &w);
    Py_LeaveRecursiveCall();
    return done && block.nest(i, nested.release());
}

bool ll_put(CkAttributeBlock &block, size_t i, PyObject *type_obj, PyObject *value,
            const LlWhere *outer, Py_ssize_t item) {
    LlWhere w = {outer, item, 0, false};
    CkAttributeSlot &slot = block.slot(i);
    if (PyBool_Check(type_obj) || !PyIndex_Check(type_obj))
        return ll_refuse_type(w, "an int as the attribute type", type_obj);
    if (!ll_value_ulong(type_obj, &slot.type, w, "the attribute type")) return false;
    w.type = slot.type;
    w.typed = true;
    bool done = false;
    switch (ll_attribute_kind(slot.type)) {
    case LlKind::unknown: done = ll_put_unknown(block, i, value, w); break;
    case LlKind::bytes: done = ll_put_bytes(block, i, value, w); break;
    case LlKind::boolean: done = ll_put_bool(block, i, value, w); break;
    case LlKind::ulong: done = ll_put_ulong(block, i, value, w); break;
    case LlKind::text: done = ll_put_text(block, i, value, w); break;
    case LlKind::date: done = ll_put_date(block, i, value, w); break;
    case LlKind::bigint: done = ll_put_bigint(block, i, value, w); break;
    case LlKind::attributes: done = ll_put_nested(block, i, value, w); break;
    case LlKind::mechanisms:
    case LlKind::ulongs: done = ll_put_ulongs(block, i, value, w); break;
    case LlKind::version: done = ll_put_version(block, i, value, w); break;
    }
    if (done) block.publish(i);
    return done;
}

/* One (type, value) pair of a sequence; both held while converted. */
bool ll_put_pair(CkAttributeBlock &block, size_t i, PyObject *pair, const LlWhere *outer) {
    Py_ssize_t item = (Py_ssize_t)i;
    if (!(PyTuple_Check(pair) && PyTuple_Size(pair) == 2) &&
        !(PyList_Check(pair) && PyList_Size(pair) == 2)) {
        LlWhere w = {outer, item, 0, false};
        return ll_refuse_type(w, "a (type, value) pair", pair);
    }
    PyRef type_obj(PySequence_GetItem(pair, 0)), value(PySequence_GetItem(pair, 1));
    return type_obj && value && ll_put(block, i, type_obj.get(), value.get(), outer, item);
}

bool ll_changed(const LlWhere *outer) {
    if (outer) return ll_refuse(PyExc_RuntimeError, *outer, "the template changed while it was read");
    PyErr_SetString(PyExc_RuntimeError, "the template changed while it was read");
    return false;
}

bool ll_fill(PyObject *obj, CkAttributeBlock &block, const LlWhere *outer) {
    if (PyDict_Check(obj)) {
        Py_ssize_t n = PyDict_Size(obj), pos = 0, i = 0;
        if (!block.allocate((size_t)n)) return ll_no_memory("template entries", n), false;
        PyObject *key, *value;
        while (PyDict_Next(obj, &pos, &key, &value)) {
            if (i >= n) return ll_changed(outer);
            /* A value's hooks may edit the dict: hold what is converted. */
            PyRef held_key(Py_NewRef(key)), held_value(Py_NewRef(value));
            if (!ll_put(block, (size_t)i, key, value, outer, i)) return false;
            ++i;
        }
        return i == n || ll_changed(outer);
    }
    if (PyList_Check(obj) || PyTuple_Check(obj)) {
        bool list = PyList_Check(obj);
        Py_ssize_t n = list ? PyList_Size(obj) : PyTuple_Size(obj);
        if (!block.allocate((size_t)n)) return ll_no_memory("template entries", n), false;
        for (Py_ssize_t i = 0; i < n; ++i) {
            if (list && PyList_Size(obj) != n) return ll_changed(outer);
            PyRef pair(Py_NewRef(list ? PyList_GetItem(obj, i) : PyTuple_GetItem(obj, i)));
            if (!ll_put_pair(block, (size_t)i, pair.get(), outer)) return false;
        }
        return !list || PyList_Size(obj) == n || ll_changed(outer);
    }
    /* Any other mapping by its items, any other iterable by its pairs. */
    int mapping = PyObject_HasAttrString(obj, "keys");
    PyRef items(mapping ? PyMapping_Items(obj)
                        : (PyUnicode_Check(obj) || PyObject_CheckBuffer(obj) ||
                           !PyObject_HasAttrString(obj, "__iter__"))
                              ? nullptr
                              : PySequence_Tuple(obj));
    if (!items) {
        if (PyErr_Occurred()) return false;
        PyRef name(PyType_GetName(Py_TYPE(obj)));
        const char *text = name ? PyUnicode_AsUTF8AndSize(name.get(), nullptr) : nullptr;
        if (!text) return false;
        if (outer)
            return ll_refuse(PyExc_TypeError, *outer,
                             "a nested template is a mapping or a sequence of (type, value) "
                             "pairs, not %s",
                             text);
        PyErr_Format(PyExc_TypeError,
                     "a template is a mapping or a sequence of (type, value) pairs, not %s", text);
        return false;
    }
    return ll_fill(items.get(), block, outer);
}

} // namespace

bool ll_template(PyObject *obj, LlTemplate &out) {
    if (!obj || obj == Py_None) return true;
    return ll_fill(obj, out.block, nullptr);
}
