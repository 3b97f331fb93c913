/* The provider's random-number generator. */
#include "ck/ck.h"

PyObject *SeedRandom(PyObject *, PyObject *args) {
    CK_FUNCTION_LIST_PTR f = ck_functions();
    if (!f) return nullptr;
    CK_SESSION_HANDLE session = 0;
    CkBytes seed;
    if (!ck_parse_bytes(args, "O&s*", ck_ulong_converter, &session, seed.arg())) return nullptr;
    CK_RV rv = ck_call(f->C_SeedRandom, session, seed.ptr(), seed.len());
    return ck_none_or_raise(rv);
}

PyObject *GenerateRandom(PyObject *, PyObject *args) {
    CK_FUNCTION_LIST_PTR f = ck_functions();
    if (!f) return nullptr;
    CK_SESSION_HANDLE session = 0;
    CK_ULONG count = 0;
    if (!PyArg_ParseTuple(args, "O&O&", ck_ulong_converter, &session, ck_ulong_converter, &count))
        return nullptr;
    /* 2^31 bytes or more (a negative count among them) is refused untried,
     * as on the platform where such a count cannot be allocated. */
    if (count > 0x7FFFFFFFUL) return ck_no_memory("Can't allocate buffer");
    /* The provider fills the result's own storage, zeroed first so bytes it
     * does not write read as zero; a count of 0 still gets a real byte. */
    PyRef result(PyBytes_FromStringAndSize(nullptr, (Py_ssize_t)count));
    if (!result) return ck_no_memory("Can't allocate buffer");
    CK_BYTE spare = 0;
    CK_BYTE_PTR buffer = count ? (CK_BYTE_PTR)PyBytes_AsString(result.get()) : &spare;
    std::memset(buffer, 0, count);
    CK_RV rv = ck_call(f->C_GenerateRandom, session, buffer, count);
    if (rv != CKR_OK) return ck_raise_rv(rv);
    return result.release();
}
