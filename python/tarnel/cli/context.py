"""What every verb shares: the provider, the token, a session logged in as the verb
needs, the PINs, and objects found by what the user calls them.

A `Run` is one command: it loads the provider when first asked, finds the token
(`-t` label or serial, `--slot`, else the one initialised token present), opens one
session and logs in once, and closes all of it at the end.  `step` says what is being
done, in the user's terms, for the line that reports a failure.
"""
from __future__ import annotations

import os

from tarnel.cli.errors import Failure, UsageError
from tarnel.cli.pins import Secret, from_environment, from_file, prompted, spend
from tarnel.constants import CKA, CKO

TYPE_CHECKING = False
if TYPE_CHECKING:
    import argparse
    from collections.abc import Callable, Sequence
    from typing import Any

    from tarnel import Library, Object, Session, Token

# What `--type` takes, and the words tables show for object classes.
TYPES = {"private": CKO.PRIVATE_KEY, "public": CKO.PUBLIC_KEY, "secret": CKO.SECRET_KEY,
         "certificate": CKO.CERTIFICATE, "cert": CKO.CERTIFICATE, "data": CKO.DATA}
CLASS_WORDS = {CKO.PRIVATE_KEY: "private", CKO.PUBLIC_KEY: "public",
               CKO.SECRET_KEY: "secret", CKO.CERTIFICATE: "certificate", CKO.DATA: "data"}
# The usage flags of keys, by the names `--usage` takes.
USAGE = (("sign", CKA.SIGN), ("verify", CKA.VERIFY), ("encrypt", CKA.ENCRYPT),
         ("decrypt", CKA.DECRYPT), ("wrap", CKA.WRAP), ("unwrap", CKA.UNWRAP),
         ("derive", CKA.DERIVE), ("sign_recover", CKA.SIGN_RECOVER),
         ("verify_recover", CKA.VERIFY_RECOVER))

# Whether a verb logs in: always (where the token wants a login at all), or only when
# a PIN is given or --login asks.
OPTIONAL, REQUIRED = "optional", "required"

# The keys that sign or decrypt, and those that verify or encrypt.
PRIVATE_USE = (CKO.PRIVATE_KEY, CKO.SECRET_KEY)
PUBLIC_USE = (CKO.PUBLIC_KEY, CKO.SECRET_KEY)


class Verb:
    """A verb of the command: its name, one line saying what it does, the arguments it
    adds, an example, the shape of its JSON, and the function that runs it (given the
    Run; it returns the exit status, None for 0)."""

    __slots__ = ("name", "summary", "arguments", "run", "example", "schema", "details")

    def __init__(self, name: str, summary: str, run: Callable[[Run], int | None],
                 arguments: Callable[[argparse.ArgumentParser], None] | None = None, *,
                 example: str, schema: str, details: str = "") -> None:
        self.name = name
        self.summary = summary
        self.run = run
        self.arguments = arguments
        self.example = example
        self.schema = schema
        self.details = details

_PIN_SOURCES = "--pin-env VAR or --pin-file FILE"
_SO_SOURCES = "--so-pin-env VAR or --so-pin-file FILE"
_NEW_SOURCES = "--new-pin-env VAR or --new-pin-file FILE"


def constant_name(prefix: str, value: int | None) -> str | None:
    """The standard's name of a constant ("CKK_EC"), hex for a vendor's own."""
    if value is None:
        return None
    from tarnel import constants

    name = getattr(constants, prefix).name(value)
    return "%s_%s" % (prefix, name) if name else "0x%X" % value


class Run:
    """One command: its arguments, and the provider, token and session it uses."""

    def __init__(self, args: argparse.Namespace) -> None:
        self.args = args
        self.step = "running the command"
        # What to do about a code, for the step under way, before the codes' own hints.
        self.advice: dict[int, str] = {}
        self._library: Library | None = None
        self._token: Token | None = None
        self._session: Session | None = None

    @property
    def json(self) -> bool:
        """Whether the command prints JSON (--json)."""
        return bool(self.args.json)

    # -- the provider and the token

    @property
    def library(self) -> Library:
        """The provider (-m or $TARNEL_MODULE), loaded and initialised when first asked
        for."""
        if self._library is None:
            path = self.args.module or os.environ.get("TARNEL_MODULE")
            if not path:
                raise UsageError("which provider? give -m MODULE (the path of its PKCS#11 "
                                 "library) or set TARNEL_MODULE")
            import tarnel

            self.step = "loading the provider %r" % path
            try:
                self._library = tarnel.Library(path)
            except OSError as error:
                raise UsageError(str(error)) from None
        return self._library

    @property
    def token(self) -> Token:
        """The command's token, found when first asked for."""
        if self._token is None:
            self._token = self._find_token(initialized=True)
        return self._token

    def _find_token(self, initialized: bool) -> Token:
        """The token the command names (`-t`, `--slot`); without either, the one token
        present that is initialised (`initialized=False`: that is not)."""
        from tarnel import MultipleTokens, NoSuchToken

        lib = self.library
        a = self.args
        self.step = "finding the token"
        if a.slot is not None:
            if a.token is not None:
                raise UsageError("give the token with -t or with --slot, not both")
            slots = lib.slots()
            for slot in slots:
                if slot.id == a.slot:
                    return slot.token
            raise NoSuchToken("there is no slot %d; slots: %s" % (
                a.slot, ", ".join(str(s.id) for s in slots) or "none"))
        present = lib.tokens()
        if a.token is not None:
            found = [t for t in present if t.label == a.token] or \
                [t for t in present if t.serial == a.token]
            if len(found) > 1:
                raise MultipleTokens("%d tokens are labelled %r: give one's serial with -t, "
                                     "or --slot (serials: %s)" % (
                                         len(found), a.token,
                                         ", ".join(t.serial for t in found)))
            if not found:
                raise NoSuchToken("no token is labelled %r or has that serial; tokens: %s" % (
                    a.token, _labels(present)))
            return found[0]
        found = [t for t in present if ("TOKEN_INITIALIZED" in t.flags) == initialized]
        if len(found) == 1:
            return found[0]
        state = "initialised" if initialized else "uninitialised"
        if not found:
            raise NoSuchToken("no %s token is present; tokens: %s" % (state, _labels(present)))
        raise MultipleTokens("%d %s tokens are present: choose one with -t LABEL or --slot "
                             "(tokens: %s)" % (len(found), state, _labels(found)))

    def uninitialized_token(self) -> Token:
        """The token `init-token` works on: the one named, else the one that is not
        initialised yet."""
        if self._token is None:
            self._token = self._find_token(initialized=False)
        return self._token

    # -- sessions and logging in

    def session(self, *, rw: bool = False, login: str = REQUIRED) -> Session:
        """The command's session on its token, logged in as the user where a PIN was
        given or --login asked for, or `login` is REQUIRED and the token wants one."""
        if self._session is not None:
            return self._session
        token = self.token
        a = self.args
        wanted = a.pin_env or a.pin_file or a.login or \
            login == REQUIRED and "LOGIN_REQUIRED" in token.flags
        if not wanted:
            self.step = "opening a session on token %r" % token.label
            self._session = token.session(rw=rw)
            return self._session
        pin = self.user_pin(token)
        self.step = "logging in to token %r" % token.label
        if pin is None:  # the token's PIN pad asks
            from tarnel import CKU

            self._session = token.session(rw=rw, user=CKU.USER)
            return self._session
        self._session = spend(lambda: token.session(rw=rw, pin=pin.value), pin)
        return self._session

    @property
    def logged_in(self) -> bool:
        """Whether the command's session is logged in."""
        return self._token is not None and self._token.logged_in

    def user_pin(self, token: Token, *, twice: bool = False,
                 prompt: str | None = None) -> Secret | None:
        """The user's PIN: --pin-env, --pin-file or the prompt; None where the token has
        a PIN pad and none was given."""
        a = self.args
        if a.pin_env or a.pin_file:
            return self._given(a.pin_env, a.pin_file, "--pin", "PIN")
        if "PROTECTED_AUTHENTICATION_PATH" in token.flags and not twice:
            return None
        return prompted(prompt or "PIN for token %r: " % token.label, "PIN", _PIN_SOURCES,
                        twice)

    def so_pin(self, token: Token, *, twice: bool = False) -> Secret:
        """The security officer's PIN: --so-pin-env, --so-pin-file or the prompt."""
        a = self.args
        if a.so_pin_env or a.so_pin_file:
            return self._given(a.so_pin_env, a.so_pin_file, "--so-pin", "SO PIN")
        return prompted("Security officer's PIN for token %r: " % token.label, "SO PIN",
                        _SO_SOURCES, twice)

    def new_pin(self, prompt: str) -> Secret:
        """A new PIN: --new-pin-env, --new-pin-file or the prompt (asked twice)."""
        a = self.args
        if a.new_pin_env or a.new_pin_file:
            return self._given(a.new_pin_env, a.new_pin_file, "--new-pin", "new PIN")
        return prompted(prompt, "new PIN", _NEW_SOURCES, twice=True)

    def secret(self, env: str | None, file: str | None, option: str, what: str,
               prompt: str) -> Secret:
        """Any other secret (a key file's passphrase) from `option`-env, `option`-file or
        the prompt."""
        if env or file:
            return self._given(env, file, option, what)
        return prompted(prompt, what, "%s-env VAR or %s-file FILE" % (option, option))

    @staticmethod
    def _given(env: str | None, file: str | None, option: str, what: str) -> Secret:
        if env and file:
            raise UsageError("give %s-env or %s-file, not both" % (option, option))
        if env:
            return from_environment(option + "-env", env, what)
        assert file is not None
        return from_file(option + "-file", file, what)

    def reload(self) -> None:
        """Unloads the provider and forgets the token, for the next use to find them
        afresh (some providers give a token its slot only when initialised)."""
        self.close()
        self._token = None

    def close(self) -> None:
        """Ends the session (logging out) and unloads the provider."""
        session, self._session = self._session, None
        library, self._library = self._library, None
        try:
            if session is not None:
                session.close()
        finally:
            if library is not None:
                library.close()

    # -- objects

    def find(self, selector: str | None, classes: Sequence[int] | None) -> list[Any]:
        """The objects matching `selector` (see `parse_selector`) of `classes` (None:
        any), as the Pythonic layer's classes (PrivateKey, Certificate, ...)."""
        criteria = parse_selector(selector) if selector else {}
        session = self.session(login=REQUIRED) if self._session is None else self._session
        self.step = "looking for %s on token %r" % (
            repr(selector) if selector else "objects", self.token.label)
        found: list[Any] = []
        for cls in classes or (None,):
            found += list(session.find(cls, **criteria))
        return found

    def key(self, classes: Sequence[int], what: str, login: str = REQUIRED) -> Any:
        """The one object --key names, of `classes`, through a session logged in as
        `login` says (see `session`)."""
        self.session(login=login)
        return self.one(self.args.key, classes, what)

    def one(self, selector: str | None, classes: Sequence[int], what: str) -> Any:
        """The one object matching, as `find`; Failure when there is none, UsageError
        when there are several (say more)."""
        if not selector:
            raise UsageError("which %s? give --key label=NAME or --key id=HEX" % what)
        found = self.find(selector, classes)
        if not found:
            hidden = "" if self.logged_in else \
                " (private objects show only after logging in: %s, or --login)" % _PIN_SOURCES
            raise Failure("no %s matches %r on token %r%s" % (what, selector, self.token.label,
                                                              hidden))
        if len(found) > 1:
            raise UsageError("%d objects match %r (%s): say more, e.g. --key id=HEX" % (
                len(found), selector, ", ".join(describe_briefly(o) for o in found)))
        return found[0]


def _labels(tokens: Sequence[Token]) -> str:
    return ", ".join(repr(t.label) if t.label else "an uninitialised one in slot %d" % t.slot_id
                     for t in tokens) or "none"


def parse_hex(text: str, what: str = "--id") -> bytes:
    """Bytes written as hex ("0a1b", "0a:1b", "0x0a1b")."""
    cleaned = text.strip().lower().removeprefix("0x").replace(":", "").replace(" ", "")
    try:
        return bytes.fromhex(cleaned)
    except ValueError:
        raise UsageError("%s takes hex digits (such as 0a1b), not %r" % (what, text)) from None


def parse_selector(text: str) -> dict[str, Any]:
    """How an object is named: "label=NAME", "id=HEX", both ("label=a,id=01"), or a
    bare NAME, its label."""
    parts = text.split(",")
    if len(parts) > 1 and all(p.startswith(("label=", "id=")) for p in parts):
        pairs = [p.split("=", 1) for p in parts]
    elif text.startswith(("label=", "id=")):
        pairs = [text.split("=", 1)]
    else:
        pairs = [["label", text]]
    criteria: dict[str, Any] = {}
    for key, value in pairs:
        if key in criteria:
            raise UsageError("the object is named by %s twice" % key)
        criteria[key] = parse_hex(value, "id=") if key == "id" else value
    return criteria


# ---- what objects are, for tables and JSON ---------------------------------------------

_READ = (CKA.CLASS, CKA.LABEL, CKA.ID, CKA.KEY_TYPE, CKA.CERTIFICATE_TYPE, CKA.SENSITIVE,
         CKA.EXTRACTABLE) + tuple(t for _, t in USAGE)


def describe(obj: Object) -> dict[str, Any]:
    """An object as `--json` gives it (the same schema for every verb): class, label,
    id (hex), key_type, key_size (bits), curve, usage, sensitive, extractable,
    certificate_type.  What the token will not say is null."""
    from tarnel import Key
    from tarnel.cli.output import hex_of

    values = dict(zip(_READ, _values(obj.attrs(*_READ).values())))
    size = curve = None
    if isinstance(obj, Key):
        size, curve = obj.key_size, obj.curve
    label = values[CKA.LABEL]
    if isinstance(label, bytes):
        label = label.decode("utf-8", "backslashreplace")
    return {
        "class": constant_name("CKO", values[CKA.CLASS]),
        "label": label,
        "id": hex_of(values[CKA.ID]),
        "key_type": constant_name("CKK", values[CKA.KEY_TYPE]),
        "key_size": size,
        "curve": curve,
        "usage": [name for name, t in USAGE if values[t] is True],
        "sensitive": values[CKA.SENSITIVE],
        "extractable": values[CKA.EXTRACTABLE],
        "certificate_type": constant_name("CKC", values[CKA.CERTIFICATE_TYPE]),
    }


def _values(read: Any) -> list[Any]:
    from tarnel.lowlevel import Unreadable

    return [None if isinstance(v, Unreadable) else v for v in read]


def kind_of(described: dict[str, Any]) -> str:
    """The TYPE column of a table: "RSA", "EC P-256", "Ed25519", "AES", "X.509"."""
    key_type: str | None = described["key_type"]
    curve: str | None = described["curve"]
    if key_type == "CKK_EC" and curve:
        return "EC " + curve
    if curve:
        return curve
    if key_type:
        return key_type.removeprefix("CKK_")
    certificate: str | None = described["certificate_type"]
    if certificate:
        return "X.509" if certificate == "CKC_X_509" else certificate.removeprefix("CKC_")
    return ""


def class_word(described: dict[str, Any]) -> str:
    """The CLASS column of a table: private, public, secret, certificate, data."""
    name = described["class"]
    for value, word in CLASS_WORDS.items():
        if constant_name("CKO", value) == name:
            return word
    return (name or "").removeprefix("CKO_").lower()


def object_rows(described: Sequence[dict[str, Any]]) -> str:
    """Objects as a table for people: class, type, size, label, id, usage."""
    from tarnel.cli.output import table

    return table(("CLASS", "TYPE", "SIZE", "LABEL", "ID", "USAGE"), [
        (class_word(d), kind_of(d), d["key_size"], d["label"], d["id"],
         ",".join(d["usage"])) for d in described], right=(2,))


def describe_briefly(obj: Object) -> str:
    """An object in a few words, for messages: "private EC P-256 id 0a1b"."""
    d = describe(obj)
    words = [class_word(d) or "object", kind_of(d), "id " + (d["id"] or "none")]
    return " ".join(w for w in words if w)

