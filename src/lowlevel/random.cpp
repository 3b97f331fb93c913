/* Random number generation. */
#include "lowlevel/operations.h"

PyObject *ll_SeedRandom(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                        PyObject *kwnames) {
    LL_SIGNATURE(sig, "SeedRandom", 2, "session", "seed");
    PyObject *v[2];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SESSION_HANDLE session;
    CkBytes seed;
    if (!ll_session_arg(v[0], &session) || !ll_bytes(v[1], seed, "seed")) return nullptr;
    LlCall call((Library *)self, LL_SeedRandom);
    if (!call.enter()) return nullptr;
    call.on_session(session);
    CK_RV rv = call.run([&] { return call.f().C_SeedRandom(session, seed.ptr(), seed.len()); });
    return call.none_or_raise(rv);
}

/* GenerateRandom(session, length) -> bytes, made before the call and filled
 * by the provider in place; a length that cannot be had is a MemoryError
 * without a call. */
PyObject *ll_GenerateRandom(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                            PyObject *kwnames) {
    LL_SIGNATURE(sig, "GenerateRandom", 2, "session", "length");
    PyObject *v[2];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SESSION_HANDLE session;
    CK_ULONG length;
    if (!ll_session_arg(v[0], &session) || !ll_ulong(v[1], &length, "length")) return nullptr;
    PyRef result;
    if (length <= (CK_ULONG)PY_SSIZE_T_MAX / 2)
        result.reset(PyBytes_FromStringAndSize(nullptr, (Py_ssize_t)length));
    if (!result) {
        PyErr_Clear();
        return ll_no_memory("random bytes", length);
    }
    /* Zeroed: bytes a provider fails to write must not be what memory held. */
    CK_BYTE_PTR buffer = (CK_BYTE_PTR)PyBytes_AsString(result.get());
    std::memset(buffer, 0, length);
    LlCall call((Library *)self, LL_GenerateRandom);
    if (!call.enter()) return nullptr;
    call.on_session(session);
    CK_RV rv = call.run([&] { return call.f().C_GenerateRandom(session, buffer, length); });
    if (rv != CKR_OK) return call.raise(rv);
    return result.release();
}
