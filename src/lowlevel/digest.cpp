/* Message digesting: single- and multi-part, and digesting a key. */
#include "lowlevel/operations.h"

#define LL_F(m) &CK_FUNCTION_LIST_3_2::m

PyObject *ll_DigestInit(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                        PyObject *kwnames) {
    LL_SIGNATURE(sig, "DigestInit", 2, "session", "mechanism");
    return ll_init<LL_DigestInit, LL_F(C_DigestInit), LL_OP_DIGEST>(self, args, nargs, kwnames,
                                                                     sig);
}

PyObject *ll_Digest(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    LL_SIGNATURE(sig, "Digest", 2, "session", "data", "mechanism");
    return ll_single<LL_DigestInit, LL_F(C_DigestInit), LL_Digest, LL_F(C_Digest), LL_OP_DIGEST>(
        self, args, nargs, kwnames, sig, ll_expect_none);
}

PyObject *ll_DigestUpdate(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                          PyObject *kwnames) {
    LL_SIGNATURE(sig, "DigestUpdate", 2, "session", "part");
    return ll_feed<LL_DigestUpdate, LL_F(C_DigestUpdate), LL_OP_DIGEST>(self, args, nargs,
                                                                        kwnames, sig);
}

PyObject *ll_DigestKey(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                       PyObject *kwnames) {
    LL_SIGNATURE(sig, "DigestKey", 2, "session", "key");
    PyObject *v[2];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SESSION_HANDLE session;
    CK_OBJECT_HANDLE key;
    if (!ll_session_arg(v[0], &session) || !ll_ulong(v[1], &key, "key")) return nullptr;
    Library *lib = (Library *)self;
    LlCall call(lib, LL_DigestKey);
    if (!call.enter()) return nullptr;
    call.on_session(session);
    auto fn = call.f().C_DigestKey;
    CK_RV rv = call.run([&] { return fn(session, key); });
    if (rv != CKR_OK) ll_session_keep(lib, session, LL_OP_DIGEST, nullptr);
    return call.none_or_raise(rv);
}

PyObject *ll_DigestFinal(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                         PyObject *kwnames) {
    LL_SIGNATURE(sig, "DigestFinal", 1, "session");
    return ll_final<LL_DigestFinal, LL_F(C_DigestFinal), LL_OP_DIGEST>(self, args, nargs,
                                                                       kwnames, sig);
}
