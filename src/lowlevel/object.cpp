/* Object management and search. */
#include "lowlevel/operations.h"
#include "structmember.h"

// Exposes the PKCS #11 object calls to Python: create, copy, destroy, measure, read and change
// objects, and search for them. An entry point parses its arguments, converts them to C values,
// enters an LlCall, makes the provider call inside call.run, and turns the result or the CK_RV
// into a Python object or an exception. A search runs as FindObjectsInit, then FindObjects until
// it gives an empty list, then FindObjectsFinal, with its position held by the provider's session.
// The second half defines ObjectBase, a garbage-collected heap type that pairs an owner with a
// handle, built one at a time or in batches.
#define LL_F(m) &CK_FUNCTION_LIST_3_2::m

PyObject *ll_CreateObject(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                          PyObject *kwnames) {
    LL_SIGNATURE(sig, "CreateObject", 2, "session", "template");
    PyObject *v[2];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SESSION_HANDLE session;
    // Declared before the LlCall, so it is destroyed after it: the records handed to the provider
    // stay valid for the whole call.
    LlTemplate t;
    if (!ll_session_arg(v[0], &session) || !ll_template(v[1], t)) return nullptr;
    LlCall call((Library *)self, LL_CreateObject);
    // The function table is reached through call.f() only once enter() has succeeded; on failure
    // the provider is not called.
    if (!call.enter()) return nullptr;
    call.on_session(session);
    CK_OBJECT_HANDLE object = 0;
    // The lambda runs with the interpreter lock released, so it must touch no Python objects. That
    // is why the arguments are converted before it and the handle becomes an int after it.
    CK_RV rv = call.run(
        [&] { return call.f().C_CreateObject(session, t.records(), t.count(), &object); });
    if (rv != CKR_OK) return call.raise(rv);
    return PyLong_FromUnsignedLong(object);
}

PyObject *ll_CopyObject(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                        PyObject *kwnames) {
    // The number counts the required arguments: session and object must be given, while the
    // template may be left out. ll_template is still run on its entry in v.
    LL_SIGNATURE(sig, "CopyObject", 2, "session", "object", "template");
    PyObject *v[3];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SESSION_HANDLE session;
    CK_OBJECT_HANDLE object;
    LlTemplate t;
    if (!ll_session_arg(v[0], &session) || !ll_ulong(v[1], &object, "object") ||
        !ll_template(v[2], t))
        return nullptr;
    LlCall call((Library *)self, LL_CopyObject);
    if (!call.enter()) return nullptr;
    call.on_session(session);
    // Receives the handle of the new object; the source object keeps its own handle, and only this
    // one is returned.
    CK_OBJECT_HANDLE copy = 0;
    CK_RV rv = call.run(
        [&] { return call.f().C_CopyObject(session, object, t.records(), t.count(), &copy); });
    if (rv != CKR_OK) return call.raise(rv);
    return PyLong_FromUnsignedLong(copy);
}

/* (session, object) -> the provider's answer, for DestroyObject and GetObjectSize. */
template <LlFunction F, typename Body>
static PyObject *ll_on_object(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                              PyObject *kwnames, const LlSignature &sig, Body body) {
    // Both entry points take the same two arguments, so parsing, conversion and entering the call
    // are done once here. F selects the function the LlCall stands for, and body makes the
    // provider call and shapes the result. The body runs only after enter() has succeeded, so it
    // may use call.f() at once.
    PyObject *v[2];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SESSION_HANDLE session;
    CK_OBJECT_HANDLE object;
    if (!ll_session_arg(v[0], &session) || !ll_ulong(v[1], &object, "object")) return nullptr;
    LlCall call((Library *)self, F);
    if (!call.enter()) return nullptr;
    call.on_session(session);
    return body(call, session, object);
}

PyObject *ll_DestroyObject(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                           PyObject *kwnames) {
    LL_SIGNATURE(sig, "DestroyObject", 2, "session", "object");
    return ll_on_object<LL_DestroyObject>(
        self, args, nargs, kwnames, sig,
        [](LlCall &call, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) {
            // Only the inner lambda goes through call.run. The outer one runs with the interpreter
            // lock held, so it may build the None or the exception.
            CK_RV rv = call.run([&] { return call.f().C_DestroyObject(session, object); });
            return call.none_or_raise(rv);
        });
}

/* The size in bytes, or None where the token does not say. */
PyObject *ll_GetObjectSize(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                           PyObject *kwnames) {
    LL_SIGNATURE(sig, "GetObjectSize", 2, "session", "object");
    return ll_on_object<LL_GetObjectSize>(
        self, args, nargs, kwnames, sig,
        [](LlCall &call, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) -> PyObject * {
            CK_ULONG size = 0;
            CK_RV rv = call.run([&] { return call.f().C_GetObjectSize(session, object, &size); });
            if (rv != CKR_OK) return call.raise(rv);
            // Tested before the conversion because the marker is an all-ones CK_ULONG: with 64
            // bits it would otherwise reach Python as a size of 18446744073709551615. A size of 0
            // is a real answer and stays 0.
            if (size == CK_UNAVAILABLE_INFORMATION) Py_RETURN_NONE;
            return PyLong_FromUnsignedLong(size);
        });
}

/* GetAttributeValue(session, object, types) -> [value, ...] in the order of
 * `types`; SENSITIVE, INVALID or UNAVAILABLE where the provider would not
 * or could not answer, so one sensitive attribute never spoils the read. */
PyObject *ll_GetAttributeValue(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                               PyObject *kwnames) {
    LL_SIGNATURE(sig, "GetAttributeValue", 3, "session", "object", "types");
    PyObject *v[3];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SESSION_HANDLE session;
    CK_OBJECT_HANDLE object;
    if (!ll_session_arg(v[0], &session) || !ll_ulong(v[1], &object, "object")) return nullptr;
    // The types are passed on as the raw Python object, and no LlCall is made here:
    // ll_get_attributes converts them, makes the provider call and builds the list.
    return ll_get_attributes((Library *)self, session, object, v[2]);
}

PyObject *ll_SetAttributeValue(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                               PyObject *kwnames) {
    LL_SIGNATURE(sig, "SetAttributeValue", 3, "session", "object", "template");
    PyObject *v[3];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SESSION_HANDLE session;
    CK_OBJECT_HANDLE object;
    LlTemplate t;
    if (!ll_session_arg(v[0], &session) || !ll_ulong(v[1], &object, "object") ||
        !ll_template(v[2], t))
        return nullptr;
    // From here on nothing depends on Python input: a bad session, handle or template has already
    // returned, so the provider never sees a half-converted request.
    LlCall call((Library *)self, LL_SetAttributeValue);
    if (!call.enter()) return nullptr;
    call.on_session(session);
    CK_RV rv = call.run(
        [&] { return call.f().C_SetAttributeValue(session, object, t.records(), t.count()); });
    return call.none_or_raise(rv);
}

PyObject *ll_FindObjectsInit(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                             PyObject *kwnames) {
    // Only the session is required; a search may be started without a template.
    LL_SIGNATURE(sig, "FindObjectsInit", 1, "session", "template");
    PyObject *v[2];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SESSION_HANDLE session;
    LlTemplate t;
    if (!ll_session_arg(v[0], &session) || !ll_template(v[1], t)) return nullptr;
    LlCall call((Library *)self, LL_FindObjectsInit);
    if (!call.enter()) return nullptr;
    call.on_session(session);
    CK_RV rv =
        call.run([&] { return call.f().C_FindObjectsInit(session, t.records(), t.count()); });
    // Success gives None, not a handle: the search lives in the session, which is why FindObjects
    // and FindObjectsFinal take nothing but the session to identify it.
    return call.none_or_raise(rv);
}

/* FindObjects(session, max_count=64) -> [handle, ...]; an empty list once
 * the search has found everything. */
PyObject *ll_FindObjects(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                         PyObject *kwnames) {
    LL_SIGNATURE(sig, "FindObjects", 1, "session", "max_count");
    PyObject *v[2];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SESSION_HANDLE session;
    CK_ULONG maximum;
    // An omitted max_count becomes 64, which fits the 128 handles of the stack array.
    if (!ll_session_arg(v[0], &session) || !ll_ulong_or(v[1], 64, &maximum, "max_count"))
        return nullptr;
    /* The usual batch fits the stack; larger ones get a block of their own,
     * refused before any call when it cannot be had. */
    CK_OBJECT_HANDLE local[128];
    // Owns the larger block and lives until the function returns, so handles stays valid on every
    // path, including the early returns.
    CkBlock<CK_OBJECT_HANDLE> block;
    CK_OBJECT_HANDLE *handles = local;
    // A max_count of 128 still uses the stack array; 129 takes the block. The division keeps the
    // byte count within PY_SSIZE_T_MAX: with 8-byte handles the multiplication could otherwise
    // wrap round and yield a block far too small for maximum.
    if (maximum > sizeof local / sizeof local[0]) {
        if (maximum > (CK_ULONG)PY_SSIZE_T_MAX / sizeof(CK_OBJECT_HANDLE) ||
            !block.allocate(maximum))
            return ll_no_memory("object handles", maximum);
        handles = block.data();
    }
    LlCall call((Library *)self, LL_FindObjects);
    if (!call.enter()) return nullptr;
    call.on_session(session);
    CK_ULONG found = 0;
    CK_RV rv = call.run(
        [&] { return call.f().C_FindObjects(session, handles, maximum, &found); });
    if (rv != CKR_OK) return call.raise(rv);
    // The count comes from the provider, so it is checked before it is used as a length. A report
    // of 70 for room of 64 would make ll_ulong_list read past the handles that were asked for.
    if (found > maximum)
        return ll_raise_fault(LL_FindObjects, "the provider reported %lu handles for room of %lu",
                              (unsigned long)found, (unsigned long)maximum);
    return ll_ulong_list(handles, found);
}

PyObject *ll_FindObjectsFinal(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                              PyObject *kwnames) {
    LL_SIGNATURE(sig, "FindObjectsFinal", 1, "session");
    // LL_F names the table entry as a pointer to member, which ll_session_only applies to
    // call.f(). Its Op parameter keeps the default LL_OP_COUNT, so no kept mechanism record is
    // dropped here.
    return ll_session_only<LL_FindObjectsFinal, LL_F(C_FindObjectsFinal)>(self, args, nargs,
                                                                          kwnames, sig);
}

/* ---- the base of the Pythonic layer's object classes ------------------------- */

/* `tarnel.Object(owner, handle)` is made once per handle of every search; a
 * constructor in C makes a thousand of them several times faster than an
 * __init__ in Python.  It holds the two references and nothing else. */
namespace {

// Both fields are strong references. The allocator zero-fills the instance, so they are null until
// the constructor stores them, and null again after tp_clear; code that runs at those times must
// accept null.
struct LlObjectBase {
    PyObject_HEAD
    PyObject *owner;
    PyObject *handle;
};

PyObject *ll_object_base_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) {
    PyObject *owner, *handle;
    // An empty keyword dict is let through; one with entries is refused, since PyArg_UnpackTuple
    // looks at the positional arguments only.
    if (kwargs && PyDict_Size(kwargs) != 0) {
        PyErr_SetString(PyExc_TypeError, "an object is made of (owner, handle) only");
        return nullptr;
    }
    // Exactly two arguments are accepted, and both come back as borrowed references, hence the
    // Py_NewRef when they are stored.
    if (!PyArg_UnpackTuple(args, "Object", 2, 2, &owner, &handle)) return nullptr;
    // The allocator is taken from the type being made, not from ObjectBase, so a subclass gets an
    // instance of its own size.
    allocfunc alloc = (allocfunc)PyType_GetSlot(type, Py_tp_alloc);
    PyObject *self = alloc(type, 0);
    if (!self) return nullptr;
    ((LlObjectBase *)self)->owner = Py_NewRef(owner);
    ((LlObjectBase *)self)->handle = Py_NewRef(handle);
    return self;
}

/* cls.of_handles(owner, handles): [cls(owner, h) for h in handles], without a
 * constructor call for each: a search's batch at once. */
PyObject *ll_object_base_of_handles(PyObject *cls, PyObject *const *args, Py_ssize_t nargs) {
    // METH_FASTCALL passes a bare array and a count, so the count must be checked before args[0]
    // and args[1] are read.
    if (nargs != 2) {
        PyErr_SetString(PyExc_TypeError, "of_handles(owner, handles)");
        return nullptr;
    }
    PyObject *owner = args[0];
    // A list or tuple comes back as itself with a new reference; another iterable is first copied
    // into a list, and a non-iterable raises TypeError with this text.
    PyRef handles(PySequence_Fast(args[1], "the handles are a sequence"));
    if (!handles) return nullptr;
    PyObject *seq = handles.get();  // a list or a tuple
    bool list = PyList_Check(seq);
    Py_ssize_t n = list ? PyList_Size(seq) : PyTuple_Size(seq);
    // The list starts with n null slots. If an allocation fails midway, dropping it releases the
    // instances already stored and skips the empty slots.
    PyRef made(PyList_New(n));
    if (!made) return nullptr;
    PyTypeObject *type = (PyTypeObject *)cls;
    allocfunc alloc = (allocfunc)PyType_GetSlot(type, Py_tp_alloc);
    for (Py_ssize_t i = 0; i < n; ++i) {
        // Neither __new__ nor __init__ of a subclass runs here, so a subclass that sets up state
        // in them would get instances without it.
        PyObject *object = alloc(type, 0);
        if (!object) return nullptr;
        // A borrowed reference in both cases; the instance takes its own below.
        PyObject *handle = list ? PyList_GetItem(seq, i) : PyTuple_GetItem(seq, i);
        ((LlObjectBase *)object)->owner = Py_NewRef(owner);
        ((LlObjectBase *)object)->handle = Py_NewRef(handle);
        // The list takes over the reference to object, so there is nothing to release here.
        PyList_SetItem(made.get(), i, object);  // a new list's own slot: cannot fail
    }
    return made.release();
}

int ll_object_base_traverse(PyObject *self, visitproc visit, void *arg) {
    // An instance of a heap type owns a reference to its type, so the collector must be shown that
    // edge too, or cycles through the class could not be freed.
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(((LlObjectBase *)self)->owner);
    Py_VISIT(((LlObjectBase *)self)->handle);
    return 0;
}

int ll_object_base_clear(PyObject *self) {
    // Py_CLEAR nulls the field before it drops the reference, so code run by that release cannot
    // reach the old value through this object.
    Py_CLEAR(((LlObjectBase *)self)->owner);
    Py_CLEAR(((LlObjectBase *)self)->handle);
    return 0;
}

void ll_object_base_dealloc(PyObject *self) {
    // The order matters: read the type while the object exists, untrack before the fields go so
    // the collector cannot visit a half-cleared object, free the memory, and release the type last
    // because its tp_free is needed until then.
    PyTypeObject *type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    ll_object_base_clear(self);
    ((freefunc)PyType_GetSlot(type, Py_tp_free))(self);
    Py_DECREF(type);  // a heap type: its instances hold it
}

// Read-only from Python. T_OBJECT_EX raises AttributeError for a null field instead of returning
// None.
PyMemberDef ll_object_base_members[] = {
    {"_owner", T_OBJECT_EX, offsetof(LlObjectBase, owner), READONLY,
     "the session or pool the object is used through"},
    {"handle", T_OBJECT_EX, offsetof(LlObjectBase, handle), READONLY,
     "the object's handle on its token"},
    {nullptr, 0, 0, 0, nullptr},
};

// METH_CLASS passes the class the call was made on, so a subclass's of_handles makes instances of
// that subclass.
PyMethodDef ll_object_base_methods[] = {
    {"of_handles", (PyCFunction)(void (*)(void))ll_object_base_of_handles,
     METH_FASTCALL | METH_CLASS,
     "of_handles($type, owner, handles, /)\n--\n\n"
     "An instance of the class for each handle, made of (owner, handle), in a list."},
    {nullptr, nullptr, 0, nullptr},
};

// There is no tp_init: the fields are filled in tp_new, so a subclass may define its own __init__
// without calling a base one.
PyType_Slot ll_object_base_slots[] = {
    {Py_tp_methods, ll_object_base_methods},
    {Py_tp_doc, (void *)"ObjectBase(owner, handle): what tarnel.Object is made of."},
    {Py_tp_new, (void *)ll_object_base_new},
    {Py_tp_dealloc, (void *)ll_object_base_dealloc},
    {Py_tp_traverse, (void *)ll_object_base_traverse},
    {Py_tp_clear, (void *)ll_object_base_clear},
    {Py_tp_members, ll_object_base_members},
    {0, nullptr},
};

// Py_TPFLAGS_HAVE_GC obliges the type to supply the traverse slot and to untrack in dealloc;
// Py_TPFLAGS_BASETYPE is what permits subclassing.
PyType_Spec ll_object_base_spec = {
    "tarnel.lowlevel.ObjectBase",
    sizeof(LlObjectBase),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    ll_object_base_slots,
};

} // namespace

int ll_object_base_init(PyObject *module) {
    // PyModule_AddObjectRef takes a reference of its own, and PyRef drops the local one on return.
    // A failure gives -1 with the exception set.
    PyRef type(PyType_FromModuleAndSpec(module, &ll_object_base_spec, nullptr));
    return type ? PyModule_AddObjectRef(module, "ObjectBase", type.get()) : -1;
}
