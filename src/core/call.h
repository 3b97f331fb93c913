/* Calling a provider: a member the provider left null is never called, and
 * the two size-query shapes of the standard (bytes out, identifiers out) are
 * written once.  What a failure raises is each extension's own, so the
 * fetches take an `errors` object with these members:
 *
 *   PyObject *code(CK_RV rv) const;                      a non-zero answer
 *   PyObject *no_memory(CK_ULONG count) const;           nothing that size can be had
 *   PyObject *overrun(CK_ULONG reported, CK_ULONG room) const;
 *                                         the provider claims more than it was given
 *
 * and, for lists, `CK_ULONG max_count` (the longest list it takes),
 * `no_list(count)` (no list that long), `no_array(count)` (no array for the
 * provider to fill) and `item(v)` (the host form of one identifier).  Each
 * returns nullptr with an exception set. */
#ifndef CORE_CALL_H
#define CORE_CALL_H

#include "core/owners.h"
#include "cryptoki/constants.h"

/* A null member answers as a provider that does not support the function. */
template <typename F, typename... A>
inline CK_RV ck_call(F fn, A... args) {
    return fn ? fn(args...) : CKR_FUNCTION_NOT_SUPPORTED;
}

/* The same with the interpreter lock released for the provider's time, so
 * other threads run while a token works or waits.  Nothing of the
 * interpreter may be touched by `args` during the call. */
template <typename F, typename... A>
inline CK_RV ck_call_unlocked(F fn, A... args) {
    if (!fn) return CKR_FUNCTION_NOT_SUPPORTED;
    CK_RV rv;
    Py_BEGIN_ALLOW_THREADS
    rv = fn(args...);
    Py_END_ALLOW_THREADS
    return rv;
}

/* None for CKR_OK, else the code raised: the ending of every call that
 * returns nothing. */
template <typename Errors>
inline PyObject *ck_none_or_raise(const Errors &errors, CK_RV rv) {
    if (rv != CKR_OK) return errors.code(rv);
    Py_RETURN_NONE;
}

/* Size query with a null buffer, a zero-filled buffer of exactly the reported
 * size, the second call, and the bytes the second call stored.  `call` is
 * invoked as call(CK_BYTE_PTR buffer, CK_ULONG_PTR length) -> CK_RV.
 * The buffer is the result's own storage, so an output costs one allocation
 * and no copy unless the second call stored fewer bytes than the query
 * reported (a separate block and a copy made a 1 MiB Encrypt cost some forty
 * times the provider's own work, page faults mostly). */
template <typename Errors, typename Call>
PyObject *ck_fetch_bytes(const Errors &errors, Call call) {
    CK_ULONG length = 0;
    CK_RV rv = call((CK_BYTE_PTR) nullptr, &length);
    if (rv != CKR_OK) return errors.code(rv);
    PyRef result;
    CK_BYTE spare = 0; /* a reported 0 still gets a real buffer */
    CK_BYTE_PTR buffer = &spare;
    if (length) {
        if (length <= (CK_ULONG)PY_SSIZE_T_MAX)
            result.reset(PyBytes_FromStringAndSize(nullptr, (Py_ssize_t)length));
        if (!result) return errors.no_memory(length);
        buffer = (CK_BYTE_PTR)PyBytes_AsString(result.get());
        std::memset(buffer, 0, length);
    }
    CK_ULONG room = length;
    rv = call(buffer, &length);
    if (rv != CKR_OK) return errors.code(rv);
    if (length > room) return errors.overrun(length, room);
    if (length == room && result) return result.release();
    return PyBytes_FromStringAndSize((const char *)buffer, (Py_ssize_t)length);
}

/* The sibling for identifier lists (slots, mechanisms): a count query with a
 * null array, an array of exactly that room, the second call, and a list of
 * exactly the identifiers that call delivered.  `call` is invoked as
 * call(CK_ULONG_PTR array, CK_ULONG_PTR count) -> CK_RV.  A provider that
 * reports more than the array holds is at fault: the list is full after
 * `room` items and nothing beyond the array is read. */
template <typename Errors, typename Call>
PyObject *ck_fetch_list(const Errors &errors, Call call) {
    CK_ULONG count = 0;
    CK_RV rv = call((CK_ULONG_PTR) nullptr, &count);
    if (rv != CKR_OK) return errors.code(rv);
    if (count > errors.max_count) return errors.no_list(count);
    PyRef list(PyList_New((Py_ssize_t)count));
    if (!list) return errors.no_list(count);
    if (count == 0) return list.release();
    /* Lists of a few slots or mechanisms, the usual case, need no heap. */
    CK_ULONG small[32] = {};
    CkBlock<CK_ULONG> heap;
    CK_ULONG *array = small;
    if (count > sizeof small / sizeof small[0]) {
        if (!heap.allocate(count)) return errors.no_array(count);
        array = heap.data();
    }
    CK_ULONG room = count;
    rv = call(array, &count);
    if (rv != CKR_OK) return errors.code(rv);
    CK_ULONG n = count < room ? count : room;
    for (CK_ULONG i = 0; i < n; ++i) {
        PyObject *item = errors.item(array[i]);
        if (!item) return nullptr;
        PyList_SetItem(list.get(), (Py_ssize_t)i, item);
    }
    if (count > room) return errors.overrun(count, room);
    /* Fewer than announced (a token removed in between): no empty places. */
    if (n < room && PyList_SetSlice(list.get(), (Py_ssize_t)n, (Py_ssize_t)room, nullptr) < 0)
        return nullptr;
    return list.release();
}

#endif /* CORE_CALL_H */
