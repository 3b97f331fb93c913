"""The package's exception classes are _ck's own, pickle by the names they carry, and are
known to type checkers."""
import concurrent.futures
import multiprocessing
import os
import pickle

import pytest

import tarnel
import tarnel.errors
import tarnel.lowlevel
import workers

PIN_INCORRECT = 0xA0
UNKNOWN = 0x130  # no CKR row: the base class


def exception_classes(module, base=BaseException):
    return {name: value for name, value in vars(module).items()
            if isinstance(value, type) and issubclass(value, base)}


def test_the_classes_are_cks_own_objects(ck):
    assert tarnel.CryptokiException is ck.CryptokiException
    ours = exception_classes(ck)
    assert len(ours) == 85  # CryptokiException and one class per return code
    # The written-out list (scripts/make-errors) holds exactly _ck's classes and the
    # low level's newer ones.
    newer = {name: cls for name, cls in exception_classes(tarnel.lowlevel).items()
             if name not in ours}
    assert exception_classes(tarnel.errors, ck.CryptokiException).keys() == \
        ours.keys() | newer.keys()
    for name, cls in {**ours, **newer}.items():
        assert getattr(tarnel, name) is cls, name
        assert (cls.__module__, cls.__qualname__) == ("tarnel", name)
        assert issubclass(cls, ck.CryptokiException)
        assert pickle.loads(pickle.dumps(cls)) is cls
    # The low level raises _ck's own class for every code _ck knows.
    for name, cls in exception_classes(tarnel.lowlevel).items():
        assert cls is ours.get(name, cls), name


def test_the_lookups_of_the_pythonic_layer_are_lookup_errors():
    for cls in (tarnel.NoSuchToken, tarnel.MultipleTokens, tarnel.NoSuchObject,
                tarnel.MultipleObjects):
        assert issubclass(cls, LookupError) and not issubclass(cls, tarnel.CryptokiException)
        error = pickle.loads(pickle.dumps(cls("no token with label='x'")))
        assert type(error) is cls and str(error) == "no token with label='x'"


@pytest.mark.parametrize("rv, cls", [(PIN_INCORRECT, "Epin_incorrect"),
                                     (UNKNOWN, "CryptokiException")])
def test_a_raised_instance_survives_pickling(ck, fake, rv, cls):
    fake.rv("Login", rv)
    with pytest.raises(ck.CryptokiException) as raised:
        ck.Login(1, ck.CKU["USER"], b"wrong")
    error = raised.value
    assert type(error) is getattr(tarnel, cls)
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        again = pickle.loads(pickle.dumps(error, protocol))
        assert type(again) is type(error)
        assert str(again) == str(error) and again.args == error.args


@pytest.mark.parametrize("method", [m for m in ("fork", "spawn")
                                    if m in multiprocessing.get_all_start_methods()])
def test_a_worker_process_hands_back_the_class_itself(ck, fake_paths, method):
    context = multiprocessing.get_context(method)
    with concurrent.futures.ProcessPoolExecutor(1, mp_context=context) as pool:
        future = pool.submit(workers.login_refused, fake_paths[0], PIN_INCORRECT)
        with pytest.raises(tarnel.Epin_incorrect) as raised:
            future.result(timeout=120)
    assert str(raised.value) == tarnel.Epin_incorrect.__doc__


def test_type_checkers_know_every_class(ck, tmp_path):
    mypy = pytest.importorskip("mypy.api")
    names = sorted(exception_classes(ck))
    script = tmp_path / "uses_tarnel.py"
    script.write_text(
        "import tarnel\n\n"
        "CLASSES: list[type[tarnel.CryptokiException]] = [\n%s]\n\n"
        "def login() -> str:\n"
        "    try:\n"
        "        raise tarnel.Epin_incorrect()\n"
        "    except tarnel.Epin_incorrect as error:\n"
        "        return str(error)\n"
        "    except tarnel.CryptokiException as error:\n"
        "        return type(error).__name__\n"
        % "".join("    tarnel.%s,\n" % name for name in names))
    out, err, status = mypy.run(["--strict", "--no-incremental", "--cache-dir", os.devnull,
                                 str(script)])
    assert status == 0, out + err
