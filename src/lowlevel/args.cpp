/* Arguments in, results out: the conversions every method shares. */
#include "lowlevel/lowlevel.h"

namespace {

// Converts between Python objects and Cryptoki values for the method wrappers. On the way in,
// ll_parse sorts positional and keyword arguments into one slot per parameter, and ll_ulong and
// ll_bytes then turn a slot into a number or a buffer view. These return false with a Python
// exception set when the input does not fit. On the way out, small builders return a new
// reference, or null on failure. Parameter names are interned on first use and kept in the
// signature, so later calls can match keywords by pointer.
PyObject *ll_interned(const LlSignature &sig, int i) {
    if (!sig.interned[i]) sig.interned[i] = PyUnicode_InternFromString(sig.names[i]);
    return sig.interned[i];
}

// Returns the parameter's position, -1 for an unknown name, or -2 when a Python call failed and
// its exception is set. The first pass compares pointers only and also fills every interned slot,
// which is why the second can read them directly.
int ll_keyword_index(const LlSignature &sig, PyObject *key) {
    for (int i = 0; i < sig.count; ++i) {
        PyObject *name = ll_interned(sig, i);
        if (!name) return -2;
        if (name == key) return i;
    }
    /* Not interned by the caller (a dict's keys made at run time). */
    for (int i = 0; i < sig.count; ++i) {
        int eq = PyObject_RichCompareBool(sig.interned[i], key, Py_EQ);
        if (eq < 0) return -2;
        if (eq) return i;
    }
    return -1;
}

PyObject *ll_type_name(PyObject *obj) { return PyType_GetName(Py_TYPE(obj)); }

} // namespace

// Keywords count too: one positional and two keyword arguments are reported as 3 given.
bool ll_no_arguments(const char *method, Py_ssize_t nargs, PyObject *kwnames) {
    Py_ssize_t given = nargs + (kwnames ? PyTuple_Size(kwnames) : 0);
    if (given == 0) return true;
    PyErr_Format(PyExc_TypeError, "%s() takes no arguments (%zd given)", method, given);
    return false;
}

// The caller supplies sig.count slots in values. They receive borrowed references, and an omitted
// optional parameter stays null.
bool ll_parse(const LlSignature &sig, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
              PyObject **values) {
    for (int i = 0; i < sig.count; ++i) values[i] = nullptr;
    // Must come before the copy below, which would otherwise write past the end of values.
    if (nargs > sig.count) {
        PyErr_Format(PyExc_TypeError, "%s() takes at most %d arguments (%zd given)", sig.method,
                     sig.count, nargs);
        return false;
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) values[i] = args[i];
    if (kwnames) {
        Py_ssize_t n = PyTuple_Size(kwnames);
        for (Py_ssize_t k = 0; k < n; ++k) {
            PyObject *key = PyTuple_GetItem(kwnames, k);
            int i = ll_keyword_index(sig, key);
            if (i == -2) return false;
            if (i < 0) {
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'",
                             sig.method, key);
                return false;
            }
            // The slot may have been filled by position or by an earlier keyword; with two
            // positional arguments, a keyword for slot 1 ends here.
            if (values[i]) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'",
                             sig.method, sig.names[i]);
                return false;
            }
            // Keyword values follow the positional ones in args, in kwnames order: with nargs 2,
            // keyword 1 is args[3].
            values[i] = args[nargs + k];
        }
    }
    for (int i = 0; i < sig.required; ++i)
        if (!values[i]) {
            PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %d)",
                         sig.method, sig.names[i], i + 1);
            return false;
        }
    return true;
}

// Writes *out only on success. An object that is not an int is first converted through __index__,
// which yields a real int, so the recursion goes one level deep.
bool ll_ulong(PyObject *obj, CK_ULONG *out, const char *what) {
    if (!PyLong_Check(obj)) {
        PyRef index(PyIndex_Check(obj) ? PyNumber_Index(obj) : nullptr);
        if (!index) {
            // An error other than TypeError raised by the object's own __index__ is passed on
            // unchanged.
            if (PyErr_Occurred() && !PyErr_ExceptionMatches(PyExc_TypeError)) return false;
            PyErr_Clear();
            PyRef name(ll_type_name(obj));
            if (name) PyErr_Format(PyExc_TypeError, "%s must be an int, not %U", what, name.get());
            return false;
        }
        return ll_ulong(index.get(), out, what);
    }
    unsigned long v = PyLong_AsUnsignedLong(obj);
    // The largest unsigned long is also the error value, so only a pending exception marks
    // failure. Negative ints arrive here as OverflowError as well.
    if (v == (unsigned long)-1 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return false;
        PyErr_Clear();
        PyErr_Format(PyExc_OverflowError, "%s is out of range for a CK_ULONG", what);
        return false;
    }
    *out = (CK_ULONG)v;
    return true;
}

bool ll_ulong_or(PyObject *obj, CK_ULONG fallback, CK_ULONG *out, const char *what) {
    if (!obj || obj == Py_None) {
        *out = fallback;
        return true;
    }
    return ll_ulong(obj, out, what);
}

// An optional argument that is absent or None succeeds and leaves out untouched.
bool ll_bytes(PyObject *obj, CkBytes &out, const char *what, bool text, bool optional) {
    if (!obj || obj == Py_None) {
        if (optional) return true;
        PyErr_Format(PyExc_TypeError, "%s must be a bytes-like object, not None", what);
        return false;
    }
    if (text && PyUnicode_Check(obj)) {
        PyRef encoded(PyUnicode_AsUTF8String(obj));
        if (!encoded) {
            ck_redact_text_error(); /* the text may be a PIN */
            return false;
        }
        // The view takes its own reference to the encoded bytes, so they outlive the local one.
        if (PyObject_GetBuffer(encoded.get(), out.arg(), PyBUF_SIMPLE) < 0) return false;
        /* Our own copy of what may be a PIN, unless the interpreter shares it
         * (its cached one-byte strings): held here and by the view alone. */
        out.wipe = Py_REFCNT(encoded.get()) == 2;
        return true;
    }
    if (PyObject_CheckBuffer(obj)) {
        if (PyObject_GetBuffer(obj, out.arg(), PyBUF_SIMPLE) == 0) return true;
        /* A strided view has bytes but not in one piece: an argument error. */
        if (!PyErr_ExceptionMatches(PyExc_BufferError)) return false;
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "%s must be a contiguous bytes-like object", what);
        return false;
    }
    PyRef name(ll_type_name(obj));
    if (name)
        PyErr_Format(PyExc_TypeError, "%s must be a bytes-like object%s, not %U", what,
                     text ? " or str" : "", name.get());
    return false;
}

PyObject *ll_ulong_to_host(CK_ULONG v) { return PyLong_FromUnsignedLong(v); }

PyObject *ll_ulong_list(const CK_ULONG *values, CK_ULONG n) {
    PyRef list(PyList_New((Py_ssize_t)n));
    if (!list) return nullptr;
    for (CK_ULONG i = 0; i < n; ++i) {
        PyObject *item = PyLong_FromUnsignedLong(values[i]);
        if (!item) return nullptr;
        // Takes over the reference to item, so it is not released here.
        PyList_SetItem(list.get(), (Py_ssize_t)i, item);
    }
    return list.release();
}

// Cuts trailing blanks and NULs from a fixed-width field: "ab" padded to width 4 gives n = 2, and
// an all-blank field gives an empty string.
PyObject *ll_text(const CK_UTF8CHAR *field, size_t width) {
    size_t n = width;
    while (n && (field[n - 1] == ' ' || field[n - 1] == '\0')) --n;
    // Malformed UTF-8 becomes replacement characters instead of raising an error.
    return PyUnicode_DecodeUTF8((const char *)field, (Py_ssize_t)n, "replace");
}

PyObject *ll_version(const CK_VERSION &v) {
    PyRef major(PyLong_FromLong(v.major)), minor(PyLong_FromLong(v.minor));
    if (!major || !minor) return nullptr;
    return PyTuple_Pack(2, major.get(), minor.get());
}
