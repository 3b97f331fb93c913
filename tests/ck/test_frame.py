"""The module frame: function table, guard, error reporting, the number companion."""
import os
import subprocess
import sys
import textwrap

import pytest

from records import CK_INFO, put_text, raw

PROVIDER_FUNCTIONS = (
    "Initialize Finalize GetInfo GetFunctionList GetSlotList GetSlotInfo GetTokenInfo "
    "GetMechanismList GetMechanismInfo InitToken InitPIN SetPIN OpenSession CloseSession "
    "CloseAllSessions GetSessionInfo Login Logout CreateObject CopyObject DestroyObject "
    "GetObjectSize GetAttributeValue SetAttributeValue FindObjectsInit FindObjects "
    "FindObjectsFinal EncryptInit Encrypt EncryptUpdate EncryptFinal DecryptInit Decrypt "
    "DecryptUpdate DecryptFinal DigestInit Digest DigestUpdate DigestKey DigestFinal SignInit "
    "Sign SignUpdate SignFinal SignRecoverInit SignRecover VerifyInit Verify VerifyUpdate "
    "VerifyFinal VerifyRecoverInit VerifyRecover DigestEncryptUpdate DecryptDigestUpdate "
    "SignEncryptUpdate DecryptVerifyUpdate GenerateKey GenerateKeyPair WrapKey UnwrapKey "
    "DeriveKey SeedRandom GenerateRandom"
).split()


def test_function_table_in_order_without_docs(ck):
    functions = [n for n, v in vars(ck).items() if type(v).__name__ == "builtin_function_or_method"]
    assert functions == PROVIDER_FUNCTIONS + ["OpenLibrary", "CloseLibrary"]
    assert ck.__doc__ is None
    assert all(getattr(ck, n).__doc__ is None for n in functions)


@pytest.mark.parametrize("name", PROVIDER_FUNCTIONS)
@pytest.mark.parametrize("args", [(), ("not", "the", "arguments", None, 1.5)])
def test_guard_comes_before_the_arguments(ck, name, args):
    ck.CloseLibrary()
    with pytest.raises(RuntimeError, match="^No library opened!$"):
        getattr(ck, name)(*args)


@pytest.mark.parametrize(
    "rv, cls, message",
    [
        (0x3, "Eslot_id_invalid", "\nThe specified slot ID is not valid."),
        (0x191, "Ecryptoki_already_initialized",
         "\nThe Cryptoki library has already been initialized (by a previous call to \n"
         "Initialize() which did not have a matching Finalize() call)."),
        (0x80000000, "Evendor_defined", "Evendor_defined"),
        (0x9, "Eneed_to_create_threads", "Eneed_to_create_threads"),
        (0x130, "CryptokiException", "This function returned an unknown error code (304)\n"),
        (0x80000001, "CryptokiException",
         "This function returned an unknown error code (-2147483647)\n"),
        (0xFFFFFFFF, "CryptokiException", "This function returned an unknown error code (-1)\n"),
        (2**32 + 3, "CryptokiException",
         "This function returned an unknown error code (4294967299)\n"),
        (2**64 - 2, "CryptokiException", "This function returned an unknown error code (-2)\n"),
    ],
)
def test_return_codes_raise_their_class(ck, fake, rv, cls, message):
    fake.rv("C_Initialize", rv)
    with pytest.raises(ck.CryptokiException) as info:
        ck.Initialize()
    assert type(info.value) is getattr(ck, cls)
    assert info.value.args == (message,)


def test_doc_read_at_raise_time(ck, fake):
    cls = ck.Ecancel
    saved = cls.__doc__
    try:
        fake.rv("C_Finalize", 0x1)
        cls.__doc__ = "replaced"
        with pytest.raises(ck.Ecancel, match="^replaced$"):
            ck.Finalize()
        cls.__doc__ = 42  # not a text: the class name stands in
        with pytest.raises(ck.Ecancel) as info:
            ck.Finalize()
        assert info.value.args == ("Ecancel",)
    finally:
        cls.__doc__ = saved


def test_raised_class_comes_from_the_table_not_the_attributes(ck, fake):
    original = ck.Eslot_id_invalid
    saved = dict(ck.CKR)
    try:
        ck.Eslot_id_invalid = ValueError
        del ck.Eslot_id_invalid
        ck.CKR.clear()
        fake.rv("C_GetInfo", 3)
        with pytest.raises(original):
            ck.GetInfo()
    finally:
        ck.Eslot_id_invalid = original
        ck.CKR.update(saved)


def test_null_member_is_never_called(ck, fake):
    fake.null("C_GetInfo")
    with pytest.raises(ck.Efunction_not_supported):
        ck.GetInfo()
    assert fake.calls("C_GetInfo") == 0


def _import_with(tmp_path, number_source):
    (tmp_path / "number.py").write_text(textwrap.dedent(number_source))
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(tmp_path)] + [p for p in sys.path if p])
    code = "import _ck\n"
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True)


@pytest.mark.parametrize(
    "source, error",
    [
        ("raise ImportError('no companion here')\n", "ImportError: Can't import module 'number'"),
        ("value = 1\n", "KeyError: \"Class 'number' not found in module 'number'\""),
    ],
)
def test_import_fails_without_the_companion(tmp_path, source, error):
    result = _import_with(tmp_path, source)
    assert result.returncode != 0
    assert result.stderr.strip().splitlines()[-1] == error


def test_number_companion(ck):
    import number

    n = number.number(b"\x00\x01\x00\x01")
    assert isinstance(n, int) and n == 65537
    assert bytes(n) == b"\x00\x01\x00\x01"
    assert repr(n) == "number(0x00010001)"
    assert str(n) == "65537"
    assert bytes(number.number(65537)) == b"\x01\x00\x01"
    assert bytes(number.number(0)) == b"\x00"
    empty = number.number(b"")
    assert empty == 0 and bytes(empty) == b"" and repr(empty) == "number(0x)"
    assert bytes(number.number(bytearray(b"\xff"))) == b"\xff"
    assert hasattr(number.number, "__number__inst") and hasattr(n, "__number__inst")
    with pytest.raises(ValueError):
        number.number(-1)
    with pytest.raises(TypeError):
        number.number("12")
    import pickle

    assert bytes(pickle.loads(pickle.dumps(n))) == bytes(n)


def test_get_info_full_width_fields(ck, fake):
    info = CK_INFO()
    info.cryptokiVersion.major, info.cryptokiVersion.minor = 2, 11
    info.libraryVersion.major, info.libraryVersion.minor = 255, 0
    put_text(info, "manufacturerID", b"Maker".ljust(32))
    put_text(info, "libraryDescription", b"with\x00zero".ljust(32))
    fake.output("C_GetInfo", raw(info))
    assert ck.GetInfo(1, 2) == {
        "cryptokiVersion": (2, 11),
        "manufacturerID": b"Maker".ljust(32),
        "libraryDescription": b"with\x00zero".ljust(32),
        "libraryVersion": (255, 0),
    }
