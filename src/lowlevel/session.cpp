/* Session management and login; the operation state of a session. */
#include "lowlevel/operations.h"

// Opens, queries, cancels and closes provider sessions, saves and restores operation state, and
// logs users in and out for Python callers. Arguments are parsed and converted first, so a bad one
// fails before the provider is reached; then enter() must succeed, the provider function runs, and
// its CK_RV becomes a result or an exception. The shared state is the table of session records:
// opening adds a record, closing removes it, and SessionCancel drops what a record keeps for an
// operation. The simplest calls leave all these steps to shared templates, which take the
// function-list member that LL_F names.
#define LL_F(m) &CK_FUNCTION_LIST_3_2::m

// Gives the one callback handed to C_OpenSession for every session, with or without a Python
// notify; the number passed beside it tells the sessions apart.
CK_NOTIFY ll_notify_function();

/* OpenSession(slot, flags=CKF_SERIAL_SESSION, notify=None) -> handle.  The
 * serial flag is always added.  `notify(session, event)` is called for the
 * provider's notifications until the session is closed; the provider holds
 * a number standing for the session's record, never an address. */
PyObject *ll_OpenSession(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                         PyObject *kwnames) {
    // The 1 counts the required arguments, here just slot; an optional one left out arrives as a
    // null entry in v.
    LL_SIGNATURE(sig, "OpenSession", 1, "slot", "flags", "notify");
    PyObject *v[3];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SLOT_ID slot;
    CK_FLAGS flags;
    // A notify left out and an explicit None both become null, so later code has a single test for
    // "no callback".
    PyObject *notify = v[2] && v[2] != Py_None ? v[2] : nullptr;
    if (!ll_ulong(v[0], &slot, "slot") || !ll_ulong_or(v[1], 0, &flags, "flags")) return nullptr;
    // Checked before anything is opened: a bad callback found later would mean closing a live
    // session again.
    if (notify && !PyCallable_Check(notify)) {
        PyErr_SetString(PyExc_TypeError, "notify must be callable");
        return nullptr;
    }
    Library *lib = (Library *)self;
    LlCall call(lib, LL_OpenSession);
    if (!call.enter()) return nullptr;
    /* In the table before the call, with no handle yet: the provider may
     * notify during it. */
    LlSession *record = ll_session_new(slot, notify);
    // Nothing has reached the provider yet, so there is no session to undo.
    if (!record) return nullptr;
    // The number travels in the pointer-sized application argument and is not meant to be
    // dereferenced. Without a notify it is null.
    CK_VOID_PTR number = notify ? (CK_VOID_PTR)record->number : nullptr;
    CK_NOTIFY callback = ll_notify_function();
    CK_SESSION_HANDLE handle = 0;
    CK_RV rv = call.run([&] {
        return call.f().C_OpenSession(slot, flags | CKF_SERIAL_SESSION, number, callback, &handle);
    });
    // No session was opened, so the record made in advance must go before the error is raised, or
    // it would stay in the table without a handle.
    if (rv != CKR_OK) {
        ll_session_discard(record);
        return call.raise(rv);
    }
    // The Python int is made before the record is given its handle, so both steps that can fail
    // share one cleanup. If the int fails, the insert is not tried; once the insert succeeds,
    // nothing further can fail.
    PyRef result(PyLong_FromUnsignedLong(handle));
    if (!result || !ll_session_insert(lib, record, handle)) {
        /* No record, no handle: the provider's session must not outlive this. */
        ll_session_discard(record);
        // The result is ignored: an exception is already set for the first failure, and that is
        // the one the caller should see.
        call.run([&] { return call.f().C_CloseSession(handle); });
        return nullptr;
    }
    return result.release();
}

PyObject *ll_CloseSession(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                          PyObject *kwnames) {
    LL_SIGNATURE(sig, "CloseSession", 1, "session");
    PyObject *v[1];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SESSION_HANDLE session;
    if (!ll_session_arg(v[0], &session)) return nullptr;
    Library *lib = (Library *)self;
    LlCall call(lib, LL_CloseSession);
    if (!call.enter()) return nullptr;
    call.on_session(session); /* waits for a call on it in another thread */
    CK_RV rv = call.run([&] { return call.f().C_CloseSession(session); });
    // Both exempted codes mean that the provider no longer has the session, so the record is
    // dropped as after a success. Any other failure may leave the session open, and its record
    // must stay.
    if (rv != CKR_OK && rv != CKR_SESSION_HANDLE_INVALID && rv != CKR_SESSION_CLOSED)
        return call.raise(rv);
    ll_session_forget(lib, session); /* closed, or gone already */
    // Gets the provider's own code, so closing a session that is already gone still raises, though
    // its record has been forgotten: CKR_SESSION_HANDLE_INVALID passes the test above, loses the
    // record, and raises here.
    return call.none_or_raise(rv);
}

PyObject *ll_CloseAllSessions(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                              PyObject *kwnames) {
    LL_SIGNATURE(sig, "CloseAllSessions", 1, "slot");
    PyObject *v[1];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SLOT_ID slot;
    if (!ll_ulong(v[0], &slot, "slot")) return nullptr;
    Library *lib = (Library *)self;
    LlCall call(lib, LL_CloseAllSessions);
    if (!call.enter()) return nullptr;
    CK_RV rv = call.run([&] { return call.f().C_CloseAllSessions(slot); });
    // On failure the records are left alone, since sessions of the slot may still be open and need
    // them.
    if (rv != CKR_OK) return call.raise(rv);
    // Finds the records by the slot that OpenSession stored in them; sessions on other slots keep
    // theirs.
    ll_session_forget_slot(lib, slot);
    Py_RETURN_NONE;
}

PyObject *ll_GetSessionInfo(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                            PyObject *kwnames) {
    LL_SIGNATURE(sig, "GetSessionInfo", 1, "session");
    // The helper does the parsing, the call and the error handling. The lambda only picks the
    // function to run, and ll_session_info turns the filled structure into the Python result.
    return ll_record_of<CK_SESSION_INFO>(
        self, args, nargs, kwnames, sig, LL_GetSessionInfo, true,
        [](const CK_FUNCTION_LIST_3_2 &f, CK_ULONG session, CK_SESSION_INFO *i) {
            return f.C_GetSessionInfo(session, i);
        },
        ll_session_info);
}

namespace {

/* The operations each flag of C_SessionCancel names. */
const struct {
    // Not unique in the table: CKF_VERIFY has two rows, because it covers both the ordinary
    // verification and the one that is given its signature at the start.
    CK_FLAGS flag;
    // The operation under which the session record holds the objects its Init was given.
    LlOperation op;
} ll_cancelled[] = {
    {CKF_ENCRYPT, LL_OP_ENCRYPT},
    {CKF_DECRYPT, LL_OP_DECRYPT},
    {CKF_DIGEST, LL_OP_DIGEST},
    {CKF_SIGN, LL_OP_SIGN},
    {CKF_SIGN_RECOVER, LL_OP_SIGN_RECOVER},
    {CKF_VERIFY, LL_OP_VERIFY},
    {CKF_VERIFY, LL_OP_VERIFY_SIGNATURE},
    {CKF_VERIFY_RECOVER, LL_OP_VERIFY_RECOVER},
    {CKF_MESSAGE_ENCRYPT, LL_OP_MESSAGE_ENCRYPT},
    {CKF_MESSAGE_DECRYPT, LL_OP_MESSAGE_DECRYPT},
    {CKF_MESSAGE_SIGN, LL_OP_MESSAGE_SIGN},
    {CKF_MESSAGE_VERIFY, LL_OP_MESSAGE_VERIFY},
};

} // namespace

/* SessionCancel(session, flags=0): the operations cancelled let go of what
 * their Init kept, as if they had ended. */
PyObject *ll_SessionCancel(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                           PyObject *kwnames) {
    LL_SIGNATURE(sig, "SessionCancel", 1, "session", "flags");
    PyObject *v[2];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SESSION_HANDLE session;
    CK_FLAGS flags;
    // Flags left out become 0, which matches no row of the table, so nothing kept is dropped.
    if (!ll_session_arg(v[0], &session) || !ll_ulong_or(v[1], 0, &flags, "flags")) return nullptr;
    Library *lib = (Library *)self;
    LlCall call(lib, LL_SessionCancel);
    if (!call.enter()) return nullptr;
    call.on_session(session);
    CK_RV rv = call.run([&] { return call.f().C_SessionCancel(session, flags); });
    // After a failure the operations may still be active and using what was kept, so nothing is
    // released.
    if (rv != CKR_OK) return call.raise(rv);
    // Keeping nullptr releases what was held for that operation. The loop does not stop at the
    // first match: CKF_SIGN | CKF_VERIFY clears three entries, LL_OP_SIGN, LL_OP_VERIFY and
    // LL_OP_VERIFY_SIGNATURE. A bit without a row still goes to the provider but releases nothing
    // here.
    for (const auto &c : ll_cancelled)
        if (flags & c.flag) ll_session_keep(lib, session, c.op, nullptr);
    Py_RETURN_NONE;
}

PyObject *ll_GetOperationState(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                               PyObject *kwnames) {
    LL_SIGNATURE(sig, "GetOperationState", 1, "session");
    PyObject *v[1];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SESSION_HANDLE session;
    if (!ll_session_arg(v[0], &session)) return nullptr;
    LlCall call((Library *)self, LL_GetOperationState);
    if (!call.enter()) return nullptr;
    call.on_session(session);
    // Taken out once so that the inner lambda has just the buffer and length shape that fill()
    // works with.
    auto fn = call.f().C_GetOperationState;
    LlOutput out;
    // The whole of fill() happens inside one run(), so sizing and fetching the state are not split
    // over separate runs. The code is not tested here because finish() handles both success and
    // failure.
    CK_RV rv = call.run(
        [&] { return out.fill([&](CK_BYTE_PTR b, CK_ULONG_PTR n) { return fn(session, b, n); }); });
    return out.finish(rv, LL_GetOperationState);
}

PyObject *ll_SetOperationState(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                               PyObject *kwnames) {
    // Only session and state are required. A key left out becomes CK_INVALID_HANDLE, which tells
    // the provider that no such key is supplied.
    LL_SIGNATURE(sig, "SetOperationState", 2, "session", "state", "encryption_key",
                 "authentication_key");
    PyObject *v[4];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SESSION_HANDLE session;
    // Must outlive run(), since the lambda reads its pointer and length only when the provider is
    // called.
    CkBytes state;
    CK_OBJECT_HANDLE encryption_key, authentication_key;
    if (!ll_session_arg(v[0], &session) || !ll_bytes(v[1], state, "state") ||
        !ll_ulong_or(v[2], CK_INVALID_HANDLE, &encryption_key, "encryption_key") ||
        !ll_ulong_or(v[3], CK_INVALID_HANDLE, &authentication_key, "authentication_key"))
        return nullptr;
    LlCall call((Library *)self, LL_SetOperationState);
    if (!call.enter()) return nullptr;
    call.on_session(session);
    CK_RV rv = call.run([&] {
        return call.f().C_SetOperationState(session, state.ptr(), state.len(), encryption_key,
                                            authentication_key);
    });
    return call.none_or_raise(rv);
}

/* Login(session, user, pin=None): a PIN of None asks a token with a PIN
 * pad to collect it. */
PyObject *ll_Login(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    LL_SIGNATURE(sig, "Login", 2, "session", "user", "pin");
    PyObject *v[3];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SESSION_HANDLE session;
    CK_USER_TYPE user;
    // Declared at function level because the lambda uses its pointer and length during run().
    CkBytes pin;
    if (!ll_session_arg(v[0], &session) || !ll_ulong(v[1], &user, "user") ||
        !ll_bytes(v[2], pin, "pin", true, true))
        return nullptr;
    LlCall call((Library *)self, LL_Login);
    if (!call.enter()) return nullptr;
    call.on_session(session);
    CK_RV rv = call.run([&] { return call.f().C_Login(session, user, pin.ptr(), pin.len()); });
    return call.none_or_raise(rv);
}

PyObject *ll_LoginUser(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                       PyObject *kwnames) {
    LL_SIGNATURE(sig, "LoginUser", 4, "session", "user", "pin", "username");
    PyObject *v[4];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SESSION_HANDLE session;
    CK_USER_TYPE user;
    CkBytes pin, username;
    // The tests run left to right and stop at the first bad argument, whose exception is the one
    // raised. The pin may be None, as in Login, but it has to be passed explicitly because all
    // four arguments are required.
    if (!ll_session_arg(v[0], &session) || !ll_ulong(v[1], &user, "user") ||
        !ll_bytes(v[2], pin, "pin", true, true) || !ll_bytes(v[3], username, "username", true))
        return nullptr;
    LlCall call((Library *)self, LL_LoginUser);
    if (!call.enter()) return nullptr;
    call.on_session(session);
    CK_RV rv = call.run([&] {
        return call.f().C_LoginUser(session, user, pin.ptr(), pin.len(), username.ptr(),
                                    username.len());
    });
    return call.none_or_raise(rv);
}

PyObject *ll_Logout(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    LL_SIGNATURE(sig, "Logout", 1, "session");
    // No operation is named in the template arguments, unlike the calls that end one, so this
    // releases nothing kept for an Init.
    return ll_session_only<LL_Logout, LL_F(C_Logout)>(self, args, nargs, kwnames, sig);
}

PyObject *ll_GetFunctionStatus(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                               PyObject *kwnames) {
    LL_SIGNATURE(sig, "GetFunctionStatus", 1, "session");
    // A leftover of the parallel functions of old: a conforming provider answers
    // CKR_FUNCTION_NOT_PARALLEL, so an exception is the normal outcome.
    return ll_session_only<LL_GetFunctionStatus, LL_F(C_GetFunctionStatus)>(self, args, nargs,
                                                                            kwnames, sig);
}

PyObject *ll_CancelFunction(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                            PyObject *kwnames) {
    LL_SIGNATURE(sig, "CancelFunction", 1, "session");
    return ll_session_only<LL_CancelFunction, LL_F(C_CancelFunction)>(self, args, nargs, kwnames,
                                                                      sig);
}

PyObject *ll_GetSessionValidationFlags(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                       PyObject *kwnames) {
    LL_SIGNATURE(sig, "GetSessionValidationFlags", 2, "session", "type");
    PyObject *v[2];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SESSION_HANDLE session;
    CK_SESSION_VALIDATION_FLAGS_TYPE type;
    if (!ll_session_arg(v[0], &session) || !ll_ulong(v[1], &type, "type")) return nullptr;
    LlCall call((Library *)self, LL_GetSessionValidationFlags);
    if (!call.enter()) return nullptr;
    call.on_session(session);
    CK_FLAGS flags = 0;
    CK_RV rv = call.run([&] { return call.f().C_GetSessionValidationFlags(session, type, &flags); });
    // flags is meaningful only after CKR_OK; on failure its initial 0 must not pass for an answer.
    if (rv != CKR_OK) return call.raise(rv);
    return PyLong_FromUnsignedLong(flags);
}
