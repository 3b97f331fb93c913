/* Signing and MACing, with an appendix (single- and multi-part) and with
 * message recovery. */
#include "lowlevel/operations.h"

// Signs data in one call or in parts, and signs with message recovery, by handing each Python call
// to a shared template. The template arguments carry the function's identifier, its function-list
// member and the operation it belongs to. Init starts an operation that Update feeds and Final
// ends, and all of them must name the same operation, since what Init kept is filed under it.
#define LL_F(m) &CK_FUNCTION_LIST_3_2::m

PyObject *ll_SignInit(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    LL_SIGNATURE(sig, "SignInit", 3, "session", "mechanism", "key");
    return ll_init<LL_SignInit, LL_F(C_SignInit), LL_OP_SIGN>(self, args, nargs, kwnames, sig);
}

PyObject *ll_Sign(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    LL_SIGNATURE(sig, "Sign", 2, "session", "data", "mechanism", "key");
    // Takes the Init function as well as the signing one: with the optional mechanism and key, one
    // Python call can cover both steps.
    return ll_single<LL_SignInit, LL_F(C_SignInit), LL_Sign, LL_F(C_Sign), LL_OP_SIGN>(
        self, args, nargs, kwnames, sig, ll_expect_none);
}

PyObject *ll_SignUpdate(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                        PyObject *kwnames) {
    LL_SIGNATURE(sig, "SignUpdate", 2, "session", "part");
    return ll_feed<LL_SignUpdate, LL_F(C_SignUpdate), LL_OP_SIGN>(self, args, nargs, kwnames,
                                                                  sig);
}

PyObject *ll_SignFinal(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                       PyObject *kwnames) {
    LL_SIGNATURE(sig, "SignFinal", 1, "session");
    return ll_final<LL_SignFinal, LL_F(C_SignFinal), LL_OP_SIGN>(self, args, nargs, kwnames, sig);
}

PyObject *ll_SignRecoverInit(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                             PyObject *kwnames) {
    LL_SIGNATURE(sig, "SignRecoverInit", 3, "session", "mechanism", "key");
    // Has an operation of its own, so its kept objects stay apart from those of an ordinary
    // signature.
    return ll_init<LL_SignRecoverInit, LL_F(C_SignRecoverInit), LL_OP_SIGN_RECOVER>(
        self, args, nargs, kwnames, sig);
}

PyObject *ll_SignRecover(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                         PyObject *kwnames) {
    LL_SIGNATURE(sig, "SignRecover", 2, "session", "data", "mechanism", "key");
    return ll_single<LL_SignRecoverInit, LL_F(C_SignRecoverInit), LL_SignRecover,
                     LL_F(C_SignRecover), LL_OP_SIGN_RECOVER>(self, args, nargs, kwnames, sig,
                                                              ll_expect_none);
}
