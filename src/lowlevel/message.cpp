/* The message-based functions of 3.0: one operation, many messages, each
 * with a parameter of its own (a tarnel.mech message parameter, whose
 * record the provider may write an IV or a tag back into, or raw bytes). */
#include "lowlevel/operations.h"

#define LL_F(m) &CK_FUNCTION_LIST_3_2::m

namespace {

/* (session, parameter, ...) opening. */
bool ll_session_parameter(PyObject **v, CK_SESSION_HANDLE &session, LlMessageParameter &p) {
    // A bad session handle stops the && before the parameter is looked at. Callers return nullptr
    // straight away on false, which CPython accepts only with an exception set, so both converters
    // have to leave one. Slots 0 and 1 are fixed here: a signature used with this helper must
    // begin with session and parameter.
    return ll_session_arg(v[0], &session) && ll_message_parameter(v[1], p);
}

/* EncryptMessage / DecryptMessage(session, parameter, associated_data, data) -> bytes. */
template <LlFunction F, auto Member>
PyObject *ll_one_message(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                         PyObject *kwnames, const LlSignature &sig, size_t overhead) {
    // Holds one slot per name in the signature, in the same order, so the array size and the
    // indexes below must change together with LL_SIGNATURE in the entry points.
    PyObject *v[4];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SESSION_HANDLE session;
    LlMessageParameter parameter;
    CkBytes associated, data;
    // Conversion is finished before the library is entered, so a wrong argument returns without a
    // provider call. The last name is read from sig, which lets one template report "plaintext"
    // for encryption and "ciphertext" for decryption.
    if (!ll_session_parameter(v, session, parameter) ||
        !ll_bytes(v[2], associated, "associated_data", false, true) ||
        !ll_bytes(v[3], data, sig.names[3]))
        return nullptr;
    // The cast comes before the addition, so the sum is formed in size_t. The caller picks the
    // overhead: 100 bytes of input start with a 164-byte buffer when encrypting (64 extra) and a
    // 100-byte one when decrypting (0 extra).
    LlOutput out((size_t)data.len() + overhead);
    if (!out.ready()) return nullptr;
    // F identifies the operation to the call and to finish, while Member selects the function that
    // really runs. The compiler does not check that they belong together, and the encrypt and
    // decrypt functions have the same type, so a swapped pair would still build.
    LlCall call((Library *)self, F);
    if (!call.enter()) return nullptr;
    call.on_session(session);
    // Member is a pointer to a data member of the function table, so this reads the provider's
    // function pointer out of the table; it is not a C++ method call. The table is asked for only
    // after enter has succeeded.
    auto fn = call.f().*Member;
    // Both lambdas capture by reference, so the converted arguments and the output buffer must
    // stay alive in this frame until run returns. fill supplies the buffer and its length;
    // everything else comes from the locals above.
    CK_RV rv = call.run([&] {
        return out.fill([&](CK_BYTE_PTR b, CK_ULONG_PTR n) {
            return fn(session, parameter.pointer, parameter.length, associated.ptr(),
                      associated.len(), data.ptr(), data.len(), b, n);
        });
    });
    return out.finish(rv, F);
}

/* EncryptMessageBegin / DecryptMessageBegin(session, parameter, associated_data). */
template <LlFunction F, auto Member>
PyObject *ll_begin_crypt(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                         PyObject *kwnames, const LlSignature &sig) {
    PyObject *v[3];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SESSION_HANDLE session;
    LlMessageParameter parameter;
    CkBytes associated;
    // The entry points require only two of their three names, so v[2] may be unset; the final true
    // is passed for associated data here just as in the one-shot call.
    if (!ll_session_parameter(v, session, parameter) ||
        !ll_bytes(v[2], associated, "associated_data", false, true))
        return nullptr;
    LlCall call((Library *)self, F);
    if (!call.enter()) return nullptr;
    call.on_session(session);
    auto fn = call.f().*Member;
    // No output buffer is needed: starting a message yields only a status, and the data follows
    // through the Next calls.
    CK_RV rv = call.run([&] {
        return fn(session, parameter.pointer, parameter.length, associated.ptr(), associated.len());
    });
    // With no bytes to hand back, the call object itself turns the status into None or an
    // exception, where the functions with output use finish.
    return call.none_or_raise(rv);
}

/* EncryptMessageNext / DecryptMessageNext(session, parameter, part, flags=0) -> bytes;
 * CKF_END_OF_MESSAGE in flags ends the message. */
template <LlFunction F, auto Member>
PyObject *ll_next_crypt(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                        PyObject *kwnames, const LlSignature &sig) {
    PyObject *v[4];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SESSION_HANDLE session;
    LlMessageParameter parameter;
    CkBytes part;
    CK_FLAGS flags;
    // flags is optional and becomes 0 when left out, which marks the part as not being the last
    // one.
    if (!ll_session_parameter(v, session, parameter) || !ll_bytes(v[2], part, "part") ||
        !ll_ulong_or(v[3], 0, &flags, "flags"))
        return nullptr;
    // The 64 spare bytes are added in both directions here, unlike the one-shot call where
    // decryption gets none. An empty part therefore still has a 64-byte buffer, and a 16-byte part
    // has 80.
    LlOutput out((size_t)part.len() + 64);
    if (!out.ready()) return nullptr;
    LlCall call((Library *)self, F);
    if (!call.enter()) return nullptr;
    call.on_session(session);
    auto fn = call.f().*Member;
    // flags goes to the provider unchanged. Nothing here remembers whether a message was ended, so
    // the caller has to set the end flag on the final part.
    CK_RV rv = call.run([&] {
        return out.fill([&](CK_BYTE_PTR b, CK_ULONG_PTR n) {
            return fn(session, parameter.pointer, parameter.length, part.ptr(), part.len(), b, n,
                      flags);
        });
    });
    return out.finish(rv, F);
}

/* SignMessageBegin / VerifyMessageBegin(session, parameter). */
template <LlFunction F, auto Member>
PyObject *ll_begin_sign(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                        PyObject *kwnames, const LlSignature &sig) {
    // Signing and verifying take no associated data, hence two slots and a separate template from
    // the encrypt and decrypt begin.
    PyObject *v[2];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SESSION_HANDLE session;
    LlMessageParameter parameter;
    if (!ll_session_parameter(v, session, parameter)) return nullptr;
    LlCall call((Library *)self, F);
    if (!call.enter()) return nullptr;
    call.on_session(session);
    auto fn = call.f().*Member;
    // The parameter is passed as a pointer and a length, and its record can be written by the
    // provider, so it has to outlive this call.
    CK_RV rv = call.run([&] { return fn(session, parameter.pointer, parameter.length); });
    return call.none_or_raise(rv);
}

} // namespace

PyObject *ll_MessageEncryptInit(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                PyObject *kwnames) {
    // The number is how many leading arguments are required. Three names follow, so none can be
    // omitted here; EncryptMessageNext gives 3 with four names, which makes flags optional.
    LL_SIGNATURE(sig, "MessageEncryptInit", 3, "session", "mechanism", "key");
    // The LL_OP constant is the one MessageEncryptFinal passes too; keep the two the same, as in
    // the other three init and final pairs.
    return ll_init<LL_MessageEncryptInit, LL_F(C_MessageEncryptInit), LL_OP_MESSAGE_ENCRYPT>(
        self, args, nargs, kwnames, sig);
}

PyObject *ll_EncryptMessage(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                            PyObject *kwnames) {
    LL_SIGNATURE(sig, "EncryptMessage", 4, "session", "parameter", "associated_data",
                 "plaintext");
    // 64 is the extra output room over the plaintext length, so an empty plaintext still starts
    // with a 64-byte buffer.
    return ll_one_message<LL_EncryptMessage, LL_F(C_EncryptMessage)>(self, args, nargs, kwnames,
                                                                     sig, 64);
}

PyObject *ll_EncryptMessageBegin(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                 PyObject *kwnames) {
    LL_SIGNATURE(sig, "EncryptMessageBegin", 2, "session", "parameter", "associated_data");
    return ll_begin_crypt<LL_EncryptMessageBegin, LL_F(C_EncryptMessageBegin)>(
        self, args, nargs, kwnames, sig);
}

PyObject *ll_EncryptMessageNext(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                PyObject *kwnames) {
    LL_SIGNATURE(sig, "EncryptMessageNext", 3, "session", "parameter", "part", "flags");
    return ll_next_crypt<LL_EncryptMessageNext, LL_F(C_EncryptMessageNext)>(self, args, nargs,
                                                                            kwnames, sig);
}

PyObject *ll_MessageEncryptFinal(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                 PyObject *kwnames) {
    LL_SIGNATURE(sig, "MessageEncryptFinal", 1, "session");
    return ll_session_only<LL_MessageEncryptFinal, LL_F(C_MessageEncryptFinal),
                           LL_OP_MESSAGE_ENCRYPT>(self, args, nargs, kwnames, sig);
}

PyObject *ll_MessageDecryptInit(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                PyObject *kwnames) {
    LL_SIGNATURE(sig, "MessageDecryptInit", 3, "session", "mechanism", "key");
    return ll_init<LL_MessageDecryptInit, LL_F(C_MessageDecryptInit), LL_OP_MESSAGE_DECRYPT>(
        self, args, nargs, kwnames, sig);
}

PyObject *ll_DecryptMessage(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                            PyObject *kwnames) {
    LL_SIGNATURE(sig, "DecryptMessage", 4, "session", "parameter", "associated_data",
                 "ciphertext");
    // Decryption starts with a buffer exactly as long as the ciphertext, so no extra room is asked
    // for.
    return ll_one_message<LL_DecryptMessage, LL_F(C_DecryptMessage)>(self, args, nargs, kwnames,
                                                                     sig, 0);
}

PyObject *ll_DecryptMessageBegin(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                 PyObject *kwnames) {
    LL_SIGNATURE(sig, "DecryptMessageBegin", 2, "session", "parameter", "associated_data");
    return ll_begin_crypt<LL_DecryptMessageBegin, LL_F(C_DecryptMessageBegin)>(
        self, args, nargs, kwnames, sig);
}

PyObject *ll_DecryptMessageNext(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                PyObject *kwnames) {
    LL_SIGNATURE(sig, "DecryptMessageNext", 3, "session", "parameter", "part", "flags");
    return ll_next_crypt<LL_DecryptMessageNext, LL_F(C_DecryptMessageNext)>(self, args, nargs,
                                                                            kwnames, sig);
}

PyObject *ll_MessageDecryptFinal(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                 PyObject *kwnames) {
    LL_SIGNATURE(sig, "MessageDecryptFinal", 1, "session");
    return ll_session_only<LL_MessageDecryptFinal, LL_F(C_MessageDecryptFinal),
                           LL_OP_MESSAGE_DECRYPT>(self, args, nargs, kwnames, sig);
}

PyObject *ll_MessageSignInit(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                             PyObject *kwnames) {
    LL_SIGNATURE(sig, "MessageSignInit", 3, "session", "mechanism", "key");
    return ll_init<LL_MessageSignInit, LL_F(C_MessageSignInit), LL_OP_MESSAGE_SIGN>(
        self, args, nargs, kwnames, sig);
}

/* SignMessage(session, parameter, data) -> signature. */
PyObject *ll_SignMessage(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                         PyObject *kwnames) {
    LL_SIGNATURE(sig, "SignMessage", 3, "session", "parameter", "data");
    PyObject *v[3];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SESSION_HANDLE session;
    LlMessageParameter parameter;
    CkBytes data;
    if (!ll_session_parameter(v, session, parameter) || !ll_bytes(v[2], data, "data"))
        return nullptr;
    LlCall call((Library *)self, LL_SignMessage);
    if (!call.enter()) return nullptr;
    call.on_session(session);
    auto fn = call.f().C_SignMessage;
    // The signature length does not follow from the data length, so the buffer is built without a
    // size estimate.
    LlOutput out;
    CK_RV rv = call.run([&] {
        return out.fill([&](CK_BYTE_PTR b, CK_ULONG_PTR n) {
            return fn(session, parameter.pointer, parameter.length, data.ptr(), data.len(), b, n);
        });
    });
    return out.finish(rv, LL_SignMessage);
}

PyObject *ll_SignMessageBegin(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                              PyObject *kwnames) {
    LL_SIGNATURE(sig, "SignMessageBegin", 2, "session", "parameter");
    return ll_begin_sign<LL_SignMessageBegin, LL_F(C_SignMessageBegin)>(self, args, nargs,
                                                                        kwnames, sig);
}

/* SignMessageNext(session, parameter, data, last=False) -> the signature
 * after the last part, None before. */
PyObject *ll_SignMessageNext(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                             PyObject *kwnames) {
    LL_SIGNATURE(sig, "SignMessageNext", 3, "session", "parameter", "data", "last");
    PyObject *v[4];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SESSION_HANDLE session;
    LlMessageParameter parameter;
    CkBytes data;
    if (!ll_session_parameter(v, session, parameter) || !ll_bytes(v[2], data, "data"))
        return nullptr;
    // An omitted last leaves v[3] null and counts as false. PyObject_IsTrue can run Python code
    // and returns -1 with an exception set if that fails, so it is settled before the library is
    // entered.
    int last = v[3] ? PyObject_IsTrue(v[3]) : 0;
    if (last < 0) return nullptr;
    LlCall call((Library *)self, LL_SignMessageNext);
    if (!call.enter()) return nullptr;
    call.on_session(session);
    auto fn = call.f().C_SignMessageNext;
    // Null for both the signature and its length tells the provider that more data follows.
    // Passing a length pointer here would instead mark this part as the last, so the two cases
    // need separate calls.
    if (!last) {
        CK_RV rv = call.run([&] {
            return fn(session, parameter.pointer, parameter.length, data.ptr(), data.len(),
                      nullptr, nullptr);
        });
        return call.none_or_raise(rv);
    }
    // Only the last part reaches this point, and so only it allocates for and returns a signature.
    LlOutput out;
    CK_RV rv = call.run([&] {
        return out.fill([&](CK_BYTE_PTR b, CK_ULONG_PTR n) {
            return fn(session, parameter.pointer, parameter.length, data.ptr(), data.len(), b, n);
        });
    });
    return out.finish(rv, LL_SignMessageNext);
}

PyObject *ll_MessageSignFinal(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                              PyObject *kwnames) {
    LL_SIGNATURE(sig, "MessageSignFinal", 1, "session");
    return ll_session_only<LL_MessageSignFinal, LL_F(C_MessageSignFinal), LL_OP_MESSAGE_SIGN>(
        self, args, nargs, kwnames, sig);
}

PyObject *ll_MessageVerifyInit(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                               PyObject *kwnames) {
    LL_SIGNATURE(sig, "MessageVerifyInit", 3, "session", "mechanism", "key");
    return ll_init<LL_MessageVerifyInit, LL_F(C_MessageVerifyInit), LL_OP_MESSAGE_VERIFY>(
        self, args, nargs, kwnames, sig);
}

/* VerifyMessage(session, parameter, data, signature) -> None. */
PyObject *ll_VerifyMessage(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                           PyObject *kwnames) {
    LL_SIGNATURE(sig, "VerifyMessage", 4, "session", "parameter", "data", "signature");
    PyObject *v[4];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SESSION_HANDLE session;
    LlMessageParameter parameter;
    CkBytes data, signature;
    // Both data and signature are required here, so the signature is converted without the extra
    // arguments that VerifyMessageNext uses for its optional one.
    if (!ll_session_parameter(v, session, parameter) || !ll_bytes(v[2], data, "data") ||
        !ll_bytes(v[3], signature, "signature"))
        return nullptr;
    LlCall call((Library *)self, LL_VerifyMessage);
    if (!call.enter()) return nullptr;
    call.on_session(session);
    CK_RV rv = call.run([&] {
        return call.f().C_VerifyMessage(session, parameter.pointer, parameter.length, data.ptr(),
                                        data.len(), signature.ptr(), signature.len());
    });
    // A signature that does not match arrives as an error status like other failures, so it
    // raises; there is no False result for callers to test.
    return call.none_or_raise(rv);
}

PyObject *ll_VerifyMessageBegin(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                PyObject *kwnames) {
    LL_SIGNATURE(sig, "VerifyMessageBegin", 2, "session", "parameter");
    return ll_begin_sign<LL_VerifyMessageBegin, LL_F(C_VerifyMessageBegin)>(self, args, nargs,
                                                                            kwnames, sig);
}

/* VerifyMessageNext(session, parameter, data, signature=None): the
 * signature comes with the last part. */
PyObject *ll_VerifyMessageNext(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                               PyObject *kwnames) {
    LL_SIGNATURE(sig, "VerifyMessageNext", 3, "session", "parameter", "data", "signature");
    PyObject *v[4];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_SESSION_HANDLE session;
    LlMessageParameter parameter;
    CkBytes data, signature;
    // Only three of the four names are required, so v[3] may be unset for parts before the last.
    if (!ll_session_parameter(v, session, parameter) || !ll_bytes(v[2], data, "data") ||
        !ll_bytes(v[3], signature, "signature", false, true))
        return nullptr;
    LlCall call((Library *)self, LL_VerifyMessageNext);
    if (!call.enter()) return nullptr;
    call.on_session(session);
    // There is no last argument as in SignMessageNext: the signature pointer and length are all
    // that tell the provider whether this part ends the message.
    CK_RV rv = call.run([&] {
        return call.f().C_VerifyMessageNext(session, parameter.pointer, parameter.length,
                                            data.ptr(), data.len(), signature.ptr(),
                                            signature.len());
    });
    return call.none_or_raise(rv);
}

PyObject *ll_MessageVerifyFinal(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                PyObject *kwnames) {
    LL_SIGNATURE(sig, "MessageVerifyFinal", 1, "session");
    return ll_session_only<LL_MessageVerifyFinal, LL_F(C_MessageVerifyFinal),
                           LL_OP_MESSAGE_VERIFY>(self, args, nargs, kwnames, sig);
}
