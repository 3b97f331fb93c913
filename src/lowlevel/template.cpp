/* Attribute templates in both directions. */
#include "lowlevel/lowlevel.h"

bool ll_template(PyObject *obj, LlTemplate &out) {
    if (!obj || obj == Py_None) return true;
    PyRef items(PyMapping_Check(obj) && !PySequence_Check(obj) ? PyMapping_Items(obj)
                                                                 : PySequence_List(obj));
    if (!items) return false;
    Py_ssize_t n = PyList_Size(items.get());
    if (!out.block.allocate((size_t)n)) {
        PyErr_NoMemory();
        return false;
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *pair = PyList_GetItem(items.get(), i);
        PyObject *type_obj, *value;
        if (!PyArg_ParseTuple(pair, "OO", &type_obj, &value)) return false;
        CkAttributeSlot &slot = out.block.slot((size_t)i);
        if (!ll_ulong(type_obj, &slot.type, "attribute type")) return false;
        if (PyBool_Check(value)) {
            CK_BYTE *b = out.block.reserve((size_t)i, 1);
            b[0] = value == Py_True;
        } else if (PyLong_Check(value)) {
            CK_ULONG v;
            if (!ll_ulong(value, &v, "attribute value")) return false;
            CK_BYTE *b = out.block.reserve((size_t)i, sizeof v);
            std::memcpy(b, &v, sizeof v);
        } else if (PyUnicode_Check(value)) {
            Py_ssize_t len;
            const char *text = PyUnicode_AsUTF8AndSize(value, &len);
            if (!text) return false;
            CK_BYTE *b = out.block.reserve((size_t)i, (size_t)len);
            if (!b && len) return PyErr_NoMemory(), false;
            std::memcpy(b, text, (size_t)len);
        } else {
            CkBytes bytes;
            if (!ll_bytes(value, bytes, "attribute value")) return false;
            CK_BYTE *b = out.block.reserve((size_t)i, bytes.len());
            if (!b && bytes.len()) return PyErr_NoMemory(), false;
            std::memcpy(b, bytes.ptr(), bytes.len());
        }
        out.block.publish((size_t)i);
    }
    return true;
}

PyObject *ll_get_attributes(Library *lib, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                            PyObject *types) {
    PyRef seq(PySequence_Tuple(types));
    if (!seq) return nullptr;
    Py_ssize_t n = PyTuple_Size(seq.get());
    CkAttributeBlock block;
    if (!block.allocate((size_t)n)) return PyErr_NoMemory();
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (!ll_ulong(PyTuple_GetItem(seq.get(), i), &block.slot((size_t)i).type,
                      "attribute type"))
            return nullptr;
        block.no_buffer((size_t)i);
        block.publish((size_t)i);
    }
    LlCall call(lib, LL_GetAttributeValue);
    if (!call.enter()) return nullptr;
    call.on_session(session);
    LlShortage shortage;
    CK_RV rv = call.run([&] {
        CK_RV r = call.f().C_GetAttributeValue(session, object, block.records(), block.count());
        if (r != CKR_OK && r != CKR_ATTRIBUTE_SENSITIVE && r != CKR_ATTRIBUTE_TYPE_INVALID)
            return r;
        for (CK_ULONG i = 0; i < block.count(); ++i) {
            CK_ULONG len = block.records()[i].ulValueLen;
            if (len == CK_UNAVAILABLE_INFORMATION) continue;
            if (!block.reserve(i, len)) return shortage.fail(len);
            block.publish(i);
        }
        return call.f().C_GetAttributeValue(session, object, block.records(), block.count());
    });
    if (shortage.failed) return shortage.raise("bytes for an attribute value");
    if (rv != CKR_OK && rv != CKR_ATTRIBUTE_SENSITIVE && rv != CKR_ATTRIBUTE_TYPE_INVALID)
        return call.raise(rv);
    /* The second answer may claim more than the first one sized (an attribute
     * that grew, or appeared, in between): nothing past a buffer is read. */
    for (Py_ssize_t i = 0; i < n; ++i) {
        CK_ULONG len = block.records()[i].ulValueLen;
        if (len != CK_UNAVAILABLE_INFORMATION && len > block.slot(i).room)
            return ll_raise_fault(LL_GetAttributeValue,
                                  "the provider reported %lu bytes of attribute 0x%lX for a "
                                  "buffer of %lu",
                                  (unsigned long)len, (unsigned long)block.slot(i).type,
                                  (unsigned long)block.slot(i).room);
    }
    PyRef list(PyList_New(n));
    if (!list) return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        CK_ULONG len = block.records()[i].ulValueLen;
        PyObject *value = len == CK_UNAVAILABLE_INFORMATION
                              ? Py_NewRef(Py_None)
                              : PyBytes_FromStringAndSize((const char *)block.slot(i).data,
                                                          (Py_ssize_t)len);
        if (!value) return nullptr;
        PyList_SetItem(list.get(), i, value);
    }
    return list.release();
}

int ll_templates_init(PyObject *, LlState *) { return 0; }
