"""Leak loop: every method of tarnel.lowlevel, on each example of its success
path and on its error paths, many times in a child interpreter
(tests/support/leakcheck.py); neither the interpreter's objects nor the C heap
may grow.

Paths per method: every example of the table; every refused argument tuple; a
code of each way of raising at each provider call; each member missing from
the provider's list; for outputs, a buffer grown, a provider reporting more
than the buffer and a length that cannot be had; and each allocation of the
success path, failed one at a time by a preloaded calloc.  CK_LEAK_LOOPS sets
the count as for _ck's loop (tests/ck/test_leaks.py explains the slack).
"""
import os

import pytest

import leakcheck
import llcalls

LOOPS = leakcheck.loops_default()
SLACK = 8 * LOOPS


@pytest.mark.parametrize("row", llcalls.ROWS, ids=str)
def test_method_paths_do_not_leak(require, fake_paths, row):
    require(row)
    job = {"kind": "lowlevel", "method": row.name, "loops": LOOPS, "paths": fake_paths,
           "failalloc": True}
    leakcheck.assert_clean(leakcheck.run_child(job, os.path.dirname(fake_paths[0])), SLACK)
