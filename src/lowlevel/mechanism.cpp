/* Mechanisms: an int, or a tarnel.mech object with a parameter record of
 * its own.  One constructor, getter, repr and record builder serve every
 * class; the classes themselves are rows of mech_table.cpp. */
#include "lowlevel/mech.h"

#include <cctype>
#include <cstdio>
#include <new>

#include "structmember.h"

namespace {

// The strictest alignment any standard scalar needs. The record and its buffers share one
// allocation, so every region that holds a struct has to start on a multiple of this.
constexpr size_t LL_ALIGN = alignof(std::max_align_t);

// The mask works because the alignment is a power of two. With an alignment of 16, 20 becomes 32,
// 32 stays 32 and 0 stays 0, so an empty region takes no room.
size_t ll_round_up(size_t n) { return (n + LL_ALIGN - 1) & ~(LL_ALIGN - 1); }

/* "0x1087": the interpreter's own formatting has no upper-case hex before 3.12. */
struct LlHex {
    // Room for "0x", the 16 digits of a 64-bit value and the terminator, 19 characters in all. A
    // temporary LlHex lives until the end of the full expression, which is long enough for a
    // formatting call.
    char text[24];
    explicit LlHex(CK_ULONG v) { std::snprintf(text, sizeof text, "0x%lX", v); }
};

/* ---- names for digests and what derives from them ---------------------------- */

struct LlHash {
    const char *shown; /* as messages and reprs spell it; names match it without '_' */
    CK_MECHANISM_TYPE digest;
    // ll_named_ulong and ll_derive turn a 0 here into a ValueError, and ll_hash_of_value refuses
    // to match it, so 0 never stands for a real mechanism or function.
    CK_ULONG mgf, kdf, prf; /* 0: the standard has none */
    // The default for length_of_hash fields. It is nonzero in every row, so ll_derive can read 0
    // as "no default".
    CK_ULONG length;        /* of the digest, in bytes */
};

// A new digest needs just a row here: parsing, defaults and reprs all search this table. The two
// truncated SHA-512 rows and md5 have no mgf or kdf; the SHA-3 rows and md5 have no prf.
const LlHash ll_hashes[] = {
    {"sha1", CKM_SHA_1, CKG_MGF1_SHA1, CKD_SHA1_KDF, CKP_PKCS5_PBKD2_HMAC_SHA1, 20},
    {"sha224", CKM_SHA224, CKG_MGF1_SHA224, CKD_SHA224_KDF,
     CKP_PKCS5_PBKD2_HMAC_SHA224, 28},
    {"sha256", CKM_SHA256, CKG_MGF1_SHA256, CKD_SHA256_KDF,
     CKP_PKCS5_PBKD2_HMAC_SHA256, 32},
    {"sha384", CKM_SHA384, CKG_MGF1_SHA384, CKD_SHA384_KDF,
     CKP_PKCS5_PBKD2_HMAC_SHA384, 48},
    {"sha512", CKM_SHA512, CKG_MGF1_SHA512, CKD_SHA512_KDF,
     CKP_PKCS5_PBKD2_HMAC_SHA512, 64},
    {"sha512_224", CKM_SHA512_224, 0, 0, CKP_PKCS5_PBKD2_HMAC_SHA512_224, 28},
    {"sha512_256", CKM_SHA512_256, 0, 0, CKP_PKCS5_PBKD2_HMAC_SHA512_256, 32},
    {"sha3_224", CKM_SHA3_224, CKG_MGF1_SHA3_224, CKD_SHA3_224_KDF, 0, 28},
    {"sha3_256", CKM_SHA3_256, CKG_MGF1_SHA3_256, CKD_SHA3_256_KDF, 0, 32},
    {"sha3_384", CKM_SHA3_384, CKG_MGF1_SHA3_384, CKD_SHA3_384_KDF, 0, 48},
    {"sha3_512", CKM_SHA3_512, CKG_MGF1_SHA3_512, CKD_SHA3_512_KDF, 0, 64},
    {"md5", CKM_MD5, 0, 0, 0, 16},
};

// One word of a list and the number it stands for. A null key ends a list, because the loops over
// it have no count.
struct LlName {
    const char *key;
    CK_ULONG value;
};

// The first word of a list also serves as the example in ll_named_ulong's TypeError, so
// "preferred" is what a caller sees suggested for a hedge.
const LlName ll_hedges[] = {{"preferred", CKH_HEDGE_PREFERRED},
                            {"required", CKH_HEDGE_REQUIRED},
                            {"deterministic", CKH_DETERMINISTIC_REQUIRED},
                            {nullptr, 0}};
const LlName ll_sides[] = {{"server", 1}, {"client", 2}, {nullptr, 0}};
const LlName ll_generators[] = {{"none", CKG_NO_GENERATE},
                                {"generate", CKG_GENERATE},
                                {"counter", CKG_GENERATE_COUNTER},
                                {"random", CKG_GENERATE_RANDOM},
                                {"counter_xor", CKG_GENERATE_COUNTER_XOR},
                                {nullptr, 0}};

/* The words of a list, or null for the digest columns. */
const LlName *ll_words(LlNames names) {
    switch (names) {
    case LlNames::hedge: return ll_hedges;
    case LlNames::side: return ll_sides;
    case LlNames::generator: return ll_generators;
    // Null sends ll_named_ulong to the digest table and makes it accept objects with a `name`. It
    // also covers LlNames::none, which callers rule out beforehand where it matters.
    default: return nullptr;
    }
}

const LlHash *ll_hash_of_digest(CK_MECHANISM_TYPE digest) {
    for (const LlHash &h : ll_hashes)
        if (h.digest == digest) return &h;
    // Null means a digest the table does not know, for example a vendor's. ll_derive then asks for
    // the dependent value instead of guessing one.
    return nullptr;
}

CK_ULONG ll_hash_column(const LlHash &h, LlNames names) {
    switch (names) {
    case LlNames::hash: return h.digest;
    case LlNames::mgf: return h.mgf;
    case LlNames::kdf: return h.kdf;
    case LlNames::prf: return h.prf;
    // For none and the word lists. ll_hash_of_value skips 0, so such a field never finds a digest
    // by accident.
    default: return 0;
    }
}

/* The value a column holds for a digest, for reprs: the digest's name. */
const LlHash *ll_hash_of_value(CK_ULONG value, LlNames names) {
    // The test for a nonzero value matters: without it an mgf of 0 would match sha512_224, whose
    // column is empty, and a repr would show that name.
    for (const LlHash &h : ll_hashes)
        if (ll_hash_column(h, names) == value && value) return &h;
    return nullptr;
}

const char *ll_column_word(LlNames names) {
    switch (names) {
    case LlNames::mgf: return "MGF1";
    case LlNames::kdf: return "key derivation function";
    case LlNames::prf: return "PBKDF2 pseudo-random function";
    default: return "digest";
    }
}

/* "SHA-256", "sha3_256", "sha512/224" -> "sha256", "sha3256", "sha512224". */
bool ll_name_key(const char *text, Py_ssize_t n, char *key, size_t room) {
    size_t k = 0;
    for (Py_ssize_t i = 0; i < n; ++i) {
        unsigned char c = (unsigned char)text[i];
        if (c == '-' || c == '_' || c == '/') continue;
        // Keeps one place for the terminator: with room 32, a key of 31 characters fits and the
        // next one fails. Non-ASCII bytes fail too, since no name in the tables has them.
        if (k + 1 >= room || c >= 0x80) return false;
        key[k++] = (char)std::tolower(c);
    }
    key[k] = 0;
    return true;
}

/* A word of a list against a name key: the list's '_' do not count. */
bool ll_word_is(const char *word, const char *key) {
    // Walks both strings together and succeeds when they end together. For "sha3_256" and
    // "sha3256" the '_' is stepped over without moving in the key; "sha512" against "sha512224"
    // fails where the word ends and the key still has '2'.
    for (;; ++word) {
        if (*word == '_') continue;
        if (*word != *key) return false;
        if (!*word) return true;
        ++key;
    }
}

/* A CK_ULONG given as an int, or by name for the fields that have names:
 * "sha256", or any object with such a `name` (cryptography's and hashlib's
 * hash objects). */
bool ll_named_ulong(PyObject *obj, LlNames names, CK_ULONG *out, const char *what) {
    // Ints go straight through, so a caller can give a value the tables lack, and fields without
    // names accept nothing but what ll_ulong takes.
    if (names == LlNames::none || PyLong_Check(obj)) return ll_ulong(obj, out, what);
    const LlName *words = ll_words(names);
    PyRef name;
    if (PyUnicode_Check(obj)) {
        name.reset(Py_NewRef(obj));
    } else if (!words && !PyIndex_Check(obj)) {
        // Tried for digest fields alone, and after the index check, so that an integer-like object
        // is read as a number even if it has a `name`.
        name.reset(PyObject_GetAttrString(obj, "name"));
        if (!name) {
            // A missing attribute just means the object is no hash object, and the TypeError below
            // says so. Any other exception raised by the property goes to the caller.
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
            PyErr_Clear();
        }
    }
    if (!name || !PyUnicode_Check(name.get())) {
        // Reached by integer-like objects that are not int subclasses, which get the same
        // conversion as an int.
        if (PyIndex_Check(obj)) return ll_ulong(obj, out, what);
        PyRef type(PyType_GetName(Py_TYPE(obj)));
        if (type)
            PyErr_Format(PyExc_TypeError, "%s must be an int or a name such as '%s', not %U",
                         what, words ? words[0].key : "sha256", type.get());
        return false;
    }
    Py_ssize_t n;
    const char *text = PyUnicode_AsUTF8AndSize(name.get(), &n);
    if (!text) return false;
    char key[32];
    // A key that does not fit skips both searches and ends in the "unknown name" error, which
    // quotes the name as it was given.
    bool fits = ll_name_key(text, n, key, sizeof key);
    if (fits && words) {
        for (const LlName *w = words; w->key; ++w)
            if (ll_word_is(w->key, key)) return *out = w->value, true;
    } else if (fits) {
        // "null" belongs to no digest, so it has no row in ll_hashes. ll_shown has the matching
        // case for the way back.
        if (names == LlNames::kdf && std::strcmp(key, "null") == 0) return *out = CKD_NULL, true;
        for (const LlHash &h : ll_hashes) {
            if (!ll_word_is(h.shown, key)) continue;
            CK_ULONG v = ll_hash_column(h, names);
            // The digest is known but lacks this column, as for "md5" in an mgf field. The message
            // says that, rather than calling the name unknown.
            if (!v) {
                PyErr_Format(PyExc_ValueError, "%s: the standard has no %s for %s", what,
                             ll_column_word(names), h.shown);
                return false;
            }
            *out = v;
            return true;
        }
    }
    PyErr_Format(PyExc_ValueError, "%s: unknown name %R", what, name.get());
    return false;
}

/* ---- the classes in the module ----------------------------------------------- */

const LlRecordDesc *ll_desc_of_type(LlState *st, PyTypeObject *type) {
    // Finds the row by exact type. Index i of mech_types and of ll_mech_classes must name the same
    // class, which ll_mechanisms_init ensures by filling the tuple in table order. Null for
    // Parameter itself and for a Python subclass of it.
    if (!st || !st->mech_types) return nullptr;
    for (size_t i = 0; i < ll_mech_class_count; ++i)
        if (PyTuple_GetItem(st->mech_types, (Py_ssize_t)i) == (PyObject *)type)
            return ll_mech_classes[i];
    return nullptr;
}

// The part after the last dot, so "tarnel.mech.AES_GCM" gives "AES_GCM". Every name in the class
// table must have a dot, as the search result is used unchecked.
const char *ll_class_name(const LlRecordDesc *d) { return std::strrchr(d->name, '.') + 1; }

// Fields the caller may set. Output fields are filled by the provider, constants come from the
// table and an out_record is just room that other fields live in.
bool ll_is_param(const LlField &f) {
    return !(f.flags & LL_OUT) && f.kind != LlKind::constant && f.kind != LlKind::out_record;
}

// A class whose row has no mechanism type cannot supply a default, so the caller has to; the same
// goes for classes that take the type first.
bool ll_type_required(const LlRecordDesc *d) { return d->mechanism == 0 || (d->use & LL_TYPE_FIRST); }

/* Shows the mechanism type: a mechanism's parameter, or Raw. */
bool ll_shows_type(const LlRecordDesc *d) { return d->use & LL_USE_MECHANISM; }

/* The constructor's parameters in order: field indexes, -1 for the type. */
int ll_params(const LlRecordDesc *d, int *order) {
    // The type goes first for LL_TYPE_FIRST classes and otherwise last, where shown. The parser,
    // repr, docstring, pickling and stub description all take their order from here, so they
    // cannot disagree. The array needs LL_MAX_FIELDS + 1 entries, one extra for the type.
    int n = 0;
    if (d->use & LL_TYPE_FIRST) order[n++] = -1;
    for (int i = 0; i < d->count; ++i)
        if (ll_is_param(d->fields[i])) order[n++] = i;
    if (ll_shows_type(d) && !(d->use & LL_TYPE_FIRST)) order[n++] = -1;
    return n;
}

const char *ll_param_name(const LlRecordDesc *d, int i) {
    return i < 0 ? "mechanism" : d->fields[i].name;
}

bool ll_param_required(const LlRecordDesc *d, int i) {
    return i < 0 ? ll_type_required(d) : (d->fields[i].flags & LL_REQUIRED) != 0;
}

bool ll_parse_args(const LlRecordDesc *d, PyObject *args, PyObject *kwargs, PyObject **given,
                   PyObject **type_arg) {
    // Binds positional arguments, then keywords, to parameter positions, and finally files them
    // under field indexes. The references stay borrowed from args and kwargs. An omitted argument
    // stays null, which the converters treat differently from an explicit None.
    int order[LL_MAX_FIELDS + 1];
    int n = ll_params(d, order);
    PyObject *values[LL_MAX_FIELDS + 1] = {};
    const char *cls = ll_class_name(d);
    Py_ssize_t nargs = PyTuple_Size(args);
    if (nargs < 0) return false;
    if (nargs > n) {
        PyErr_Format(PyExc_TypeError, "%s() takes at most %d arguments (%zd given)", cls, n,
                     nargs);
        return false;
    }
    for (Py_ssize_t k = 0; k < nargs; ++k) values[k] = PyTuple_GetItem(args, k);
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (kwargs && PyDict_Next(kwargs, &pos, &key, &value)) {
        // A key that is not a str, or matches no parameter, leaves this at -1 and is reported as
        // unexpected.
        int found = -1;
        if (PyUnicode_Check(key))
            for (int k = 0; k < n && found < 0; ++k)
                if (PyUnicode_CompareWithASCIIString(key, ll_param_name(d, order[k])) == 0)
                    found = k;
        if (found < 0) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument %R", cls, key);
            return false;
        }
        // The place was already filled by position, or by an earlier keyword.
        if (values[found]) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", cls,
                         ll_param_name(d, order[found]));
            return false;
        }
        values[found] = value;
    }
    for (int k = 0; k < n; ++k) {
        if (!values[k] && ll_param_required(d, order[k])) {
            PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s'", cls,
                         ll_param_name(d, order[k]));
            return false;
        }
        // Position k and field index differ as soon as the class has constants, output fields or a
        // leading type, hence the detour through order.
        if (order[k] < 0) *type_arg = values[k];
        else given[order[k]] = values[k];
    }
    return true;
}

/* ---- building the record ---------------------------------------------------------- */

/* One field's argument, converted, before the block exists. */
struct LlValue {
    // The value of a number, bool or constant, the type of a mechanism given as an int, or the
    // item count of a sequence. ll_derive reads it as the source for dependent fields.
    CK_ULONG number = 0;
    CkBytes bytes;        /* given bytes, copied into the block */
    // False when the caller gave a length or nothing, in which case no bytes are copied and the
    // buffer keeps calloc's zeros.
    bool has_bytes = false;
    CK_ULONG room = 0;    /* bytes of its buffer or region */
    bool absent = false;  /* None: a null pointer */
    PyRef keep;           /* what its slot will own */
};

/* "AES_GCM: iv" for messages. */
struct LlWhat {
    char text[96];
    LlWhat(const LlRecordDesc *d, const LlField &f) {
        // A longer text is cut at 95 characters, which costs nothing but part of a message.
        std::snprintf(text, sizeof text, "%s: %s", ll_class_name(d), f.name);
    }
};

bool ll_exact_size(const LlWhat &what, CK_ULONG want, CK_ULONG got) {
    if (want == got) return true;
    PyErr_Format(PyExc_ValueError, "%s must be %lu bytes, not %lu", what.text, want, got);
    return false;
}

// False for both an omitted argument (null) and None. Code that must tell them apart looks at the
// pointer itself.
bool ll_given(PyObject *obj) { return obj && obj != Py_None; }

/* Omitted, the field is None (absent) rather than its value. */
bool ll_defaults_to_none(const LlField &f) {
    // The default printed in the docstring also decides behaviour here: changing an optional
    // field's shown_default to or from "None" changes what omitting it means.
    return (f.flags & LL_OPTIONAL) && f.shown_default && std::strcmp(f.shown_default, "None") == 0;
}

/* Absent: None given to an optional field, or omitted where None is the default. */
bool ll_absent(const LlField &f, PyObject *obj) {
    return (f.flags & LL_OPTIONAL) && (obj == Py_None || (!obj && ll_defaults_to_none(f)));
}

bool ll_no_none(const LlWhat &what, PyObject *obj, const LlField &f) {
    // An omitted argument (null) passes, so this complains about an explicit None on a field that
    // is not optional.
    if (obj != Py_None || (f.flags & LL_OPTIONAL)) return true;
    PyErr_Format(PyExc_TypeError, "%s must not be None", what.text);
    return false;
}

/* A byte string: bytes-like (or str, for text), or for LL_LENGTH_OK an
 * int giving that many zero bytes for the provider to fill.  Omitted: None
 * for an optional one, else empty, or zeroed room for one of fixed size. */
bool ll_convert_bytes(const LlWhat &what, const LlField &f, PyObject *obj, LlValue &v) {
    if (!ll_given(obj)) {
        // A filled field accepts None as "use the default room"; an optional one takes it as
        // absent.
        if (obj == Py_None && !(f.flags & (LL_OPTIONAL | LL_FILLED)))
            return ll_no_none(what, obj, f);
        v.absent = ll_absent(f, obj);
        // With a fixed size of 12, an omitted field gets 12 zeroed bytes; without a fixed size the
        // table's value is the room, 0 meaning empty. An absent field gets none and later a null
        // pointer.
        v.room = v.absent ? 0 : f.size ? (CK_ULONG)f.size : f.value;
        return true;
    }
    // bool is a subclass of int, so without the last test True would be taken as a length of 1.
    if ((f.flags & LL_LENGTH_OK) && PyLong_Check(obj) && !PyBool_Check(obj)) {
        if (!ll_ulong(obj, &v.room, what.text)) return false;
    } else {
        if (!ll_bytes(obj, v.bytes, what.text, (f.flags & LL_TEXT) != 0)) {
            // Rewords the type error so that it mentions the length form as well. Other failures
            // keep their own exception.
            if ((f.flags & LL_LENGTH_OK) && PyErr_ExceptionMatches(PyExc_TypeError)) {
                PyErr_Clear();
                PyErr_Format(PyExc_TypeError, "%s must be a bytes-like object or a length",
                             what.text);
            }
            return false;
        }
        v.has_bytes = true;
        v.room = v.bytes.len();
    }
    // The size rule covers a length as well as bytes: for a field of 16 bytes, both b"abc" and the
    // int 12 are refused.
    return f.size == 0 || ll_exact_size(what, f.size, v.room);
}

/* The items of a sequence argument, as a tuple. */
PyObject *ll_items(const LlWhat &what, PyObject *obj) {
    // Just these two types, because str and bytes are sequences too and would be taken apart into
    // characters or ints.
    if (!PyList_Check(obj) && !PyTuple_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "%s must be a list or a tuple", what.text);
        return nullptr;
    }
    return PySequence_Tuple(obj);
}

bool ll_sizes_add(size_t &total, size_t n) {
    // Holding both terms to a quarter of PY_SSIZE_T_MAX keeps the rounding and the addition from
    // wrapping. No exception is set here, so the caller raises it.
    if (n > ((size_t)PY_SSIZE_T_MAX >> 2) || total > ((size_t)PY_SSIZE_T_MAX >> 2)) return false;
    total += ll_round_up(n);
    return true;
}

/* SP800-108 data parameters: bytes (a byte array) or the parts. */
bool ll_convert_data_params(const LlWhat &what, PyObject *obj, LlValue &v) {
    PyRef given(ll_items(what, obj));
    if (!given) return false;
    Py_ssize_t n = PyTuple_Size(given.get());
    /* A tuple of our own, bytes items copied, so it shows what the record holds. */
    PyRef items(PyTuple_New(n));
    if (!items) return false;
    // The region starts with the array of entries and the copied byte strings follow it. Two
    // entries of 24 bytes and one string of 5 make 48 + 16 = 64 with 16-byte rounding; ll_write
    // must lay them out the same way.
    size_t room = (size_t)n * sizeof(CK_PRF_DATA_PARAM);
    for (Py_ssize_t k = 0; k < n; ++k) {
        PyObject *item = PyTuple_GetItem(given.get(), k);
        PyObject *kept;
        if (LlMech *part = ll_mech_cast(item)) {
            if (!(part->desc->use & LL_USE_DATA_PARAM)) {
                PyErr_Format(PyExc_TypeError, "%s[%zd]: %s is not a data parameter", what.text,
                             k, ll_class_name(part->desc));
                return false;
            }
            // The entry will point into this object's block, so the tuple must keep the object
            // alive.
            kept = Py_NewRef(item);
        } else {
            CkBytes b;
            if (!ll_bytes(item, b, what.text)) {
                if (!PyErr_ExceptionMatches(PyExc_TypeError)) return false;
                PyErr_Clear();
                PyErr_Format(PyExc_TypeError,
                             "%s[%zd] must be bytes or an SP800_108 data parameter object",
                             what.text, k);
                return false;
            }
            if (!ll_sizes_add(room, b.len())) return PyErr_NoMemory(), false;
            // An immutable copy: ll_write reads its length again, and it has to match the room
            // counted here even if the caller's buffer changes afterwards.
            kept = PyBytes_FromStringAndSize((const char *)b.ptr(), (Py_ssize_t)b.len());
            if (!kept) return false;
        }
        PyTuple_SetItem(items.get(), k, kept); /* steals; cannot fail on a new tuple */
    }
    v.room = (CK_ULONG)room;
    v.number = (CK_ULONG)n;
    // The tuple moves on to the field's slot, where it keeps the parts alive and is what the
    // attribute returns.
    v.keep.reset(items.release());
    return true;
}

bool ll_convert_derived_keys(const LlWhat &what, PyObject *obj, LlValue &v) {
    PyRef items(ll_items(what, obj));
    if (!items) return false;
    Py_ssize_t n = PyTuple_Size(items.get());
    for (Py_ssize_t k = 0; k < n; ++k) {
        LlMech *key = ll_mech_cast(PyTuple_GetItem(items.get(), k));
        // Checked here once, so that ll_write can cast the items without looking again.
        if (!key || !(key->desc->use & LL_USE_DERIVED_KEY)) {
            PyErr_Format(PyExc_TypeError, "%s[%zd] must be a DERIVED_KEY", what.text, k);
            return false;
        }
    }
    v.room = (CK_ULONG)((size_t)n * sizeof(CK_DERIVED_KEY));
    v.number = (CK_ULONG)n;
    v.keep.reset(items.release());
    return true;
}

/* A field's argument into its value; the derived ones wait for the rest. */
bool ll_convert(const LlRecordDesc *d, int i, PyObject *obj, LlValue *values,
                LlTemplate *&attributes) {
    // Checks and converts one argument without touching a block, so a bad argument fails before
    // anything is allocated. obj is null when omitted. Sizes go into v.room, which ll_mech_new
    // adds up.
    const LlField &f = d->fields[i];
    LlValue &v = values[i];
    LlWhat what(d, f);
    switch (f.kind) {
    case LlKind::ulong:
        if (ll_given(obj)) return ll_named_ulong(obj, f.names, &v.number, what.text);
        // None on a derived field is let through and falls to the default below, which ll_derive
        // then replaces with the value taken from the other field.
        if (obj == Py_None && !(f.flags & LL_OPTIONAL) && f.derive == LlDerive::none)
            return ll_no_none(what, obj, f);
        v.absent = ll_absent(f, obj);
        // The record gets this number even when the field is absent; it is the absent mark that
        // makes the attribute read None.
        v.number = f.value;
        return true;
    case LlKind::bbool: {
        if (!ll_given(obj)) {
            v.number = f.value;
            return obj != Py_None || ll_no_none(what, obj, f);
        }
        // Any int passes, since bool is one, and is reduced to 0 or 1. Other objects with a truth
        // value, such as "no", are refused rather than counted as true.
        if (!PyLong_Check(obj)) {
            PyErr_Format(PyExc_TypeError, "%s must be a bool", what.text);
            return false;
        }
        int truth = PyObject_IsTrue(obj);
        if (truth < 0) return false;
        v.number = (CK_ULONG)truth;
        return true;
    }
    case LlKind::constant: v.number = f.value; return true;
    case LlKind::bytes:
        if (f.flags & LL_OUT) return true; /* sized when derived */
        /* Sized by another field: checked once that one is known. */
        if (f.derive == LlDerive::bytes_of_bits && !ll_given(obj)) return true;
        return ll_convert_bytes(what, f, obj, v);
    case LlKind::inline_bytes:
        if (!ll_bytes(obj, v.bytes, what.text)) return false;
        v.has_bytes = true;
        // ll_write copies f.size bytes straight into the record, so the length has to be exact by
        // now.
        return ll_exact_size(what, f.size, v.bytes.len());
    case LlKind::whole: return ll_convert_bytes(what, f, obj, v);
    case LlKind::record: {
        if (ll_absent(f, obj)) return v.absent = true, true;
        LlMech *sub = obj ? ll_mech_cast(obj) : nullptr;
        // The nested object must be of the one class the table names, because the provider will
        // read its block as that struct. A required field that is None or omitted ends here too.
        if (!sub || sub->desc != f.sub) {
            PyErr_Format(PyExc_TypeError, "%s must be a %s", what.text, ll_class_name(f.sub));
            return false;
        }
        v.keep.reset(Py_NewRef(obj));
        return true;
    }
    case LlKind::mechanism: {
        if (ll_absent(f, obj)) return v.absent = true, true;
        // An omitted mechanism gets the same message as None, as there is no default to fall back
        // on.
        if (!ll_given(obj)) return ll_no_none(what, Py_None, f);
        LlMech *m = ll_mech_cast(obj);
        // Two ways in: a mechanism object, which must not be a message or part parameter, or an
        // int, which leaves its type in v.number.
        if (m ? !(m->desc->use & LL_USE_MECHANISM)
              : !ll_ulong(obj, &v.number, what.text)) {
            if (m)
                PyErr_Format(PyExc_TypeError, "%s: %s is not a mechanism", what.text,
                             ll_class_name(m->desc));
            return false;
        }
        // Kept for an int as well, so that the attribute returns what was given.
        v.keep.reset(Py_NewRef(obj));
        // Room for a CK_MECHANISM in this block; the record's member is a pointer to it.
        v.room = sizeof(CK_MECHANISM);
        return true;
    }
    case LlKind::out_record: v.room = (CK_ULONG)f.size; return true;
    case LlKind::version: return true;
    case LlKind::data_params:
        // Nothing is kept: the record gets a null pointer and a count of 0, and the attribute
        // reads as an empty tuple.
        if (!ll_given(obj)) return true;
        return ll_convert_data_params(what, obj, v);
    case LlKind::derived_keys:
        if (!ll_given(obj)) return true;
        return ll_convert_derived_keys(what, obj, v);
    case LlKind::attributes: {
        // Goes out through the reference that ll_mech_new's owner watches, so it is freed on any
        // later failure. The object holds one template, so a class can have one attributes field.
        attributes = new (std::nothrow) LlTemplate;
        if (!attributes) return PyErr_NoMemory(), false;
        if (!ll_template(ll_given(obj) ? obj : nullptr, *attributes)) return false;
        // For the attribute alone: the record points at the LlTemplate's own records and not into
        // this object.
        v.keep.reset(Py_NewRef(obj ? obj : Py_None));
        return true;
    }
    }
    return true;
}

/* The defaults and sizes that depend on another field. */
bool ll_derive(const LlRecordDesc *d, int i, PyObject *obj, LlValue *values) {
    const LlField &f = d->fields[i];
    LlValue &v = values[i];
    if (f.derive == LlDerive::none) return true;
    LlWhat what(d, f);
    // The source must be converted by now. ll_mech_new guarantees that for fields that are not
    // derived, and for derived ones with a lower index.
    CK_ULONG source = values[f.from].number;
    switch (f.derive) {
    case LlDerive::none: return true;
    case LlDerive::mgf_of_hash:
    case LlDerive::length_of_hash: {
        if (ll_given(obj)) return true; /* converted already */
        const LlHash *h = ll_hash_of_digest(source);
        bool mgf = f.derive == LlDerive::mgf_of_hash;
        // For sha256 this gives the SHA-256 MGF1 or the length 32. It is 0 when the digest is
        // unknown or its mgf column is empty, and the two errors below tell those cases apart.
        CK_ULONG value = !h ? 0 : mgf ? h->mgf : h->length;
        if (h && !value) {
            // The message can name the MGF outright, because no known digest has a length of 0.
            PyErr_Format(PyExc_ValueError, "%s: the standard has no %s for %s: give it", what.text,
                         ll_column_word(LlNames::mgf), h->shown);
            return false;
        }
        if (!value) {
            PyErr_Format(PyExc_ValueError, "%s: give it for %s %s, which has no default",
                         what.text, d->fields[f.from].name, LlHex(source).text);
            return false;
        }
        v.number = value;
        return true;
    }
    case LlDerive::bytes_of_bits: {
        // Rounds up without adding 7 first, which could overflow: 96 bits need 12 bytes, 9 bits
        // need 2.
        CK_ULONG want = source / 8 + (source % 8 != 0);
        // Bytes the caller gave must fit the bit count exactly; they are neither cut nor padded.
        if (v.has_bytes) return ll_exact_size(what, want, v.room);
        v.room = want; /* zeroed, for the provider to fill */
        return true;
    }
    }
    return true;
}

/* Where a member of field i's place lives: the record, or its out_record. */
CK_BYTE *ll_place(LlMech *self, const LlField &f) {
    // f.base is the index of the out_record field whose region holds this member, or negative for
    // the record itself. The slot offsets must be set before this is called.
    return f.base < 0 ? self->block : self->block + self->slot[f.base].offset;
}

// Copied bytewise because a member may sit at any alignment in a packed struct, and the block has
// no declared type.
void ll_put_ulong(CK_BYTE *at, CK_ULONG v) { std::memcpy(at, &v, sizeof v); }
void ll_put_pointer(CK_BYTE *at, const void *p) { std::memcpy(at, &p, sizeof p); }
CK_ULONG ll_get_ulong(const CK_BYTE *at) {
    CK_ULONG v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

/* Writes field i into the block, whose regions are all placed. */
void ll_write(LlMech *self, int i, LlValue &v) {
    // Cannot fail, as everything was checked by ll_convert. It relies on a zeroed block, on all
    // slots being filled and, for templates, on self->attributes being set.
    const LlField &f = self->desc->fields[i];
    CK_BYTE *place = ll_place(self, f);
    CK_BYTE *member = place + f.at;
    CK_BYTE *buffer = ll_mech_buffer(self, i);
    switch (f.kind) {
    case LlKind::ulong:
    case LlKind::constant: ll_put_ulong(member, v.number); break;
    case LlKind::bbool: *member = v.number ? 1 : 0; break;
    case LlKind::bytes: {
        // Empty and absent both become a null pointer with length 0 for the provider. The slot's
        // absent mark still tells them apart when read: b'' or None.
        bool real = !v.absent && v.room;
        if (v.has_bytes && v.room) std::memcpy(buffer, v.bytes.ptr(), v.room);
        ll_put_pointer(member, real ? buffer : nullptr);
        CK_ULONG bits = v.room * 8;
        // Some records count this length in bits: 12 bytes are stored as 96 under LL_LEN_BITS and
        // as 12 without it. A negative offset means that the record has no such member.
        if (f.len >= 0) ll_put_ulong(place + f.len, (f.flags & LL_LEN_BITS) ? bits : v.room);
        if (f.bits >= 0) ll_put_ulong(place + f.bits, bits);
        break;
    }
    case LlKind::inline_bytes: std::memcpy(member, v.bytes.ptr(), f.size); break;
    case LlKind::whole:
        // The buffer is the whole parameter, so there is no record member to point at it.
        if (v.has_bytes && v.room) std::memcpy(buffer, v.bytes.ptr(), v.room);
        break;
    case LlKind::record: {
        LlMech *sub = v.absent ? nullptr : (LlMech *)v.keep.get();
        // Points into the other object's block. That holds because the slot keeps the object alive
        // and its block is not reallocated.
        ll_put_pointer(member, sub ? sub->parameter() : nullptr);
        if (f.len >= 0) ll_put_ulong(place + f.len, sub ? sub->parameter_length() : 0);
        break;
    }
    case LlKind::mechanism: {
        // The member stays a null pointer from calloc, and no region was set aside for it.
        if (v.absent) break;
        CK_MECHANISM m{v.number, nullptr, 0};
        // Null for an int, which then goes out as a bare type with no parameter.
        if (LlMech *inner = ll_mech_cast(v.keep.get()))
            m = CK_MECHANISM{inner->mechanism, inner->parameter(), inner->parameter_length()};
        std::memcpy(buffer, &m, sizeof m);
        ll_put_pointer(member, buffer);
        break;
    }
    case LlKind::out_record: ll_put_pointer(member, buffer); break;
    case LlKind::version: break;
    case LlKind::data_params: {
        CK_ULONG n = v.number;
        ll_put_pointer(member, n ? buffer : nullptr);
        ll_put_ulong(place + f.len, n);
        // Byte strings start right after the entry array and advance by the same rounding that
        // ll_convert_data_params counted, so the last one ends within the region.
        size_t cursor = n * sizeof(CK_PRF_DATA_PARAM);
        for (CK_ULONG k = 0; k < n; ++k) {
            PyObject *item = PyTuple_GetItem(v.keep.get(), (Py_ssize_t)k);
            CK_PRF_DATA_PARAM p{};
            if (LlMech *part = ll_mech_cast(item)) {
                // For a data parameter class, the mechanism column of its table row holds the
                // entry's type.
                p = CK_PRF_DATA_PARAM{part->desc->mechanism, part->parameter(),
                                      part->parameter_length()};
            } else {
                CK_ULONG len = (CK_ULONG)PyBytes_Size(item);
                std::memcpy(buffer + cursor, PyBytes_AsString(item), len);
                // An empty byte string still makes an entry, with a null pointer and length 0, so
                // the count matches the tuple.
                p = CK_PRF_DATA_PARAM{CK_SP800_108_BYTE_ARRAY, len ? buffer + cursor : nullptr,
                                      len};
                cursor += ll_round_up(len);
            }
            std::memcpy(buffer + k * sizeof p, &p, sizeof p);
        }
        break;
    }
    case LlKind::derived_keys: {
        CK_ULONG n = v.number;
        ll_put_pointer(member, n ? buffer : nullptr);
        ll_put_ulong(place + f.len, n);
        for (CK_ULONG k = 0; k < n; ++k) {
            LlMech *key = (LlMech *)PyTuple_GetItem(v.keep.get(), (Py_ssize_t)k);
            // A copy of the struct itself. The pointers in it still lead to memory owned by the
            // key object, so results written through them show up there, and the tuple has to keep
            // it alive.
            std::memcpy(buffer + k * sizeof(CK_DERIVED_KEY), key->block, sizeof(CK_DERIVED_KEY));
        }
        break;
    }
    case LlKind::attributes:
        ll_put_pointer(member, self->attributes->records());
        ll_put_ulong(place + f.len, self->attributes->count());
        break;
    }
}

/* Which fields have a buffer or region of their own in the block. */
bool ll_has_region(const LlField &f) {
    // Must agree with ll_write: a kind that writes through its buffer has to be listed. Otherwise
    // its offset stays 0 and it would write over the record. Nested records and templates live in
    // memory of their own.
    switch (f.kind) {
    case LlKind::bytes:
    case LlKind::whole:
    case LlKind::mechanism:
    case LlKind::out_record:
    case LlKind::data_params:
    case LlKind::derived_keys: return true;
    default: return false;
    }
}

// Builds an object in fixed stages: parse, convert, measure, allocate, fill the slots, write the
// record. Argument errors end it before the object exists; after that, any failure frees it
// through ll_mech_dealloc.
PyObject *ll_mech_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) {
    LlState *st = ll_state_of(type);
    const LlRecordDesc *d = ll_desc_of_type(st, type);
    if (!d) {
        PyErr_SetString(PyExc_TypeError,
                        "tarnel.mech.Parameter is the base of the parameter classes; make one "
                        "of those");
        return nullptr;
    }
    PyObject *given[LL_MAX_FIELDS] = {};
    PyObject *type_arg = nullptr;
    if (!ll_parse_args(d, args, kwargs, given, &type_arg)) return nullptr;
    CK_MECHANISM_TYPE mechanism = d->mechanism;
    // Replaces the class's own type, so one record can serve another mechanism that takes the same
    // struct.
    if (type_arg && !ll_ulong(type_arg, &mechanism, "mechanism")) return nullptr;

    LlValue values[LL_MAX_FIELDS];
    LlTemplate *attributes = nullptr;
    // Holds a reference to the pointer rather than its value: it deletes whatever ll_convert
    // stored, and nothing once the pointer has been nulled after the hand-over.
    struct TemplateOwner {
        LlTemplate *&t;
        ~TemplateOwner() { delete t; }
    } attributes_owner{attributes};
    // Independent fields first, since a derived field may depend on one that comes later in the
    // record.
    for (int i = 0; i < d->count; ++i)
        if (d->fields[i].derive == LlDerive::none &&
            !ll_convert(d, i, given[i], values, attributes))
            return nullptr;
    // Derived fields in table order, each converted and then completed before the next.
    for (int i = 0; i < d->count; ++i)
        if (d->fields[i].derive != LlDerive::none &&
            (!ll_convert(d, i, given[i], values, attributes) ||
             !ll_derive(d, i, given[i], values)))
            return nullptr;

    /* The record, then each buffer, each at an aligned offset. */
    size_t total = ll_round_up(d->size);
    size_t offsets[LL_MAX_FIELDS] = {};
    for (int i = 0; i < d->count; ++i) {
        if (!ll_has_region(d->fields[i]) || values[i].absent) continue;
        offsets[i] = total;
        if (!ll_sizes_add(total, values[i].room))
            return ll_no_memory("a mechanism parameter", values[i].room);
    }

    allocfunc alloc = (allocfunc)PyType_GetSlot(type, Py_tp_alloc);
    // One slot per field of the class. Py_SIZE then gives the slot count, which traverse and
    // dealloc use.
    PyRef object(alloc(type, d->count));
    if (!object) return nullptr;
    LlMech *self = (LlMech *)object.get();
    self->desc = d;
    self->mechanism = mechanism;
    // Zeroed memory is part of the design: output fields, unused pointers and buffers given by
    // length are not written again. At least one byte is asked for, because calloc(0) may return
    // null on success.
    self->block = (CK_BYTE *)std::calloc(total ? total : 1, 1);
    if (!self->block) return ll_no_memory("bytes for a mechanism parameter", total);
    self->block_size = total;
    // The object takes over the template here. Until this line the local owner frees it, from here
    // on ll_mech_dealloc does, and nulling the local pointer prevents a second delete.
    self->attributes = attributes;
    attributes = nullptr;
    // All slots before any write, because ll_place looks up the offset of another field's slot.
    for (int i = 0; i < d->count; ++i) {
        LlSlot &s = self->slot[i];
        s.offset = offsets[i];
        s.room = values[i].room;
        s.absent = values[i].absent;
        s.ref = Py_XNewRef(values[i].keep.get());
    }
    for (int i = 0; i < d->count; ++i) ll_write(self, i, values[i]);
    const LlField *whole = d->size == 0 && d->count ? &d->fields[0] : nullptr;
    // Records None given for a plain-bytes parameter. Empty bytes are not marked, though both
    // reach the provider as null and 0.
    self->null_parameter = whole && whole->kind == LlKind::whole && (self->slot[0].absent);
    // A class's own last step, run on the complete record and the raw arguments. When it fails,
    // the object is dropped.
    if (d->finish && !d->finish(self, given)) return nullptr;
    return object.release();
}

/* ---- reading ------------------------------------------------------------------------- */

PyObject *ll_field_value(LlMech *self, int i) {
    // Reads numbers and bytes from the block each time, so values a provider wrote show up.
    // Objects come from the slots.
    const LlField &f = self->desc->fields[i];
    const LlSlot &s = self->slot[i];
    CK_BYTE *place = ll_place(self, f);
    switch (f.kind) {
    case LlKind::ulong: {
        CK_ULONG v = ll_get_ulong(place + f.at);
        if (s.absent || ((f.flags & LL_ZERO_NONE) && v == 0)) Py_RETURN_NONE;
        return PyLong_FromUnsignedLong(v);
    }
    case LlKind::bbool: return PyBool_FromLong(place[f.at] != 0);
    case LlKind::bytes:
    case LlKind::whole: {
        if (s.absent) Py_RETURN_NONE;
        CK_ULONG n = s.room;
        if (f.kind == LlKind::bytes && f.len >= 0) {
            /* What the provider says it wrote, never past what we allocated. */
            CK_ULONG said = ll_get_ulong(place + f.len);
            if (f.flags & LL_LEN_BITS) said = said / 8 + (said % 8 != 0);
            if (said < n) n = said;
        }
        return PyBytes_FromStringAndSize((const char *)ll_mech_buffer(self, i), (Py_ssize_t)n);
    }
    case LlKind::inline_bytes:
        return PyBytes_FromStringAndSize((const char *)place + f.at, (Py_ssize_t)f.size);
    case LlKind::version: {
        CK_VERSION v;
        std::memcpy(&v, place + f.at, sizeof v);
        // Version 0.0 is the zeroed state and means that nothing has been written yet.
        if (!v.major && !v.minor) Py_RETURN_NONE;
        return ll_version(v);
    }
    case LlKind::record:
    case LlKind::mechanism:
    case LlKind::data_params:
    case LlKind::derived_keys:
    case LlKind::attributes:
        if (s.ref) return Py_NewRef(s.ref);
        // An omitted list reads as empty, matching the count of 0 in the record.
        if (f.kind == LlKind::data_params || f.kind == LlKind::derived_keys)
            return PyTuple_New(0);
        Py_RETURN_NONE;
    case LlKind::constant:
    case LlKind::out_record: break;
    }
    Py_RETURN_NONE;
}

PyObject *ll_mech_get(PyObject *obj, void *closure) {
    LlMech *self = (LlMech *)obj;
    const LlField *f = (const LlField *)closure;
    // The closure is the address of this field's row in the class's own field array, so the
    // difference is its index. This depends on each class having getters of its own.
    return ll_field_value(self, (int)(f - self->desc->fields));
}

PyObject *ll_mech_get_type(PyObject *obj, void *) {
    return PyLong_FromUnsignedLong(((LlMech *)obj)->mechanism);
}

/* A field as a repr shows it: names for digests, short bytes in full,
 * long ones by their length, secrets not at all. */
PyObject *ll_shown(LlMech *self, int i) {
    const LlField &f = self->desc->fields[i];
    // Before the value is even read, so no secret reaches a temporary object.
    if (f.flags & LL_SECRET) return PyUnicode_FromString("<secret>");
    PyRef value(ll_field_value(self, i));
    if (!value) return nullptr;
    if (f.kind == LlKind::ulong && f.names != LlNames::none && PyLong_Check(value.get())) {
        CK_ULONG v = PyLong_AsUnsignedLong(value.get());
        if (const LlName *w = ll_words(f.names)) {
            for (; w->key; ++w)
                if (w->value == v) return PyUnicode_FromFormat("'%s'", w->key);
            // A number outside the list is shown as it is, and the constructor takes it back in
            // that form.
            return PyObject_Repr(value.get());
        }
        if (f.names == LlNames::kdf && v == CKD_NULL) return PyUnicode_FromString("'null'");
        if (const LlHash *h = ll_hash_of_value(v, f.names))
            return PyUnicode_FromFormat("'%s'", h->shown);
        return PyUnicode_FromString(LlHex(v).text);
    }
    bool hex = (f.kind == LlKind::ulong && (f.flags & LL_HEX)) || f.kind == LlKind::mechanism;
    // Applies when the mechanism was given as an int; an object falls through and shows its own
    // repr.
    if (hex && PyLong_Check(value.get()))
        return PyUnicode_FromString(LlHex(PyLong_AsUnsignedLong(value.get())).text);
    // Up to 32 bytes are shown in full, so a 32-byte value appears and one of 48 reads "<48
    // bytes>".
    if (PyBytes_Check(value.get()) && PyBytes_Size(value.get()) > 32)
        return PyUnicode_FromFormat("<%zd bytes>", PyBytes_Size(value.get()));
    return PyObject_Repr(value.get());
}

/* "a, b=1, c": one piece per constructor parameter, joined.  `piece(i)`
 * (a field's index, -1 for the type) gives a new str, None to leave the
 * parameter out, or null with the exception set. */
template <typename Piece>
PyObject *ll_joined_params(const LlRecordDesc *d, Piece piece) {
    int order[LL_MAX_FIELDS + 1];
    int n = ll_params(d, order);
    PyRef parts(PyList_New(0));
    if (!parts) return nullptr;
    for (int k = 0; k < n; ++k) {
        PyRef part(piece(order[k]));
        if (!part) return nullptr;
        // The list takes a reference of its own, and part drops the one that `piece` returned.
        if (part.get() != Py_None && PyList_Append(parts.get(), part.get()) < 0) return nullptr;
    }
    PyRef comma(PyUnicode_FromString(", "));
    return comma ? PyUnicode_Join(comma.get(), parts.get()) : nullptr;
}

PyObject *ll_mech_repr(PyObject *obj) {
    LlMech *self = (LlMech *)obj;
    const LlRecordDesc *d = self->desc;
    PyRef inside(ll_joined_params(d, [&](int i) -> PyObject * {
        if (i >= 0) {
            PyRef shown(ll_shown(self, i));
            return shown ? PyUnicode_FromFormat("%s=%U", d->fields[i].name, shown.get()) : nullptr;
        }
        // The type is left out while it equals the class's default. It stays for classes that have
        // no default or take it first.
        if (self->mechanism == d->mechanism && !ll_type_required(d)) return Py_NewRef(Py_None);
        LlHex hex(self->mechanism);
        return (d->use & LL_TYPE_FIRST) ? PyUnicode_FromString(hex.text)
                                        : PyUnicode_FromFormat("mechanism=%s", hex.text);
    }));
    if (!inside) return nullptr;
    return PyUnicode_FromFormat("%s(%U)", ll_class_name(d), inside.get());
}

/* Pickling and copying rebuild from the constructor's arguments as the
 * object reads now (an IV the token wrote is kept). */
PyObject *ll_mech_reduce(PyObject *obj, PyObject *) {
    // The arguments are positional in ll_params order, the order ll_parse_args binds them in.
    // Absent fields are passed as None.
    LlMech *self = (LlMech *)obj;
    int order[LL_MAX_FIELDS + 1];
    int n = ll_params(self->desc, order);
    PyRef args(PyTuple_New(n));
    if (!args) return nullptr;
    for (int k = 0; k < n; ++k) {
        PyObject *v = order[k] < 0 ? PyLong_FromUnsignedLong(self->mechanism)
                                   : ll_field_value(self, order[k]);
        if (!v) return nullptr;
        PyTuple_SetItem(args.get(), k, v);
    }
    return Py_BuildValue("(OO)", (PyObject *)Py_TYPE(obj), args.get());
}

int ll_mech_traverse(PyObject *obj, visitproc visit, void *arg) {
    LlMech *self = (LlMech *)obj;
    // Counts by Py_SIZE and not by the descriptor, because the collector may visit the object
    // before ll_mech_new has set desc. Slots not yet filled are null, which Py_VISIT skips.
    for (Py_ssize_t i = 0; i < Py_SIZE(obj); ++i) Py_VISIT(self->slot[i].ref);
    // Instances of heap types own a reference to their type and have to report it.
    Py_VISIT(Py_TYPE(obj));
    return 0;
}

/* Only what the record does not point into: a template given for show.  The
 * rest cannot be part of a cycle (those objects were made first and never
 * change), and the record must keep them. */
int ll_mech_clear(PyObject *obj) {
    LlMech *self = (LlMech *)obj;
    // The object can be cleared between its allocation and the setting of desc.
    if (!self->desc) return 0;
    for (int i = 0; i < self->desc->count; ++i)
        if (self->desc->fields[i].kind == LlKind::attributes) Py_CLEAR(self->slot[i].ref);
    return 0;
}

void ll_mech_dealloc(PyObject *obj) {
    LlMech *self = (LlMech *)obj;
    PyTypeObject *type = Py_TYPE(obj);
    // First, so that the collector cannot visit an object whose slots are being emptied.
    PyObject_GC_UnTrack(obj);
    if (self->weakrefs) PyObject_ClearWeakRefs(obj);
    for (Py_ssize_t i = 0; i < Py_SIZE(obj); ++i) Py_CLEAR(self->slot[i].ref);
    delete self->attributes;
    if (self->block) {
        // The block may hold key material or shared secrets, so it is overwritten before the
        // memory goes back to the heap.
        ck_wipe(self->block, self->block_size);
        std::free(self->block);
    }
    freefunc free_object = (freefunc)PyType_GetSlot(type, Py_tp_free);
    free_object(obj);
    // The instance's reference to its heap type. It comes last, as the type supplied the function
    // that freed the object.
    Py_DECREF(type);
}

PyMethodDef ll_mech_methods[] = {
    {"__reduce__", ll_mech_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

/* ---- the types ---------------------------------------------------------------------- */

/* "AES_GCM(iv, aad=b'', tag_bits=128, mechanism=0x1087)\n--\n\n" + the doc. */
PyObject *ll_class_doc(const LlRecordDesc *d) {
    PyRef inside(ll_joined_params(d, [&](int i) -> PyObject * {
        // The text up to "--" is what inspect.signature parses, so each piece has to read as a
        // valid Python parameter.
        if (i < 0)
            return ll_type_required(d)
                       ? PyUnicode_FromString("mechanism")
                       : PyUnicode_FromFormat("mechanism=%s", LlHex(d->mechanism).text);
        const LlField &f = d->fields[i];
        if (f.flags & LL_REQUIRED) return PyUnicode_FromString(f.name);
        // A parameter that is not required needs a shown_default in the table, since it is printed
        // here.
        return PyUnicode_FromFormat("%s=%s", f.name, f.shown_default);
    }));
    if (!inside) return nullptr;
    return PyUnicode_FromFormat("%s(%U)\n--\n\n%s", ll_class_name(d), inside.get(), d->doc);
}

/* The getters of one class; they live as long as the process (its types
 * point at them). */
PyGetSetDef *ll_class_getset(const LlRecordDesc *d) {
    // Two more than the fields: the type's getter and the zeroed entry that ends the table.
    PyGetSetDef *defs = (PyGetSetDef *)std::calloc((size_t)d->count + 2, sizeof(PyGetSetDef));
    if (!defs) return (PyGetSetDef *)PyErr_NoMemory();
    int n = 0;
    if (ll_shows_type(d))
        defs[n++] = PyGetSetDef{"mechanism", ll_mech_get_type, nullptr,
                                "the mechanism type (a CKM value)", nullptr};
    for (int i = 0; i < d->count; ++i) {
        const LlField &f = d->fields[i];
        // Neither has a value to show: a constant is fixed by the class, and an out_record is read
        // through the fields inside it.
        if (f.kind == LlKind::constant || f.kind == LlKind::out_record) continue;
        defs[n++] = PyGetSetDef{f.name, ll_mech_get, nullptr, f.doc, (void *)&f};
    }
    return defs;
}

PyObject *ll_make_class(PyObject *module, PyObject *base, const LlRecordDesc *d) {
    PyRef doc(ll_class_doc(d));
    if (!doc) return nullptr;
    const char *doc_text = PyUnicode_AsUTF8AndSize(doc.get(), nullptr);
    PyGetSetDef *getset = ll_class_getset(d);
    if (!doc_text || !getset) return nullptr;
    // The slot array and the docstring may go when this returns, because the type copies the doc
    // text. The getset table is used in place and must stay.
    PyType_Slot slots[] = {
        {Py_tp_new, (void *)ll_mech_new},
        {Py_tp_dealloc, (void *)ll_mech_dealloc},
        {Py_tp_traverse, (void *)ll_mech_traverse},
        {Py_tp_clear, (void *)ll_mech_clear},
        {Py_tp_repr, (void *)ll_mech_repr},
        {Py_tp_getset, getset},
        {Py_tp_methods, ll_mech_methods},
        {Py_tp_doc, (void *)doc_text},
        {0, nullptr},
    };
    // The slots are the variable-size tail of LlMech, which is why the basic size stops at `slot`.
    // Without Py_TPFLAGS_BASETYPE these classes cannot be subclassed, so the exact type match in
    // ll_desc_of_type is enough.
    PyType_Spec spec = {d->name, (int)offsetof(LlMech, slot), (int)sizeof(LlSlot),
                        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_IMMUTABLETYPE, slots};
    return PyType_FromModuleAndSpec(module, &spec, base);
}

// PyType_FromSpec takes the weak reference offset from a member with this special name. The
// parameter classes inherit it from the base.
PyMemberDef ll_mech_members[] = {
    {"__weaklistoffset__", T_PYSSIZET, offsetof(LlMech, weakrefs), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyObject *ll_make_base(PyObject *module) {
    static PyType_Slot slots[] = {
        {Py_tp_members, ll_mech_members},
        {Py_tp_new, (void *)ll_mech_new},
        {Py_tp_dealloc, (void *)ll_mech_dealloc},
        {Py_tp_traverse, (void *)ll_mech_traverse},
        {Py_tp_clear, (void *)ll_mech_clear},
        {Py_tp_doc,
         (void *)"The base of every tarnel.mech parameter class: an object that owns the\n"
                 "record a provider is given, and keeps it unchanged and in place for as\n"
                 "long as the object lives."},
        {0, nullptr},
    };
    // The base has to allow subclassing for the parameter classes to derive from it. A subclass
    // written in Python can be defined, but calling it ends in ll_mech_new's TypeError.
    static PyType_Spec spec = {
        "tarnel.mech.Parameter", (int)offsetof(LlMech, slot), (int)sizeof(LlSlot),
        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_IMMUTABLETYPE,
        slots};
    return PyType_FromModuleAndSpec(module, &spec, nullptr);
}

/* ---- what the type stub is written from ------------------------------------------------- */

const char *ll_kind_word(LlKind kind) {
    // The three byte kinds share a word, since they differ in where the record stores them and not
    // in what Python sees.
    switch (kind) {
    case LlKind::ulong: return "ulong";
    case LlKind::bbool: return "bool";
    case LlKind::bytes: return "bytes";
    case LlKind::inline_bytes: return "bytes";
    case LlKind::whole: return "bytes";
    case LlKind::constant: return "constant";
    case LlKind::record: return "record";
    case LlKind::mechanism: return "mechanism";
    case LlKind::out_record: return "out_record";
    case LlKind::version: return "version";
    case LlKind::data_params: return "data_params";
    case LlKind::derived_keys: return "derived_keys";
    case LlKind::attributes: return "attributes";
    }
    return "";
}

/* (name, kind, argument, what it takes beyond its kind, the class it names)
 * per attribute, in the constructor's order; the type as "mechanism". */
PyObject *ll_describe_class(const LlRecordDesc *d) {
    int order[LL_MAX_FIELDS + 1];
    int n = ll_params(d, order);
    PyRef rows(PyList_New(0));
    if (!rows) return nullptr;
    auto add = [&](const char *name, const char *kind, bool argument, PyObject *extras,
                   const char *sub) {
        // "N" hands the extras over to the row, so call sites pass new references without keeping
        // them. A null from a failed allocation makes Py_BuildValue fail too.
        PyRef row(Py_BuildValue("(ssNNz)", name, kind, PyBool_FromLong(argument), extras, sub));
        return row && PyList_Append(rows.get(), row.get()) == 0;
    };
    for (int k = 0; k < n; ++k) {
        int i = order[k];
        if (i < 0) {
            if (!add("mechanism", "ulong", true,
                     ll_type_required(d) ? Py_BuildValue("(s)", "required") : PyTuple_New(0),
                     nullptr))
                return nullptr;
            continue;
        }
        const LlField &f = d->fields[i];
        PyRef extras(PyList_New(0));
        if (!extras) return nullptr;
        struct {
            bool on;
            const char *word;
        } words[] = {{(f.flags & LL_REQUIRED) != 0, "required"},
                     /* None given reads back None */
                     {(f.flags & LL_OPTIONAL) != 0, "optional"},
                     /* None given takes the default */
                     {f.derive == LlDerive::mgf_of_hash || f.derive == LlDerive::length_of_hash ||
                          (f.flags & LL_FILLED),
                      "defaulted"},
                     {(f.flags & LL_LENGTH_OK) != 0, "length"},
                     {(f.flags & LL_TEXT) != 0, "text"},
                     {f.names != LlNames::none, "names"},
                     {f.names != LlNames::none && !ll_words(f.names), "hash_object"}};
        for (auto &w : words) {
            PyRef word(PyUnicode_FromString(w.word));
            if (w.on && (!word || PyList_Append(extras.get(), word.get()) < 0)) return nullptr;
        }
        if (!add(f.name, ll_kind_word(f.kind), true, PyList_AsTuple(extras.get()),
                 f.sub ? ll_class_name(f.sub) : nullptr))
            return nullptr;
    }
    // Output fields follow the parameters with argument set to False, as they can be read but not
    // given.
    for (int i = 0; i < d->count; ++i) {
        const LlField &f = d->fields[i];
        if (!(f.flags & LL_OUT)) continue;
        // Both read as None while the provider has written nothing.
        PyObject *extras = (f.flags & LL_ZERO_NONE) || f.kind == LlKind::version
                               ? Py_BuildValue("(s)", "optional")
                               : PyTuple_New(0);
        if (!add(f.name, ll_kind_word(f.kind), false, extras, nullptr)) return nullptr;
    }
    return PyList_AsTuple(rows.get());
}

PyObject *ll_describe(PyObject *, PyObject *) {
    PyRef all(PyDict_New());
    if (!all) return nullptr;
    for (size_t i = 0; i < ll_mech_class_count; ++i) {
        const LlRecordDesc *d = ll_mech_classes[i];
        unsigned use = d->use;
        PyRef rows(ll_describe_class(d));
        // "O" for the rows, which the PyRef still owns, and "N" for the new bools.
        PyRef entry(rows ? Py_BuildValue("{sOsNsN}", "attributes", rows.get(), "mechanism",
                                         PyBool_FromLong(use & LL_USE_MECHANISM), "message",
                                         PyBool_FromLong(use & LL_USE_MESSAGE))
                         : nullptr);
        if (!entry || PyDict_SetItemString(all.get(), ll_class_name(d), entry.get()) < 0)
            return nullptr;
    }
    return all.release();
}

PyMethodDef ll_describe_def = {
    "_describe", ll_describe, METH_NOARGS,
    "{class name: {attributes: ((name, kind, argument, extras, class), ...), mechanism: "
    "bool, message: bool}}, for scripts/make-mech-stubs."};

} // namespace

CK_VOID_PTR LlMech::parameter() const {
    // Three shapes: None was given and there is no parameter, the parameter is the bytes of field
    // 0 (size 0), or it is the record at the start of the block. The pointer lasts as long as the
    // object.
    if (null_parameter) return nullptr;
    if (desc->size == 0) return slot[0].room ? block + slot[0].offset : nullptr;
    return block;
}

CK_ULONG LlMech::parameter_length() const {
    if (null_parameter) return 0;
    // Has to follow the same cases as parameter(), so that a null pointer is paired with 0. For
    // plain bytes it is the length given, not the rounded region.
    return desc->size == 0 ? slot[0].room : (CK_ULONG)desc->size;
}

CK_BYTE *ll_mech_member(LlMech *self, int i) {
    const LlField &f = self->desc->fields[i];
    // The address may lie in an out_record's region rather than in the record itself.
    return ll_place(self, f) + f.at;
}

LlMech *ll_mech_cast(PyObject *obj) {
    LlState *st = ll_state();
    // Null means "not one of ours" and sets no exception, so callers can go on to try ints or
    // bytes.
    if (!st || !st->mech_base || !PyObject_TypeCheck(obj, st->mech_base)) return nullptr;
    LlMech *m = (LlMech *)obj;
    return m->desc ? m : nullptr;
}

bool ll_mechanism(PyObject *obj, LlMechanism &out) {
    if (LlMech *m = ll_mech_cast(obj)) {
        if (!(m->desc->use & LL_USE_MECHANISM)) {
            PyErr_Format(PyExc_TypeError,
                         "mechanism: %s is the parameter of a message, not a mechanism",
                         ll_class_name(m->desc));
            return false;
        }
        out.record = CK_MECHANISM{m->mechanism, m->parameter(), m->parameter_length()};
        // The record points into the object's block, so the caller's struct has to hold the object
        // until the provider is done.
        ck_replace(out.owner, Py_NewRef(obj));
        return true;
    }
    CK_MECHANISM_TYPE type;
    // Tested first so that a wrong type gets a message naming both accepted forms.
    if (!PyIndex_Check(obj)) {
        PyRef name(PyType_GetName(Py_TYPE(obj)));
        if (name)
            PyErr_Format(PyExc_TypeError,
                         "mechanism must be an int or a tarnel.mech object, not %U", name.get());
        return false;
    }
    if (!ll_ulong(obj, &type, "mechanism")) return false;
    out.record = CK_MECHANISM{type, nullptr, 0};
    return true;
}

bool ll_message_parameter(PyObject *obj, LlMessageParameter &out) {
    // Leaves out as the caller set it up.
    if (!obj || obj == Py_None) return true;
    if (LlMech *m = ll_mech_cast(obj)) {
        /* Raw serves both: a vendor's message parameter is bytes too. */
        if (!(m->desc->use & LL_USE_MESSAGE)) {
            PyErr_Format(PyExc_TypeError, "parameter: %s is a mechanism, not a message parameter",
                         ll_class_name(m->desc));
            return false;
        }
        out.pointer = m->parameter();
        out.length = m->parameter_length();
        ck_replace(out.owner, Py_NewRef(obj));
        return true;
    }
    if (!PyObject_CheckBuffer(obj)) {
        PyRef name(PyType_GetName(Py_TYPE(obj)));
        if (name)
            PyErr_Format(PyExc_TypeError,
                         "parameter must be a tarnel.mech message parameter, bytes or None, not %U",
                         name.get());
        return false;
    }
    if (!ll_bytes(obj, out.bytes, "parameter")) return false;
    // The pointer belongs to out.bytes, so the two have to stay together for the whole call.
    out.pointer = out.bytes.ptr();
    out.length = out.bytes.len();
    return true;
}

int ll_mechanisms_init(PyObject *module, LlState *state) {
    PyRef mech(PyModule_New("tarnel.lowlevel.mech"));
    if (!mech) return -1;
    PyRef base(ll_make_base(module));
    if (!base) return -1;
    // The state keeps its own reference, which ll_mech_cast uses to recognise parameter objects.
    state->mech_base = (PyTypeObject *)Py_NewRef(base.get());
    PyRef types(PyTuple_New((Py_ssize_t)ll_mech_class_count));
    PyRef names(Py_BuildValue("[s]", "Parameter"));
    if (!types || !names || PyModule_AddObjectRef(mech.get(), "Parameter", base.get()) < 0)
        return -1;
    for (size_t i = 0; i < ll_mech_class_count; ++i) {
        const LlRecordDesc *d = ll_mech_classes[i];
        PyObject *cls = ll_make_class(module, base.get(), d);
        if (!cls) return -1;
        // The tuple takes over the reference, and cls remains usable below because the tuple is
        // alive. The index must stay that of ll_mech_classes.
        PyTuple_SetItem(types.get(), (Py_ssize_t)i, cls);
        PyRef name(PyUnicode_FromString(ll_class_name(d)));
        if (!name || PyList_Append(names.get(), name.get()) < 0 ||
            PyModule_AddObjectRef(mech.get(), ll_class_name(d), cls) < 0)
            return -1;
    }
    // Stored once the tuple is complete, so ll_desc_of_type does not meet empty entries.
    state->mech_types = Py_NewRef(types.get());
    PyRef all(PyList_AsTuple(names.get()));
    if (!all || PyModule_AddObjectRef(mech.get(), "__all__", all.get()) < 0) return -1;
    PyRef describe(PyCFunction_NewEx(&ll_describe_def, nullptr, nullptr));
    if (!describe || PyModule_AddObjectRef(mech.get(), "_describe", describe.get()) < 0)
        return -1;
    /* Importable by its name as well: `from tarnel.lowlevel.mech import AES_GCM`. */
    PyObject *modules = PyImport_GetModuleDict();
    // The import system looks in this dict first, so no file of that name is needed.
    if (PyDict_SetItemString(modules, "tarnel.lowlevel.mech", mech.get()) < 0) return -1;
    return PyModule_AddObjectRef(module, "mech", mech.get());
}
