/* Decryption, single- and multi-part. */
#include "ck/operations.h"

PyObject *DecryptInit(PyObject *, PyObject *args) {
    return ck_init<&CK_FUNCTION_LIST::C_DecryptInit>(args);
}

PyObject *Decrypt(PyObject *, PyObject *args) {
    return ck_output<&CK_FUNCTION_LIST::C_Decrypt>(
        args, "C_Decrypt", "calloc(1,%s): Can't allocate plaintext data buffer!");
}

PyObject *DecryptUpdate(PyObject *, PyObject *args) {
    return ck_output<&CK_FUNCTION_LIST::C_DecryptUpdate>(
        args, "C_DecryptUpdate", "calloc(1,%s): Can't allocate plaintext data buffer!");
}

/* The text is the one EncryptUpdate uses, as scripts have always seen it. */
PyObject *DecryptFinal(PyObject *, PyObject *args) {
    return ck_output<&CK_FUNCTION_LIST::C_DecryptFinal>(
        args, "C_DecryptFinal", "calloc(1,%s): Can't allocate encrypted buffer!");
}
