/* Verification, with an appendix (single- and multi-part) and with message
 * recovery.  A signature that does not match is the provider's return code
 * (SIGNATURE_INVALID), raised like every other; a normal return is success. */
#include "ck/operations.h"

PyObject *VerifyInit(PyObject *, PyObject *args) {
    return ck_init<&CK_FUNCTION_LIST::C_VerifyInit>(args);
}

PyObject *Verify(PyObject *, PyObject *args) {
    return ck_feed<&CK_FUNCTION_LIST::C_Verify>(args);
}

PyObject *VerifyUpdate(PyObject *, PyObject *args) {
    return ck_feed<&CK_FUNCTION_LIST::C_VerifyUpdate>(args);
}

PyObject *VerifyFinal(PyObject *, PyObject *args) {
    return ck_feed<&CK_FUNCTION_LIST::C_VerifyFinal>(args);
}

PyObject *VerifyRecoverInit(PyObject *, PyObject *args) {
    return ck_init<&CK_FUNCTION_LIST::C_VerifyRecoverInit>(args);
}

PyObject *VerifyRecover(PyObject *, PyObject *args) {
    return ck_output<&CK_FUNCTION_LIST::C_VerifyRecover>(
        args, "C_VerifyRecover", "calloc(1,%s): Can't allocate data buffer!");
}
