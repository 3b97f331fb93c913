/* The signature verification of 3.2, where the signature is given at the
 * start, and the asynchronous operations of 3.2. */
#include "lowlevel/operations.h"

// Verifies data against a signature supplied at the start, and finishes, identifies or rejoins
// asynchronous operations. VerifySignatureInit stores what the provider may still point to in the
// session record; the data then follows in one call, or in Update calls closed by Final, all under
// LL_OP_VERIFY_SIGNATURE. The asynchronous calls instead name the function they concern, through a
// small checked C string.
#define LL_F(m) &CK_FUNCTION_LIST_3_2::m

/* VerifySignatureInit(session, mechanism, key, signature).  The provider may
 * keep pointers to the record and the signature until the operation ends:
 * the session keeps both. */
PyObject *ll_VerifySignatureInit(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                 PyObject *kwnames) {
    LL_SIGNATURE(sig, "VerifySignatureInit", 4, "session", "mechanism", "key", "signature");
    PyObject *v[4];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SESSION_HANDLE session;
    LlMechanism mechanism;
    CK_OBJECT_HANDLE key;
    CkBytes given;
    if (!ll_session_arg(v[0], &session) || !ll_mechanism(v[1], mechanism) ||
        !ll_ulong(v[2], &key, "key") || !ll_bytes(v[3], given, "signature"))
        return nullptr;
    /* Our own copy: the caller's buffer may change or go. */
    PyRef signature(PyBytes_FromStringAndSize((const char *)given.ptr(), (Py_ssize_t)given.len()));
    // From here on the copy is used in place of the caller's buffer, so its pointer stays good
    // after this function returns.
    if (!signature) return nullptr;
    // The tuple holds its own references to both objects, with None standing in when the mechanism
    // has no owner. It is built before the provider call, so running out of memory cannot leave an
    // operation started with nothing to keep its data alive.
    PyRef kept(PyTuple_Pack(2, mechanism.owner ? mechanism.owner : Py_None, signature.get()));
    if (!kept) return nullptr;
    // Points into the bytes object itself, so it is valid just as long as that object, which the
    // kept tuple holds, is alive.
    CK_BYTE_PTR bytes = (CK_BYTE_PTR)PyBytes_AsString(signature.get());
    CK_ULONG length = given.len();
    Library *lib = (Library *)self;
    LlCall call(lib, LL_VerifySignatureInit);
    if (!call.enter()) return nullptr;
    call.on_session(session);
    CK_RV rv = call.run([&] {
        return call.f().C_VerifySignatureInit(session, &mechanism.record, key, bytes, length);
    });
    // Nothing started, so the new tuple is dropped on return and what the session already keeps is
    // untouched.
    if (rv != CKR_OK) return call.raise(rv);
    // Done only after CKR_OK. The session needs its own reference, as the local one goes when this
    // function returns.
    ll_session_keep(lib, session, LL_OP_VERIFY_SIGNATURE, kept.get());
    Py_RETURN_NONE;
}

PyObject *ll_VerifySignature(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                             PyObject *kwnames) {
    LL_SIGNATURE(sig, "VerifySignature", 2, "session", "data");
    // The final true sets this apart from the Update call below: C_VerifySignature takes all the
    // data at once and ends the operation.
    return ll_feed<LL_VerifySignature, LL_F(C_VerifySignature), LL_OP_VERIFY_SIGNATURE, true>(
        self, args, nargs, kwnames, sig);
}

PyObject *ll_VerifySignatureUpdate(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                   PyObject *kwnames) {
    LL_SIGNATURE(sig, "VerifySignatureUpdate", 2, "session", "part");
    return ll_feed<LL_VerifySignatureUpdate, LL_F(C_VerifySignatureUpdate),
                   LL_OP_VERIFY_SIGNATURE>(self, args, nargs, kwnames, sig);
}

PyObject *ll_VerifySignatureFinal(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                  PyObject *kwnames) {
    LL_SIGNATURE(sig, "VerifySignatureFinal", 1, "session");
    // Naming the operation here, which Logout does not do, ties the call to what Init kept, as no
    // more data can follow.
    return ll_session_only<LL_VerifySignatureFinal, LL_F(C_VerifySignatureFinal),
                           LL_OP_VERIFY_SIGNATURE>(self, args, nargs, kwnames, sig);
}

namespace {

/* (session, function_name, ...) for the asynchronous calls: the name of the
 * function whose operation is meant ("C_Sign"), as a C string. */
struct LlFunctionName {
    // Room for 63 bytes and the terminator.
    CK_UTF8CHAR text[64];
    // Fills text from the Python argument; on false an exception is set and text must not be used.
    bool set(PyObject *obj) {
        CkBytes name;
        if (!ll_bytes(obj, name, "function_name", true)) return false;
        // A length of 64 is refused because the terminator would not fit. An embedded zero is
        // refused because C code would stop there and see a shorter name than the caller gave.
        if (name.len() >= sizeof text || std::memchr(name.ptr(), 0, name.len())) {
            PyErr_SetString(PyExc_ValueError, "function_name must be a function's name");
            return false;
        }
        std::memcpy(text, name.ptr(), name.len());
        // CkBytes carries a length and no promise of a terminator, so it is added here: "C_Sign"
        // fills text[0] to text[5] and the zero goes in text[6].
        text[name.len()] = 0;
        return true;
    }
};

} // namespace

/* AsyncComplete(session, function_name) -> (value, object, additional_object). */
PyObject *ll_AsyncComplete(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                           PyObject *kwnames) {
    LL_SIGNATURE(sig, "AsyncComplete", 2, "session", "function_name");
    PyObject *v[2];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SESSION_HANDLE session;
    LlFunctionName name;
    if (!ll_session_arg(v[0], &session) || !name.set(v[1])) return nullptr;
    LlCall call((Library *)self, LL_AsyncComplete);
    if (!call.enter()) return nullptr;
    call.on_session(session);
    CK_BYTE value[4096] = {};
    CK_ASYNC_DATA result{};
    result.pValue = value;
    // Holds the buffer's capacity going in and the length of the value coming out.
    result.ulValue = sizeof value;
    CK_RV rv = call.run([&] { return call.f().C_AsyncComplete(session, name.text, &result); });
    if (rv != CKR_OK) return call.raise(rv);
    // The reported length is checked before it is used: 4096 is accepted, while 5000 raises a
    // fault instead of reading past the array.
    if (result.pValue == value && result.ulValue > sizeof value)
        return ll_raise_fault(LL_AsyncComplete, "the provider reported %lu bytes for a buffer of %lu",
                              (unsigned long)result.ulValue, (unsigned long)sizeof value);
    // Only bytes in our own buffer are returned; if the provider has changed pValue, the value
    // comes back empty.
    CK_ULONG n = result.pValue == value ? result.ulValue : 0;
    // The value is copied into a new bytes object, so the array on the stack may go. The explicit
    // Py_ssize_t matters, as "y#" reads a length of that type from the variable arguments.
    return Py_BuildValue("(y#kk)", (const char *)value, (Py_ssize_t)n, result.hObject,
                         result.hAdditionalObject);
}

PyObject *ll_AsyncGetID(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                        PyObject *kwnames) {
    LL_SIGNATURE(sig, "AsyncGetID", 2, "session", "function_name");
    PyObject *v[2];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SESSION_HANDLE session;
    LlFunctionName name;
    if (!ll_session_arg(v[0], &session) || !name.set(v[1])) return nullptr;
    LlCall call((Library *)self, LL_AsyncGetID);
    if (!call.enter()) return nullptr;
    call.on_session(session);
    CK_ULONG id = 0;
    CK_RV rv = call.run([&] { return call.f().C_AsyncGetID(session, name.text, &id); });
    // Only a successful call yields an id, which is what AsyncJoin takes as its third argument.
    if (rv != CKR_OK) return call.raise(rv);
    return PyLong_FromUnsignedLong(id);
}

PyObject *ll_AsyncJoin(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                       PyObject *kwnames) {
    // The data argument is optional, and leaving it out is accepted like None.
    LL_SIGNATURE(sig, "AsyncJoin", 3, "session", "function_name", "id", "data");
    PyObject *v[4];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SESSION_HANDLE session;
    LlFunctionName name;
    CK_ULONG id;
    CkBytes data;
    if (!ll_session_arg(v[0], &session) || !name.set(v[1]) || !ll_ulong(v[2], &id, "id") ||
        !ll_bytes(v[3], data, "data", false, true))
        return nullptr;
    LlCall call((Library *)self, LL_AsyncJoin);
    if (!call.enter()) return nullptr;
    call.on_session(session);
    CK_RV rv = call.run(
        [&] { return call.f().C_AsyncJoin(session, name.text, id, data.ptr(), data.len()); });
    return call.none_or_raise(rv);
}
