// libfakep11: a scriptable Cryptoki provider for the test suite.
//
// Python drives it through the exported fake_* functions (see
// tests/support/fakep11.py): each C_* call can be told what to return and
// deliver, how long to take or to wait until it is released, and every call is
// logged as JSON with its arguments as the provider saw them on entry.
//
// The 104 entry points of 3.2 are written by hand, but their prototypes, the
// list records, the name table and the exported symbols are all generated
// from the function tables of cryptoki.h, so a signature that drifts from the
// header fails to compile.  The lists are offered through C_GetFunctionList
// (the 2.40 record) and through C_GetInterface/C_GetInterfaceList (3.2, 3.0,
// 2.40 and a vendor record), all scriptable.
//
// State is per loaded image: two copies of the library under different paths
// are two independent providers.  Nothing but the C_* entry points and the
// fake_* control functions is exported (see exports.map).
//
// Built with FAKE_ONLY_2_40 (fake240.cpp) it is a 2.40-only provider: the
// same code, but only the 68 C_* symbols of 2.40 and no interfaces offered.
#include "cryptoki/cryptoki.h"
#include "cryptoki/mechanism_params.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The few codes, flags and types the fake answers or looks at by itself.
constexpr CK_RV FAKE_CKR_OK = 0;
constexpr CK_RV FAKE_CKR_FUNCTION_FAILED = 0x6;
constexpr CK_RV FAKE_CKR_ARGUMENTS_BAD = 0x7;
constexpr CK_RV FAKE_CKR_NO_EVENT = 0x8;
constexpr CK_RV FAKE_CKR_CANT_LOCK = 0xA;
constexpr CK_RV FAKE_CKR_FUNCTION_NOT_SUPPORTED = 0x54;
constexpr CK_RV FAKE_CKR_BUFFER_TOO_SMALL = 0x150;
constexpr CK_RV FAKE_CKR_CRYPTOKI_NOT_INITIALIZED = 0x190;
constexpr CK_RV FAKE_CKR_CRYPTOKI_ALREADY_INITIALIZED = 0x191;
constexpr CK_FLAGS FAKE_CKF_DONT_BLOCK = 0x1;      // C_WaitForSlotEvent
constexpr CK_FLAGS FAKE_CKF_OS_LOCKING_OK = 0x2;   // CK_C_INITIALIZE_ARGS
constexpr CK_FLAGS FAKE_CKF_END_OF_MESSAGE = 0x1;  // the *MessageNext functions
constexpr CK_FLAGS FAKE_CKF_ENCRYPT = 0x100;       // C_SessionCancel
constexpr CK_MECHANISM_TYPE FAKE_CKM_AES_GCM = 0x1087;
constexpr CK_ULONG FAKE_UNAVAILABLE = ~0UL;
// Template values and parameter buffers longer than this are logged as null,
// to keep logs small.
constexpr CK_ULONG FAKE_LOG_VALUE_MAX = 1024;
// How far the misbehaving write-back raises a length beyond the real buffer.
constexpr CK_ULONG FAKE_OVERLONG_BY = 16;

// Delays and timeouts are capped at a day, so no count of milliseconds a
// test passes can overflow the clock arithmetic of a timed wait.
std::chrono::milliseconds millis(unsigned long ms) {
    return std::chrono::milliseconds(std::min<unsigned long>(ms, 24UL * 60 * 60 * 1000));
}

enum Fn : int {
#define FAKE_ENUM(name, params) F_##name,
    CK_ALL_FUNCTIONS(FAKE_ENUM)
#undef FAKE_ENUM
    F_COUNT
};

const char *const kNames[F_COUNT] = {
#define FAKE_NAME(name, params) "C_" #name,
    CK_ALL_FUNCTIONS(FAKE_NAME)
#undef FAKE_NAME
};

}  // namespace

// The implementations have hidden visibility so the list records bind to them
// directly: an exported C_* from another library can never interpose.  The
// exported C_* symbols are aliases of them (generated at the end of the file).
#define FAKE_IMPL(name) extern "C" __attribute__((visibility("hidden"))) CK_RV fake_impl_##name
#define FAKE_PROTO(name, params) FAKE_IMPL(name) params;
CK_ALL_FUNCTIONS(FAKE_PROTO)
#undef FAKE_PROTO

namespace {

// ---------------------------------------------------------------- function lists

#define FAKE_MEMBER(name, params) fake_impl_##name,
const CK_FUNCTION_LIST kFullList = {{2, 40}, CK_FUNCTIONS(FAKE_MEMBER)};
const CK_FUNCTION_LIST_3_0 kFullList30 = {{3, 0}, CK_FUNCTIONS(FAKE_MEMBER) CK_FUNCTIONS_3_0(FAKE_MEMBER)};
const CK_FUNCTION_LIST_3_2 kFullList32 = {{3, 2}, CK_ALL_FUNCTIONS(FAKE_MEMBER)};
#undef FAKE_MEMBER
// The one 2.40 record, handed out by C_GetFunctionList and the 2.40
// interface; fake_set_null edits it in place because the module keeps the
// pointer it was given.
CK_FUNCTION_LIST g_list = kFullList;

#define FAKE_NULL_CASE(name, params) \
    case F_##name:                   \
        list.C_##name = nullptr;     \
        break;
void null_member(CK_FUNCTION_LIST &list, Fn f) {
    switch (f) {
        CK_FUNCTIONS(FAKE_NULL_CASE)
    default:
        break;
    }
}
void null_member(CK_FUNCTION_LIST_3_0 &list, Fn f) {
    switch (f) {
        CK_FUNCTIONS(FAKE_NULL_CASE)
        CK_FUNCTIONS_3_0(FAKE_NULL_CASE)
    default:
        break;
    }
}
void null_member(CK_FUNCTION_LIST_3_2 &list, Fn f) {
    switch (f) {
        CK_ALL_FUNCTIONS(FAKE_NULL_CASE)
    default:
        break;
    }
}
#undef FAKE_NULL_CASE

// The record of the "Vendor fake" interface: not a Cryptoki list, so a
// binding must not take it for one.
struct VendorList {
    CK_VERSION version;
    CK_RV (*FakeVendorPing)(CK_ULONG_PTR pValue);
};
constexpr CK_ULONG kVendorPing = 0x7E57;
CK_RV vendor_ping(CK_ULONG_PTR pValue) {
    if (pValue) *pValue = kVendorPing;
    return FAKE_CKR_OK;
}

enum class Layout { v2_40, v3_0, v3_2, vendor };
const struct {
    const char *name;
    Layout layout;
} kLayouts[] = {{"2.40", Layout::v2_40}, {"3.0", Layout::v3_0}, {"3.2", Layout::v3_2}, {"vendor", Layout::vendor}};

// One offered interface.  `version` is what C_GetInterface matches; the
// record's own version field normally says the same but can be told to lie.
// Slots are never freed, so a record address a binding keeps stays valid.
struct Offer {
    bool used = false;
    char name[64] = {};
    CK_VERSION version = {0, 0};
    Layout layout = Layout::v3_2;
    CK_INTERFACE iface = {};
    CK_FUNCTION_LIST_3_0 list30 = {};
    CK_FUNCTION_LIST_3_2 list32 = {};
    VendorList vendor = {};
};
constexpr size_t kMaxOffers = 8;

// What a reset offers: the three standard lists, newest first, and a vendor
// record.  A 2.40-only build offers none.
const struct {
    const char *name;
    CK_VERSION version;
    Layout layout;
} kDefaultOffers[] = {{"PKCS 11", {3, 2}, Layout::v3_2},
                      {"PKCS 11", {3, 0}, Layout::v3_0},
                      {"PKCS 11", {2, 40}, Layout::v2_40},
                      {"Vendor fake", {1, 0}, Layout::vendor}};

// ---------------------------------------------------------------- state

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
    bool has_delay = false;
    unsigned long delay_ms = 0;
    bool has_block = false;
    bool block = false;
};

struct Session {
    CK_NOTIFY notify;
    void *app;
    CK_SLOT_ID slot;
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

// Calls inside the provider now, and the most there ever were at once.
struct Flight {
    long now = 0;
    long most = 0;
};

// A CK_GCM_PARAMS that C_EncryptInit was given: a provider may keep the
// address and write into it until the operation ends.
struct KeptRecord {
    CK_GCM_PARAMS *record = nullptr;
    unsigned char saved[sizeof(CK_GCM_PARAMS)] = {};
    bool written = false;
};

// The message operations, each with its own mechanism on a session.
enum MessageKind : int { kMessageEncrypt, kMessageDecrypt, kMessageSign, kMessageVerify, kMessageKinds };

struct Operations {
    KeptRecord encrypt;
    bool has_message_mechanism[kMessageKinds] = {};
    CK_MECHANISM_TYPE message_mechanism[kMessageKinds] = {};
};

// Behaviours a test switches on by name (fake_set_option); all off after reset
// but blocking_waits.
struct Options {
    long cant_lock = 0;         // C_Initialize refuses CKF_OS_LOCKING_OK with CKR_CANT_LOCK
    long track_initialize = 0;  // a second C_Initialize answers CKR_CRYPTOKI_ALREADY_INITIALIZED
    long slot_events = 0;       // C_WaitForSlotEvent answers from the queue of posted events
    long blocking_waits = 1;    // ... and may block; 0: CKR_FUNCTION_NOT_SUPPORTED without DONT_BLOCK
    long write_back = 0;        // the fake writes its chosen IV and tag into GCM records
    long overlong_lengths = 0;  // ... and reports an IV length beyond the buffer it was given
    long check_records = 0;     // data calls log whether the kept record still holds its Init bytes
};
const struct {
    const char *name;
    long Options::*field;
} kOptions[] = {{"cant_lock", &Options::cant_lock},
                {"track_initialize", &Options::track_initialize},
                {"slot_events", &Options::slot_events},
                {"blocking_waits", &Options::blocking_waits},
                {"write_back", &Options::write_back},
                {"overlong_lengths", &Options::overlong_lengths},
                {"check_records", &Options::check_records}};

const unsigned char kChosenIv[12] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB};
const unsigned char kChosenTag[16] = {0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7,
                                      0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF};

struct State {
    std::mutex mu;
    // Woken on every change a parked call may wait for: a release, a posted
    // slot event, a finalize, a reset, a call that parks.
    std::condition_variable cv;
    long calls[F_COUNT] = {};
    std::map<long, Plan> plans[F_COUNT];
    std::map<CK_SESSION_HANDLE, Session> sessions;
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

    bool nulled[F_COUNT] = {};
    Offer offers[kMaxOffers];
    Options opt;
    bool initialized = false;
    std::deque<CK_SLOT_ID> slot_events;
    std::vector<unsigned char> chosen_iv{std::begin(kChosenIv), std::end(kChosenIv)};
    std::vector<unsigned char> chosen_tag{std::begin(kChosenTag), std::end(kChosenTag)};
    std::map<CK_SESSION_HANDLE, Operations> ops;

    unsigned long reset_gen = 0;     // wakes every parked call
    unsigned long finalize_gen = 0;  // wakes blocked slot-event waits
    unsigned long release_gen[F_COUNT] = {};
    long blocked[F_COUNT] = {};  // parked by a block plan
    long event_waiters = 0;      // in a blocking C_WaitForSlotEvent
    Flight flight;  // over all calls
    std::map<CK_SESSION_HANDLE, Flight> session_flights;
};

// Never destroyed: a notify thread or a late provider call may still run while
// the process tears down its statics.
State &g = *new State;

const unsigned char kDigest[20] = {0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB,
                                   0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB};
const unsigned char kWrapped[16] = {0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A,
                                    0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A};
const unsigned char kEncapsulated[32] = {0xC7, 0xC7, 0xC7, 0xC7, 0xC7, 0xC7, 0xC7, 0xC7, 0xC7, 0xC7, 0xC7,
                                         0xC7, 0xC7, 0xC7, 0xC7, 0xC7, 0xC7, 0xC7, 0xC7, 0xC7, 0xC7, 0xC7,
                                         0xC7, 0xC7, 0xC7, 0xC7, 0xC7, 0xC7, 0xC7, 0xC7, 0xC7, 0xC7};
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

// ---------------------------------------------------------------- interface records

template <class List>
void apply_nulls(List &list) {
    for (int f = 0; f < F_COUNT; ++f)
        if (g.nulled[f]) null_member(list, static_cast<Fn>(f));
}

// Fills the offer's record afresh: the full list, the version field, the
// members a test has nulled.
void build_record(Offer &o) {
    switch (o.layout) {
    case Layout::v2_40:
        g_list.version = o.version;
        o.iface.pFunctionList = &g_list;
        break;
    case Layout::v3_0:
        o.list30 = kFullList30;
        o.list30.version = o.version;
        apply_nulls(o.list30);
        o.iface.pFunctionList = &o.list30;
        break;
    case Layout::v3_2:
        o.list32 = kFullList32;
        o.list32.version = o.version;
        apply_nulls(o.list32);
        o.iface.pFunctionList = &o.list32;
        break;
    case Layout::vendor:
        o.vendor = VendorList{o.version, vendor_ping};
        o.iface.pFunctionList = &o.vendor;
        break;
    }
}

long add_offer(const char *name, CK_VERSION version, Layout layout, CK_FLAGS flags) {
    if (!name || std::strlen(name) >= sizeof(Offer::name)) return -1;
    for (size_t i = 0; i < kMaxOffers; ++i) {
        Offer &o = g.offers[i];
        if (o.used) continue;
        o.used = true;
        std::strcpy(o.name, name);
        o.version = version;
        o.layout = layout;
        o.iface.pInterfaceName = reinterpret_cast<CK_CHAR *>(o.name);
        o.iface.flags = flags;
        build_record(o);
        return static_cast<long>(i);
    }
    return -1;
}

void clear_offers() {
    for (Offer &o : g.offers) o.used = false;
}

void install_default_offers() {
    clear_offers();
#ifndef FAKE_ONLY_2_40
    for (const auto &d : kDefaultOffers) add_offer(d.name, d.version, d.layout, 0);
#endif
}
[[maybe_unused]] const bool kDefaultOffersInstalled = (install_default_offers(), true);

CK_VERSION_PTR record_version(Offer &o) {
    switch (o.layout) {
    case Layout::v2_40:
        return &g_list.version;
    case Layout::v3_0:
        return &o.list30.version;
    case Layout::v3_2:
        return &o.list32.version;
    case Layout::vendor:
        break;
    }
    return &o.vendor.version;
}

void set_member_null(Fn f) {
    g.nulled[f] = true;
    null_member(g_list, f);
    for (Offer &o : g.offers) {
        if (!o.used) continue;
        if (o.layout == Layout::v3_0) null_member(o.list30, f);
        if (o.layout == Layout::v3_2) null_member(o.list32, f);
    }
}

size_t offer_count() {
    size_t n = 0;
    for (const Offer &o : g.offers) n += o.used;
    return n;
}

bool newer(CK_VERSION a, CK_VERSION b) { return a.major != b.major ? a.major > b.major : a.minor > b.minor; }

// C_GetInterface's choice: a null name matches any, a null version asks for the
// newest match (the first offered among equals), the flags asked for must all
// be the interface's.
Offer *match_offer(const CK_UTF8CHAR *name, const CK_VERSION *version, CK_FLAGS flags) {
    Offer *best = nullptr;
    for (Offer &o : g.offers) {
        if (!o.used) continue;
        if (name && std::strcmp(reinterpret_cast<const char *>(name), o.name) != 0) continue;
        if (version && (version->major != o.version.major || version->minor != o.version.minor)) continue;
        if ((o.iface.flags & flags) != flags) continue;
        if (!best || newer(o.version, best->version)) best = &o;
    }
    return best;
}

// ---------------------------------------------------------------- log text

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

// A JSON string of a C string; bytes outside printable ASCII become \u00XX,
// one per byte, so any input stays valid JSON.
void append_text(std::string &s, const CK_UTF8CHAR *p) {
    s += '"';
    for (size_t i = 0; i < FAKE_LOG_VALUE_MAX && p[i]; ++i) {
        unsigned char ch = p[i];
        if (ch == '"' || ch == '\\') {
            s += '\\';
            s += static_cast<char>(ch);
        } else if (ch < 0x20 || ch > 0x7E) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", ch);
            s += buf;
        } else {
            s += static_cast<char>(ch);
        }
    }
    s += '"';
}

// The members of one JSON object, written in order.
class Json {
public:
    const std::string &text() const { return s_; }
    bool empty() const { return s_.empty(); }
    void clear() { s_.clear(); }

    void num(const char *k, CK_ULONG v) {
        key(k);
        append_ulong(s_, v);
    }
    void flag(const char *k, bool v) {
        key(k);
        s_ += v ? "true" : "false";
    }
    // true for a pointer given, null for a null one.
    void given(const char *k, bool present) {
        key(k);
        s_ += present ? "true" : "null";
    }
    void address(const char *k, uintptr_t p) {
        key(k);
        if (p)
            append_ulong(s_, p);
        else
            s_ += "null";
    }
    void hex(const char *k, const void *p, CK_ULONG len) {
        key(k);
        if (p)
            append_hex(s_, p, len);
        else
            s_ += "null";
    }
    // As hex, but null beyond FAKE_LOG_VALUE_MAX: for buffers a record points
    // to, whose length the fake only has the caller's word for.
    void hex_capped(const char *k, const void *p, CK_ULONG len) { hex(k, len <= FAKE_LOG_VALUE_MAX ? p : nullptr, len); }
    void text(const char *k, const CK_UTF8CHAR *p) {
        key(k);
        if (p)
            append_text(s_, p);
        else
            s_ += "null";
    }
    void version(const char *k, const CK_VERSION *v) {
        key(k);
        if (!v) {
            s_ += "null";
            return;
        }
        s_ += "{\"major\":";
        append_ulong(s_, v->major);
        s_ += ",\"minor\":";
        append_ulong(s_, v->minor);
        s_ += '}';
    }
    void object(const char *k, const Json &inner) {
        key(k);
        s_ += '{';
        s_ += inner.s_;
        s_ += '}';
    }
    void null(const char *k) {
        key(k);
        s_ += "null";
    }
    // The start of an array member; the caller appends items with item().
    void array(const char *k) {
        key(k);
        s_ += '[';
    }
    void item(const Json &inner, bool first) {
        if (!first) s_ += ',';
        s_ += '{';
        s_ += inner.s_;
        s_ += '}';
    }
    void end_array() { s_ += ']'; }

private:
    void key(const char *k) {
        if (!s_.empty()) s_ += ',';
        s_ += '"';
        s_ += k;
        s_ += "\":";
    }

    std::string s_;
};

// ---------------------------------------------------------------- parameter records

// How a parameter record reaches the provider: in a CK_MECHANISM, or as the
// per-message parameter of the message functions.
enum class ParamUse { mechanism, message };

CK_ULONG tag_bytes(CK_ULONG bits) { return bits / 8 + (bits % 8 != 0); }

void decode_gcm(Json &out, const void *record) {
    const auto *p = static_cast<const CK_GCM_PARAMS *>(record);
    out.hex_capped("pIv", p->pIv, p->ulIvLen);
    out.num("ulIvLen", p->ulIvLen);
    out.num("ulIvBits", p->ulIvBits);
    out.hex_capped("pAAD", p->pAAD, p->ulAADLen);
    out.num("ulAADLen", p->ulAADLen);
    out.num("ulTagBits", p->ulTagBits);
}

void decode_gcm_message(Json &out, const void *record) {
    const auto *p = static_cast<const CK_GCM_MESSAGE_PARAMS *>(record);
    out.hex_capped("pIv", p->pIv, p->ulIvLen);
    out.num("ulIvLen", p->ulIvLen);
    out.num("ulIvFixedBits", p->ulIvFixedBits);
    out.num("ivGenerator", p->ivGenerator);
    out.hex_capped("pTag", p->pTag, tag_bytes(p->ulTagBits));
    out.num("ulTagBits", p->ulTagBits);
}

// Records whose fields the log spells out, beside their raw bytes.  A record
// is decoded only when its length is exactly the record's size.
const struct ParamDecoder {
    CK_MECHANISM_TYPE mechanism;
    ParamUse use;
    CK_ULONG size;
    void (*decode)(Json &out, const void *record);
} kDecoders[] = {
    {FAKE_CKM_AES_GCM, ParamUse::mechanism, sizeof(CK_GCM_PARAMS), decode_gcm},
    {FAKE_CKM_AES_GCM, ParamUse::message, sizeof(CK_GCM_MESSAGE_PARAMS), decode_gcm_message},
};

const ParamDecoder *decoder_for(CK_MECHANISM_TYPE mechanism, ParamUse use, const void *p, CK_ULONG len) {
    if (!p) return nullptr;
    for (const ParamDecoder &d : kDecoders)
        if (d.mechanism == mechanism && d.use == use && d.size == len) return &d;
    return nullptr;
}

// The IV of the fake's choosing, into a buffer of *room bytes; the
// misbehaving variant then reports more than the buffer holds.
void write_iv(CK_BYTE_PTR iv, CK_ULONG *room) {
    if (iv) {
        size_t n = std::min<size_t>(*room, g.chosen_iv.size());
        if (n) std::memcpy(iv, g.chosen_iv.data(), n);
    }
    if (g.opt.overlong_lengths) *room += FAKE_OVERLONG_BY;
}

void write_tag(CK_BYTE_PTR tag, CK_ULONG bits) {
    if (!tag) return;
    size_t n = std::min<size_t>(tag_bytes(bits), g.chosen_tag.size());
    if (n) std::memcpy(tag, g.chosen_tag.data(), n);
}

// Read through volatile so a record that a binding freed too early is
// compared byte by byte and reported, not handed to an intercepted memcmp.
bool still_holds(const KeptRecord &k) {
    const volatile unsigned char *now = reinterpret_cast<const volatile unsigned char *>(k.record);
    for (size_t i = 0; i < sizeof k.saved; ++i)
        if (now[i] != k.saved[i]) return false;
    return true;
}

void keep(KeptRecord &k, CK_GCM_PARAMS *record) {
    k.record = record;
    std::memcpy(k.saved, record, sizeof k.saved);
    k.written = false;
}

bool message_mechanism(CK_SESSION_HANDLE s, MessageKind kind, CK_MECHANISM_TYPE *m) {
    auto it = g.ops.find(s);
    if (it == g.ops.end() || !it->second.has_message_mechanism[kind]) return false;
    *m = it->second.message_mechanism[kind];
    return true;
}

// ---------------------------------------------------------------- notifications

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

// ---------------------------------------------------------------- one call

// One provider call: counts itself in flight, takes a planned delay or block
// with the fake's lock let go (so other calls overlap it), then holds the lock
// until the outputs are written, logs the arguments (unless quiet) and fires a
// planned notification with the lock released.
class Call {
public:
    explicit Call(Fn f) : Call(f, false, 0) {}
    Call(Fn f, CK_SESSION_HANDLE session) : Call(f, true, session) {}

    ~Call() {
        if (left_) return;
        if (!lk_.owns_lock()) lk_.lock();
        leave();
    }

    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;

    bool ok() const { return rv_ == FAKE_CKR_OK; }
    CK_RV rv() const { return rv_; }
    bool rv_planned() const { return rv_planned_; }
    void default_rv(CK_RV rv) {
        if (!rv_planned_) rv_ = rv;
    }
    const Plan *out() const { return out_; }

    // Waits, the fake's lock let go, until `until` holds.
    template <class Pred>
    void wait(Pred until) {
        g.cv.wait(lk_, until);
    }

    // --- argument logging; every method is a no-op when quiet
    Call &num(const char *k, CK_ULONG v) {
        if (logging_) args_.num(k, v);
        return *this;
    }
    Call &flag(const char *k, bool v) {
        if (logging_) args_.flag(k, v);
        return *this;
    }
    Call &ptr(const char *k, const void *p) {
        if (logging_) args_.given(k, p != nullptr);
        return *this;
    }
    Call &addr(const char *k, const void *p) {
        if (logging_) args_.address(k, reinterpret_cast<uintptr_t>(p));
        return *this;
    }
    Call &addr(const char *k, CK_NOTIFY f) {
        if (logging_) args_.address(k, reinterpret_cast<uintptr_t>(f));
        return *this;
    }
    Call &in(const char *k, const void *p, CK_ULONG len) {
        if (logging_) args_.hex(k, p, len);
        return *this;
    }
    Call &text(const char *k, const CK_UTF8CHAR *p) {
        if (logging_) args_.text(k, p);
        return *this;
    }
    Call &version(const char *k, const CK_VERSION *v) {
        if (logging_) args_.version(k, v);
        return *this;
    }
    Call &lenp(const char *k, const CK_ULONG *p) {
        if (!logging_) return *this;
        if (p)
            args_.num(k, *p);
        else
            args_.null(k);
        return *this;
    }
    Call &tmpl(const char *k, const CK_ATTRIBUTE *t, CK_ULONG count) {
        if (!logging_) return *this;
        if (!t) {
            args_.null(k);
            return *this;
        }
        args_.array(k);
        log_records(args_, t, count, 0);
        args_.end_array();
        return *this;
    }

    // The records of a template, as items of the array `out` has open; those
    // of the attribute arrays inside it go under "nested", as the provider
    // sees them on entry.
    static void log_records(Json &out, const CK_ATTRIBUTE *t, CK_ULONG count, int depth) {
        Json item;
        for (CK_ULONG i = 0; i < count; ++i) {
            const CK_ATTRIBUTE &a = t[i];
            const unsigned char *v = static_cast<const unsigned char *>(a.pValue);
            bool zero = true;
            if (v)
                for (CK_ULONG j = 0; j < a.ulValueLen && zero; ++j) zero = v[j] == 0;
            item.clear();
            item.num("type", a.type);
            item.flag("null", !v);
            item.num("ulValueLen", a.ulValueLen);
            item.flag("zero", zero);
            item.hex_capped("value", v, a.ulValueLen);
            if (v && is_template_type(a.type) && a.ulValueLen % sizeof(CK_ATTRIBUTE) == 0 && depth < 8) {
                item.array("nested");
                log_records(item, static_cast<const CK_ATTRIBUTE *>(a.pValue),
                            a.ulValueLen / sizeof(CK_ATTRIBUTE), depth + 1);
                item.end_array();
            }
            out.item(item, i == 0);
        }
    }

    Call &mech(const char *k, const CK_MECHANISM *m) {
        if (!logging_) return *this;
        if (!m) {
            args_.null(k);
            return *this;
        }
        Json inner;
        inner.num("mechanism", m->mechanism);
        inner.given("pParameter", m->pParameter != nullptr);
        inner.num("ulParameterLen", m->ulParameterLen);
        // Not asked for by every test, but the only way to see what the module
        // marshalled into a mechanism parameter.
        inner.hex_capped("parameter", m->pParameter, m->ulParameterLen);
        fields(inner, m->mechanism, ParamUse::mechanism, m->pParameter, m->ulParameterLen);
        args_.object(k, inner);
        return *this;
    }
    // The decoded fields of a message parameter, by the mechanism of the
    // session's message operation of that kind.
    Call &message_fields(CK_SESSION_HANDLE s, MessageKind kind, const void *p, CK_ULONG len) {
        CK_MECHANISM_TYPE m;
        if (logging_ && message_mechanism(s, kind, &m)) fields(args_, m, ParamUse::message, p, len);
        return *this;
    }
    Call &init_args(const char *k, const CK_C_INITIALIZE_ARGS *a) {
        if (!logging_ || !a) return *this;
        Json inner;
        inner.given("CreateMutex", a->CreateMutex != nullptr);
        inner.given("DestroyMutex", a->DestroyMutex != nullptr);
        inner.given("LockMutex", a->LockMutex != nullptr);
        inner.given("UnlockMutex", a->UnlockMutex != nullptr);
        inner.num("flags", a->flags);
        inner.given("pReserved", a->pReserved != nullptr);
        args_.object(k, inner);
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
        CK_ULONG report = has_len_ ? len_ : count;
        if (!ok()) {
            // A provider tells the needed size along with BUFFER_TOO_SMALL.
            if (has_len_ || rv_ == FAKE_CKR_BUFFER_TOO_SMALL) *plen = report;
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

    // A new object handle: value `idx` of the planned output, else the next
    // free one.
    void new_object(CK_OBJECT_HANDLE_PTR ph, size_t idx) {
        if (!ok()) return;
        CK_ULONG v;
        if (!planned(idx, &v)) v = g.next_object++;
        if (ph) *ph = v;
    }

    // A new object handle where the planned output is another output's.
    void fresh_object(CK_OBJECT_HANDLE_PTR ph) {
        if (!ok()) return;
        CK_ULONG v = g.next_object++;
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
        CK_ULONG report = has_len_ ? len_ : (out ? n : avail);
        if (!ok()) {
            if (has_len_) *pcount = report;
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
            const std::string &args = args_.text();
            e.head.reserve(args.size() + 64);
            e.head += "{\"fn\":\"";
            e.head += kNames[fn_];
            e.head += "\",\"n\":";
            append_ulong(e.head, static_cast<unsigned long>(n_));
            e.head += ",\"rv\":";
            append_ulong(e.head, rv);
            e.head += ",\"args\":{";
            e.head += args;
            e.head += '}';
            e.notify = has_notify_;
            g.log.push_back(std::move(e));
            idx = g.log.size() - 1;
        }
        // Out of flight before notifying: a callback that calls back in is
        // the same thread's work, not an overlapping call.
        leave();
        if (!has_notify_) return rv;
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
        if (notify_threaded_) {
            // Not joined here: the module's caller holds the interpreter lock,
            // which the callback needs.  fake_join_threads reaps it.
            g.threads.emplace_back(notify_and_record, cb, session_, notify_event_, app, gen, idx);
            return rv;
        }
        lk_.unlock();  // the callback re-enters the module, which may call us again
        notify_and_record(cb, session_, notify_event_, app, gen, idx);
        return rv;
    }

private:
    Call(Fn f, bool has_session, CK_SESSION_HANDLE session)
        : fn_(f), lk_(g.mu), has_session_(has_session), session_(session) {
        n_ = g.calls[f]++;
        logging_ = !g.quiet;
        enter();
        if (g.plans[f].empty()) return;
        find_plans();
        if (pause()) find_plans();  // the lock was let go: plans may have changed
        if (const Plan *p = pick(&Plan::has_rv)) {
            rv_ = p->rv;
            rv_planned_ = true;
        }
        out_ = pick(&Plan::has_out);
        out_default_ = out_ && out_ == any_;
        if (const Plan *p = pick(&Plan::has_len)) {
            has_len_ = true;
            len_ = p->len;
        }
        // Copied, not pointed to: the lock is let go before a notification.
        if (const Plan *p = pick(&Plan::has_notify)) {
            has_notify_ = true;
            notify_threaded_ = p->threaded;
            notify_event_ = p->event;
        }
    }

    void find_plans() {
        const auto &plans = g.plans[fn_];
        auto own = plans.find(n_);
        auto any = plans.find(-1);
        own_ = own == plans.end() ? nullptr : &own->second;
        any_ = any == plans.end() ? nullptr : &any->second;
    }

    const Plan *pick(bool Plan::*has) const {
        if (own_ && own_->*has) return own_;
        if (any_ && any_->*has) return any_;
        return nullptr;
    }

    // A planned delay, then a planned block until released; both end early
    // on reset.  True if the lock was let go.
    bool pause() {
        unsigned long reset = g.reset_gen;
        auto was_reset = [&] { return g.reset_gen != reset; };
        bool paused = false;
        if (const Plan *p = pick(&Plan::has_delay)) {
            if (p->delay_ms) {
                g.cv.wait_for(lk_, millis(p->delay_ms), was_reset);
                find_plans();
                paused = true;
            }
        }
        const Plan *b = pick(&Plan::has_block);
        if (!b || !b->block || was_reset()) return paused;
        unsigned long released = g.release_gen[fn_];
        ++g.blocked[fn_];
        g.cv.notify_all();  // fake_wait_blocked
        g.cv.wait(lk_, [&] { return g.release_gen[fn_] != released || was_reset(); });
        --g.blocked[fn_];
        return true;
    }

    void enter() {
        Flight &all = g.flight;
        all.most = std::max(all.most, ++all.now);
        if (!has_session_) return;
        Flight &mine = g.session_flights[session_];
        mine.most = std::max(mine.most, ++mine.now);
    }

    void leave() {
        if (left_) return;
        left_ = true;
        --g.flight.now;
        if (has_session_) --g.session_flights[session_].now;
    }

    Fn fn_;
    std::unique_lock<std::mutex> lk_;
    long n_ = 0;
    bool logging_ = true;
    bool left_ = false;
    Json args_;
    const Plan *own_ = nullptr;
    const Plan *any_ = nullptr;
    CK_RV rv_ = FAKE_CKR_OK;
    bool rv_planned_ = false;
    const Plan *out_ = nullptr;
    bool out_default_ = false;
    bool has_len_ = false;
    CK_ULONG len_ = 0;
    bool has_notify_ = false;
    bool notify_threaded_ = false;
    CK_NOTIFICATION notify_event_ = 0;
    bool has_session_ = false;
    bool direct_ = false;
    CK_SESSION_HANDLE session_ = 0;
    CK_NOTIFY cb_ = nullptr;
    void *app_ = nullptr;

    static void fields(Json &out, CK_MECHANISM_TYPE m, ParamUse use, const void *p, CK_ULONG len) {
        if (const ParamDecoder *d = decoder_for(m, use, p, len)) {
            Json decoded;
            d->decode(decoded, p);
            out.object("fields", decoded);
        }
    }
};

// Argument name and value in one, so a logged name cannot drift from the
// parameter it describes.
#define A(x) #x, x

// ---------------------------------------------------------------- operation state

// A data call of an encryption: checks the kept GCM record, writes the chosen
// IV into it at the first call, and forgets it once the operation has ended.
enum class Ends { always, on_error };

void encryption_step(Call &c, CK_SESSION_HANDLE s, const void *out, Ends ends) {
    if (g.ops.empty()) return;
    auto it = g.ops.find(s);
    if (it == g.ops.end() || !it->second.encrypt.record) return;
    KeptRecord &k = it->second.encrypt;
    if (g.opt.check_records) c.flag("recordIntact", still_holds(k));
    if (g.opt.write_back && !k.written && c.ok()) {
        write_iv(k.record->pIv, &k.record->ulIvLen);
        keep(k, k.record);  // our own write is no change by the binding
        k.written = true;
    }
    // All but a size query and BUFFER_TOO_SMALL end a single-part or final
    // call's operation; an update's only on error.
    CK_RV rv = c.rv();
    bool ended = rv == FAKE_CKR_OK ? ends == Ends::always && out != nullptr : rv != FAKE_CKR_BUFFER_TOO_SMALL;
    if (ended) k = KeptRecord{};
}

void remember_message_mechanism(CK_SESSION_HANDLE s, MessageKind kind, const CK_MECHANISM *m) {
    if (!m) return;
    Operations &ops = g.ops[s];
    ops.has_message_mechanism[kind] = true;
    ops.message_mechanism[kind] = m->mechanism;
}

// What a message call writes into a GCM message parameter (write-back on).
enum : unsigned { kWriteNothing = 0, kWriteIv = 1, kWriteTag = 2 };

void write_message_parameter(Call &c, CK_SESSION_HANDLE s, MessageKind kind, void *param, CK_ULONG len,
                             unsigned what) {
    CK_MECHANISM_TYPE m;
    if (!what || !g.opt.write_back || !c.ok() || !message_mechanism(s, kind, &m)) return;
    if (m != FAKE_CKM_AES_GCM || !param || len != sizeof(CK_GCM_MESSAGE_PARAMS)) return;
    auto *p = static_cast<CK_GCM_MESSAGE_PARAMS *>(param);
    if (what & kWriteIv) write_iv(p->pIv, &p->ulIvLen);
    if (what & kWriteTag) write_tag(p->pTag, p->ulTagBits);
}

void forget_slot_operations(CK_SLOT_ID slot) {
    for (auto it = g.ops.begin(); it != g.ops.end();) {
        auto s = g.sessions.find(it->first);
        if (s == g.sessions.end() || s->second.slot == slot)
            it = g.ops.erase(it);
        else
            ++it;
    }
}

// ---------------------------------------------------------------- default records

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

// ---------------------------------------------------------------- shapes shared by many functions

// NAME(hSession) with no other argument.
#define FAKE_SESSION_ONLY(NAME)                  \
    FAKE_IMPL(NAME)(CK_SESSION_HANDLE hSession) { \
        Call c(F_##NAME, hSession);              \
        c.num(A(hSession));                      \
        return c.done();                         \
    }

// ---------------------------------------------------------------- general

FAKE_IMPL(Initialize)(CK_VOID_PTR pInitArgs) {
    Call c(F_Initialize);
    auto *args = static_cast<CK_C_INITIALIZE_ARGS *>(pInitArgs);
    c.ptr(A(pInitArgs)).init_args("initArgs", args);
    if (g.opt.track_initialize && g.initialized)
        c.default_rv(FAKE_CKR_CRYPTOKI_ALREADY_INITIALIZED);
    else if (g.opt.cant_lock && args && (args->flags & FAKE_CKF_OS_LOCKING_OK))
        c.default_rv(FAKE_CKR_CANT_LOCK);
    if (c.ok()) g.initialized = true;
    return c.done();
}

FAKE_IMPL(Finalize)(CK_VOID_PTR pReserved) {
    Call c(F_Finalize);
    c.ptr(A(pReserved));
    if (c.ok()) {
        g.initialized = false;
        g.ops.clear();
        ++g.finalize_gen;  // a blocked C_WaitForSlotEvent returns
        g.cv.notify_all();
    }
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

FAKE_IMPL(GetInterfaceList)(CK_INTERFACE_PTR pInterfacesList, CK_ULONG_PTR pulCount) {
    Call c(F_GetInterfaceList);
    c.ptr(A(pInterfacesList)).lenp(A(pulCount));
    CK_INTERFACE offered[kMaxOffers];
    CK_ULONG n = 0;
    for (const Offer &o : g.offers)
        if (o.used) offered[n++] = o.iface;
    if (!n)
        c.default_rv(FAKE_CKR_FUNCTION_NOT_SUPPORTED);
    else if (!pulCount)
        c.default_rv(FAKE_CKR_ARGUMENTS_BAD);
    else if (pInterfacesList && *pulCount < n)
        c.default_rv(FAKE_CKR_BUFFER_TOO_SMALL);
    c.deliver(pInterfacesList, pulCount, offered, n, sizeof(CK_INTERFACE));
    return c.done();
}

FAKE_IMPL(GetInterface)(CK_UTF8CHAR_PTR pInterfaceName, CK_VERSION_PTR pVersion, CK_INTERFACE_PTR_PTR ppInterface,
                        CK_FLAGS flags) {
    Call c(F_GetInterface);
    c.text(A(pInterfaceName)).version(A(pVersion)).ptr(A(ppInterface)).num(A(flags));
    Offer *o = nullptr;
    if (!offer_count())
        c.default_rv(FAKE_CKR_FUNCTION_NOT_SUPPORTED);
    else if (!ppInterface)
        c.default_rv(FAKE_CKR_ARGUMENTS_BAD);
    else if (!(o = match_offer(pInterfaceName, pVersion, flags)))
        c.default_rv(FAKE_CKR_FUNCTION_FAILED);
    if (c.ok() && o) *ppInterface = &o->iface;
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
        g.sessions[h] = Session{Notify, pApplication, slotID};
        if (phSession) *phSession = h;
    }
    c.notify_target(Notify, pApplication, h);
    return c.done();
}

FAKE_IMPL(CloseSession)(CK_SESSION_HANDLE hSession) {
    Call c(F_CloseSession, hSession);
    c.num(A(hSession));
    if (c.ok()) g.ops.erase(hSession);
    return c.done();
}

FAKE_IMPL(CloseAllSessions)(CK_SLOT_ID slotID) {
    Call c(F_CloseAllSessions);
    c.num(A(slotID));
    if (c.ok()) forget_slot_operations(slotID);
    return c.done();
}

FAKE_IMPL(GetSessionInfo)(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo) {
    Call c(F_GetSessionInfo, hSession);
    c.num(A(hSession)).ptr(A(pInfo));
    c.record(pInfo, kSessionInfo);
    return c.done();
}

FAKE_IMPL(SessionCancel)(CK_SESSION_HANDLE hSession, CK_FLAGS flags) {
    Call c(F_SessionCancel, hSession);
    c.num(A(hSession)).num(A(flags));
    if (c.ok() && (flags & FAKE_CKF_ENCRYPT)) {
        auto it = g.ops.find(hSession);
        if (it != g.ops.end()) it->second.encrypt = KeptRecord{};
    }
    return c.done();
}

FAKE_IMPL(GetSessionValidationFlags)(CK_SESSION_HANDLE hSession, CK_SESSION_VALIDATION_FLAGS_TYPE type,
                                     CK_FLAGS_PTR pFlags) {
    Call c(F_GetSessionValidationFlags, hSession);
    c.num(A(hSession)).num(A(type)).ptr(A(pFlags));
    c.value(pFlags, 0);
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

FAKE_IMPL(LoginUser)(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen,
                     CK_UTF8CHAR_PTR pUsername, CK_ULONG ulUsernameLen) {
    Call c(F_LoginUser, hSession);
    c.num(A(hSession)).num(A(userType)).in(A(pPin), ulPinLen).num(A(ulPinLen));
    c.in(A(pUsername), ulUsernameLen).num(A(ulUsernameLen));
    return c.done();
}

FAKE_SESSION_ONLY(Logout)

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

FAKE_SESSION_ONLY(FindObjectsFinal)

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

// NAME(hSession, IN, IN_LEN, OUT, OUT_LEN), delivering a copy of IN; STEP
// (hSession, OUT) is what the call does to its operation beyond that.
#define FAKE_COPY_THROUGH_STEP(NAME, IN, IN_LEN, OUT, OUT_LEN, STEP)                           \
    FAKE_IMPL(NAME)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR IN, CK_ULONG IN_LEN, CK_BYTE_PTR OUT, \
                    CK_ULONG_PTR OUT_LEN) {                                                    \
        Call c(F_##NAME, hSession);                                                            \
        c.num(A(hSession)).in(A(IN), IN_LEN).num(A(IN_LEN)).ptr(A(OUT)).lenp(A(OUT_LEN));      \
        STEP;                                                                                  \
        c.deliver(OUT, OUT_LEN, IN, in_len(IN, IN_LEN));                                       \
        return c.done();                                                                       \
    }
#define FAKE_COPY_THROUGH(NAME, IN, IN_LEN, OUT, OUT_LEN) \
    FAKE_COPY_THROUGH_STEP(NAME, IN, IN_LEN, OUT, OUT_LEN, (void)0)

// NAME(hSession, OUT, OUT_LEN), delivering COUNT bytes of SRC.
#define FAKE_FINAL_STEP(NAME, OUT, OUT_LEN, SRC, COUNT, STEP)                                  \
    FAKE_IMPL(NAME)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR OUT, CK_ULONG_PTR OUT_LEN) {       \
        Call c(F_##NAME, hSession);                                                            \
        c.num(A(hSession)).ptr(A(OUT)).lenp(A(OUT_LEN));                                       \
        STEP;                                                                                  \
        c.deliver(OUT, OUT_LEN, SRC, COUNT);                                                   \
        return c.done();                                                                       \
    }
#define FAKE_FINAL(NAME, OUT, OUT_LEN, SRC, COUNT) FAKE_FINAL_STEP(NAME, OUT, OUT_LEN, SRC, COUNT, (void)0)

// NAME(hSession, IN, IN_LEN) with no output.
#define FAKE_UPDATE(NAME, IN, IN_LEN)                                                          \
    FAKE_IMPL(NAME)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR IN, CK_ULONG IN_LEN) {             \
        Call c(F_##NAME, hSession);                                                            \
        c.num(A(hSession)).in(A(IN), IN_LEN).num(A(IN_LEN));                                   \
        return c.done();                                                                       \
    }

FAKE_IMPL(EncryptInit)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    Call c(F_EncryptInit, hSession);
    c.num(A(hSession)).mech(A(pMechanism)).num(A(hKey));
    // An AES-GCM record is kept: a token that picks the IV writes it later.
    if (c.ok() && pMechanism && pMechanism->mechanism == FAKE_CKM_AES_GCM && pMechanism->pParameter &&
        pMechanism->ulParameterLen == sizeof(CK_GCM_PARAMS))
        keep(g.ops[hSession].encrypt, static_cast<CK_GCM_PARAMS *>(pMechanism->pParameter));
    return c.done();
}
FAKE_COPY_THROUGH_STEP(Encrypt, pData, ulDataLen, pEncryptedData, pulEncryptedDataLen,
                       encryption_step(c, hSession, pEncryptedData, Ends::always))
FAKE_COPY_THROUGH_STEP(EncryptUpdate, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen,
                       encryption_step(c, hSession, pEncryptedPart, Ends::on_error))
FAKE_FINAL_STEP(EncryptFinal, pLastEncryptedPart, pulLastEncryptedPartLen, nullptr, 0,
                encryption_step(c, hSession, pLastEncryptedPart, Ends::always))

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

// A signature checked against data given later (3.2): the signature comes first.
FAKE_IMPL(VerifySignatureInit)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey,
                               CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) {
    Call c(F_VerifySignatureInit, hSession);
    c.num(A(hSession)).mech(A(pMechanism)).num(A(hKey));
    c.in(A(pSignature), ulSignatureLen).num(A(ulSignatureLen));
    return c.done();
}
FAKE_UPDATE(VerifySignature, pData, ulDataLen)
FAKE_UPDATE(VerifySignatureUpdate, pPart, ulPartLen)
FAKE_SESSION_ONLY(VerifySignatureFinal)

// ---------------------------------------------------------------- message-based operations
//
// The per-message parameter is logged as bytes and, when the session's message
// operation of that kind uses a mechanism with a decoder, as "fields".

#define FAKE_MESSAGE_INIT(NAME, KIND)                                                          \
    FAKE_IMPL(NAME)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) { \
        Call c(F_##NAME, hSession);                                                            \
        c.num(A(hSession)).mech(A(pMechanism)).num(A(hKey));                                   \
        if (c.ok()) remember_message_mechanism(hSession, KIND, pMechanism);                    \
        return c.done();                                                                       \
    }

// NAME(hSession, pParameter, ulParameterLen, pAssociatedData, ulAssociatedDataLen,
// IN, IN_LEN, OUT, OUT_LEN): one message, delivering a copy of IN.
#define FAKE_MESSAGE_CRYPT(NAME, KIND, IN, IN_LEN, OUT, OUT_LEN, WRITES)                        \
    FAKE_IMPL(NAME)(CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen, \
                    CK_BYTE_PTR pAssociatedData, CK_ULONG ulAssociatedDataLen, CK_BYTE_PTR IN,  \
                    CK_ULONG IN_LEN, CK_BYTE_PTR OUT, CK_ULONG_PTR OUT_LEN) {                   \
        Call c(F_##NAME, hSession);                                                             \
        c.num(A(hSession)).in(A(pParameter), ulParameterLen).num(A(ulParameterLen));            \
        c.in(A(pAssociatedData), ulAssociatedDataLen).num(A(ulAssociatedDataLen));              \
        c.in(A(IN), IN_LEN).num(A(IN_LEN)).ptr(A(OUT)).lenp(A(OUT_LEN));                        \
        c.message_fields(hSession, KIND, pParameter, ulParameterLen);                           \
        c.deliver(OUT, OUT_LEN, IN, in_len(IN, IN_LEN));                                        \
        write_message_parameter(c, hSession, KIND, pParameter, ulParameterLen, OUT ? WRITES : kWriteNothing); \
        return c.done();                                                                        \
    }

// NAME(hSession, pParameter, ulParameterLen, pAssociatedData, ulAssociatedDataLen).
#define FAKE_MESSAGE_BEGIN(NAME, KIND, WRITES)                                                  \
    FAKE_IMPL(NAME)(CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen, \
                    CK_BYTE_PTR pAssociatedData, CK_ULONG ulAssociatedDataLen) {                \
        Call c(F_##NAME, hSession);                                                             \
        c.num(A(hSession)).in(A(pParameter), ulParameterLen).num(A(ulParameterLen));            \
        c.in(A(pAssociatedData), ulAssociatedDataLen).num(A(ulAssociatedDataLen));              \
        c.message_fields(hSession, KIND, pParameter, ulParameterLen);                           \
        write_message_parameter(c, hSession, KIND, pParameter, ulParameterLen, WRITES);         \
        return c.done();                                                                        \
    }

// NAME(hSession, pParameter, ulParameterLen, IN, IN_LEN, OUT, OUT_LEN, flags): a
// part of a message, delivering a copy of IN; the last part writes WRITES_AT_END.
#define FAKE_MESSAGE_NEXT(NAME, KIND, IN, IN_LEN, OUT, OUT_LEN, WRITES_AT_END)                  \
    FAKE_IMPL(NAME)(CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen, \
                    CK_BYTE_PTR IN, CK_ULONG IN_LEN, CK_BYTE_PTR OUT, CK_ULONG_PTR OUT_LEN,     \
                    CK_FLAGS flags) {                                                           \
        Call c(F_##NAME, hSession);                                                             \
        c.num(A(hSession)).in(A(pParameter), ulParameterLen).num(A(ulParameterLen));            \
        c.in(A(IN), IN_LEN).num(A(IN_LEN)).ptr(A(OUT)).lenp(A(OUT_LEN)).num(A(flags));          \
        c.message_fields(hSession, KIND, pParameter, ulParameterLen);                           \
        c.deliver(OUT, OUT_LEN, IN, in_len(IN, IN_LEN));                                        \
        bool last = OUT && (flags & FAKE_CKF_END_OF_MESSAGE);                                   \
        write_message_parameter(c, hSession, KIND, pParameter, ulParameterLen,                  \
                                last ? WRITES_AT_END : kWriteNothing);                          \
        return c.done();                                                                        \
    }

// NAME(hSession, pParameter, ulParameterLen, pData, ulDataLen, pSignature,
// pulSignatureLen), delivering a copy of the data as the signature.
#define FAKE_MESSAGE_SIGN(NAME, KIND)                                                           \
    FAKE_IMPL(NAME)(CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen, \
                    CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,              \
                    CK_ULONG_PTR pulSignatureLen) {                                             \
        Call c(F_##NAME, hSession);                                                             \
        c.num(A(hSession)).in(A(pParameter), ulParameterLen).num(A(ulParameterLen));            \
        c.in(A(pData), ulDataLen).num(A(ulDataLen)).ptr(A(pSignature)).lenp(A(pulSignatureLen)); \
        c.message_fields(hSession, KIND, pParameter, ulParameterLen);                           \
        c.deliver(pSignature, pulSignatureLen, pData, in_len(pData, ulDataLen));                \
        return c.done();                                                                        \
    }

// NAME(hSession, pParameter, ulParameterLen, pData, ulDataLen, pSignature, ulSignatureLen).
#define FAKE_MESSAGE_VERIFY(NAME, KIND)                                                         \
    FAKE_IMPL(NAME)(CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen, \
                    CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,              \
                    CK_ULONG ulSignatureLen) {                                                  \
        Call c(F_##NAME, hSession);                                                             \
        c.num(A(hSession)).in(A(pParameter), ulParameterLen).num(A(ulParameterLen));            \
        c.in(A(pData), ulDataLen).num(A(ulDataLen));                                            \
        c.in(A(pSignature), ulSignatureLen).num(A(ulSignatureLen));                             \
        c.message_fields(hSession, KIND, pParameter, ulParameterLen);                           \
        return c.done();                                                                        \
    }

// NAME(hSession, pParameter, ulParameterLen).
#define FAKE_MESSAGE_PARAMETER_ONLY(NAME, KIND)                                                 \
    FAKE_IMPL(NAME)(CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen) { \
        Call c(F_##NAME, hSession);                                                             \
        c.num(A(hSession)).in(A(pParameter), ulParameterLen).num(A(ulParameterLen));            \
        c.message_fields(hSession, KIND, pParameter, ulParameterLen);                           \
        return c.done();                                                                        \
    }

FAKE_MESSAGE_INIT(MessageEncryptInit, kMessageEncrypt)
FAKE_MESSAGE_CRYPT(EncryptMessage, kMessageEncrypt, pPlaintext, ulPlaintextLen, pCiphertext, pulCiphertextLen,
                   kWriteIv | kWriteTag)
FAKE_MESSAGE_BEGIN(EncryptMessageBegin, kMessageEncrypt, kWriteIv)
FAKE_MESSAGE_NEXT(EncryptMessageNext, kMessageEncrypt, pPlaintextPart, ulPlaintextPartLen, pCiphertextPart,
                  pulCiphertextPartLen, kWriteTag)
FAKE_SESSION_ONLY(MessageEncryptFinal)

FAKE_MESSAGE_INIT(MessageDecryptInit, kMessageDecrypt)
FAKE_MESSAGE_CRYPT(DecryptMessage, kMessageDecrypt, pCiphertext, ulCiphertextLen, pPlaintext, pulPlaintextLen,
                   kWriteNothing)
FAKE_MESSAGE_BEGIN(DecryptMessageBegin, kMessageDecrypt, kWriteNothing)
FAKE_MESSAGE_NEXT(DecryptMessageNext, kMessageDecrypt, pCiphertextPart, ulCiphertextPartLen, pPlaintextPart,
                  pulPlaintextPartLen, kWriteNothing)
FAKE_SESSION_ONLY(MessageDecryptFinal)

FAKE_MESSAGE_INIT(MessageSignInit, kMessageSign)
FAKE_MESSAGE_SIGN(SignMessage, kMessageSign)
FAKE_MESSAGE_PARAMETER_ONLY(SignMessageBegin, kMessageSign)
FAKE_MESSAGE_SIGN(SignMessageNext, kMessageSign)
FAKE_SESSION_ONLY(MessageSignFinal)

FAKE_MESSAGE_INIT(MessageVerifyInit, kMessageVerify)
FAKE_MESSAGE_VERIFY(VerifyMessage, kMessageVerify)
FAKE_MESSAGE_PARAMETER_ONLY(VerifyMessageBegin, kMessageVerify)
FAKE_MESSAGE_VERIFY(VerifyMessageNext, kMessageVerify)
FAKE_SESSION_ONLY(MessageVerifyFinal)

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

// The planned output is the ciphertext; the key is created only when the
// ciphertext is delivered, not on a size query.
FAKE_IMPL(EncapsulateKey)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hPublicKey,
                          CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount, CK_BYTE_PTR pCiphertext,
                          CK_ULONG_PTR pulCiphertextLen, CK_OBJECT_HANDLE_PTR phKey) {
    Call c(F_EncapsulateKey, hSession);
    c.num(A(hSession)).mech(A(pMechanism)).num(A(hPublicKey));
    c.tmpl(A(pTemplate), ulAttributeCount).num(A(ulAttributeCount));
    c.ptr(A(pCiphertext)).lenp(A(pulCiphertextLen)).ptr(A(phKey));
    c.deliver(pCiphertext, pulCiphertextLen, kEncapsulated, sizeof kEncapsulated);
    if (pCiphertext) c.fresh_object(phKey);
    return c.done();
}

FAKE_IMPL(DecapsulateKey)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hPrivateKey,
                          CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount, CK_BYTE_PTR pCiphertext,
                          CK_ULONG ulCiphertextLen, CK_OBJECT_HANDLE_PTR phKey) {
    Call c(F_DecapsulateKey, hSession);
    c.num(A(hSession)).mech(A(pMechanism)).num(A(hPrivateKey));
    c.tmpl(A(pTemplate), ulAttributeCount).num(A(ulAttributeCount));
    c.in(A(pCiphertext), ulCiphertextLen).num(A(ulCiphertextLen)).ptr(A(phKey));
    c.new_object(phKey, 0);
    return c.done();
}

FAKE_IMPL(WrapKeyAuthenticated)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                CK_OBJECT_HANDLE hWrappingKey, CK_OBJECT_HANDLE hKey, CK_BYTE_PTR pAssociatedData,
                                CK_ULONG ulAssociatedDataLen, CK_BYTE_PTR pWrappedKey,
                                CK_ULONG_PTR pulWrappedKeyLen) {
    Call c(F_WrapKeyAuthenticated, hSession);
    c.num(A(hSession)).mech(A(pMechanism)).num(A(hWrappingKey)).num(A(hKey));
    c.in(A(pAssociatedData), ulAssociatedDataLen).num(A(ulAssociatedDataLen));
    c.ptr(A(pWrappedKey)).lenp(A(pulWrappedKeyLen));
    c.deliver(pWrappedKey, pulWrappedKeyLen, kWrapped, sizeof kWrapped);
    return c.done();
}

FAKE_IMPL(UnwrapKeyAuthenticated)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                  CK_OBJECT_HANDLE hUnwrappingKey, CK_BYTE_PTR pWrappedKey,
                                  CK_ULONG ulWrappedKeyLen, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount,
                                  CK_BYTE_PTR pAssociatedData, CK_ULONG ulAssociatedDataLen,
                                  CK_OBJECT_HANDLE_PTR phKey) {
    Call c(F_UnwrapKeyAuthenticated, hSession);
    c.num(A(hSession)).mech(A(pMechanism)).num(A(hUnwrappingKey));
    c.in(A(pWrappedKey), ulWrappedKeyLen).num(A(ulWrappedKeyLen));
    c.tmpl(A(pTemplate), ulAttributeCount).num(A(ulAttributeCount));
    c.in(A(pAssociatedData), ulAssociatedDataLen).num(A(ulAssociatedDataLen)).ptr(A(phKey));
    c.new_object(phKey, 0);
    return c.done();
}

// ---------------------------------------------------------------- random, parallel, events, async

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

FAKE_SESSION_ONLY(GetFunctionStatus)
FAKE_SESSION_ONLY(CancelFunction)

// A planned answer wins; otherwise, with slot events on, the queue of posted
// events answers, and a wait without CKF_DONT_BLOCK blocks until an event is
// posted, C_Finalize is called (as the standard has it) or the fake is reset.
FAKE_IMPL(WaitForSlotEvent)(CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved) {
    Call c(F_WaitForSlotEvent);
    c.num(A(flags)).ptr(A(pSlot)).ptr(A(pReserved));
    CK_SLOT_ID slot;
    if (c.planned(0, &slot)) {
        if (c.ok() && pSlot) *pSlot = slot;
        return c.done();
    }
    if (c.rv_planned() || !g.opt.slot_events) return c.done();
    if (g.slot_events.empty() && !(flags & FAKE_CKF_DONT_BLOCK)) {
        if (!g.opt.blocking_waits) {
            c.default_rv(FAKE_CKR_FUNCTION_NOT_SUPPORTED);
            return c.done();
        }
        unsigned long finalize = g.finalize_gen, reset = g.reset_gen;
        ++g.event_waiters;
        g.cv.notify_all();  // fake_wait_blocked
        c.wait([&] { return !g.slot_events.empty() || g.finalize_gen != finalize || g.reset_gen != reset; });
        --g.event_waiters;
        if (g.finalize_gen != finalize || g.reset_gen != reset) {
            c.default_rv(FAKE_CKR_CRYPTOKI_NOT_INITIALIZED);
            return c.done();
        }
    }
    if (g.slot_events.empty()) {
        c.default_rv(FAKE_CKR_NO_EVENT);
        return c.done();
    }
    if (pSlot) *pSlot = g.slot_events.front();
    g.slot_events.pop_front();
    return c.done();
}

// Asynchronous operations (3.2): the fake runs none, so it answers as if each
// had completed; a planned output is the result's value.
FAKE_IMPL(AsyncComplete)(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pFunctionName, CK_ASYNC_DATA_PTR pResult) {
    Call c(F_AsyncComplete, hSession);
    c.num(A(hSession)).text(A(pFunctionName)).ptr(A(pResult));
    if (pResult) c.deliver(pResult->pValue, &pResult->ulValue, nullptr, 0);
    return c.done();
}

FAKE_IMPL(AsyncGetID)(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pFunctionName, CK_ULONG_PTR pulID) {
    Call c(F_AsyncGetID, hSession);
    c.num(A(hSession)).text(A(pFunctionName)).ptr(A(pulID));
    c.value(pulID, 1);
    return c.done();
}

FAKE_IMPL(AsyncJoin)(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pFunctionName, CK_ULONG ulID, CK_BYTE_PTR pData,
                     CK_ULONG ulData) {
    Call c(F_AsyncJoin, hSession);
    c.num(A(hSession)).text(A(pFunctionName)).num(A(ulID)).ptr(A(pData)).num(A(ulData));
    return c.done();
}

#undef A

// ---------------------------------------------------------------- exported entry points

#define FAKE_EXPORT(name, params) \
    extern "C" CK_EXPORT CK_RV C_##name params __attribute__((alias("fake_impl_" #name)));
#ifdef FAKE_ONLY_2_40
CK_FUNCTIONS(FAKE_EXPORT)
#else
CK_ALL_FUNCTIONS(FAKE_EXPORT)
#endif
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

// Calls parked by a block plan, of one function or of all for a null name
// (-1 for an unknown one).
long count_released(const char *fn) {
    if (!fn) {
        long n = 0;
        for (long b : g.blocked) n += b;
        return n;
    }
    int f = find_fn(fn);
    return f < 0 ? -1 : g.blocked[f];
}

// ... and those waiting for a slot event too.
long count_blocked(const char *fn) {
    long n = count_released(fn);
    if (n >= 0 && (!fn || find_fn(fn) == F_WaitForSlotEvent)) n += g.event_waiters;
    return n;
}

void post_slot_event(CK_SLOT_ID slot) {
    g.slot_events.push_back(slot);
    g.cv.notify_all();
}

}  // namespace

extern "C" {

CK_EXPORT void fake_reset(void) {
    // Parked calls and delayed events end first; outstanding notify threads
    // may need the module (and so this lock) to finish: reap them before
    // taking it again.
    {
        std::lock_guard<std::mutex> lk(g.mu);
        ++g.reset_gen;
        g.cv.notify_all();
    }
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
    for (bool &n : g.nulled) n = false;
    install_default_offers();
    g.opt = Options{};
    g.initialized = false;
    g.slot_events.clear();
    g.chosen_iv.assign(std::begin(kChosenIv), std::end(kChosenIv));
    g.chosen_tag.assign(std::begin(kChosenTag), std::end(kChosenTag));
    g.ops.clear();
    // Calls still inside stay counted until they leave.
    g.flight.most = g.flight.now;
    for (auto it = g.session_flights.begin(); it != g.session_flights.end();) {
        it->second.most = it->second.now;
        it = it->second.now ? std::next(it) : g.session_flights.erase(it);
    }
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

// Nulls the member in every function list: the 2.40 record and every offered
// 3.x record (and those offered later, until reset).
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

// --- behaviours by name: 0 done, -1 for a name the fake does not know

CK_EXPORT int fake_set_option(const char *name, long value) {
    std::lock_guard<std::mutex> lk(g.mu);
    for (const auto &o : kOptions) {
        if (!name || std::strcmp(o.name, name) != 0) continue;
        g.opt.*o.field = value;
        return 0;
    }
    return -1;
}

// The bytes the fake chooses: "iv" (written into GCM records) and "tag".
CK_EXPORT int fake_set_bytes(const char *name, const void *data, unsigned long len) {
    std::lock_guard<std::mutex> lk(g.mu);
    std::vector<unsigned char> *target = nullptr;
    if (name && std::strcmp(name, "iv") == 0) target = &g.chosen_iv;
    if (name && std::strcmp(name, "tag") == 0) target = &g.chosen_tag;
    if (!target) return -1;
    const unsigned char *b = static_cast<const unsigned char *>(data);
    if (b)
        target->assign(b, b + len);
    else
        target->clear();
    return 0;
}

CK_EXPORT int fake_initialized(void) {
    std::lock_guard<std::mutex> lk(g.mu);
    return g.initialized ? 1 : 0;
}

// --- interfaces

CK_EXPORT void fake_clear_interfaces(void) {
    std::lock_guard<std::mutex> lk(g.mu);
    clear_offers();
}

// Offers an interface after those offered; layout is "2.40" (the record
// C_GetFunctionList gives), "3.0", "3.2" or "vendor".  Its index, or -1.
CK_EXPORT long fake_add_interface(const char *name, int major, int minor, const char *layout,
                                  unsigned long flags) {
    std::lock_guard<std::mutex> lk(g.mu);
    if (!layout) return -1;
    for (const auto &l : kLayouts)
        if (std::strcmp(l.name, layout) == 0)
            return add_offer(name, CK_VERSION{static_cast<CK_BYTE>(major), static_cast<CK_BYTE>(minor)},
                             l.layout, flags);
    return -1;
}

// Makes the record's own version field differ from the version the
// interface is offered at.  0 done, -1 for no such interface.
CK_EXPORT int fake_set_list_version(long index, int major, int minor) {
    std::lock_guard<std::mutex> lk(g.mu);
    if (index < 0 || static_cast<size_t>(index) >= kMaxOffers || !g.offers[index].used) return -1;
    *record_version(g.offers[index]) = CK_VERSION{static_cast<CK_BYTE>(major), static_cast<CK_BYTE>(minor)};
    return 0;
}

// --- timing, blocking, overlap

CK_EXPORT void fake_set_delay(const char *fn, long nth, unsigned long ms) {
    std::lock_guard<std::mutex> lk(g.mu);
    if (Plan *p = plan_for(fn, nth)) {
        p->has_delay = true;
        p->delay_ms = ms;
    }
}

CK_EXPORT void fake_set_block(const char *fn, long nth, int on) {
    std::lock_guard<std::mutex> lk(g.mu);
    if (Plan *p = plan_for(fn, nth)) {
        p->has_block = true;
        p->block = on != 0;
    }
}

// Lets the calls of fn (all functions for null) that a block plan parked go
// on; how many.  A slot-event wait ends only by an event, finalize or reset.
CK_EXPORT long fake_release(const char *fn) {
    std::lock_guard<std::mutex> lk(g.mu);
    long n = count_released(fn);
    if (n < 0) return n;
    int f = fn ? find_fn(fn) : -1;
    for (int i = 0; i < F_COUNT; ++i)
        if (f < 0 || i == f) ++g.release_gen[i];
    g.cv.notify_all();
    return n;
}

CK_EXPORT long fake_blocked(const char *fn) {
    std::lock_guard<std::mutex> lk(g.mu);
    return count_blocked(fn);
}

// Waits until at least `count` calls of fn (any for null) are parked (by a
// block plan or in a blocking slot-event wait), or timeout_ms passed; answers
// how many are.
CK_EXPORT long fake_wait_blocked(const char *fn, long count, unsigned long timeout_ms) {
    std::unique_lock<std::mutex> lk(g.mu);
    g.cv.wait_for(lk, millis(timeout_ms), [&] {
        long n = count_blocked(fn);
        return n < 0 || n >= count;
    });
    return count_blocked(fn);
}

// The most calls that were inside the provider at the same time, over all
// calls or on one session, since reset or fake_clear_concurrency.
CK_EXPORT long fake_most_concurrent(void) {
    std::lock_guard<std::mutex> lk(g.mu);
    return g.flight.most;
}

CK_EXPORT long fake_most_concurrent_session(unsigned long session) {
    std::lock_guard<std::mutex> lk(g.mu);
    auto it = g.session_flights.find(session);
    return it == g.session_flights.end() ? 0 : it->second.most;
}

CK_EXPORT void fake_clear_concurrency(void) {
    std::lock_guard<std::mutex> lk(g.mu);
    g.flight.most = g.flight.now;
    for (auto &s : g.session_flights) s.second.most = s.second.now;
}

// --- slot events

CK_EXPORT void fake_post_slot_event(unsigned long slot) {
    std::lock_guard<std::mutex> lk(g.mu);
    post_slot_event(slot);
}

// Posted by a thread of the fake's own after ms; dropped if the fake is
// reset first.  fake_join_threads waits for it.
CK_EXPORT void fake_post_slot_event_later(unsigned long slot, unsigned long ms) {
    std::lock_guard<std::mutex> lk(g.mu);
    unsigned long reset = g.reset_gen;
    g.threads.emplace_back([slot, ms, reset] {
        std::unique_lock<std::mutex> lk(g.mu);
        if (g.cv.wait_for(lk, millis(ms), [&] { return g.reset_gen != reset; })) return;
        post_slot_event(slot);
    });
}

}  // extern "C"
