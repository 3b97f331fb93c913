/* Key generation, wrapping, unwrapping and derivation. */
#include "ck/ck.h"

// Arguments are (session, mechanism, template); the result is the new key's handle. Everything is
// converted before the provider is called, so a conversion error creates no key.
PyObject *GenerateKey(PyObject *, PyObject *args) {
    CK_FUNCTION_LIST_PTR f = ck_functions();
    if (!f) return nullptr;
    CK_SESSION_HANDLE session = 0;
    // Declared at function scope because mechanism.record points into this object's own storage
    // and must stay valid until the provider call returns.
    CkMechanism mechanism;
    PyObject *tmpl = nullptr;
    if (!PyArg_ParseTuple(args, "O&O&O", ck_ulong_converter, &session, ck_mechanism_from_dict,
                          mechanism.arg(), &tmpl))
        return nullptr;
    CkTemplate t;
    if (!t.convert(tmpl)) return nullptr;
    CK_OBJECT_HANDLE key = 0;
    CK_RV rv = ck_call(f->C_GenerateKey, session, mechanism.record, t.array(), t.count, &key);
    if (rv != CKR_OK) return ck_raise_rv(rv);
    return ck_ulong_to_host(key);
}

// Returns the tuple (public handle, private handle), in the order of the two template arguments.
PyObject *GenerateKeyPair(PyObject *, PyObject *args) {
    CK_FUNCTION_LIST_PTR f = ck_functions();
    if (!f) return nullptr;
    CK_SESSION_HANDLE session = 0;
    CkMechanism mechanism;
    PyObject *public_tmpl = nullptr, *private_tmpl = nullptr;
    if (!PyArg_ParseTuple(args, "O&O&OO", ck_ulong_converter, &session, ck_mechanism_from_dict,
                          mechanism.arg(), &public_tmpl, &private_tmpl))
        return nullptr;
    /* The public template first: its error is the one reported, and the
     * private template is not looked at then. */
    CkTemplate public_t, private_t;
    if (!public_t.convert(public_tmpl) || !private_t.convert(private_tmpl)) return nullptr;
    CK_OBJECT_HANDLE public_key = 0, private_key = 0;
    CK_RV rv = ck_call(f->C_GenerateKeyPair, session, mechanism.record, public_t.array(),
                       public_t.count, private_t.array(), private_t.count, &public_key,
                       &private_key);
    if (rv != CKR_OK) return ck_raise_rv(rv);
    // Both handles are converted before either is checked; the PyRefs drop whichever one succeeded
    // if the other failed.
    PyRef first(ck_ulong_to_host(public_key));
    PyRef second(ck_ulong_to_host(private_key));
    if (!first || !second) return nullptr;
    // PyTuple_Pack takes its own references, so first and second still release theirs on return.
    return PyTuple_Pack(2, first.get(), second.get());
}

// The wrapping key comes before the key to be wrapped. Both are plain CK_ULONG handles, so swapped
// arguments would pass the conversion and only the provider could object.
PyObject *WrapKey(PyObject *, PyObject *args) {
    CK_FUNCTION_LIST_PTR f = ck_functions();
    if (!f) return nullptr;
    CK_SESSION_HANDLE session = 0;
    CkMechanism mechanism;
    CK_OBJECT_HANDLE wrapping_key = 0, key = 0;
    if (!PyArg_ParseTuple(args, "O&O&O&O&", ck_ulong_converter, &session, ck_mechanism_from_dict,
                          mechanism.arg(), ck_ulong_converter, &wrapping_key, ck_ulong_converter,
                          &key))
        return nullptr;
    // Read once, so the size query and the call that fetches the bytes use the same function
    // pointer.
    CK_C_WrapKey fn = f->C_WrapKey;
    return ck_fetch_output("C_WrapKey", "calloc(1,%s): Can't allocate wrapped key buffer!",
                          [&](CK_BYTE_PTR out, CK_ULONG_PTR length) {
                              return ck_call(fn, session, mechanism.record, wrapping_key, key,
                                             out, length);
                          });
}

PyObject *UnwrapKey(PyObject *, PyObject *args) {
    CK_FUNCTION_LIST_PTR f = ck_functions();
    if (!f) return nullptr;
    CK_SESSION_HANDLE session = 0;
    CkMechanism mechanism;
    CK_OBJECT_HANDLE unwrapping_key = 0;
    CkBytes wrapped;
    PyObject *tmpl = nullptr;
    // The s* format accepts str as well as bytes-like data. The buffer it fills has to last until
    // C_UnwrapKey has read from wrapped.ptr(), which is why wrapped lives at function scope.
    if (!ck_parse_bytes(args, "O&O&O&s*O", ck_ulong_converter, &session,
                          ck_mechanism_from_dict, mechanism.arg(), ck_ulong_converter,
                          &unwrapping_key, wrapped.arg(), &tmpl))
        return nullptr;
    // Converted after the parse, so a bad session, mechanism, handle or buffer is reported before
    // anything wrong with the template.
    CkTemplate t;
    if (!t.convert(tmpl)) return nullptr;
    CK_OBJECT_HANDLE key = 0;
    CK_RV rv = ck_call(f->C_UnwrapKey, session, mechanism.record, unwrapping_key, wrapped.ptr(),
                       wrapped.len(), t.array(), t.count, &key);
    if (rv != CKR_OK) return ck_raise_rv(rv);
    return ck_ulong_to_host(key);
}

// Same flow as GenerateKey, with the base key's handle between the mechanism and the template that
// describes the derived key.
PyObject *DeriveKey(PyObject *, PyObject *args) {
    CK_FUNCTION_LIST_PTR f = ck_functions();
    if (!f) return nullptr;
    CK_SESSION_HANDLE session = 0;
    CkMechanism mechanism;
    CK_OBJECT_HANDLE base_key = 0;
    PyObject *tmpl = nullptr;
    if (!PyArg_ParseTuple(args, "O&O&O&O", ck_ulong_converter, &session, ck_mechanism_from_dict,
                          mechanism.arg(), ck_ulong_converter, &base_key, &tmpl))
        return nullptr;
    CkTemplate t;
    if (!t.convert(tmpl)) return nullptr;
    CK_OBJECT_HANDLE key = 0;
    CK_RV rv = ck_call(f->C_DeriveKey, session, mechanism.record, base_key, t.array(), t.count,
                       &key);
    if (rv != CKR_OK) return ck_raise_rv(rv);
    return ck_ulong_to_host(key);
}
