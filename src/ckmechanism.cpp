/* Placeholder until this area is written. */
#include "ck.h"

int ck_mechanism_from_dict(PyObject *, void *) { ck_set_error(PyExc_NotImplementedError, "not yet"); return 0; }
void ck_mechanism_free(CK_MECHANISM_PTR m) { std::free(m); }
