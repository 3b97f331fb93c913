"""The operations of bench/floor.cpp, made through `_ck` and timed from Python.

    python3 bench/bench_ck.py PROVIDER [options]

prints one JSON line per operation, like the floor program, and takes the
same provider options (--token-label, --pin, --ops, --seconds, --repeats,
--log, --fake-*); bench/run.py runs both with the same ones.  `_ck` is the
one `import _ck` finds (set PYTHONPATH to measure another build).

Each operation is timed as a loop compiled for it, with the module functions
and arguments bound as locals: the count is scaled so one repeat takes
--seconds, and the best of --repeats is reported.  --memory N instead makes N
calls of each operation (capped by --memory-seconds) and reports the growth of
the process's resident size, then of what tracemalloc sees over N/10 calls.
"""
import argparse
import gc
import json
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import time
import tracemalloc

ROOT = pathlib.Path(__file__).resolve().parent.parent

# The same as in floor.cpp.
KEY_LABEL = b"ck-bench-rsa"
SIGN_BYTES = 32
RANDOM_BYTES = 32
ENCRYPT_BYTES = 1 << 20
FIND_MAXIMUM = 1000


def parse_args(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("provider")
    p.add_argument("--token-label", default="")
    p.add_argument("--pin", default="")
    p.add_argument("--ops", default="", help="comma-separated operation names (default: all)")
    p.add_argument("--seconds", type=float, default=0.2)
    p.add_argument("--repeats", type=int, default=5)
    p.add_argument("--slots", type=int, default=None, help="the slot count GetSlotList must find")
    p.add_argument("--log", action="store_true")
    p.add_argument("--memory", type=int, default=0, metavar="N")
    p.add_argument("--memory-seconds", type=float, default=30.0)
    p.add_argument("--import-repeats", type=int, default=20)
    p.add_argument("--fake-handles", type=int, default=None)
    p.add_argument("--fake-session", type=int, default=None)
    p.add_argument("--fake-attr", action="append", default=[], metavar="TYPE=HEX")
    return p.parse_args(argv)


def emit(record):
    print(json.dumps(record), flush=True)


def plan_fake(args):
    """Scripts the fake as floor.cpp does; None when the provider is no fake."""
    if not (args.log or args.fake_handles is not None or args.fake_session is not None
            or args.fake_attr):
        return None
    sys.path.insert(0, str(ROOT / "tests" / "support"))
    import fakep11

    fake = fakep11.Fake(args.provider)
    fake.reset()
    if args.fake_handles is not None:
        fake.output("FindObjects", list(range(1, args.fake_handles + 1)))
    if args.fake_session is not None:
        fake.output("OpenSession", [args.fake_session])
    for item in args.fake_attr:
        kind, _, data = item.partition("=")
        fake.attribute(int(kind, 0), bytes.fromhex(data))
    fake.quiet(not args.log)
    return fake


class Bench:
    """The provider opened, the token found and the benchmark's keys looked up."""

    def __init__(self, ck, args):
        self.ck, self.pin = ck, args.pin.encode()
        ck.OpenLibrary(args.provider)
        ck.Initialize()
        self.slot = self.find_slot(args.token_label) if args.token_label else 0
        # Kept open to the end: closing a token's last session logs out and,
        # with some providers, drops the object handles found in it.
        self.session = self.open()
        # Operations that use no key still run when the keys cannot be found.
        self.public_key = self.private_key = self.key_error = None
        try:
            self.public_key = self.find(self.session, ck.CKO["PUBLIC_KEY"])
            self.private_key = self.find(self.session, ck.CKO["PRIVATE_KEY"])
        except Exception as e:
            self.key_error = "setup: %s: %s" % (type(e).__name__, e)

    def close(self):
        try:
            self.ck.CloseSession(self.session)
            self.ck.Finalize()
        finally:
            self.ck.CloseLibrary()

    def find_slot(self, label):
        want = label.encode().ljust(32)
        for slot in self.ck.GetSlotList(1):
            if self.ck.GetTokenInfo(slot)["label"] == want:
                return slot
        raise LookupError("no token labelled %r" % label)

    def open(self):
        ck = self.ck
        s = ck.OpenSession(self.slot, ck.CKF["SERIAL_SESSION"] | ck.CKF["RW_SESSION"])
        if self.pin:
            try:
                ck.Login(s, ck.CKU["USER"], self.pin)
            except ck.Euser_already_logged_in:
                pass
        return s

    def find(self, session, cls):
        ck = self.ck
        ck.FindObjectsInit(session, [(ck.CKA["CLASS"], cls), (ck.CKA["LABEL"], KEY_LABEL)])
        found = ck.FindObjects(session, 1)
        ck.FindObjectsFinal(session)
        if not found:
            raise LookupError("no object labelled %r (run floor --setup first)" % KEY_LABEL)
        return found[0]


def operations(ck, bench, slots):
    """(name, needs a session, calls, check of their results, names the calls use).

    The calls are the module calls of one round; the check sees a tuple of
    their results from one round made before the timing, so a benchmark of a
    call that does not do its work cannot pass for a fast one.
    """
    CKA = ck.CKA
    mechanism = {"mechanism": ck.CKM["RSA_PKCS"]}
    attributes = [(CKA["CLASS"], 0), (CKA["KEY_TYPE"], 0), (CKA["LABEL"], None),
                  (CKA["MODULUS"], None)]
    names = dict(
        ck=ck, slot=bench.slot, serial=ck.CKF["SERIAL_SESSION"], mechanism=mechanism,
        public_key=bench.public_key, private_key=bench.private_key, attributes=attributes,
        data_objects=[(CKA["CLASS"], ck.CKO["DATA"])], sign_data=b"a" * SIGN_BYTES,
        encrypt_data=b"a" * ENCRYPT_BYTES,
    )
    for name in ("GetSlotList", "GetTokenInfo", "OpenSession", "CloseSession",
                 "GetAttributeValue", "FindObjectsInit", "FindObjects", "FindObjectsFinal",
                 "SignInit", "Sign", "GenerateRandom", "EncryptInit", "Encrypt"):
        names[name] = getattr(ck, name)

    def check(condition, what):
        if not condition:
            raise AssertionError("unexpected result: %s" % what)

    return [
        ("GetSlotList", False, ["GetSlotList()"],
         lambda r: check(slots is None or len(r[0]) == slots, "%r slots" % (r[0],)), names),
        ("GetTokenInfo", False, ["GetTokenInfo(slot)"],
         lambda r: check(len(r[0]) == 17, "%d keys" % len(r[0])), names),
        ("OpenSession+CloseSession", False, ["CloseSession(OpenSession(slot, serial))"],
         lambda r: check(r == (None,), repr(r)), names),
        ("GetAttributeValue", True, ["GetAttributeValue(s, public_key, attributes)"],
         lambda r: check([t for t, _ in r[0]] == [t for t, _ in attributes]
                         and len(bytes(r[0][3][1])) > 0, repr(r[0])[:200]), names),
        ("FindObjects 1000", True,
         ["FindObjectsInit(s, data_objects)", "FindObjects(s, %d)" % FIND_MAXIMUM,
          "FindObjectsFinal(s)"],
         lambda r: check(r[1] is not None and len(r[1]) == FIND_MAXIMUM,
                         "%s handles" % (len(r[1]) if r[1] else 0)), names),
        ("SignInit+Sign 32", True, ["SignInit(s, mechanism, private_key)", "Sign(s, sign_data)"],
         lambda r: check(len(r[1]) > 0, "%r" % r[1]), names),
        ("GenerateRandom 32", True, ["GenerateRandom(s, %d)" % RANDOM_BYTES],
         lambda r: check(len(r[0]) == RANDOM_BYTES, "%d bytes" % len(r[0])), names),
        ("EncryptInit+Encrypt 1MiB", True,
         ["EncryptInit(s, mechanism, public_key)", "Encrypt(s, encrypt_data)"],
         lambda r: check(len(r[1]) == ENCRYPT_BYTES, "%d bytes" % len(r[1])), names),
    ]


def compile_calls(calls, names):
    """`once(s)`, the tuple of one round's results, and `loop(n, s)`, n rounds."""
    used = sorted(k for k in names if re.search(r"\b%s\b" % re.escape(k), " ".join(calls)))
    bound = "".join(", %s=%s" % (k, k) for k in used)
    source = (
        "def once(s%s):\n    return (%s,)\n"
        "def loop(n, s%s):\n    for _ in range(n):\n        %s\n"
        % (bound, ", ".join(calls), bound, "; ".join(calls))
    )
    space = dict(names)
    exec(source, space)
    return space["once"], space["loop"]


def timed(loop, s, seconds, repeats):
    """(ns per round, rounds per repeat): scaled to `seconds`, best of `repeats`."""
    clock = time.perf_counter_ns

    def run(n):
        start = clock()
        loop(n, s)
        return clock() - start

    enabled = gc.isenabled()
    gc.disable()
    try:
        n, t = 1, run(1)
        while t < seconds * 1e9 / 20 and n < 1 << 40:
            n *= 2
            t = run(n)
        n = max(1, int(n * seconds * 1e9 / max(t, 1)))
        best = min(run(n) for _ in range(repeats)) / n
    finally:
        if enabled:
            gc.enable()
    return best, n


def resident_bytes():
    try:
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
    except OSError:
        import resource

        return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def calls_for(loop, s, n, seconds):
    """Up to n rounds in chunks, stopped after `seconds`; the rounds made."""
    deadline = time.monotonic() + seconds
    done, chunk = 0, 1  # growing chunks, so a slow operation stops in time too
    while done < n and time.monotonic() < deadline:
        k = min(chunk, n - done)
        loop(k, s)
        done += k
        chunk = min(chunk * 2, 1000)
    return done


def memory(loop, s, n, seconds):
    warm = max(1, min(n // 10, 10000))
    loop(warm, s)
    gc.collect()
    before = resident_bytes()
    made = calls_for(loop, s, n, seconds)
    gc.collect()
    rss_growth = resident_bytes() - before
    traced_n = max(1, n // 10)
    tracemalloc.start()
    try:
        loop(warm, s)
        gc.collect()
        start, _ = tracemalloc.get_traced_memory()
        traced_made = calls_for(loop, s, traced_n, seconds)
        gc.collect()
        traced_growth = tracemalloc.get_traced_memory()[0] - start
    finally:
        tracemalloc.stop()
    return {"calls": made, "rss_growth": rss_growth, "traced_calls": traced_made,
            "traced_growth": traced_growth}


def import_time(repeats, module="_ck"):
    """Best cumulative time of `import module` in a fresh interpreter (-X importtime), ns.

    What it imports comes with it (`number` with `_ck`; `_ck`, `tarnel.lowlevel` and
    the constants with `tarnel`); its bytecode is cached first (in a folder of our
    own, whatever PYTHONDONTWRITEBYTECODE says), as an installed package has it."""
    env = os.environ.copy()
    env.pop("PYTHONDONTWRITEBYTECODE", None)
    cache = tempfile.TemporaryDirectory(prefix="ck-bench-pycache-")
    env["PYTHONPYCACHEPREFIX"] = cache.name
    best = None
    for attempt in range(repeats + 1):
        done = subprocess.run([sys.executable, "-X", "importtime", "-c", "import " + module],
                              capture_output=True, text=True, env=env)
        if attempt == 0 and done.returncode == 0:
            continue  # writes the bytecode cache
        if done.returncode != 0:
            raise RuntimeError(done.stderr.strip().splitlines()[-1])
        for line in done.stderr.splitlines():
            parts = line.split("|")
            if len(parts) == 3 and parts[2].strip() == module:
                us = int(parts[1])
                best = us if best is None else min(best, us)
    cache.cleanup()
    if best is None:
        raise RuntimeError("-X importtime did not report " + module)
    return best * 1000.0


def main(argv=None):
    args = parse_args(argv)
    wanted = [op for op in args.ops.split(",") if op]
    fake = plan_fake(args)
    import _ck as ck

    emit({"module": ck.__file__})
    try:
        bench = Bench(ck, args)
        ops = operations(ck, bench, args.slots)
    except Exception as e:  # every operation needs the setup: report it on each
        bench, failure = None, "setup: %s: %s" % (type(e).__name__, e)
        ops = [(name, False, [], None, {}) for name in
               ("GetSlotList", "GetTokenInfo", "OpenSession+CloseSession", "GetAttributeValue",
                "FindObjects 1000", "SignInit+Sign 32", "GenerateRandom 32",
                "EncryptInit+Encrypt 1MiB")]
    for name, needs_session, calls, check, names in ops:
        if wanted and name not in wanted:
            continue
        record = {"op": name}
        if bench is None:
            emit(dict(record, error=failure))
            continue
        if bench.key_error and any("_key" in call for call in calls):
            emit(dict(record, error=bench.key_error))
            continue
        s = 0
        try:
            # A fresh session per operation, as in floor.cpp.
            if needs_session:
                s = bench.open()
            once, loop = compile_calls(calls, names)
            if fake is not None and args.log:
                fake.clear_log()
                try:
                    once(s)
                    record["rv"] = 0
                except ck.CryptokiException as e:
                    record["rv"] = -1
                    record["error"] = str(e)
                record["log"] = fake.log()
            else:
                check(once(s))
                if args.memory:
                    record.update(memory(loop, s, args.memory, args.memory_seconds))
                else:
                    record["ns"], record["iterations"] = timed(loop, s, args.seconds, args.repeats)
        except Exception as e:
            record["error"] = "%s: %s" % (type(e).__name__, e)
        finally:
            if needs_session and s:
                try:
                    ck.CloseSession(s)
                except Exception:
                    pass
        emit(record)
    if bench is not None:
        bench.close()
    for module in ("_ck", "tarnel"):
        op = "import " + module
        if not args.log and not args.memory and (not wanted or op in wanted):
            try:
                emit({"op": op, "ns": import_time(args.import_repeats, module)})
            except Exception as e:
                emit({"op": op, "error": str(e)})


if __name__ == "__main__":
    main()
