/* Objects and search: create, copy, destroy, size, attributes, and the
 * three-step search.  The provider keeps objects and search state; each
 * function is one provider call around an attribute template or a handle
 * buffer that it releases on every path. */
#include "ck/ck.h"

/* (session, object, template or None): CopyObject, GetAttributeValue and
 * SetAttributeValue; the template is counted and converted before any call. */
static bool ck_object_template(PyObject *args, CK_SESSION_HANDLE &session,
                               CK_OBJECT_HANDLE &object, CkTemplate &t) {
    PyObject *tmpl;
    return PyArg_ParseTuple(args, "O&O&O", ck_ulong_converter, &session, ck_ulong_converter,
                            &object, &tmpl) &&
           t.convert(tmpl);
}

PyObject *CreateObject(PyObject *, PyObject *args) {
    CK_FUNCTION_LIST_PTR f = ck_functions();
    if (!f) return nullptr;
    CK_SESSION_HANDLE session;
    PyObject *tmpl;
    if (!PyArg_ParseTuple(args, "O&O", ck_ulong_converter, &session, &tmpl)) return nullptr;
    CkTemplate t;
    if (!t.convert(tmpl)) return nullptr;
    CK_OBJECT_HANDLE object = 0;
    CK_RV rv = ck_call(f->C_CreateObject, session, t.array(), t.count, &object);
    if (rv != CKR_OK) return ck_raise_rv(rv);
    return ck_ulong_to_host(object);
}

PyObject *CopyObject(PyObject *, PyObject *args) {
    CK_FUNCTION_LIST_PTR f = ck_functions();
    if (!f) return nullptr;
    CK_SESSION_HANDLE session;
    CK_OBJECT_HANDLE object;
    CkTemplate t;
    if (!ck_object_template(args, session, object, t)) return nullptr;
    CK_OBJECT_HANDLE copy = 0;
    CK_RV rv = ck_call(f->C_CopyObject, session, object, t.array(), t.count, &copy);
    if (rv != CKR_OK) return ck_raise_rv(rv);
    return ck_ulong_to_host(copy);
}

PyObject *DestroyObject(PyObject *, PyObject *args) {
    CK_FUNCTION_LIST_PTR f = ck_functions();
    if (!f) return nullptr;
    CK_SESSION_HANDLE session;
    CK_OBJECT_HANDLE object;
    if (!PyArg_ParseTuple(args, "O&O&", ck_ulong_converter, &session, ck_ulong_converter,
                          &object))
        return nullptr;
    CK_RV rv = ck_call(f->C_DestroyObject, session, object);
    return ck_none_or_raise(rv);
}

PyObject *GetObjectSize(PyObject *, PyObject *args) {
    CK_FUNCTION_LIST_PTR f = ck_functions();
    if (!f) return nullptr;
    CK_SESSION_HANDLE session;
    CK_OBJECT_HANDLE object;
    if (!PyArg_ParseTuple(args, "O&O&", ck_ulong_converter, &session, ck_ulong_converter,
                          &object))
        return nullptr;
    CK_ULONG size = 0;
    CK_RV rv = ck_call(f->C_GetObjectSize, session, object, &size);
    if (rv != CKR_OK) return ck_raise_rv(rv);
    return ck_ulong_to_host(size);
}

PyObject *GetAttributeValue(PyObject *, PyObject *args) {
    CK_FUNCTION_LIST_PTR f = ck_functions();
    if (!f) return nullptr;
    CK_SESSION_HANDLE session;
    CK_OBJECT_HANDLE object;
    CkTemplate t;
    if (!ck_object_template(args, session, object, t)) return nullptr;
    /* Every non-zero code raises, also those that come with a partly filled
     * template (sensitive, invalid type, buffer too small): no partial list. */
    CK_RV rv = ck_call(f->C_GetAttributeValue, session, object, t.array(), t.count);
    if (rv != CKR_OK) return ck_raise_rv(rv);
    return ck_template_to_list(t);
}

PyObject *SetAttributeValue(PyObject *, PyObject *args) {
    CK_FUNCTION_LIST_PTR f = ck_functions();
    if (!f) return nullptr;
    CK_SESSION_HANDLE session;
    CK_OBJECT_HANDLE object;
    CkTemplate t;
    if (!ck_object_template(args, session, object, t)) return nullptr;
    CK_RV rv = ck_call(f->C_SetAttributeValue, session, object, t.array(), t.count);
    return ck_none_or_raise(rv);
}

PyObject *FindObjectsInit(PyObject *, PyObject *args) {
    CK_FUNCTION_LIST_PTR f = ck_functions();
    if (!f) return nullptr;
    CK_SESSION_HANDLE session;
    PyObject *tmpl;
    if (!PyArg_ParseTuple(args, "O&O", ck_ulong_converter, &session, &tmpl)) return nullptr;
    CkTemplate t;
    if (!t.convert(tmpl)) return nullptr;
    CK_RV rv = ck_call(f->C_FindObjectsInit, session, t.array(), t.count);
    return ck_none_or_raise(rv);
}

PyObject *FindObjects(PyObject *, PyObject *args) {
    CK_FUNCTION_LIST_PTR f = ck_functions();
    if (!f) return nullptr;
    CK_SESSION_HANDLE session;
    CK_ULONG maximum;
    if (!PyArg_ParseTuple(args, "O&O&", ck_ulong_converter, &session, ck_ulong_converter,
                          &maximum))
        return nullptr;
    /* A count of 2^31 handles or more is refused on every platform, as on
     * the 32-bit one where no such buffer can exist; nothing is tried. */
    if (maximum > 0x7FFFFFFFUL)
        return ck_no_memory("Can't allocate object list of %s elements",
                            ck_num_text(maximum).text);
    /* The usual batch fits the stack; larger ones get a block of their own. */
    CK_OBJECT_HANDLE local[64];
    CkBlock<CK_OBJECT_HANDLE> block;
    CK_OBJECT_HANDLE *handles = local;
    if (maximum > sizeof local / sizeof local[0]) {
        if (!block.allocate(maximum))
            return ck_no_memory("Can't allocate object list of %s elements",
                                ck_num_text(maximum).text);
        handles = block.data();
    } else {
        std::memset(local, 0, sizeof local);
    }
    CK_ULONG found = 0;
    CK_RV rv = ck_call(f->C_FindObjects, session, handles, maximum, &found);
    if (rv != CKR_OK) return ck_raise_rv(rv);
    /* A provider that claims more than the buffer holds gets its first
     * `maximum` handles read, never what lies beyond. */
    if (found > maximum) found = maximum;
    if (found == 0) Py_RETURN_NONE;
    PyRef list(PyList_New((Py_ssize_t)found));
    if (!list) return nullptr;
    for (CK_ULONG i = 0; i < found; ++i) {
        PyObject *handle = ck_ulong_to_host(handles[i]);
        if (!handle) return nullptr;
        if (PyList_SetItem(list.get(), (Py_ssize_t)i, handle) < 0)
            return ck_set_error(PyExc_SystemError,
                                "PyList_SetItem(ret,%s,ohObject): can't set an object handle",
                                ck_num_text(i).text);
    }
    return list.release();
}

PyObject *FindObjectsFinal(PyObject *, PyObject *args) {
    CK_FUNCTION_LIST_PTR f = ck_functions();
    if (!f) return nullptr;
    CK_SESSION_HANDLE session;
    if (!PyArg_ParseTuple(args, "O&", ck_ulong_converter, &session)) return nullptr;
    CK_RV rv = ck_call(f->C_FindObjectsFinal, session);
    return ck_none_or_raise(rv);
}
