"""What a method raises: a return code at each of its provider calls, a member
the provider's list lacks, and arguments it refuses.

A code raises `_ck`'s class for a code `_ck` knows, a class of tarnel.lowlevel
for a newer one, CryptokiException itself for vendor and unknown codes; the
error carries `.code`, `.function` (the member that answered: C_SignInit when
the Init of a combined call fails) and a one-line message with the code's name
and number.  No provider call follows the failing one, and the method works
again right afterwards.
"""
import pytest

import llcalls
from llcalls import ULONG_MAX

# Vendor and unknown codes, the widest ones among them; every one of them a
# provider may answer, the one the module once took for a failed allocation too.
UNKNOWN = [0x1FF, 0x0FFF, 0x80000000, 0x80000001, 0xFFFFFFFF, 2**32, 2**32 + 3, 2**63,
           ULONG_MAX - 0x7F, ULONG_MAX]


def codes():
    return llcalls.return_codes() + UNKNOWN


SWEEP = [pytest.param(row, example, k, nth,
                      id="%s-%s-%s%d" % (row.name, example.label, call.member, nth))
         for row in llcalls.ROWS for example in row.examples[:1] + [
             e for e in row.examples if e.label == "combined"]
         for k, (call, nth) in enumerate(example.positions())]


@pytest.mark.parametrize("row, example, k, nth", SWEEP)
def test_every_code_at_every_call(lowlevel, lib, provider, require, row, example, k, nth):
    require(row)
    call = example.calls[k]
    wrong = []
    for code in codes():
        if code in call.absorbs:
            continue
        row.prepare(provider, example)
        provider.rv(call.member, code, nth=nth)
        try:
            result = row.call(lib, example)
        except lowlevel.CryptokiException as e:
            wrong += ["%#x: %s" % (code, w) for w in llcalls.wrong_with_raised(lowlevel, e, code, call.member)]
            if row.name in llcalls.BATCHES and getattr(e, "index", None) != k // 2:
                wrong.append("%#x: .index %r" % (code, getattr(e, "index", None)))
        except Exception as e:  # noqa: BLE001 - reported below
            wrong.append("%#x raised %r" % (code, e))
        else:
            row.undo(lib, result)
            wrong.append("%#x returned %r" % (code, result))
        made = [entry["fn"] for entry in provider.log()]
        if made != [c.member for c in example.calls[:k + 1]]:
            wrong.append("%#x: the provider saw %s" % (code, made))
        row.prepare(provider, example)
        result = row.run(lib, example)
        if not example.result_ok(result):
            wrong.append("after %#x the method returned %r" % (code, result))
    assert not wrong, "\n".join(wrong)


def test_one_class_for_each_code(lowlevel):
    """_ck's own classes for the codes it knows, tarnel's of the same form for the others."""
    import _ck
    import tarnel

    old = {name for name in _ck.CKR if isinstance(name, str)}
    for name in vars(tarnel.CKR):
        if name in ("OK", "VENDOR_DEFINED"):
            continue
        cls = getattr(lowlevel, "E" + name.lower())
        if name in old:
            assert cls is getattr(_ck, "E" + name.lower())
        else:
            assert issubclass(cls, lowlevel.CryptokiException) and cls.__module__ == "tarnel"
            assert cls is getattr(tarnel, "E" + name.lower(), cls)


# ---- a member the provider's list lacks --------------------------------------------

MEMBERS = [pytest.param(row, example, member, id="%s-%s-%s" % (row.name, example.label, member))
           for row in llcalls.ROWS for example in row.examples
           if example.label in ("main", "combined") for member in example.members()]


def _null(provider, member):
    """Takes member out of the fake's lists; one the fake does not know is absent anyway."""
    try:
        provider.calls(member)
    except ValueError:
        return
    provider.null(member)


@pytest.mark.parametrize("row, example, member", MEMBERS)
def test_a_missing_member_is_not_called(lowlevel, provider, open_library, row, example, member):
    _null(provider, member)
    lib = open_library()
    if lib.version >= row.since:  # else the fake has no plans for it either
        row.prepare(provider, example)
    _null(provider, member)  # the reset restored the fake's own list, not the library's copy
    with pytest.raises(lowlevel.Efunction_not_supported) as raised:
        row.call(lib, example)
    assert raised.value.code == llcalls.CKR_FUNCTION_NOT_SUPPORTED
    assert raised.value.function == member
    assert str(raised.value).startswith(member + ": CKR_FUNCTION_NOT_SUPPORTED (0x54)")
    assert provider.log() == []


def test_newer_methods_on_an_older_list(lowlevel, provider, open_library):
    """On a 2.x list every method of 3.0 and 3.2 raises, the provider unasked."""
    if hasattr(provider, "clear_interfaces"):
        provider.clear_interfaces()  # no interfaces: the 2.x list of C_GetFunctionList
    lib = open_library()
    assert lib.version < (3, 0)
    wrong = []
    for row in llcalls.ROWS:
        if row.since < (3, 0):
            continue
        try:
            row.call(lib)
        except lowlevel.Efunction_not_supported as e:
            if e.function != row.main.calls[0].member:
                wrong.append("%s: .function %r" % (row.name, e.function))
        else:
            wrong.append("%s returned" % row.name)
    assert not wrong and provider.log() == []


# ---- arguments ---------------------------------------------------------------------


@pytest.mark.parametrize("row", llcalls.ROWS, ids=str)
def test_refused_arguments_reach_no_provider(lib, provider, row):
    """Refused before any provider call, whatever the list offers."""
    wrong = []
    for label, args, kwargs, exc in row.bad_args():
        provider.clear_log()
        try:
            result = row.call(lib, args=args, kwargs=kwargs)
        except exc:
            pass
        except Exception as e:  # noqa: BLE001 - reported below
            wrong.append("%s raised %r, not %s" % (label, e, exc.__name__))
        else:
            row.undo(lib, result)
            wrong.append("%s returned %r" % (label, result))
        if provider.log():
            wrong.append("%s reached %s" % (label, [e["fn"] for e in provider.log()]))
    assert not wrong, "\n".join(wrong)


SINGLE_PART = [("Encrypt", (b"data",)), ("Decrypt", (b"data",)), ("Sign", (b"data",)),
               ("SignRecover", (b"data",)), ("VerifyRecover", (b"sig",)),
               ("Verify", (b"data", b"sig"))]


@pytest.mark.parametrize("name, inputs", SINGLE_PART, ids=[n for n, _ in SINGLE_PART])
def test_a_single_part_call_takes_its_mechanism_and_key_together(lib, provider, name, inputs):
    """A key alone would be dropped without a word and the call go to whatever
    operation the session has; a mechanism alone has nothing to start with."""
    session = llcalls.S
    for kwargs, message in [({"key": llcalls.KEY}, "a key needs a mechanism"),
                            ({"mechanism": llcalls.MECH}, "a mechanism needs a key")]:
        provider.clear_log()
        with pytest.raises(TypeError, match=message):
            getattr(lib, name)(session, *inputs, **kwargs)
        assert provider.log() == []


def test_a_closed_library_refuses_every_method(lowlevel, lib, provider):
    lib.close()
    wrong = []
    for row in llcalls.ROWS:
        try:
            row.call(lib)
        except ValueError as e:
            if str(e) != "the library is closed":
                wrong.append("%s: %r" % (row.name, e))
        else:
            wrong.append("%s returned" % row.name)
    assert not wrong and provider.log() == []
