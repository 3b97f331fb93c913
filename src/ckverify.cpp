/* Placeholder until this area is written. */
#include "ck.h"

PyObject *VerifyInit(PyObject *, PyObject *) {
    // Leaves at once to keep the first error; going on would hide it behind NotImplementedError.
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "VerifyInit is not written yet");
}

// Ends in an exception and not in a value, so a caller cannot take the answer for a verdict on the
// signature: neither None nor False comes back.
PyObject *Verify(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "Verify is not written yet");
}

PyObject *VerifyUpdate(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "VerifyUpdate is not written yet");
}

PyObject *VerifyFinal(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "VerifyFinal is not written yet");
}

PyObject *VerifyRecoverInit(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "VerifyRecoverInit is not written yet");
}

PyObject *VerifyRecover(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "VerifyRecover is not written yet");
}
