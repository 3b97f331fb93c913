/* Placeholder until this area is written. */
#include "ck.h"

// The arguments are unnamed because neither is read, so a malformed call gets the same answer as a
// good one.
PyObject *SignInit(PyObject *, PyObject *) {
    // A null return tells the interpreter that an exception is pending, so this exit relies on
    // ck_functions() having raised one. Being first, its error wins over NotImplementedError.
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "SignInit is not written yet");
}

PyObject *Sign(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "Sign is not written yet");
}

PyObject *SignUpdate(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "SignUpdate is not written yet");
}

PyObject *SignFinal(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "SignFinal is not written yet");
}

PyObject *SignRecoverInit(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "SignRecoverInit is not written yet");
}

PyObject *SignRecover(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "SignRecover is not written yet");
}
