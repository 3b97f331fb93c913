"""Leak loop of the Pythonic layer: every operation of tests/support/tarnelcalls.py
on the fake provider, on its success path, each argument it refuses, a code of each
way of raising at each provider call it makes, and each allocation of the low level
failed in turn, many times in a child interpreter (tests/support/leakcheck.py); neither
the interpreter's objects nor the C heap may grow, and the library works afterwards.
CK_LEAK_LOOPS sets the count (tests/ck/test_leaks.py explains the slack)."""
import os

import pytest

import leakcheck
import tarnelcalls

LOOPS = leakcheck.loops_default()
SLACK = 8 * LOOPS


@pytest.mark.parametrize("operation", tarnelcalls.names())
def test_operation_paths_do_not_leak(fake_paths, operation):
    job = {"kind": "tarnel", "operation": operation, "loops": LOOPS, "paths": fake_paths,
           "failalloc": True}
    leakcheck.assert_clean(leakcheck.run_child(job, os.path.dirname(fake_paths[0])), SLACK)
