/* Placeholder until this area is written. */
#include "ck.h"

// Defines the notification depth counter, which starts at 0 and is not changed here, an empty
// ck_sessions_forget_all(), and the session and login calls. Those return nullptr when
// ck_functions() gives null and raise NotImplementedError otherwise, so no session is opened or
// recorded and there is nothing for the empty function to forget.
int g_notify_depth = 0;
void ck_sessions_forget_all() {}

PyObject *OpenSession(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "OpenSession is not written yet");
}

PyObject *CloseSession(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "CloseSession is not written yet");
}

PyObject *CloseAllSessions(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "CloseAllSessions is not written yet");
}

PyObject *GetSessionInfo(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "GetSessionInfo is not written yet");
}

PyObject *Login(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "Login is not written yet");
}

PyObject *Logout(PyObject *, PyObject *) {
    if (!ck_functions()) return nullptr;
    return ck_set_error(PyExc_NotImplementedError, "Logout is not written yet");
}
