// What the floor programs share (floor.cpp, floor_threads.cpp): options,
// failing loudly, the fake provider's control functions, loading a provider,
// finding a token by label and a key by label, JSON text.
#ifndef BENCH_FLOOR_H
#define BENCH_FLOOR_H

#include "cryptoki/cryptoki.h"
#include "cryptoki/constants.h"

#include <dlfcn.h>
#include <errno.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace floor_common {

// Labels of what --setup creates; the Python sides use the same.
constexpr char kKeyLabel[] = "ck-bench-rsa";

// Status goes to stderr, so stdout carries nothing but result lines. std::exit does not unwind the
// stack, so a Provider living in main is not finalised on this path.
[[noreturn]] inline void die(const std::string &what) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
    std::exit(2);
}

// The longest value, 16 digits with the prefix and the end byte, takes 19 of the 32 bytes.
// CKR_USER_ALREADY_LOGGED_IN comes out as "0x100".
inline std::string hex_rv(CK_RV rv) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lX", rv);
    return text;
}

// For setup steps that cannot be skipped. Timed operations return their code instead, so one
// failure is reported in its line and the run goes on.
inline void check(CK_RV rv, const char *what) {
    if (rv != CKR_OK) die(std::string(what) + " answered " + hex_rv(rv));
}

inline std::string hex(const unsigned char *data, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// Two digits make one byte, so "0a0b" gives the bytes 10 and 11, and empty text gives an empty
// vector.
inline std::vector<unsigned char> from_hex(const std::string &text) {
    if (text.size() % 2) die("odd hex: " + text);
    std::vector<unsigned char> out;
    for (size_t i = 0; i < text.size(); i += 2)
        out.push_back((unsigned char)std::strtoul(text.substr(i, 2).c_str(), nullptr, 16));
    return out;
}

// Empty items are dropped. With "a,,b" the start moves 0, 2, 3, 5: "a" is kept, the empty piece at
// 2 is skipped, "b" is kept, and 5 is past the size of 4, which ends the loop. Empty text gives an
// empty list.
inline std::vector<std::string> split(const std::string &v) {
    std::vector<std::string> out;
    for (size_t start = 0; start <= v.size();) {
        size_t comma = v.find(',', start);
        if (comma == std::string::npos) comma = v.size();
        if (comma > start) out.push_back(v.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

inline std::string json_text(const std::string &s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The steady clock never runs backwards, so a difference of two readings is not negative; time_op
// in floor.cpp depends on that, as it uses -1 for a failed call.
inline double now_ns() {
    using namespace std::chrono;
    return (double)duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

// The options both programs take.
struct CommonOptions {
    std::string provider;
    std::string token_label;
    std::string pin;
    // One repeat in floor.cpp; the whole signing time of a thread count in floor_threads.cpp,
    // which sets its own default of 2 before parsing.
    double seconds = 0.2;
    bool setup = false;
    bool log = false;
    // -1 means not given. 0 is a real plan, a search that finds nothing, so tests on it must be >=
    // 0.
    long fake_handles = -1;
    long fake_session = -1;
    std::vector<std::pair<CK_ULONG, std::vector<unsigned char>>> fake_attrs;

    // True makes the constructor bind the control functions, which ends the program if the library
    // lacks them. `log` counts because both mains then call through `fake`.
    bool is_fake() const {
        return fake_handles >= 0 || fake_session >= 0 || !fake_attrs.empty() || log;
    }
};

// Parses the common options into `o`; `extra(option, value)` takes the
// program's own and answers whether it knew the option (`value()` reads the
// option's argument).
inline void parse(int argc, char **argv, CommonOptions &o,
                  const std::function<bool(const std::string &,
                                           const std::function<std::string()> &)> &extra) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Advances the loop's own `i`, so the argument is not parsed again as an option. It must
        // be called only for options that take an argument, and once for each, or it swallows the
        // next word.
        std::function<std::string()> value = [&]() -> std::string {
            if (i + 1 >= argc) die("missing value for " + a);
            return argv[++i];
        };
        if (a == "--token-label") o.token_label = value();
        else if (a == "--pin") o.pin = value();
        else if (a == "--seconds") o.seconds = std::atof(value().c_str());
        else if (a == "--setup") o.setup = true;
        else if (a == "--log") o.log = true;
        else if (a == "--fake-handles") o.fake_handles = std::atol(value().c_str());
        else if (a == "--fake-session") o.fake_session = std::atol(value().c_str());
        else if (a == "--fake-attr") {
            std::string v = value();
            size_t eq = v.find('=');
            if (eq == std::string::npos) die("--fake-attr wants TYPE=HEX");
            // Base 0 accepts decimal and 0x types. "0x3=0a0b" gives type 3 with two bytes, and
            // "3=" gives type 3 with an empty value.
            o.fake_attrs.push_back({std::strtoul(v.substr(0, eq).c_str(), nullptr, 0),
                                    from_hex(v.substr(eq + 1))});
        } else if (extra(a, value)) {
        } else if (!a.empty() && a[0] == '-') die("unknown option " + a);
        else o.provider = a;
    }
    if (o.provider.empty()) die(std::string("usage: ") + program_invocation_short_name +
                                " PROVIDER [options]");
}

// ---- the fake provider's control functions, when the provider is the fake

struct FakeControl {
    // These stay null until plan_fake fills them, so call them only when is_fake() held at
    // construction.
    void (*reset)(void) = nullptr;
    void (*set_quiet)(int) = nullptr;
    void (*set_output)(const char *, long, const void *, unsigned long) = nullptr;
    void (*set_attribute)(unsigned long, const void *, unsigned long, unsigned long) = nullptr;
    void (*clear_log)(void) = nullptr;
    const char *(*log)(void) = nullptr;
};

// The type of `out` decides how the symbol is called, and nothing checks it against the library.
// The bits are copied because a cast from an object pointer to a function pointer is only
// conditionally supported in C++.
template <typename F>
void bind(void *library, const char *name, F &out) {
    void *symbol = dlsym(library, name);
    if (!symbol) die(std::string("the provider has no ") + name + " (is it the fake?)");
    std::memcpy(&out, &symbol, sizeof out);
}

// The plans of the --fake-* options, made before the first provider call.
inline FakeControl plan_fake(void *library, const CommonOptions &o) {
    FakeControl fake;
    bind(library, "fake_reset", fake.reset);
    bind(library, "fake_set_quiet", fake.set_quiet);
    bind(library, "fake_set_output", fake.set_output);
    bind(library, "fake_set_attribute", fake.set_attribute);
    bind(library, "fake_clear_log", fake.clear_log);
    bind(library, "fake_log", fake.log);
    // Reset goes first, so that it cannot undo the plans set below.
    fake.reset();
    if (o.fake_handles >= 0) {
        std::vector<CK_ULONG> handles((size_t)o.fake_handles);
        // Handles count from 1, as 0 is the invalid handle: --fake-handles 3 plans 1, 2, 3.
        for (size_t i = 0; i < handles.size(); ++i) handles[i] = i + 1;
        fake.set_output("C_FindObjects", -1, handles.data(), handles.size() * sizeof(CK_ULONG));
    }
    if (o.fake_session >= 0) {
        CK_ULONG h = (CK_ULONG)o.fake_session;
        fake.set_output("C_OpenSession", -1, &h, sizeof h);
    }
    for (auto &a : o.fake_attrs)
        fake.set_attribute(a.first, a.second.data(), a.second.size(), a.second.size());
    fake.set_quiet(o.log ? 0 : 1);
    return fake;
}

// ---- a provider and the token the benchmark uses

// Without an application object the modules pass a null application pointer
// but still their notification function.
inline CK_RV notify(CK_SESSION_HANDLE, CK_NOTIFICATION, CK_VOID_PTR) { return CKR_OK; }

// Construction leaves a provider that is initialised and ready for session(); destruction
// finalises it. Keep one instance and pass it by reference, since a copy would finalise the same
// library a second time.
struct Provider {
    void *library = nullptr;
    FakeControl fake;
    // The table belongs to the loaded library, which stays loaded until the process ends.
    CK_FUNCTION_LIST_PTR f = nullptr;
    // Without a token label this is slot ID 0, taken as it is and not looked up.
    CK_SLOT_ID slot = 0;
    std::string pin;

    // Loaded (as the modules do: RTLD_NOW | RTLD_LOCAL), the fake planned,
    // initialised with `init_args` and the token found by its label.
    Provider(const CommonOptions &o, CK_VOID_PTR init_args) : pin(o.pin) {
        // A name without a slash is looked for on the loader's search path, so a library in the
        // current directory needs "./" before it.
        library = dlopen(o.provider.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library) die("cannot load " + o.provider + ": " + dlerror());
        if (o.is_fake()) fake = plan_fake(library, o);
        CK_C_GetFunctionList entry = nullptr;
        bind(library, "C_GetFunctionList", entry);
        check(entry(&f), "C_GetFunctionList");
        check(f->C_Initialize(init_args), "C_Initialize");
        // find_slot makes provider calls, so it has to come after C_Initialize.
        slot = o.token_label.empty() ? 0 : find_slot(o.token_label);
    }

    // The standard demands CKF_SERIAL_SESSION, so it is added whatever the caller passes. The
    // read-write default is what creating token objects needs.
    CK_RV open(CK_SESSION_HANDLE *session, CK_FLAGS flags = CKF_RW_SESSION) {
        return f->C_OpenSession(slot, CKF_SERIAL_SESSION | flags, nullptr, notify, session);
    }

    // Login state is shared by all of the application's sessions with a token. The first session
    // logs in, and later ones, such as those of the signing threads, get
    // CKR_USER_ALREADY_LOGGED_IN, which counts as success. An empty PIN means no login.
    CK_RV login(CK_SESSION_HANDLE session) {
        if (pin.empty()) return CKR_OK;
        CK_RV rv = f->C_Login(session, CKU_USER, (CK_UTF8CHAR_PTR)pin.data(), pin.size());
        return rv == CKR_USER_ALREADY_LOGGED_IN ? CKR_OK : rv;
    }

    // A session of our own, logged in; the program dies if it cannot be had.
    CK_SESSION_HANDLE session() {
        CK_SESSION_HANDLE s = 0;
        check(open(&s), "C_OpenSession");
        check(login(s), "C_Login");
        return s;
    }

    CK_SLOT_ID find_slot(const std::string &label) {
        CK_ULONG count = 0;
        check(f->C_GetSlotList(1, nullptr, &count), "C_GetSlotList");
        // One spare entry keeps data() non-null when there are no slots; a null pointer would make
        // the second call another size query.
        std::vector<CK_SLOT_ID> slots(count + 1);
        check(f->C_GetSlotList(1, slots.data(), &count), "C_GetSlotList");
        unsigned char want[32];
        std::memset(want, ' ', sizeof want);
        // Token labels are 32 bytes, blank-padded, with no end byte. "tok" becomes 3 letters and
        // 29 blanks, and a longer label is compared by its first 32 bytes.
        std::memcpy(want, label.data(), std::min(label.size(), sizeof want));
        for (CK_ULONG i = 0; i < count; ++i) {
            CK_TOKEN_INFO info{};
            // A slot that cannot give its token's information is passed over, not fatal. The first
            // match wins.
            if (f->C_GetTokenInfo(slots[i], &info) == CKR_OK &&
                std::memcmp(info.label, want, sizeof want) == 0)
                return slots[i];
        }
        die("no token labelled " + label);
    }

    // Generated private keys are CKA_PRIVATE, so the session must be logged in to see them. If
    // several objects share the label, the first one the provider answers is used.
    CK_OBJECT_HANDLE find(CK_SESSION_HANDLE session, CK_OBJECT_CLASS cls, const char *label) {
        CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                            {CKA_LABEL, (void *)label, (CK_ULONG)std::strlen(label)}};
        check(f->C_FindObjectsInit(session, t, 2), "C_FindObjectsInit");
        CK_OBJECT_HANDLE h = 0;
        CK_ULONG n = 0;
        check(f->C_FindObjects(session, &h, 1, &n), "C_FindObjects");
        // A session holds one search at a time, so this one is ended before the result is judged;
        // otherwise the next find on the session would fail.
        check(f->C_FindObjectsFinal(session), "C_FindObjectsFinal");
        if (n == 0) die(std::string("no object labelled ") + label + " (run --setup first)");
        return h;
    }

    // A key pair on the token (or, with `on_token` false, in the session's
    // application only): `pub` and `priv` are the type-specific attributes;
    // label, storage and usage are added here.
    void generate(CK_SESSION_HANDLE session, CK_MECHANISM_TYPE mechanism, const char *label,
                  std::vector<CK_ATTRIBUTE> pub, std::vector<CK_ATTRIBUTE> priv,
                  bool on_token = true) {
        static CK_BBOOL yes = 1, no = 0;
        CK_BBOOL *token = on_token ? &yes : &no;
        CK_ULONG label_len = (CK_ULONG)std::strlen(label);
        // `pub` and `priv` are the function's own copies, so the caller's templates stay as they
        // were. The attributes hold pointers only, and what they point to must live until
        // C_GenerateKeyPair returns.
        pub.insert(pub.end(), {{CKA_TOKEN, token, 1}, {CKA_VERIFY, &yes, 1},
                               {CKA_LABEL, (void *)label, label_len}});
        priv.insert(priv.end(), {{CKA_TOKEN, token, 1}, {CKA_PRIVATE, &yes, 1},
                                 {CKA_SENSITIVE, &yes, 1}, {CKA_SIGN, &yes, 1},
                                 {CKA_LABEL, (void *)label, label_len}});
        CK_MECHANISM generate = {mechanism, nullptr, 0};
        // Both handles are dropped: the programs look the keys up again by label through find().
        CK_OBJECT_HANDLE hp, hs;
        check(f->C_GenerateKeyPair(session, &generate, pub.data(), (CK_ULONG)pub.size(),
                                   priv.data(), (CK_ULONG)priv.size(), &hp, &hs),
              "C_GenerateKeyPair");
    }

    // An RSA-2048 key pair with exponent 65537 that also encrypts and decrypts.
    void generate_rsa(CK_SESSION_HANDLE session, const char *label, bool on_token = true) {
        static CK_BBOOL yes = 1;
        static CK_ULONG bits = 2048;
        // A big-endian number: 1 * 65536 + 0 * 256 + 1 = 65537.
        static CK_BYTE exponent[] = {1, 0, 1};
        generate(session, CKM_RSA_PKCS_KEY_PAIR_GEN, label,
                 {{CKA_ENCRYPT, &yes, 1}, {CKA_MODULUS_BITS, &bits, sizeof bits},
                  {CKA_PUBLIC_EXPONENT, exponent, sizeof exponent}},
                 {{CKA_DECRYPT, &yes, 1}}, on_token);
    }

    // Runs when main returns, after it has closed its sessions.
    ~Provider() {
        if (f) f->C_Finalize(nullptr);
    }
};

}  // namespace floor_common

#endif  // BENCH_FLOOR_H
