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


# ---- the codes a method answers itself --------------------------------------------


@pytest.mark.parametrize("code, marker", [(llcalls.CKR_ATTRIBUTE_SENSITIVE, "SENSITIVE"),
                                          (llcalls.CKR_ATTRIBUTE_TYPE_INVALID, "INVALID")])
def test_one_unreadable_attribute_leaves_the_others_readable(lowlevel, lib, provider, code,
                                                             marker):
    provider.attribute(llcalls.VALUE, b"value")
    provider.attribute(llcalls.ID, b"id")
    provider.rv("GetAttributeValue", code)  # LABEL the fake does not have
    values = lib.GetAttributeValue(llcalls.S, 1, [llcalls.VALUE, llcalls.LABEL, llcalls.ID])
    assert values == [b"value", getattr(lowlevel, marker), b"id"]
    assert len(provider.log()) == 2


@pytest.mark.parametrize("flags, timeout", [(llcalls.CKF_DONT_BLOCK, None), (0, 5.0)],
                         ids=["polled", "waited"])
def test_no_slot_event_is_none(lib, provider, flags, timeout):
    provider.rv("WaitForSlotEvent", llcalls.CKR_NO_EVENT)
    assert lib.WaitForSlotEvent(flags, timeout) is None


# CKR_SESSION_CLOSED, CKR_SESSION_HANDLE_INVALID: the session is gone; CKR_GENERAL_ERROR: open still
@pytest.mark.parametrize("code, gone", [(0xB0, True), (0xB3, True), (0x5, False)])
def test_a_session_the_provider_no_longer_has_is_forgotten(lowlevel, lib, provider, code, gone):
    import gc

    def notify(session, event):
        pass

    session = lib.OpenSession(1, 0, notify)
    assert notify in gc.get_referents(lib)
    provider.rv("CloseSession", code)
    with pytest.raises(lowlevel.CryptokiException) as raised:
        lib.CloseSession(session)
    assert raised.value.code == code
    assert (notify not in gc.get_referents(lib)) is gone
