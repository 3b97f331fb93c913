/* Message digesting, single- and multi-part. */
#include "ck/operations.h"

// C_DigestInit takes no key, so ck_init compiles to its (session, mechanism) branch here.
PyObject *DigestInit(PyObject *, PyObject *args) {
    return ck_init<&CK_FUNCTION_LIST::C_DigestInit>(args);
}

PyObject *Digest(PyObject *, PyObject *args) {
    return ck_output<&CK_FUNCTION_LIST::C_Digest>(
        args, "C_Digest", "calloc(1,%s): Can't allocate digest buffer!");
}

PyObject *DigestUpdate(PyObject *, PyObject *args) {
    return ck_feed<&CK_FUNCTION_LIST::C_DigestUpdate>(args);
}

// The second argument is a key handle, not data: ck_feed picks its branch from the signature of
// C_DigestKey and converts the value as a CK_ULONG.
PyObject *DigestKey(PyObject *, PyObject *args) {
    return ck_feed<&CK_FUNCTION_LIST::C_DigestKey>(args);
}

PyObject *DigestFinal(PyObject *, PyObject *args) {
    return ck_output<&CK_FUNCTION_LIST::C_DigestFinal>(
        args, "C_DigestFinal", "calloc(1,%s): Can't allocate digest buffer!");
}
