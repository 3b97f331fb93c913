/* Encryption, single- and multi-part. */
#include "ck/operations.h"

PyObject *EncryptInit(PyObject *, PyObject *args) {
    return ck_init<&CK_FUNCTION_LIST::C_EncryptInit>(args);
}

PyObject *Encrypt(PyObject *, PyObject *args) {
    return ck_output<&CK_FUNCTION_LIST::C_Encrypt>(
        args, "C_Encrypt", "calloc(1,%s): Can't allocate encrypted data buffer!");
}

PyObject *EncryptUpdate(PyObject *, PyObject *args) {
    return ck_output<&CK_FUNCTION_LIST::C_EncryptUpdate>(
        args, "C_EncryptUpdate", "calloc(1,%s): Can't allocate encrypted buffer!");
}

// Takes the session alone, because C_EncryptFinal has no input parameters and ck_output therefore
// compiles to its session-only branch. The bytes returned belong after those of the earlier
// EncryptUpdate calls.
PyObject *EncryptFinal(PyObject *, PyObject *args) {
    return ck_output<&CK_FUNCTION_LIST::C_EncryptFinal>(
        args, "C_EncryptFinal", "calloc(1,%s): Can't allocate encrypted data buffer!");
}
