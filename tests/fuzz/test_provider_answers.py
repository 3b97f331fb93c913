"""Provider answers, fuzzed: for each method of tarnel.lowlevel (the table of
tests/support/llcalls.py), the fake answers its calls with drawn return codes, output
lengths of every size (none, too short, past the buffer, past what memory can hold),
outputs of any length, list counts, and parameter write-backs (also past their
field).  Whatever it answers, the method returns, or raises CryptokiException (a
provider's code names the call that answered it; a provider at fault has .code None)
or MemoryError; nothing else, no crash, and the library works right afterwards."""
from hypothesis import given
from hypothesis import strategies as st

import llcalls
from fuzzing import FUZZ, RAN
from tarnel import lowlevel

CODES = llcalls.return_codes() + [0x80000001, llcalls.ULONG_MAX]
LENGTHS = st.one_of(st.integers(0, 2100), st.sampled_from(
    [llcalls.STACK_ROOM - 1, llcalls.STACK_ROOM, llcalls.STACK_ROOM + 1, llcalls.BATCH_ROOM + 1,
     2**20 + 7, 2**31, 2**60, llcalls.ULONG_MAX, llcalls.UNAVAILABLE - 1]))
# Rows whose method changes the library's own state are left to their own tests.
ROWS = [r for r in llcalls.ROWS if r.name not in ("Initialize", "Finalize", "WaitForSlotEvent")]
# Records holding the provider's own pointers (interface names and lists): drawn bytes
# there would be wild pointers, which no caller can tell from real ones.
POINTERS = {"C_GetInterfaceList", "C_GetInterface"}


@st.composite
def answers(draw, example):
    """A plan: what the fake does at some of the example's calls."""
    positions = example.positions()
    steps = []
    for _ in range(draw(st.integers(0, 3))):
        call, nth = draw(st.sampled_from(positions))
        what = draw(st.sampled_from(["rv", "length"] if call.member in POINTERS else
                                    ["rv", "length", "output", "list"]))
        if what == "rv":
            steps.append(("rv", call.member, draw(st.sampled_from(
                CODES + [llcalls.CKR_BUFFER_TOO_SMALL] * 8)), nth))
        elif what == "length":
            steps.append(("length", call.member, draw(LENGTHS), nth))
        elif what == "output":
            steps.append(("output", call.member, draw(st.binary(max_size=3000)), nth))
        else:
            steps.append(("output", call.member, draw(st.lists(
                st.integers(0, llcalls.ULONG_MAX), max_size=70)), nth))
    if draw(st.booleans()):
        steps.append(("write_back", draw(st.booleans())))
    return steps


def apply(fake, steps):
    for step in steps:
        if step[0] == "write_back":
            fake.write_back(True, overlong=step[1])
        else:
            kind, member, value, nth = step
            getattr(fake, kind)(member, value, nth=nth)


@st.composite
def examples(draw):
    row = draw(st.sampled_from(ROWS))
    example = draw(st.sampled_from(row.examples))
    return row, example, draw(answers(example))


@FUZZ
@given(drawn=examples())
def test_whatever_the_provider_answers(ll_library, drawn):
    provider, lib = ll_library
    row, example, steps = drawn
    if lib.version < row.since:
        return
    RAN["ll-provider-answers"] += 1
    row.prepare(provider, example)
    apply(provider, steps)
    members = set(example.members())
    try:
        result = row.call(lib, example)
    except lowlevel.CryptokiException as e:
        code, function = getattr(e, "code", "missing"), getattr(e, "function", "missing")
        assert code is None or isinstance(code, int), (row, steps, e)
        assert function in members, (row, steps, e)
        assert str(e).startswith(function + ": ") and "\n" not in str(e), (row, steps, e)
    except MemoryError:
        pass
    else:
        row.undo(lib, result)
    provider.release()
    row.prepare(provider, example)
    again = row.run(lib, example)
    assert example.result_ok(again), (row, steps, again)
