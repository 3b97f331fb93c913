/* The dual-function updates: two operations of one session fed at once. */
#include "lowlevel/operations.h"

#define LL_F(m) &CK_FUNCTION_LIST_3_2::m

PyObject *ll_DigestEncryptUpdate(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                 PyObject *kwnames) {
    LL_SIGNATURE(sig, "DigestEncryptUpdate", 2, "session", "part");
    return ll_update<LL_DigestEncryptUpdate, LL_F(C_DigestEncryptUpdate), LL_OP_ENCRYPT>(
        self, args, nargs, kwnames, sig, 64);
}

PyObject *ll_DecryptDigestUpdate(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                 PyObject *kwnames) {
    LL_SIGNATURE(sig, "DecryptDigestUpdate", 2, "session", "part");
    return ll_update<LL_DecryptDigestUpdate, LL_F(C_DecryptDigestUpdate), LL_OP_DECRYPT>(
        self, args, nargs, kwnames, sig, 64);
}

PyObject *ll_SignEncryptUpdate(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                               PyObject *kwnames) {
    LL_SIGNATURE(sig, "SignEncryptUpdate", 2, "session", "part");
    return ll_update<LL_SignEncryptUpdate, LL_F(C_SignEncryptUpdate), LL_OP_ENCRYPT>(
        self, args, nargs, kwnames, sig, 64);
}

PyObject *ll_DecryptVerifyUpdate(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                 PyObject *kwnames) {
    LL_SIGNATURE(sig, "DecryptVerifyUpdate", 2, "session", "part");
    return ll_update<LL_DecryptVerifyUpdate, LL_F(C_DecryptVerifyUpdate), LL_OP_DECRYPT>(
        self, args, nargs, kwnames, sig, 64);
}
