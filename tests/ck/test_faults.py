"""Fault sweep: every return code, described or not, answered by every provider
call of every function, at the size query and at the second call alone.

Each must raise the code's own class with its description (the class name
where it has none) or, for a code the table lacks, CryptokiException with the
code written by the to-host rule; no call of that member may follow the
failing one; and the same function works again right afterwards.  That no
raise leaks is the leak loop's part (tests/test_leaks.py runs one code of each
way of raising at each of these calls).
"""
import pytest

import calls

UNKNOWN = [
    0x130, 0x80000001, 0x8000ABCD, 0xFFFFFFFE, 0xFFFFFFFF,
    2**32, 2**32 + 3, 2**32 + 0x80000000,  # a table value in the low 32 bits only
    2**63, 2**64 - 2**31 - 1, 2**64 - 2**31, 2**64 - 2, 2**64 - 1,
]

SWEEP = [
    pytest.param(row, member, nth, id="%s-%s" % (row.name, label))
    for row in calls.ROWS
    for member, nth, label in calls.provider_calls(row)
]


def _codes(ck):
    return sorted(v & calls.ULONG_MAX for k, v in ck.CKR.items()
                  if isinstance(k, str) and v) + UNKNOWN


def expected(ck, code):
    """The class and the message a code raises."""
    name = ck.CKR.get(calls.to_host(code)) if code <= 0xFFFFFFFF else None
    if name is None:
        return ck.CryptokiException, (
            "This function returned an unknown error code (%d)\n" % calls.to_host(code))
    cls = getattr(ck, "E" + name.lower())
    return cls, cls.__doc__ if isinstance(cls.__doc__, str) else cls.__name__


@pytest.mark.parametrize("row, member, nth", SWEEP)
def test_every_code_at_every_call(ck, fake, row, member, nth):
    wrong = []
    for code in _codes(ck):
        row.prepare(fake)
        fake.rv(member, code, nth=nth)
        cls, message = expected(ck, code)
        try:
            result = row.run(ck)
        except ck.CryptokiException as e:
            if type(e) is not cls or e.args != (message,):
                wrong.append("%#x raised %r" % (code, e))
        else:
            wrong.append("%#x returned %r" % (code, result))
        if fake.calls(member) != nth + 1:
            wrong.append("%#x: %s called %d times" % (code, member, fake.calls(member)))
        row.prepare(fake)
        result = row.run(ck)
        if not row.result_ok(result):
            wrong.append("after %#x the function returned %r" % (code, result))
    assert not wrong, "\n".join(wrong)


def test_every_code_from_the_entry_point(ck, fake, fake_paths):
    wrong = []
    for code in _codes(ck):
        ck.CloseLibrary()
        fake.getlist(code, store=False)
        cls, message = expected(ck, code)
        try:
            ck.OpenLibrary(fake_paths[0])
        except ck.CryptokiException as e:
            if type(e) is not cls or e.args != (message,):
                wrong.append("%#x raised %r" % (code, e))
        else:
            wrong.append("%#x opened the library" % code)
        with pytest.raises(RuntimeError, match="^No library opened!$"):
            ck.GetInfo()  # loaded without a list
        fake.getlist(0)
        ck.OpenLibrary(fake_paths[0])
        if ck.GetInfo()["cryptokiVersion"] != (2, 11):
            wrong.append("after %#x the library does not answer" % code)
    assert not wrong, "\n".join(wrong)
