/* Placeholder until this area is written. */
#include "ck.h"

// Answers the four decryption calls with NotImplementedError, each naming its own function, once
// ck_functions() has returned something other than null; on null the call ends there with nullptr
// and the NotImplementedError is not raised.
PyObject *DecryptInit(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "DecryptInit is not written yet");
}

PyObject *Decrypt(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "Decrypt is not written yet");
}

PyObject *DecryptUpdate(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "DecryptUpdate is not written yet");
}

PyObject *DecryptFinal(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "DecryptFinal is not written yet");
}
