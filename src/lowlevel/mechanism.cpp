/* Mechanisms: an int, or an object with a parameter record of its own. */
#include "lowlevel/lowlevel.h"

bool ll_mechanism(PyObject *obj, LlMechanism &out) {
    CK_MECHANISM_TYPE type;
    if (!ll_ulong(obj, &type, "mechanism")) return false;
    out.record = CK_MECHANISM{type, nullptr, 0};
    return true;
}

bool ll_message_parameter(PyObject *obj, LlMessageParameter &out) {
    if (!obj || obj == Py_None) return true;
    if (!ll_bytes(obj, out.bytes, "parameter")) return false;
    out.pointer = out.bytes.ptr();
    out.length = out.bytes.len();
    return true;
}

int ll_mechanisms_init(PyObject *, LlState *) { return 0; }
