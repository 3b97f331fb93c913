/* Binding to one provider library at a time, and the library-level calls. */
#include "ck/ck.h"

#include <cstddef>

#include "core/loader.h"

/* ---- binding -------------------------------------------------------------- */

/* The loader's own reason goes into a note on the pending exception, so the
 * traceback says why a path did not load while the message stays the one
 * scripts match on. */
static PyObject *ck_loader_failure(const char *message, const char *reason) {
    ck_set_error(PyExc_Exception, "%s", message);
    if (!reason) return nullptr;
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    PyRef added(value ? PyObject_CallMethod(value, "add_note", "s", reason) : nullptr);
    if (!added) PyErr_Clear(); /* the note is a courtesy; the error stands */
    PyErr_Restore(type, value, traceback);
    return nullptr;
}

PyObject *OpenLibrary(PyObject *, PyObject *args) {
    PyObject *path = nullptr; /* bytes, from str, bytes or os.PathLike */
    if (!PyArg_ParseTuple(args, "O&", PyUnicode_FSConverter, &path)) return nullptr;
    PyRef path_owner(path);
    if (g_functions) return ck_set_error(PyExc_RuntimeError, "Library already opened!");
    if (g_library) { /* loaded without a list by an earlier attempt: start afresh */
        ck_loader_close(g_library);
        g_library = nullptr;
    }
    g_library = ck_loader_open(PyBytes_AsString(path));
    if (!g_library) return ck_loader_failure("Cannot load PKCS#11 library", ck_loader_error());

    auto entry = ck_loader_function<CK_C_GetFunctionList>(g_library, "C_GetFunctionList");
    if (!entry) {
        ck_loader_close(g_library);
        g_library = nullptr;
        g_functions = nullptr;
        return ck_loader_failure("Cannot find PKCS#11 entry point",
                                 "the library exports no C_GetFunctionList: it is not a "
                                 "PKCS#11 provider");
    }
    CK_RV rv = entry(&g_functions);
    return ck_none_or_raise(rv);
}

PyObject *CloseLibrary(PyObject *, PyObject *) {
    /* Unloading under the provider's own code would pull it from under its
     * feet when it returns from the notification. */
    if (g_notify_depth > 0)
        return ck_set_error(PyExc_RuntimeError,
                            "CloseLibrary() can't be called from inside a notification");
    void *library = g_library;
    g_library = nullptr;
    g_functions = nullptr;
    if (library) ck_loader_close(library);
    ck_sessions_forget_all();
    Py_RETURN_NONE;
}

/* ---- library-level calls ---------------------------------------------------- */

PyObject *Initialize(PyObject *, PyObject *) {
    CK_FUNCTION_LIST_PTR f = ck_functions();
    if (!f) return nullptr;
    CK_RV rv = ck_call(f->C_Initialize, (CK_VOID_PTR) nullptr);
    return ck_none_or_raise(rv);
}

PyObject *Finalize(PyObject *, PyObject *) {
    CK_FUNCTION_LIST_PTR f = ck_functions();
    if (!f) return nullptr;
    CK_RV rv = ck_call(f->C_Finalize, (CK_VOID_PTR) nullptr);
    if (rv != CKR_OK) return ck_raise_rv(rv);
    ck_sessions_forget_all(); /* the provider closed every session */
    Py_RETURN_NONE;
}

PyObject *GetInfo(PyObject *, PyObject *) {
    CK_FUNCTION_LIST_PTR f = ck_functions();
    if (!f) return nullptr;
    CK_INFO info{}; /* zero-filled, as every record the provider fills */
    CK_RV rv = ck_call(f->C_GetInfo, &info);
    if (rv != CKR_OK) return ck_raise_rv(rv);
    CK_DICT_KEYS(keys, "cryptokiVersion", "manufacturerID", "libraryDescription",
                 "libraryVersion");
    PyObject *values[] = {ck_version(info.cryptokiVersion), ck_text(info.manufacturerID),
                          ck_text(info.libraryDescription), ck_version(info.libraryVersion)};
    return ck_build_dict(keys, values);
}

PyObject *GetFunctionList(PyObject *, PyObject *) {
    CK_FUNCTION_LIST_PTR f = ck_functions();
    if (!f) return nullptr;
    struct Member {
        const char *name;
        size_t offset;
    };
#define CK_MEMBER_ROW(name) {#name, offsetof(CK_FUNCTION_LIST, C_##name)},
    static const Member members[] = {CK_PROVIDER_FUNCTIONS(CK_MEMBER_ROW)};
#undef CK_MEMBER_ROW
    PyRef dict(PyDict_New());
    if (!dict) return ck_no_memory("Can't create a function dictionary");
    for (const Member &m : members) {
        void *address;
        std::memcpy(&address, (const char *)f + m.offset, sizeof address);
        if (!address) continue;
        PyRef value(PyLong_FromSsize_t((Py_ssize_t)(intptr_t)address));
        if (!value || PyDict_SetItemString(dict.get(), m.name, value.get()) < 0) return nullptr;
    }
    return dict.release();
}
