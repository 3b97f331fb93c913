/* Reading attributes back: GetAttributeValue answers every attribute it can.
 *
 * The first provider call offers a buffer to each attribute of a fixed size,
 * asks the length of every other, and gives an attribute array records of
 * its own to fill with the nested types and lengths (the standard has the
 * caller supply them; with null values they ask lengths).  The second offers
 * exact buffers, nested ones under the types learnt: a provider that looks
 * nested values up by the type it is given (SoftHSM2 does) fills them as a
 * conforming one does.  Both calls happen in one crossing.  Only when an
 * answer leaves a value unread -- it grew since its length was given, an
 * array holds more records than offered or arrays of its own -- does the
 * read ask again, for those attributes alone, up to LL_MAX_ROUNDS calls;
 * what is still unread then is UNAVAILABLE.
 *
 * An attribute the provider will not or cannot reveal reads as a marker:
 * SENSITIVE or INVALID after the code the provider answered, UNAVAILABLE
 * when it gave none.  The standard lets one code stand for every attribute
 * of a call without a value; when it did, each is asked alone, so that
 * each gets the marker that is its own.  A provider that reports more bytes
 * than it was given room for, or a value that is not of its attribute's
 * kind, is at fault: the read raises CryptokiException (.code None) naming
 * the attribute. */
#include "lowlevel/attribute_kinds.h"

#include <cstdio>
#include <memory>
#include <new>

namespace {

constexpr CK_ULONG LL_NO_VALUE = CK_UNAVAILABLE_INFORMATION;
/* Records an attribute array is first offered: more than templates hold. */
constexpr size_t LL_NESTED_RECORDS = 16;
constexpr int LL_MAX_ROUNDS = 8;

bool ll_partial(CK_RV rv) {
    return rv == CKR_OK || rv == CKR_ATTRIBUTE_SENSITIVE || rv == CKR_ATTRIBUTE_TYPE_INVALID ||
           rv == CKR_BUFFER_TOO_SMALL;
}

/* Room for n items: on the stack for the usual few, else on the heap. */
template <typename T, size_t N>
class LlScratch {
  public:
    LlScratch() = default;
    LlScratch(const LlScratch &) = delete;
    LlScratch &operator=(const LlScratch &) = delete;
    ~LlScratch() { std::free(heap_); }
    bool allocate(size_t n) {
        if (n <= N) {
            std::memset(local_, 0, n * sizeof(T));
            items_ = local_;
        } else {
            heap_ = (T *)std::calloc(n, sizeof(T));
            items_ = heap_;
        }
        return items_ != nullptr;
    }
    T &operator[](size_t i) { return items_[i]; }
    T *data() { return items_; }

  private:
    T local_[N];
    T *heap_ = nullptr;
    T *items_ = nullptr;
};

/* A provider fault found while the interpreter lock is released, told
 * once it is back: the path of types down to the attribute. */
struct LlFault {
    bool found = false;
    CK_ATTRIBUTE_TYPE path[LL_MAX_ROUNDS + 1];
    int depth = 0;
    CK_ULONG reported = 0, room = 0;
    bool records = false; /* a length that is no whole number of attributes */
};

enum class LlVerdict { done, again, fault };

/* Whether slot `s`, answered `len` under `rv`, holds its final answer. */
LlVerdict ll_judge(const CkAttributeSlot &s, CK_ATTRIBUTE_TYPE type, CK_ULONG len, CK_RV rv,
                   LlFault &fault, int depth) {
    LlKind kind = ll_attribute_kind(type);
    auto faulty = [&](bool records) {
        fault.found = true;
        fault.records = records;
        fault.reported = len;
        fault.room = s.room;
        fault.depth = depth + 1;
        fault.path[depth] = type;
        return LlVerdict::fault;
    };
    bool asked = s.data == nullptr;
    if (len == LL_NO_VALUE) /* a buffer it found too small, or no value to give */
        return !asked && rv == CKR_BUFFER_TOO_SMALL ? LlVerdict::again : LlVerdict::done;
    if (kind == LlKind::attributes && len % sizeof(CK_ATTRIBUTE)) return faulty(true);
    if (asked) return LlVerdict::again;
    if (len > s.room) return rv == CKR_OK ? faulty(false) : LlVerdict::again;
    /* Our own records given to a value that is not an array, or a plain
     * buffer to one that is: offer the right thing next time. */
    if ((kind == LlKind::attributes) != (s.nested != nullptr)) return LlVerdict::again;
    if (!s.nested) return LlVerdict::done;
    if (depth + 1 >= LL_MAX_ROUNDS) return LlVerdict::again; /* never done: given up */
    LlVerdict all = LlVerdict::done;
    const CK_ATTRIBUTE *records = s.nested->records();
    for (CK_ULONG k = 0; k < len / sizeof(CK_ATTRIBUTE); ++k) {
        LlVerdict v = ll_judge(s.nested->slot(k), records[k].type, records[k].ulValueLen, rv,
                               fault, depth + 1);
        if (v == LlVerdict::fault) {
            fault.path[depth] = type;
            return v;
        }
        if (v == LlVerdict::again) all = v;
    }
    return all;
}

bool ll_plan(CkAttributeBlock &to, size_t k, CK_ATTRIBUTE_TYPE type, CK_ULONG len,
             const CkAttributeBlock *was);

/* Slot k of `to` becomes n records for an attribute array's values: each
 * planned from its answer in `was` when that holds them, else a query of
 * its type and length.  False when an allocation failed. */
bool ll_nest(CkAttributeBlock &to, size_t k, size_t n, const CkAttributeBlock *was) {
    std::unique_ptr<CkAttributeBlock> nested(new (std::nothrow) CkAttributeBlock);
    if (!nested || !nested->allocate(n)) return false;
    bool answered = was && n <= was->count();
    for (size_t c = 0; c < n; ++c) {
        if (answered) {
            const CK_ATTRIBUTE &r = was->records()[c];
            if (!ll_plan(*nested, c, r.type, r.ulValueLen, was->slot(c).nested)) return false;
        } else {
            nested->publish(c); /* type 0, no buffer */
        }
    }
    return to.nest(k, nested.release());
}

/* Plans slot k of `to` for the next call from the last answer for it:
 * its (answered) type, length, and the nested block it was given, if any. */
bool ll_plan(CkAttributeBlock &to, size_t k, CK_ATTRIBUTE_TYPE type, CK_ULONG len,
             const CkAttributeBlock *was) {
    to.slot(k).type = type;
    if (len == LL_NO_VALUE) {
        to.no_buffer(k); /* ask its length again */
    } else if (ll_attribute_kind(type) == LlKind::attributes) {
        if (!ll_nest(to, k, len / sizeof(CK_ATTRIBUTE), was)) return false;
    } else if (!to.reserve(k, len)) {
        return false;
    }
    to.publish(k);
    return true;
}

struct LlRead {
    CK_RV rv;     /* of the call that gave its answer */
    bool pending; /* asked in the next call */
    bool shared;  /* that call's code stood for several attributes */
};

/* ---- values, with the interpreter lock ---------------------------------- */

/* The path of a value, for messages: "CKA_WRAP_TEMPLATE > CKA_CLASS". */
struct LlPath {
    const LlPath *outer;
    CK_ATTRIBUTE_TYPE type;
};

void ll_path_text(const LlPath *p, char *out, size_t room) {
    char name[40];
    if (!p->outer) {
        std::snprintf(out, room, "%s", ll_attribute_name(p->type, name));
        return;
    }
    ll_path_text(p->outer, out, room);
    size_t used = std::strlen(out);
    if (used + 1 < room)
        std::snprintf(out + used, room - used, " > %s", ll_attribute_name(p->type, name));
}

PyObject *ll_wrong_length(const LlPath &p, CK_ULONG len, const char *kind) {
    char path[160];
    ll_path_text(&p, path, sizeof path);
    return ll_raise_fault(LL_GetAttributeValue, "%s: the provider wrote %lu bytes for %s", path,
                          (unsigned long)len, kind);
}

PyObject *ll_marker(LlState *state, CK_RV rv) {
    if (rv == CKR_ATTRIBUTE_SENSITIVE) return Py_NewRef(state->sensitive);
    if (rv == CKR_ATTRIBUTE_TYPE_INVALID) return Py_NewRef(state->invalid);
    return Py_NewRef(state->unavailable);
}

CkName g_from_bytes("from_bytes"), g_big("big");

PyObject *ll_bigint_value(const CK_BYTE *data, CK_ULONG len) {
    if (len <= sizeof(unsigned long long)) {
        unsigned long long v = 0;
        for (CK_ULONG i = 0; i < len; ++i) v = v << 8 | data[i];
        return PyLong_FromUnsignedLongLong(v);
    }
    PyObject *from_bytes = g_from_bytes.get(), *big = g_big.get();
    if (!from_bytes || !big) return nullptr;
    PyRef raw(PyBytes_FromStringAndSize((const char *)data, (Py_ssize_t)len));
    if (!raw) return nullptr;
    return PyObject_CallMethodObjArgs((PyObject *)&PyLong_Type, from_bytes, raw.get(), big,
                                      nullptr);
}

/* "YYYYMMDD" as a datetime.date; blanks, zero digits or zero bytes, which
 * tokens write for a date never set, read as None like the empty date. */
PyObject *ll_date_value(const CK_BYTE *data, const LlPath &p) {
    bool blank = true, digits = true;
    for (size_t i = 0; i < sizeof(CK_DATE); ++i) {
        blank = blank && (data[i] == ' ' || data[i] == '0' || data[i] == 0);
        digits = digits && data[i] >= '0' && data[i] <= '9';
    }
    if (blank) Py_RETURN_NONE;
    auto number = [&](size_t from, size_t n) {
        int v = 0;
        for (size_t i = from; i < from + n; ++i) v = v * 10 + (data[i] - '0');
        return v;
    };
    if (digits) {
        PyObject *date_type = ll_date_type();
        if (!date_type) return nullptr;
        PyObject *date =
            PyObject_CallFunction(date_type, "iii", number(0, 4), number(4, 2), number(6, 2));
        if (date || !PyErr_ExceptionMatches(PyExc_ValueError)) return date;
        PyErr_Clear(); /* digits, but no day of the calendar */
    }
    char path[160], text[sizeof(CK_DATE) + 1];
    ll_path_text(&p, path, sizeof path);
    for (size_t i = 0; i < sizeof(CK_DATE); ++i)
        text[i] = data[i] >= 0x20 && data[i] < 0x7F ? (char)data[i] : '?';
    text[sizeof(CK_DATE)] = '\0';
    return ll_raise_fault(LL_GetAttributeValue, "%s: the provider wrote \"%s\", not a date", path,
                          text);
}

/* The value slot `s` holds after an answer of `len` bytes (never more than
 * its room: ll_judge saw to that). */
PyObject *ll_value(LlState *state, const CkAttributeSlot &s, CK_ATTRIBUTE_TYPE type,
                   CK_ULONG len, CK_RV rv, const LlPath *outer) {
    if (len == LL_NO_VALUE || !s.data) return ll_marker(state, rv);
    LlPath p = {outer, type};
    const CK_BYTE *data = s.data;
    LlKind kind = ll_attribute_kind(type);
    size_t fixed = ll_kind_size(kind);
    if (fixed && len == 0) Py_RETURN_NONE; /* a fixed-size value that is not set */
    if (fixed && len != fixed)
        return ll_wrong_length(p, len, kind == LlKind::boolean ? "a CK_BBOOL"
                                       : kind == LlKind::ulong ? "a CK_ULONG"
                                       : kind == LlKind::date  ? "a CK_DATE"
                                                               : "a CK_VERSION");
    switch (kind) {
    case LlKind::unknown:
    case LlKind::bytes: break;
    case LlKind::boolean: return PyBool_FromLong(data[0] != 0);
    case LlKind::ulong: {
        CK_ULONG v;
        std::memcpy(&v, data, sizeof v);
        return PyLong_FromUnsignedLong(v);
    }
    case LlKind::text: {
        /* Text another tool wrote in another encoding stays its bytes. */
        PyObject *text = PyUnicode_DecodeUTF8((const char *)data, (Py_ssize_t)len, "strict");
        if (text || !PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) return text;
        PyErr_Clear();
        break;
    }
    case LlKind::date: return ll_date_value(data, p);
    case LlKind::version: {
        CK_VERSION v = {data[0], data[1]};
        return ll_version(v);
    }
    case LlKind::bigint:
        if (len == 0) Py_RETURN_NONE;
        return ll_bigint_value(data, len);
    case LlKind::mechanisms:
    case LlKind::ulongs: {
        if (len % sizeof(CK_ULONG)) return ll_wrong_length(p, len, "a list of CK_ULONG");
        CK_ULONG n = len / sizeof(CK_ULONG);
        PyRef list(PyList_New((Py_ssize_t)n));
        if (!list) return nullptr;
        for (CK_ULONG i = 0; i < n; ++i) {
            CK_ULONG v;
            std::memcpy(&v, data + i * sizeof v, sizeof v);
            PyObject *item = PyLong_FromUnsignedLong(v);
            if (!item) return nullptr;
            PyList_SetItem(list.get(), (Py_ssize_t)i, item);
        }
        return list.release();
    }
    case LlKind::attributes: {
        PyRef dict(PyDict_New());
        if (!dict) return nullptr;
        const CK_ATTRIBUTE *records = s.nested->records();
        for (CK_ULONG k = 0; k < len / sizeof(CK_ATTRIBUTE); ++k) {
            PyRef key(PyLong_FromUnsignedLong(records[k].type));
            PyRef value(key ? ll_value(state, s.nested->slot(k), records[k].type,
                                       records[k].ulValueLen, rv, &p)
                            : nullptr);
            if (!value || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return nullptr;
        }
        return dict.release();
    }
    }
    return PyBytes_FromStringAndSize((const char *)data, (Py_ssize_t)len);
}

/* The plan of the first call for slot i: a buffer for a fixed size (the
 * slot's own room, which also takes a provider's wider integer), records
 * for an attribute array, else a length query. */
bool ll_first_plan(CkAttributeBlock &block, size_t i) {
    LlKind kind = ll_attribute_kind(block.slot(i).type);
    if (kind == LlKind::attributes) {
        if (!ll_nest(block, i, LL_NESTED_RECORDS, nullptr)) return false;
    } else if (ll_kind_size(kind)) {
        block.reserve(i, CkAttributeSlot::LOCAL_ROOM);
    } else {
        block.no_buffer(i);
    }
    block.publish(i);
    return true;
}

/* Item i of the types asked for; the message is only written when needed. */
bool ll_type_at(PyObject *obj, Py_ssize_t i, CK_ULONG *out) {
    if (PyLong_Check(obj) && !PyBool_Check(obj)) {
        unsigned long v = PyLong_AsUnsignedLong(obj);
        if (!(v == (unsigned long)-1 && PyErr_Occurred())) {
            *out = (CK_ULONG)v;
            return true;
        }
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return false;
        PyErr_Clear();
    }
    char what[48];
    std::snprintf(what, sizeof what, "types item %zd", i);
    if (PyBool_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "%s must be an int, not bool", what);
        return false;
    }
    return ll_ulong(obj, out, what);
}

/* The types asked for, each a CK_ULONG, and the first call's plan. */
bool ll_types(PyObject *types, CkAttributeBlock &block) {
    if (PyUnicode_Check(types) || PyObject_CheckBuffer(types) || !PySequence_Check(types)) {
        PyRef name(PyType_GetName(Py_TYPE(types)));
        if (name)
            PyErr_Format(PyExc_TypeError, "types must be a sequence of attribute types, not %U",
                         name.get());
        return false;
    }
    /* A list or tuple as it is, anything else as a tuple of its items. */
    PyRef items(PyList_Check(types) || PyTuple_Check(types) ? Py_NewRef(types)
                                                            : PySequence_Tuple(types));
    if (!items) return false;
    bool list = PyList_Check(items.get());
    Py_ssize_t n = list ? PyList_Size(items.get()) : PyTuple_Size(items.get());
    if (!block.allocate((size_t)n)) return ll_no_memory("attribute entries", n), false;
    for (Py_ssize_t i = 0; i < n; ++i) {
        /* Held: an __index__ may edit the list (which then ends the read). */
        PyObject *item = list ? PyList_GetItem(items.get(), i) : PyTuple_GetItem(items.get(), i);
        if (!item) return false;
        PyRef held(Py_NewRef(item));
        if (!ll_type_at(held.get(), i, &block.slot((size_t)i).type)) return false;
        if (!ll_first_plan(block, (size_t)i)) return ll_no_memory("attribute records", 1), false;
    }
    return true;
}

} // namespace

PyObject *ll_get_attributes(Library *lib, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                            PyObject *types) {
    CkAttributeBlock block;
    if (!ll_types(types, block)) return nullptr;
    size_t n = block.count();
    LlScratch<LlRead, 16> reads;
    LlScratch<CK_ATTRIBUTE, 16> again;
    if (!reads.allocate(n) || !again.allocate(n)) return ll_no_memory("attribute entries", n);
    LlCall call(lib, LL_GetAttributeValue);
    if (!call.enter()) return nullptr;
    call.on_session(session);
    LlFault fault;
    LlShortage shortage;
    CK_ATTRIBUTE_PTR records = block.records();
    CK_RV rv = call.run([&] {
        auto get = call.f().C_GetAttributeValue;
        for (size_t i = 0; i < n; ++i) reads[i].pending = true;
        CK_ATTRIBUTE_PTR asked = records; /* the first call asks everything in place */
        CK_ULONG count = (CK_ULONG)n;
        for (int round = 1; count; ++round) {
            CK_RV r = get(session, object, asked, count);
            if (!ll_partial(r)) return r;
            size_t unread = 0, j = 0;
            for (size_t i = 0; i < n; ++i) {
                if (!reads[i].pending) continue;
                if (asked != records) records[i].ulValueLen = asked[j++].ulValueLen;
                unread += records[i].ulValueLen == LL_NO_VALUE;
            }
            /* One code for several attributes without a value, or one that
             * says nothing of them, does not tell which is which. */
            bool shared = unread > 1 || r == CKR_BUFFER_TOO_SMALL;
            count = 0;
            for (size_t i = 0; i < n; ++i) {
                if (!reads[i].pending) continue;
                CkAttributeSlot &s = block.slot(i);
                reads[i] = {r, false, shared};
                LlVerdict v = ll_judge(s, s.type, records[i].ulValueLen, r, fault, 0);
                if (v == LlVerdict::fault) return CKR_GENERAL_ERROR; /* fault.found tells */
                if (v == LlVerdict::done) continue;
                if (round == LL_MAX_ROUNDS) { /* given up: it reads UNAVAILABLE */
                    block.no_buffer(i);
                    reads[i] = {CKR_OK, false, false};
                    continue;
                }
                if (!ll_plan(block, i, s.type, records[i].ulValueLen, s.nested))
                    return shortage.fail(records[i].ulValueLen);
                reads[i].pending = true;
                again[count++] = records[i];
            }
            asked = again.data();
        }
        /* Shared codes settled one attribute at a time: SENSITIVE and
         * INVALID each say what they mean of a single attribute. */
        for (size_t i = 0; i < n; ++i) {
            if (!reads[i].shared || records[i].ulValueLen != LL_NO_VALUE || reads[i].rv == CKR_OK)
                continue;
            CK_ATTRIBUTE one = {block.slot(i).type, nullptr, 0};
            CK_RV r = get(session, object, &one, 1);
            if (!ll_partial(r)) return r;
            reads[i].rv = r;
        }
        return CKR_OK;
    });
    if (fault.found) {
        char path[160] = "";
        for (int d = 0; d < fault.depth; ++d) {
            char name[40];
            size_t used = std::strlen(path);
            std::snprintf(path + used, sizeof path - used, "%s%s", d ? " > " : "",
                          ll_attribute_name(fault.path[d], name));
        }
        if (fault.records)
            return ll_raise_fault(LL_GetAttributeValue,
                                  "%s: the provider reported %lu bytes, no whole number of "
                                  "attributes",
                                  path, (unsigned long)fault.reported);
        return ll_raise_fault(LL_GetAttributeValue,
                              "%s: the provider reported %lu bytes for room of %lu", path,
                              (unsigned long)fault.reported, (unsigned long)fault.room);
    }
    if (shortage.failed) return shortage.raise("bytes for an attribute value");
    if (rv != CKR_OK) return call.raise(rv);
    LlState *state = ll_state();
    PyRef list(PyList_New((Py_ssize_t)n));
    if (!list) return nullptr;
    for (size_t i = 0; i < n; ++i) {
        const CkAttributeSlot &s = block.slot(i);
        PyObject *value = ll_value(state, s, s.type, records[i].ulValueLen, reads[i].rv, nullptr);
        if (!value) return nullptr;
        PyList_SetItem(list.get(), (Py_ssize_t)i, value);
    }
    return list.release();
}

/* ---- the markers ------------------------------------------------------------ */

namespace {

struct LlMarkerObject {
    PyObject_HEAD
    const char *name;
};

PyObject *ll_marker_repr(PyObject *self) {
    return PyUnicode_FromFormat("tarnel.lowlevel.%s", ((LlMarkerObject *)self)->name);
}

/* Pickles by name: the copy that loads is the module's own singleton. */
PyObject *ll_marker_reduce(PyObject *self, PyObject *) {
    return PyUnicode_FromString(((LlMarkerObject *)self)->name);
}

/* A marker is no value: `if key_attrs[i]:` on one must not pass for
 * either answer. */
int ll_marker_bool(PyObject *self) {
    PyErr_Format(PyExc_TypeError, "tarnel.lowlevel.%s stands for a value that could not be read",
                 ((LlMarkerObject *)self)->name);
    return -1;
}

PyObject *ll_marker_name(PyObject *self, void *) {
    return PyUnicode_FromString(((LlMarkerObject *)self)->name);
}

PyMethodDef ll_marker_methods[] = {
    {"__reduce__", ll_marker_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef ll_marker_getset[] = {
    {"name", ll_marker_name, nullptr, "SENSITIVE, INVALID or UNAVAILABLE", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot ll_marker_slots[] = {
    {Py_tp_doc, (void *)"What GetAttributeValue gives for an attribute it could not read:\n"
                        "SENSITIVE (the token will not reveal it), INVALID (the object has\n"
                        "no such attribute) or UNAVAILABLE (the provider did not say why)."},
    {Py_tp_repr, (void *)ll_marker_repr},
    {Py_tp_methods, ll_marker_methods},
    {Py_tp_getset, ll_marker_getset},
    {Py_nb_bool, (void *)ll_marker_bool},
    {0, nullptr},
};

PyType_Spec ll_marker_spec = {
    "tarnel.lowlevel.Unreadable",
    sizeof(LlMarkerObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
    ll_marker_slots,
};

PyObject *ll_new_marker(PyObject *module, PyTypeObject *type, const char *name) {
    PyObject *marker = PyType_GenericAlloc(type, 0);
    if (!marker) return nullptr;
    ((LlMarkerObject *)marker)->name = name;
    if (PyModule_AddObjectRef(module, name, marker) < 0) {
        Py_DECREF(marker);
        return nullptr;
    }
    return marker;
}

} // namespace

int ll_templates_init(PyObject *module, LlState *state) {
    PyRef type(PyType_FromModuleAndSpec(module, &ll_marker_spec, nullptr));
    if (!type || PyModule_AddObjectRef(module, "Unreadable", type.get()) < 0) return -1;
    PyTypeObject *t = (PyTypeObject *)type.get();
    state->sensitive = ll_new_marker(module, t, "SENSITIVE");
    state->invalid = state->sensitive ? ll_new_marker(module, t, "INVALID") : nullptr;
    state->unavailable = state->invalid ? ll_new_marker(module, t, "UNAVAILABLE") : nullptr;
    return state->unavailable ? 0 : -1;
}
