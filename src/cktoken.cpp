/* Placeholder until this area is written. */
#include "ck.h"

// The order of the two steps decides which error Python sees: the one left by ck_functions() when
// it gives null, NotImplementedError otherwise.
PyObject *GetSlotList(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    // The result of ck_set_error goes straight to the interpreter, so it has to be null for the
    // exception to be noticed.
    return ck_set_error(PyExc_NotImplementedError, "GetSlotList is not written yet");
}

PyObject *GetSlotInfo(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "GetSlotInfo is not written yet");
}

PyObject *GetTokenInfo(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "GetTokenInfo is not written yet");
}

PyObject *GetMechanismList(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "GetMechanismList is not written yet");
}

PyObject *GetMechanismInfo(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "GetMechanismInfo is not written yet");
}

PyObject *InitToken(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "InitToken is not written yet");
}

// The PIN argument is not parsed, so no copy of it is made here that would need wiping.
PyObject *InitPIN(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "InitPIN is not written yet");
}

PyObject *SetPIN(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "SetPIN is not written yet");
}
