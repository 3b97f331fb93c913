// The threads floor: signing from plain C++ threads, one session each, the
// provider initialised with CKF_OS_LOCKING_OK; what bench/threads.py sets
// tarnel.lowlevel's threads against.  Each signature is SignInit and one Sign
// into a buffer offered at once, the calls the low level makes for
// `Sign(session, data, mechanism, key)` and for each item of `SignMany`.
//
//   floor_threads PROVIDER --token-label L --pin P [options]
//
// Options:
//   --setup              create the key pairs (RSA-2048 "ck-bench-rsa", EC P-256
//                        "ck-bench-ec") on the token, then exit
//   --threads 1,2,4,8    the thread counts (default 1,2,4,8 and the processor count)
//   --mechanisms rsa,ecdsa
//                        rsa: SHA256_RSA_PKCS over 32 bytes; ecdsa: raw ECDSA over
//                        their SHA-256 digest (made by the provider's C_Digest)
//   --seconds S          signing time of each thread count (default 2)
//   --log                one signature on one thread with the fake logging; prints
//                        the log of the start and of the signature
//
// One JSON line per mechanism and thread count: signatures made, errors
// (answers other than CKR_OK), seconds, rate, and the first signature in hex
// (bench/threads.py verifies it with `cryptography`).
#include "floor.h"

#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace floor_common;

const char kEcLabel[] = "ck-bench-ec";
// The DER of the OID of P-256 (prime256v1, 1.2.840.10045.3.1.7).
const CK_BYTE kP256[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

constexpr CK_ULONG kMessageBytes = 32;
// The room the low level offers a signature: its stack buffer.
constexpr CK_ULONG kStackRoom = 512;

struct Signer {
    const char *name;
    CK_MECHANISM_TYPE mechanism;
    const char *label;
    bool prehashed; // signs the message's SHA-256 digest, not the message
};

const Signer kSigners[] = {
    {"rsa", CKM_SHA256_RSA_PKCS, kKeyLabel, false},
    {"ecdsa", CKM_ECDSA, kEcLabel, true},
};

struct Options : CommonOptions {
    std::vector<int> threads;
    std::vector<std::string> mechanisms = {"rsa", "ecdsa"};
    bool session_keys = false;
};

Options parse(int argc, char **argv) {
    Options o;
    o.seconds = 2;
    floor_common::parse(argc, argv, o, [&](const std::string &a, const auto &value) {
        if (a == "--threads") {
            o.threads.clear();
            for (const std::string &n : split(value()))
                o.threads.push_back(std::max(1, std::atoi(n.c_str())));
        } else if (a == "--mechanisms") {
            o.mechanisms = split(value());
        } else if (a == "--session-keys") {
            o.session_keys = true;
        } else {
            return false;
        }
        return true;
    });
    if (o.threads.empty()) {
        cpu_set_t cpus;
        int count = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
        o.threads = {1, 2, 4, 8};
        if (count != 1 && count != 2 && count != 4 && count != 8) o.threads.push_back(count);
    }
    return o;
}

// One thread's account.
struct Worker {
    CK_SESSION_HANDLE session = 0;
    long signatures = 0, errors = 0;
    std::vector<unsigned char> first;
};

// A start line: every thread waits at it until the clock starts.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int waiting = 0;
    bool open = false;

    void wait() {
        std::unique_lock<std::mutex> hold(mutex);
        ++waiting;
        changed.notify_all();
        changed.wait(hold, [this] { return open; });
    }
    void open_when(int count) {
        std::unique_lock<std::mutex> hold(mutex);
        changed.wait(hold, [&] { return waiting == count; });
        open = true;
        changed.notify_all();
    }
};

struct Signing {
    CK_FUNCTION_LIST_PTR f;
    CK_MECHANISM mechanism;
    CK_OBJECT_HANDLE key;
    std::vector<unsigned char> data;

    // One signature as the low level makes it.
    CK_RV sign(CK_SESSION_HANDLE s, unsigned char *out, CK_ULONG *length) {
        CK_RV rv = f->C_SignInit(s, &mechanism, key);
        if (rv != CKR_OK) return rv;
        *length = kStackRoom;
        return f->C_Sign(s, data.data(), (CK_ULONG)data.size(), out, length);
    }

    void loop(Worker &w, Gate &gate, const std::atomic<bool> &stop) {
        unsigned char out[kStackRoom];
        gate.wait();
        while (!stop.load(std::memory_order_relaxed)) {
            CK_ULONG length = 0;
            if (sign(w.session, out, &length) != CKR_OK) {
                ++w.errors;
            } else if (w.signatures++ == 0) {
                w.first.assign(out, out + length);
            }
        }
    }
};

std::vector<unsigned char> sha256(Provider &p, CK_SESSION_HANDLE s,
                                  const std::vector<unsigned char> &message) {
    CK_MECHANISM digest = {CKM_SHA256, nullptr, 0};
    check(p.f->C_DigestInit(s, &digest), "C_DigestInit");
    std::vector<unsigned char> out(64);
    CK_ULONG length = out.size();
    check(p.f->C_Digest(s, (CK_BYTE_PTR)message.data(), (CK_ULONG)message.size(), out.data(),
                        &length),
          "C_Digest");
    out.resize(length);
    return out;
}

void setup(Provider &p, CK_SESSION_HANDLE s, bool on_token) {
    p.generate_rsa(s, kKeyLabel, on_token);
    p.generate(s, CKM_EC_KEY_PAIR_GEN, kEcLabel,
               {{CKA_EC_PARAMS, (void *)kP256, sizeof kP256}}, {}, on_token);
}

// `threads` threads signing for `seconds`; the line of the result.
std::string measure(Provider &p, Signing &signing, const Signer &signer, int threads,
                    double seconds) {
    std::vector<Worker> workers((size_t)threads);
    for (Worker &w : workers) w.session = p.session();
    Gate gate;
    std::atomic<bool> stop{false};
    std::vector<std::thread> running;
    for (Worker &w : workers)
        running.emplace_back([&signing, &w, &gate, &stop] { signing.loop(w, gate, stop); });
    gate.open_when(threads);
    double start = now_ns();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop.store(true);
    for (std::thread &t : running) t.join();
    double elapsed = (now_ns() - start) / 1e9;
    long signatures = 0, errors = 0;
    for (Worker &w : workers) {
        signatures += w.signatures;
        errors += w.errors;
        p.f->C_CloseSession(w.session);
    }
    const Worker *first = &workers[0];
    char text[256];
    std::snprintf(text, sizeof text,
                  "{\"mechanism\":\"%s\",\"threads\":%d,\"signatures\":%ld,\"errors\":%ld,"
                  "\"seconds\":%.4f,\"rate\":%.1f,\"signature\":",
                  signer.name, threads, signatures, errors, elapsed, signatures / elapsed);
    return text + json_text(hex(first->first.data(), first->first.size())) + "}";
}

const Signer &signer_named(const std::string &name) {
    for (const Signer &s : kSigners)
        if (name == s.name) return s;
    die("no mechanism " + name + " (rsa, ecdsa)");
}

}  // namespace

int main(int argc, char **argv) {
    Options o = parse(argc, argv);
    CK_C_INITIALIZE_ARGS init{};
    init.flags = CKF_OS_LOCKING_OK;
    Provider p(o, &init);
    if (o.log) std::printf("{\"what\":\"start\",\"log\":%s}\n", p.fake.log());
    // Kept open to the end: closing a token's last session logs out.
    CK_SESSION_HANDLE main_session = p.session();
    if (o.setup) {
        setup(p, main_session, true);
        p.f->C_CloseSession(main_session);
        return 0;
    }
    if (o.session_keys) setup(p, main_session, false);
    std::vector<unsigned char> message(kMessageBytes, 0x61);
    for (const std::string &name : o.mechanisms) {
        const Signer &signer = signer_named(name);
        Signing signing{p.f, {signer.mechanism, nullptr, 0},
                        p.find(main_session, CKO_PRIVATE_KEY, signer.label),
                        signer.prehashed ? sha256(p, main_session, message) : message};
        if (o.log) {
            unsigned char out[kStackRoom];
            CK_ULONG length = 0;
            p.fake.clear_log();
            CK_RV rv = signing.sign(main_session, out, &length);
            std::printf("{\"what\":\"Sign\",\"mechanism\":\"%s\",\"rv\":%lu,\"log\":%s}\n",
                        signer.name, rv, p.fake.log());
            continue;
        }
        for (int threads : o.threads) {
            std::printf("%s\n", measure(p, signing, signer, threads, o.seconds).c_str());
            std::fflush(stdout);
        }
    }
    p.f->C_CloseSession(main_session);
    return 0;
}
