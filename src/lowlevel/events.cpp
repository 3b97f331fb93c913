/* WaitForSlotEvent, interruptible.
 *
 * A provider that blocks is called from a native thread of our own, which
 * leaves its answer here and ends; the caller waits for that answer in
 * steps of 50 ms, checking for signals between them, so Ctrl-C raises
 * KeyboardInterrupt at once.  An answer that comes after the caller gave
 * up is kept for the next call; an error from before the library last
 * initialised or finalised the provider is not (the
 * CKR_CRYPTOKI_NOT_INITIALIZED that a finalisation gives a blocked wait),
 * an event is.  A thread of a closed library does not begin to wait: it
 * would take an event meant for whoever uses the provider next.  A provider that only answers
 * CKF_DONT_BLOCK polls (SoftHSM2), a library that must keep calls apart
 * never leaves a call blocked inside the provider: both are polled. */
#include "lowlevel/operations.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <new>
#include <thread>

#include "pythread.h"

struct LlWaiter {
    std::mutex mutex;
    std::condition_variable answered;
    bool running = false;  /* a thread of ours is inside C_WaitForSlotEvent */
    bool has_answer = false;
    CK_RV rv = CKR_OK;
    CK_SLOT_ID slot = 0;
    unsigned long epoch = 0; /* of the library when the answering thread began */
    bool polling = false;  /* the provider does not block */
    bool closed = false;   /* the library is closed: no thread begins to wait */
};

namespace {

constexpr auto LL_STEP = std::chrono::milliseconds(50);
constexpr auto LL_POLL = std::chrono::milliseconds(20);
/* Seconds past which a timeout is no limit (math.inf among them): a deadline
 * that far off does not fit the clock's count. */
constexpr double LL_LONGEST_TIMEOUT = 1e9;

struct LlWaitJob {
    LlCore *core; /* a reference of its own */
    unsigned long epoch;
};

void ll_wait_thread(void *arg) {
    LlCore *core = ((LlWaitJob *)arg)->core;
    unsigned long epoch = ((LlWaitJob *)arg)->epoch;
    std::free(arg);
    LlWaiter *w = core->waiter;
    bool closed;
    {
        std::lock_guard<std::mutex> hold(w->mutex);
        closed = w->closed;
        if (closed) w->running = false;
    }
    if (closed) {
        core->release();
        return;
    }
    CK_SLOT_ID slot = 0;
    CK_RV rv = core->f.C_WaitForSlotEvent(0, &slot, nullptr);
    {
        std::lock_guard<std::mutex> hold(w->mutex);
        w->running = false;
        if (rv == CKR_FUNCTION_NOT_SUPPORTED) {
            w->polling = true;
        } else {
            w->has_answer = true;
            w->rv = rv;
            w->slot = slot;
            w->epoch = epoch;
        }
    }
    w->answered.notify_all();
    core->release();
}

/* The answer left by a thread, if any, for a call made in `epoch`: true
 * with *rv and *slot set.  A stale error is dropped. */
bool ll_take_answer(LlWaiter *w, unsigned long epoch, CK_RV *rv, CK_SLOT_ID *slot) {
    std::lock_guard<std::mutex> hold(w->mutex);
    if (!w->has_answer) return false;
    w->has_answer = false;
    *rv = w->rv;
    *slot = w->slot;
    return w->epoch == epoch || w->rv == CKR_OK;
}

PyObject *ll_event(LlCall &call, CK_RV rv, CK_SLOT_ID slot) {
    if (rv == CKR_NO_EVENT) Py_RETURN_NONE;
    if (rv != CKR_OK) return call.raise(rv);
    return PyLong_FromUnsignedLong(slot);
}

} // namespace

void ll_waiter_free(LlWaiter *w) { delete w; }

void ll_waiter_close(LlWaiter *w) {
    std::lock_guard<std::mutex> hold(w->mutex);
    w->closed = true;
}

/* WaitForSlotEvent(flags=0, timeout=None) -> slot, or None: no event
 * within `timeout` seconds, or none at once with CKF_DONT_BLOCK. */
PyObject *ll_WaitForSlotEvent(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                              PyObject *kwnames) {
    LL_SIGNATURE(sig, "WaitForSlotEvent", 0, "flags", "timeout");
    PyObject *v[2];
    if (!ll_parse(sig, args, nargs, kwnames, v)) return nullptr;
    CK_FLAGS flags;
    if (!ll_ulong_or(v[0], 0, &flags, "flags")) return nullptr;
    double timeout = -1;
    if (v[1] && v[1] != Py_None) {
        timeout = PyFloat_AsDouble(v[1]);
        if (timeout == -1 && PyErr_Occurred()) return nullptr;
        if (std::isnan(timeout) || timeout < 0) {
            PyErr_SetString(PyExc_ValueError, "timeout must be None or at least 0");
            return nullptr;
        }
        if (timeout > LL_LONGEST_TIMEOUT) timeout = -1;
    }
    LlCall call((Library *)self, LL_WaitForSlotEvent);
    if (!call.enter()) return nullptr;
    LlCore *core = call.core();
    if (!core->waiter && !(core->waiter = new (std::nothrow) LlWaiter)) return PyErr_NoMemory();
    LlWaiter *w = core->waiter;
    auto fn = core->f.C_WaitForSlotEvent;
    CK_RV rv;
    CK_SLOT_ID slot = 0;
    unsigned long epoch = core->epoch;
    if (ll_take_answer(w, epoch, &rv, &slot)) return ll_event(call, rv, slot);
    if (flags & CKF_DONT_BLOCK) {
        rv = call.run([&] { return fn(flags, &slot, nullptr); });
        return ll_event(call, rv, slot);
    }
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(timeout < 0 ? 0 : timeout));
    for (;;) {
        bool polling;
        {
            std::lock_guard<std::mutex> hold(w->mutex);
            polling = w->polling || core->locking != LlLocking::parallel;
            if (!polling && !w->running) {
                LlWaitJob *job = (LlWaitJob *)std::malloc(sizeof(LlWaitJob));
                if (!job) return PyErr_NoMemory();
                core->acquire();
                job->core = core;
                job->epoch = epoch;
                w->running = true;
                if (PyThread_start_new_thread(ll_wait_thread, job) == LL_NO_THREAD) {
                    w->running = false;
                    std::free(job);
                    core->release();
                    PyErr_SetString(PyExc_RuntimeError, "cannot start a thread to wait on");
                    return nullptr;
                }
            }
        }
        auto now = std::chrono::steady_clock::now();
        if (timeout >= 0 && now >= deadline) Py_RETURN_NONE;
        auto step = polling ? std::chrono::steady_clock::duration(LL_POLL)
                            : std::chrono::steady_clock::duration(LL_STEP);
        if (timeout >= 0 && deadline - now < step) step = deadline - now;
        if (polling) {
            rv = call.run([&] { return fn(CKF_DONT_BLOCK, &slot, nullptr); });
            if (rv != CKR_NO_EVENT) return ll_event(call, rv, slot);
            Py_BEGIN_ALLOW_THREADS
            std::this_thread::sleep_for(step);
            Py_END_ALLOW_THREADS
        } else {
            bool got = false;
            Py_BEGIN_ALLOW_THREADS
            {
                /* Let go before taking the interpreter lock back: a thread
                 * holding it may be waiting for this mutex. */
                std::unique_lock<std::mutex> hold(w->mutex);
                w->answered.wait_for(hold, step, [w] { return w->has_answer || w->polling; });
                got = w->has_answer;
            }
            Py_END_ALLOW_THREADS
            if (got && ll_take_answer(w, epoch, &rv, &slot)) return ll_event(call, rv, slot);
        }
        if (PyErr_CheckSignals() < 0) return nullptr; /* Ctrl-C: KeyboardInterrupt */
    }
}
