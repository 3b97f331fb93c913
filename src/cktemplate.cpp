/* Placeholder until this area is written. */
#include "ck.h"

AttributeClass ck_attribute_class(CK_ATTRIBUTE_TYPE) { return ATTR_UNSUPPORTED; }
// Nulls *out before raising, so a caller that frees its pointer after the 0 hands ck_template_free
// a null, which std::free accepts.
int ck_template_from_list(PyObject *, CK_ATTRIBUTE_PTR *out) { *out = nullptr; ck_set_error(PyExc_NotImplementedError, "not yet"); return 0; }
void ck_template_free(CK_ATTRIBUTE_PTR array, CK_ULONG) { std::free(array); }
PyObject *ck_template_to_list(CK_ATTRIBUTE_PTR, CK_ULONG) { return ck_set_error(PyExc_NotImplementedError, "not yet"); }
