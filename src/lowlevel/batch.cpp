/* Batches: one mechanism and key, a list of inputs, a list of outputs, and
 * the interpreter lock released once for all of them.  Given several
 * sessions, the inputs are spread over them on native threads, one per
 * session, so signing scales with the token's cores and not with the
 * interpreter's hand-over of its lock (every 5 ms while a Python thread is
 * busy). */
#include "lowlevel/operations.h"

#include <condition_variable>
#include <memory>
#include <new>

#include "pythread.h"

namespace {

/* One session of a batch and the lock it is used under. */
struct LlLane {
    CK_SESSION_HANDLE handle;
    LlSession *session; /* a reference, or null for a session we did not open */
    std::recursive_mutex *lock;
    CK_MECHANISM *mechanism; /* the lane's own where the provider may write into it */
};

/* An input, held as a buffer view for the batch's length. */
struct LlInput {
    Py_buffer view;
    Py_buffer other; /* VerifyMany: the signature */
};

/* An output, in memory of its own until it becomes bytes. */
struct LlResult {
    CK_BYTE *data;
    CK_ULONG length;   /* or, after a failed allocation, what it asked for */
    CK_RV rv;
    LlFunction function; /* that answered rv */
    bool no_memory;      /* rv is ours: an output could not be allocated */
    bool overrun;        /* rv is ours: the provider reported `length` bytes for `room` */
    CK_ULONG room;
};

enum class LlBatchKind { sign, verify, encrypt, decrypt, digest };

struct LlBatch {
    LlBatchKind kind;
    LlCore *core;
    CK_OBJECT_HANDLE key;
    LlInput *inputs;
    LlResult *results;
    size_t count;
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::atomic<size_t> failed_at{(size_t)-1};
    std::mutex done_mutex;
    std::condition_variable done;
    size_t running = 0;
};

struct LlWorker {
    LlBatch *batch;
    LlLane *lane;
};

/* The members a batch of `kind` calls: its Init and the single-part call. */
LlFunction ll_batch_init(LlBatchKind kind) {
    switch (kind) {
    case LlBatchKind::sign: return LL_SignInit;
    case LlBatchKind::verify: return LL_VerifyInit;
    case LlBatchKind::encrypt: return LL_EncryptInit;
    case LlBatchKind::decrypt: return LL_DecryptInit;
    case LlBatchKind::digest: return LL_DigestInit;
    }
    return LL_SignInit;
}

LlFunction ll_batch_call(LlBatchKind kind) {
    switch (kind) {
    case LlBatchKind::sign: return LL_Sign;
    case LlBatchKind::verify: return LL_Verify;
    case LlBatchKind::encrypt: return LL_Encrypt;
    case LlBatchKind::decrypt: return LL_Decrypt;
    case LlBatchKind::digest: return LL_Digest;
    }
    return LL_Sign;
}

/* One item: Init, then the single-part call into a buffer, grown as the
 * provider asks.  Without the interpreter lock. */
void ll_batch_item(LlBatch &b, const LlLane &lane, size_t i) {
    CK_SESSION_HANDLE s = lane.handle;
    CK_MECHANISM *mechanism = lane.mechanism;
    const CK_FUNCTION_LIST_3_2 &f = b.core->f;
    LlInput &in = b.inputs[i];
    LlResult &out = b.results[i];
    CK_BYTE_PTR data = (CK_BYTE_PTR)in.view.buf;
    CK_ULONG length = (CK_ULONG)in.view.len;
    CK_RV rv;
    switch (b.kind) {
    case LlBatchKind::sign: rv = f.C_SignInit(s, mechanism, b.key); break;
    case LlBatchKind::verify: rv = f.C_VerifyInit(s, mechanism, b.key); break;
    case LlBatchKind::encrypt: rv = f.C_EncryptInit(s, mechanism, b.key); break;
    case LlBatchKind::decrypt: rv = f.C_DecryptInit(s, mechanism, b.key); break;
    case LlBatchKind::digest: rv = f.C_DigestInit(s, mechanism); break;
    default: rv = CKR_GENERAL_ERROR;
    }
    out.function = ll_batch_init(b.kind);
    if (rv != CKR_OK) {
        out.rv = rv;
        return;
    }
    out.function = ll_batch_call(b.kind);
    if (b.kind == LlBatchKind::verify) {
        out.rv = f.C_Verify(s, data, length, (CK_BYTE_PTR)in.other.buf, (CK_ULONG)in.other.len);
        return;
    }
    /* Zeroed, as every buffer here: bytes a provider reports but does not
     * write must read as zero, never as an earlier input's output. */
    CK_BYTE stack[1024] = {};
    CK_BYTE *buffer = stack;
    CK_ULONG room = sizeof stack;
    auto call = [&](CK_BYTE_PTR into, CK_ULONG_PTR n) -> CK_RV {
        switch (b.kind) {
        case LlBatchKind::sign: return f.C_Sign(s, data, length, into, n);
        case LlBatchKind::encrypt: return f.C_Encrypt(s, data, length, into, n);
        case LlBatchKind::decrypt: return f.C_Decrypt(s, data, length, into, n);
        case LlBatchKind::digest: return f.C_Digest(s, data, length, into, n);
        default: return CKR_GENERAL_ERROR;
        }
    };
    if ((b.kind == LlBatchKind::encrypt || b.kind == LlBatchKind::decrypt) &&
        length + 64 > room) {
        room = length + 64;
        buffer = (CK_BYTE *)std::calloc(1, room);
        if (!buffer) {
            out.rv = CKR_HOST_MEMORY;
            out.no_memory = true;
            out.length = room;
            return;
        }
    }
    CK_ULONG n = room;
    rv = call(buffer, &n);
    for (int attempt = 0; rv == CKR_BUFFER_TOO_SMALL && attempt < 3; ++attempt) {
        if (n <= room) {
            n = 0;
            if ((rv = call(nullptr, &n)) != CKR_OK) break;
            if (n <= room) n = room + 1;
        }
        CK_BYTE *bigger = (CK_BYTE *)std::calloc(1, n);
        if (!bigger) {
            rv = CKR_HOST_MEMORY;
            out.no_memory = true;
            break;
        }
        if (buffer != stack) std::free(buffer);
        buffer = bigger;
        room = n;
        rv = call(buffer, &n);
    }
    out.rv = rv;
    out.length = n;
    if (rv == CKR_OK && n > room) { /* claims more than it had: a fault, not an answer */
        out.rv = CKR_GENERAL_ERROR;
        out.overrun = true;
        out.room = room;
    }
    if (out.rv == CKR_OK) {
        if (buffer == stack) {
            out.data = (CK_BYTE *)std::malloc(n ? n : 1);
            if (!out.data) {
                out.rv = CKR_HOST_MEMORY;
                out.no_memory = true;
            } else {
                std::memcpy(out.data, stack, n);
            }
        } else {
            out.data = buffer;
            buffer = stack;
        }
    }
    if (buffer != stack) std::free(buffer);
}

/* A lane's share: items taken one by one from the common counter, so a
 * slower session takes fewer. */
void ll_batch_lane(LlBatch &b, LlLane &lane) {
    bool gated = b.core->locking != LlLocking::interpreter;
    LlEntered entered;
    if (gated) b.core->image->gate.enter(entered);
    std::recursive_mutex *serial = b.core->serial_lock();
    if (lane.lock) lane.lock->lock();
    for (;;) {
        if (b.failed.load(std::memory_order_relaxed)) break;
        size_t i = b.next.fetch_add(1);
        if (i >= b.count) break;
        if (serial) serial->lock();
        ll_batch_item(b, lane, i);
        if (serial) serial->unlock();
        LlResult &r = b.results[i];
        /* A signature found wrong is an answer; the same codes from
         * C_VerifyInit are not about any signature. */
        bool verdict = b.kind == LlBatchKind::verify && r.function == LL_Verify &&
                       (r.rv == CKR_SIGNATURE_INVALID || r.rv == CKR_SIGNATURE_LEN_RANGE);
        if (r.rv != CKR_OK && !verdict) {
            size_t none = (size_t)-1;
            b.failed_at.compare_exchange_strong(none, i);
            b.failed.store(true);
        }
    }
    if (lane.lock) lane.lock->unlock();
    if (gated) b.core->image->gate.leave(entered);
}

void ll_batch_thread(void *arg) {
    LlWorker *w = (LlWorker *)arg;
    LlBatch &b = *w->batch;
    ll_batch_lane(b, *w->lane);
    std::free(w);
    /* Told with the mutex held: once running reads 0 the caller may return
     * and the batch, this condition variable with it, is gone.  Woken by an
     * earlier thread's notification, it would otherwise see 0 and return
     * before this thread's notify_all had run. */
    std::lock_guard<std::mutex> hold(b.done_mutex);
    --b.running;
    b.done.notify_all();
}

/* What a batch owns, released on every path. */
struct LlBatchOwner {
    LlLane *lanes = nullptr;
    std::unique_ptr<LlMechanism[]> copies; /* lanes 1 and on, where they need one */
    size_t lane_count = 0;
    LlInput *inputs = nullptr;
    size_t input_count = 0;
    LlResult *results = nullptr;
    ~LlBatchOwner() {
        for (size_t i = 0; i < lane_count; ++i)
            if (lanes[i].session) ll_session_release(lanes[i].session);
        for (size_t i = 0; i < input_count; ++i) {
            if (inputs[i].view.obj) PyBuffer_Release(&inputs[i].view);
            if (inputs[i].other.obj) PyBuffer_Release(&inputs[i].other);
        }
        if (results)
            for (size_t i = 0; i < input_count; ++i) std::free(results[i].data);
        std::free(lanes);
        std::free(inputs);
        std::free(results);
    }
};

bool ll_views(PyObject *sequence, const char *what, LlInput *inputs, size_t n, bool other) {
    for (size_t i = 0; i < n; ++i) {
        PyRef item(PySequence_GetItem(sequence, (Py_ssize_t)i));
        if (!item) return false;
        Py_buffer &view = other ? inputs[i].other : inputs[i].view;
        if (PyObject_GetBuffer(item.get(), &view, PyBUF_SIMPLE) < 0) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "%s[%zu] must be a bytes-like object", what, i);
            return false;
        }
    }
    return true;
}

/* Every lane's mechanism record.  A parameter is memory the provider may
 * write into (an IV it picks, a derived handle), so lanes that run on threads
 * of their own get a copy each, made as copy.copy() makes one; the first
 * lane uses the caller's object. */
bool ll_lane_mechanisms(PyObject *given, LlMechanism &mechanism, LlBatchOwner &own,
                        size_t lanes) {
    for (size_t i = 0; i < own.lane_count; ++i) own.lanes[i].mechanism = &mechanism.record;
    if (lanes < 2 || !mechanism.owner || !mechanism.record.pParameter) return true;
    own.copies.reset(new (std::nothrow) LlMechanism[lanes - 1]);
    if (!own.copies) {
        PyErr_NoMemory();
        return false;
    }
    PyRef reduced(PyObject_CallMethod(given, "__reduce__", nullptr));
    if (!reduced) return false;
    PyObject *make, *arguments;
    if (!PyArg_ParseTuple(reduced.get(), "OO!", &make, &PyTuple_Type, &arguments)) return false;
    for (size_t i = 1; i < lanes; ++i) {
        PyRef copy(PyObject_Call(make, arguments, nullptr));
        if (!copy || !ll_mechanism(copy.get(), own.copies[i - 1])) return false;
        own.lanes[i].mechanism = &own.copies[i - 1].record;
    }
    return true;
}

PyObject *ll_batch(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                   const LlSignature &sig, LlBatchKind kind) {
    bool keyed = kind != LlBatchKind::digest;
    PyObject *v[5] = {};
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    PyObject *sessions = v[0];
    LlMechanism mechanism;
    CK_OBJECT_HANDLE key = 0;
    if (!ll_mechanism(v[1], mechanism)) return nullptr;
    if (keyed && !ll_ulong(v[2], &key, "key")) return nullptr;
    PyObject *inputs = v[keyed ? 3 : 2];
    PyObject *signatures = kind == LlBatchKind::verify ? v[4] : nullptr;

    LlBatchOwner own;
    /* The sessions: one int, or a sequence of them. */
    PyRef lanes_seq;
    if (PyLong_Check(sessions)) {
        lanes_seq.reset(PyTuple_Pack(1, sessions));
    } else {
        lanes_seq.reset(PySequence_Tuple(sessions));
        if (!lanes_seq && PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            PyErr_SetString(PyExc_TypeError, "sessions must be a session or a sequence of them");
        }
    }
    if (!lanes_seq) return nullptr;
    size_t lane_count = (size_t)PyTuple_Size(lanes_seq.get());
    if (lane_count == 0) {
        PyErr_SetString(PyExc_ValueError, "a batch needs at least one session");
        return nullptr;
    }
    PyRef inputs_seq(PySequence_Fast(inputs, "inputs must be a sequence of bytes-like objects"));
    if (!inputs_seq) return nullptr;
    size_t count = (size_t)PySequence_Size(inputs_seq.get());
    PyRef signatures_seq;
    if (signatures) {
        signatures_seq.reset(PySequence_Fast(signatures, "signatures must be a sequence"));
        if (!signatures_seq) return nullptr;
        if ((size_t)PySequence_Size(signatures_seq.get()) != count) {
            PyErr_SetString(PyExc_ValueError, "one signature for each input");
            return nullptr;
        }
    }
    own.lanes = (LlLane *)std::calloc(lane_count, sizeof(LlLane));
    own.inputs = (LlInput *)std::calloc(count ? count : 1, sizeof(LlInput));
    own.results = (LlResult *)std::calloc(count ? count : 1, sizeof(LlResult));
    if (!own.lanes || !own.inputs || !own.results) return PyErr_NoMemory();
    own.input_count = count;
    if (!ll_views(inputs_seq.get(), "inputs", own.inputs, count, false)) return nullptr;
    if (signatures && !ll_views(signatures_seq.get(), "signatures", own.inputs, count, true))
        return nullptr;

    Library *lib = (Library *)self;
    LlCall call(lib, ll_batch_call(kind));
    if (!call.enter({ll_batch_init(kind)})) return nullptr;
    LlCore *core = call.core();
    for (size_t i = 0; i < lane_count; ++i) {
        LlLane &lane = own.lanes[i];
        if (!ll_ulong(PyTuple_GetItem(lanes_seq.get(), (Py_ssize_t)i), &lane.handle, "session"))
            return nullptr;
        lane.session = ll_session_find(lib, lane.handle);
        own.lane_count = i + 1;
        lane.lock = lane.session ? &lane.session->lock : core->stray_lock(lane.handle);
    }

    LlBatch b;
    b.kind = kind;
    b.core = core;
    b.key = key;
    b.inputs = own.inputs;
    b.results = own.results;
    b.count = count;
    /* One lane per session, the first on this thread; a provider that must
     * be called one at a time gets one lane. */
    size_t lanes = core->serial_lock() ? 1 : lane_count;
    if (lanes > count) lanes = count ? count : 1;
    if (core->locking == LlLocking::interpreter) lanes = 1;
    if (!ll_lane_mechanisms(v[1], mechanism, own, lanes)) return nullptr;
    if (core->locking == LlLocking::interpreter) {
        ll_batch_lane(b, own.lanes[0]);
    } else {
        for (size_t i = 1; i < lanes; ++i) {
            LlWorker *w = (LlWorker *)std::malloc(sizeof(LlWorker));
            if (!w) break; /* fewer lanes: the others take the work */
            w->batch = &b;
            w->lane = &own.lanes[i];
            {
                std::lock_guard<std::mutex> hold(b.done_mutex);
                ++b.running;
            }
            if (PyThread_start_new_thread(ll_batch_thread, w) == LL_NO_THREAD) {
                std::free(w);
                std::lock_guard<std::mutex> hold(b.done_mutex);
                --b.running;
                break;
            }
        }
        Py_BEGIN_ALLOW_THREADS
        ll_batch_lane(b, own.lanes[0]);
        {
            std::unique_lock<std::mutex> hold(b.done_mutex);
            b.done.wait(hold, [&b] { return b.running == 0; });
        }
        Py_END_ALLOW_THREADS
    }

    if (b.failed.load()) {
        size_t at = b.failed_at.load();
        LlResult &r = own.results[at];
        if (r.no_memory) return ll_no_memory("bytes for an output", r.length);
        if (r.overrun)
            ll_raise_fault(r.function, "the provider reported %lu bytes for a buffer of %lu",
                           (unsigned long)r.length, (unsigned long)r.room);
        else
            ll_raise(r.rv, r.function);
        /* Which input failed, on the exception. */
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);
        PyErr_NormalizeException(&type, &value, &tb);
        PyRef index(PyLong_FromSize_t(at));
        if (value && index) PyObject_SetAttrString(value, "index", index.get());
        PyErr_Restore(type, value, tb);
        return nullptr;
    }
    PyRef list(PyList_New((Py_ssize_t)count));
    if (!list) return nullptr;
    for (size_t i = 0; i < count; ++i) {
        LlResult &r = own.results[i];
        PyObject *item = kind == LlBatchKind::verify
                             ? PyBool_FromLong(r.rv == CKR_OK)
                             : PyBytes_FromStringAndSize((const char *)r.data, (Py_ssize_t)r.length);
        if (!item) return nullptr;
        PyList_SetItem(list.get(), (Py_ssize_t)i, item);
    }
    return list.release();
}

} // namespace

PyObject *ll_SignMany(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    LL_SIGNATURE(sig, "SignMany", 4, "sessions", "mechanism", "key", "inputs");
    return ll_batch(self, args, nargs, kwnames, sig, LlBatchKind::sign);
}

PyObject *ll_VerifyMany(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                        PyObject *kwnames) {
    LL_SIGNATURE(sig, "VerifyMany", 5, "sessions", "mechanism", "key", "inputs", "signatures");
    return ll_batch(self, args, nargs, kwnames, sig, LlBatchKind::verify);
}

PyObject *ll_EncryptMany(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                         PyObject *kwnames) {
    LL_SIGNATURE(sig, "EncryptMany", 4, "sessions", "mechanism", "key", "inputs");
    return ll_batch(self, args, nargs, kwnames, sig, LlBatchKind::encrypt);
}

PyObject *ll_DecryptMany(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                         PyObject *kwnames) {
    LL_SIGNATURE(sig, "DecryptMany", 4, "sessions", "mechanism", "key", "inputs");
    return ll_batch(self, args, nargs, kwnames, sig, LlBatchKind::decrypt);
}

PyObject *ll_DigestMany(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                        PyObject *kwnames) {
    LL_SIGNATURE(sig, "DigestMany", 3, "sessions", "mechanism", "inputs");
    return ll_batch(self, args, nargs, kwnames, sig, LlBatchKind::digest);
}
