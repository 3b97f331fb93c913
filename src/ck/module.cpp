/* Module start-up, the function table, error reporting and the conversions
 * every other file shares. */
#include "ck/ck.h"

#include <cstdarg>
#include <cstdio>

CK_FUNCTION_LIST_PTR g_functions = nullptr;
void *g_library = nullptr;
PyObject *g_cryptoki_exception = nullptr;
PyObject *g_number_class = nullptr;
char g_message[1024];

static PyObject *g_number_module = nullptr;

/* ---- error reporting ----------------------------------------------------- */

static PyObject *ck_set_error_v(PyObject *type, const char *format, va_list ap) {
    // Text beyond 1023 characters is cut off. The buffer can be reused at once because
    // PyErr_SetString builds its own string from it.
    std::vsnprintf(g_message, sizeof g_message, format, ap);
    PyErr_SetString(type, g_message);
    return nullptr;
}

PyObject *ck_set_error(PyObject *type, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    ck_set_error_v(type, format, ap);
    va_end(ap);
    return nullptr;
}

PyObject *ck_no_memory(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    ck_set_error_v(PyExc_MemoryError, format, ap);
    va_end(ap);
    return nullptr;
}

const CkErrors ck_errors;

// alloc_message is itself the format, so it must hold exactly one %s: for a length of 32,
// "calloc(1,%s)" becomes "calloc(1,32)".
PyObject *CkOutputErrors::no_memory(CK_ULONG length) const {
    return ck_no_memory(alloc_message, ck_num_text(length).text);
}

PyObject *CkOutputErrors::overrun(CK_ULONG reported, CK_ULONG room) const {
    return ck_set_error(g_cryptoki_exception, "%s reported %s bytes for a buffer of %s bytes",
                        function, ck_num_text(reported).text, ck_num_text(room).text);
}

// Looks rv up in ck_rv_rows, which ends at a row with a null name, and raises that row's class
// with its docstring as the message. A code without a row gets the generic text at the end. The
// result is null with an exception set even for a success code, so callers must test for CKR_OK
// first.
PyObject *ck_raise_rv(CK_RV rv) {
    for (const ConstantEntry *row = ck_rv_rows; row->name; ++row) {
        if (row->value != rv) continue;
        PyObject *cls = row->exception_class;
        if (!cls) break; /* start-up did not get this far */
        /* Read at raise time, so a script that reassigns __doc__ changes the
         * message of later raises. */
        static CkName doc_name("__doc__"), name_name("__name__");
        PyObject *doc_key = doc_name.get();
        if (!doc_key) return nullptr;
        PyRef doc(PyObject_GetAttr(cls, doc_key));
        if (!doc) return nullptr;
        if (PyUnicode_Check(doc.get())) {
            PyErr_SetObject(cls, doc.get());
        } else {
            /* No text to carry (None for the rows without a description):
             * the class name still tells the reader what happened. */
            PyObject *name_key = name_name.get();
            if (!name_key) return nullptr;
            PyRef name(PyObject_GetAttr(cls, name_key));
            if (!name) return nullptr;
            PyErr_SetObject(cls, name.get());
        }
        return nullptr;
    }
    // An exception that is already pending is kept rather than covered by the generic one.
    if (PyErr_Occurred()) return nullptr;
    return ck_set_error(g_cryptoki_exception ? g_cryptoki_exception : PyExc_Exception,
                        "This function returned an unknown error code (%s)\n",
                        ck_num_text(rv).text);
}

/* ---- CK_ULONG conversions ------------------------------------------------ */

CkNumText ck_num_text(CK_ULONG v) {
    CkNumText t;
    bool fits;
    long long s = ck_ulong_signed(v, &fits);
    if (fits)
        std::snprintf(t.text, sizeof t.text, "%lld", s);
    else
        std::snprintf(t.text, sizeof t.text, "%lu", (unsigned long)v);
    return t;
}

// Accepts 0 to ULONG_MAX, plus -2147483648 to -1 as 32-bit patterns. *out is written only on
// success; on failure the result is 0 with an exception set.
int ck_ulong_from_host(PyObject *obj, CK_ULONG *out) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(obj, &overflow);
    if (overflow == 0) {
        // -1 is both a legal value and the error return, so only a pending exception tells them
        // apart.
        if (v == -1 && PyErr_Occurred()) return 0;
        if (v >= 0 && (unsigned long long)v <= ULONG_MAX) {
            *out = (CK_ULONG)v;
            return 1;
        }
        // The step through unsigned int keeps the pattern at 32 bits: -1 becomes 4294967295 even
        // where CK_ULONG has 64 bits.
        if (v < 0 && v >= -2147483648LL) {
            *out = (CK_ULONG)(unsigned)(int)v;
            return 1;
        }
    } else if (overflow > 0) {
        // Values above 2^63-1 land here. Where unsigned long has 64 bits, 2^63 is accepted and
        // 2^64 is not. PyLong_AsUnsignedLong does not call __index__ itself, hence PyNumber_Index
        // first.
        PyRef index(PyNumber_Index(obj));
        if (!index) return 0;
        unsigned long u = PyLong_AsUnsignedLong(index.get());
        if (!(u == (unsigned long)-1 && PyErr_Occurred())) {
            *out = (CK_ULONG)u;
            return 1;
        }
        PyErr_Clear();
    }
    PyErr_SetString(PyExc_OverflowError, "integer out of range for a CK_ULONG");
    return 0;
}

int ck_ulong_converter(PyObject *obj, void *out) {
    return ck_ulong_from_host(obj, (CK_ULONG *)out);
}

int ck_label_converter(PyObject *obj, void *out) {
    PyRef bytes;
    if (PyUnicode_Check(obj)) {
        bytes.reset(PyUnicode_AsUTF8String(obj));
        if (!bytes) return 0;
    } else if (PyBytes_Check(obj)) {
        bytes.reset(Py_NewRef(obj));
    } else {
        PyRef type_name(PyType_GetName(Py_TYPE(obj)));
        if (type_name)
            PyErr_Format(PyExc_TypeError, "label must be str or bytes, not %U", type_name.get());
        return 0;
    }
    // Searches the full size, since a C-string function would stop at the very byte looked for. An
    // empty label passes this test.
    if (std::memchr(PyBytes_AsString(bytes.get()), 0, (size_t)PyBytes_Size(bytes.get()))) {
        PyErr_SetString(PyExc_ValueError, "embedded null character");
        return 0;
    }
    ((CkPaddedText *)out)->set(bytes.release());
    return 1;
}

/* ---- information records ------------------------------------------------- */

static PyObject *ck_dict_shape(CkDictKeys &keys) {
    // Built on first use and shared from then on, so callers must copy it and not fill it
    // directly.
    if (keys.shape) return keys.shape;
    PyRef shape(PyDict_New());
    if (!shape) return nullptr;
    for (size_t i = 0; i < keys.count; ++i) {
        if (!keys.keys[i] && !(keys.keys[i] = PyUnicode_InternFromString(keys.names[i])))
            return nullptr; /* the next call tries again */
        if (PyDict_SetItem(shape.get(), keys.keys[i], Py_None) < 0) return nullptr;
    }
    keys.shape = shape.release();
    return keys.shape;
}

// Takes over the reference in each entry of values, whether it succeeds or not, so callers must
// not release them. An entry may be null after a failed conversion; the result is then null too.
PyObject *ck_build_dict(CkDictKeys &keys, PyObject *const *values) {
    PyObject *shape = ck_dict_shape(keys);
    bool ok = shape != nullptr;
    for (size_t i = 0; i < keys.count; ++i) ok = ok && values[i];
    /* Filling a copy of a complete dictionary replaces values in place:
     * building one key by key would resize it twice on the way to 17. */
    PyObject *dict = ok ? PyDict_Copy(shape) : nullptr;
    // Runs to the end even after a failure, because each value still has to be released.
    for (size_t i = 0; i < keys.count; ++i) {
        if (dict && PyDict_SetItem(dict, keys.keys[i], values[i]) < 0) {
            Py_DECREF(dict);
            dict = nullptr;
        }
        Py_XDECREF(values[i]);
    }
    return dict;
}

PyObject *ck_version(const CK_VERSION &v) {
    /* Tuples are immutable and a provider reports the same few versions over
     * and over: a small cache saves an allocation per field. */
    static PyObject *cache[16];
    static unsigned tags[16];
    // Version 2.40 gives tag 2*256+40 = 552 and slot (14+40)&15 = 6. Version 3.1 gives tag 769 and
    // also slot 6, so the tag comparison tells them apart, and whichever was built last holds the
    // slot.
    unsigned tag = (unsigned)v.major << 8 | v.minor;
    unsigned slot = (v.major * 7u + v.minor) & 15u;
    // The null test matters for version 0.0, whose tag equals the initial 0 of an unused slot.
    if (cache[slot] && tags[slot] == tag) {
        Py_INCREF(cache[slot]);
        return cache[slot];
    }
    PyObject *major = PyLong_FromLong(v.major);
    PyObject *minor = PyLong_FromLong(v.minor);
    PyObject *t = (major && minor) ? PyTuple_Pack(2, major, minor) : nullptr;
    Py_XDECREF(major);
    Py_XDECREF(minor);
    if (t) {
        // One reference is for the cache, the other for the caller.
        Py_INCREF(t);
        ck_replace(cache[slot], t);
        tags[slot] = tag;
    }
    return t;
}

/* ---- the module ---------------------------------------------------------- */

#define CK_METHOD_ROW(name) {#name, name, METH_VARARGS, nullptr},
static PyMethodDef ck_methods[] = {CK_MODULE_FUNCTIONS(CK_METHOD_ROW){nullptr, nullptr, 0, nullptr}};
#undef CK_METHOD_ROW
// Adding or removing a module function means changing this count.
static_assert(sizeof(ck_methods) / sizeof(ck_methods[0]) == 66, "65 functions and the end row");

/* Single-phase: the binding to a provider is process-wide by design. */
static PyModuleDef ck_module = {
    PyModuleDef_HEAD_INIT, "_ck", nullptr, -1, ck_methods, nullptr, nullptr, nullptr, nullptr,
};

extern "C" CK_EXPORT PyObject *PyInit__ck(void) {
    PyObject *module = PyModule_Create(&ck_module);
    if (!module) return ck_set_error(PyExc_SystemError, "Can't initialize module '_ck'");

    ck_install_constants(module);
    if (PyErr_Occurred()) { /* out of memory while building the vocabulary */
        Py_DECREF(module);
        return nullptr;
    }

    PyObject *companion = PyImport_ImportModule("number");
    PyObject *dict = companion ? PyModule_GetDict(companion) : nullptr;
    if (!dict) {
        Py_XDECREF(companion);
        Py_DECREF(module);
        return ck_set_error(PyExc_ImportError, "Can't import module 'number'");
    }
    // g_number_module takes over the reference from the import, so the failure path below releases
    // only module.
    ck_replace(g_number_module, companion);
    PyObject *cls = PyDict_GetItemString(dict, "number");
    // PyDict_GetItemString returns a borrowed reference and the global needs one of its own. A
    // missing class stores null before the error is raised.
    Py_XINCREF(cls);
    ck_replace(g_number_class, cls);
    if (!cls) {
        Py_DECREF(module);
        return ck_set_error(PyExc_KeyError, "Class 'number' not found in module 'number'");
    }
    return module;
}
