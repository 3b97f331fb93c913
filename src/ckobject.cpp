/* Placeholder until this area is written. */
#include "ck.h"

// Answers the object calls, from creation and attributes to searching, with a NotImplementedError
// that names the function, provided ck_functions() does not return null first; no template or
// handle is read, and no object on the token is touched.
PyObject *CreateObject(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "CreateObject is not written yet");
}

PyObject *CopyObject(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "CopyObject is not written yet");
}

PyObject *DestroyObject(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "DestroyObject is not written yet");
}

PyObject *GetObjectSize(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "GetObjectSize is not written yet");
}

PyObject *GetAttributeValue(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "GetAttributeValue is not written yet");
}

PyObject *SetAttributeValue(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "SetAttributeValue is not written yet");
}

// The three search calls keep no state between them: FindObjects and FindObjectsFinal raise the
// same kind of error whether or not this one was called before, so the order of the calls makes no
// difference to the result.
PyObject *FindObjectsInit(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "FindObjectsInit is not written yet");
}

PyObject *FindObjects(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "FindObjects is not written yet");
}

PyObject *FindObjectsFinal(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "FindObjectsFinal is not written yet");
}
