"""The benchmark measures what it says: the floor makes the module's provider
calls, the command yields a row per operation, the memory check sees a leak.

    PYTHONPATH=build/NAME:python python3 -m pytest -q bench
"""
import json
import os
import pathlib
import subprocess
import sys

import pytest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import bench_ck  # noqa: E402
import run  # noqa: E402


@pytest.fixture(scope="module")
def tools(tmp_path_factory):
    out = tmp_path_factory.mktemp("bench-tools")
    return run.build_floor(out), run.fakep11.build(out)[0]


def _records(cmd):
    done = subprocess.run(cmd, capture_output=True, text=True, check=True)
    return {r["op"]: r for r in map(json.loads, done.stdout.splitlines()) if "op" in r}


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


@pytest.fixture(scope="module")
def logs(tools):
    floor, fake = tools
    options = [fake, "--token-label", "fake token", "--pin", run.USER_PIN, *run.FAKE_OPTIONS,
               "--log"]
    return (_records([floor, *options]),
            _records([sys.executable, str(HERE / "bench_ck.py"), *options]))


@pytest.mark.parametrize("op", [op for op in run.OPERATIONS if not op.startswith("import ")])
def test_floor_makes_the_module_calls(logs, op):
    floor, module = logs
    if "NotImplementedError" in module[op].get("error", ""):
        pytest.skip(module[op]["error"])
    assert floor[op]["rv"] == 0 and module[op]["rv"] == 0, (floor[op], module[op].get("error"))
    assert _calls(floor[op]["log"]) == _calls(module[op]["log"])


def test_short_run_gives_every_row(tmp_path):
    done = subprocess.run(
        [sys.executable, str(HERE / "run.py"), "--short", "--json", "--build-dir", str(tmp_path)],
        capture_output=True, text=True, check=True, env=os.environ.copy())
    rows = [json.loads(line) for line in done.stdout.splitlines()]
    by_provider = {}
    for r in rows:
        by_provider.setdefault(r["provider"], {})[r["op"]] = r
    softhsm_ops = [op for op in run.OPERATIONS if op != "EncryptInit+Encrypt 1MiB"]
    for provider, ops in [("null", run.OPERATIONS), ("softhsm", softhsm_ops)]:
        if provider == "softhsm" and run.softhsm.library(None) is None:
            continue
        assert list(by_provider[provider]) == ops
        for op, r in by_provider[provider].items():
            assert r["ck_ns"] > 0, (provider, r)
            assert op.startswith("import ") or r["floor_ns"] > 0, (provider, r)
    assert all("met" in r for r in by_provider["null"].values())


# In a fresh interpreter, as the benchmark runs it: in a process that has already freed
# much (the suite before it), the kept objects fill pages that are resident anyway and
# resident memory hardly grows.
MEMORY_CHECK = """
import json, sys
sys.path.insert(0, sys.argv[1])
import bench_ck
leak = int(sys.argv[2])
kept = []
chunk = b"x" * leak

def loop(n, s):
    for _ in range(n):
        if leak:
            kept.append(bytearray(chunk))

print(json.dumps(bench_ck.memory(loop, 0, 20000, seconds=30)))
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
