/* The shapes of the cryptographic operations, each a template over the
 * function it calls: starting an operation (Init), feeding it without
 * output (Update), fetching output (the single-part call, the updates that
 * give output, the finals), and the single-part call that starts its own
 * operation in the same crossing when given a mechanism and a key. */
#ifndef LL_OPERATIONS_H
#define LL_OPERATIONS_H

#include "lowlevel/lowlevel.h"

#include <type_traits>

template <auto Member>
using LlMember =
    std::remove_reference_t<decltype(std::declval<CK_FUNCTION_LIST_3_2 &>().*Member)>;

template <auto Member, typename... A>
constexpr bool ll_takes = std::is_invocable_v<LlMember<Member>, A...>;

/* A session handle argument. */
inline bool ll_session_arg(PyObject *obj, CK_SESSION_HANDLE *out) {
    return ll_ulong(obj, out, "session");
}

/* The optional (mechanism, key) of a single-part call that may start its own
 * operation: `*start` tells whether it does.  A key without a mechanism, or
 * (where the operation is keyed) a mechanism without a key, is refused
 * rather than quietly left out. */
inline bool ll_start_args(const LlSignature &sig, PyObject *mechanism_arg, PyObject *key_arg,
                          bool keyed, LlMechanism &mechanism, CK_OBJECT_HANDLE *key,
                          bool *start) {
    bool has_key = key_arg && key_arg != Py_None;
    *start = mechanism_arg && mechanism_arg != Py_None;
    if (!*start) {
        if (!has_key) return true;
        PyErr_Format(PyExc_TypeError, "%s(): a key needs a mechanism", sig.method);
        return false;
    }
    if (!ll_mechanism(mechanism_arg, mechanism)) return false;
    if (!keyed) return true;
    if (!has_key) {
        PyErr_Format(PyExc_TypeError, "%s(): a mechanism needs a key", sig.method);
        return false;
    }
    return ll_ulong(key_arg, key, "key");
}

/* Init(session, mechanism, key) or, for DigestInit, Init(session, mechanism):
 * the record stays alive in the session until the operation ends. */
template <LlFunction F, auto Member, LlOperation Op>
PyObject *ll_init(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                  const LlSignature &sig) {
    constexpr bool keyed = !ll_takes<Member, CK_SESSION_HANDLE, CK_MECHANISM_PTR>;
    PyObject *v[3];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SESSION_HANDLE session;
    CK_OBJECT_HANDLE key = 0;
    LlMechanism mechanism;
    if (!ll_session_arg(v[0], &session) || !ll_mechanism(v[1], mechanism)) return nullptr;
    if constexpr (keyed)
        if (!ll_ulong(v[2], &key, "key")) return nullptr;
    Library *lib = (Library *)self;
    LlCall call(lib, F);
    if (!call.enter()) return nullptr;
    call.on_session(session);
    auto fn = call.f().*Member;
    CK_RV rv = call.run([&] {
        if constexpr (keyed) return fn(session, &mechanism.record, key);
        else return fn(session, &mechanism.record);
    });
    if (rv != CKR_OK) return call.raise(rv);
    ll_session_keep(lib, session, Op, mechanism.owner);
    Py_RETURN_NONE;
}

/* Update(session, part) and the like: bytes in, nothing out.  `Ends`: the
 * call ends the operation however it goes (VerifyFinal). */
template <LlFunction F, auto Member, LlOperation Op, bool Ends = false>
PyObject *ll_feed(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                  const LlSignature &sig) {
    PyObject *v[2];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SESSION_HANDLE session;
    CkBytes part;
    if (!ll_session_arg(v[0], &session) || !ll_bytes(v[1], part, sig.names[1])) return nullptr;
    Library *lib = (Library *)self;
    LlCall call(lib, F);
    if (!call.enter()) return nullptr;
    call.on_session(session);
    auto fn = call.f().*Member;
    CK_RV rv = call.run([&] { return fn(session, part.ptr(), part.len()); });
    if (Ends || rv != CKR_OK) ll_session_keep(lib, session, Op, nullptr); /* errors end it too */
    return call.none_or_raise(rv);
}

/* Final(session) -> bytes. */
template <LlFunction F, auto Member, LlOperation Op>
PyObject *ll_final(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                   const LlSignature &sig) {
    PyObject *v[1];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SESSION_HANDLE session;
    if (!ll_session_arg(v[0], &session)) return nullptr;
    Library *lib = (Library *)self;
    LlCall call(lib, F);
    if (!call.enter()) return nullptr;
    call.on_session(session);
    auto fn = call.f().*Member;
    LlOutput out;
    CK_RV rv = call.run(
        [&] { return out.fill([&](CK_BYTE_PTR b, CK_ULONG_PTR n) { return fn(session, b, n); }); });
    if (!out.goes_on(rv)) ll_session_keep(lib, session, Op, nullptr);
    return out.finish(rv, F);
}

/* Update(session, part) -> bytes, for the updates that give output.  The
 * operation goes on unless the provider failed. */
template <LlFunction F, auto Member, LlOperation Op>
PyObject *ll_update(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                    const LlSignature &sig, size_t overhead) {
    PyObject *v[2];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SESSION_HANDLE session;
    CkBytes part;
    if (!ll_session_arg(v[0], &session) || !ll_bytes(v[1], part, sig.names[1])) return nullptr;
    LlOutput out((size_t)part.len() + overhead);
    if (!out.ready()) return nullptr;
    Library *lib = (Library *)self;
    LlCall call(lib, F);
    if (!call.enter()) return nullptr;
    call.on_session(session);
    auto fn = call.f().*Member;
    CK_RV rv = call.run([&] {
        return out.fill(
            [&](CK_BYTE_PTR b, CK_ULONG_PTR n) { return fn(session, part.ptr(), part.len(), b, n); });
    });
    if (rv != CKR_OK && !out.goes_on(rv)) ll_session_keep(lib, session, Op, nullptr);
    return out.finish(rv, F);
}

/* The single-part call: Encrypt(session, data, mechanism=None, key=None) ->
 * bytes.  Given a mechanism (and a key, but for Digest), the operation is
 * started in the same crossing, so the interpreter lock is released once.
 * `expected(n)` guesses the output length for n input bytes. */
template <LlFunction Init, auto InitMember, LlFunction F, auto Member, LlOperation Op>
PyObject *ll_single(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                    const LlSignature &sig, size_t (*expected)(size_t)) {
    constexpr bool keyed = !ll_takes<InitMember, CK_SESSION_HANDLE, CK_MECHANISM_PTR>;
    PyObject *v[4] = {};
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SESSION_HANDLE session;
    CkBytes data;
    LlMechanism mechanism;
    CK_OBJECT_HANDLE key = 0;
    bool start;
    if (!ll_session_arg(v[0], &session) || !ll_bytes(v[1], data, sig.names[1]) ||
        !ll_start_args(sig, v[2], v[3], keyed, mechanism, &key, &start))
        return nullptr;
    LlOutput out(expected(data.len()));
    if (!out.ready()) return nullptr;
    Library *lib = (Library *)self;
    LlCall call(lib, F);
    if (!call.enter(start ? std::initializer_list<LlFunction>{Init}
                          : std::initializer_list<LlFunction>{}))
        return nullptr;
    call.on_session(session);
    auto init = call.f().*InitMember;
    auto fn = call.f().*Member;
    CK_RV init_rv = CKR_OK;
    CK_RV rv = call.run([&] {
        if (start) {
            if constexpr (keyed) init_rv = init(session, &mechanism.record, key);
            else init_rv = init(session, &mechanism.record);
            if (init_rv != CKR_OK) return init_rv;
        }
        return out.fill([&](CK_BYTE_PTR b, CK_ULONG_PTR n) {
            return fn(session, data.ptr(), data.len(), b, n);
        });
    });
    if (init_rv != CKR_OK) return ll_raise(init_rv, Init);
    if (!out.goes_on(rv)) ll_session_keep(lib, session, Op, nullptr); /* it is over */
    else if (start) ll_session_keep(lib, session, Op, mechanism.owner); /* ours goes on */
    return out.finish(rv, F);
}

/* A call that takes one ulong (a slot or a session) and fills a record. */
template <typename Record, typename Fill>
inline PyObject *ll_record_of(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                       PyObject *kwnames, const LlSignature &sig, LlFunction function,
                       bool on_session, Fill fill, PyObject *(*build)(const Record &)) {
    PyObject *v[1];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_ULONG id;
    if (!ll_ulong(v[0], &id, sig.names[0])) return nullptr;
    LlCall call((Library *)self, function);
    if (!call.enter()) return nullptr;
    if (on_session) call.on_session(id);
    Record record{};
    CK_RV rv = call.run([&] { return fill(call.f(), id, &record); });
    if (rv != CKR_OK) return call.raise(rv);
    return build(record);
}

/* (session) -> None: the calls that only name a session.  `Ends`: the call
 * ends operation `Op` (the message finals). */
template <LlFunction F, auto Member, LlOperation Op = LL_OP_COUNT>
PyObject *ll_session_only(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                          PyObject *kwnames, const LlSignature &sig) {
    PyObject *v[1];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SESSION_HANDLE session;
    if (!ll_session_arg(v[0], &session)) return nullptr;
    Library *lib = (Library *)self;
    LlCall call(lib, F);
    if (!call.enter()) return nullptr;
    call.on_session(session);
    auto fn = call.f().*Member;
    CK_RV rv = call.run([&] { return fn(session); });
    if constexpr (Op != LL_OP_COUNT) ll_session_keep(lib, session, Op, nullptr);
    return call.none_or_raise(rv);
}

/* The usual guesses of an output's length. */
inline size_t ll_expect_none(size_t) { return 0; }             /* small: the stack's room */
inline size_t ll_expect_input(size_t n) { return n; }          /* decryption */
inline size_t ll_expect_padded(size_t n) { return n + 64; }    /* encryption: padding, tags */

#endif /* LL_OPERATIONS_H */
