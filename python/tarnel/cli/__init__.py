"""The `tarnel` command: PKCS#11 tokens from the shell.

    tarnel [-m MODULE] [-t TOKEN] [--pin-env VAR | --pin-file FILE] VERB ...

`main(argv)` runs one command and returns its exit status: 0 success; 1 the provider
or token refused, or has not what was asked for; 2 bad usage.  The verbs live in the
modules of their groups: `listing` (info, slots, mechanisms, objects), `keys` (keygen,
delete), `crypto` (sign, verify, encrypt, decrypt, random), `files` (import, export,
csr), `admin` (init-token, init-pin, set-pin); `output` shows and writes what they
make.  Nothing slow is imported to start: `cryptography` only by the verbs of `files`.
"""
from __future__ import annotations

import argparse
import sys

from tarnel.cli.errors import INTERRUPTED, REFUSED, USAGE, Failure, UsageError, refusal

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Sequence
    from typing import Any, NoReturn

    from tarnel.cli.context import Run, Verb

_DESCRIPTION = """\
Tokens, smart cards and HSMs through their PKCS#11 provider: list slots, tokens,
mechanisms and objects; generate keys; sign, verify, encrypt and decrypt files;
import and export keys and certificates; make certificate requests; manage PINs."""

_EPILOG = """\
The provider comes from -m MODULE or the environment variable TARNEL_MODULE; the
token from -t (its label, or its serial number) or --slot, else it is the one
initialised token present.  PINs come from --pin-env VAR (the name of an
environment variable holding it), --pin-file FILE, or a prompt without echo when
stdin is a terminal; never from the command line.  Options before the verb may
also follow it.

exit status: 0 success; 1 the provider or token refused, or has not what was asked
for (one line says what failed, the code and what to do); 2 bad usage.

examples:
  export TARNEL_MODULE=/usr/lib/softhsm/libsofthsm2.so
  tarnel slots
  tarnel -t demo keygen ec:P-256 --label signer
  tarnel -t demo sign --key label=signer -i report.pdf -o report.pdf.sig
  tarnel -t demo export --key label=signer -o signer.pem
  openssl dgst -sha256 -verify signer.pem -signature report.pdf.sig report.pdf

`tarnel VERB --help` gives each verb's options, an example and its --json schema."""

# Options a user reaching for another tool might type: refused without repeating
# what follows them, which would be the PIN.
_REFUSED = ("--pin", "--so-pin", "--new-pin", "--user-pin", "-p")


class Parser(argparse.ArgumentParser):
    """argparse's parser, whose errors never repeat what followed a PIN-like option."""

    def error(self, message: str) -> NoReturn:
        """Prints the usage and the error (redacted) and exits with status 2."""
        self.print_usage(sys.stderr)
        self.exit(USAGE, "%s: error: %s\n" % (self.prog, _redacted(message)))


def _redacted(message: str) -> str:
    head, sep, rest = message.partition("unrecognized arguments: ")
    if not sep:
        return message
    words = rest.split(" ")
    for i, word in enumerate(words):
        name = word.split("=", 1)[0].lower()
        if word.startswith("-") and ("pin" in name or "pass" in name or name == "-p"):
            if "=" in word:
                words[i] = name + "=<hidden>"
            elif i + 1 < len(words) and not words[i + 1].startswith("-"):
                words[i + 1] = "<hidden>"
    return head + sep + " ".join(words)


class _RefusedPin(argparse.Action):
    def __call__(self, parser: argparse.ArgumentParser, namespace: argparse.Namespace,
                 values: Any, option_string: str | None = None) -> None:
        base = "--so-pin" if option_string == "--so-pin" else \
            "--new-pin" if option_string == "--new-pin" else "--pin"
        parser.error("%s: PINs are not taken on the command line, where other users and the "
                     "shell's history see them; give %s-env VAR, %s-file FILE, or type it "
                     "when asked" % (option_string, base, base))


class _Version(argparse.Action):
    def __call__(self, parser: argparse.ArgumentParser, namespace: argparse.Namespace,
                 values: Any, option_string: str | None = None) -> None:
        from importlib.metadata import PackageNotFoundError, version

        try:
            found = version("tarnel")
        except PackageNotFoundError:
            found = "unknown"
        sys.stdout.write("tarnel %s\n" % found)
        parser.exit(0)


def _common(parser: argparse.ArgumentParser, top: bool) -> None:
    """The options of every verb, before the verb (`top`) or after it; after it they
    are left unset unless given, so they never undo what was given before it."""
    def default(value: Any) -> Any:
        return value if top else argparse.SUPPRESS

    g: Any = parser if top else parser.add_argument_group("options of every verb")
    g.add_argument("-m", "--module", metavar="MODULE", default=default(None),
                   help="the provider's PKCS#11 library (default: $TARNEL_MODULE)")
    g.add_argument("-t", "--token", metavar="TOKEN", default=default(None),
                   help="the token, by its label or its serial number")
    g.add_argument("--slot", type=int, metavar="ID", default=default(None),
                   help="the token in this slot (as `tarnel slots` lists them)")
    for option, whose in (("pin", "the user's PIN"), ("so-pin", "the security officer's PIN"),
                          ("new-pin", "a new PIN (init-pin, set-pin)")):
        dest = option.replace("-", "_")
        g.add_argument("--%s-env" % option, metavar="VAR", dest=dest + "_env",
                       default=default(None),
                       help="%s is in the environment variable VAR" % whose)
        g.add_argument("--%s-file" % option, metavar="FILE", dest=dest + "_file",
                       default=default(None),
                       help="%s is in FILE (one trailing newline is stripped)" % whose)
    g.add_argument("--login", action="store_true", default=default(False),
                   help="log in where the verb would not (asks for the PIN)")
    g.add_argument("--json", action="store_true", default=default(False),
                   help="print JSON for programs instead of text for people")
    g.add_argument("--debug", action="store_true", default=default(False),
                   help="show where a failure happened (a traceback; never a PIN)")
    for option in _REFUSED:
        g.add_argument(option, nargs="?", action=_RefusedPin, help=argparse.SUPPRESS,
                       default=argparse.SUPPRESS)


class _Verbs(argparse._SubParsersAction):  # type: ignore[type-arg]
    """The verbs' parsers, each given its arguments only when its verb is used: adding
    every verb's would cost more than all the rest of a start."""

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        super().__init__(*args, **kwargs)
        self.pending: dict[str, tuple[Verb, argparse.ArgumentParser]] = {}

    def __call__(self, parser: argparse.ArgumentParser, namespace: argparse.Namespace,
                 values: Any, option_string: str | None = None) -> None:
        found = self.pending.pop(values[0], None)
        if found is not None:
            verb, p = found
            if verb.arguments is not None:
                verb.arguments(p)
            _common(p, top=False)
            p.epilog = _epilog(verb)
        super().__call__(parser, namespace, values, option_string)


def _epilog(verb: Verb) -> str:
    """What a verb's --help ends with: more of what it does, an example, its JSON."""
    import textwrap

    parts = [textwrap.fill(verb.details, 80)] if verb.details else []
    parts.append("example:\n  " + verb.example)
    parts.append(textwrap.fill("--json prints: " + verb.schema, 80,
                               subsequent_indent="  "))
    return "\n\n".join(parts)


def verbs() -> list[Verb]:
    """Every verb, in the order `--help` lists them."""
    from tarnel.cli import admin, crypto, files, keys, listing

    return [*listing.VERBS, *keys.VERBS, *crypto.VERBS, *files.VERBS, *admin.VERBS]


def build_parser() -> Parser:
    """The parser of the whole command."""
    parser = Parser(prog="tarnel", description=_DESCRIPTION, epilog=_EPILOG,
                    formatter_class=argparse.RawDescriptionHelpFormatter, allow_abbrev=False)
    parser.add_argument("--version", nargs=0, action=_Version,
                        help="show the version of tarnel and exit")
    _common(parser, top=True)
    sub = parser.add_subparsers(dest="verb", metavar="VERB", required=True, title="verbs",
                                action=_Verbs)
    assert isinstance(sub, _Verbs)
    for verb in verbs():
        p = sub.add_parser(verb.name, help=verb.summary, description=verb.summary,
                           allow_abbrev=False,
                           formatter_class=argparse.RawDescriptionHelpFormatter)
        p.set_defaults(run=verb.run)
        sub.pending[verb.name] = (verb, p)
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    """Runs the command `argv` (default: the process's arguments) and returns its exit
    status."""
    try:
        args = build_parser().parse_args(argv)
    except SystemExit as exit:
        return exit.code if isinstance(exit.code, int) else USAGE if exit.code else 0
    from tarnel.cli.context import Run

    run = Run(args)
    try:
        try:
            status = args.run(run)
        finally:
            run.close()
    except BaseException as error:
        return _failed(run, error)
    return status or 0


def _failed(run: Run, error: BaseException) -> int:
    """The exit status of a failure, after its one line on stderr."""
    from tarnel.errors import (
        CryptokiException,
        MultipleObjects,
        MultipleTokens,
        NoSuchObject,
        NoSuchToken,
    )

    if isinstance(error, SystemExit):
        return error.code if isinstance(error.code, int) else REFUSED
    if isinstance(error, KeyboardInterrupt):
        _say("tarnel: interrupted")
        return INTERRUPTED
    if isinstance(error, BrokenPipeError):
        _quiet_stdout()  # the reader left: nothing more to say to it
        return REFUSED
    verb = "tarnel %s" % run.args.verb
    if run.args.debug:
        import traceback

        traceback.print_exception(error)
    if isinstance(error, (UsageError, MultipleTokens, MultipleObjects)):
        _say("%s: error: %s" % (verb, error))
        return USAGE
    if isinstance(error, CryptokiException):
        _say("tarnel: " + refusal(run.step, error, run.advice))
        return REFUSED
    if isinstance(error, (Failure, NoSuchToken, NoSuchObject)):
        _say("tarnel: %s" % error)
        return REFUSED
    if isinstance(error, ValueError) or type(error).__name__ == "UnsupportedAlgorithm":
        _say("%s: error: %s" % (verb, error))  # the layer refused an argument
        return USAGE
    if isinstance(error, OSError):
        _say("tarnel: %s failed: %s" % (run.step, error.strerror or error))
        return USAGE
    if not isinstance(error, Exception):
        raise error
    _say("tarnel: internal error while %s (%s: %s); --debug shows where" % (
        run.step, type(error).__name__, error))
    return REFUSED


def _say(line: str) -> None:
    sys.stderr.write(" ".join(line.split()) + "\n")
    sys.stderr.flush()


def _quiet_stdout() -> None:
    import os

    try:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
    except (OSError, ValueError, AttributeError):
        pass
