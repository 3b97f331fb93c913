"""The command as it is installed: its entry points, its help, what it loads to start,
and the documentation of its code."""
import importlib
import inspect
import pathlib
import pkgutil
import subprocess
import sys

import pytest

import tarnel.cli
from tarnel.cli import verbs

VERBS = [v.name for v in verbs()]


def test_every_verb_of_the_design_is_there():
    assert VERBS == ["info", "slots", "mechanisms", "objects", "keygen", "delete", "sign",
                     "verify", "encrypt", "decrypt", "random", "import", "export", "csr",
                     "init-token", "init-pin", "set-pin"]


@pytest.mark.parametrize("verb", VERBS)
def test_every_verb_has_help_with_an_example_and_its_json(verb, capsys):
    assert tarnel.cli.main([verb, "--help"]) == 0
    shown = capsys.readouterr().out
    assert shown.startswith("usage: tarnel %s" % verb)
    example = shown.split("example:\n", 1)[1]
    assert example.lstrip().startswith("tarnel ")
    assert "--json prints: {" in shown


@pytest.mark.parametrize("entry", [
    [sys.executable, "-m", "tarnel"],
    [sys.executable, "-m", "tarnel.cli"],
    [str(pathlib.Path(sys.executable).with_name("tarnel"))],  # the console script
])
def test_the_command_runs_from_each_entry_point(entry):
    if not pathlib.Path(entry[0]).exists():
        pytest.skip("no console script beside this interpreter")
    done = subprocess.run([*entry, "--help"], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0 and "exit status: 0 success" in done.stdout
    done = subprocess.run([*entry, "no-such-verb"], capture_output=True, text=True, timeout=60)
    assert done.returncode == 2 and "invalid choice" in done.stderr
    version = subprocess.run([*entry, "--version"], capture_output=True, text=True, timeout=60)
    assert version.returncode == 0 and version.stdout.startswith("tarnel ")


CHECK_IMPORTS = """
import sys
from tarnel.cli import main
code = main(sys.argv[1:])
heavy = sorted({"cryptography", "typing", "tempfile", "json"} & set(sys.modules))
print("loaded:" + ",".join(heavy))
"""


@pytest.mark.parametrize("argv, heavy", [
    (["slots"], ""),
    (["--json", "slots"], "json"),
    (["csr", "--key", "nothing", "--subject", "CN=x"], "cryptography,typing"),
])
def test_only_the_verbs_that_need_cryptography_load_it(softhsm_lib, token_label, argv, heavy):
    done = subprocess.run([sys.executable, "-c", CHECK_IMPORTS, "-m", softhsm_lib, "-t",
                           token_label, *argv], capture_output=True, text=True, timeout=60)
    assert done.stdout.splitlines()[-1] == "loaded:" + heavy, done.stdout + done.stderr


def public_members():
    for info in pkgutil.iter_modules(tarnel.cli.__path__, "tarnel.cli."):
        if info.name.endswith("__main__"):
            continue
        module = importlib.import_module(info.name)
        yield module.__name__, module
        for name, value in vars(module).items():
            if name.startswith("_") or getattr(value, "__module__", None) != module.__name__:
                continue
            if inspect.isfunction(value) or inspect.isclass(value):
                yield "%s.%s" % (module.__name__, name), value
            if inspect.isclass(value):
                for attr, member in vars(value).items():
                    if not attr.startswith("_") and (inspect.isfunction(member) or
                                                     isinstance(member, property)):
                        yield "%s.%s.%s" % (module.__name__, name, attr), member


def test_every_public_module_class_and_function_says_what_it_is():
    undocumented = [name for name, value in public_members()
                    if not (inspect.getdoc(value) or "").strip()]
    assert undocumented == []
