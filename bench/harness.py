"""What bench_ck.py, bench_lowlevel.py and bench_tarnel.py share: the options,
the fake's plans, the timing loop, the memory check, the import time and the
run over every operation.

A module's side is a function `setup(args)` that opens the provider and
answers a `Side`: the module's exception class, the operations (as `Op`
records) and how to open and close the session each of them runs on.  Each
side runs in a process of its own (bench/run.py starts it) and prints one
JSON line per operation, like the floor program.
"""
import argparse
import gc
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import pathlib
import tracemalloc
from typing import Any, Callable, NamedTuple, Optional

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "support"))  # fakep11, softhsm

# The standard's values the benchmark uses, until tarnel.CKA and the other
# namespaces land.
CKA_CLASS, CKA_LABEL, CKA_KEY_TYPE, CKA_MODULUS = 0x0, 0x3, 0x100, 0x120
CKO_DATA, CKO_PUBLIC_KEY, CKO_PRIVATE_KEY = 0, 2, 3
CKK_RSA, CKK_EC = 0, 3
CKF_RW_SESSION, CKF_SERIAL_SESSION = 0x2, 0x4
CKU_USER = 1
CKM_RSA_PKCS, CKM_SHA256_RSA_PKCS, CKM_ECDSA = 0x1, 0x40, 0x1041

# The same as in floor.cpp.
KEY_LABEL = b"ck-bench-rsa"
SIGN_BYTES = 32
RANDOM_BYTES = 32
ENCRYPT_BYTES = 1 << 20
FIND_MAXIMUM = 1000

# Every row of the table in its order; a side measures those it has.
ROWS = [
    "GetSlotList", "GetTokenInfo", "OpenSession+CloseSession", "GetAttributeValue",
    "FindObjects 1000", "list of 1000 ints", "SignInit+Sign 32", "Sign 32 (one call)",
    "GenerateRandom 32", "EncryptInit+Encrypt 1MiB", "import",
]


class Op(NamedTuple):
    """One row: the lines of one round (expressions or one-line statements),
    a check of one round's results, and the names the lines use."""
    name: str
    needs_session: bool
    lines: list
    check: Callable[[tuple], None]
    names: dict


class Side(NamedTuple):
    module: Any                 # what was imported, for its __file__
    error: type                 # the module's exception class
    ops: list                   # of Op
    open: Callable[[], Any]     # a new session, logged in
    close_session: Callable[[Any], None]
    close: Callable[[], None]
    key_error: Optional[str]    # why the keys could not be found, if so


# The functions _ck and the low level name alike, bound as locals of the loops.
FUNCTIONS = ("GetSlotList", "GetTokenInfo", "OpenSession", "CloseSession", "GetAttributeValue",
             "FindObjectsInit", "FindObjects", "FindObjectsFinal", "SignInit", "Sign",
             "GenerateRandom", "EncryptInit", "Encrypt")


def shared_rows(functions, names, slots):
    """(names, rows) of the rows whose calls read the same through _ck and the
    low level: the functions come from `functions` (the module, a Library),
    their arguments from `names` (slot, mechanism, public_key, private_key,
    data_objects).  The lines are the module calls of one round; the check
    sees a tuple of their results from one round made before the timing, so a
    benchmark of a call that does not do its work cannot pass for a fast one."""
    names = dict(names, sign_data=b"a" * SIGN_BYTES, encrypt_data=b"a" * ENCRYPT_BYTES)
    names.update((name, getattr(functions, name)) for name in FUNCTIONS)
    return names, [
        Op("GetSlotList", False, ["GetSlotList()"],
           lambda r: check(slots is None or len(r[0]) == slots, "%r slots" % (r[0],)), names),
        Op("FindObjects 1000", True,
           ["FindObjectsInit(s, data_objects)", "FindObjects(s, %d)" % FIND_MAXIMUM,
            "FindObjectsFinal(s)"],
           lambda r: check(r[1] is not None and len(r[1]) == FIND_MAXIMUM,
                           "%s handles" % (len(r[1]) if r[1] else 0)), names),
        Op("SignInit+Sign 32", True, ["SignInit(s, mechanism, private_key)", "Sign(s, sign_data)"],
           lambda r: check(isinstance(r[1], bytes) and len(r[1]) > 0, repr(r)), names),
        Op("GenerateRandom 32", True, ["GenerateRandom(s, %d)" % RANDOM_BYTES],
           lambda r: check(len(r[0]) == RANDOM_BYTES, "%d bytes" % len(r[0])), names),
        Op("EncryptInit+Encrypt 1MiB", True,
           ["EncryptInit(s, mechanism, public_key)", "Encrypt(s, encrypt_data)"],
           lambda r: check(len(r[1]) == ENCRYPT_BYTES, "%d bytes" % len(r[1])), names),
    ]


def in_row_order(ops):
    return sorted(ops, key=lambda op: ROWS.index(op.name))


def find_keys(find):
    """(public key, private key, None) by `find(object class)`, or (None, None,
    why) when they cannot be found: the rows that use no key still run."""
    try:
        return find(CKO_PUBLIC_KEY), find(CKO_PRIVATE_KEY), None
    except Exception as e:
        return None, None, "setup: %s: %s" % (type(e).__name__, e)


def parse_args(description, argv=None):
    p = argparse.ArgumentParser(description=description)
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


def check(condition, what):
    if not condition:
        raise AssertionError("unexpected result: %s" % what)


def compile_calls(lines, names):
    """`once(s)`, the tuple of one round's results (None for a statement), and
    `loop(n, s)`, n rounds; the names the lines use are bound as locals."""
    text = " ".join(lines)
    used = sorted(k for k in names if re.search(r"\b%s\b" % re.escape(k), text))
    bound = "".join(", %s=%s" % (k, k) for k in used)
    once = ["def once(s%s):" % bound, "    r = []"]
    for line in lines:
        try:
            compile(line, "<op>", "eval")
            once.append("    r.append(%s)" % line)
        except SyntaxError:
            once += ["    " + line, "    r.append(None)"]
    once.append("    return tuple(r)")
    loop = ["def loop(n, s%s):" % bound, "    for _ in range(n):"]
    loop += ["        " + line for line in lines]
    space = dict(names)
    exec("\n".join(once + loop) + "\n", space)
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


MARK = "-- the import measured --"


def import_time(module, repeats):
    """Best time of `import <module>` in a fresh interpreter (-X importtime), ns:
    everything the statement imports (for a submodule, its package too), and
    whether that brought `cryptography` in.

    The bytecode of the pure-Python parts is cached first (in a folder of our
    own, whatever PYTHONDONTWRITEBYTECODE says), as an installed package has it."""
    env = os.environ.copy()
    env.pop("PYTHONDONTWRITEBYTECODE", None)
    # What the interpreter imports before the statement runs comes before the mark.
    probe = ("import sys; sys.stderr.write(%r + '\\n'); sys.stderr.flush(); import %s; "
             "print('cryptography' in sys.modules)" % (MARK, module))
    best, pulled = None, None
    with tempfile.TemporaryDirectory(prefix="ck-bench-pycache-") as cache:
        env["PYTHONPYCACHEPREFIX"] = cache
        for attempt in range(repeats + 1):
            done = subprocess.run([sys.executable, "-X", "importtime", "-c", probe],
                                  capture_output=True, text=True, env=env)
            if done.returncode != 0:
                raise RuntimeError(done.stderr.strip().splitlines()[-1])
            if attempt == 0:
                continue  # writes the bytecode cache
            pulled = done.stdout.strip() == "True"
            lines = done.stderr.splitlines()
            us = sum(int(parts[1]) for parts in (line.split("|") for line in
                                                  lines[lines.index(MARK) + 1:])
                     if len(parts) == 3 and not parts[2].startswith("  "))
            best = us if best is None else min(best, us)
    if not best:
        raise RuntimeError("-X importtime did not report %s" % module)
    return best * 1000.0, pulled


def run(description, setup, import_name, argv=None):
    """The whole side: every operation of `setup(args)` timed (or logged, or
    run for memory), then the import of `import_name` in a fresh interpreter.
    A side that cannot be measured yet passes no setup: only the import runs."""
    args = parse_args(description, argv)
    wanted = [op for op in args.ops.split(",") if op]
    if setup is not None:
        measure_side(setup, import_name, args, wanted)
    if not args.log and not args.memory and (not wanted or "import" in wanted):
        try:
            ns, pulled = import_time(import_name, args.import_repeats)
            emit({"op": "import", "ns": ns, "cryptography": pulled})
        except Exception as e:
            emit({"op": "import", "error": str(e)})


def measure_side(setup, import_name, args, wanted):
    fake = plan_fake(args)
    try:
        side = setup(args)
    except Exception as e:  # every operation needs the setup: one line says so
        emit({"module": import_name, "setup_error": "setup: %s: %s" % (type(e).__name__, e)})
        return
    emit({"module": getattr(side.module, "__file__", import_name)})
    if fake is not None and args.log:
        emit({"start": fake.log()})  # the provider's initialisation, among the rest
    for op in side.ops:
        if not wanted or op.name in wanted:
            emit(measure(op, side, args, fake))
    side.close()


def measure(op, side, args, fake):
    record = {"op": op.name}
    if side.key_error and any("_key" in line for line in op.lines):
        return dict(record, error=side.key_error)
    s = None
    try:
        # A fresh session per operation, as in floor.cpp.
        if op.needs_session:
            s = side.open()
        once, loop = compile_calls(op.lines, op.names)
        if fake is not None and args.log:
            fake.clear_log()
            try:
                once(s)
                record["rv"] = 0
            except side.error as e:
                record["rv"] = -1
                record["error"] = str(e)
            record["log"] = fake.log()
        else:
            op.check(once(s))
            if args.memory:
                record.update(memory(loop, s, args.memory, args.memory_seconds))
            else:
                record["ns"], record["iterations"] = timed(loop, s, args.seconds, args.repeats)
    except Exception as e:
        record["error"] = "%s: %s" % (type(e).__name__, e)
    finally:
        if s is not None:
            try:
                side.close_session(s)
            except Exception:
                pass
    return record
