"""Signing from several threads on SoftHSM2: tarnel.lowlevel against a C++ floor.

    python3 bench/threads.py [--short] [--json | --markdown] [--seconds S]
                             [--threads 1,2,4,8,N] [--mechanisms rsa,ecdsa]
                             [--batch N] [--repeats N] [--session-keys] [--module-dir DIR]

makes a throwaway SoftHSM2 token with an RSA-2048 and an EC P-256 key pair,
then for each mechanism (rsa: SHA256_RSA_PKCS over 32 bytes; ecdsa: raw
ECDSA over their SHA-256 digest) and thread count (1, 2, 4, 8 and the
processor count; one session per thread) measures signatures per second:

- floor: bench/floor_threads.cpp, plain C++ threads, the provider initialised
  with CKF_OS_LOCKING_OK, signing for --seconds;
- Sign: as many Python threads, each calling `lib.Sign(session, data,
  mechanism, key)` for --seconds;
- SignMany: one `lib.SignMany(sessions, mechanism, key, inputs)` of --batch
  messages over the sessions;

each of the two Python forms once alone and once beside a busy pure-Python
counter thread, whose speed is given as its share of its speed alone (measured
just before).  Each thread count runs in the floor, then at once in a Python
process, so that both see the machine alike; all of it --repeats times, and
each cell is the best of them.  The table gives the rate, the speed-up over one thread of the same form, the
ratio to the floor at the same count, the counter's share and the errors;
then the issue's targets and whether they are met.  Every first signature of
a cell (floor and Python) is verified with `cryptography`; one that does not
verify counts as an error.  --short: a moment per cell and a small batch
(for CI: it checks that the benchmark runs, never how fast).
"""
import argparse
import hashlib
import json
import os
import pathlib
import shutil
import subprocess
import sys
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import harness  # noqa: E402  (also puts tests/support on the path)
import run  # noqa: E402

SO_PIN, USER_PIN = "bench-so-pin", "bench-user-pin"  # a throwaway token: nothing secret
TOKEN_LABEL = "ck-threads"
MESSAGE = b"a" * harness.SIGN_BYTES
# (name, mechanism, key label, what is signed) as in floor_threads.cpp.
SIGNERS = {
    "rsa": ("RSA-2048 SHA256_RSA_PKCS", harness.CKM_SHA256_RSA_PKCS, b"ck-bench-rsa", MESSAGE),
    "ecdsa": ("ECDSA P-256 (raw, SHA-256 digest)", harness.CKM_ECDSA, b"ck-bench-ec",
              hashlib.sha256(MESSAGE).digest()),
}
CKA_PUBLIC_EXPONENT, CKA_EC_POINT = 0x122, 0x181


def thread_counts():
    count = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    return sorted({1, 2, 4, 8, count or 1})


def parse_args(argv=None):
    p = run.command_options(__doc__.splitlines()[0], "cell")
    p.add_argument("--seconds", type=float, help="signing time per cell (default 2, --short 0.1)")
    p.add_argument("--threads", help="thread counts (default 1,2,4,8 and the processor count)")
    p.add_argument("--mechanisms", default="rsa,ecdsa")
    p.add_argument("--batch", type=int, help="messages per SignMany (default 10000, --short 40)")
    p.add_argument("--repeats", type=int, help="runs of everything; the best of each cell "
                   "(default 3, --short 1)")
    p.add_argument("--session-keys", action="store_true",
                   help="sign with session keys each process makes, not the token's keys")
    p.add_argument("--module-dir", help="measure the tarnel.lowlevel installed in this folder")
    p.add_argument("--softhsm-lib", default=os.environ.get("CK_SOFTHSM2_LIB"))
    p.add_argument("--build-dir", default=str(harness.ROOT / "build" / "bench-tools"))
    # The Python side, run by the command in a process of its own.
    p.add_argument("--side", metavar="PROVIDER", help=argparse.SUPPRESS)
    p.add_argument("--token-label", default=TOKEN_LABEL, help=argparse.SUPPRESS)
    p.add_argument("--pin", default=USER_PIN, help=argparse.SUPPRESS)
    p.add_argument("--log", action="store_true", help=argparse.SUPPRESS)
    args = p.parse_args(argv)
    if args.seconds is None:
        args.seconds = 0.1 if args.short else 2.0
    if args.batch is None:
        args.batch = 40 if args.short else 10000
    if args.repeats is None:
        args.repeats = 1 if args.short else 3
    args.counts = ([int(n) for n in args.threads.split(",")] if args.threads
                   else thread_counts())
    args.mechanisms = args.mechanisms.split(",")
    return args


# ---- the Python side ------------------------------------------------------------


class Counter(threading.Thread):
    """A busy pure-Python thread: counts until told to stop; its rate over its
    own running time."""

    def __init__(self, stop, gate):
        super().__init__(daemon=True)
        self.stop, self.gate, self.rate = stop, gate, None

    def run(self):
        stop, n = self.stop, 0
        self.gate.wait()
        start = time.perf_counter()
        while not stop[0]:
            n += 1
        self.rate = n / (time.perf_counter() - start)


def counter_alone(seconds):
    stop, gate = [False], threading.Barrier(2)
    counter = Counter(stop, gate)
    counter.start()
    gate.wait()
    time.sleep(seconds)
    stop[0] = True
    counter.join()
    return counter.rate


def sign_threads(lib, sessions, mechanism, key, data, seconds, busy):
    """One Python thread per session calling Sign for `seconds`:
    (signatures, errors, elapsed, first signature, counter rate or None)."""
    stop = [False]
    gate = threading.Barrier(len(sessions) + 1 + busy)
    results = [None] * len(sessions)
    error = lib_error(lib)

    def signer(i):
        sign, s, made, failed, first = lib.Sign, sessions[i], 0, 0, None
        gate.wait()
        while not stop[0]:
            try:
                signature = sign(s, data, mechanism, key)
            except error:
                failed += 1
            else:
                if first is None:
                    first = signature
                made += 1
        results[i] = (made, failed, first)

    threads = [threading.Thread(target=signer, args=(i,), daemon=True)
               for i in range(len(sessions))]
    counter = Counter(stop, gate) if busy else None
    for t in threads + ([counter] if counter else []):
        t.start()
    gate.wait()
    start = time.perf_counter()
    time.sleep(seconds)
    stop[0] = True
    for t in threads + ([counter] if counter else []):
        t.join()
    elapsed = time.perf_counter() - start
    return (sum(r[0] for r in results), sum(r[1] for r in results), elapsed, results[0][2],
            counter.rate if counter else None)


def sign_many(lib, sessions, mechanism, key, data, count, busy):
    """One SignMany of `count` messages over the sessions, the same tuple."""
    stop, gate = [False], threading.Barrier(2)
    counter = Counter(stop, gate) if busy else None
    inputs = [data] * count
    if counter:
        counter.start()
        gate.wait()
    start = time.perf_counter()
    try:
        signatures = lib.SignMany(sessions, mechanism, key, inputs)
        made, failed, first = len(signatures), 0, signatures[0]
    except lib_error(lib):
        made, failed, first = 0, 1, None
    elapsed = time.perf_counter() - start
    stop[0] = True
    if counter:
        counter.join()
    return made, failed, elapsed, first, counter.rate if counter else None


def lib_error(lib):
    import tarnel.lowlevel

    return tarnel.lowlevel.CryptokiException


def open_sessions(lib, slot, count, pin):
    sessions = []
    for _ in range(count):
        s = lib.OpenSession(slot, harness.CKF_RW_SESSION)
        try:
            lib.Login(s, harness.CKU_USER, pin)
        except lib_error(lib) as e:
            if e.code != 0x100:  # CKR_USER_ALREADY_LOGGED_IN
                raise
        sessions.append(s)
    return sessions


def find_key(lib, s, cls, label):
    lib.FindObjectsInit(s, [(harness.CKA_CLASS, cls), (harness.CKA_LABEL, label)])
    found = lib.FindObjects(s, 1)
    lib.FindObjectsFinal(s)
    if not found:
        raise LookupError("no key labelled %r" % label)
    return found[0]


def make_session_keys(lib, s):
    """The key pairs as floor_threads --session-keys makes them, in this process."""
    CKA_TOKEN, CKA_PRIVATE, CKA_SENSITIVE, CKA_SIGN, CKA_VERIFY = 0x1, 0x2, 0x103, 0x108, 0x10A
    CKA_MODULUS_BITS, CKA_EC_PARAMS = 0x121, 0x180
    p256 = bytes.fromhex("06082a8648ce3d030107")
    kinds = [(0x0, b"ck-bench-rsa", [(CKA_MODULUS_BITS, 2048), (CKA_PUBLIC_EXPONENT, b"\1\0\1")]),
             (0x1040, b"ck-bench-ec", [(CKA_EC_PARAMS, p256)])]
    for mechanism, label, public in kinds:
        lib.GenerateKeyPair(
            s, mechanism,
            public + [(CKA_TOKEN, False), (CKA_VERIFY, True), (harness.CKA_LABEL, label)],
            [(CKA_TOKEN, False), (CKA_PRIVATE, True), (CKA_SENSITIVE, True), (CKA_SIGN, True),
             (harness.CKA_LABEL, label)])


def public_numbers(lib, s, name, label):
    """What `cryptography` needs to verify, in hex: the modulus and exponent
    (read as ints), or the point (bytes)."""
    key = find_key(lib, s, harness.CKO_PUBLIC_KEY, label)
    types = [harness.CKA_MODULUS, CKA_PUBLIC_EXPONENT] if name == "rsa" else [CKA_EC_POINT]
    return ["%x" % v if isinstance(v, int) else bytes(v).hex()
            for v in lib.GetAttributeValue(s, key, types)]


def side(args):
    """Measures the Python forms and prints one JSON line per cell."""
    import tarnel.lowlevel as ll

    if args.log:
        fake = harness.plan_fake(argparse.Namespace(provider=args.side, log=True, fake_handles=1,
                                                    fake_session=None, fake_attr=[]))
    lib = ll.Library(args.side)
    lib.Initialize()
    slot = next(s for s in lib.GetSlotList(True)
                if lib.GetTokenInfo(s).label == args.token_label)
    sessions = open_sessions(lib, slot, max(args.counts), args.pin)
    main_session = sessions[0]
    if args.log:
        harness.emit({"what": "start", "log": fake.log()})
    if args.session_keys:
        make_session_keys(lib, main_session)
    harness.emit({"module": ll.__file__, "locking": lib.locking,
                  "switch_interval": sys.getswitchinterval()})
    for name in args.mechanisms:
        _, mechanism, label, data = SIGNERS[name]
        key = find_key(lib, main_session, harness.CKO_PRIVATE_KEY, label)
        if args.log:  # what reaches the provider, for bench/test_bench.py
            for form, call in [("Sign", lambda: lib.Sign(main_session, data, mechanism, key)),
                               ("SignMany", lambda: lib.SignMany([main_session], mechanism,
                                                                 key, [data]))]:
                fake.clear_log()
                call()
                harness.emit({"what": form, "mechanism": name, "log": fake.log()})
            continue
        harness.emit({"mechanism": name, "public": public_numbers(lib, main_session, name, label)})
        for n in args.counts:
            for busy in (False, True):
                for form in ("Sign", "SignMany"):
                    # The counter alone just before the cell it is set against:
                    # this machine's speed drifts over a run.
                    alone = counter_alone(args.seconds) if busy else None
                    if form == "Sign":
                        cell = sign_threads(lib, sessions[:n], mechanism, key, data,
                                            args.seconds, busy)
                    else:
                        cell = sign_many(lib, sessions[:n], mechanism, key, data,
                                         max(args.batch, n), busy)
                    made, failed, elapsed, first, counter = cell
                    harness.emit({"mechanism": name, "threads": n, "form": form, "busy": busy,
                                  "signatures": made, "errors": failed, "seconds": elapsed,
                                  "rate": made / elapsed,
                                  "counter_share": counter / alone if busy else None,
                                  "signature": first.hex() if first else None})
    for s in sessions:
        lib.CloseSession(s)
    lib.Finalize()
    lib.close()


# ---- the command ----------------------------------------------------------------


def verify(name, public, signature_hex):
    """Whether the signature is one of MESSAGE by the key, by `cryptography`."""
    from cryptography.exceptions import InvalidSignature
    from cryptography.hazmat.primitives import hashes
    from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa, utils

    if not signature_hex:
        return False
    signature = bytes.fromhex(signature_hex)
    try:
        if name == "rsa":
            n, e = (int(v, 16) for v in public)
            rsa.RSAPublicNumbers(e, n).public_key().verify(signature, MESSAGE, padding.PKCS1v15(),
                                                           hashes.SHA256())
        else:
            point = bytes.fromhex(public[0])
            if point[0] == 0x04 and len(point) == 67:  # DER OCTET STRING around the point
                point = point[2:]
            key = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), point)
            half = len(signature) // 2
            der = utils.encode_dss_signature(int.from_bytes(signature[:half], "big"),
                                             int.from_bytes(signature[half:], "big"))
            key.verify(der, MESSAGE, ec.ECDSA(hashes.SHA256()))
    except (InvalidSignature, ValueError):
        return False
    return True


def measure(args, library, hsm_env, floor):
    """(floor lines, side lines): each thread count by the floor, then by the
    Python side right after it, so that both see the machine alike; the whole
    --repeats times."""
    keys = ["--session-keys"] if args.session_keys else []
    env = dict(run.module_env(args.module_dir), SOFTHSM2_CONF=hsm_env["SOFTHSM2_CONF"])
    floor_lines, side_lines = [], []
    for _ in range(args.repeats):
        for n in args.counts:
            common = ["--seconds", str(args.seconds), "--threads", str(n), "--mechanisms",
                      ",".join(args.mechanisms), *keys]
            floor_lines += run.json_lines([floor, library, "--token-label", TOKEN_LABEL,
                                           "--pin", USER_PIN, *common], hsm_env)
            side_lines += run.json_lines([sys.executable, str(HERE / "threads.py"), "--side",
                                          library, "--batch", str(args.batch), *common], env)
    return floor_lines, side_lines


def rows_of(floor_lines, side_lines):
    """One row per mechanism and thread count: each form's best rate and
    counter share over the repeats, and the errors of all of them."""
    public = {r["mechanism"]: r["public"] for r in side_lines if "public" in r}
    rows = {}

    def row_of(r):
        return rows.setdefault((r["mechanism"], r["threads"]), {
            "mechanism": r["mechanism"], "threads": r["threads"], "errors": 0})

    def best(row, column, value):
        if value is not None:
            row[column] = max(row.get(column, value), value)

    for r in floor_lines:
        row = row_of(r)
        best(row, "floor", r["rate"])
        row["errors"] += r["errors"] + (not verify(r["mechanism"], public[r["mechanism"]],
                                                   r["signature"]))
    for r in side_lines:
        if "form" not in r:
            continue
        row = row_of(r)
        column = r["form"] + (" busy" if r["busy"] else "")
        best(row, column, r["rate"])
        best(row, column + " counter", r["counter_share"])
        row["errors"] += r["errors"] + (not verify(r["mechanism"], public[r["mechanism"]],
                                                   r["signature"]))
    return sorted(rows.values(), key=lambda r: (list(SIGNERS).index(r["mechanism"]),
                                                 r["threads"]))


FORMS = ["Sign", "Sign busy", "SignMany", "SignMany busy"]


def targets(rows):
    """The issue's targets: (what, value, limit, met)."""
    at = {(r["mechanism"], r["threads"]): r for r in rows}
    out = []

    def target(what, value, limit, at_least=True):
        if value is not None:
            out.append((what, value, limit, value >= limit if at_least else value <= limit))

    rsa8, rsa1 = at.get(("rsa", 8)), at.get(("rsa", 1))
    if rsa8:
        target("RSA, 8 threads, Sign / floor", rsa8.get("Sign", 0) / rsa8["floor"], 0.9)
        if rsa1:
            target("RSA, 8 threads, Sign / 1 thread", rsa8.get("Sign", 0) / rsa1["Sign"], 5)
        for form in ("SignMany", "SignMany busy"):
            target("RSA, 8 sessions, %s / floor" % form, rsa8.get(form, 0) / rsa8["floor"], 0.9)
    ec1 = at.get(("ecdsa", 1))
    if ec1:
        worst = min((r for r in rows if r["mechanism"] == "ecdsa"), key=lambda r: r["Sign"])
        target("ECDSA, slowest Sign count (%d) / 1 thread" % worst["threads"],
               worst["Sign"] / ec1["Sign"], 1)
    for mechanism in ("rsa", "ecdsa"):
        r = at.get((mechanism, 8))
        if r and "Sign busy counter" in r:
            target("%s, counter beside 8 Sign threads / alone" % mechanism.upper(),
                   r["Sign busy counter"], 0.5)
    target("errors", sum(r["errors"] for r in rows), 0, at_least=False)
    return out


def print_tables(rows, markdown, title):
    print(title)
    for mechanism in dict.fromkeys(r["mechanism"] for r in rows):
        mine = [r for r in rows if r["mechanism"] == mechanism]
        one = mine[0] if mine[0]["threads"] == 1 else None
        head = ["threads", "floor/s", "x1"]
        for form in FORMS:
            head += [form + "/s", "x1", "/floor"] + (["counter"] if "busy" in form else [])
        head.append("errors")
        body = []
        for r in mine:
            cells = [str(r["threads"]), "%.0f" % r["floor"], speedup(r, one, "floor")]
            for form in FORMS:
                rate = r.get(form)
                cells += ["%.0f" % rate if rate is not None else "-", speedup(r, one, form),
                          "%.2f" % (rate / r["floor"]) if rate is not None else "-"]
                if "busy" in form:
                    share = r.get(form + " counter")
                    cells.append("%.0f%%" % (100 * share) if share is not None else "-")
            cells.append(str(r["errors"]))
            body.append(cells)
        run.print_table("%s: signatures per second" % SIGNERS[mechanism][0], head, body, markdown)


def speedup(row, one, column):
    if one is None or row.get(column) is None or not one.get(column):
        return "-"
    return "%.1f" % (row[column] / one[column])


def main(argv=None):
    args = parse_args(argv)
    if args.side:
        return side(args)
    import softhsm

    library = softhsm.library(args.softhsm_lib)
    if library is None:
        raise SystemExit("SoftHSM2 is not installed")
    floor = run.build_program(args.build_dir, "floor_threads.cpp", ["-pthread"])
    home, conf = softhsm.throwaway_home("ck-bench-threads-")
    try:
        env = dict(os.environ, SOFTHSM2_CONF=str(conf))
        subprocess.run([shutil.which("softhsm2-util") or "softhsm2-util", "--init-token",
                        "--free", "--label", TOKEN_LABEL, "--so-pin", SO_PIN, "--pin", USER_PIN],
                       check=True, capture_output=True, env=env)
        if not args.session_keys:
            subprocess.run([floor, library, "--token-label", TOKEN_LABEL, "--pin", USER_PIN,
                            "--setup"], check=True, capture_output=True, env=env)
        floor_lines, side_lines = measure(args, library, env, floor)
    finally:
        shutil.rmtree(home, ignore_errors=True)
    rows = rows_of(floor_lines, side_lines)
    verdicts = targets(rows)
    info = next((r for r in side_lines if "module" in r), {})
    if args.json:
        for r in rows:
            print(json.dumps(r))
        for what, value, limit, met in verdicts:
            print(json.dumps({"target": what, "value": value, "limit": limit, "met": met}))
        print(json.dumps(info))
        return
    print("machine: %s" % run.machine())
    print_tables(rows, args.markdown, "SoftHSM2 (%s), %s keys; tarnel.lowlevel: %s, locking %s, "
                 "switch interval %g s; %g s per cell, SignMany of %d messages, best of %d"
                 % (library, "session" if args.session_keys else "token", info.get("module"),
                    info.get("locking"), info.get("switch_interval", 0), args.seconds,
                    args.batch, args.repeats))
    run.print_table("Targets", ["target", "value", "limit", "met"],
                    [[what, "%.2f" % value if isinstance(value, float) else str(value),
                      str(limit), "yes" if met else "NO"] for what, value, limit, met in verdicts],
                    args.markdown)


if __name__ == "__main__":
    main()
