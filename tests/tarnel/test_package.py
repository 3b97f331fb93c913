"""The package as users meet it: what importing it costs them, its documentation and its
types."""
import inspect
import os
import pathlib
import subprocess
import sys

import pytest

import tarnel

ROOT = pathlib.Path(__file__).resolve().parents[2]
TYPED = pathlib.Path(__file__).resolve().parent / "typed"

USES_KEYS = """
import sys, tarnel
from tarnel import CKK
with tarnel.Library(%(path)r) as lib:
    token = lib.token(label=%(label)r)
    with token.session(rw=True, pin=%(pin)r) as s:
        pub, priv = s.generate_keypair(CKK.EC, store=False)
        pub.verify(b"x", priv.sign(b"x"))
        aes = s.generate_key(CKK.AES, store=False)
        aes.decrypt(aes.encrypt(b"y"))
        list(s.find(tarnel.PrivateKey))
        print("cryptography" in sys.modules)
        priv.to_cryptography()
        print("cryptography" in sys.modules)
"""


def test_cryptography_is_imported_only_when_interop_is_used(softhsm_lib, token_label):
    from softhsm import USER_PIN

    code = USES_KEYS % {"path": softhsm_lib, "label": token_label, "pin": USER_PIN}
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["False", "True"]


def test_import_tarnel_loads_no_heavy_module():
    code = "import sys, tarnel; print(sorted(set(sys.modules) & %r))" % {
        "typing", "cryptography", "hashlib", "datetime", "threading", "enum", "dataclasses"}
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0 and done.stdout.strip() == "[]", done.stdout + done.stderr


def public_api():
    for name in dir(tarnel):
        value = getattr(tarnel, name)
        if isinstance(value, type) and value.__module__.startswith("tarnel.") and \
                not name.startswith("_"):
            yield name, value


def test_every_public_class_and_method_says_what_it_is():
    undocumented = []
    for name, cls in public_api():
        if not (cls.__doc__ or "").strip():
            undocumented.append(name)
        for attr, member in vars(cls).items():
            if attr.startswith("_") or not callable(member) or isinstance(member, type):
                continue
            if not (inspect.getdoc(member) or "").strip():
                undocumented.append("%s.%s" % (name, attr))
    assert undocumented == []


def run_mypy(*args):
    mypy = pytest.importorskip("mypy.api")
    return mypy.run(["--strict", "--no-incremental", "--cache-dir", os.devnull, *args])


def test_mypy_strict_passes_over_the_package_examples_and_typed_samples():
    out, err, status = run_mypy("-p", "tarnel")
    assert status == 0, out + err
    files = [str(p) for folder in ("tarnel", "lowlevel")
             for p in sorted((ROOT / "examples" / folder).glob("*.py"))]
    out, err, status = run_mypy(*files, str(TYPED / "sample.py"))
    assert status == 0, out + err


def test_mypy_finds_the_mistakes_of_the_wrong_sample():
    out, err, status = run_mypy(str(TYPED / "wrong.py"))
    lines = [line for line in out.splitlines() if ": error:" in line]
    assert status == 1 and len(lines) == 4, out
    for where in (8, 9, 10, 11):
        assert any("wrong.py:%d:" % where in line for line in lines), out
