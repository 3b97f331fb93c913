/* The three shapes of the data operations, each one template over the member
 * of the provider's function list it calls: starting an operation with a
 * mechanism, feeding the provider without output, and fetching output bytes
 * with a size query and a second call. */
#ifndef CK_OPERATIONS_H
#define CK_OPERATIONS_H

#include "ck/ck.h"

#include <type_traits>

/* The function-pointer type of a member of the function list. */
template <auto Member>
using CkMember = std::remove_reference_t<decltype(std::declval<CK_FUNCTION_LIST &>().*Member)>;

template <auto Member, typename... A>
constexpr bool ck_takes = std::is_invocable_v<CkMember<Member>, A...>;

/* (session, mechanism, key), or (session, mechanism) for DigestInit. */
template <auto Member>
PyObject *ck_init(PyObject *args) {
    CK_FUNCTION_LIST_PTR f = ck_functions();
    if (!f) return nullptr;
    CK_SESSION_HANDLE session = 0;
    CkMechanism mechanism; /* released here on every path, parse failures included */
    CK_RV rv;
    if constexpr (ck_takes<Member, CK_SESSION_HANDLE, CK_MECHANISM_PTR>) {
        if (!PyArg_ParseTuple(args, "O&O&", ck_ulong_converter, &session,
                              ck_mechanism_from_dict, mechanism.arg()))
            return nullptr;
        rv = ck_call(f->*Member, session, mechanism.record);
    } else {
        CK_OBJECT_HANDLE key = 0;
        /* The right count taken straight from the tuple: the converters raise
         * what the parser would; any other count goes to the parser for its
         * message.  Saves the format's interpretation, about 30 ns. */
        if (PyTuple_Size(args) == 3) {
            if (!ck_ulong_converter(PyTuple_GetItem(args, 0), &session) ||
                !ck_mechanism_from_dict(PyTuple_GetItem(args, 1), mechanism.arg()) ||
                !ck_ulong_converter(PyTuple_GetItem(args, 2), &key))
                return nullptr;
        } else if (!PyArg_ParseTuple(args, "O&O&O&", ck_ulong_converter, &session,
                              ck_mechanism_from_dict, mechanism.arg(), ck_ulong_converter, &key))
            return nullptr;
        rv = ck_call(f->*Member, session, mechanism.record, key);
    }
    return ck_none_or_raise(rv);
}

/* (session, key) for DigestKey, (session, data, data, signature) for Verify,
 * (session, bytes) for the updates and VerifyFinal. */
template <auto Member>
PyObject *ck_feed(PyObject *args) {
    CK_FUNCTION_LIST_PTR f = ck_functions();
    if (!f) return nullptr;
    CK_SESSION_HANDLE session = 0;
    CK_RV rv;
    if constexpr (ck_takes<Member, CK_SESSION_HANDLE, CK_OBJECT_HANDLE>) {
        CK_OBJECT_HANDLE key = 0;
        if (!PyArg_ParseTuple(args, "O&O&", ck_ulong_converter, &session, ck_ulong_converter,
                              &key))
            return nullptr;
        rv = ck_call(f->*Member, session, key);
    } else if constexpr (ck_takes<Member, CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG>) {
        CkBytes part;
        if (!ck_parse_bytes(args, "O&s*", ck_ulong_converter, &session, part.arg()))
            return nullptr;
        rv = ck_call(f->*Member, session, part.ptr(), part.len());
    } else {
        CkBytes data, signature;
        if (!ck_parse_bytes(args, "O&s*s*", ck_ulong_converter, &session, data.arg(),
                              signature.arg()))
            return nullptr;
        rv = ck_call(f->*Member, session, data.ptr(), data.len(), signature.ptr(),
                     signature.len());
    }
    return ck_none_or_raise(rv);
}

/* (session, input) -> output, or (session) -> output for the final parts.
 * `function` names the provider function in the message about a provider
 * that reports more than the buffer holds; `alloc_message` has one "%s". */
template <auto Member>
PyObject *ck_output(PyObject *args, const char *function, const char *alloc_message) {
    CK_FUNCTION_LIST_PTR f = ck_functions();
    if (!f) return nullptr;
    CkMember<Member> fn = f->*Member;
    CK_SESSION_HANDLE session = 0;
    if constexpr (ck_takes<Member, CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR>) {
        if (!PyArg_ParseTuple(args, "O&", ck_ulong_converter, &session)) return nullptr;
        return ck_fetch_output(function, alloc_message, [&](CK_BYTE_PTR out, CK_ULONG_PTR length) {
            return ck_call(fn, session, out, length);
        });
    } else {
        CkBytes in; /* the caller's own bytes, in place */
        /* Two arguments and bytes-like data taken straight from the tuple, in
         * the parser's order; a str, any other count or data that gives no
         * buffer go to the parser, for its conversion or its message.  Saves
         * the format's interpretation, about 20 ns. */
        PyObject *data = PyTuple_Size(args) == 2 ? PyTuple_GetItem(args, 1) : nullptr;
        if (data && !PyUnicode_Check(data)) {
            if (!ck_ulong_converter(PyTuple_GetItem(args, 0), &session)) return nullptr;
            if (PyObject_GetBuffer(data, in.arg(), PyBUF_SIMPLE) < 0) {
                PyErr_Clear();
                if (!ck_parse_bytes(args, "O&s*", ck_ulong_converter, &session, in.arg()))
                    return nullptr;
            }
        } else if (!ck_parse_bytes(args, "O&s*", ck_ulong_converter, &session, in.arg())) {
            return nullptr;
        }
        return ck_fetch_output(function, alloc_message, [&](CK_BYTE_PTR out, CK_ULONG_PTR length) {
            return ck_call(fn, session, in.ptr(), in.len(), out, length);
        });
    }
}

#endif /* CK_OPERATIONS_H */
