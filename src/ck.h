/* Shared declarations of the _ck module: process-wide state, error reporting,
 * host <-> CK_ULONG conversion, and the small owners every module function
 * uses so that whatever it allocates is released on every path. */
#ifndef CK_H
#define CK_H

#define PY_SSIZE_T_CLEAN
#ifndef Py_LIMITED_API
#define Py_LIMITED_API 0x030B0000
#endif
#include <Python.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "cryptoki.h"
#include "cryptoki_const.h"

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

/* A null type means MemoryError; the text is formatted into g_message. */
PyObject *ck_set_error(PyObject *type, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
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

/* A str that is not valid UTF-8 text fails with a UnicodeEncodeError that
 * would carry the whole text (a PIN, a plaintext) in its `object`, and so in
 * its repr and in a debugger's view of it.  This keeps the error, its
 * message and its positions, with every other character of the text masked. */
void ck_redact_text_error();

/* PyArg_ParseTuple for formats with byte inputs ("s*"): the parser's own
 * errors in its own order, with the text of a failed UTF-8 encoding masked. */
template <typename... A>
inline bool ck_parse_bytes(PyObject *args, const char *format, A... targets) {
    if (PyArg_ParseTuple(args, format, targets...)) return true;
    ck_redact_text_error();
    return false;
}

/* "O&" converter for the blank-padded label of InitToken: str (UTF-8) or
 * bytes, no zero byte; fills a CkLabel. */
struct CkLabel {
    unsigned char padded[32];
    PyObject *bytes = nullptr; /* owned; when longer than 32 its bytes go as they are */
    const unsigned char *data() const;
    ~CkLabel() { Py_XDECREF(bytes); }
};
int ck_label_converter(PyObject *obj, void *out);

/* ---- owners -------------------------------------------------------------- */

/* An owned reference. */
class PyRef {
  public:
    PyRef() = default;
    explicit PyRef(PyObject *p) : p_(p) {}
    PyRef(const PyRef &) = delete;
    PyRef &operator=(const PyRef &) = delete;
    PyRef(PyRef &&o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    ~PyRef() { Py_XDECREF(p_); }
    PyObject *get() const { return p_; }
    PyObject *release() {
        PyObject *p = p_;
        p_ = nullptr;
        return p;
    }
    void reset(PyObject *p = nullptr) {
        PyObject *old = p_;
        p_ = p;
        Py_XDECREF(old);
    }
    explicit operator bool() const { return p_ != nullptr; }

  private:
    PyObject *p_ = nullptr;
};

/* Stores a new reference in a slot and releases what it held. */
inline void ck_replace(PyObject *&slot, PyObject *value) {
    PyObject *old = slot;
    slot = value;
    Py_XDECREF(old);
}

/* A byte input parsed with "s*": the provider gets the object's own bytes in
 * place.  An omitted optional argument stays a null pointer with length 0. */
struct CkBytes {
    Py_buffer view{};
    CkBytes() { view.buf = nullptr; view.obj = nullptr; view.len = 0; }
    CkBytes(const CkBytes &) = delete;
    CkBytes &operator=(const CkBytes &) = delete;
    ~CkBytes() {
        if (view.obj) PyBuffer_Release(&view);
    }
    CK_BYTE_PTR ptr() { return (CK_BYTE_PTR)view.buf; }
    CK_ULONG len() const { return (CK_ULONG)view.len; }
    Py_buffer *arg() { return &view; }
};

/* A zero-filled calloc block, never shorter than one byte so a provider that
 * reported 0 still gets a real buffer.  Returns nullptr from data() when the
 * allocation failed. */
template <typename T = CK_BYTE>
class CkBlock {
  public:
    CkBlock() = default;
    explicit CkBlock(size_t count) { allocate(count); }
    CkBlock(const CkBlock &) = delete;
    CkBlock &operator=(const CkBlock &) = delete;
    ~CkBlock() { std::free(p_); }
    bool allocate(size_t count) {
        std::free(p_);
        p_ = (T *)std::calloc(count ? count : 1, sizeof(T));
        return p_ != nullptr;
    }
    T *data() const { return p_; }
    T &operator[](size_t i) const { return p_[i]; }
    explicit operator bool() const { return p_ != nullptr; }

  private:
    T *p_ = nullptr;
};

/* ---- the provider -------------------------------------------------------- */

/* The guard every provider-bound function runs first. */
inline CK_FUNCTION_LIST_PTR ck_functions() {
    if (!g_functions) ck_set_error(PyExc_RuntimeError, "No library opened!");
    return g_functions;
}

/* A member the provider left null is never called: it answers as a provider
 * that does not support the function. */
template <typename F, typename... A>
inline CK_RV ck_call(F fn, A... args) {
    return fn ? fn(args...) : CKR_FUNCTION_NOT_SUPPORTED;
}

/* Size query with a null buffer, a zero-filled buffer of exactly the reported
 * size, the second call, and the bytes the second call stored.  `call` is
 * invoked as call(CK_BYTE_PTR buffer, CK_ULONG_PTR length) -> CK_RV.
 * `alloc_message` carries one "%s" for the reported length.
 * The buffer is the result's own storage, so an output costs one allocation
 * and no copy unless the second call stored fewer bytes than the query
 * reported (a separate block and a copy made a 1 MiB Encrypt cost some forty
 * times the provider's own work, page faults mostly). */
template <typename Call>
PyObject *ck_fetch_bytes(const char *function, const char *alloc_message, Call call) {
    CK_ULONG length = 0;
    CK_RV rv = call((CK_BYTE_PTR) nullptr, &length);
    if (rv != CKR_OK) return ck_raise_rv(rv);
    PyRef result;
    CK_BYTE spare = 0; /* a reported 0 still gets a real buffer */
    CK_BYTE_PTR buffer = &spare;
    if (length) {
        if (length <= (CK_ULONG)PY_SSIZE_T_MAX)
            result.reset(PyBytes_FromStringAndSize(nullptr, (Py_ssize_t)length));
        if (!result) return ck_set_error(nullptr, alloc_message, ck_num_text(length).text);
        buffer = (CK_BYTE_PTR)PyBytes_AsString(result.get());
        std::memset(buffer, 0, length);
    }
    CK_ULONG room = length;
    rv = call(buffer, &length);
    if (rv != CKR_OK) return ck_raise_rv(rv);
    if (length > room)
        return ck_set_error(g_cryptoki_exception,
                            "%s reported %s bytes for a buffer of %s bytes", function,
                            ck_num_text(length).text, ck_num_text(room).text);
    if (length == room && result) return result.release();
    return PyBytes_FromStringAndSize((const char *)buffer, (Py_ssize_t)length);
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

/* ---- attribute templates (cktemplate.cpp) -------------------------------- */

enum AttributeClass { ATTR_UNSUPPORTED = 0, ATTR_BYTES, ATTR_INTEGER, ATTR_NUMBER, ATTR_DATE };
AttributeClass ck_attribute_class(CK_ATTRIBUTE_TYPE type);
int ck_template_from_list(PyObject *tmpl, CK_ATTRIBUTE_PTR *out);
void ck_template_free(CK_ATTRIBUTE_PTR array, CK_ULONG count);
PyObject *ck_template_to_list(CK_ATTRIBUTE_PTR array, CK_ULONG count);

/* An attribute array with its count, released by construction. */
struct CkTemplate {
    CK_ATTRIBUTE_PTR array = nullptr;
    CK_ULONG count = 0;
    CkTemplate() = default;
    CkTemplate(const CkTemplate &) = delete;
    CkTemplate &operator=(const CkTemplate &) = delete;
    ~CkTemplate() { ck_template_free(array, count); }
    /* The count is taken before the conversion, as the provider will see it. */
    bool convert(PyObject *tmpl) {
        count = (tmpl != Py_None && PyList_Check(tmpl)) ? (CK_ULONG)PyList_Size(tmpl) : 0;
        return ck_template_from_list(tmpl, &array) != 0;
    }
};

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
