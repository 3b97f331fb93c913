"""The benchmark measures what it says: the floor makes each module's provider
calls, the command yields a row per operation for every module, the memory
check sees a leak.  Nothing here looks at a time.

    python3 -m pytest -q bench
"""
import json
import os
import pathlib
import subprocess
import sys

import pytest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import harness  # noqa: E402
import run  # noqa: E402
import threads  # noqa: E402

# The rows each module has; the rest of harness.ROWS are another's.
CK_ROWS = ["GetSlotList", "GetTokenInfo", "OpenSession+CloseSession", "GetAttributeValue",
           "FindObjects 1000", "SignInit+Sign 32", "GenerateRandom 32",
           "EncryptInit+Encrypt 1MiB"]
LOWLEVEL_ROWS = CK_ROWS[:5] + ["list of 1000 ints"] + CK_ROWS[5:6] + ["Sign 32 (one call)"] \
    + CK_ROWS[6:]


@pytest.fixture(scope="module")
def tools(tmp_path_factory):
    out = tmp_path_factory.mktemp("bench-tools")
    return run.build_floor(out), run.fakep11.build(out)[0], \
        run.build_program(out, "floor_threads.cpp", ["-pthread"])


def _records(cmd, key=lambda r: r["op"]):
    done = subprocess.run(cmd, capture_output=True, text=True, check=True)
    return {key(r): r for r in map(json.loads, done.stdout.splitlines()) if "op" in r}


def _calls(log):
    """What reached the provider, without the addresses and per-function counters."""
    calls = []
    for entry in log:
        args = dict(entry["args"])
        for key in ("pApplication", "Notify"):
            if key in args:
                args[key] = args[key] is not None
        calls.append((entry["fn"], entry["rv"], args))
    return calls


def _lines(cmd):
    done = subprocess.run(cmd, capture_output=True, text=True, check=True)
    return [json.loads(line) for line in done.stdout.splitlines()]


@pytest.fixture(scope="module")
def logs(tools):
    """{module: (the start's log, {row: its record})}, for each module and its floor."""
    floor, fake, _ = tools
    options = [fake, "--token-label", "fake token", "--pin", run.USER_PIN, *run.FAKE_OPTIONS,
               "--log"]
    found = {}
    for side, script in run.SIDES[:2]:
        for who, cmd in [(side, [sys.executable, str(HERE / script), *options]),
                         ("floor " + side, [floor, *options, *run.FLOORS[side]])]:
            lines = _lines(cmd)
            found[who] = (next(r["start"] for r in lines if "start" in r),
                          {r["op"]: r for r in lines if "op" in r})
    return found


@pytest.mark.parametrize("side, op", [("_ck", op) for op in CK_ROWS] +
                         [("lowlevel", op) for op in LOWLEVEL_ROWS if op != "list of 1000 ints"])
def test_floor_makes_the_module_calls(logs, side, op):
    floor, module = logs["floor " + side][1][op], logs[side][1][op]
    assert floor["rv"] == 0 and module["rv"] == 0, (floor, module.get("error"))
    assert _calls(floor["log"]) == _calls(module["log"])


@pytest.mark.parametrize("side, flags", [("_ck", None), ("lowlevel", 2)])  # CKF_OS_LOCKING_OK
def test_floor_initialises_the_provider_as_the_module_does(logs, side, flags):
    def initialize(log):
        # where the arguments lie differs between processes; what they hold must not
        return [{k: v for k, v in e["args"].items() if k != "initArgsAddress"}
                for e in log if e["fn"] == "C_Initialize"]

    floor, module = initialize(logs["floor " + side][0]), initialize(logs[side][0])
    assert floor == module and len(floor) == 1
    assert (floor[0].get("initArgs") or {}).get("flags") == flags


def test_floor_has_a_variant_where_the_calls_differ(logs):
    """Where the floors of the two modules run a row, their calls differ or
    they are one and the same variant of the row."""
    ck, low = logs["floor _ck"][1], logs["floor lowlevel"][1]
    for op in set(ck) & set(low):
        if ck[op]["calls"] != "all":
            assert _calls(ck[op]["log"]) != _calls(low[op]["log"]), op


def test_short_run_gives_every_row(tmp_path):
    done = subprocess.run(
        [sys.executable, str(HERE / "run.py"), "--short", "--json", "--build-dir", str(tmp_path)],
        capture_output=True, text=True, check=True, env=os.environ.copy())
    lines = [json.loads(line) for line in done.stdout.splitlines()]
    by_provider = {}
    for r in lines:
        if "op" in r:
            by_provider.setdefault(r["provider"], {})[r["op"]] = r
    notes = {(r["provider"], r["module"]): r["note"] for r in lines if "note" in r}
    no_encrypt = [op for op in harness.ROWS if op != "EncryptInit+Encrypt 1MiB"]
    for provider, ops in [("null", harness.ROWS), ("softhsm", no_encrypt)]:
        if provider == "softhsm" and run.softhsm.library(None) is None:
            continue
        rows = by_provider[provider]
        assert list(rows) == ops
        for side, has in [("_ck", CK_ROWS), ("lowlevel", LOWLEVEL_ROWS)]:
            for op in ops:
                r = rows[op]
                if op in has:
                    assert r["%s_ns" % side] > 0, (side, r)
                    assert op == run.REFERENCE or r["%s_floor_ns" % side] > 0, (side, r)
                elif op == "import":
                    assert r["%s_ns" % side] > 0, (side, r)
                else:
                    assert r["%s_ns" % side] is None, (side, r)
        assert rows["import"]["tarnel_ns"] > 0
        if notes[(provider, "tarnel")] is None:  # the Pythonic layer is there
            assert all(rows[op]["tarnel_ns"] > 0 for op in run.TARGETS["tarnel"] if op in rows), rows
        assert not any(r["errors"].get("floor") for r in rows.values())
    null = by_provider["null"]
    for side, targets in run.TARGETS.items():
        for op in targets:
            if null[op]["%s_ns" % side] is not None:
                assert "%s_met" % side in null[op], (side, op)


# In a fresh interpreter, as the benchmark runs it: in a process that has already freed
# much (the suite before it), the kept objects fill pages that are resident anyway and
# resident memory hardly grows.
MEMORY_CHECK = """
import json, sys
sys.path.insert(0, sys.argv[1])
import harness
leak = int(sys.argv[2])
kept = []
chunk = b"x" * leak

def loop(n, s):
    for _ in range(n):
        if leak:
            kept.append(bytearray(chunk))

print(json.dumps(harness.memory(loop, 0, 20000, seconds=30)))
"""


@pytest.mark.parametrize("leak", [0, 256])
def test_memory_check_sees_growth(leak):
    done = subprocess.run([sys.executable, "-c", MEMORY_CHECK, str(HERE), str(leak)],
                          capture_output=True, text=True, check=True, env=os.environ.copy())
    found = json.loads(done.stdout)
    n = 20000
    assert found["calls"] == n
    if leak:
        # Resident memory may reuse pages freed earlier: half is still plainly seen.
        assert found["rss_growth"] >= n * leak // 2
        assert found["traced_growth"] >= found["traced_calls"] * leak
    else:
        assert abs(found["traced_growth"]) < 4096


def test_statements_and_expressions_compile_into_one_round():
    """A row's lines may be statements (`with ...: pass`): the loop runs them,
    one round's results hold None in their place."""
    seen = []

    class Opened:
        def __enter__(self):
            seen.append("in")

        def __exit__(self, *exc):
            seen.append("out")

    once, loop = harness.compile_calls(["with opened(): pass", "len(s)"], {"opened": Opened})
    assert once("abc") == (None, 3) and seen == ["in", "out"]
    loop(2, "abc")
    assert seen == ["in", "out"] * 3


def _what(lines):
    return {r["what"]: r["log"] for r in lines if "what" in r}


def test_threads_floor_makes_the_module_calls(tools):
    """Initialised with OS locking, then SignInit and one Sign into a buffer
    offered at once, as Sign(session, data, mechanism, key) makes them; a
    SignMany item makes the same calls with a larger buffer."""
    _, fake, floor_threads = tools
    options = ["--token-label", "fake token", "--pin", run.USER_PIN, "--mechanisms", "rsa",
               "--threads", "1", "--log"]
    floor = _what(map(json.loads, subprocess.run(
        [floor_threads, fake, "--fake-handles", "1", *options], capture_output=True, text=True,
        check=True).stdout.splitlines()))
    module = _what(map(json.loads, subprocess.run(
        [sys.executable, str(HERE / "threads.py"), "--side", fake, *options],
        capture_output=True, text=True, check=True).stdout.splitlines()))

    def initialize(log):
        # where the arguments lie differs between processes; what they hold must not
        return [{k: v for k, v in e["args"].items() if k != "initArgsAddress"}
                for e in log if e["fn"] == "C_Initialize"]

    assert initialize(floor["start"]) == initialize(module["start"])
    assert initialize(floor["start"])[0]["initArgs"]["flags"] == 2  # CKF_OS_LOCKING_OK
    assert _calls(floor["Sign"]) == _calls(module["Sign"])

    def without_room(log):
        return [(fn, rv, {k: v for k, v in args.items() if k != "pulSignatureLen"})
                for fn, rv, args in _calls(log)]

    assert without_room(floor["Sign"]) == without_room(module["SignMany"])


@pytest.mark.skipif(run.softhsm.library(None) is None, reason="SoftHSM2 is not installed")
def test_threads_short_run_gives_every_cell(tmp_path):
    done = subprocess.run(
        [sys.executable, str(HERE / "threads.py"), "--short", "--json", "--build-dir",
         str(tmp_path)], capture_output=True, text=True, check=True, env=os.environ.copy())
    lines = [json.loads(line) for line in done.stdout.splitlines()]
    rows = [r for r in lines if "mechanism" in r]
    counts = threads.thread_counts()
    assert [(r["mechanism"], r["threads"]) for r in rows] == \
        [(m, n) for m in ("rsa", "ecdsa") for n in counts]
    for r in rows:
        # Every signature checked verified with cryptography, and nothing failed.
        assert r["errors"] == 0, r
        assert r["floor"] > 0 and all(r[form] > 0 for form in threads.FORMS), r
        assert all(0 < r[form + " counter"] for form in threads.FORMS if "busy" in form), r
    assert {r["target"] for r in lines if "target" in r} >= {"errors"}


@pytest.mark.parametrize("name", ["rsa", "ecdsa"])
def test_a_wrong_signature_does_not_verify(name):
    """The check the threads benchmark counts errors by: a signature of
    another message, or a damaged one, is refused."""
    from cryptography.hazmat.primitives import hashes, serialization  # noqa: F401
    from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa, utils

    if name == "rsa":
        key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        numbers = key.public_key().public_numbers()
        public = ["%x" % numbers.n, "%x" % numbers.e]
        good = key.sign(threads.MESSAGE, padding.PKCS1v15(), hashes.SHA256())
        other = key.sign(b"b" * 32, padding.PKCS1v15(), hashes.SHA256())
    else:
        key = ec.generate_private_key(ec.SECP256R1())
        point = key.public_key().public_bytes(serialization.Encoding.X962,
                                              serialization.PublicFormat.UncompressedPoint)
        public = [(bytes([0x04, len(point)]) + point).hex()]  # as the token gives it

        def raw(message):
            r, s = utils.decode_dss_signature(key.sign(message, ec.ECDSA(hashes.SHA256())))
            return r.to_bytes(32, "big") + s.to_bytes(32, "big")

        good, other = raw(threads.MESSAGE), raw(b"b" * 32)
    assert threads.verify(name, public, good.hex())
    damaged = bytes([good[0] ^ 1]) + good[1:]
    assert not any(threads.verify(name, public, bad.hex()) for bad in (other, damaged))
    assert not threads.verify(name, public, None)
