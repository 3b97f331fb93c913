/* The _ck module's own declarations: its process-wide state (one provider
 * per process, by design), its fixed messages and exception classes, and the
 * signed 32-bit reading of CK_ULONG values that its scripts see.  The owners
 * and call shapes it shares with tarnel.lowlevel live in src/core. */
#ifndef CK_H
#define CK_H

#include "core/attribute_block.h"
#include "core/call.h"
#include "core/owners.h"
#include "core/text.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "cryptoki/cryptoki.h"
#include "cryptoki/v211_rows.h"

/* ---- process-wide state ------------------------------------------------ */

extern CK_FUNCTION_LIST_PTR g_functions; /* null while no provider is bound */
extern void *g_library;                  /* loader handle of the provider */
extern PyObject *g_cryptoki_exception;
extern PyObject *g_number_class;
extern char g_message[1024];

/* One row of a constant table; the CKR rows also carry their class. */
struct ConstantEntry {
    const char *name;
    CK_ULONG value;
    PyObject *exception_class;
    const char *description;
};
extern ConstantEntry ck_rv_rows[]; /* ends with a row whose name is null */

void ck_install_constants(PyObject *module);

/* ---- error reporting: both return nullptr so callers can `return` them -- */

#if defined(__GNUC__)
#define CK_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define CK_PRINTF(f, a)
#endif

/* The text is formatted into g_message. */
PyObject *ck_set_error(PyObject *type, const char *format, ...) CK_PRINTF(2, 3);
/* A MemoryError, with the described text. */
PyObject *ck_no_memory(const char *format, ...) CK_PRINTF(1, 2);
PyObject *ck_raise_rv(CK_RV rv);

/* ---- CK_ULONG across the host boundary --------------------------------- */

/* To the host: values below 2^32 read as signed 32-bit, the top 2^31 values
 * of a 64-bit CK_ULONG as small negatives (so all ones reads -1), anything
 * else as the positive int it is. */
inline long long ck_ulong_signed(CK_ULONG v, bool *fits = nullptr) {
    if (fits) *fits = true;
    if (v <= 0xFFFFFFFFUL) return (long long)(int)(unsigned)v;
#if ULONG_MAX > 0xFFFFFFFFUL
    if (v >= ULONG_MAX - 0x7FFFFFFFUL) return -(long long)(ULONG_MAX - v) - 1;
#endif
    if (fits) *fits = v <= (CK_ULONG)LLONG_MAX;
    return (long long)v;
}

inline PyObject *ck_ulong_to_host(CK_ULONG v) {
    bool fits;
    long long s = ck_ulong_signed(v, &fits);
    return fits ? PyLong_FromLongLong(s) : PyLong_FromUnsignedLong(v);
}

/* Decimal text of a CK_ULONG by the to-host rule, for "%s" in messages. */
struct CkNumText {
    char text[24];
};
CkNumText ck_num_text(CK_ULONG v);

/* From the host: [-2^31, -1] is the 32-bit two's complement, [0, ULONG_MAX]
 * is taken as it is, anything else is an OverflowError; never truncated.
 * Returns 0 with an exception set on failure. */
int ck_ulong_from_host(PyObject *obj, CK_ULONG *out);

/* The same as an "O&" converter for argument parsing. */
int ck_ulong_converter(PyObject *obj, void *out);

/* "O&" converter for the blank-padded label of InitToken: str (UTF-8) or
 * bytes, no zero byte; fills a CkPaddedText. */
int ck_label_converter(PyObject *obj, void *out);

/* ---- the provider -------------------------------------------------------- */

/* The guard every provider-bound function runs first. */
inline CK_FUNCTION_LIST_PTR ck_functions() {
    if (!g_functions) ck_set_error(PyExc_RuntimeError, "No library opened!");
    return g_functions;
}

/* What the shared call shapes raise, in _ck's words. */
struct CkErrors {
    PyObject *code(CK_RV rv) const { return ck_raise_rv(rv); }
};
extern const CkErrors ck_errors;

/* None for CKR_OK, else the code raised: the ending of every call that
 * returns nothing. */
inline PyObject *ck_none_or_raise(CK_RV rv) { return ck_none_or_raise(ck_errors, rv); }

/* A byte output: `function` names the provider function in the message about
 * a provider that reports more than the buffer holds; `alloc_message` has
 * one "%s" for the length that could not be allocated. */
struct CkOutputErrors : CkErrors {
    const char *function;
    const char *alloc_message;
    CkOutputErrors(const char *f, const char *m) : function(f), alloc_message(m) {}
    PyObject *no_memory(CK_ULONG length) const;
    PyObject *overrun(CK_ULONG reported, CK_ULONG room) const;
};

template <typename Call>
inline PyObject *ck_fetch_output(const char *function, const char *alloc_message, Call call) {
    return ck_fetch_bytes(CkOutputErrors(function, alloc_message), call);
}

/* ---- information records ------------------------------------------------ */

/* Keys of a result dictionary, made once on first use: the interned key
 * strings and a dictionary of them all (values None) that every result
 * starts as a copy of. */
struct CkDictKeys {
    const char *const *names;
    size_t count;
    PyObject *shape;    /* owned for the life of the process */
    PyObject *keys[32]; /* the shape's keys, in order */
};
#define CK_DICT_KEYS(var, ...)                                  \
    static const char *const var##_names[] = {__VA_ARGS__};     \
    static_assert(sizeof(var##_names) / sizeof(var##_names[0]) <= 32, "at most 32 keys"); \
    static CkDictKeys var = {var##_names, sizeof(var##_names) / sizeof(var##_names[0]), nullptr, {}}

/* A dictionary from `keys` and as many new references in `values` (stolen,
 * also on failure; a null value fails the build with its exception). */
PyObject *ck_build_dict(CkDictKeys &keys, PyObject *const *values);
/* (major, minor) of a version record. */
PyObject *ck_version(const CK_VERSION &v);
/* A text field at its full width, padding and zero bytes included. */
template <size_t N>
inline PyObject *ck_text(const CK_UTF8CHAR (&field)[N]) {
    return PyBytes_FromStringAndSize((const char *)field, (Py_ssize_t)N);
}

/* ---- attribute templates (template.cpp) --------------------------------- */

/* A template as the provider sees it, released by construction.  The count
 * is taken before the conversion, as the provider will see it. */
struct CkTemplate {
    CkAttributeBlock block;
    CK_ULONG count = 0;
    CK_ATTRIBUTE_PTR array() const { return block.records(); }
    /* None or a list of (type, value) tuples; false with the exception set. */
    bool convert(PyObject *tmpl);
};
/* The (type, value) list of what the provider wrote into the template. */
PyObject *ck_template_to_list(const CkTemplate &t);

/* ---- mechanisms (ckmechanism.cpp) ---------------------------------------- */

struct CkMechanism;
/* "O&" converter; `out` is the address of a CkMechanism. */
int ck_mechanism_from_dict(PyObject *obj, void *out);
void ck_mechanism_free(CkMechanism &mechanism);

/* The record of one call, released exactly once on every path.  It lives in
 * its owner, on the caller's stack: a heap record per call costs a calloc and
 * a free on every Init, a tenth of the module's whole cost of SignInit, and
 * the provider sees the same zero-filled record for the call's duration. */
struct CkMechanism {
    CK_MECHANISM storage{};
    CK_MECHANISM_PTR record = nullptr; /* &storage once converted */
    CkMechanism() = default;
    CkMechanism(const CkMechanism &) = delete;
    CkMechanism &operator=(const CkMechanism &) = delete;
    ~CkMechanism() { ck_mechanism_free(*this); }
    void *arg() { return this; }
};

/* Session bookkeeping kept for notifications (cksession.cpp). */
void ck_sessions_forget_all();
extern int g_notify_depth; /* > 0 while a notification runs the script's code */

/* ---- module functions, in the order of the function table --------------- */

/* Rows 1 to 63: the provider-bound functions; their names are also the keys
 * of the GetFunctionList dictionary and the members they call. */
#define CK_PROVIDER_FUNCTIONS(X)                                                            \
    X(Initialize) X(Finalize) X(GetInfo) X(GetFunctionList)                                 \
    X(GetSlotList) X(GetSlotInfo) X(GetTokenInfo) X(GetMechanismList) X(GetMechanismInfo)   \
    X(InitToken) X(InitPIN) X(SetPIN) X(OpenSession) X(CloseSession) X(CloseAllSessions)    \
    X(GetSessionInfo) X(Login) X(Logout)                                                    \
    X(CreateObject) X(CopyObject) X(DestroyObject) X(GetObjectSize) X(GetAttributeValue)    \
    X(SetAttributeValue) X(FindObjectsInit) X(FindObjects) X(FindObjectsFinal)              \
    X(EncryptInit) X(Encrypt) X(EncryptUpdate) X(EncryptFinal)                              \
    X(DecryptInit) X(Decrypt) X(DecryptUpdate) X(DecryptFinal)                              \
    X(DigestInit) X(Digest) X(DigestUpdate) X(DigestKey) X(DigestFinal)                     \
    X(SignInit) X(Sign) X(SignUpdate) X(SignFinal) X(SignRecoverInit) X(SignRecover)        \
    X(VerifyInit) X(Verify) X(VerifyUpdate) X(VerifyFinal) X(VerifyRecoverInit)             \
    X(VerifyRecover)                                                                        \
    X(DigestEncryptUpdate) X(DecryptDigestUpdate) X(SignEncryptUpdate)                      \
    X(DecryptVerifyUpdate)                                                                  \
    X(GenerateKey) X(GenerateKeyPair) X(WrapKey) X(UnwrapKey) X(DeriveKey)                  \
    X(SeedRandom) X(GenerateRandom)

/* The whole function table: rows 64 and 65 manage the provider library. */
#define CK_MODULE_FUNCTIONS(X) CK_PROVIDER_FUNCTIONS(X) X(OpenLibrary) X(CloseLibrary)

#define CK_DECLARE_MODULE_FUNCTION(name) PyObject *name(PyObject *self, PyObject *args);
CK_MODULE_FUNCTIONS(CK_DECLARE_MODULE_FUNCTION)
#undef CK_DECLARE_MODULE_FUNCTION

#endif /* CK_H */
