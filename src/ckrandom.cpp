/* Placeholder until this area is written. */
#include "ck.h"

// Both random number calls check ck_functions() and then raise NotImplementedError, so no seed is
// consumed and no bytes are returned.
PyObject *SeedRandom(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "SeedRandom is not written yet");
}

PyObject *GenerateRandom(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "GenerateRandom is not written yet");
}
