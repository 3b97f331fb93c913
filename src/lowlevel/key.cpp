/* Key management: generation, wrapping, unwrapping, derivation, and the
 * key encapsulation and authenticated wrapping of 3.2. */
#include "lowlevel/operations.h"

namespace {

/* The arguments most key functions open with: (session, mechanism, ...). */
bool ll_session_mechanism(PyObject **v, CK_SESSION_HANDLE &session, LlMechanism &mechanism) {
    // The mechanism is converted only once the session is accepted. Both entries are read
    // unconditionally, so each caller's signature must make at least its first two arguments
    // required.
    return ll_session_arg(v[0], &session) && ll_mechanism(v[1], mechanism);
}

} // namespace

// The order here is shared by the other functions below: convert every argument, enter the
// library, name the session, run the provider's function, then build the result. A bad argument is
// therefore reported before a closed library or a function the provider lacks.
PyObject *ll_GenerateKey(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                         PyObject *kwnames) {
    LL_SIGNATURE(sig, "GenerateKey", 2, "session", "mechanism", "template");
    PyObject *v[3];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SESSION_HANDLE session;
    LlMechanism mechanism;
    LlTemplate t;
    // Only two arguments are required, so v[2] may be null here and ll_template has to cope with a
    // missing template.
    if (!ll_session_mechanism(v, session, mechanism) || !ll_template(v[2], t)) return nullptr;
    LlCall call((Library *)self, LL_GenerateKey);
    if (!call.enter()) return nullptr;
    // This must come after enter(), which sets the core that a stray lock is taken from, and
    // before run(), since the lock for the session is picked from what is recorded here. A session
    // this Library has no record of gets a stray lock instead.
    call.on_session(session);
    CK_OBJECT_HANDLE key = 0;
    CK_RV rv = call.run([&] {
        // The mechanism and template records are lent to the provider by address; they live in
        // locals of this function, which outlast the call.
        return call.f().C_GenerateKey(session, &mechanism.record, t.records(), t.count(), &key);
    });
    // The handle means something only after CKR_OK, so it is not looked at on failure.
    if (rv != CKR_OK) return call.raise(rv);
    return PyLong_FromUnsignedLong(key);
}

// Makes both keys in one provider call, each from its own template. Either template may be
// omitted, as only the session and the mechanism are required.
PyObject *ll_GenerateKeyPair(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                             PyObject *kwnames) {
    LL_SIGNATURE(sig, "GenerateKeyPair", 2, "session", "mechanism", "public_template",
                 "private_template");
    PyObject *v[4];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SESSION_HANDLE session;
    LlMechanism mechanism;
    LlTemplate pub, priv;
    if (!ll_session_mechanism(v, session, mechanism) || !ll_template(v[2], pub) ||
        !ll_template(v[3], priv))
        return nullptr;
    LlCall call((Library *)self, LL_GenerateKeyPair);
    if (!call.enter()) return nullptr;
    call.on_session(session);
    CK_OBJECT_HANDLE public_key = 0, private_key = 0;
    CK_RV rv = call.run([&] {
        return call.f().C_GenerateKeyPair(session, &mechanism.record, pub.records(), pub.count(),
                                          priv.records(), priv.count(), &public_key,
                                          &private_key);
    });
    if (rv != CKR_OK) return call.raise(rv);
    // The format takes two unsigned longs, the type behind the handles, and the public key comes
    // first. Callers unpack by position, so the order is part of the interface.
    return Py_BuildValue("(kk)", public_key, private_key);
}

// Returns bytes rather than a handle, so the result goes through LlOutput: fill() supplies the
// buffer and the length pointer, and the inner lambda adds the arguments that stay the same.
PyObject *ll_WrapKey(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    LL_SIGNATURE(sig, "WrapKey", 4, "session", "mechanism", "wrapping_key", "key");
    PyObject *v[4];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SESSION_HANDLE session;
    LlMechanism mechanism;
    CK_OBJECT_HANDLE wrapping_key, key;
    if (!ll_session_mechanism(v, session, mechanism) ||
        !ll_ulong(v[2], &wrapping_key, "wrapping_key") || !ll_ulong(v[3], &key, "key"))
        return nullptr;
    LlCall call((Library *)self, LL_WrapKey);
    if (!call.enter()) return nullptr;
    call.on_session(session);
    auto fn = call.f().C_WrapKey;
    LlOutput out;
    CK_RV rv = call.run([&] {
        return out.fill([&](CK_BYTE_PTR b, CK_ULONG_PTR n) {
            return fn(session, &mechanism.record, wrapping_key, key, b, n);
        });
    });
    // finish() receives rv whether the call succeeded or not, so there is no separate raise() here
    // as there is in the functions that return a handle.
    return out.finish(rv, LL_WrapKey);
}

// The reverse of WrapKey: the wrapped bytes go in and the handle of a new key object comes out.
// The template is the only optional argument.
PyObject *ll_UnwrapKey(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                       PyObject *kwnames) {
    LL_SIGNATURE(sig, "UnwrapKey", 4, "session", "mechanism", "unwrapping_key", "wrapped",
                 "template");
    PyObject *v[5];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SESSION_HANDLE session;
    LlMechanism mechanism;
    CK_OBJECT_HANDLE unwrapping_key;
    CkBytes wrapped;
    LlTemplate t;
    if (!ll_session_mechanism(v, session, mechanism) ||
        !ll_ulong(v[2], &unwrapping_key, "unwrapping_key") ||
        !ll_bytes(v[3], wrapped, "wrapped") || !ll_template(v[4], t))
        return nullptr;
    LlCall call((Library *)self, LL_UnwrapKey);
    if (!call.enter()) return nullptr;
    call.on_session(session);
    CK_OBJECT_HANDLE key = 0;
    CK_RV rv = call.run([&] {
        // The wrapped bytes are passed as pointer and length, so zeros inside them are ordinary
        // data; the object that holds them must stay alive until run() returns.
        return call.f().C_UnwrapKey(session, &mechanism.record, unwrapping_key, wrapped.ptr(),
                                    wrapped.len(), t.records(), t.count(), &key);
    });
    if (rv != CKR_OK) return call.raise(rv);
    return PyLong_FromUnsignedLong(key);
}

// Makes a new key object from base_key, which is passed by handle: the key's value never passes
// through this function. What is derived is set by the mechanism, and the template describes the
// new object.
PyObject *ll_DeriveKey(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                       PyObject *kwnames) {
    LL_SIGNATURE(sig, "DeriveKey", 3, "session", "mechanism", "base_key", "template");
    PyObject *v[4];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SESSION_HANDLE session;
    LlMechanism mechanism;
    CK_OBJECT_HANDLE base_key;
    LlTemplate t;
    if (!ll_session_mechanism(v, session, mechanism) ||
        !ll_ulong(v[2], &base_key, "base_key") || !ll_template(v[3], t))
        return nullptr;
    LlCall call((Library *)self, LL_DeriveKey);
    if (!call.enter()) return nullptr;
    call.on_session(session);
    CK_OBJECT_HANDLE key = 0;
    CK_RV rv = call.run([&] {
        return call.f().C_DeriveKey(session, &mechanism.record, base_key, t.records(), t.count(),
                                    &key);
    });
    if (rv != CKR_OK) return call.raise(rv);
    return PyLong_FromUnsignedLong(key);
}

/* EncapsulateKey(session, mechanism, public_key, template) -> (ciphertext,
 * key): a new shared secret as a key object, and what the other side needs
 * to recover it. */
PyObject *ll_EncapsulateKey(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                            PyObject *kwnames) {
    LL_SIGNATURE(sig, "EncapsulateKey", 3, "session", "mechanism", "public_key", "template");
    PyObject *v[4];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SESSION_HANDLE session;
    LlMechanism mechanism;
    CK_OBJECT_HANDLE public_key;
    LlTemplate t;
    if (!ll_session_mechanism(v, session, mechanism) ||
        !ll_ulong(v[2], &public_key, "public_key") || !ll_template(v[3], t))
        return nullptr;
    LlOutput out(2048); /* ML-KEM-1024's ciphertext is 1568 bytes */
    // Tested before the provider is entered, so running out of memory for the buffer cannot leave
    // a key object behind. The 2048 bytes exceed the 1568 of the largest ML-KEM ciphertext by 480.
    if (!out.ready()) return nullptr;
    LlCall call((Library *)self, LL_EncapsulateKey);
    if (!call.enter()) return nullptr;
    call.on_session(session);
    auto fn = call.f().C_EncapsulateKey;
    CK_OBJECT_HANDLE key = 0;
    CK_RV rv = call.run([&] {
        return out.fill([&](CK_BYTE_PTR b, CK_ULONG_PTR n) {
            // One provider call yields two results: the ciphertext through b and n, and the handle
            // of the new key through key.
            return fn(session, &mechanism.record, public_key, t.records(), t.count(), b, n, &key);
        });
    });
    // Each step is skipped if the one before gave null, so a failed call, a failed conversion and
    // a failed tuple all end as a null result, which the single test below catches. The tuple
    // takes references of its own; the two PyRefs drop theirs.
    PyRef ciphertext(out.finish(rv, LL_EncapsulateKey));
    PyRef handle(ciphertext ? PyLong_FromUnsignedLong(key) : nullptr);
    PyObject *result = handle ? PyTuple_Pack(2, ciphertext.get(), handle.get()) : nullptr;
    // Clean-up is due only if a key was really made: the call succeeded, the handle is valid, and
    // only building the result failed. C_DestroyObject is tested here because enter() checked for
    // the encapsulation function alone.
    if (!result && rv == CKR_OK && key != CK_INVALID_HANDLE && call.f().C_DestroyObject) {
        /* The key exists but its ciphertext cannot be handed out: without
         * it the key is of no use to anyone, and its handle is lost. */
        auto destroy = call.f().C_DestroyObject;
        // Run through the same call, so it uses the same session lock. Its return code is dropped,
        // as the caller is already being given an error.
        call.run([&] { return destroy(session, key); });
    }
    return result;
}

// Recovers the shared secret from the ciphertext that EncapsulateKey returned on the other side.
// The secret becomes a key object here too, and only its handle is returned.
PyObject *ll_DecapsulateKey(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                            PyObject *kwnames) {
    LL_SIGNATURE(sig, "DecapsulateKey", 4, "session", "mechanism", "private_key", "ciphertext",
                 "template");
    PyObject *v[5];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SESSION_HANDLE session;
    LlMechanism mechanism;
    CK_OBJECT_HANDLE private_key;
    CkBytes ciphertext;
    LlTemplate t;
    if (!ll_session_mechanism(v, session, mechanism) ||
        !ll_ulong(v[2], &private_key, "private_key") ||
        !ll_bytes(v[3], ciphertext, "ciphertext") || !ll_template(v[4], t))
        return nullptr;
    LlCall call((Library *)self, LL_DecapsulateKey);
    if (!call.enter()) return nullptr;
    call.on_session(session);
    CK_OBJECT_HANDLE key = 0;
    CK_RV rv = call.run([&] {
        // The provider takes the template before the ciphertext, whereas the Python arguments have
        // them the other way round.
        return call.f().C_DecapsulateKey(session, &mechanism.record, private_key, t.records(),
                                         t.count(), ciphertext.ptr(), ciphertext.len(), &key);
    });
    if (rv != CKR_OK) return call.raise(rv);
    return PyLong_FromUnsignedLong(key);
}

// WrapKey with associated data: bytes that the mechanism authenticates along with the wrapped key
// but that are not part of the returned output. The caller has to keep them, as unwrapping needs
// the same bytes again.
PyObject *ll_WrapKeyAuthenticated(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                  PyObject *kwnames) {
    LL_SIGNATURE(sig, "WrapKeyAuthenticated", 4, "session", "mechanism", "wrapping_key", "key",
                 "associated_data");
    PyObject *v[5];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SESSION_HANDLE session;
    LlMechanism mechanism;
    CK_OBJECT_HANDLE wrapping_key, key;
    CkBytes associated;
    if (!ll_session_mechanism(v, session, mechanism) ||
        !ll_ulong(v[2], &wrapping_key, "wrapping_key") || !ll_ulong(v[3], &key, "key") ||
        !ll_bytes(v[4], associated, "associated_data", false, true))
        return nullptr;
    LlCall call((Library *)self, LL_WrapKeyAuthenticated);
    if (!call.enter()) return nullptr;
    call.on_session(session);
    auto fn = call.f().C_WrapKeyAuthenticated;
    LlOutput out;
    CK_RV rv = call.run([&] {
        return out.fill([&](CK_BYTE_PTR b, CK_ULONG_PTR n) {
            return fn(session, &mechanism.record, wrapping_key, key, associated.ptr(),
                      associated.len(), b, n);
        });
    });
    return out.finish(rv, LL_WrapKeyAuthenticated);
}

// Takes two optional arguments at the end, template and then associated_data, so v[4] and v[5] may
// each be null. The associated data must match what was given when wrapping, or authentication
// fails and no key is made.
PyObject *ll_UnwrapKeyAuthenticated(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                    PyObject *kwnames) {
    LL_SIGNATURE(sig, "UnwrapKeyAuthenticated", 4, "session", "mechanism", "unwrapping_key",
                 "wrapped", "template", "associated_data");
    PyObject *v[6];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SESSION_HANDLE session;
    LlMechanism mechanism;
    CK_OBJECT_HANDLE unwrapping_key;
    CkBytes wrapped, associated;
    LlTemplate t;
    if (!ll_session_mechanism(v, session, mechanism) ||
        !ll_ulong(v[2], &unwrapping_key, "unwrapping_key") ||
        !ll_bytes(v[3], wrapped, "wrapped") || !ll_template(v[4], t) ||
        !ll_bytes(v[5], associated, "associated_data", false, true))
        return nullptr;
    LlCall call((Library *)self, LL_UnwrapKeyAuthenticated);
    if (!call.enter()) return nullptr;
    call.on_session(session);
    CK_OBJECT_HANDLE key = 0;
    CK_RV rv = call.run([&] {
        // Two pointer and length pairs of bytes are passed with the template between them;
        // swapping the pairs would still compile, as their types are the same.
        return call.f().C_UnwrapKeyAuthenticated(session, &mechanism.record, unwrapping_key,
                                                 wrapped.ptr(), wrapped.len(), t.records(),
                                                 t.count(), associated.ptr(), associated.len(),
                                                 &key);
    });
    if (rv != CKR_OK) return call.raise(rv);
    return PyLong_FromUnsignedLong(key);
}
