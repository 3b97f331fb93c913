/* tarnel.lowlevel: every function of PKCS#11 3.2 on Library objects.
 *
 * The shape of every method: parse the arguments (positional or by name),
 * convert them into records the method owns, enter the library (LlCall: the
 * library is open, in this process, and stays loaded until the call is
 * over), release the interpreter lock once, take the session's own lock,
 * make the provider calls of the whole operation, and come back to build
 * the result.  Everything a call allocates has an owner on its stack. */
#ifndef LL_LOWLEVEL_H
#define LL_LOWLEVEL_H

#include "core/attribute_block.h"
#include "core/call.h"
#include "core/owners.h"
#include "core/text.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <condition_variable>
#include <mutex>

#include "cryptoki/cryptoki.h"
#include "cryptoki/mechanism_params.h"

/* What PyThread_start_new_thread answers when no thread could start. */
constexpr unsigned long LL_NO_THREAD = (unsigned long)-1;

/* ---- the functions of the standard, by index ---------------------------- */

enum LlFunction : int {
#define LL_FUNCTION_INDEX(name, params) LL_##name,
    CK_ALL_FUNCTIONS(LL_FUNCTION_INDEX)
#undef LL_FUNCTION_INDEX
        LL_FUNCTION_COUNT
};
static_assert(LL_FUNCTION_COUNT == 104, "68 functions of 2.40, 24 of 3.0, 12 of 3.2");

/* "C_Sign" for LL_Sign. */
extern const char *const ll_function_names[LL_FUNCTION_COUNT];

/* ---- module state -------------------------------------------------------- */

struct LlState {
    PyTypeObject *library_type;
    PyTypeObject *info_type, *slot_info_type, *token_info_type, *session_info_type,
        *mechanism_info_type, *interface_type;
    PyObject *cryptoki_exception; /* _ck's, shared by every layer */
    PyObject *code_classes;       /* dict: return code -> class */
    PyObject *sensitive, *invalid, *unavailable; /* attributes that could not be read */
    PyObject *infinite;            /* CK_EFFECTIVELY_INFINITE where it means "no limit" */
    PyObject *date_type;           /* datetime.date, imported on first use */
    PyTypeObject *mech_base;       /* tarnel.mech.Parameter */
    PyObject *mech_types;          /* tuple: the parameter classes, in table order */
};

LlState *ll_state_of(PyTypeObject *type);
/* The module's state; every type of the module is made from its spec. */
LlState *ll_state();

/* ---- errors ---------------------------------------------------------------
 * Every raise returns nullptr, so a method writes `return ll_raise(...)`. */

/* The class of `rv` (the `_ck` class of an old code, a class of the same form
 * for a newer one, CryptokiException for vendor and unknown codes) with
 * `.code`, `.function` and a one-line message such as
 * "C_Login: CKR_PIN_INCORRECT (0xA0): the PIN is incorrect". */
PyObject *ll_raise(CK_RV rv, LlFunction function);
/* CryptokiException with `.function` and a message of our own (a provider
 * that misbehaved); `.code` is None. */
PyObject *ll_raise_fault(LlFunction function, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
PyObject *ll_no_memory(const char *what, unsigned long long count);

/* ---- argument parsing -----------------------------------------------------
 * Methods take METH_FASTCALL | METH_KEYWORDS arguments; a signature names the
 * parameters in order, the first `required` of them required.  Values are
 * borrowed, null where an optional one was not given. */

struct LlSignature {
    const char *method;
    const char *const *names;
    int count;
    int required;
    PyObject **interned; /* made on first use */
};

#define LL_SIGNATURE(var, method, required, ...)                                       \
    static const char *const var##_names[] = {__VA_ARGS__};                           \
    static PyObject *var##_interned[sizeof(var##_names) / sizeof(var##_names[0])];    \
    static const LlSignature var = {method, var##_names,                              \
                                    (int)(sizeof(var##_names) / sizeof(var##_names[0])), \
                                    required, var##_interned}

/* For the methods that take no arguments. */
bool ll_no_arguments(const char *method, Py_ssize_t nargs, PyObject *kwnames);

bool ll_parse(const LlSignature &signature, PyObject *const *args, Py_ssize_t nargs,
              PyObject *kwnames, PyObject **values);

/* CK_ULONG from an int in [0, CK_ULONG max]; anything else is refused
 * (TypeError for a non-int, OverflowError out of range), never truncated. */
bool ll_ulong(PyObject *obj, CK_ULONG *out, const char *what);
/* An optional CK_ULONG: `fallback` when obj is null or None. */
bool ll_ulong_or(PyObject *obj, CK_ULONG fallback, CK_ULONG *out, const char *what);
/* The bytes of any bytes-like object, in place.  With `text`, a str is taken
 * as its UTF-8 bytes (PINs, labels, user names); null or None gives a null
 * pointer with length 0 when `optional`. */
bool ll_bytes(PyObject *obj, CkBytes &out, const char *what, bool text = false,
              bool optional = false);

/* ---- results ---------------------------------------------------------------- */

PyObject *ll_ulong_to_host(CK_ULONG v);
/* A list of ints from n identifiers. */
PyObject *ll_ulong_list(const CK_ULONG *values, CK_ULONG n);
/* A padded text field of an information record, as str without the padding;
 * bytes that are not UTF-8 become U+FFFD. */
PyObject *ll_text(const CK_UTF8CHAR *field, size_t width);
PyObject *ll_version(const CK_VERSION &v);

/* ---- the library ----------------------------------------------------------- */

struct LlSession;
struct LlWaiter;

/* How calls into one provider are kept apart. */
enum class LlLocking {
    parallel,    /* initialised with OS locking: sessions run in parallel */
    serial,      /* the provider cannot lock: one call at a time, by our own lock */
    interpreter, /* initialised by someone else, we cannot tell how: the interpreter
                    lock stays held, which also keeps us apart from _ck */
};

struct LlGate;

/* A call a thread is inside, on that thread's stack; they chain outwards. */
struct LlEntered {
    const LlGate *gate;
    LlEntered *outer;
};

/* The calls inside one provider image.  A call that must run alone waits
 * until the others have left, and new ones wait for it: the standard leaves
 * C_Finalize undefined while other calls are inside (C_WaitForSlotEvent
 * aside, which it releases).  A thread already inside (a notification that
 * calls again) passes at once: it would wait for itself.  Used without the
 * interpreter lock; `here` stays on the caller's stack until it leaves. */
struct LlGate {
    void enter(LlEntered &here);
    void leave(LlEntered &here);
    /* Not for a thread inside already (inside_here()): it would wait forever. */
    void enter_alone(LlEntered &here);
    void leave_alone(LlEntered &here);
    bool inside_here() const;

  private:
    void leave_count();
    std::atomic<long> inside_{0};
    std::atomic<bool> alone_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
};

/* One loaded provider image, shared by every Library of its path (the loader
 * gives them one handle, so they reach one provider): how a tarnel library
 * initialised it, the lock that keeps a provider that cannot lock to one call
 * at a time, the locks of sessions no Library of ours opened, and the gate. */
struct LlImage {
    LlImage *next;
    void *handle;
    long users;                       /* LlCores on it, under the registry's mutex */
    std::atomic<int> initialized_as;  /* an LlLocking, or -1: not by a tarnel library */
    std::recursive_mutex serial;
    std::recursive_mutex strays[16];
    LlGate gate;
};

/* The native part of a Library: outlives the Python object while a call, a
 * waiting thread or a batch still runs inside the provider.  The last
 * reference unloads the provider. */
struct LlCore {
    std::atomic<long> refs{1};
    void *handle = nullptr;                 /* the loader's */
    LlImage *image = nullptr;               /* what every Library of the image shares */
    CK_FUNCTION_LIST_3_2 f{};              /* our copy; what the version lacks is null */
    CK_VERSION version{};                   /* of the function list in use */
    CK_C_INITIALIZE_ARGS init_args{};       /* outlives the C_Initialize call */
    LlLocking requested = LlLocking::parallel; /* locking="os" or "none" */
    LlLocking locking = LlLocking::parallel;
    bool initialized_here = false;          /* Finalize is ours to call */
    bool shared = false;                    /* found initialised by someone else */
    unsigned long fork_generation = 0;      /* of the process that loaded it */
    unsigned long epoch = 0;                /* bumped as this library initialises or
                                               finalises the provider */
    LlWaiter *waiter = nullptr;             /* slot events, see events.cpp */

    void acquire() { refs.fetch_add(1, std::memory_order_relaxed); }
    void release(); /* may unload; needs no interpreter lock */

    /* The lock that serialises calls, or null: this library's locking, or the
     * image's, when another Library initialised it for serial calls. */
    std::recursive_mutex *serial_lock() const {
        return locking == LlLocking::serial ||
                       image->initialized_as.load() == (int)LlLocking::serial
                   ? &image->serial
                   : nullptr;
    }
    std::recursive_mutex *stray_lock(CK_SESSION_HANDLE handle) const {
        return &image->strays[handle % 16];
    }

    /* Runs `body` with no other call of the image inside, without the
     * interpreter lock. */
    template <typename Body>
    CK_RV alone(Body body) {
        LlEntered here;
        image->gate.enter_alone(here);
        CK_RV rv = body();
        image->gate.leave_alone(here);
        return rv;
    }
};

/* A closed library's thread that has not begun its C_WaitForSlotEvent yet
 * does not begin it (events.cpp). */
void ll_waiter_close(LlWaiter *w);

/* False with RuntimeError set when this thread is inside a call into the
 * image (a notification callback): what must run alone would wait for it. */
bool ll_may_run_alone(const LlCore *core, const char *what);

struct Library {
    PyObject_HEAD
    LlCore *core;           /* null once closed */
    PyObject *path;         /* str */
    PyObject *interfaces;   /* list of Interface records */
    PyObject *weakrefs;
    LlSession **buckets;    /* sessions this library opened, by handle */
    size_t bucket_count;
    size_t session_count;
};

/* Bumped in a child after fork(): a provider initialised in the parent must
 * be initialised again in the child before use. */
extern std::atomic<unsigned long> ll_fork_generation;

/* Around fork(): a child has only the thread that forked, so what the
 * others held of the images (serial locks, session locks, gate counts) is
 * made free again in it. */
void ll_images_before_fork();
void ll_images_after_fork_in_parent();
void ll_images_after_fork_in_child();

/* Set by atexit: from then on a Library the collector frees neither
 * finalises nor unloads its provider, whose own clean-up may have run.  Not
 * in the module's state, which a type cleared late in the shutdown no
 * longer reaches. */
extern std::atomic<bool> ll_exiting;

/* A session this library opened: its own lock, and what its operations keep
 * alive.  Reference-counted under the interpreter lock. */
enum LlOperation : int {
    LL_OP_ENCRYPT, LL_OP_DECRYPT, LL_OP_DIGEST, LL_OP_SIGN, LL_OP_VERIFY, LL_OP_SIGN_RECOVER,
    LL_OP_VERIFY_RECOVER, LL_OP_MESSAGE_ENCRYPT, LL_OP_MESSAGE_DECRYPT, LL_OP_MESSAGE_SIGN,
    LL_OP_MESSAGE_VERIFY, LL_OP_VERIFY_SIGNATURE, LL_OP_COUNT
};

struct LlSession {
    LlSession *next; /* in its bucket */
    long refs;
    CK_SESSION_HANDLE handle;
    CK_SLOT_ID slot;
    std::recursive_mutex lock;
    uintptr_t number;               /* what the provider holds as its application pointer */
    PyObject *notify;               /* owned: the script's callback, or null */
    PyObject *operation[LL_OP_COUNT]; /* owned: the mechanism records in use */
    bool open;                      /* false while its C_OpenSession runs */
};

void ll_session_release(LlSession *s);
/* The session record of `handle`, with a new reference, or null if this
 * library did not open it. */
LlSession *ll_session_find(Library *lib, CK_SESSION_HANDLE handle);
/* A new record, known to notifications but not yet in the table; null
 * (MemoryError set) when it cannot be had. */
LlSession *ll_session_new(CK_SLOT_ID slot, PyObject *notify);
/* Into the table under its handle, once the provider opened it. */
bool ll_session_insert(Library *lib, LlSession *s, CK_SESSION_HANDLE handle);
/* A record whose session did not open. */
void ll_session_discard(LlSession *s);
/* Takes records out of the table: one handle, every session of a slot, or all. */
void ll_session_forget(Library *lib, CK_SESSION_HANDLE handle);
void ll_session_forget_slot(Library *lib, CK_SLOT_ID slot);
void ll_session_forget_all(Library *lib);
/* Keeps `owner` alive while the operation runs; null lets it go. */
void ll_session_keep(Library *lib, CK_SESSION_HANDLE handle, LlOperation op, PyObject *owner);

/* ---- a call into the provider ------------------------------------------------
 *
 *   LlCall call(lib, LL_Sign);
 *   if (!call.enter()) return nullptr;          // closed, forked, or missing member
 *   call.on_session(handle);
 *   CK_RV rv = call.run([&] { return call.f().C_Sign(...); });
 *
 * run() releases the interpreter lock (unless the library must keep it),
 * takes the session's lock and, for a provider that cannot lock, the
 * library's, and calls the function once.  Several provider calls of one
 * operation go into one run(). */
class LlCall {
  public:
    LlCall(Library *lib, LlFunction function) : lib_(lib), function_(function) {}
    LlCall(const LlCall &) = delete;
    LlCall &operator=(const LlCall &) = delete;
    ~LlCall();

    /* False with the exception set: the library is closed, the process was
     * forked since the provider was initialised, or the provider lacks the
     * function (Efunction_not_supported, without a call). */
    bool enter();
    /* The same, checking the members `others` names as well. */
    bool enter(std::initializer_list<LlFunction> others);
    void on_session(CK_SESSION_HANDLE handle);

    const CK_FUNCTION_LIST_3_2 &f() const { return core_->f; }
    LlCore *core() const { return core_; }
    LlSession *session() const { return session_; }

    template <typename Body>
    CK_RV run(Body body) {
        if (core_->locking == LlLocking::interpreter) return body();
        CK_RV rv;
        Py_BEGIN_ALLOW_THREADS
        {
            Locks held(*this);
            rv = body();
        }
        Py_END_ALLOW_THREADS
        return rv;
    }

    /* The same for a call no other call of the image may overlap (Initialize,
     * Finalize, CloseAllSessions); ll_may_run_alone() first. */
    template <typename Body>
    CK_RV run_alone(Body body) {
        if (core_->locking == LlLocking::interpreter) return body();
        CK_RV rv;
        Py_BEGIN_ALLOW_THREADS
        rv = core_->alone(body);
        Py_END_ALLOW_THREADS
        return rv;
    }

    /* The exception of a non-zero answer of the call's function. */
    PyObject *raise(CK_RV rv) const { return ll_raise(rv, function_); }
    PyObject *none_or_raise(CK_RV rv) const {
        if (rv != CKR_OK) return raise(rv);
        Py_RETURN_NONE;
    }
    LlFunction function() const { return function_; }

  private:
    struct Locks {
        explicit Locks(LlCall &c);
        ~Locks();
        LlGate &gate;
        LlEntered entered;
        std::recursive_mutex *session, *serial;
    };
    Library *lib_;
    LlFunction function_;
    LlCore *core_ = nullptr;
    LlSession *session_ = nullptr;
    std::recursive_mutex *stray_ = nullptr;
};

/* ---- an allocation that fails while the interpreter lock is released -------
 *
 * Told apart from the provider's answers by a flag, not by a code: a
 * provider may answer any CK_RV, so no code can stand for "we could not
 * allocate". */
struct LlShortage {
    bool failed = false;
    unsigned long long wanted = 0;
    /* Records the failure; what the crossing answers to end at once. */
    CK_RV fail(unsigned long long count) {
        failed = true;
        wanted = count;
        return CKR_HOST_MEMORY;
    }
    /* With the interpreter lock again: MemoryError naming `what`. */
    PyObject *raise(const char *what) const { return ll_no_memory(what, wanted); }
};

/* ---- output of variable length, while the interpreter lock is released ----
 *
 * The standard lets a caller offer a buffer at once: a provider fills it, or
 * answers CKR_BUFFER_TOO_SMALL with the length it needs and keeps the
 * operation going.  So one call usually does the work a size query and a
 * second call would do.  Small outputs go to a buffer on the stack and are
 * copied into bytes; large ones (an expected length over the stack's room)
 * go straight into bytes made before the lock is released, shrunk to what
 * the provider wrote. */
class LlOutput {
  public:
    static constexpr size_t STACK_ROOM = 512;
    /* With the interpreter lock: `expected` is a good guess of the length. */
    explicit LlOutput(size_t expected = 0);
    LlOutput(const LlOutput &) = delete;
    LlOutput &operator=(const LlOutput &) = delete;
    ~LlOutput();
    bool ready() const { return ready_; } /* false: MemoryError is set */

    /* Without the interpreter lock: `call(buffer, &length)` -> CK_RV. */
    template <typename Call>
    CK_RV fill(Call call) {
        CK_ULONG length = room_;
        CK_RV rv = call(buffer_, &length);
        for (int attempt = 0; rv == CKR_BUFFER_TOO_SMALL && attempt < 3; ++attempt) {
            if (length <= room_) { /* the provider did not say how much: ask */
                length = 0;
                rv = call((CK_BYTE_PTR) nullptr, &length);
                if (rv != CKR_OK) break;
                if (length <= room_) length = room_ + 1; /* an answer that does not help */
            }
            if (!grow(length)) return shortage_.fail(length);
            length = room_;
            rv = call(buffer_, &length);
        }
        length_ = length;
        return rv;
    }

    /* With the interpreter lock again, after CKR_OK: the bytes. */
    PyObject *result(LlFunction function);
    /* The bytes, or the exception of `rv` (a code of the provider, or the
     * allocation fill() could not make). */
    /* Whether the provider's operation is still active after fill() gave up:
     * it wanted more room than could be had.  Its parameter record must
     * then stay alive. */
    bool goes_on(CK_RV rv) const { return rv == CKR_BUFFER_TOO_SMALL || shortage_.failed; }
    PyObject *finish(CK_RV rv, LlFunction function) {
        if (shortage_.failed) return shortage_.raise("bytes for an output");
        if (rv != CKR_OK) return ll_raise(rv, function);
        return result(function);
    }

  private:
    bool grow(CK_ULONG length);
    CK_BYTE stack_[STACK_ROOM];
    CK_BYTE *buffer_ = stack_;
    CK_ULONG room_ = STACK_ROOM;
    CK_ULONG length_ = 0;
    PyObject *bytes_ = nullptr; /* preallocated, when buffer_ is its storage */
    CK_BYTE *heap_ = nullptr;
    LlShortage shortage_; /* what grow() could not allocate */
    bool ready_ = true;
};

/* ---- mechanisms (mechanism.cpp) ---------------------------------------------- */

/* A mechanism as the provider gets it: an int (no parameter), a tarnel.mech
 * object (its own record, which the provider may write back into) or
 * tarnel.mech.Raw(type, bytes). */
struct LlMechanism {
    CK_MECHANISM record{};
    PyObject *owner = nullptr; /* owned: the object whose memory pParameter points into */
    LlMechanism() = default;
    LlMechanism(const LlMechanism &) = delete;
    LlMechanism &operator=(const LlMechanism &) = delete;
    ~LlMechanism() { Py_XDECREF(owner); }
};
bool ll_mechanism(PyObject *obj, LlMechanism &out);

/* The parameter of a message function (EncryptMessage & co.): a tarnel.mech
 * parameter object, bytes-like, or None. */
struct LlMessageParameter {
    CK_VOID_PTR pointer = nullptr;
    CK_ULONG length = 0;
    PyObject *owner = nullptr;
    CkBytes bytes;
    LlMessageParameter() = default;
    LlMessageParameter(const LlMessageParameter &) = delete;
    LlMessageParameter &operator=(const LlMessageParameter &) = delete;
    ~LlMessageParameter() { Py_XDECREF(owner); }
};
bool ll_message_parameter(PyObject *obj, LlMessageParameter &out);

/* ---- attribute templates (template.cpp) ---------------------------------------- */

/* A template the caller gives: a mapping {type: value} or a sequence of
 * (type, value) pairs, each value converted by its attribute's kind. */
struct LlTemplate {
    CkAttributeBlock block;
    CK_ATTRIBUTE_PTR records() const { return block.records(); }
    CK_ULONG count() const { return block.count(); }
};
/* None (or a null obj) gives an empty template with a null array. */
bool ll_template(PyObject *obj, LlTemplate &out);
/* The module's _template_values (template.cpp). */
int ll_template_functions_init(PyObject *module);

/* GetAttributeValue: the values of `types` (a sequence of ints), in their
 * order, each as its attribute's kind; SENSITIVE, INVALID or UNAVAILABLE
 * where the provider would not or could not say (attribute_read.cpp). */
PyObject *ll_get_attributes(Library *lib, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                            PyObject *types);

/* ---- records (records.cpp) ------------------------------------------------------- */

int ll_records_init(PyObject *module, LlState *state);
PyObject *ll_info(const CK_INFO &info);
PyObject *ll_slot_info(const CK_SLOT_INFO &info);
PyObject *ll_token_info(const CK_TOKEN_INFO &info);
PyObject *ll_session_info(const CK_SESSION_INFO &info);
PyObject *ll_mechanism_info(const CK_MECHANISM_INFO &info);
PyObject *ll_interface(const CK_INTERFACE &iface);

/* ---- pieces of the module ------------------------------------------------------------ */

int ll_errors_init(PyObject *module, LlState *state);
int ll_library_init(PyObject *module, LlState *state);
int ll_mechanisms_init(PyObject *module, LlState *state);
int ll_templates_init(PyObject *module, LlState *state);
int ll_object_base_init(PyObject *module);
int ll_install_constants(PyObject *module);

/* The methods of Library, by the standard's names without C_ (every
 * function of 3.2 but C_GetFunctionList), and the batches. */
#define LL_METHODS(X)                                                                         \
    X(Initialize) X(Finalize) X(GetInfo) X(GetInterfaceList) X(GetInterface)                  \
    X(GetSlotList) X(GetSlotInfo) X(GetTokenInfo) X(GetMechanismList) X(GetMechanismInfo)     \
    X(InitToken) X(InitPIN) X(SetPIN) X(WaitForSlotEvent)                                     \
    X(OpenSession) X(CloseSession) X(CloseAllSessions) X(GetSessionInfo) X(SessionCancel)     \
    X(GetOperationState) X(SetOperationState) X(Login) X(LoginUser) X(Logout)                 \
    X(GetFunctionStatus) X(CancelFunction) X(GetSessionValidationFlags)                       \
    X(CreateObject) X(CopyObject) X(DestroyObject) X(GetObjectSize) X(GetAttributeValue)      \
    X(SetAttributeValue) X(FindObjectsInit) X(FindObjects) X(FindObjectsFinal)                \
    X(EncryptInit) X(Encrypt) X(EncryptUpdate) X(EncryptFinal)                                \
    X(DecryptInit) X(Decrypt) X(DecryptUpdate) X(DecryptFinal)                                \
    X(DigestInit) X(Digest) X(DigestUpdate) X(DigestKey) X(DigestFinal)                       \
    X(SignInit) X(Sign) X(SignUpdate) X(SignFinal) X(SignRecoverInit) X(SignRecover)          \
    X(VerifyInit) X(Verify) X(VerifyUpdate) X(VerifyFinal) X(VerifyRecoverInit)               \
    X(VerifyRecover)                                                                          \
    X(DigestEncryptUpdate) X(DecryptDigestUpdate) X(SignEncryptUpdate) X(DecryptVerifyUpdate) \
    X(GenerateKey) X(GenerateKeyPair) X(WrapKey) X(UnwrapKey) X(DeriveKey)                    \
    X(EncapsulateKey) X(DecapsulateKey) X(WrapKeyAuthenticated) X(UnwrapKeyAuthenticated)     \
    X(SeedRandom) X(GenerateRandom)                                                           \
    X(MessageEncryptInit) X(EncryptMessage) X(EncryptMessageBegin) X(EncryptMessageNext)      \
    X(MessageEncryptFinal)                                                                    \
    X(MessageDecryptInit) X(DecryptMessage) X(DecryptMessageBegin) X(DecryptMessageNext)      \
    X(MessageDecryptFinal)                                                                    \
    X(MessageSignInit) X(SignMessage) X(SignMessageBegin) X(SignMessageNext)                  \
    X(MessageSignFinal)                                                                       \
    X(MessageVerifyInit) X(VerifyMessage) X(VerifyMessageBegin) X(VerifyMessageNext)          \
    X(MessageVerifyFinal)                                                                     \
    X(VerifySignatureInit) X(VerifySignature) X(VerifySignatureUpdate) X(VerifySignatureFinal) \
    X(AsyncComplete) X(AsyncGetID) X(AsyncJoin)                                               \
    X(SignMany) X(VerifyMany) X(EncryptMany) X(DecryptMany) X(DigestMany)

#define LL_METHOD_DECLARE(name) \
    PyObject *ll_##name(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
LL_METHODS(LL_METHOD_DECLARE)

#endif /* LL_LOWLEVEL_H */
