/* Errors: one exception hierarchy with _ck.  Codes _ck knows raise _ck's
 * own classes; newer codes get classes of the same form (E + the name in
 * lower case, module "tarnel"); vendor and unknown codes raise
 * CryptokiException itself.  Every raise carries .code and .function. */
#include "lowlevel/lowlevel.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>


namespace {

struct LlCode {
    const char *name;
    CK_RV value;
    const char *phrase; /* for messages */
};

#define LL_CODE_ROW(name, value, phrase) {#name, value, phrase},
const LlCode ll_codes[] = {CK_CONSTANTS_CKR(LL_CODE_ROW)};
#undef LL_CODE_ROW

constexpr CK_RV LL_VENDOR_DEFINED = 0x80000000UL;

const LlCode *ll_code(CK_RV rv) {
    for (const LlCode &c : ll_codes)
        if (c.value == rv && c.value != LL_VENDOR_DEFINED) return &c;
    return nullptr;
}

CkName g_code("code"), g_function("function");

/* Raises `cls(message)` with the two attributes set on the instance (its
 * __dict__ travels with a pickle). */
PyObject *ll_raise_with(PyObject *cls, const char *message, PyObject *code, LlFunction function) {
    PyRef text(PyUnicode_FromString(message));
    if (!text) return nullptr;
    PyRef error(PyObject_CallFunctionObjArgs(cls, text.get(), nullptr));
    if (!error) return nullptr;
    PyRef name(PyUnicode_FromString(ll_function_names[function]));
    PyObject *code_key = g_code.get(), *function_key = g_function.get();
    if (!name || !code_key || !function_key ||
        PyObject_SetAttr(error.get(), code_key, code) < 0 ||
        PyObject_SetAttr(error.get(), function_key, name.get()) < 0)
        return nullptr;
    PyErr_SetObject(cls, error.get());
    return nullptr;
}

} // namespace

PyObject *ll_raise(CK_RV rv, LlFunction function) {
    LlState *state = ll_state();
    if (!state) return nullptr;
    const LlCode *known = ll_code(rv);
    char message[256];
    PyObject *cls = state->cryptoki_exception;
    if (known) {
        std::snprintf(message, sizeof message, "%s: CKR_%s (0x%lX): %s",
                      ll_function_names[function], known->name, (unsigned long)rv,
                      known->phrase);
        PyRef key(PyLong_FromUnsignedLong(rv));
        if (!key) return nullptr;
        PyObject *found = PyDict_GetItemWithError(state->code_classes, key.get());
        if (found) cls = found;
        else if (PyErr_Occurred()) return nullptr;
    } else if (rv & LL_VENDOR_DEFINED) {
        std::snprintf(message, sizeof message, "%s: a vendor-defined code (0x%lX)",
                      ll_function_names[function], (unsigned long)rv);
    } else {
        std::snprintf(message, sizeof message, "%s: an unknown return code (0x%lX)",
                      ll_function_names[function], (unsigned long)rv);
    }
    PyRef code(PyLong_FromUnsignedLong(rv));
    if (!code) return nullptr;
    return ll_raise_with(cls, message, code.get(), function);
}

PyObject *ll_raise_fault(LlFunction function, const char *format, ...) {
    LlState *state = ll_state();
    if (!state) return nullptr;
    char detail[200], message[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(detail, sizeof detail, format, ap);
    va_end(ap);
    std::snprintf(message, sizeof message, "%s: %s", ll_function_names[function], detail);
    return ll_raise_with(state->cryptoki_exception, message, Py_None, function);
}

PyObject *ll_no_memory(const char *what, unsigned long long count) {
    PyErr_Format(PyExc_MemoryError, "cannot allocate %llu %s", count, what);
    return nullptr;
}

int ll_errors_init(PyObject *module, LlState *state) {
    PyRef ck(PyImport_ImportModule("_ck"));
    if (!ck) return -1;
    state->cryptoki_exception = PyObject_GetAttrString(ck.get(), "CryptokiException");
    if (!state->cryptoki_exception) return -1;
    if (PyModule_AddObjectRef(module, "CryptokiException", state->cryptoki_exception) < 0)
        return -1;
    state->code_classes = PyDict_New();
    if (!state->code_classes) return -1;
    for (const LlCode &c : ll_codes) {
        if (c.value == LL_VENDOR_DEFINED || c.value == CKR_OK) continue;
        char name[64] = "E", qualified[80];
        size_t i = 1;
        for (const char *p = c.name; *p && i + 1 < sizeof name; ++p)
            name[i++] = (char)std::tolower((unsigned char)*p);
        name[i] = '\0';
        PyRef cls(PyObject_GetAttrString(ck.get(), name));
        if (!cls) {
            /* A newer code: a class of the same form, its text the phrase. */
            PyErr_Clear();
            char doc[200];
            std::snprintf(qualified, sizeof qualified, "tarnel.%s", name);
            std::snprintf(doc, sizeof doc, "\nCKR_%s: %s.", c.name, c.phrase);
            cls.reset(PyErr_NewExceptionWithDoc(qualified, doc, state->cryptoki_exception,
                                                nullptr));
            if (!cls) return -1;
        }
        PyRef key(PyLong_FromUnsignedLong(c.value));
        if (!key || PyDict_SetItem(state->code_classes, key.get(), cls.get()) < 0) return -1;
        if (PyModule_AddObjectRef(module, name, cls.get()) < 0) return -1;
    }
    return 0;
}
