"""What a call through `_ck` costs on top of the provider: one table.

    python3 bench/run.py [--short] [--json] [--memory] [--module-dir DIR]
                         [--provider null|softhsm|all]

builds the floor program (bench/floor.cpp) and the fake provider, then runs
every operation through the floor and through `_ck` (bench/bench_ck.py)
against the same provider, and prints operation, floor ns, `_ck` ns, `_ck`
minus floor and the ratio:

- "null": the fake provider of the tests in quiet mode (no logging), planned
  for 4 slots, 1000 handles per FindObjects and the four attributes;
- "softhsm": SoftHSM2 with three throwaway tokens (so four slots, the free
  one included), an RSA key pair and 1000 data objects made by the floor.

--short runs every operation for a moment only (for CI: it checks that the
benchmark still runs, never how fast).  --memory makes 10^6 calls of each
operation (--short: 10^3) and prints the growth of resident memory and of
what tracemalloc sees instead of times.  --module-dir measures the `_ck` in
that folder (a build, or an installed site-packages); the default is the one
`import _ck` finds.  Nothing here fails on a slow result.
"""
import argparse
import json
import os
import pathlib
import platform
import shutil
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(ROOT / "tests" / "support"))

import fakep11  # noqa: E402
import softhsm  # noqa: E402

# Throwaway tokens; nothing secret lives on them.
SO_PIN, USER_PIN = "bench-so-pin", "bench-user-pin"
TOKEN_LABELS = ["ck-bench", "ck-bench-2", "ck-bench-3"]
SLOTS = 4

OPERATIONS = [
    "GetSlotList", "GetTokenInfo", "OpenSession+CloseSession", "GetAttributeValue",
    "FindObjects 1000", "SignInit+Sign 32", "GenerateRandom 32", "EncryptInit+Encrypt 1MiB",
    "import _ck", "import tarnel",
]

# The targets on the null provider: ("extra", ns per round above the floor),
# ("total", ns per round) or ("ratio", _ck over floor).
TARGETS = {
    "GetSlotList": ("extra", 150),
    "OpenSession+CloseSession": ("extra", 300),  # two module calls
    "GenerateRandom 32": ("extra", 150),
    "SignInit+Sign 32": ("extra", 300),
    "GetTokenInfo": ("total", 800),
    "GetAttributeValue": ("total", 3000),
    "FindObjects 1000": ("total", 15000),
    "EncryptInit+Encrypt 1MiB": ("ratio", 2.5),
    "import _ck": ("total", 2_000_000),
    # The package with its constants: no IntEnum, no cryptography at import.
    "import tarnel": ("total", 15_000_000),
}

# What the fake answers: the planned outputs of floor.cpp's and bench_ck.py's
# --fake-* options, made from this one table.
CKA_CLASS, CKA_KEY_TYPE, CKA_LABEL, CKA_MODULUS = 0x0, 0x100, 0x3, 0x120
CKO_PUBLIC_KEY, CKK_RSA = 2, 0


def _ulong(v):
    return v.to_bytes(fakep11.ctypes.sizeof(fakep11.ctypes.c_ulong), sys.byteorder)


FAKE_ATTRIBUTES = {
    CKA_CLASS: _ulong(CKO_PUBLIC_KEY),
    CKA_KEY_TYPE: _ulong(CKK_RSA),
    CKA_LABEL: b"ck-bench-rsa",
    CKA_MODULUS: bytes([0xC5]) + bytes(range(255)),  # 2048 bits
}
FAKE_OPTIONS = ["--fake-handles", "1000", "--fake-session", "1"] + [
    arg for t, v in FAKE_ATTRIBUTES.items() for arg in ("--fake-attr", "%d=%s" % (t, v.hex()))
]


def parse_args(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--short", action="store_true", help="a moment per operation (CI)")
    p.add_argument("--json", action="store_true", help="JSON rows instead of the table")
    p.add_argument("--memory", action="store_true", help="memory growth instead of time")
    p.add_argument("--module-dir", help="measure the _ck in this folder")
    p.add_argument("--provider", choices=["null", "softhsm", "all"], default="all")
    p.add_argument("--softhsm-lib", default=os.environ.get("CK_SOFTHSM2_LIB"))
    p.add_argument("--build-dir", default=str(ROOT / "build" / "bench-tools"))
    p.add_argument("--seconds", type=float, help="one repeat (default 0.2, --short 0.01)")
    p.add_argument("--repeats", type=int, help="best of (default 5, --short 2)")
    p.add_argument("--processes", type=int, help="best of as many processes (default 5, "
                   "--short 1)")
    return p.parse_args(argv)


def build_floor(build_dir):
    out = pathlib.Path(build_dir) / "floor"
    sources = [HERE / "floor.cpp", ROOT / "include" / "cryptoki" / "cryptoki.h",
               ROOT / "include" / "cryptoki" / "constants.h"]
    if out.exists() and out.stat().st_mtime > max(s.stat().st_mtime for s in sources):
        return str(out)
    out.parent.mkdir(parents=True, exist_ok=True)
    tmp = out.with_name("floor.%d.tmp" % os.getpid())
    cmd = ["g++", "-std=c++17", "-O2", "-Wall", "-Wextra", "-I" + str(ROOT / "include"),
           "-o", str(tmp), str(HERE / "floor.cpp"), "-ldl"]
    done = subprocess.run(cmd, capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit("building the floor failed:\n" + done.stderr)
    os.replace(tmp, out)
    return str(out)


def module_env(module_dir):
    env = os.environ.copy()
    if module_dir:
        path = [str(pathlib.Path(module_dir).resolve())]
        if not (pathlib.Path(module_dir) / "number.py").exists():
            path.append(str(ROOT / "python"))  # a build folder holds only the extension
        env["PYTHONPATH"] = os.pathsep.join(path + [p for p in [env.get("PYTHONPATH")] if p])
    return env


def json_lines(cmd, env=None):
    done = subprocess.run(cmd, capture_output=True, text=True, env=env)
    if done.returncode != 0:
        raise SystemExit("%s failed:\n%s" % (" ".join(cmd[:2]), done.stderr))
    return [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]


class SoftHSM:
    """Three throwaway tokens in a folder of their own (SOFTHSM2_CONF)."""

    def __init__(self, floor, library):
        self.home, conf = softhsm.throwaway_home("ck-bench-softhsm-")
        self.env = dict(os.environ, SOFTHSM2_CONF=str(conf))
        util = shutil.which("softhsm2-util")
        if util is None:
            raise SystemExit("softhsm2-util is missing")
        for label in TOKEN_LABELS:
            subprocess.run([util, "--init-token", "--free", "--label", label,
                            "--so-pin", SO_PIN, "--pin", USER_PIN],
                           check=True, capture_output=True, env=self.env)
        subprocess.run([floor, library, "--token-label", TOKEN_LABELS[0], "--pin", USER_PIN,
                        "--setup", "--data-objects", "1000"],
                       check=True, capture_output=True, env=self.env)

    def close(self):
        shutil.rmtree(self.home, ignore_errors=True)


def measure(name, library, options, env, args, floor):
    """The rows of one provider."""
    timing = ["--seconds", str(args.seconds), "--repeats", str(args.repeats)]
    python = [sys.executable, str(HERE / "bench_ck.py"), library, *options,
              "--slots", str(SLOTS)]
    if args.memory:
        n = "1000" if args.short else "1000000"
        cap = "1" if args.short else "30"
        lines = json_lines(python + ["--memory", n, "--memory-seconds", cap], env)
        return module_of(lines), [dict(r, provider=name) for r in lines if "op" in r]
    floor_rows = best_of([json_lines([floor, library, *options, *timing], env)
                          for _ in range(args.processes)])
    runs = [json_lines(python + timing + ["--import-repeats", "3" if args.short else "20"], env)
            for _ in range(args.processes)]
    ck_rows = best_of(runs)
    lines = [runs[0][0]] + list(ck_rows.values())
    rows = []
    for r in lines:
        if "op" not in r:
            continue
        f = floor_rows.get(r["op"], {})
        row = {"provider": name, "op": r["op"], "floor_ns": f.get("ns"), "ck_ns": r.get("ns"),
               "error": r.get("error") or f.get("error")}
        if row["floor_ns"] is not None and row["ck_ns"] is not None:
            row["extra_ns"] = row["ck_ns"] - row["floor_ns"]
            row["ratio"] = row["ck_ns"] / row["floor_ns"] if row["floor_ns"] else None
        if name == "null" and r["op"] in TARGETS and row["ck_ns"] is not None:
            kind, limit = TARGETS[r["op"]]
            value = {"extra": row.get("extra_ns"), "total": row["ck_ns"],
                     "ratio": row.get("ratio")}[kind]
            row["target"] = {"extra": "floor + %d" % limit, "total": "%s" % ns_text(limit),
                             "ratio": "%g x floor" % limit}[kind]
            row["met"] = value is not None and value <= limit
        rows.append(row)
    return module_of(lines), rows


def best_of(runs):
    """Per operation the fastest of several processes: the same build runs up to
    twice as slow in some processes than in others here, for the whole life of
    the process (where its pages land, it seems), so one process is no measure."""
    best = {}
    for lines in runs:
        for r in lines:
            if "op" not in r:
                continue
            old = best.get(r["op"])
            if old is None or ("ns" in r and ("ns" not in old or r["ns"] < old["ns"])):
                best[r["op"]] = r
    return best


def module_of(lines):
    return next((r["module"] for r in lines if "module" in r), "?")


def ns_text(v):
    if v is None:
        return "-"
    if abs(v) >= 1e6:
        return "%.2f ms" % (v / 1e6)
    if abs(v) >= 1e4:
        return "%.1f us" % (v / 1e3)
    return "%.0f" % v


def print_table(title, rows, memory):
    print("\n" + title)
    if memory:
        head = ("operation", "calls", "RSS growth", "traced calls", "traced growth")
        body = [(r["op"], str(r.get("calls", "-")), "%+d B" % r["rss_growth"]
                 if "rss_growth" in r else r.get("error", "-"),
                 str(r.get("traced_calls", "-")),
                 "%+d B" % r["traced_growth"] if "traced_growth" in r else "-") for r in rows]
    else:
        head = ("operation", "floor ns", "_ck ns", "_ck - floor", "ratio", "target", "met")
        body = []
        for r in rows:
            if r["ck_ns"] is None:
                body.append((r["op"], ns_text(r["floor_ns"]), "n/a: " + (r["error"] or "?"),
                             "", "", "", ""))
                continue
            ratio = r.get("ratio")
            met = {True: "yes", False: "NO"}.get(r.get("met"), "")
            body.append((r["op"], ns_text(r["floor_ns"]), ns_text(r["ck_ns"]),
                         ns_text(r.get("extra_ns")), "%.1f" % ratio if ratio else "-",
                         r.get("target", ""), met))
    widths = [max(len(row[i]) for row in [head] + body if len(row[i]) < 60) for i in
              range(len(head))]
    for row in [head] + body:
        print("  ".join(c.ljust(w) if i == 0 else c.rjust(w) if len(c) < 60 else c
                        for i, (c, w) in enumerate(zip(row, widths))).rstrip())


def machine():
    cpu = platform.processor() or platform.machine()
    try:
        for line in pathlib.Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    return "%s, %d CPUs, %s, Python %s" % (cpu, os.cpu_count() or 0, platform.platform(),
                                            platform.python_version())


def main(argv=None):
    args = parse_args(argv)
    if args.seconds is None:
        args.seconds = 0.01 if args.short else 0.2
    if args.repeats is None:
        args.repeats = 2 if args.short else 5
    if args.processes is None:
        args.processes = 1 if args.short else 5
    floor = build_floor(args.build_dir)
    fake_library = fakep11.build(args.build_dir)[0]
    env = module_env(args.module_dir)
    results = []
    if args.provider in ("null", "all"):
        options = ["--token-label", "fake token", "--pin", USER_PIN, *FAKE_OPTIONS]
        module, rows = measure("null", fake_library, options, env, args, floor)
        results.append(("null provider (the fake, quiet)", module, rows))
    if args.provider in ("softhsm", "all"):
        library = softhsm.library(args.softhsm_lib)
        if library is None:
            print("SoftHSM2 is not installed: its table is left out", file=sys.stderr)
        else:
            hsm = SoftHSM(floor, library)
            try:
                options = ["--token-label", TOKEN_LABELS[0], "--pin", USER_PIN,
                           # No mechanism _ck takes encrypts 1 MiB in one call on SoftHSM2
                           # (RSA only: one block); the fake measures that path.
                           "--ops", ",".join(op for op in OPERATIONS
                                             if op != "EncryptInit+Encrypt 1MiB")]
                module, rows = measure("softhsm", library, options, dict(env, **{
                    "SOFTHSM2_CONF": hsm.env["SOFTHSM2_CONF"]}), args, floor)
                results.append(("SoftHSM2 (%s)" % library, module, rows))
            finally:
                hsm.close()
    if args.json:
        for _, module, rows in results:
            for r in rows:
                print(json.dumps(dict(r, module=module)))
        return
    print("machine: %s" % machine())
    for title, module, rows in results:
        print_table("%s; _ck: %s" % (title, module), rows, args.memory)


if __name__ == "__main__":
    main()
