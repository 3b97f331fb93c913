"""Every method of Library against the fake provider, on its success path:
the result, and the provider calls it made in order with the exact arguments
the provider saw (handles, flags, lengths, bytes, templates, mechanisms,
null pointers for what was left out).  The table is tests/support/llcalls.py.
"""
import pytest

import llcalls

EXAMPLES = [pytest.param(row, example, id="%s-%s" % (row.name, example.label))
            for row in llcalls.ROWS for example in row.examples]


def test_the_table_has_every_method(lowlevel):
    methods = {name for name in dir(lowlevel.Library)
               if name[0].isupper() and callable(getattr(lowlevel.Library, name))}
    assert methods == set(llcalls.BY_NAME)
    assert len(methods) == 108  # every function of 3.2 but C_GetFunctionList, and the batches


@pytest.mark.parametrize("row, example", EXAMPLES)
def test_success(lib, provider, require, row, example):
    require(row)
    row.prepare(provider, example)
    result = row.call(lib, example)
    log = provider.log()
    try:
        assert example.result_ok(result), "returned %r, not %r" % (result, example.result)
        assert not llcalls.log_matches(log, example.calls)
    finally:
        row.undo(lib, result)


@pytest.mark.parametrize("row", llcalls.ROWS, ids=str)
def test_arguments_by_name(lib, provider, require, row):
    require(row)
    example = row.fullest
    names = [name for name, _ in row.params]
    row.prepare(provider, example)
    result = row.call(lib, example, args=(), kwargs=dict(zip(names, example.args)))
    try:
        assert example.result_ok(result), result
        assert not llcalls.log_matches(provider.log(), example.calls)
    finally:
        row.undo(lib, result)
