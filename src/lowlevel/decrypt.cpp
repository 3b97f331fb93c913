/* Decryption: single- and multi-part. */
#include "lowlevel/operations.h"

#define LL_F(m) &CK_FUNCTION_LIST_3_2::m

PyObject *ll_DecryptInit(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                         PyObject *kwnames) {
    LL_SIGNATURE(sig, "DecryptInit", 3, "session", "mechanism", "key");
    return ll_init<LL_DecryptInit, LL_F(C_DecryptInit), LL_OP_DECRYPT>(self, args, nargs,
                                                                        kwnames, sig);
}

PyObject *ll_Decrypt(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    LL_SIGNATURE(sig, "Decrypt", 2, "session", "data", "mechanism", "key");
    return ll_single<LL_DecryptInit, LL_F(C_DecryptInit), LL_Decrypt, LL_F(C_Decrypt),
                     LL_OP_DECRYPT>(self, args, nargs, kwnames, sig, ll_expect_input);
}

PyObject *ll_DecryptUpdate(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                           PyObject *kwnames) {
    LL_SIGNATURE(sig, "DecryptUpdate", 2, "session", "part");
    return ll_update<LL_DecryptUpdate, LL_F(C_DecryptUpdate), LL_OP_DECRYPT>(
        self, args, nargs, kwnames, sig, 64);
}

PyObject *ll_DecryptFinal(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                          PyObject *kwnames) {
    LL_SIGNATURE(sig, "DecryptFinal", 1, "session");
    return ll_final<LL_DecryptFinal, LL_F(C_DecryptFinal), LL_OP_DECRYPT>(self, args, nargs,
                                                                          kwnames, sig);
}
