"""The README's guide, run as written against SoftHSM2, and its statements that a test
can hold to what _ck and the project really do.

The ```python blocks are taken from the README itself, so the text a reader copies is
the text under test.  Each section runs with `_ck` imported and the names it leaves to
the reader (`s`, `slot`, `obj`, ...) prepared on a throwaway token of its own.
"""
import pathlib
import tomllib

import pytest
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import padding, rsa

from readme import README, python_blocks, section
from softhsm import SO_PIN, USER_PIN, init_token, slot_of

ROOT = pathlib.Path(__file__).resolve().parents[2]
SOFTHSM_PATH = "/usr/lib/softhsm/libsofthsm2.so"  # the one "A first script" names


# The guide of _ck, and that of tarnel.lowlevel, which runs beside _ck on its SoftHSM2.
BLOCKS = python_blocks(section("_ck: the one-for-one interface")
                       + section("tarnel.lowlevel: the whole standard"))


def rsa_pair(ck, s, label):
    from number import number

    CKA = ck.CKA
    return ck.GenerateKeyPair(
        s, {"mechanism": ck.CKM["RSA_PKCS_KEY_PAIR_GEN"]},
        [(CKA["MODULUS_BITS"], 2048), (CKA["PUBLIC_EXPONENT"], number(65537)),
         (CKA["VERIFY"], True), (CKA["ENCRYPT"], True), (CKA["LABEL"], label)],
        [(CKA["SIGN"], True), (CKA["DECRYPT"], True), (CKA["LABEL"], label)])


def free_slot(ck):
    return next(slot for slot in ck.GetSlotList(1)
                if not ck.GetTokenInfo(slot)["flags"] & ck.CKF["TOKEN_INITIALIZED"])


def new_token(ck, label):
    """The slot of a new token `label`; SoftHSM2 finds tokens when it is initialised."""
    ck.Finalize()
    init_token(label)
    ck.Initialize()
    return slot_of(ck, label)


def on_token(ck, label, login=True):
    """A read/write session on a new token `label`, logged in as user if asked."""
    s = ck.OpenSession(new_token(ck, label), ck.CKF["RW_SESSION"])
    if login:
        ck.Login(s, ck.CKU["USER"], USER_PIN)
    return s


def signing(ck):
    s = on_token(ck, "readme-signing")
    public_key, private_key = rsa_pair(ck, s, "signer")
    return {"s": s, "data": b"signed by the README", "public_key": public_key,
            "private_key": private_key}


def templates(ck):
    s = on_token(ck, "readme-templates")
    return {"s": s, "obj": rsa_pair(ck, s, "my key")[1]}


def tokens(ck):
    return {"slot": free_slot(ck), "so_pin": SO_PIN, "user_pin": USER_PIN,
            "new_pin": b"a new user PIN"}


def public_key_of(ck, s, key):
    (_, n), (_, e) = ck.GetAttributeValue(
        s, key, [(ck.CKA["MODULUS"], None), (ck.CKA["PUBLIC_EXPONENT"], None)])
    return rsa.RSAPublicNumbers(int(e), int(n)).public_key()


def check_templates(ck, names):
    (label, klass, modulus) = names["attrs"]
    assert label == (ck.CKA["LABEL"], b"my key") and klass == (ck.CKA["CLASS"], ck.CKO["PRIVATE_KEY"])
    assert modulus[1].bit_length() == 2048


def check_signing(ck, names):
    # An independent verdict on the signature the README's code made.
    public_key_of(ck, names["s"], names["public_key"]).verify(
        names["signature"], names["data"], padding.PKCS1v15(), hashes.SHA1())


def check_objects(ck, names):
    assert names["h"] in names["found"] and names["copy"] in names["found"]


def check_keys(ck, names):
    CKA = ck.CKA
    kind = ck.GetAttributeValue(names["s"], names["again"], [(CKA["CLASS"], None),
                                                             (CKA["KEY_TYPE"], None)])
    assert kind == [(CKA["CLASS"], ck.CKO["SECRET_KEY"]), (CKA["KEY_TYPE"], ck.CKK["DES"])]
    assert len(names["nonce"]) == 16


def check_tokens(ck, names):
    s = ck.OpenSession(names["slot"], 0)
    ck.Login(s, ck.CKU["USER"], names["new_pin"])
    assert ck.GetTokenInfo(names["slot"])["label"] == b"my token".ljust(32)


def lowlevel_session(ck):
    """A tarnel.lowlevel Library on the bound SoftHSM2, with a logged-in session."""
    import softhsm
    from tarnel import CKF, CKU, lowlevel

    slot = new_token(ck, "readme-lowlevel")
    lib = lowlevel.Library(softhsm.library())
    lib.Initialize()  # already initialised by _ck: accepted, and left to it
    s = lib.OpenSession(slot, CKF.RW_SESSION)
    lib.Login(s, CKU.USER, USER_PIN)
    return {"lib": lib, "s": s}


def check_lowlevel_attributes(ck, names):
    from tarnel import CKA, CKK, CKM

    assert names["attrs"][:4] == ["wrapping key", 32, {CKA.KEY_TYPE: CKK.GENERIC_SECRET, CKA.EXTRACTABLE: True},
                                  [CKM.AES_KEY_WRAP, CKM.AES_KEY_WRAP_PAD]]


# (heading, whether the guide has bound and initialised SoftHSM2 by then, the names it
# leaves to the reader, a check of what the code left behind)
SECTIONS = [
    ("A first script", False, None, None),
    ("Binding a provider", False, None, None),
    ("Slots, tokens and mechanisms", True, None, None),
    ("Tokens, PINs, sessions and login", True, tokens, check_tokens),
    ("Attribute templates", True, templates, check_templates),
    ("Objects and searching", True, lambda ck: {"s": on_token(ck, "readme-objects")},
     check_objects),
    ("Signing, verifying, encrypting", True, signing, check_signing),
    ("Keys and random numbers", True, lambda ck: {"s": on_token(ck, "readme-keys")},
     check_keys),
    ("Errors and the exception classes", True,
     lambda ck: {"s": on_token(ck, "readme-errors", login=False)}, None),
    ("Constants of the whole standard", True, None, None),
    ("Notifications", True, lambda ck: {"slot": new_token(ck, "readme-notifications")}, None),
    ("Mechanisms", True, None, None),
    ("Attributes and templates", True, lowlevel_session, check_lowlevel_attributes),
]


def test_every_section_with_code_is_run():
    assert sorted(BLOCKS) == sorted(title for title, *_ in SECTIONS)


@pytest.mark.parametrize("title, bound, given, check", SECTIONS, ids=[s[0] for s in SECTIONS])
def test_guide_section_runs_on_softhsm(hsm, softhsm_lib, title, bound, given, check):
    ck, code = hsm, BLOCKS[title]
    if SOFTHSM_PATH in code and softhsm_lib != SOFTHSM_PATH:
        pytest.skip("the README's path of SoftHSM2 is not this machine's")
    if not bound:  # the section binds SoftHSM2 itself
        ck.Finalize()
        ck.CloseLibrary()
    names = {"_ck": ck, "path": softhsm_lib, **(given(ck) if given else {})}
    exec(compile(code, "README.md: " + title, "exec"), names)
    if check:
        check(ck, names)


def test_the_wheel_is_named_as_the_readme_says():
    project = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]
    assert "`%s-%s-cp311-abi3-linux_x86_64.whl`" % (project["name"], project["version"]) in README


# A malformed item of each kind, second after a sound one; the types are LABEL (3),
# CLASS (0), MODULUS (288), START_DATE (272) and OWNER (132), which takes None only.
MALFORMED = [
    [3, b"x"], (3.0, b"x"), (2**64, b"x"), (3, 5), (0, b"x"), (0, 2**64), (288, 5),
    (272, "today"), (132, b"x"),
]


@pytest.mark.parametrize("item", MALFORMED, ids=repr)
def test_the_readme_quotes_each_malformed_item_message(ck, fake, item):
    with pytest.raises(Exception) as raised:
        ck.CreateObject(1, [(ck.CKA["LABEL"], b"fine"), item])
    error = raised.value
    assert '`%s("%s")`' % (type(error).__name__, error) in README
    assert fake.log() == []  # refused before any provider call
