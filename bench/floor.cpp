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
//   --calls MODULE     only the variants of the calls of _ck or lowlevel
//   --rounds N         N rounds of each operation, untimed (for a profiler)
//   --os-locking       initialise with CKF_OS_LOCKING_OK, as tarnel.lowlevel does
//                      (else with no arguments, as _ck does: a provider may
//                      leave its locks out then)
//   --seconds S        time of one repeat (default 0.2)
//   --repeats N        repeats; the best is reported (default 5)
//   --setup            create the key pair and the data objects, then exit
//   --data-objects N   how many data objects --setup creates (default 1000)
//   --log              run each operation once with the fake logging and print
//                      the fake's log of it instead of a time
//   --fake-handles N   --fake-session H   --fake-attr TYPE=HEX
//                      plans for the fake provider, made through its control
//                      functions before the first call (see bench/run.py)
#include "floor.h"

#include <memory>

namespace {

using namespace floor_common;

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

struct Options : CommonOptions {
    std::vector<std::string> ops;
    std::string calls;  // only the variants of this module (and those of all)
    int repeats = 5;
    long rounds = -1;   // exactly this many rounds, untimed (for a profiler)
    bool os_locking = false;  // initialised as the low level does, else as _ck does
    CK_ULONG data_objects = 1000;
};

Options parse(int argc, char **argv) {
    Options o;
    floor_common::parse(argc, argv, o, [&](const std::string &a, const auto &value) {
        if (a == "--repeats") o.repeats = std::max(1, std::atoi(value().c_str()));
        else if (a == "--data-objects") o.data_objects = std::strtoul(value().c_str(), nullptr, 0);
        else if (a == "--ops") o.ops = split(value());
        else if (a == "--calls") o.calls = value();
        else if (a == "--rounds") o.rounds = std::atol(value().c_str());
        else if (a == "--os-locking") o.os_locking = true;
        else return false;
        return true;
    });
    return o;
}

struct Bench : Provider {
    using Provider::Provider;
    CK_OBJECT_HANDLE public_key = 0, private_key = 0;

    void create_objects(CK_SESSION_HANDLE session, CK_ULONG data_objects) {
        generate_rsa(session, kKeyLabel);
        CK_BBOOL yes = 1;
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
    // the integers read in place and the lengths of the others asked in one
    // call, then those two in buffers of the lengths reported.
    struct Lengths {
        CK_ULONG cls = 0, key_type = 0;
        std::vector<unsigned char> label, modulus;
        CK_ATTRIBUTE t[4], again[2];
    };
    auto lengths = std::make_shared<Lengths>();
    ops.push_back({"GetAttributeValue", true,
                   [f, lengths, public_key](CK_SESSION_HANDLE s) {
                       Lengths &m = *lengths;
                       m.cls = m.key_type = 0;
                       m.t[0] = {CKA_CLASS, &m.cls, sizeof m.cls};
                       m.t[1] = {CKA_KEY_TYPE, &m.key_type, sizeof m.key_type};
                       m.t[2] = {CKA_LABEL, nullptr, 0};
                       m.t[3] = {CKA_MODULUS, nullptr, 0};
                       CK_RV rv = f->C_GetAttributeValue(s, public_key, m.t, 4);
                       if (rv != CKR_OK) return rv;
                       m.label.resize(m.t[2].ulValueLen);
                       m.modulus.resize(m.t[3].ulValueLen);
                       m.again[0] = {CKA_LABEL, m.label.data(), m.t[2].ulValueLen};
                       m.again[1] = {CKA_MODULUS, m.modulus.data(), m.t[3].ulValueLen};
                       return f->C_GetAttributeValue(s, public_key, m.again, 2);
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

}  // namespace

int main(int argc, char **argv) {
    Options o = parse(argc, argv);
    CK_C_INITIALIZE_ARGS init{};
    init.flags = CKF_OS_LOCKING_OK;
    Bench b(o, o.os_locking ? &init : nullptr);
    if (o.log) std::printf("{\"start\":%s}\n", b.fake.log());
    CK_SESSION_HANDLE setup = b.session();
    if (o.setup) {
        b.create_objects(setup, o.data_objects);
        b.f->C_CloseSession(setup);
        return 0;
    }
    // Kept open to the end: closing a token's last session logs out and, with
    // some providers, drops the object handles found in it.
    b.public_key = b.find(setup, CKO_PUBLIC_KEY, kKeyLabel);
    b.private_key = b.find(setup, CKO_PRIVATE_KEY, kKeyLabel);

    for (const Op &op : operations(b)) {
        if (!o.ops.empty() && std::find(o.ops.begin(), o.ops.end(), op.name) == o.ops.end())
            continue;
        if (!o.calls.empty() && o.calls != op.calls && std::strcmp(op.calls, "all") != 0)
            continue;
        // Every operation that needs one gets a fresh session, so one that
        // fails half-way leaves nothing active for the next.
        CK_SESSION_HANDLE s = op.needs_session ? b.session() : 0;
        std::string line = "{\"op\":" + json_text(op.name) + ",\"calls\":" + json_text(op.calls);
        if (o.log) {
            b.fake.clear_log();
            CK_RV rv = op.run(s);
            line += ",\"rv\":" + std::to_string(rv) + ",\"log\":" + b.fake.log();
        } else if (o.rounds >= 0) {
            CK_RV rv = op.run(s);  // once unmeasured, as the Python loops are
            for (long i = 0; i < o.rounds && rv == CKR_OK; ++i) rv = op.run(s);
            line += ",\"rounds\":" + std::to_string(o.rounds) + ",\"rv\":" + std::to_string(rv);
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
    return 0;
}
