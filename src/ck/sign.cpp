/* Signing, with an appendix (single- and multi-part) and with message recovery. */
#include "ck/operations.h"

// Hands each signing call to a shared template, ck_init, ck_feed or ck_output, with the provider's
// function chosen by a CK_FUNCTION_LIST member pointer at compile time. An init call comes first:
// after SignInit either Sign finishes in one step or SignUpdate repeats until SignFinal, while
// SignRecover needs SignRecoverInit.
PyObject *SignInit(PyObject *, PyObject *args) {
    return ck_init<&CK_FUNCTION_LIST::C_SignInit>(args);
}

PyObject *Sign(PyObject *, PyObject *args) {
    return ck_output<&CK_FUNCTION_LIST::C_Sign>(
        args, "C_Sign", "calloc(1,%s): Can't allocate signature buffer!");
}

PyObject *SignUpdate(PyObject *, PyObject *args) {
    return ck_feed<&CK_FUNCTION_LIST::C_SignUpdate>(args);
}

PyObject *SignFinal(PyObject *, PyObject *args) {
    return ck_output<&CK_FUNCTION_LIST::C_SignFinal>(
        args, "C_SignFinal", "calloc(1,%s): Can't allocate signature buffer!");
}

PyObject *SignRecoverInit(PyObject *, PyObject *args) {
    return ck_init<&CK_FUNCTION_LIST::C_SignRecoverInit>(args);
}

PyObject *SignRecover(PyObject *, PyObject *args) {
    return ck_output<&CK_FUNCTION_LIST::C_SignRecover>(
        args, "C_SignRecover", "calloc(1,%s): Can't allocate signature buffer!");
}
