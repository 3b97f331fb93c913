/* The dual-function updates.  Each reports allocation failures with the text
 * of the single operation whose output it returns. */
#include "ck/operations.h"

// The argument is the plaintext part and the return value its ciphertext; the digest is not part
// of the result and has to be fetched with DigestFinal.
PyObject *DigestEncryptUpdate(PyObject *, PyObject *args) {
    return ck_output<&CK_FUNCTION_LIST::C_DigestEncryptUpdate>(
        args, "C_DigestEncryptUpdate", "calloc(1,%s): Can't allocate encrypted data buffer!");
}

PyObject *DecryptDigestUpdate(PyObject *, PyObject *args) {
    return ck_output<&CK_FUNCTION_LIST::C_DecryptDigestUpdate>(
        args, "C_DecryptDigestUpdate", "calloc(1,%s): Can't allocate plaintext data buffer!");
}

PyObject *SignEncryptUpdate(PyObject *, PyObject *args) {
    return ck_output<&CK_FUNCTION_LIST::C_SignEncryptUpdate>(
        args, "C_SignEncryptUpdate", "calloc(1,%s): Can't allocate encrypted data buffer!");
}

// Returns only the decrypted part. No verdict on the signature comes from this call; that is left
// to the provider's C_VerifyFinal.
PyObject *DecryptVerifyUpdate(PyObject *, PyObject *args) {
    return ck_output<&CK_FUNCTION_LIST::C_DecryptVerifyUpdate>(
        args, "C_DecryptVerifyUpdate", "calloc(1,%s): Can't allocate plaintext data buffer!");
}
