/* General-purpose functions besides Initialize and Finalize (library.cpp):
 * the provider's information and its interfaces. */
#include "lowlevel/operations.h"

// The structure is filled inside run() and turned into a Python object only after rv is known to
// be CKR_OK, so a failed call never exposes a half-written record.
PyObject *ll_GetInfo(PyObject *self, PyObject *const *, Py_ssize_t nargs, PyObject *kwnames) {
    if (!ll_no_arguments("GetInfo", nargs, kwnames)) return nullptr;
    LlCall call((Library *)self, LL_GetInfo);
    if (!call.enter()) return nullptr;
    CK_INFO info{};
    CK_RV rv = call.run([&] { return call.f().C_GetInfo(&info); });
    if (rv != CKR_OK) return call.raise(rv);
    return ll_info(info);
}

// Asks for the count, then for the records, inside one run(). Python errors are raised only after
// run() returns, so the lambda just notes what went wrong in shortage and garbage.
PyObject *ll_GetInterfaceList(PyObject *self, PyObject *const *, Py_ssize_t nargs,
                              PyObject *kwnames) {
    if (!ll_no_arguments("GetInterfaceList", nargs, kwnames)) return nullptr;
    LlCall call((Library *)self, LL_GetInterfaceList);
    if (!call.enter()) return nullptr;
    auto fn = call.f().C_GetInterfaceList;
    constexpr CK_ULONG most = 4096; /* no provider offers more: a garbage count */
    CK_ULONG count = 0, room = 0;
    CkBlock<CK_INTERFACE> ifaces;
    LlShortage shortage;
    bool garbage = false;
    CK_RV rv = call.run([&] {
        // The list may grow between the two calls: if 2 were counted and 3 now exist, the provider
        // answers CKR_BUFFER_TOO_SMALL and the count is taken afresh, three rounds at most.
        for (int attempt = 0; attempt < 3; ++attempt) {
            CK_RV r = fn(nullptr, &count);
            if (r != CKR_OK) return r;
            if (count > most) {
                garbage = true;
                return (CK_RV)CKR_GENERAL_ERROR;
            }
            if (!ifaces.allocate(count)) return shortage.fail(count);
            // The second call overwrites count, so the allocated size is kept apart for the check
            // further down.
            room = count;
            r = fn(ifaces.data(), &count);
            if (r != CKR_BUFFER_TOO_SMALL) return r;
        }
        return (CK_RV)CKR_BUFFER_TOO_SMALL;
    });
    // These two tests come before the one on rv, because in both cases rv was made up by the
    // lambda and is not the provider's answer.
    if (shortage.failed) return shortage.raise("interface records");
    if (garbage)
        return ll_raise_fault(LL_GetInterfaceList, "the provider reported %lu interfaces",
                              (unsigned long)count);
    if (rv != CKR_OK) return call.raise(rv);
    // With room for 2 and a reported 5, the loop below would read three records past the block.
    if (count > room)
        return ll_raise_fault(LL_GetInterfaceList,
                              "the provider reported %lu entries for room of %lu",
                              (unsigned long)count, (unsigned long)room);
    PyRef list(PyList_New(0));
    if (!list) return nullptr;
    for (CK_ULONG i = 0; i < count; ++i) {
        PyRef record(ll_interface(ifaces[i]));
        if (!record || PyList_Append(list.get(), record.get()) < 0) return nullptr;
    }
    return list.release();
}

PyObject *ll_GetInterface(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                          PyObject *kwnames) {
    LL_SIGNATURE(sig, "GetInterface", 0, "name", "version", "flags");
    PyObject *v[3];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CkBytes name;
    CK_VERSION version{};
    bool versioned = v[1] && v[1] != Py_None;
    CK_FLAGS flags = 0;
    // Only an omitted name stands for the standard interface; a given one that leaves name.ptr()
    // null reaches the provider as a null name, and so does an omitted version.
    if (!v[0]) {
        static char standard[] = "PKCS 11";
        PyRef text(PyBytes_FromString(standard));
        if (!text || !ll_bytes(text.get(), name, "name")) return nullptr;
    } else if (!ll_bytes(v[0], name, "name", true, true)) {
        return nullptr;
    }
    if (versioned) {
        /* PyArg_ParseTuple takes only a tuple: anything else would be a SystemError. */
        if (!PyTuple_Check(v[1]) || PyTuple_Size(v[1]) != 2) {
            PyErr_SetString(PyExc_TypeError, "version must be a (major, minor) tuple");
            return nullptr;
        }
        int major, minor;
        // A failed parse has set its own exception, which is kept; a range failure has set none.
        // So (3, 256) parses and ends in the ValueError, while ("a", 0) keeps its TypeError.
        if (!PyArg_ParseTuple(v[1], "ii", &major, &minor) || major < 0 || major > 255 ||
            minor < 0 || minor > 255) {
            if (!PyErr_Occurred())
                PyErr_SetString(PyExc_ValueError, "version must be (major, minor) of bytes");
            return nullptr;
        }
        version = {(CK_BYTE)major, (CK_BYTE)minor};
    }
    if (!ll_ulong_or(v[2], 0, &flags, "flags")) return nullptr;
    /* The name travels as a C string: a copy with its terminating zero. */
    CkBlock<CK_UTF8CHAR> text(name.ptr() ? name.len() + 1 : 1);
    if (!text) return PyErr_NoMemory();
    if (name.ptr()) std::memcpy(text.data(), name.ptr(), name.len());
    // The provider would stop reading at an inner zero and look up a shorter name. The search
    // leaves out the terminator.
    if (name.ptr() && std::memchr(text.data(), 0, name.len())) {
        PyErr_SetString(PyExc_ValueError, "embedded null character in the name");
        return nullptr;
    }
    LlCall call((Library *)self, LL_GetInterface);
    if (!call.enter()) return nullptr;
    CK_INTERFACE_PTR iface = nullptr;
    CK_RV rv = call.run([&] {
        return call.f().C_GetInterface(name.ptr() ? text.data() : nullptr,
                                       versioned ? &version : nullptr, &iface, flags);
    });
    if (rv != CKR_OK) return call.raise(rv);
    if (!iface) return ll_raise_fault(LL_GetInterface, "the provider answered no interface");
    // The record belongs to the provider; call still holds its reference to the core, so the
    // provider stays loaded while the record is read.
    return ll_interface(*iface);
}
