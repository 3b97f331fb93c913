"""Leak loop: every module function, on its success path and each error path, many
times in a child interpreter (tests/leakcheck.py); neither the interpreter's
objects nor the C heap may grow.

Paths per function: success; every refused argument tuple of the table (count,
kinds, converter refusals); a return code at each provider call (size query
and second call apart); each allocation a provider can make fail; and each
allocation the module makes, failed one at a time by a preloaded calloc.

CK_LEAK_LOOPS sets the count N (default 100): after a warm-up of at least 20
calls, memory and reference counts are read around N calls and then around 2N
more, about 3N calls per path in all.  The second reading may grow by no more
than 8N bytes, 4 a call; the smallest leak, a heap chunk of 32 bytes or an
object of 16 per call, grows it by 32N or more, and the interpreter's own noise
stays far below (readings around these paths are 0 almost always).
"""
import ctypes
import os
import subprocess
import sys

import pytest

import calls
import leakcheck

LOOPS = leakcheck.loops_default()
SLACK = 8 * LOOPS


def _check(reports):
    leakcheck.assert_clean(reports, SLACK)


@pytest.mark.parametrize("row", calls.ROWS, ids=str)
def test_function_paths_do_not_leak(ck, fake_paths, row):
    job = {"kind": "function", "function": row.name, "loops": LOOPS, "paths": fake_paths,
           "failalloc": True}
    _check(leakcheck.run_child(job, os.path.dirname(fake_paths[0])))


def test_library_binding_does_not_leak(ck, fake_paths):
    job = {"kind": "library", "loops": LOOPS, "paths": fake_paths}
    _check(leakcheck.run_child(job, None))


def _leaks():
    process = ctypes.CDLL(None)
    process.malloc.restype = ctypes.c_void_p
    kept = []
    held = object()
    return {
        "heap": (lambda: process.malloc(32), ()),
        "traced": (lambda: kept.append(object()), ()),
        "refs": (lambda: ctypes.pythonapi.Py_IncRef(ctypes.py_object(held)), (held,)),
    }


@pytest.mark.parametrize("kind", ["heap", "traced", "refs"])
def test_the_harness_sees_the_smallest_leak(kind):
    once, watch = _leaks()[kind]
    found = leakcheck.measure(once, LOOPS, watch)
    seen = {r for r in ("heap", "traced") if leakcheck.leaking(found[r], SLACK)}
    if found["refs"]:
        seen.add("refs")
    # kept objects also grow the C heap, by their list's storage
    assert seen == ({"traced", "heap"} if kind == "traced" else {kind}), found


# Raises in a fresh interpreter, shifting where small objects land between
# them as real work does; counts the blocks allocated in the raising call that
# are still alive afterwards.  A name looked up by a new string each time would
# leave one behind in the interpreter's type-lookup cache per raise, up to its
# 4096 entries (the leak loop empties that cache before its readings).
_RAISES = """
import gc, sys, tracemalloc
sys.path[:0] = {path!r}
import _ck as ck, fakep11
fake = fakep11.Fake({fake!r})
fake.reset()
ck.OpenLibrary({fake!r})
fake.quiet(True)
fake.rv("GetInfo", {code})
ring = [None] * 64

def raise_some(count):
    for i in range(count):
        ring[i % 64] = "x" * (i % 40)
        try:
            ck.GetInfo()  # the raising line
        except ck.CryptokiException:
            pass

raise_some(200)
sys._clear_type_cache()
tracemalloc.start()
raise_some(2000)
gc.collect()
snapshot = tracemalloc.take_snapshot()
print(sum(s.count for s in snapshot.statistics("lineno")
          if s.traceback[0].lineno == raise_some.__code__.co_firstlineno + 4))
"""


@pytest.mark.parametrize("code", [0x3, 0x9], ids=["described", "undescribed"])
def test_raising_a_code_parks_nothing_in_the_interpreter(ck, fake_paths, code):
    path = [os.path.dirname(__file__)] + [p for p in sys.path if p]
    done = subprocess.run([sys.executable, "-c", _RAISES.format(path=path, fake=fake_paths[0],
                                                                code=code)],
                          capture_output=True, text=True, check=True)
    assert int(done.stdout) < 4  # blocks the raises left alive
