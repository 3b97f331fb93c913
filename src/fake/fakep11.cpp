// libfakep11: a scriptable Cryptoki provider for the test suite.
//
// Python drives it through the exported fake_* functions (see tests/fakep11.py):
// each C_* call can be told what to return and deliver, and every call is
// logged as JSON with its arguments as the provider saw them on entry.
//
// The 68 entry points are written by hand, but their prototypes, the list
// record, the name table and the exported symbols are all generated from
// CK_FUNCTIONS, so a signature that drifts from cryptoki.h fails to compile.
#include "cryptoki/cryptoki.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr CK_RV FAKE_CKR_OK = 0;
constexpr CK_RV FAKE_CKR_BUFFER_TOO_SMALL = 0x150;
constexpr CK_ULONG FAKE_UNAVAILABLE = ~0UL;
// Template values longer than this are logged as null, to keep logs small.
constexpr CK_ULONG FAKE_LOG_VALUE_MAX = 1024;

enum Fn : int {
#define FAKE_ENUM(name, params) F_##name,
    CK_FUNCTIONS(FAKE_ENUM)
#undef FAKE_ENUM
    F_COUNT
};

const char *const kNames[F_COUNT] = {
#define FAKE_NAME(name, params) "C_" #name,
    CK_FUNCTIONS(FAKE_NAME)
#undef FAKE_NAME
};

}  // namespace

// The implementations have hidden visibility so the list record binds to them
// directly: an exported C_* from another library can never interpose.  The
// exported C_* symbols are aliases of them (generated at the end of the file).
#define FAKE_IMPL(name) extern "C" __attribute__((visibility("hidden"))) CK_RV fake_impl_##name
#define FAKE_PROTO(name, params) FAKE_IMPL(name) params;
CK_FUNCTIONS(FAKE_PROTO)
#undef FAKE_PROTO

namespace {

#define FAKE_MEMBER(name, params) fake_impl_##name,
#define FAKE_FULL_LIST {{2, 11}, CK_FUNCTIONS(FAKE_MEMBER)}
const CK_FUNCTION_LIST kFullList = FAKE_FULL_LIST;
// The one record handed out; fake_set_null edits it in place because the
// module keeps the pointer it was given.
CK_FUNCTION_LIST g_list = FAKE_FULL_LIST;
#undef FAKE_FULL_LIST

void set_member_null(Fn f) {
    switch (f) {
#define FAKE_NULL_CASE(name, params) \
    case F_##name:                   \
        g_list.C_##name = nullptr;   \
        break;
        CK_FUNCTIONS(FAKE_NULL_CASE)
#undef FAKE_NULL_CASE
    default:
        break;
    }
}
#undef FAKE_MEMBER

// What one call (or every call without its own plan, nth -1) is told to do.
// Each aspect falls back to the nth -1 plan separately.
struct Plan {
    bool has_rv = false;
    CK_RV rv = 0;
    bool has_out = false;
    std::vector<unsigned char> out;
    bool has_len = false;
    CK_ULONG len = 0;
    bool has_notify = false;
    bool threaded = false;
    CK_ULONG event = 0;
};

struct Session {
    CK_NOTIFY notify;
    void *app;
};

struct Nested;

// A scripted attribute: bytes with the length to report, or (array) an
// attribute array answered by the standard's rule for them.
struct Attr {
    std::vector<unsigned char> data;
    CK_ULONG reported = 0;
    bool array = false;
    std::vector<Nested> items;
};

struct Nested {
    CK_ULONG type;
    Attr value;
};

// The types whose values are arrays of CK_ATTRIBUTE, logged item by item.
bool is_template_type(CK_ULONG type) {
    return type == 0x40000211UL || type == 0x40000212UL || type == 0x40000213UL ||
           type == 0x4000062AUL || type == 0x4000062BUL;
}

struct Entry {
    std::string head;  // the object up to its closing brace
    bool notify = false;
    std::vector<CK_RV> notified;
};

struct State {
    std::mutex mu;
    long calls[F_COUNT] = {};
    std::map<long, Plan> plans[F_COUNT];
    std::map<CK_ULONG, Session> sessions;
    std::map<CK_ULONG, Attr> attrs;
    std::vector<Entry> log;
    unsigned long log_gen = 0;  // bumped on clear, so late notify results of old entries are dropped
    std::string log_text;
    bool quiet = false;
    CK_ULONG next_session = 1;
    CK_ULONG next_object = 100;
    size_t find_pos = 0;
    CK_RV getlist_rv = 0;
    bool getlist_store = true;
    std::vector<std::thread> threads;
};

// Never destroyed: a notify thread or a late provider call may still run while
// the process tears down its statics.
State &g = *new State;

const unsigned char kDigest[20] = {0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB,
                                   0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB};
const unsigned char kWrapped[16] = {0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A,
                                    0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A};
const CK_SLOT_ID kSlots[4] = {1, 2, 3, 4};
const CK_MECHANISM_TYPE kMechanisms[3] = {0x0, 0x1, 0x6};

int find_fn(const char *name) {
    if (!name) return -1;
    if (std::strncmp(name, "C_", 2) != 0) {
        for (int i = 0; i < F_COUNT; ++i)
            if (std::strcmp(kNames[i] + 2, name) == 0) return i;
        return -1;
    }
    for (int i = 0; i < F_COUNT; ++i)
        if (std::strcmp(kNames[i], name) == 0) return i;
    return -1;
}

void append_ulong(std::string &s, unsigned long v) {
    char buf[24];
    int n = std::snprintf(buf, sizeof buf, "%lu", v);
    s.append(buf, static_cast<size_t>(n));
}

void append_hex(std::string &s, const void *p, CK_ULONG len) {
    static const char digits[] = "0123456789abcdef";
    const unsigned char *b = static_cast<const unsigned char *>(p);
    s += '"';
    for (CK_ULONG i = 0; i < len; ++i) {
        s += digits[b[i] >> 4];
        s += digits[b[i] & 15];
    }
    s += '"';
}

void pad(CK_UTF8CHAR *dst, size_t room, const char *text) {
    std::memset(dst, ' ', room);
    std::memcpy(dst, text, std::min(std::strlen(text), room));
}

CK_RV invoke(CK_NOTIFY cb, CK_SESSION_HANDLE s, CK_NOTIFICATION ev, void *app) {
    return cb ? cb(s, ev, app) : FAKE_UNAVAILABLE;
}

void record_notified(unsigned long gen, size_t idx, CK_RV r) {
    std::lock_guard<std::mutex> lk(g.mu);
    if (gen == g.log_gen && idx < g.log.size()) g.log[idx].notified.push_back(r);
}

const size_t kNoEntry = static_cast<size_t>(-1);

void notify_and_record(CK_NOTIFY cb, CK_SESSION_HANDLE s, CK_NOTIFICATION ev, void *app,
                       unsigned long gen, size_t idx) {
    CK_RV r = invoke(cb, s, ev, app);
    if (idx != kNoEntry) record_notified(gen, idx, r);
}

// One provider call: holds the fake's lock from entry until the outputs are
// written, logs the arguments (unless quiet) and fires a planned notification
// with the lock released.
class Call {
public:
    explicit Call(Fn f) : fn_(f), lk_(g.mu) {
        n_ = g.calls[f]++;
        logging_ = !g.quiet;
        const auto &plans = g.plans[f];
        if (plans.empty()) return;
        auto own = plans.find(n_);
        auto any = plans.find(-1);
        const Plan *a = own == plans.end() ? nullptr : &own->second;
        const Plan *d = any == plans.end() ? nullptr : &any->second;
        auto pick = [&](bool Plan::*has) -> const Plan * {
            if (a && a->*has) return a;
            if (d && d->*has) return d;
            return nullptr;
        };
        if (const Plan *p = pick(&Plan::has_rv)) {
            rv_ = p->rv;
            rv_planned_ = true;
        }
        out_ = pick(&Plan::has_out);
        out_default_ = out_ && out_ == d;
        len_ = pick(&Plan::has_len);
        notify_ = pick(&Plan::has_notify);
    }

    Call(Fn f, CK_SESSION_HANDLE session) : Call(f) {
        has_session_ = true;
        session_ = session;
    }

    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;

    bool ok() const { return rv_ == FAKE_CKR_OK; }
    CK_RV rv() const { return rv_; }
    void default_rv(CK_RV rv) {
        if (!rv_planned_) rv_ = rv;
    }
    const Plan *out() const { return out_; }

    // --- argument logging; every method is a no-op when quiet
    Call &num(const char *k, CK_ULONG v) {
        if (!logging_) return *this;
        key(k);
        append_ulong(args_, v);
        return *this;
    }
    Call &ptr(const char *k, const void *p) {
        if (!logging_) return *this;
        key(k);
        args_ += p ? "true" : "null";
        return *this;
    }
    Call &addr(const char *k, const void *p) {
        if (!logging_) return *this;
        key(k);
        if (p)
            append_ulong(args_, reinterpret_cast<uintptr_t>(p));
        else
            args_ += "null";
        return *this;
    }
    Call &addr(const char *k, CK_NOTIFY f) {
        if (!logging_) return *this;
        key(k);
        if (f)
            append_ulong(args_, reinterpret_cast<uintptr_t>(f));
        else
            args_ += "null";
        return *this;
    }
    Call &in(const char *k, const void *p, CK_ULONG len) {
        if (!logging_) return *this;
        key(k);
        if (p)
            append_hex(args_, p, len);
        else
            args_ += "null";
        return *this;
    }
    Call &lenp(const char *k, const CK_ULONG *p) {
        if (!logging_) return *this;
        key(k);
        if (p)
            append_ulong(args_, *p);
        else
            args_ += "null";
        return *this;
    }
    Call &tmpl(const char *k, const CK_ATTRIBUTE *t, CK_ULONG count) {
        if (!logging_) return *this;
        key(k);
        if (!t) {
            args_ += "null";
            return *this;
        }
        log_template(args_, t, count, 0);
        return *this;
    }

    // The records of a template, and those of the attribute arrays inside it
    // under "nested", as the provider sees them on entry.
    static void log_template(std::string &out, const CK_ATTRIBUTE *t, CK_ULONG count, int depth) {
        out += '[';
        for (CK_ULONG i = 0; i < count; ++i) {
            const CK_ATTRIBUTE &a = t[i];
            const unsigned char *v = static_cast<const unsigned char *>(a.pValue);
            bool zero = true;
            if (v)
                for (CK_ULONG j = 0; j < a.ulValueLen && zero; ++j) zero = v[j] == 0;
            if (i) out += ',';
            out += "{\"type\":";
            append_ulong(out, a.type);
            out += v ? ",\"null\":false" : ",\"null\":true";
            out += ",\"ulValueLen\":";
            append_ulong(out, a.ulValueLen);
            out += zero ? ",\"zero\":true" : ",\"zero\":false";
            out += ",\"value\":";
            if (v && a.ulValueLen <= FAKE_LOG_VALUE_MAX)
                append_hex(out, v, a.ulValueLen);
            else
                out += "null";
            if (v && is_template_type(a.type) && a.ulValueLen % sizeof(CK_ATTRIBUTE) == 0 && depth < 8) {
                out += ",\"nested\":";
                log_template(out, static_cast<const CK_ATTRIBUTE *>(a.pValue),
                             a.ulValueLen / sizeof(CK_ATTRIBUTE), depth + 1);
            }
            out += '}';
        }
        out += ']';
    }

    Call &mech(const char *k, const CK_MECHANISM *m) {
        if (!logging_) return *this;
        key(k);
        if (!m) {
            args_ += "null";
            return *this;
        }
        args_ += "{\"mechanism\":";
        append_ulong(args_, m->mechanism);
        args_ += m->pParameter ? ",\"pParameter\":true" : ",\"pParameter\":null";
        args_ += ",\"ulParameterLen\":";
        append_ulong(args_, m->ulParameterLen);
        // Not asked for by every test, but the only way to see what the module
        // marshalled into a mechanism parameter.
        args_ += ",\"parameter\":";
        if (m->pParameter && m->ulParameterLen <= FAKE_LOG_VALUE_MAX)
            append_hex(args_, m->pParameter, m->ulParameterLen);
        else
            args_ += "null";
        args_ += '}';
        return *this;
    }
    Call &init_args(const char *k, const CK_C_INITIALIZE_ARGS *a) {
        if (!logging_ || !a) return *this;
        key(k);
        args_ += a->CreateMutex ? "{\"CreateMutex\":true" : "{\"CreateMutex\":null";
        args_ += a->DestroyMutex ? ",\"DestroyMutex\":true" : ",\"DestroyMutex\":null";
        args_ += a->LockMutex ? ",\"LockMutex\":true" : ",\"LockMutex\":null";
        args_ += a->UnlockMutex ? ",\"UnlockMutex\":true" : ",\"UnlockMutex\":null";
        args_ += ",\"flags\":";
        append_ulong(args_, a->flags);
        args_ += a->pReserved ? ",\"pReserved\":true}" : ",\"pReserved\":null}";
        return *this;
    }

    // --- outputs

    // Delivers `count` units of `src` (or the planned output instead) into
    // `out`, whose room the caller gave in *plen.  Never writes past that room,
    // whatever length is reported back.
    void deliver(void *out, CK_ULONG *plen, const void *src, CK_ULONG count, size_t unit = 1) {
        if (out_) {
            src = out_->out.data();
            count = out_->out.size() / unit;
        }
        if (!plen) return;
        CK_ULONG report = len_ ? len_->len : count;
        if (!ok()) {
            // A provider tells the needed size along with BUFFER_TOO_SMALL.
            if (len_ || rv_ == FAKE_CKR_BUFFER_TOO_SMALL) *plen = report;
            return;
        }
        if (out) {
            CK_ULONG n = std::min(count, *plen);
            if (n) std::memmove(out, src, n * unit);
        }
        *plen = report;
    }

    template <class R>
    void record(R *p, const R &dflt) {
        if (!p || !ok()) return;
        R r = dflt;
        if (out_) std::memcpy(&r, out_->out.data(), std::min(out_->out.size(), sizeof r));
        std::memcpy(p, &r, sizeof r);
    }

    // Value `idx` of the planned output, if it has that many.
    bool planned(size_t idx, CK_ULONG *v) const {
        if (!out_ || out_->out.size() < (idx + 1) * sizeof(CK_ULONG)) return false;
        std::memcpy(v, out_->out.data() + idx * sizeof(CK_ULONG), sizeof *v);
        return true;
    }

    void new_object(CK_OBJECT_HANDLE_PTR ph, size_t idx) {
        if (!ok()) return;
        CK_ULONG v;
        if (!planned(idx, &v)) v = g.next_object++;
        if (ph) *ph = v;
    }

    void value(CK_ULONG *p, CK_ULONG dflt) {
        if (!ok()) return;
        CK_ULONG v;
        if (!planned(0, &v)) v = dflt;
        if (p) *p = v;
    }

    // FindObjects: the nth -1 plan is a result set read through a cursor that
    // FindObjectsInit rewinds, so a module looping until 0 found terminates.
    void find(CK_OBJECT_HANDLE *out, CK_ULONG room, CK_ULONG *pcount) {
        const unsigned char *src = nullptr;
        CK_ULONG avail = 0;
        if (out_) {
            size_t total = out_->out.size() / sizeof(CK_ULONG);
            size_t start = out_default_ ? std::min(g.find_pos, total) : 0;
            src = out_->out.data() + start * sizeof(CK_ULONG);
            avail = total - start;
        }
        if (!pcount) return;
        CK_ULONG n = out ? std::min(avail, room) : 0;
        CK_ULONG report = len_ ? len_->len : (out ? n : avail);
        if (!ok()) {
            if (len_) *pcount = report;
            return;
        }
        if (n) {
            std::memcpy(out, src, n * sizeof(CK_ULONG));
            if (out_default_) g.find_pos += n;
        }
        *pcount = report;
    }

    // Who a planned notification goes to, for OpenSession (the session has no
    // stored callback yet when the call fails).
    void notify_target(CK_NOTIFY cb, void *app, CK_SESSION_HANDLE s) {
        direct_ = true;
        cb_ = cb;
        app_ = app;
        session_ = s;
    }

    CK_RV done() {
        CK_RV rv = rv_;
        size_t idx = kNoEntry;
        unsigned long gen = g.log_gen;
        if (logging_) {
            Entry e;
            e.head.reserve(args_.size() + 64);
            e.head += "{\"fn\":\"";
            e.head += kNames[fn_];
            e.head += "\",\"n\":";
            append_ulong(e.head, static_cast<unsigned long>(n_));
            e.head += ",\"rv\":";
            append_ulong(e.head, rv);
            e.head += ",\"args\":{";
            e.head += args_;
            e.head += '}';
            e.notify = notify_ != nullptr;
            g.log.push_back(std::move(e));
            idx = g.log.size() - 1;
        }
        if (!notify_) return rv;
        CK_NOTIFY cb = cb_;
        void *app = app_;
        if (!direct_) {
            cb = nullptr;
            app = nullptr;
            if (has_session_) {
                auto it = g.sessions.find(session_);
                if (it != g.sessions.end()) {
                    cb = it->second.notify;
                    app = it->second.app;
                }
            }
        }
        CK_NOTIFICATION ev = notify_->event;
        if (notify_->threaded) {
            // Not joined here: the module's caller holds the interpreter lock,
            // which the callback needs.  fake_join_threads reaps it.
            g.threads.emplace_back(notify_and_record, cb, session_, ev, app, gen, idx);
            return rv;
        }
        lk_.unlock();  // the callback re-enters the module, which may call us again
        notify_and_record(cb, session_, ev, app, gen, idx);
        return rv;
    }

private:
    void key(const char *k) {
        if (!args_.empty()) args_ += ',';
        args_ += '"';
        args_ += k;
        args_ += "\":";
    }

    Fn fn_;
    std::unique_lock<std::mutex> lk_;
    long n_ = 0;
    bool logging_ = true;
    std::string args_;
    CK_RV rv_ = FAKE_CKR_OK;
    bool rv_planned_ = false;
    const Plan *out_ = nullptr;
    bool out_default_ = false;
    const Plan *len_ = nullptr;
    const Plan *notify_ = nullptr;
    bool has_session_ = false;
    bool direct_ = false;
    CK_SESSION_HANDLE session_ = 0;
    CK_NOTIFY cb_ = nullptr;
    void *app_ = nullptr;
};

// Argument name and value in one, so a logged name cannot drift from the
// parameter it describes.
#define A(x) #x, x

CK_INFO default_info() {
    CK_INFO i;
    std::memset(&i, 0, sizeof i);
    i.cryptokiVersion = {2, 11};
    pad(i.manufacturerID, sizeof i.manufacturerID, "Fake Provider");
    i.flags = 0;
    pad(i.libraryDescription, sizeof i.libraryDescription, "Scriptable test provider");
    i.libraryVersion = {1, 0};
    return i;
}

CK_SLOT_INFO default_slot_info() {
    CK_SLOT_INFO i;
    std::memset(&i, 0, sizeof i);
    pad(i.slotDescription, sizeof i.slotDescription, "fake slot");
    pad(i.manufacturerID, sizeof i.manufacturerID, "Fake Provider");
    i.flags = 0x1;  // token present
    i.hardwareVersion = {1, 0};
    i.firmwareVersion = {1, 0};
    return i;
}

CK_TOKEN_INFO default_token_info() {
    CK_TOKEN_INFO i;
    std::memset(&i, 0, sizeof i);
    pad(i.label, sizeof i.label, "fake token");
    pad(i.manufacturerID, sizeof i.manufacturerID, "Fake Provider");
    pad(i.model, sizeof i.model, "fake model");
    pad(i.serialNumber, sizeof i.serialNumber, "0000000000000001");
    i.flags = 0x40D;  // RNG, login required, user PIN initialised, token initialised
    i.ulMaxSessionCount = 16;
    i.ulSessionCount = 0;
    i.ulMaxRwSessionCount = 16;
    i.ulRwSessionCount = 0;
    i.ulMaxPinLen = 64;
    i.ulMinPinLen = 4;
    i.ulTotalPublicMemory = 65536;
    i.ulFreePublicMemory = 32768;
    i.ulTotalPrivateMemory = 65536;
    i.ulFreePrivateMemory = 32768;
    i.hardwareVersion = {1, 0};
    i.firmwareVersion = {1, 0};
    pad(i.utcTime, sizeof i.utcTime, "2024010112000000");
    return i;
}

const CK_INFO kInfo = default_info();
const CK_SLOT_INFO kSlotInfo = default_slot_info();
const CK_TOKEN_INFO kTokenInfo = default_token_info();
const CK_SESSION_INFO kSessionInfo = {1, 0, 4, 0};
const CK_MECHANISM_INFO kMechanismInfo = {512, 4096, 0x800};

CK_ULONG in_len(const void *p, CK_ULONG len) { return p ? len : 0; }

}  // namespace

// ---------------------------------------------------------------- general

FAKE_IMPL(Initialize)(CK_VOID_PTR pInitArgs) {
    Call c(F_Initialize);
    c.ptr(A(pInitArgs)).init_args("initArgs", static_cast<CK_C_INITIALIZE_ARGS *>(pInitArgs));
    return c.done();
}

FAKE_IMPL(Finalize)(CK_VOID_PTR pReserved) {
    Call c(F_Finalize);
    c.ptr(A(pReserved));
    return c.done();
}

FAKE_IMPL(GetInfo)(CK_INFO_PTR pInfo) {
    Call c(F_GetInfo);
    c.ptr(A(pInfo));
    c.record(pInfo, kInfo);
    return c.done();
}

FAKE_IMPL(GetFunctionList)(CK_FUNCTION_LIST_PTR_PTR ppFunctionList) {
    Call c(F_GetFunctionList);
    c.ptr(A(ppFunctionList));
    c.default_rv(g.getlist_rv);
    if (ppFunctionList && g.getlist_store) *ppFunctionList = &g_list;
    return c.done();
}

// ---------------------------------------------------------------- slots and tokens

FAKE_IMPL(GetSlotList)(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount) {
    Call c(F_GetSlotList);
    c.num(A(tokenPresent)).ptr(A(pSlotList)).lenp(A(pulCount));
    c.deliver(pSlotList, pulCount, kSlots, 4, sizeof(CK_ULONG));
    return c.done();
}

FAKE_IMPL(GetSlotInfo)(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo) {
    Call c(F_GetSlotInfo);
    c.num(A(slotID)).ptr(A(pInfo));
    c.record(pInfo, kSlotInfo);
    return c.done();
}

FAKE_IMPL(GetTokenInfo)(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo) {
    Call c(F_GetTokenInfo);
    c.num(A(slotID)).ptr(A(pInfo));
    c.record(pInfo, kTokenInfo);
    return c.done();
}

FAKE_IMPL(GetMechanismList)(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList,
                            CK_ULONG_PTR pulCount) {
    Call c(F_GetMechanismList);
    c.num(A(slotID)).ptr(A(pMechanismList)).lenp(A(pulCount));
    c.deliver(pMechanismList, pulCount, kMechanisms, 3, sizeof(CK_ULONG));
    return c.done();
}

FAKE_IMPL(GetMechanismInfo)(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo) {
    Call c(F_GetMechanismInfo);
    c.num(A(slotID)).num(A(type)).ptr(A(pInfo));
    c.record(pInfo, kMechanismInfo);
    return c.done();
}

FAKE_IMPL(InitToken)(CK_SLOT_ID slotID, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen, CK_UTF8CHAR_PTR pLabel) {
    Call c(F_InitToken);
    // The label is a fixed 32-byte blank-padded field, not a C string.
    c.num(A(slotID)).in(A(pPin), ulPinLen).num(A(ulPinLen)).in(A(pLabel), 32);
    return c.done();
}

FAKE_IMPL(InitPIN)(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
    Call c(F_InitPIN, hSession);
    c.num(A(hSession)).in(A(pPin), ulPinLen).num(A(ulPinLen));
    return c.done();
}

FAKE_IMPL(SetPIN)(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen,
                  CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewLen) {
    Call c(F_SetPIN, hSession);
    c.num(A(hSession)).in(A(pOldPin), ulOldLen).num(A(ulOldLen)).in(A(pNewPin), ulNewLen).num(A(ulNewLen));
    return c.done();
}

// ---------------------------------------------------------------- sessions

FAKE_IMPL(OpenSession)(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication, CK_NOTIFY Notify,
                       CK_SESSION_HANDLE_PTR phSession) {
    Call c(F_OpenSession);
    c.num(A(slotID)).num(A(flags)).addr(A(pApplication)).addr(A(Notify)).ptr(A(phSession));
    CK_SESSION_HANDLE h;
    bool planned = c.planned(0, &h);
    if (!planned) h = g.next_session;
    if (c.ok()) {
        if (!planned) ++g.next_session;
        // Kept after the session closes, so tests can notify a closed session.
        g.sessions[h] = Session{Notify, pApplication};
        if (phSession) *phSession = h;
    }
    c.notify_target(Notify, pApplication, h);
    return c.done();
}

FAKE_IMPL(CloseSession)(CK_SESSION_HANDLE hSession) {
    Call c(F_CloseSession, hSession);
    c.num(A(hSession));
    return c.done();
}

FAKE_IMPL(CloseAllSessions)(CK_SLOT_ID slotID) {
    Call c(F_CloseAllSessions);
    c.num(A(slotID));
    return c.done();
}

FAKE_IMPL(GetSessionInfo)(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo) {
    Call c(F_GetSessionInfo, hSession);
    c.num(A(hSession)).ptr(A(pInfo));
    c.record(pInfo, kSessionInfo);
    return c.done();
}

FAKE_IMPL(GetOperationState)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState,
                             CK_ULONG_PTR pulOperationStateLen) {
    Call c(F_GetOperationState, hSession);
    c.num(A(hSession)).ptr(A(pOperationState)).lenp(A(pulOperationStateLen));
    c.deliver(pOperationState, pulOperationStateLen, nullptr, 0);
    return c.done();
}

FAKE_IMPL(SetOperationState)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState,
                             CK_ULONG ulOperationStateLen, CK_OBJECT_HANDLE hEncryptionKey,
                             CK_OBJECT_HANDLE hAuthenticationKey) {
    Call c(F_SetOperationState, hSession);
    c.num(A(hSession)).in(A(pOperationState), ulOperationStateLen).num(A(ulOperationStateLen));
    c.num(A(hEncryptionKey)).num(A(hAuthenticationKey));
    return c.done();
}

FAKE_IMPL(Login)(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
    Call c(F_Login, hSession);
    c.num(A(hSession)).num(A(userType)).in(A(pPin), ulPinLen).num(A(ulPinLen));
    return c.done();
}

FAKE_IMPL(Logout)(CK_SESSION_HANDLE hSession) {
    Call c(F_Logout, hSession);
    c.num(A(hSession));
    return c.done();
}

// ---------------------------------------------------------------- objects

FAKE_IMPL(CreateObject)(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                        CK_OBJECT_HANDLE_PTR phObject) {
    Call c(F_CreateObject, hSession);
    c.num(A(hSession)).tmpl(A(pTemplate), ulCount).num(A(ulCount)).ptr(A(phObject));
    c.new_object(phObject, 0);
    return c.done();
}

FAKE_IMPL(CopyObject)(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                      CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phNewObject) {
    Call c(F_CopyObject, hSession);
    c.num(A(hSession)).num(A(hObject)).tmpl(A(pTemplate), ulCount).num(A(ulCount)).ptr(A(phNewObject));
    c.new_object(phNewObject, 0);
    return c.done();
}

FAKE_IMPL(DestroyObject)(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject) {
    Call c(F_DestroyObject, hSession);
    c.num(A(hSession)).num(A(hObject));
    return c.done();
}

FAKE_IMPL(GetObjectSize)(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ULONG_PTR pulSize) {
    Call c(F_GetObjectSize, hSession);
    c.num(A(hSession)).num(A(hObject)).ptr(A(pulSize));
    c.value(pulSize, 1234);
    return c.done();
}

// An attribute array by the standard's rule: a null pValue asks the length
// (count x sizeof(CK_ATTRIBUTE)); otherwise pValue is the caller's array,
// whose types the provider sets and whose own pValues get the nested
// values (a null one asks that value's length).  Whatever does not fit
// reads CK_UNAVAILABLE_INFORMATION; true then, for CKR_BUFFER_TOO_SMALL.
bool fill_array(CK_ATTRIBUTE &a, const Attr &v) {
    CK_ULONG need = v.array ? v.items.size() * sizeof(CK_ATTRIBUTE) : v.data.size();
    if (!a.pValue) {
        a.ulValueLen = v.array ? need : v.reported;
        return false;
    }
    if (a.ulValueLen < need) {
        a.ulValueLen = FAKE_UNAVAILABLE;
        return true;
    }
    if (!v.array) {
        if (need) std::memcpy(a.pValue, v.data.data(), need);
        a.ulValueLen = v.reported;
        return false;
    }
    CK_ATTRIBUTE *inner = static_cast<CK_ATTRIBUTE *>(a.pValue);
    bool too_small = false;
    for (size_t k = 0; k < v.items.size(); ++k) {
        inner[k].type = v.items[k].type;
        too_small |= fill_array(inner[k], v.items[k].value);
    }
    a.ulValueLen = need;
    return too_small;
}

FAKE_IMPL(GetAttributeValue)(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                             CK_ULONG ulCount) {
    Call c(F_GetAttributeValue, hSession);
    c.num(A(hSession)).num(A(hObject)).tmpl(A(pTemplate), ulCount).num(A(ulCount));
    // Filled whatever rv is planned: providers fill what they can and still
    // report e.g. a sensitive attribute.
    bool too_small = false;
    for (CK_ULONG i = 0; pTemplate && i < ulCount; ++i) {
        CK_ATTRIBUTE &a = pTemplate[i];
        auto it = g.attrs.find(a.type);
        if (it == g.attrs.end()) {
            a.ulValueLen = FAKE_UNAVAILABLE;
            continue;
        }
        const Attr &v = it->second;
        if (v.array) {
            too_small |= fill_array(a, v);
            continue;
        }
        if (a.pValue) {
            CK_ULONG n = std::min<CK_ULONG>(v.data.size(), a.ulValueLen);
            if (n) std::memcpy(a.pValue, v.data.data(), n);
        }
        a.ulValueLen = v.reported;
    }
    if (too_small) c.default_rv(FAKE_CKR_BUFFER_TOO_SMALL);
    return c.done();
}

FAKE_IMPL(SetAttributeValue)(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                             CK_ULONG ulCount) {
    Call c(F_SetAttributeValue, hSession);
    c.num(A(hSession)).num(A(hObject)).tmpl(A(pTemplate), ulCount).num(A(ulCount));
    return c.done();
}

FAKE_IMPL(FindObjectsInit)(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
    Call c(F_FindObjectsInit, hSession);
    c.num(A(hSession)).tmpl(A(pTemplate), ulCount).num(A(ulCount));
    g.find_pos = 0;
    return c.done();
}

FAKE_IMPL(FindObjects)(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                       CK_ULONG_PTR pulObjectCount) {
    Call c(F_FindObjects, hSession);
    c.num(A(hSession)).ptr(A(phObject)).num(A(ulMaxObjectCount)).lenp(A(pulObjectCount));
    c.find(phObject, ulMaxObjectCount, pulObjectCount);
    return c.done();
}

FAKE_IMPL(FindObjectsFinal)(CK_SESSION_HANDLE hSession) {
    Call c(F_FindObjectsFinal, hSession);
    c.num(A(hSession));
    return c.done();
}

// ---------------------------------------------------------------- cryptographic operations
//
// Operations that take data hand back a copy of it: an honest pass over the
// bytes at the cost of a copy, which is what the benchmark measures against.

#define FAKE_INIT_WITH_KEY(NAME)                                                               \
    FAKE_IMPL(NAME)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) { \
        Call c(F_##NAME, hSession);                                                            \
        c.num(A(hSession)).mech(A(pMechanism)).num(A(hKey));                                   \
        return c.done();                                                                       \
    }

// NAME(hSession, IN, IN_LEN, OUT, OUT_LEN), delivering a copy of IN.
#define FAKE_COPY_THROUGH(NAME, IN, IN_LEN, OUT, OUT_LEN)                                      \
    FAKE_IMPL(NAME)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR IN, CK_ULONG IN_LEN, CK_BYTE_PTR OUT, \
                    CK_ULONG_PTR OUT_LEN) {                                                    \
        Call c(F_##NAME, hSession);                                                            \
        c.num(A(hSession)).in(A(IN), IN_LEN).num(A(IN_LEN)).ptr(A(OUT)).lenp(A(OUT_LEN));      \
        c.deliver(OUT, OUT_LEN, IN, in_len(IN, IN_LEN));                                       \
        return c.done();                                                                       \
    }

// NAME(hSession, OUT, OUT_LEN), delivering COUNT bytes of SRC.
#define FAKE_FINAL(NAME, OUT, OUT_LEN, SRC, COUNT)                                             \
    FAKE_IMPL(NAME)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR OUT, CK_ULONG_PTR OUT_LEN) {       \
        Call c(F_##NAME, hSession);                                                            \
        c.num(A(hSession)).ptr(A(OUT)).lenp(A(OUT_LEN));                                       \
        c.deliver(OUT, OUT_LEN, SRC, COUNT);                                                   \
        return c.done();                                                                       \
    }

// NAME(hSession, IN, IN_LEN) with no output.
#define FAKE_UPDATE(NAME, IN, IN_LEN)                                                          \
    FAKE_IMPL(NAME)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR IN, CK_ULONG IN_LEN) {             \
        Call c(F_##NAME, hSession);                                                            \
        c.num(A(hSession)).in(A(IN), IN_LEN).num(A(IN_LEN));                                   \
        return c.done();                                                                       \
    }

FAKE_INIT_WITH_KEY(EncryptInit)
FAKE_COPY_THROUGH(Encrypt, pData, ulDataLen, pEncryptedData, pulEncryptedDataLen)
FAKE_COPY_THROUGH(EncryptUpdate, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen)
FAKE_FINAL(EncryptFinal, pLastEncryptedPart, pulLastEncryptedPartLen, nullptr, 0)

FAKE_INIT_WITH_KEY(DecryptInit)
FAKE_COPY_THROUGH(Decrypt, pEncryptedData, ulEncryptedDataLen, pData, pulDataLen)
FAKE_COPY_THROUGH(DecryptUpdate, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen)
FAKE_FINAL(DecryptFinal, pLastPart, pulLastPartLen, nullptr, 0)

FAKE_IMPL(DigestInit)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism) {
    Call c(F_DigestInit, hSession);
    c.num(A(hSession)).mech(A(pMechanism));
    return c.done();
}

FAKE_IMPL(Digest)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,
                  CK_ULONG_PTR pulDigestLen) {
    Call c(F_Digest, hSession);
    c.num(A(hSession)).in(A(pData), ulDataLen).num(A(ulDataLen)).ptr(A(pDigest)).lenp(A(pulDigestLen));
    c.deliver(pDigest, pulDigestLen, kDigest, sizeof kDigest);
    return c.done();
}

FAKE_UPDATE(DigestUpdate, pPart, ulPartLen)

FAKE_IMPL(DigestKey)(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey) {
    Call c(F_DigestKey, hSession);
    c.num(A(hSession)).num(A(hKey));
    return c.done();
}

FAKE_FINAL(DigestFinal, pDigest, pulDigestLen, kDigest, sizeof kDigest)

FAKE_INIT_WITH_KEY(SignInit)
FAKE_COPY_THROUGH(Sign, pData, ulDataLen, pSignature, pulSignatureLen)
FAKE_UPDATE(SignUpdate, pPart, ulPartLen)
FAKE_FINAL(SignFinal, pSignature, pulSignatureLen, nullptr, 0)
FAKE_INIT_WITH_KEY(SignRecoverInit)
FAKE_COPY_THROUGH(SignRecover, pData, ulDataLen, pSignature, pulSignatureLen)

FAKE_INIT_WITH_KEY(VerifyInit)

FAKE_IMPL(Verify)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                  CK_ULONG ulSignatureLen) {
    Call c(F_Verify, hSession);
    c.num(A(hSession)).in(A(pData), ulDataLen).num(A(ulDataLen));
    c.in(A(pSignature), ulSignatureLen).num(A(ulSignatureLen));
    return c.done();
}

FAKE_UPDATE(VerifyUpdate, pPart, ulPartLen)
FAKE_UPDATE(VerifyFinal, pSignature, ulSignatureLen)
FAKE_INIT_WITH_KEY(VerifyRecoverInit)
FAKE_COPY_THROUGH(VerifyRecover, pSignature, ulSignatureLen, pData, pulDataLen)

FAKE_COPY_THROUGH(DigestEncryptUpdate, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen)
FAKE_COPY_THROUGH(DecryptDigestUpdate, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen)
FAKE_COPY_THROUGH(SignEncryptUpdate, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen)
FAKE_COPY_THROUGH(DecryptVerifyUpdate, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen)

// ---------------------------------------------------------------- keys

FAKE_IMPL(GenerateKey)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR pTemplate,
                       CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phKey) {
    Call c(F_GenerateKey, hSession);
    c.num(A(hSession)).mech(A(pMechanism)).tmpl(A(pTemplate), ulCount).num(A(ulCount)).ptr(A(phKey));
    c.new_object(phKey, 0);
    return c.done();
}

FAKE_IMPL(GenerateKeyPair)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                           CK_ATTRIBUTE_PTR pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount,
                           CK_ATTRIBUTE_PTR pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount,
                           CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey) {
    Call c(F_GenerateKeyPair, hSession);
    c.num(A(hSession)).mech(A(pMechanism));
    c.tmpl(A(pPublicKeyTemplate), ulPublicKeyAttributeCount).num(A(ulPublicKeyAttributeCount));
    c.tmpl(A(pPrivateKeyTemplate), ulPrivateKeyAttributeCount).num(A(ulPrivateKeyAttributeCount));
    c.ptr(A(phPublicKey)).ptr(A(phPrivateKey));
    c.new_object(phPublicKey, 0);
    c.new_object(phPrivateKey, 1);
    return c.done();
}

FAKE_IMPL(WrapKey)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hWrappingKey,
                   CK_OBJECT_HANDLE hKey, CK_BYTE_PTR pWrappedKey, CK_ULONG_PTR pulWrappedKeyLen) {
    Call c(F_WrapKey, hSession);
    c.num(A(hSession)).mech(A(pMechanism)).num(A(hWrappingKey)).num(A(hKey));
    c.ptr(A(pWrappedKey)).lenp(A(pulWrappedKeyLen));
    c.deliver(pWrappedKey, pulWrappedKeyLen, kWrapped, sizeof kWrapped);
    return c.done();
}

FAKE_IMPL(UnwrapKey)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hUnwrappingKey,
                     CK_BYTE_PTR pWrappedKey, CK_ULONG ulWrappedKeyLen, CK_ATTRIBUTE_PTR pTemplate,
                     CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey) {
    Call c(F_UnwrapKey, hSession);
    c.num(A(hSession)).mech(A(pMechanism)).num(A(hUnwrappingKey));
    c.in(A(pWrappedKey), ulWrappedKeyLen).num(A(ulWrappedKeyLen));
    c.tmpl(A(pTemplate), ulAttributeCount).num(A(ulAttributeCount)).ptr(A(phKey));
    c.new_object(phKey, 0);
    return c.done();
}

FAKE_IMPL(DeriveKey)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hBaseKey,
                     CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey) {
    Call c(F_DeriveKey, hSession);
    c.num(A(hSession)).mech(A(pMechanism)).num(A(hBaseKey));
    c.tmpl(A(pTemplate), ulAttributeCount).num(A(ulAttributeCount)).ptr(A(phKey));
    c.new_object(phKey, 0);
    return c.done();
}

// ---------------------------------------------------------------- random, parallel, events

FAKE_UPDATE(SeedRandom, pSeed, ulSeedLen)

FAKE_IMPL(GenerateRandom)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR RandomData, CK_ULONG ulRandomLen) {
    Call c(F_GenerateRandom, hSession);
    c.num(A(hSession)).ptr(A(RandomData)).num(A(ulRandomLen));
    if (c.ok() && RandomData) {
        if (const Plan *p = c.out()) {
            // A short plan leaves the rest of the buffer as the module gave it.
            CK_ULONG n = std::min<CK_ULONG>(p->out.size(), ulRandomLen);
            if (n) std::memcpy(RandomData, p->out.data(), n);
        } else {
            std::memset(RandomData, 0x42, ulRandomLen);
        }
    }
    return c.done();
}

FAKE_IMPL(GetFunctionStatus)(CK_SESSION_HANDLE hSession) {
    Call c(F_GetFunctionStatus, hSession);
    c.num(A(hSession));
    return c.done();
}

FAKE_IMPL(CancelFunction)(CK_SESSION_HANDLE hSession) {
    Call c(F_CancelFunction, hSession);
    c.num(A(hSession));
    return c.done();
}

FAKE_IMPL(WaitForSlotEvent)(CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved) {
    Call c(F_WaitForSlotEvent);
    c.num(A(flags)).ptr(A(pSlot)).ptr(A(pReserved));
    CK_SLOT_ID slot;
    if (c.ok() && pSlot && c.planned(0, &slot)) *pSlot = slot;
    return c.done();
}

#undef A

// ---------------------------------------------------------------- exported entry points

#define FAKE_EXPORT(name, params) \
    extern "C" CK_EXPORT CK_RV C_##name params __attribute__((alias("fake_impl_" #name)));
CK_FUNCTIONS(FAKE_EXPORT)
#undef FAKE_EXPORT

// ---------------------------------------------------------------- control API

namespace {

Plan *plan_for(const char *fn, long nth, int *index = nullptr) {
    int f = find_fn(fn);
    if (f < 0) return nullptr;
    if (index) *index = f;
    return &g.plans[f][nth < 0 ? -1 : nth];
}

void join_all() {
    for (;;) {
        std::vector<std::thread> ts;
        {
            std::lock_guard<std::mutex> lk(g.mu);
            ts.swap(g.threads);
        }
        if (ts.empty()) return;
        for (auto &t : ts) t.join();
    }
}

void plan_notify(const char *fn, long nth, CK_ULONG event, bool threaded) {
    std::lock_guard<std::mutex> lk(g.mu);
    if (Plan *p = plan_for(fn, nth)) {
        p->has_notify = true;
        p->threaded = threaded;
        p->event = event;
    }
}

CK_RV notify_session(CK_SESSION_HANDLE s, CK_NOTIFICATION ev, bool on_thread) {
    CK_NOTIFY cb = nullptr;
    void *app = nullptr;
    {
        std::lock_guard<std::mutex> lk(g.mu);
        auto it = g.sessions.find(s);
        if (it != g.sessions.end()) {
            cb = it->second.notify;
            app = it->second.app;
        }
    }
    if (!cb) return FAKE_UNAVAILABLE;
    if (!on_thread) return cb(s, ev, app);
    CK_RV r = FAKE_UNAVAILABLE;
    std::thread t([&] { r = cb(s, ev, app); });
    t.join();
    return r;
}

}  // namespace

extern "C" {

CK_EXPORT void fake_reset(void) {
    // Outstanding notify threads may need the module (and so this lock) to
    // finish: reap them before taking it.
    join_all();
    std::lock_guard<std::mutex> lk(g.mu);
    for (auto &c : g.calls) c = 0;
    for (auto &p : g.plans) p.clear();
    g.sessions.clear();
    g.attrs.clear();
    g.log.clear();
    ++g.log_gen;
    g.log_text.clear();
    g.quiet = false;
    g.next_session = 1;
    g.next_object = 100;
    g.find_pos = 0;
    g.getlist_rv = 0;
    g.getlist_store = true;
    g_list = kFullList;
}

CK_EXPORT void fake_set_rv(const char *fn, long nth, unsigned long rv) {
    std::lock_guard<std::mutex> lk(g.mu);
    if (Plan *p = plan_for(fn, nth)) {
        p->has_rv = true;
        p->rv = rv;
    }
}

CK_EXPORT void fake_set_output(const char *fn, long nth, const void *data, unsigned long len) {
    std::lock_guard<std::mutex> lk(g.mu);
    int f = -1;
    if (Plan *p = plan_for(fn, nth, &f)) {
        const unsigned char *b = static_cast<const unsigned char *>(data);
        p->has_out = true;
        if (b)
            p->out.assign(b, b + len);
        else
            p->out.clear();
        if (f == F_FindObjects && nth < 0) g.find_pos = 0;
    }
}

CK_EXPORT void fake_set_length(const char *fn, long nth, unsigned long len) {
    std::lock_guard<std::mutex> lk(g.mu);
    if (Plan *p = plan_for(fn, nth)) {
        p->has_len = true;
        p->len = len;
    }
}

CK_EXPORT void fake_set_attribute(unsigned long type, const void *data, unsigned long len,
                                  unsigned long reported) {
    std::lock_guard<std::mutex> lk(g.mu);
    const unsigned char *b = static_cast<const unsigned char *>(data);
    Attr &a = g.attrs[type];
    if (b)
        a.data.assign(b, b + len);
    else
        a.data.clear();
    a.reported = reported;
    a.array = false;
    a.items.clear();
}

// Reads items of an attribute array from `p`: each is four CK_ULONGs (type,
// 1 for an array, the length to report (all ones: its own), the length of
// what follows) and then its bytes, or the encoded items of an array.
bool decode_items(const unsigned char *&p, const unsigned char *end, std::vector<Nested> &out) {
    while (p < end) {
        CK_ULONG head[4];
        if (end - p < (long)sizeof head) return false;
        std::memcpy(head, p, sizeof head);
        p += sizeof head;
        if ((CK_ULONG)(end - p) < head[3]) return false;
        Nested n;
        n.type = head[0];
        n.value.array = head[1] != 0;
        const unsigned char *stop = p + head[3];
        if (n.value.array) {
            if (!decode_items(p, stop, n.value.items)) return false;
        } else {
            n.value.data.assign(p, stop);
            p = stop;
        }
        n.value.reported = head[2] == FAKE_UNAVAILABLE ? n.value.data.size() : head[2];
        out.push_back(std::move(n));
    }
    return true;
}

CK_EXPORT void fake_set_attribute_array(unsigned long type, const void *encoded, unsigned long len) {
    std::lock_guard<std::mutex> lk(g.mu);
    Attr &a = g.attrs[type];
    a.data.clear();
    a.items.clear();
    a.array = true;
    const unsigned char *p = static_cast<const unsigned char *>(encoded);
    if (p && !decode_items(p, p + len, a.items)) a.items.clear();
}

CK_EXPORT void fake_set_null(const char *fn) {
    std::lock_guard<std::mutex> lk(g.mu);
    int f = find_fn(fn);
    if (f >= 0) set_member_null(static_cast<Fn>(f));
}

CK_EXPORT void fake_set_getlist(unsigned long rv, int store) {
    std::lock_guard<std::mutex> lk(g.mu);
    g.getlist_rv = rv;
    g.getlist_store = store != 0;
}

CK_EXPORT void fake_notify_during(const char *fn, long nth, unsigned long event) {
    plan_notify(fn, nth, event, false);
}

CK_EXPORT void fake_notify_thread_during(const char *fn, long nth, unsigned long event) {
    plan_notify(fn, nth, event, true);
}

CK_EXPORT void fake_join_threads(void) { join_all(); }

CK_EXPORT unsigned long fake_notify(unsigned long session, unsigned long event) {
    return notify_session(session, event, false);
}

CK_EXPORT unsigned long fake_notify_thread(unsigned long session, unsigned long event) {
    return notify_session(session, event, true);
}

CK_EXPORT void fake_set_quiet(int on) {
    std::lock_guard<std::mutex> lk(g.mu);
    g.quiet = on != 0;
}

// -1 for a name the fake does not know, so the wrapper can reject typos.
CK_EXPORT long fake_calls(const char *fn) {
    std::lock_guard<std::mutex> lk(g.mu);
    int f = find_fn(fn);
    return f < 0 ? -1 : g.calls[f];
}

CK_EXPORT const char *fake_log(void) {
    std::lock_guard<std::mutex> lk(g.mu);
    std::string &s = g.log_text;
    s.clear();
    s += '[';
    for (size_t i = 0; i < g.log.size(); ++i) {
        const Entry &e = g.log[i];
        if (i) s += ',';
        s += e.head;
        if (e.notify) {
            s += ",\"notified\":[";
            for (size_t j = 0; j < e.notified.size(); ++j) {
                if (j) s += ',';
                append_ulong(s, e.notified[j]);
            }
            s += ']';
        }
        s += '}';
    }
    s += ']';
    return s.c_str();
}

CK_EXPORT void fake_clear_log(void) {
    std::lock_guard<std::mutex> lk(g.mu);
    g.log.clear();
    ++g.log_gen;
}

}  // extern "C"
