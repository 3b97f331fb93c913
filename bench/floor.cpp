// The floor: the provider calls that a module makes for each benchmarked
// operation, made as plain calls through the function list with every buffer
// allocated once and reused.  What a module costs on top of a provider is its
// time minus this one.  Where `_ck` and `tarnel.lowlevel` make different
// calls for the same operation (`_ck` asks for a size first, the low level
// offers a buffer at once), the floor has a variant for each, and every line
// names the module its calls are those of ("calls": "_ck", "lowlevel" or
// "all").
//
//   floor PROVIDER [options]        one JSON line per operation on stdout
//
// Options:
//   --token-label L    the token to use (blank-padded to 32 when compared)
//   --pin P            log the user in on every session the benchmark opens
//   --ops a,b,...      operations to run (default: all)
//   --seconds S        time of one repeat (default 0.2)
//   --repeats N        repeats; the best is reported (default 5)
//   --setup            create the key pair and the data objects, then exit
//   --data-objects N   how many data objects --setup creates (default 1000)
//   --log              run each operation once with the fake logging and print
//                      the fake's log of it instead of a time
//   --fake-handles N   --fake-session H   --fake-attr TYPE=HEX
//                      plans for the fake provider, made through its control
//                      functions before the first call (see bench/run.py)
#include "cryptoki/cryptoki.h"
#include "cryptoki/v211_rows.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Labels of what --setup creates; bench/run.py and bench/bench_ck.py use the same.
const char kKeyLabel[] = "ck-bench-rsa";
const char kDataLabel[] = "ck-bench-data";

constexpr CK_ULONG kSignBytes = 32;
constexpr CK_ULONG kRandomBytes = 32;
constexpr CK_ULONG kEncryptBytes = 1 << 20;
constexpr CK_ULONG kFindMaximum = 1000;
// What `_ck` gives a byte or number attribute read through None.
constexpr CK_ULONG kPlaceholderBytes = 20480;
// What the low level offers an output at once: its stack buffer, and for an
// encryption the input's length and room for padding and a tag.
constexpr CK_ULONG kStackRoom = 512;
constexpr CK_ULONG kEncryptSlack = 64;

struct Options {
    std::string provider;
    std::string token_label;
    std::string pin;
    std::vector<std::string> ops;
    double seconds = 0.2;
    int repeats = 5;
    bool setup = false;
    CK_ULONG data_objects = 1000;
    bool log = false;
    long fake_handles = -1;
    long fake_session = -1;
    std::vector<std::pair<CK_ULONG, std::vector<unsigned char>>> fake_attrs;
};

[[noreturn]] void die(const std::string &what) {
    std::fprintf(stderr, "floor: %s\n", what.c_str());
    std::exit(2);
}

std::string hex_rv(CK_RV rv) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lX", rv);
    return text;
}

void check(CK_RV rv, const char *what) {
    if (rv != CKR_OK) die(std::string(what) + " answered " + hex_rv(rv));
}

std::vector<unsigned char> from_hex(const std::string &text) {
    if (text.size() % 2) die("odd hex: " + text);
    std::vector<unsigned char> out;
    for (size_t i = 0; i < text.size(); i += 2)
        out.push_back((unsigned char)std::strtoul(text.substr(i, 2).c_str(), nullptr, 16));
    return out;
}

Options parse(int argc, char **argv) {
    Options o;
    auto value = [&](int &i) -> std::string {
        if (i + 1 >= argc) die(std::string("missing value for ") + argv[i]);
        return argv[++i];
    };
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--token-label") o.token_label = value(i);
        else if (a == "--pin") o.pin = value(i);
        else if (a == "--seconds") o.seconds = std::atof(value(i).c_str());
        else if (a == "--repeats") o.repeats = std::max(1, std::atoi(value(i).c_str()));
        else if (a == "--setup") o.setup = true;
        else if (a == "--data-objects") o.data_objects = std::strtoul(value(i).c_str(), nullptr, 0);
        else if (a == "--log") o.log = true;
        else if (a == "--fake-handles") o.fake_handles = std::atol(value(i).c_str());
        else if (a == "--fake-session") o.fake_session = std::atol(value(i).c_str());
        else if (a == "--fake-attr") {
            std::string v = value(i);
            size_t eq = v.find('=');
            if (eq == std::string::npos) die("--fake-attr wants TYPE=HEX");
            o.fake_attrs.push_back({std::strtoul(v.substr(0, eq).c_str(), nullptr, 0),
                                    from_hex(v.substr(eq + 1))});
        } else if (a == "--ops") {
            std::string v = value(i);
            for (size_t start = 0; start <= v.size();) {
                size_t comma = v.find(',', start);
                if (comma == std::string::npos) comma = v.size();
                if (comma > start) o.ops.push_back(v.substr(start, comma - start));
                start = comma + 1;
            }
        } else if (!a.empty() && a[0] == '-') die("unknown option " + a);
        else o.provider = a;
    }
    if (o.provider.empty()) die("usage: floor PROVIDER [options]");
    return o;
}

// ---- the fake provider's control functions, when the provider is the fake

struct FakeControl {
    void (*reset)(void) = nullptr;
    void (*set_quiet)(int) = nullptr;
    void (*set_output)(const char *, long, const void *, unsigned long) = nullptr;
    void (*set_attribute)(unsigned long, const void *, unsigned long, unsigned long) = nullptr;
    void (*clear_log)(void) = nullptr;
    const char *(*log)(void) = nullptr;
};

template <typename F>
void bind(void *library, const char *name, F &out) {
    void *symbol = dlsym(library, name);
    if (!symbol) die(std::string("the provider has no ") + name + " (is it the fake?)");
    std::memcpy(&out, &symbol, sizeof out);
}

FakeControl plan_fake(void *library, const Options &o) {
    FakeControl fake;
    bind(library, "fake_reset", fake.reset);
    bind(library, "fake_set_quiet", fake.set_quiet);
    bind(library, "fake_set_output", fake.set_output);
    bind(library, "fake_set_attribute", fake.set_attribute);
    bind(library, "fake_clear_log", fake.clear_log);
    bind(library, "fake_log", fake.log);
    fake.reset();
    if (o.fake_handles >= 0) {
        std::vector<CK_ULONG> handles((size_t)o.fake_handles);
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

// ---- what the module hands the provider with every session

// Without an application object the module passes a null application pointer
// but still its notification function.
CK_RV notify(CK_SESSION_HANDLE, CK_NOTIFICATION, CK_VOID_PTR) { return CKR_OK; }

struct Bench {
    CK_FUNCTION_LIST_PTR f = nullptr;
    CK_SLOT_ID slot = 0;
    std::string pin;
    CK_OBJECT_HANDLE public_key = 0, private_key = 0;

    CK_RV open(CK_SESSION_HANDLE *session) {
        return f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr,
                                notify, session);
    }

    CK_RV login(CK_SESSION_HANDLE session) {
        if (pin.empty()) return CKR_OK;
        CK_RV rv = f->C_Login(session, CKU_USER, (CK_UTF8CHAR_PTR)pin.data(), pin.size());
        return rv == CKR_USER_ALREADY_LOGGED_IN ? CKR_OK : rv;
    }

    CK_SLOT_ID find_slot(const std::string &label) {
        CK_ULONG count = 0;
        check(f->C_GetSlotList(1, nullptr, &count), "C_GetSlotList");
        std::vector<CK_SLOT_ID> slots(count + 1);
        check(f->C_GetSlotList(1, slots.data(), &count), "C_GetSlotList");
        unsigned char want[32];
        std::memset(want, ' ', sizeof want);
        std::memcpy(want, label.data(), std::min(label.size(), sizeof want));
        for (CK_ULONG i = 0; i < count; ++i) {
            CK_TOKEN_INFO info{};
            if (f->C_GetTokenInfo(slots[i], &info) == CKR_OK &&
                std::memcmp(info.label, want, sizeof want) == 0)
                return slots[i];
        }
        die("no token labelled " + label);
    }

    CK_OBJECT_HANDLE find(CK_SESSION_HANDLE session, CK_OBJECT_CLASS cls, const char *label) {
        CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                            {CKA_LABEL, (void *)label, (CK_ULONG)std::strlen(label)}};
        check(f->C_FindObjectsInit(session, t, 2), "C_FindObjectsInit");
        CK_OBJECT_HANDLE h = 0;
        CK_ULONG n = 0;
        check(f->C_FindObjects(session, &h, 1, &n), "C_FindObjects");
        check(f->C_FindObjectsFinal(session), "C_FindObjectsFinal");
        if (n == 0) die(std::string("no object labelled ") + label + " (run --setup first)");
        return h;
    }

    void create_objects(CK_SESSION_HANDLE session, CK_ULONG data_objects) {
        CK_BBOOL yes = 1;
        CK_ULONG bits = 2048;
        CK_BYTE exponent[] = {1, 0, 1};
        CK_ATTRIBUTE pub[] = {{CKA_TOKEN, &yes, 1},
                              {CKA_ENCRYPT, &yes, 1},
                              {CKA_VERIFY, &yes, 1},
                              {CKA_MODULUS_BITS, &bits, sizeof bits},
                              {CKA_PUBLIC_EXPONENT, exponent, sizeof exponent},
                              {CKA_LABEL, (void *)kKeyLabel, sizeof kKeyLabel - 1}};
        CK_ATTRIBUTE priv[] = {{CKA_TOKEN, &yes, 1},
                               {CKA_PRIVATE, &yes, 1},
                               {CKA_SENSITIVE, &yes, 1},
                               {CKA_SIGN, &yes, 1},
                               {CKA_DECRYPT, &yes, 1},
                               {CKA_LABEL, (void *)kKeyLabel, sizeof kKeyLabel - 1}};
        CK_MECHANISM generate = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
        CK_OBJECT_HANDLE hp, hs;
        check(f->C_GenerateKeyPair(session, &generate, pub, 6, priv, 6, &hp, &hs),
              "C_GenerateKeyPair");
        CK_OBJECT_CLASS data = CKO_DATA;
        CK_BYTE value[16] = {};
        for (CK_ULONG i = 0; i < data_objects; ++i) {
            std::memcpy(value, &i, sizeof i);
            CK_ATTRIBUTE t[] = {{CKA_CLASS, &data, sizeof data},
                                {CKA_TOKEN, &yes, 1},
                                {CKA_LABEL, (void *)kDataLabel, sizeof kDataLabel - 1},
                                {CKA_VALUE, value, sizeof value}};
            CK_OBJECT_HANDLE h;
            check(f->C_CreateObject(session, t, 4, &h), "C_CreateObject");
        }
    }
};

// ---- the operations: the same provider calls as the module functions make

// One operation: `run` makes one round of its calls and answers the first
// failing return code; buffers live in the closure and are reused.  `calls`
// says whose calls they are: "all" modules', or only "_ck"'s or "lowlevel"'s.
struct Op {
    const char *name;
    bool needs_session;
    std::function<CK_RV(CK_SESSION_HANDLE)> run;
    const char *calls = "all";
};

std::vector<Op> operations(Bench &b) {
    CK_FUNCTION_LIST_PTR f = b.f;
    std::vector<Op> ops;

    // GetSlotList(): size query and the second call.
    auto slots = std::make_shared<std::vector<CK_SLOT_ID>>(64);
    ops.push_back({"GetSlotList", false, [f, slots](CK_SESSION_HANDLE) {
                       CK_ULONG count = 0;
                       CK_RV rv = f->C_GetSlotList(0, nullptr, &count);
                       if (rv != CKR_OK) return rv;
                       if (count > slots->size()) slots->resize(count);
                       return f->C_GetSlotList(0, slots->data(), &count);
                   }});

    CK_SLOT_ID slot = b.slot;
    ops.push_back({"GetTokenInfo", false, [f, slot](CK_SESSION_HANDLE) {
                       CK_TOKEN_INFO info{};
                       return f->C_GetTokenInfo(slot, &info);
                   }});

    ops.push_back({"OpenSession+CloseSession", false, [f, slot](CK_SESSION_HANDLE) {
                       CK_SESSION_HANDLE h = 0;
                       CK_RV rv = f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr,
                                                   notify, &h);
                       if (rv != CKR_OK) return rv;
                       return f->C_CloseSession(h);
                   }});

    // _ck's GetAttributeValue(s, key, [(CLASS, 0), (KEY_TYPE, 0), (LABEL, None),
    // (MODULUS, None)]): integers get a CK_ULONG holding the placeholder, the
    // other two the module's receiving buffers; lengths are reset as a fresh
    // template has them.
    struct Template {
        CK_ULONG cls = 0, key_type = 0;
        std::vector<unsigned char> label = std::vector<unsigned char>(kPlaceholderBytes);
        std::vector<unsigned char> modulus = std::vector<unsigned char>(kPlaceholderBytes);
        CK_ATTRIBUTE t[4];
    };
    auto tmpl = std::make_shared<Template>();
    CK_OBJECT_HANDLE public_key = b.public_key;
    ops.push_back({"GetAttributeValue", true,
                   [f, tmpl, public_key](CK_SESSION_HANDLE s) {
                       Template &m = *tmpl;
                       m.cls = 0;
                       m.key_type = 0;
                       m.t[0] = {CKA_CLASS, &m.cls, sizeof m.cls};
                       m.t[1] = {CKA_KEY_TYPE, &m.key_type, sizeof m.key_type};
                       m.t[2] = {CKA_LABEL, m.label.data(), kPlaceholderBytes};
                       m.t[3] = {CKA_MODULUS, m.modulus.data(), kPlaceholderBytes};
                       return f->C_GetAttributeValue(s, public_key, m.t, 4);
                   },
                   "_ck"});

    // The low level's GetAttributeValue(s, key, [CLASS, KEY_TYPE, LABEL, MODULUS]):
    // a length query, then buffers of the lengths reported.
    struct Lengths {
        CK_ATTRIBUTE_TYPE types[4] = {CKA_CLASS, CKA_KEY_TYPE, CKA_LABEL, CKA_MODULUS};
        std::vector<unsigned char> values[4];
        CK_ATTRIBUTE t[4];
    };
    auto lengths = std::make_shared<Lengths>();
    ops.push_back({"GetAttributeValue", true,
                   [f, lengths, public_key](CK_SESSION_HANDLE s) {
                       Lengths &m = *lengths;
                       for (int i = 0; i < 4; ++i) m.t[i] = {m.types[i], nullptr, 0};
                       CK_RV rv = f->C_GetAttributeValue(s, public_key, m.t, 4);
                       if (rv != CKR_OK) return rv;
                       for (int i = 0; i < 4; ++i) {
                           if (m.t[i].ulValueLen > m.values[i].size())
                               m.values[i].resize(m.t[i].ulValueLen);
                           m.t[i].pValue = m.values[i].data();
                       }
                       return f->C_GetAttributeValue(s, public_key, m.t, 4);
                   },
                   "lowlevel"});

    // FindObjectsInit(s, [(CLASS, DATA)]), FindObjects(s, 1000), FindObjectsFinal(s).
    auto found = std::make_shared<std::vector<CK_OBJECT_HANDLE>>(kFindMaximum);
    ops.push_back({"FindObjects 1000", true, [f, found](CK_SESSION_HANDLE s) {
                       CK_OBJECT_CLASS cls = CKO_DATA;
                       CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}};
                       CK_RV rv = f->C_FindObjectsInit(s, t, 1);
                       if (rv != CKR_OK) return rv;
                       CK_ULONG n = 0;
                       rv = f->C_FindObjects(s, found->data(), kFindMaximum, &n);
                       if (rv != CKR_OK) return rv;
                       return f->C_FindObjectsFinal(s);
                   }});

    // Init with RSA_PKCS, then the output.  _ck asks for its size first and
    // calls again; the low level offers a buffer at once (512 bytes on the
    // stack, or bytes of the input's length and 64 more for an encryption).
    // SignInit/EncryptInit and Sign/Encrypt have one signature each.
    auto size_first = [](CK_C_SignInit init, CK_C_Sign call, CK_OBJECT_HANDLE key,
                         CK_ULONG in_bytes) {
        auto in = std::make_shared<std::vector<unsigned char>>(in_bytes, 0x61);
        auto out = std::make_shared<std::vector<unsigned char>>(1);
        return [init, call, key, in, out](CK_SESSION_HANDLE s) {
            CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
            CK_RV rv = init(s, &mechanism, key);
            if (rv != CKR_OK) return rv;
            CK_ULONG length = 0;
            rv = call(s, in->data(), in->size(), nullptr, &length);
            if (rv != CKR_OK) return rv;
            if (length > out->size()) out->resize(length);
            return call(s, in->data(), in->size(), out->data(), &length);
        };
    };
    auto buffer_offered = [](CK_C_SignInit init, CK_C_Sign call, CK_OBJECT_HANDLE key,
                             CK_ULONG in_bytes, CK_ULONG room) {
        auto in = std::make_shared<std::vector<unsigned char>>(in_bytes, 0x61);
        auto out = std::make_shared<std::vector<unsigned char>>(room);
        return [init, call, key, in, out](CK_SESSION_HANDLE s) {
            CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
            CK_RV rv = init(s, &mechanism, key);
            if (rv != CKR_OK) return rv;
            CK_ULONG length = out->size();
            return call(s, in->data(), in->size(), out->data(), &length);
        };
    };
    ops.push_back({"SignInit+Sign 32", true,
                   size_first(f->C_SignInit, f->C_Sign, b.private_key, kSignBytes), "_ck"});
    ops.push_back({"SignInit+Sign 32", true,
                   buffer_offered(f->C_SignInit, f->C_Sign, b.private_key, kSignBytes,
                                  kStackRoom),
                   "lowlevel"});
    ops.push_back({"Sign 32 (one call)", true,
                   buffer_offered(f->C_SignInit, f->C_Sign, b.private_key, kSignBytes,
                                  kStackRoom),
                   "lowlevel"});

    auto random = std::make_shared<std::vector<unsigned char>>(kRandomBytes);
    ops.push_back({"GenerateRandom 32", true, [f, random](CK_SESSION_HANDLE s) {
                       return f->C_GenerateRandom(s, random->data(), kRandomBytes);
                   }});

    ops.push_back({"EncryptInit+Encrypt 1MiB", true,
                   size_first(f->C_EncryptInit, f->C_Encrypt, b.public_key, kEncryptBytes),
                   "_ck"});
    ops.push_back({"EncryptInit+Encrypt 1MiB", true,
                   buffer_offered(f->C_EncryptInit, f->C_Encrypt, b.public_key, kEncryptBytes,
                                  kEncryptBytes + kEncryptSlack),
                   "lowlevel"});
    return ops;
}

double now_ns() {
    using namespace std::chrono;
    return (double)duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

// Nanoseconds per round: the count scaled so one repeat takes `seconds`,
// the best of `repeats`.  Answers 0 with *rv set when a call fails.
double time_op(const Op &op, CK_SESSION_HANDLE s, const Options &o, long *iterations, CK_RV *rv) {
    auto loop = [&](long n) {
        double start = now_ns();
        for (long i = 0; i < n; ++i) {
            CK_RV r = op.run(s);
            if (r != CKR_OK) {
                *rv = r;
                return -1.0;
            }
        }
        return now_ns() - start;
    };
    long n = 1;
    double t = loop(n);
    if (t < 0) return 0;
    while (t < o.seconds * 1e9 / 20 && n < (1L << 40)) {
        n *= 2;
        if ((t = loop(n)) < 0) return 0;
    }
    n = std::max(1L, (long)(n * (o.seconds * 1e9 / std::max(t, 1.0))));
    double best = 0;
    for (int r = 0; r < o.repeats; ++r) {
        double per = loop(n);
        if (per < 0) return 0;
        per /= (double)n;
        if (r == 0 || per < best) best = per;
    }
    *iterations = n;
    return best;
}

std::string json_text(const std::string &s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char **argv) {
    Options o = parse(argc, argv);
    void *library = dlopen(o.provider.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) die(std::string("cannot load ") + o.provider + ": " + dlerror());
    bool is_fake = o.fake_handles >= 0 || o.fake_session >= 0 || !o.fake_attrs.empty() || o.log;
    FakeControl fake;
    if (is_fake) fake = plan_fake(library, o);

    CK_C_GetFunctionList entry = nullptr;
    bind(library, "C_GetFunctionList", entry);
    Bench b;
    check(entry(&b.f), "C_GetFunctionList");
    check(b.f->C_Initialize(nullptr), "C_Initialize");
    b.pin = o.pin;
    b.slot = o.token_label.empty() ? 0 : b.find_slot(o.token_label);

    CK_SESSION_HANDLE setup;
    check(b.open(&setup), "C_OpenSession");
    check(b.login(setup), "C_Login");
    if (o.setup) {
        b.create_objects(setup, o.data_objects);
        b.f->C_CloseSession(setup);
        b.f->C_Finalize(nullptr);
        return 0;
    }
    // Kept open to the end: closing a token's last session logs out and, with
    // some providers, drops the object handles found in it.
    b.public_key = b.find(setup, CKO_PUBLIC_KEY, kKeyLabel);
    b.private_key = b.find(setup, CKO_PRIVATE_KEY, kKeyLabel);

    for (const Op &op : operations(b)) {
        if (!o.ops.empty() && std::find(o.ops.begin(), o.ops.end(), op.name) == o.ops.end())
            continue;
        // Every operation that needs one gets a fresh session, so one that
        // fails half-way leaves nothing active for the next.
        CK_SESSION_HANDLE s = 0;
        if (op.needs_session) {
            check(b.open(&s), "C_OpenSession");
            check(b.login(s), "C_Login");
        }
        std::string line = "{\"op\":" + json_text(op.name) + ",\"calls\":" + json_text(op.calls);
        if (o.log) {
            fake.clear_log();
            CK_RV rv = op.run(s);
            line += ",\"rv\":" + std::to_string(rv) + ",\"log\":" + fake.log();
        } else {
            long iterations = 0;
            CK_RV rv = CKR_OK;
            double ns = time_op(op, s, o, &iterations, &rv);
            if (rv != CKR_OK) {
                line += ",\"error\":" + json_text("the provider answered " + hex_rv(rv));
            } else {
                char text[96];
                std::snprintf(text, sizeof text, ",\"ns\":%.1f,\"iterations\":%ld", ns, iterations);
                line += text;
            }
        }
        std::printf("%s}\n", line.c_str());
        std::fflush(stdout);
        if (op.needs_session) b.f->C_CloseSession(s);
    }
    b.f->C_CloseSession(setup);
    b.f->C_Finalize(nullptr);
    return 0;
}
