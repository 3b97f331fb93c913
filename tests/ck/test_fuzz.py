"""Fuzzing with hypothesis: whatever a script passes, the module raises one of
the described exceptions with its described text, or hands the provider
exactly the records the arguments describe and returns the right result.

Drawn: templates (any nesting of lists and tuples, ints of every size, bytes,
bytearray, memoryview, arrays, str, None, floats, objects carrying
__number__inst with odd __bytes__), mechanism dictionaries (and what is not
one), attribute answers of the provider (lengths beyond the buffer, odd
integer widths, CK_UNAVAILABLE_INFORMATION), and argument tuples of wrong
kinds and sizes for every function.  The model they are judged by is in
tests/strategies.py.  After a refused conversion the provider must not have
been called at all: it never sees a half-built template.  A fixed batch of
each also runs inside the leak harness.

CK_FUZZ_EXAMPLES sets the examples per test (default 100, drawn the same way
on every run; set explicitly, the draws are fresh each run).  A long campaign
(about 67 times CK_FUZZ_EXAMPLES examples in all) is one command:

    CK_FUZZ_EXAMPLES=15000 python3 -m pytest tests/test_fuzz.py -p no:cacheprovider -q

and reports the examples it ran at the end.
"""
import os

import pytest
from hypothesis import assume, given
from hypothesis import strategies as st

import calls
import leakcheck
import strategies
from fuzzing import EXAMPLES, FUZZ, RAN, register_report


@pytest.fixture(scope="module", autouse=True)
def report_examples(request):
    register_report(request.config)


def _judged(ck, fake, target, row, args, answers=None):
    RAN[target] += 1
    problem = strategies.judge(ck, fake, row, args, answers)
    assert problem is None, "%s%s: %s" % (row.name, strategies.short(args), problem)


@FUZZ
@given(example=strategies.template_example())
def test_templates(ck, fake, example):
    _judged(ck, fake, "templates", *example)


@FUZZ
@given(example=strategies.read_back_example())
def test_attributes_read_back(ck, fake, example):
    args, answers = example
    _judged(ck, fake, "read-back", calls.BY_NAME["GetAttributeValue"], args, answers)


@FUZZ
@given(example=strategies.mechanism_example())
def test_mechanisms(ck, fake, example):
    _judged(ck, fake, "mechanisms", *example)


@pytest.mark.parametrize("row", strategies.ARGUMENT_ROWS, ids=str)
@FUZZ
@given(data=st.data())
def test_argument_tuples(ck, fake, row, data):
    args = data.draw(strategies.argument_tuples(row), label="args")
    assume(strategies.affordable(row, args))
    _judged(ck, fake, "arguments", row, args)


# Found by a long campaign, judged by the same model as every draw: a str that
# is no UTF-8 must fail where the parser meets it, not before the refusal of
# an earlier argument, of the count, or of a str where no text belongs.
FOUND = [
    pytest.param("SetPIN", (None, b"old", "\ud800"), id="text-after-a-refused-handle"),
    pytest.param("SignRecover", (-2**31 - 1, "\ud800"), id="text-after-an-overflowing-handle"),
    pytest.param("VerifyFinal", ("\ud800", b"signature"), id="text-as-the-session"),
    pytest.param("UnwrapKey", (calls.S, "\ud800", 7, b"wrapped", None),
                 id="text-as-the-mechanism"),
    pytest.param("UnwrapKey", (calls.S, calls.RSA_PKCS, 7, b"wrapped", "\ud800"),
                 id="text-as-the-template"),
    pytest.param("EncryptUpdate", (calls.S, b"data", "\ud800"), id="text-one-too-many"),
]


@pytest.mark.parametrize("name, args", FOUND)
def test_cases_a_long_campaign_found(ck, fake, name, args):
    _judged(ck, fake, "found", calls.BY_NAME[name], args)


@FUZZ
@given(args=strategies.library_arguments)
def test_open_library_arguments(ck, fake, args):
    RAN["library"] += 1
    problem = strategies.judge_library(ck, args)
    assert problem is None, "OpenLibrary%s: %s" % (strategies.short(args), problem)


def test_a_fuzz_batch_leaves_nothing_behind(ck, fake_paths):
    """The same kinds of draws, a fixed batch of each, run over and over in the
    leak harness: no growth of the C heap, traced memory or any reference
    count of anything drawn, and every example still judged right."""
    runs = max(4, leakcheck.loops_default() // 10)
    job = {"kind": "fuzz", "examples": min(EXAMPLES, 100), "loops": runs, "warm": 2,
           "paths": fake_paths}
    reports = leakcheck.run_child(job, os.path.dirname(fake_paths[0]))
    slack = 8 * leakcheck.loops_default()
    bad = []
    for r in reports:
        if r["verdict"]:
            bad.append("%s: %s" % (r["case"], r["verdict"]))
        for reading in ("heap", "traced"):
            if leakcheck.leaking(r[reading], slack):
                bad.append("%s: %s grew by %d, then %d bytes" % ((r["case"], reading)
                                                                 + tuple(r[reading])))
        if r["refs"]:
            bad.append("%s: reference counts moved: %r" % (r["case"], r["refs"]))
    assert not bad, "\n".join(bad)
