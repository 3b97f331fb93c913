"""help() and inspect.signature() on Library: every method says what it does,
with the signature its parser takes and the stub declares."""
import ast
import inspect
import pathlib

import pytest

from .test_library import ARGUMENTS, method_names

PUBLIC_EXTRA = ["close"]


@pytest.fixture(scope="module")
def stub_methods(lowlevel):
    stub = pathlib.Path(lowlevel.__file__).with_name("lowlevel.pyi")  # the one installed
    tree = ast.parse(stub.read_text())
    library = next(n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == "Library")
    methods = {}
    for item in library.body:
        if isinstance(item, ast.FunctionDef):
            args = item.args.args[1:]  # without self
            first_default = len(args) - len(item.args.defaults)
            methods[item.name] = [(a.arg, i >= first_default) for i, a in enumerate(args)]
    return methods


def declared(signature):
    return [(p.name, p.default is not inspect.Parameter.empty)
            for p in signature.parameters.values()]


def test_every_method_has_help_and_the_stubs_parameters(lowlevel, stub_methods):
    names = method_names(lowlevel) + PUBLIC_EXTRA
    for name in names:
        method = getattr(lowlevel.Library, name)
        summary = inspect.getdoc(method)
        assert summary and summary.strip(), name
        parameters = declared(inspect.signature(method))  # from the doc's text signature
        assert parameters[0] == ("self", False) and parameters[1:] == stub_methods[name], name


def test_each_signature_is_what_the_parser_takes(provider, lowlevel):
    """Called with its required arguments and every default spelt out by name,
    a method of a closed library gets as far as finding it closed: the names
    and the defaults are its parser's.  One required argument fewer is refused."""
    lib = lowlevel.Library(provider.path)
    lib.close()
    for name in method_names(lowlevel):
        method = getattr(lib, name)
        parameters = inspect.signature(method).parameters.values()
        required = [p.name for p in parameters if p.default is inspect.Parameter.empty]
        given = {p: ARGUMENTS[p] for p in required}
        given.update((p.name, p.default) for p in parameters
                     if p.default is not inspect.Parameter.empty)
        with pytest.raises(ValueError, match="^the library is closed$"):
            method(**given)
        if required:
            del given[required[-1]]
            with pytest.raises(TypeError, match="missing required argument '%s'" % required[-1]):
                method(**given)


# Methods of each shape: no arguments, only optional ones, a single-part call
# that may start its operation, a signature over two lines, a batch.
SHAPES = [
    ("Initialize", "()"),
    ("GetInterface", "(name='PKCS 11', version=None, flags=0)"),
    ("WaitForSlotEvent", "(flags=0, timeout=None)"),
    ("Verify", "(session, data, signature, mechanism=None, key=None)"),
    ("UnwrapKeyAuthenticated",
     "(session, mechanism, unwrapping_key, wrapped, template=None, associated_data=None)"),
    ("SignMessageNext", "(session, parameter, data, last=False)"),
    ("DigestMany", "(sessions, mechanism, inputs)"),
]


@pytest.mark.parametrize("name, expected", SHAPES)
def test_a_bound_methods_signature_reads_as_the_stub(provider, lowlevel, stub_methods, name,
                                                    expected):
    with lowlevel.Library(provider.path) as lib:
        signature = inspect.signature(getattr(lib, name))
    assert str(signature) == expected
    assert declared(signature) == stub_methods[name]
