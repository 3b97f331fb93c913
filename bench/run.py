"""What a call costs on top of the provider, through `_ck`, `tarnel.lowlevel`
and `tarnel`: one table per provider.

    python3 bench/run.py [--short] [--json | --markdown] [--memory]
                         [--module-dir DIR] [--provider null|softhsm|all]

builds the floor program (bench/floor.cpp) and the fake provider, then runs
every operation through the floor and through each module (bench_ck.py,
bench_lowlevel.py, bench_tarnel.py, each in processes of its own) against the
same provider, and prints per operation the floor's time, each module's, the
low level's time above its floor, and the targets of the low level and of the
Pythonic layer with whether they are met:

- "null": the fake provider of the tests in quiet mode (no logging), planned
  for 4 slots, 1000 handles per FindObjects and the four attributes;
- "softhsm": SoftHSM2 with three throwaway tokens (so four slots, the free
  one included), an RSA key pair and 1000 data objects made by the floor.

--short runs every operation for a moment only (for CI: it checks that the
benchmark still runs, never how fast).  --memory makes 10^6 calls of each
operation (--short: 10^3) and prints the growth of resident memory and of
what tracemalloc sees instead of times.  --module-dir measures the modules in
that folder (a CMake build folder, installed into its site/ first, or an
installed layout); the default is what the interpreter imports.  Nothing here
fails on a slow result.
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
sys.path.insert(0, str(HERE))

import harness  # noqa: E402  (also puts tests/support on the path)
import fakep11  # noqa: E402
import softhsm  # noqa: E402

# Throwaway tokens; nothing secret lives on them.
SO_PIN, USER_PIN = "bench-so-pin", "bench-user-pin"
TOKEN_LABELS = ["ck-bench", "ck-bench-2", "ck-bench-3"]
SLOTS = 4

# The modules measured, in the order of the table's columns: (name, script).
SIDES = [("_ck", "bench_ck.py"), ("lowlevel", "bench_lowlevel.py"), ("tarnel", "bench_tarnel.py")]
# The floors, as each module calls the provider: its variant of the calls and
# its initialisation (the low level asks for OS locking; _ck gives no
# arguments, and a provider may leave its locks out then).
FLOORS = {"_ck": ["--calls", "_ck"], "lowlevel": ["--calls", "lowlevel", "--os-locking"]}
# The floor each module's column is set against: the Pythonic layer goes
# through the low level and makes its calls.
FLOOR_OF = {"_ck": "_ck", "lowlevel": "lowlevel", "tarnel": "lowlevel"}

# Targets on the null provider: (kind, limit), where kind is "extra" (ns per
# round above the floor), "total" (ns per round), "ratio" (over the floor)
# or "reference" (over the row `REFERENCE`).
REFERENCE = "list of 1000 ints"
TARGETS = {
    "lowlevel": {
        "GenerateRandom 32": ("extra", 150),
        "SignInit+Sign 32": ("extra", 300),
        "OpenSession+CloseSession": ("extra", 300),
        "GetTokenInfo": ("total", 800),
        "GetAttributeValue": ("total", 2500),
        "FindObjects 1000": ("reference", 1.2),
        "EncryptInit+Encrypt 1MiB": ("ratio", 1.3),
    },
    "tarnel": {
        "GenerateRandom 32": ("total", 500),
        "SignInit+Sign 32": ("total", 1500),
        "OpenSession+CloseSession": ("total", 1000),
        "GetTokenInfo": ("total", 1500),
        "GetAttributeValue": ("total", 3000),
        "FindObjects 1000": ("total", 100_000),
        "EncryptInit+Encrypt 1MiB": ("ratio", 1.3),
        "import": ("total", 5_000_000),  # and without importing cryptography
    },
}
# On SoftHSM2: every operation that has a floor, over the floor.
SOFTHSM_TARGETS = {"lowlevel": ("ratio", 1.05), "tarnel": ("ratio", 1.1)}

# What the fake answers: the planned outputs of the floor's and the sides'
# --fake-* options, made from this one table.
FAKE_ATTRIBUTES = {
    harness.CKA_CLASS: harness.CKO_PUBLIC_KEY,
    harness.CKA_KEY_TYPE: harness.CKK_RSA,
    harness.CKA_LABEL: harness.KEY_LABEL,
    harness.CKA_MODULUS: bytes([0xC5]) + bytes(range(255)),  # 2048 bits
}


def _value(v):
    if isinstance(v, int):
        return v.to_bytes(fakep11.ctypes.sizeof(fakep11.ctypes.c_ulong), sys.byteorder)
    return v


FAKE_OPTIONS = ["--fake-handles", "1000", "--fake-session", "1"] + [
    arg for t, v in FAKE_ATTRIBUTES.items()
    for arg in ("--fake-attr", "%d=%s" % (t, _value(v).hex()))
]


def command_options(description, what):
    """The options both commands take: --short, --json or --markdown."""
    p = argparse.ArgumentParser(description=description)
    p.add_argument("--short", action="store_true", help="a moment per %s (CI)" % what)
    out = p.add_mutually_exclusive_group()
    out.add_argument("--json", action="store_true", help="JSON rows instead of the tables")
    out.add_argument("--markdown", action="store_true", help="the tables in Markdown")
    return p


def parse_args(argv=None):
    p = command_options(__doc__.splitlines()[0], "operation")
    p.add_argument("--memory", action="store_true", help="memory growth instead of time")
    p.add_argument("--module-dir", help="measure the modules installed in this folder")
    p.add_argument("--provider", choices=["null", "softhsm", "all"], default="all")
    p.add_argument("--softhsm-lib", default=os.environ.get("CK_SOFTHSM2_LIB"))
    p.add_argument("--build-dir", default=str(ROOT / "build" / "bench-tools"))
    p.add_argument("--seconds", type=float, help="one repeat (default 0.2, --short 0.01)")
    p.add_argument("--repeats", type=int, help="best of (default 5, --short 2)")
    p.add_argument("--processes", type=int, help="best of as many processes (default 5, "
                   "--short 1)")
    return p.parse_args(argv)


def build_program(build_dir, source, extra=()):
    """A benchmark program from bench/<source>, rebuilt when a source is newer."""
    out = pathlib.Path(build_dir) / pathlib.Path(source).stem
    sources = [HERE / source, HERE / "floor.h", ROOT / "include" / "cryptoki" / "cryptoki.h",
               ROOT / "include" / "cryptoki" / "constants.h"]
    if out.exists() and out.stat().st_mtime > max(s.stat().st_mtime for s in sources):
        return str(out)
    out.parent.mkdir(parents=True, exist_ok=True)
    tmp = out.with_name("%s.%d.tmp" % (out.name, os.getpid()))
    cmd = ["g++", "-std=c++17", "-O2", "-Wall", "-Wextra", "-I" + str(ROOT / "include"),
           "-o", str(tmp), str(HERE / source), "-ldl", *extra]
    done = subprocess.run(cmd, capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit("building %s failed:\n%s" % (source, done.stderr))
    os.replace(tmp, out)
    return str(out)


def build_floor(build_dir):
    return build_program(build_dir, "floor.cpp")


def module_env(module_dir):
    """The environment of the sides: PYTHONPATH at the modules of `module_dir`.

    An installed layout (a site-packages, a `cmake --install` prefix) is taken
    as it is; a CMake build folder is installed into its own site/ first,
    since its tarnel/ holds only the extension and the package's Python files
    are in python/."""
    env = os.environ.copy()
    if module_dir:
        folder = pathlib.Path(module_dir).resolve()
        if not (folder / "tarnel" / "__init__.py").exists():
            if not (folder / "CMakeCache.txt").exists():
                raise SystemExit("%s is neither an installed layout nor a CMake build folder"
                                 % folder)
            subprocess.run([shutil.which("cmake") or "cmake", "--install", str(folder),
                            "--prefix", str(folder / "site")], check=True, capture_output=True)
            folder = folder / "site"
        env["PYTHONPATH"] = os.pathsep.join([str(folder)] + [p for p in [env.get("PYTHONPATH")]
                                                             if p])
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


def best_of(runs, key=lambda r: r["op"]):
    """Per operation the fastest of several processes: the same build runs up to
    twice as slow in some processes than in others here, for the whole life of
    the process (where its pages land, it seems), so one process is no measure."""
    best = {}
    for lines in runs:
        for r in lines:
            if "op" not in r:
                continue
            old = best.get(key(r))
            if old is None or ("ns" in r and ("ns" not in old or r["ns"] < old["ns"])):
                best[key(r)] = r
    return best


def run_side(script, library, options, env, args):
    """The lines of one process of one module."""
    python = [sys.executable, str(HERE / script), library, *options, "--slots", str(SLOTS)]
    if args.memory:
        n, cap = ("1000", "1") if args.short else ("1000000", "30")
        return json_lines(python + ["--memory", n, "--memory-seconds", cap], env)
    timing = ["--seconds", str(args.seconds), "--repeats", str(args.repeats)]
    imports = ["--import-repeats", "3" if args.short else "20"]
    return json_lines(python + timing + imports, env)


def side_result(runs):
    """(rows by operation, module path, note) of one module's processes."""
    first = runs[0]
    module = next((r["module"] for r in first if "module" in r), "?")
    note = next((r.get("skipped") or r.get("setup_error") for r in first
                 if "skipped" in r or "setup_error" in r), None)
    return best_of(runs), module, note


def measure(name, library, options, env, args, floor):
    """The rows of one provider, and the modules measured with their notes.

    One process of the floor, then one of each module, the whole --processes
    times: the machine's speed drifts, and so each sees it alike."""
    if args.memory:
        sides = {side: side_result([run_side(script, library, options, env, args)])
                 for side, script in SIDES}
        rows = [dict(r, provider=name, module=side) for side, (by_op, _, _) in sides.items()
                for r in by_op.values()]
        return rows, sides
    timing = ["--seconds", str(args.seconds), "--repeats", str(args.repeats)]
    floor_runs = {kind: [] for kind in FLOORS}
    side_runs = {side: [] for side, _ in SIDES}
    for _ in range(args.processes):
        for kind, how in FLOORS.items():
            floor_runs[kind].append(json_lines([floor, library, *options, *how, *timing], env))
        for side, script in SIDES:
            side_runs[side].append(run_side(script, library, options, env, args))
    floors = {kind: best_of(runs) for kind, runs in floor_runs.items()}
    sides = {side: side_result(runs) for side, runs in side_runs.items()}
    rows = []
    for op in harness.ROWS:
        row = {"provider": name, "op": op, "errors": {}}
        for side, kind in FLOOR_OF.items():
            f = floors[kind].get(op, {})
            row["%s_floor_ns" % side] = f.get("ns")
            if f.get("error"):
                row["errors"]["floor"] = f["error"]
        for side, (by_op, _, note) in sides.items():
            r = by_op.get(op, {})
            row["%s_ns" % side] = r.get("ns")
            if r.get("error"):
                row["errors"][side] = r["error"]
            if "cryptography" in r:
                row["%s_imports_cryptography" % side] = r["cryptography"]
        if all(row["%s_ns" % side] is None for side, _ in SIDES) and not row["errors"]:
            continue  # a row no module has on this provider
        rows.append(row)
    reference = next((r["lowlevel_ns"] for r in rows if r["op"] == REFERENCE), None)
    for row in rows:
        for side in TARGETS:
            judge(row, side, name, reference)
    return rows, sides


def judge(row, side, provider, reference):
    """Sets the row's target and verdict for one module, where it has one."""
    if provider == "null":
        target = TARGETS[side].get(row["op"])
    else:
        has_floor = row["%s_floor_ns" % side] is not None
        target = SOFTHSM_TARGETS[side] if has_floor else None
    if target is None:
        return
    kind, limit = target
    ns, floor = row["%s_ns" % side], row["%s_floor_ns" % side]
    row["%s_target" % side] = {"extra": "floor + %d" % limit, "total": ns_text(limit),
                               "ratio": "%g x floor" % limit,
                               "reference": "%g x %s" % (limit, REFERENCE)}[kind]
    if ns is None:
        return
    base = {"extra": floor, "ratio": floor, "reference": reference, "total": 0}[kind]
    if base is None:
        return
    value = {"extra": ns - base, "total": ns, "ratio": ns / base if base else None,
             "reference": ns / base if base else None}[kind]
    met = value is not None and value <= limit
    if row["op"] == "import" and row.get("%s_imports_cryptography" % side):
        met = False
    row["%s_met" % side] = met


def ns_text(v):
    if v is None:
        return "-"
    if abs(v) >= 1e6:
        return "%.2f ms" % (v / 1e6)
    if abs(v) >= 1e4:
        return "%.1f us" % (v / 1e3)
    return "%.0f" % v


def print_table(title, head, body, markdown):
    print("\n" + title + "\n")
    if markdown:
        print("| " + " | ".join(head) + " |")
        print("|" + "|".join("---" if i == 0 else "---:" for i in range(len(head))) + "|")
        for row in body:
            print("| " + " | ".join(row) + " |")
        return
    widths = [max(len(row[i]) for row in [head] + body) for i in range(len(head))]
    for row in [head] + body:
        print("  ".join(c.ljust(w) if i == 0 else c.rjust(w)
                        for i, (c, w) in enumerate(zip(row, widths))).rstrip())


def time_table(rows):
    head = ("operation", "floor", "_ck floor", "_ck", "lowlevel", "lowlevel - floor", "tarnel",
            "lowlevel target", "met", "tarnel target", "met")
    body = []
    for r in rows:
        cells = [r["op"], ns_text(r["lowlevel_floor_ns"]), ns_text(r["_ck_floor_ns"])]
        for side, _ in SIDES:
            ns = r["%s_ns" % side]
            cells.append(ns_text(ns) if ns is not None else "n/a" if side in r["errors"] else "-")
            if side == "lowlevel":
                floor = r["lowlevel_floor_ns"]
                cells.append(ns_text(ns - floor) if ns is not None and floor is not None else "")
        for side in TARGETS:
            cells.append(r.get("%s_target" % side, ""))
            cells.append({True: "yes", False: "NO"}.get(r.get("%s_met" % side), ""))
        body.append(tuple(cells))
    return head, body


def memory_table(rows):
    head = ("operation", "module", "calls", "RSS growth", "traced calls", "traced growth")
    body = [(r["op"], r["module"], str(r.get("calls", "-")),
             "%+d B" % r["rss_growth"] if "rss_growth" in r else "n/a",
             str(r.get("traced_calls", "-")),
             "%+d B" % r["traced_growth"] if "traced_growth" in r else "-") for r in rows]
    return head, body


def notes(rows, sides):
    """One line per module that was skipped or failed, and per failed cell."""
    lines = ["%s: %s" % (side, note) for side, (_, _, note) in sides.items() if note]
    for r in rows:
        for who, error in sorted(r.get("errors", {}).items()):
            lines.append("%s, %s: %s" % (r["op"], who, error))
        if r.get("error"):
            lines.append("%s, %s: %s" % (r["op"], r.get("module"), r["error"]))
    return lines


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


def defaults(args):
    if args.seconds is None:
        args.seconds = 0.01 if args.short else 0.2
    if args.repeats is None:
        args.repeats = 2 if args.short else 5
    if args.processes is None:
        args.processes = 1 if args.short else 5


def main(argv=None):
    args = parse_args(argv)
    defaults(args)
    floor = build_floor(args.build_dir)
    fake_library = fakep11.build(args.build_dir)[0]
    env = module_env(args.module_dir)
    results = []
    if args.provider in ("null", "all"):
        options = ["--token-label", "fake token", "--pin", USER_PIN, *FAKE_OPTIONS]
        rows, sides = measure("null", fake_library, options, env, args, floor)
        results.append(("null provider (the fake, quiet)", rows, sides))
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
                           "--ops", ",".join(op for op in harness.ROWS
                                             if op != "EncryptInit+Encrypt 1MiB")]
                rows, sides = measure("softhsm", library, options, dict(env, **{
                    "SOFTHSM2_CONF": hsm.env["SOFTHSM2_CONF"]}), args, floor)
                results.append(("SoftHSM2 (%s)" % library, rows, sides))
            finally:
                hsm.close()
    if args.json:
        for _, rows, sides in results:
            for r in rows:
                print(json.dumps(r))
            for side, (_, module, note) in sides.items():
                print(json.dumps({"provider": rows[0]["provider"] if rows else None,
                                  "module": side, "path": module, "note": note}))
        return
    print("machine: %s" % machine())
    for title, rows, sides in results:
        modules = "; ".join("%s: %s" % (side, module) for side, (_, module, _) in sides.items())
        head, body = memory_table(rows) if args.memory else time_table(rows)
        print_table("%s (times in ns)\n%s" % (title, modules) if not args.memory
                    else "%s\n%s" % (title, modules), head, body, args.markdown)
        for line in notes(rows, sides):
            print(("- " if args.markdown else "  note: ") + line)


if __name__ == "__main__":
    main()
