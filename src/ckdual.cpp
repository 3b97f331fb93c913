/* Placeholder until this area is written. */
#include "ck.h"

// Covers the four calls that combine two operations on one piece of data; the ck_functions() check
// comes first in each, so its failure takes precedence over the NotImplementedError that is raised
// otherwise, and no data is processed.
PyObject *DigestEncryptUpdate(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "DigestEncryptUpdate is not written yet");
}

PyObject *DecryptDigestUpdate(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "DecryptDigestUpdate is not written yet");
}

PyObject *SignEncryptUpdate(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "SignEncryptUpdate is not written yet");
}

PyObject *DecryptVerifyUpdate(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "DecryptVerifyUpdate is not written yet");
}
