/* Slot and token management: slots, tokens, mechanisms, token and PIN
 * administration. */
#include "lowlevel/operations.h"

namespace {

/* An identifier list (slots, mechanisms) without the interpreter lock: a
 * count query, an array of that room, the second call; a list that grew in
 * between (a reader plugged in) is asked again, a few times. */
template <typename Call>
PyObject *ll_identifiers(LlCall &call, Call fn) {
    // count is overwritten by the provider on each call, while room keeps the number of entries
    // the array really has. The check after the loop needs both.
    CK_ULONG count = 0, room = 0;
    CkBlock<CK_ULONG> array;
    // An allocation can fail inside run, where no Python exception may be raised because the
    // interpreter lock is released. The failure is noted here and raised once run has returned.
    LlShortage shortage;
    CK_RV rv = call.run([&] {
        // Each round starts over with a fresh count. If the first query says 2 and a third slot
        // appears before the second call, that call gives CKR_BUFFER_TOO_SMALL, and the next round
        // asks again and makes room for 3. Four such rounds in a row end in that same error for
        // the caller.
        for (int attempt = 0; attempt < 4; ++attempt) {
            CK_RV r = fn((CK_ULONG_PTR) nullptr, &count);
            if (r != CKR_OK) return r;
            // The division keeps the byte size of the array within Py_ssize_t. With an 8-byte
            // CK_ULONG the largest count let through is 2^60 - 1. The test stands before allocate,
            // so a larger count never reaches it.
            if (count > (CK_ULONG)PY_SSIZE_T_MAX / sizeof(CK_ULONG) || !array.allocate(count))
                return shortage.fail(count);
            room = count;
            r = fn(array.data(), &count);
            // Success and errors other than a short buffer leave the loop here.
            if (r != CKR_BUFFER_TOO_SMALL) return r;
        }
        // The cast gives this return the same type as the others, which a lambda with a deduced
        // return type requires.
        return (CK_RV)CKR_BUFFER_TOO_SMALL;
    });
    // Tested before rv, because after a shortage rv comes from shortage.fail and not from the
    // provider.
    if (shortage.failed) return shortage.raise("list entries");
    if (rv != CKR_OK) return call.raise(rv);
    // A provider may answer CKR_OK and still report more entries than it was given room for. With
    // room 2 and count 5, building the list would read three entries past the array. A count below
    // room is fine: the list shrank between the calls, and just the entries reported are returned.
    if (count > room)
        return ll_raise_fault(call.function(), "the provider reported %lu entries for room of %lu",
                              (unsigned long)count, (unsigned long)room);
    return ll_ulong_list(array.data(), count);
}

} // namespace

PyObject *ll_GetSlotList(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                         PyObject *kwnames) {
    LL_SIGNATURE(sig, "GetSlotList", 0, "token_present");
    PyObject *v[1];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    // An omitted argument is a null pointer and means false. PyObject_IsTrue may run Python code
    // and fail with -1, so it is done before the call is entered and the lock released.
    int present = v[0] ? PyObject_IsTrue(v[0]) : 0;
    if (present < 0) return nullptr;
    LlCall call((Library *)self, LL_GetSlotList);
    if (!call.enter()) return nullptr;
    auto fn = call.f().C_GetSlotList;
    return ll_identifiers(call, [&](CK_ULONG_PTR list, CK_ULONG_PTR count) {
        // present is reduced to exactly 1 or 0, the two values CK_BBOOL has.
        return fn((CK_BBOOL)(present ? 1 : 0), list, count);
    });
}

PyObject *ll_GetSlotInfo(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                         PyObject *kwnames) {
    LL_SIGNATURE(sig, "GetSlotInfo", 1, "slot");
    return ll_record_of<CK_SLOT_INFO>(
        self, args, nargs, kwnames, sig, LL_GetSlotInfo, false,
        [](const CK_FUNCTION_LIST_3_2 &f, CK_ULONG slot, CK_SLOT_INFO *i) {
            return f.C_GetSlotInfo(slot, i);
        },
        ll_slot_info);
}

PyObject *ll_GetTokenInfo(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                          PyObject *kwnames) {
    LL_SIGNATURE(sig, "GetTokenInfo", 1, "slot");
    return ll_record_of<CK_TOKEN_INFO>(
        self, args, nargs, kwnames, sig, LL_GetTokenInfo, false,
        [](const CK_FUNCTION_LIST_3_2 &f, CK_ULONG slot, CK_TOKEN_INFO *i) {
            return f.C_GetTokenInfo(slot, i);
        },
        ll_token_info);
}

PyObject *ll_GetMechanismList(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                              PyObject *kwnames) {
    LL_SIGNATURE(sig, "GetMechanismList", 1, "slot");
    PyObject *v[1];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SLOT_ID slot;
    if (!ll_ulong(v[0], &slot, "slot")) return nullptr;
    LlCall call((Library *)self, LL_GetMechanismList);
    if (!call.enter()) return nullptr;
    auto fn = call.f().C_GetMechanismList;
    // Mechanism types and slot IDs are both CK_ULONG underneath, so the same helper serves both
    // lists. The lambda may capture slot and fn by reference because the helper has finished with
    // it before this frame ends.
    return ll_identifiers(
        call, [&](CK_ULONG_PTR list, CK_ULONG_PTR count) { return fn(slot, list, count); });
}

PyObject *ll_GetMechanismInfo(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                              PyObject *kwnames) {
    LL_SIGNATURE(sig, "GetMechanismInfo", 2, "slot", "type");
    PyObject *v[2];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SLOT_ID slot;
    CK_MECHANISM_TYPE type;
    // The || stops at the first failure, so type is not converted once slot has raised, and the
    // provider is not called with a half-converted pair.
    if (!ll_ulong(v[0], &slot, "slot") || !ll_ulong(v[1], &type, "type")) return nullptr;
    LlCall call((Library *)self, LL_GetMechanismInfo);
    if (!call.enter()) return nullptr;
    // Zeroed first, so a field the provider leaves unwritten reads as 0 and not as stack contents.
    CK_MECHANISM_INFO info{};
    CK_RV rv = call.run([&] { return call.f().C_GetMechanismInfo(slot, type, &info); });
    if (rv != CKR_OK) return call.raise(rv);
    return ll_mechanism_info(info);
}

/* InitToken(slot, so_pin, label): the label padded with blanks to 32 bytes;
 * a PIN of None asks a token with a PIN pad to collect it. */
PyObject *ll_InitToken(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                       PyObject *kwnames) {
    LL_SIGNATURE(sig, "InitToken", 3, "slot", "so_pin", "label");
    PyObject *v[3];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SLOT_ID slot;
    CkBytes pin, label;
    if (!ll_ulong(v[0], &slot, "slot") || !ll_bytes(v[1], pin, "so_pin", true, true) ||
        !ll_bytes(v[2], label, "label", true))
        return nullptr;
    // The limit counts bytes, not characters: a UTF-8 letter such as é takes two. Exactly 32 bytes
    // are accepted, since the field has no terminating NUL. Without this check the memcpy below
    // would overrun padded.
    if (label.len() > 32) {
        PyErr_SetString(PyExc_ValueError, "a token label has at most 32 bytes");
        return nullptr;
    }
    CK_UTF8CHAR padded[32];
    // Blanks go in first and the label over them, so a 5-byte label leaves 27 blanks behind it.
    // C_InitToken is given no label length, which is why all 32 bytes must be set.
    std::memset(padded, ' ', sizeof padded);
    std::memcpy(padded, label.ptr(), label.len());
    LlCall call((Library *)self, LL_InitToken);
    if (!call.enter()) return nullptr;
    CK_RV rv = call.run([&] { return call.f().C_InitToken(slot, pin.ptr(), pin.len(), padded); });
    return call.none_or_raise(rv);
}

PyObject *ll_InitPIN(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    // Just the session is required; an omitted pin leaves v[1] null, as in GetSlotList.
    LL_SIGNATURE(sig, "InitPIN", 1, "session", "pin");
    PyObject *v[2];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SESSION_HANDLE session;
    CkBytes pin;
    if (!ll_session_arg(v[0], &session) || !ll_bytes(v[1], pin, "pin", true, true))
        return nullptr;
    LlCall call((Library *)self, LL_InitPIN);
    if (!call.enter()) return nullptr;
    call.on_session(session);
    // No slot is passed: the token concerned is the one the session is open on.
    CK_RV rv = call.run([&] { return call.f().C_InitPIN(session, pin.ptr(), pin.len()); });
    return call.none_or_raise(rv);
}

PyObject *ll_SetPIN(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    LL_SIGNATURE(sig, "SetPIN", 1, "session", "old_pin", "new_pin");
    PyObject *v[3];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SESSION_HANDLE session;
    // Both objects live in this frame until run has returned, so the pointers taken from them in
    // the lambda do not outlast their owners.
    CkBytes old_pin, new_pin;
    if (!ll_session_arg(v[0], &session) || !ll_bytes(v[1], old_pin, "old_pin", true, true) ||
        !ll_bytes(v[2], new_pin, "new_pin", true, true))
        return nullptr;
    LlCall call((Library *)self, LL_SetPIN);
    if (!call.enter()) return nullptr;
    call.on_session(session);
    CK_RV rv = call.run([&] {
        return call.f().C_SetPIN(session, old_pin.ptr(), old_pin.len(), new_pin.ptr(),
                                 new_pin.len());
    });
    return call.none_or_raise(rv);
}
