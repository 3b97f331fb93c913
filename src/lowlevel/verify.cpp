/* Verifying signatures and MACs, with an appendix (single- and multi-part)
 * and with message recovery. */
#include "lowlevel/operations.h"

// Names a function-list entry as a pointer to member. Being a constant, it can be a template
// argument, so the shared helpers are told at compile time which entry to call.
#define LL_F(m) &CK_FUNCTION_LIST_3_2::m

PyObject *ll_VerifyInit(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                        PyObject *kwnames) {
    LL_SIGNATURE(sig, "VerifyInit", 3, "session", "mechanism", "key");
    // LL_OP_VERIFY is the tag shared by VerifyInit, VerifyUpdate, VerifyFinal and Verify; the four
    // must agree on it, as they work on the same operation of a session.
    return ll_init<LL_VerifyInit, LL_F(C_VerifyInit), LL_OP_VERIFY>(self, args, nargs, kwnames,
                                                                     sig);
}

/* Verify(session, data, signature, mechanism=None, key=None): None, or
 * Esignature_invalid & co. */
PyObject *ll_Verify(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    LL_SIGNATURE(sig, "Verify", 3, "session", "data", "signature", "mechanism", "key");
    PyObject *v[5];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SESSION_HANDLE session;
    CkBytes data, signature;
    LlMechanism mechanism;
    CK_OBJECT_HANDLE key = 0;
    bool start;
    if (!ll_session_arg(v[0], &session) || !ll_bytes(v[1], data, "data") ||
        !ll_bytes(v[2], signature, "signature") ||
        !ll_start_args(sig, v[3], v[4], true, mechanism, &key, &start))
        return nullptr;
    Library *lib = (Library *)self;
    LlCall call(lib, LL_Verify);
    // When the operation is started here, enter is also told of VerifyInit, before either function
    // runs. The list type is spelled out because a bare braced list cannot be an operand of ?:.
    if (!call.enter(start ? std::initializer_list<LlFunction>{LL_VerifyInit}
                          : std::initializer_list<LlFunction>{}))
        return nullptr;
    call.on_session(session);
    auto init = call.f().C_VerifyInit;
    auto fn = call.f().C_Verify;
    // Kept apart from rv so that a failed start can be told from a failed verification.
    CK_RV init_rv = CKR_OK;
    CK_RV rv = call.run([&] {
        // Both steps share one run. If init fails, say with CKR_KEY_HANDLE_INVALID, fn is skipped
        // and init_rv holds the code.
        if (start && (init_rv = init(session, &mechanism.record, key)) != CKR_OK) return init_rv;
        return fn(session, data.ptr(), data.len(), signature.ptr(), signature.len());
    });
    // The error is raised under the name of VerifyInit, the function that failed. Returning here
    // also skips ll_session_keep. Without a start init_rv is still CKR_OK and this is passed over.
    if (init_rv != CKR_OK) return ll_raise(init_rv, LL_VerifyInit);
    // Done whatever rv says, and before it is turned into a result: C_Verify ends the active
    // operation on a mismatch just as on a match.
    ll_session_keep(lib, session, LL_OP_VERIFY, nullptr);
    return call.none_or_raise(rv);
}

PyObject *ll_VerifyUpdate(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                          PyObject *kwnames) {
    LL_SIGNATURE(sig, "VerifyUpdate", 2, "session", "part");
    return ll_feed<LL_VerifyUpdate, LL_F(C_VerifyUpdate), LL_OP_VERIFY>(self, args, nargs,
                                                                        kwnames, sig);
}

PyObject *ll_VerifyFinal(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                         PyObject *kwnames) {
    LL_SIGNATURE(sig, "VerifyFinal", 2, "session", "signature");
    // C_VerifyFinal takes a pointer and a length just as C_VerifyUpdate does, so the signature
    // travels the way a part would. The last template argument, true, sets this call apart from an
    // update.
    return ll_feed<LL_VerifyFinal, LL_F(C_VerifyFinal), LL_OP_VERIFY, true>(self, args, nargs,
                                                                            kwnames, sig);
}

PyObject *ll_VerifyRecoverInit(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                               PyObject *kwnames) {
    LL_SIGNATURE(sig, "VerifyRecoverInit", 3, "session", "mechanism", "key");
    // Recovery has its own tag, so it is kept distinct from a plain verification on the same
    // session.
    return ll_init<LL_VerifyRecoverInit, LL_F(C_VerifyRecoverInit), LL_OP_VERIFY_RECOVER>(
        self, args, nargs, kwnames, sig);
}

PyObject *ll_VerifyRecover(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                           PyObject *kwnames) {
    LL_SIGNATURE(sig, "VerifyRecover", 2, "session", "signature", "mechanism", "key");
    // Both the init entry and the recover entry are passed, since mechanism and key may be given
    // here in place of an earlier VerifyRecoverInit.
    return ll_single<LL_VerifyRecoverInit, LL_F(C_VerifyRecoverInit), LL_VerifyRecover,
                     LL_F(C_VerifyRecover), LL_OP_VERIFY_RECOVER>(self, args, nargs, kwnames,
                                                                  sig, ll_expect_input);
}
