/* Sessions, login, and the notifications the provider sends back. */
#include "ck/ck.h"

#include <cstdint>

/* ---- live sessions ----------------------------------------------------------
 *
 * A session opened with an application object gets a record here, and the
 * record's number is the application pointer the provider stores.  Numbers
 * are never reused, unlike addresses: a late notification for a closed
 * session can never reach a newer one whose record took the same memory.  The
 * record owns a reference to the object until the session is closed, so the
 * script need not keep it alive, and ck_notify accepts only a pointer that is
 * still in the table: a provider that notifies after the close, or for a
 * failed open, reaches nothing that was freed.  Every access holds the
 * interpreter lock. */

struct CkSession {
    CkSession *prev;
    CkSession *next;
    PyObject *application; /* owned */
    uintptr_t number;      /* what the provider holds as the application pointer */
    CK_SESSION_HANDLE handle;
    CK_SLOT_ID slot;
    bool open; /* false while its OpenSession is still in the provider */
};

static CkSession *g_sessions = nullptr;
int g_notify_depth = 0;

static uintptr_t g_session_numbers = 0;

static CkSession *ck_session_register(PyObject *application, CK_SLOT_ID slot) {
    CkSession *s = (CkSession *)std::calloc(1, sizeof(CkSession));
    if (!s) return nullptr;
    s->number = ++g_session_numbers;
    Py_INCREF(application);
    s->application = application;
    s->slot = slot;
    s->next = g_sessions;
    if (g_sessions) g_sessions->prev = s;
    g_sessions = s;
    return s;
}

static void ck_session_unlink(CkSession *s) {
    if (s->prev)
        s->prev->next = s->next;
    else
        g_sessions = s->next;
    if (s->next) s->next->prev = s->prev;
    s->prev = s->next = nullptr;
}

/* Releases records already taken out of the table.  Releasing an object can
 * run any Python code, _ck calls included, so the table must be consistent
 * before the first release. */
static void ck_session_release(CkSession *chain) {
    while (chain) {
        CkSession *next = chain->next;
        PyObject *application = chain->application;
        std::free(chain);
        Py_DECREF(application);
        chain = next;
    }
}

/* Takes every open record that `match` selects out of the table, then
 * releases them.  A record whose OpenSession is still running belongs to that
 * call, which settles it itself. */
template <typename Match>
static void ck_sessions_forget(Match match) {
    CkSession *chain = nullptr;
    for (CkSession *s = g_sessions; s;) {
        CkSession *next = s->next;
        if (s->open && match(s)) {
            ck_session_unlink(s);
            s->next = chain;
            chain = s;
        }
        s = next;
    }
    ck_session_release(chain);
}

void ck_sessions_forget_all() {
    ck_sessions_forget([](const CkSession *) { return true; });
}

/* ---- notifications --------------------------------------------------------- */

/* A new reference to dict[key]; null without an exception when it is missing. */
static PyObject *ck_dict_item(PyObject *dict, CkName &name) {
    PyObject *key = name.get();
    if (!key) return nullptr;
    PyObject *value = PyDict_GetItemWithError(dict, key);
    Py_XINCREF(value);
    return value;
}

static void ck_notify_script(PyObject *application, CK_SESSION_HANDLE session,
                             CK_NOTIFICATION event) {
    static CkName function_key("function"), data_key("data");
    if (!PyDict_Check(application)) return;
    /* Own references: the script's code may change the dictionary. */
    PyRef function(ck_dict_item(application, function_key));
    if (!function) return;
    PyRef data(ck_dict_item(application, data_key));
    if (!data) return;
    PyRef handle(ck_ulong_to_host(session));
    PyRef code(ck_ulong_to_host(event));
    if (!handle || !code) return;
    PyRef result(PyObject_CallFunctionObjArgs(function.get(), handle.get(), code.get(), data.get(),
                                              nullptr));
    if (!result) PyErr_WriteUnraisable(function.get());
}

/* The provider may call this from any thread, and after the session is gone;
 * the script's function cannot cancel anything, so the answer is always 0. */
static CK_RV CK_CALL ck_notify(CK_SESSION_HANDLE session, CK_NOTIFICATION event,
                               CK_VOID_PTR application) {
    if (!application) return CKR_OK; /* opened without an application object */
    PyGILState_STATE gil = PyGILState_Ensure();
    CkSession *s = g_sessions;
    while (s && s->number != (uintptr_t)application) s = s->next;
    if (s) {
        /* Our own reference: the script's function may close this session. */
        PyObject *app = s->application;
        Py_INCREF(app);
        ++g_notify_depth;
        ck_notify_script(app, session, event);
        /* A failed lookup or conversion: reported without the application
         * object, whose repr would show its data. */
        if (PyErr_Occurred()) PyErr_WriteUnraisable(nullptr);
        Py_DECREF(app);
        --g_notify_depth;
    }
    PyGILState_Release(gil);
    return CKR_OK;
}

/* ---- sessions -------------------------------------------------------------- */

PyObject *OpenSession(PyObject *, PyObject *args) {
    CK_FUNCTION_LIST_PTR f = ck_functions();
    if (!f) return nullptr;
    CK_SLOT_ID slot = 0;
    CK_FLAGS flags = 0;
    PyObject *application = nullptr;
    if (!PyArg_ParseTuple(args, "O&O&|O", ck_ulong_converter, &slot, ck_ulong_converter, &flags,
                          &application))
        return nullptr;
    /* Registered before the call: the provider may notify during it. */
    CkSession *record = nullptr;
    if (application && !(record = ck_session_register(application, slot)))
        return ck_no_memory("Can't allocate buffer");
    CK_SESSION_HANDLE handle = 0;
    CK_VOID_PTR number = record ? (CK_VOID_PTR)record->number : nullptr;
    CK_RV rv = ck_call(f->C_OpenSession, slot, flags | CKF_SERIAL_SESSION, number, ck_notify,
                       &handle);
    if (rv != CKR_OK) {
        if (record) {
            ck_session_unlink(record);
            ck_session_release(record);
        }
        return ck_raise_rv(rv);
    }
    if (record) {
        record->handle = handle;
        record->open = true;
    }
    return ck_ulong_to_host(handle);
}

PyObject *CloseSession(PyObject *, PyObject *args) {
    CK_FUNCTION_LIST_PTR f = ck_functions();
    if (!f) return nullptr;
    CK_SESSION_HANDLE session = 0;
    if (!PyArg_ParseTuple(args, "O&", ck_ulong_converter, &session)) return nullptr;
    CK_RV rv = ck_call(f->C_CloseSession, session);
    if (rv != CKR_OK) return ck_raise_rv(rv);
    /* Every record of that handle: an older one whose close we never saw is
     * as dead as the one closed now. */
    ck_sessions_forget([session](const CkSession *s) { return s->handle == session; });
    Py_RETURN_NONE;
}

PyObject *CloseAllSessions(PyObject *, PyObject *args) {
    CK_FUNCTION_LIST_PTR f = ck_functions();
    if (!f) return nullptr;
    CK_SLOT_ID slot = 0;
    if (!PyArg_ParseTuple(args, "O&", ck_ulong_converter, &slot)) return nullptr;
    CK_RV rv = ck_call(f->C_CloseAllSessions, slot);
    if (rv != CKR_OK) return ck_raise_rv(rv);
    ck_sessions_forget([slot](const CkSession *s) { return s->slot == slot; });
    Py_RETURN_NONE;
}

PyObject *GetSessionInfo(PyObject *, PyObject *args) {
    CK_FUNCTION_LIST_PTR f = ck_functions();
    if (!f) return nullptr;
    CK_SESSION_HANDLE session = 0;
    if (!PyArg_ParseTuple(args, "O&", ck_ulong_converter, &session)) return nullptr;
    CK_SESSION_INFO info{};
    CK_RV rv = ck_call(f->C_GetSessionInfo, session, &info);
    if (rv != CKR_OK) return ck_raise_rv(rv);
    CK_DICT_KEYS(keys, "slotID", "state", "flags", "ulDeviceError");
    PyObject *values[] = {ck_ulong_to_host(info.slotID), ck_ulong_to_host(info.state),
                          ck_ulong_to_host(info.flags), ck_ulong_to_host(info.ulDeviceError)};
    return ck_build_dict(keys, values);
}

/* ---- login ------------------------------------------------------------------ */

PyObject *Login(PyObject *, PyObject *args) {
    CK_FUNCTION_LIST_PTR f = ck_functions();
    if (!f) return nullptr;
    CK_SESSION_HANDLE session = 0;
    CK_USER_TYPE user = 0;
    CkBytes pin; /* omitted: the token's own PIN pad collects it */
    if (!ck_parse_bytes(args, "O&O&|s*", ck_ulong_converter, &session, ck_ulong_converter, &user,
                          pin.arg()))
        return nullptr;
    CK_RV rv = ck_call(f->C_Login, session, user, pin.ptr(), pin.len());
    return ck_none_or_raise(rv);
}

PyObject *Logout(PyObject *, PyObject *args) {
    CK_FUNCTION_LIST_PTR f = ck_functions();
    if (!f) return nullptr;
    CK_SESSION_HANDLE session = 0;
    if (!PyArg_ParseTuple(args, "O&", ck_ulong_converter, &session)) return nullptr;
    CK_RV rv = ck_call(f->C_Logout, session);
    return ck_none_or_raise(rv);
}
