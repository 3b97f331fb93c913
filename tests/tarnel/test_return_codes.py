"""Every return code at every provider call of each operation of the Pythonic layer
(the table of tests/support/tarnelcalls.py, on the fake provider): the class the low
level raises for it, `.code`, `.function` (the call that answered), a one-line message
that names the code and carries the layer's advice where it has some, and the library
working again right afterwards.  A few codes mean something at one call, and the layer
acts on them instead of raising (MEANINGS)."""
import pytest

import llcalls
import tarnelcalls
from tarnel import CKR, lowlevel
from tarnel._advice import ADVICE

VENDOR = [0x80000000, 0x80000001, 0xFFFFFFFF]
CODES = llcalls.return_codes() + VENDOR

OUTPUTS = {"C_GetSlotList", "C_GetMechanismList", "C_GetAttributeValue", "C_FindObjects",
           "C_Sign", "C_SignFinal", "C_Encrypt", "C_EncryptUpdate", "C_EncryptFinal",
           "C_Decrypt", "C_DecryptUpdate", "C_DecryptFinal", "C_Digest", "C_DigestFinal",
           "C_WrapKey", "C_EncryptMessage", "C_GetInterfaceList"}

# (function, code): what the layer does with it instead of raising it.
MEANINGS = {
    # the low level grows its buffer and asks again
    **{(fn, CKR.BUFFER_TOO_SMALL): "asked again" for fn in OUTPUTS},
    # readings of an attribute: the value is sensitive, or not one of this object's
    ("C_GetAttributeValue", CKR.ATTRIBUTE_SENSITIVE): "read as SENSITIVE",
    ("C_GetAttributeValue", CKR.ATTRIBUTE_TYPE_INVALID): "read as INVALID",
    # logged in already by another user of the provider in this process
    ("C_Login", CKR.USER_ALREADY_LOGGED_IN): "shared",
    # no OS locking: every call serialised; initialised by another user in the process
    ("C_Initialize", CKR.CANT_LOCK): "serialised",
    ("C_Initialize", CKR.CRYPTOKI_ALREADY_INITIALIZED): "shared",
}
GONE = (CKR.TOKEN_NOT_PRESENT, CKR.TOKEN_NOT_RECOGNIZED, CKR.SLOT_ID_INVALID, CKR.DEVICE_REMOVED)


def meaning(row, fn, code):
    """What the operation does with `code` from `fn`, if it does not raise it."""
    found = MEANINGS.get((fn, code))
    if found is None and row.name == "Library.tokens" and fn == "C_GetTokenInfo" and \
            code in GONE:
        found = "the token is left out: taken away since the slot list was made"
    if found is None and row.name == "PublicKey.verify_many" and fn == "C_Verify" and \
            code in (CKR.SIGNATURE_INVALID, CKR.SIGNATURE_LEN_RANGE):
        found = "False for that input"
    if found is None and row.name in ("PublicKey.verify", "PublicKey.verify-parts") and \
            fn.startswith("C_Verify") and code == CKR.SIGNATURE_LEN_RANGE:
        found = "raised as Esignature_invalid"
    return found


def wrong_with(e, code, fn):
    wrong = llcalls.wrong_with_raised(lowlevel, e, code, fn)
    message = str(e)
    if code in ADVICE and ADVICE[code] not in message:
        wrong.append("no advice in %r" % message)
    if not secret_free(e):
        wrong.append("a secret in %r" % message)
    return wrong


def secret_free(e):
    """No PIN and no data the operations were given (the table's PINs and plaintext)."""
    shown = str(e) + repr(e) + repr(e.args)
    return all(s not in shown for s in (tarnelcalls.PIN, tarnelcalls.SO_PIN,
                                        tarnelcalls.SECRET.decode(), tarnelcalls.SECRET.hex()))


@pytest.mark.parametrize("name", tarnelcalls.names())
def test_every_code_at_every_call(tarnel_world, name):
    world = tarnel_world
    row = tarnelcalls.by_name(name)
    wrong = []
    for fn, nth in row.swept(world):
        for code in CODES:
            world.prepare(row)
            world.fake.rv(fn, code, nth=nth)
            try:
                result = row.run(world)
            except lowlevel.CryptokiException as e:
                if meaning(row, fn, code) == "raised as Esignature_invalid":
                    problems = wrong_with(e, CKR.SIGNATURE_INVALID, fn)
                    if "CKR_SIGNATURE_LEN_RANGE" not in str(e):
                        problems.append("the message %r hides the token's answer" % str(e))
                else:
                    problems = wrong_with(e, code, fn)
                wrong += ["%s%d %#x: %s" % (fn, nth, code, w) for w in problems]
            except Exception as e:  # noqa: BLE001 - reported below
                wrong.append("%s%d %#x raised %r" % (fn, nth, code, e))
            else:
                if meaning(row, fn, code) is None:
                    wrong.append("%s%d %#x returned %r" % (fn, nth, code, result))
            world.prepare(row)
            result = row.run(world)
            if not row.ok(result):
                wrong.append("after %s%d %#x the operation returned %r" % (fn, nth, code, result))
    assert not wrong, "\n".join(wrong)


@pytest.mark.parametrize("name", [r.name for r in tarnelcalls.rows() if r.bad])
def test_refused_arguments_show_no_secret(tarnel_world, name):
    row = tarnelcalls.by_name(name)
    for label, run, exc in row.bad:
        tarnel_world.prepare(row)
        with pytest.raises(tarnelcalls.exception_class(exc)) as raised:
            run(tarnel_world)
        assert secret_free(raised.value), (label, raised.value)
