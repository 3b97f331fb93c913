/* Placeholder until this area is written. */
#include "ck.h"

// Raises NotImplementedError for generating, wrapping, unwrapping and deriving keys, after a
// ck_functions() check that returns nullptr on null; the arguments are not looked at, and no key
// handle is ever produced, so callers get an exception and not an empty result.
PyObject *GenerateKey(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "GenerateKey is not written yet");
}

PyObject *GenerateKeyPair(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "GenerateKeyPair is not written yet");
}

PyObject *WrapKey(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "WrapKey is not written yet");
}

PyObject *UnwrapKey(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "UnwrapKey is not written yet");
}

PyObject *DeriveKey(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "DeriveKey is not written yet");
}
