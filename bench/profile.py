"""One row's loop, N rounds, for a profiler: where does the time of a row go?

    python3 bench/profile.py [--callgrind] SIDE OPERATION N [--provider PATH]
                             [--token-label L --pin P]

SIDE is _ck, lowlevel, tarnel or floor (the floor program, with the calls of
--calls, default lowlevel's); OPERATION a row of the table ("GenerateRandom
32"); without --provider it runs on the null provider, planned as bench/run.py
plans it.  It makes the same loop the benchmark times (bench/harness.py), once
unmeasured, then N rounds, and nothing else, so that an instruction count of
a run of N rounds minus one of 0 rounds is the cost of N rounds:

    valgrind --tool=callgrind --callgrind-out-file=cg.%p python3 bench/profile.py \\
        lowlevel "GenerateRandom 32" 20000
    callgrind_annotate --inclusive=yes cg.<pid>

or `perf stat -e instructions,cycles python3 bench/profile.py ...`.  With
--callgrind it does that itself: two runs under callgrind (N rounds and 0,
with a fixed hash seed so that the interpreter's dictionaries probe alike),
and prints the instructions of one round by object (interpreter, module,
provider, C library), the functions that spend most of them, and what the
module's own functions cost with everything they call.  Give a module built
with its symbols (a CMake build, bench/run.py --module-dir) to see its
functions by name.
"""
import argparse
import collections
import importlib
import json
import os
import pathlib
import re
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import harness  # noqa: E402
import run  # noqa: E402

SCRIPTS = dict(run.SIDES)


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("side", choices=sorted(SCRIPTS) + ["floor"])
    p.add_argument("operation")
    p.add_argument("rounds", type=int)
    p.add_argument("--provider", help="a provider's path (default: the null provider)")
    p.add_argument("--token-label", default="")
    p.add_argument("--pin", default=run.USER_PIN)
    p.add_argument("--build-dir", default=str(harness.ROOT / "build" / "bench-tools"))
    p.add_argument("--callgrind", action="store_true",
                   help="count the instructions of one round and say where they go")
    p.add_argument("--top", type=int, default=25, help="functions to list (--callgrind)")
    p.add_argument("--calls", default="lowlevel", choices=sorted(run.FLOORS),
                   help="the floor as _ck or as the low level calls the provider")
    p.add_argument("--json", action="store_true", help="--callgrind: one JSON line of totals")
    args = p.parse_args(argv)
    if args.callgrind:
        return callgrind(args)
    command = round_command(args, args.rounds, here=True)
    if command:
        return subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    side_args = harness.parse_args("profile", provider_options(args))
    harness.plan_fake(side_args)
    module = importlib.import_module(pathlib.Path(SCRIPTS[args.side]).stem)
    side = module.setup(side_args)
    op = next((o for o in side.ops if o.name == args.operation), None)
    if op is None:
        raise SystemExit("%s has no row %r: %s" % (args.side, args.operation,
                                                    ", ".join(o.name for o in side.ops)))
    s = side.open() if op.needs_session else None
    once, loop = harness.compile_calls(op.lines, op.names)
    op.check(once(s))
    loop(args.rounds, s)
    if s is not None:
        side.close_session(s)
    side.close()


def provider_options(args):
    if args.provider:
        return [args.provider, "--token-label", args.token_label, "--pin", args.pin]
    fake = run.fakep11.build(args.build_dir)[0]
    return [fake, "--token-label", "fake token", "--pin", args.pin, *run.FAKE_OPTIONS]


def round_command(args, rounds, here=False):
    """The command of `rounds` rounds in a process of its own; None for a
    Python side that is to run `here`, in this process."""
    if args.side == "floor":
        return [run.build_floor(args.build_dir), *provider_options(args), "--ops",
                args.operation, *run.FLOORS[args.calls], "--rounds", str(rounds)]
    if here:
        return None
    return [sys.executable, __file__, args.side, args.operation, str(rounds),
            *(["--provider", args.provider] if args.provider else []),
            "--token-label", args.token_label, "--pin", args.pin, "--build-dir", args.build_dir]


# ---- --callgrind ---------------------------------------------------------------------

LINE = re.compile(r"\s*([\d,]+) \([^)]*\)\s+(?:\S*?:)?(.+?)(?: \[(.+)\])?$")


def costs(out_file, inclusive):
    """{(object, function): instructions} from callgrind_annotate's summary."""
    done = subprocess.run(["callgrind_annotate", "--auto=no", "--threshold=100",
                           "--inclusive=%s" % ("yes" if inclusive else "no"), out_file],
                          capture_output=True, text=True, check=True)
    found = collections.Counter()
    for line in done.stdout.splitlines():
        m = LINE.match(line)
        if m and m.group(3):
            found[(pathlib.Path(m.group(3)).name, m.group(2))] += int(m.group(1).replace(",", ""))
    return found


def per_round(big, small, rounds):
    return {k: (v - small.get(k, 0)) / rounds for k, v in big.items()}


def kind_of(obj, module):
    if obj == module:
        return "module"
    if obj.startswith("libpython") or obj.startswith("python") or ".cpython-" in obj:
        return "interpreter"
    if obj.startswith("libc.so") or obj.startswith("ld-linux"):
        return "C library"
    if obj.startswith("libstdc++") or obj.startswith("libgcc"):
        return "C++ runtime"
    return "provider and other (%s)" % obj


def callgrind(args):
    module = {"_ck": "_ck.abi3.so", "lowlevel": "lowlevel.abi3.so", "floor": "floor"}.get(
        args.side)
    env = dict(os.environ, PYTHONHASHSEED="0")
    with tempfile.TemporaryDirectory(prefix="ck-bench-callgrind-") as folder:
        outs = []
        for rounds in (args.rounds, 0):
            out = os.path.join(folder, "cg.%d" % rounds)
            subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out,
                            *round_command(args, rounds)], check=True, capture_output=True,
                           env=env)
            outs.append(out)
        own = per_round(costs(outs[0], False), costs(outs[1], False), args.rounds)
        total = per_round(costs(outs[0], True), costs(outs[1], True), args.rounds)
    by_kind = collections.Counter()
    for (obj, _), v in own.items():
        by_kind[kind_of(obj, module)] += v
    if args.json:
        print(json.dumps({"side": args.side + (":" + args.calls if args.side == "floor" else ""),
                          "op": args.operation, "instructions": sum(by_kind.values()),
                          "by_kind": {k: v for k, v in by_kind.items() if abs(v) >= 1}}))
        return
    print("%s, %s: %.0f instructions per round" % (args.side, args.operation,
                                                   sum(by_kind.values())))
    for kind, v in by_kind.most_common():
        if abs(v) >= 1:
            print("  %7.0f  %s" % (v, kind))
    print("where, by the function's own instructions:")
    for (obj, fn), v in sorted(own.items(), key=lambda kv: -kv[1])[:args.top]:
        if v >= 1:
            print("  %7.0f  %-64s %s" % (v, fn[:64], obj))
    if module:
        print("the module's functions with everything they call:")
        for (obj, fn), v in sorted(total.items(), key=lambda kv: -kv[1]):
            if obj == module and v >= 1:
                print("  %7.0f  %s" % (v, fn[:90]))
    print("interpreter services with everything they call:")
    for (obj, fn), v in sorted(total.items(), key=lambda kv: -kv[1]):
        if fn in SERVICES and v >= 1:
            print("  %7.0f  %s" % (v, fn))


# What a module asks of the interpreter: the lock, new objects, freeing them.
SERVICES = {"PyEval_SaveThread", "PyEval_RestoreThread", "PyBytes_FromStringAndSize",
            "PyLong_FromUnsignedLong", "PyLong_FromLong", "PyList_New", "PyTuple_New",
            "_Py_Dealloc", "PyObject_GetBuffer", "PyBuffer_Release", "PyUnicode_DecodeUTF8",
            "PyStructSequence_New", "PySequence_Tuple", "PySequence_List", "PyMapping_Items",
            "PyArg_ParseTuple", "PyDict_New", "PyDict_SetItem", "PyErr_Occurred"}


if __name__ == "__main__":
    main()
