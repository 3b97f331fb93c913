/* Placeholder until this area is written. */
#include "ck.h"

// Stands in for the five digest calls: each one first asks ck_functions() and returns nullptr if
// that gives null, then raises NotImplementedError under its own name, without reading its
// arguments, so no digest state is started or changed by any of them.
PyObject *DigestInit(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "DigestInit is not written yet");
}

PyObject *Digest(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "Digest is not written yet");
}

PyObject *DigestUpdate(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "DigestUpdate is not written yet");
}

PyObject *DigestKey(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "DigestKey is not written yet");
}

PyObject *DigestFinal(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "DigestFinal is not written yet");
}
