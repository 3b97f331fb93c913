/* Placeholder until this area is written. */
#include "ck.h"

// Gives the four encryption calls the same two steps, a ck_functions() check that returns nullptr
// on null and then a NotImplementedError; the arguments are unnamed and unread, so wrong ones are
// not reported.
PyObject *EncryptInit(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "EncryptInit is not written yet");
}

PyObject *Encrypt(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "Encrypt is not written yet");
}

PyObject *EncryptUpdate(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "EncryptUpdate is not written yet");
}

PyObject *EncryptFinal(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "EncryptFinal is not written yet");
}
