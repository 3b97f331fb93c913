/* Encryption: single- and multi-part. */
#include "lowlevel/operations.h"

#define LL_F(m) &CK_FUNCTION_LIST_3_2::m

PyObject *ll_EncryptInit(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                         PyObject *kwnames) {
    LL_SIGNATURE(sig, "EncryptInit", 3, "session", "mechanism", "key");
    return ll_init<LL_EncryptInit, LL_F(C_EncryptInit), LL_OP_ENCRYPT>(self, args, nargs,
                                                                        kwnames, sig);
}

PyObject *ll_Encrypt(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    LL_SIGNATURE(sig, "Encrypt", 2, "session", "data", "mechanism", "key");
    return ll_single<LL_EncryptInit, LL_F(C_EncryptInit), LL_Encrypt, LL_F(C_Encrypt),
                     LL_OP_ENCRYPT>(self, args, nargs, kwnames, sig, ll_expect_padded);
}

PyObject *ll_EncryptUpdate(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                           PyObject *kwnames) {
    LL_SIGNATURE(sig, "EncryptUpdate", 2, "session", "part");
    return ll_update<LL_EncryptUpdate, LL_F(C_EncryptUpdate), LL_OP_ENCRYPT>(
        self, args, nargs, kwnames, sig, 64);
}

PyObject *ll_EncryptFinal(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                          PyObject *kwnames) {
    LL_SIGNATURE(sig, "EncryptFinal", 1, "session");
    return ll_final<LL_EncryptFinal, LL_F(C_EncryptFinal), LL_OP_ENCRYPT>(self, args, nargs,
                                                                          kwnames, sig);
}
