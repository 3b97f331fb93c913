"""The constants' namespaces: every row of the C++ table by name, unsigned, with
the preferred name for a reverse lookup, read-only, and known to type checkers
through a stub that matches the table."""
import ast
import copy
import ctypes
import os
import pathlib
import pickle

import pytest

import cryptoki_table
import tarnel
import tarnel.constants
from tarnel.lowlevel import _constants

STUB = pathlib.Path(tarnel.constants.__file__).with_suffix(".pyi")  # the one installed
ULONG_MAX = (1 << (8 * ctypes.sizeof(ctypes.c_ulong))) - 1


@pytest.fixture(scope="module")
def table(tmp_path_factory):
    return cryptoki_table.constants(tmp_path_factory.mktemp("constants"))


def test_every_row_of_the_table_in_order_with_its_unsigned_value(table):
    assert list(_constants) == list(table) == tarnel.constants.__all__[1:]
    for prefix, expected in table.items():
        space = getattr(tarnel, prefix)
        assert space is getattr(tarnel.constants, prefix)
        assert list(space.items()) == expected, prefix
        assert len(space) == len(expected) and list(space) == [n for n, _ in expected]


@pytest.mark.parametrize("prefix, name, value", [
    ("CKM", "AES_GCM", 0x1087), ("CKA", "EC_PARAMS", 0x180), ("CKA", "ECDSA_PARAMS", 0x180),
    ("CKA", "WRAP_TEMPLATE", 0x40000211), ("CKR", "PIN_INCORRECT", 0xA0),
    ("CKR", "VENDOR_DEFINED", 0x80000000), ("CK", "UNAVAILABLE_INFORMATION", ULONG_MAX),
    ("CKF", "RW_SESSION", 2), ("CKF", "OS_LOCKING_OK", 2), ("CKF", "SIGN", 0x800),
    ("CK_OTP", "OUTPUT_FORMAT", 7), ("CKP", "ML_DSA_65", 2),
])
def test_a_constant_is_a_plain_unsigned_int(prefix, name, value):
    got = getattr(getattr(tarnel, prefix), name)
    assert type(got) is int and got == value
    assert getattr(tarnel, prefix)[name] == value


@pytest.mark.parametrize("prefix, value, name", [
    ("CKM", 0x1087, "AES_GCM"),
    ("CKM", 0x1040, "EC_KEY_PAIR_GEN"),     # not ECDSA_KEY_PAIR_GEN
    ("CKK", 0x18, "CAST128"),               # not CAST5
    ("CKA", 0x180, "EC_PARAMS"),            # not ECDSA_PARAMS
    ("CKR", 0x80000000, "VENDOR_DEFINED"),
    ("CKF", 2, "REMOVABLE_DEVICE"),         # groups share bits: the first group's
    ("CKM", 0x7FFFFFF, None), ("CKM", -1, None), ("CKR", 1 << 70, None),
])
def test_name_answers_the_preferred_name(prefix, value, name):
    assert getattr(tarnel, prefix).name(value) == name


def test_in_takes_names_and_values():
    assert "AES_GCM" in tarnel.CKM and 0x1087 in tarnel.CKM
    assert "aes_gcm" not in tarnel.CKM and 0x7FFFFFF not in tarnel.CKM
    assert 4231.0 not in tarnel.CKM and None not in tarnel.CKM


def test_misspelt_names_and_writes_are_refused_clearly():
    with pytest.raises(AttributeError, match="CKM has no constant 'AES_GMC'"):
        tarnel.CKM.AES_GMC
    with pytest.raises(KeyError, match="CKM has no constant 'AES_GMC'"):
        tarnel.CKM["AES_GMC"]
    for write in (lambda: setattr(tarnel.CKM, "AES_GCM", 1),
                  lambda: setattr(tarnel.CKM, "MINE", 1),
                  lambda: delattr(tarnel.CKM, "AES_GCM")):
        with pytest.raises(AttributeError, match="constant of the standard"):
            write()
    assert tarnel.CKM.AES_GCM == 0x1087 and "MINE" not in tarnel.CKM


def test_repr_copy_and_pickle():
    assert repr(tarnel.CKU) == "<namespace CKU: 3 constants (CKU.SO, CKU.USER, CKU.CONTEXT_SPECIFIC, ...)>"
    for again in (copy.copy(tarnel.CKA), copy.deepcopy(tarnel.CKA),
                  pickle.loads(pickle.dumps(tarnel.CKA))):
        assert again is tarnel.CKA


def test_the_stub_matches_the_table():
    # scripts/make-constants writes it; run it again when this fails.
    tree = ast.parse(STUB.read_text())
    classes = {node.name: [item.target.id for item in node.body if isinstance(item, ast.AnnAssign)]
               for node in tree.body if isinstance(node, ast.ClassDef)}
    spaces = [node.target.id for node in tree.body if isinstance(node, ast.AnnAssign)]
    assert spaces == list(_constants)
    for prefix, names in _constants.items():
        assert classes["_" + prefix] == list(names), prefix


def test_type_checkers_know_every_name(tmp_path):
    mypy = pytest.importorskip("mypy.api")
    script = tmp_path / "uses_constants.py"
    # --strict warns of an unused ignore: the misspelt name must be an error.
    script.write_text(
        "import tarnel\n"
        "from tarnel import CKA, CKM\n\n"
        "after: int = tarnel.CKM.AES_GCM + 1\n"
        "flags: int = CKA.LABEL | tarnel.CKF.ARRAY_ATTRIBUTE\n"
        "name: str | None = CKM.name(after)\n"
        "names: list[str] = list(tarnel.CKR)\n"
        "wrong = tarnel.CKM.AES_GMC  # type: ignore[attr-defined]\n")
    out, err, status = mypy.run(["--strict", "--no-incremental", "--cache-dir", os.devnull,
                                 str(script)])
    assert status == 0, out + err
