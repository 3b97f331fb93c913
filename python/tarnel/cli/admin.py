"""The verbs that look after tokens and PINs: init-token, init-pin, set-pin.

New PINs typed at the prompt are asked twice; from --*-pin-env or --*-pin-file they
are taken once.
"""
from __future__ import annotations

from tarnel.cli.context import Verb
from tarnel.cli.errors import UsageError
from tarnel.cli.output import to_json, write_text
from tarnel.cli.pins import spend

TYPE_CHECKING = False
if TYPE_CHECKING:
    import argparse

    from tarnel import Token
    from tarnel.cli.context import Run


def _report(run: Run, token: Token, what: str, text: str) -> None:
    if run.json:
        write_text(to_json({"token": token.label, "slot": token.slot_id,
                            "serial_number": token.serial, "done": what}))
    else:
        write_text(text + "\n")


def init_token(run: Run) -> None:
    """`tarnel init-token`: erases a token and gives it a label and an SO PIN (and, with
    --init-pin, a user PIN)."""
    a = run.args
    if not a.label or len(a.label.encode()) > 32:
        raise UsageError("--label takes 1 to 32 bytes of UTF-8")
    token = run.uninitialized_token()
    was = token.label
    so = run.so_pin(token, twice=True)
    user = run.user_pin(token, twice=True, prompt="New user PIN for token %r: " % a.label) \
        if a.init_pin else None
    run.step = "initialising the token in slot %d" % token.slot_id

    def initialise() -> None:
        token.init(so.value, a.label)
        if user is not None:
            run.step = "setting the user PIN of token %r" % a.label
            token.init_pin(so.value, user.value)

    spend(initialise, so, user)
    # Where the token is for the next command: SoftHSM2, say, moves it to a slot of its
    # own when the provider is next initialised.
    serial = token.serial
    run.reload()
    run.step = "finding the token again"
    moved = [t for t in run.library.tokens() if t.serial == serial]
    if len(moved) == 1:
        token = moved[0]
    _report(run, token, "init-token", "initialised token %r%s (serial %s, slot %d)%s" % (
        token.label, " (was %r)" % was if was else "", token.serial, token.slot_id,
        "; its user PIN is set" if user is not None else
        "; set its user PIN with `tarnel -t %s init-pin`" % token.label))


def init_pin(run: Run) -> None:
    """`tarnel init-pin`: the security officer sets the user PIN."""
    token = run.token
    so = run.so_pin(token)
    pin = run.user_pin(token, twice=True, prompt="New user PIN for token %r: " % token.label)
    assert pin is not None  # asked for twice: never left to a PIN pad
    run.step = "setting the user PIN of token %r" % token.label
    spend(lambda: token.init_pin(so.value, pin.value), so, pin)
    _report(run, token, "init-pin", "the user PIN of token %r is set" % token.label)


def set_pin(run: Run) -> None:
    """`tarnel set-pin`: changes the user's PIN, or with --so the security officer's."""
    a = run.args
    token = run.token
    whose = "security officer's" if a.so else "user"
    old = run.so_pin(token) if a.so else run.user_pin(token)
    new = run.new_pin("New %s PIN for token %r: " % (whose, token.label)) \
        if old is not None else None  # a PIN pad asks for both
    run.step = "changing the %s PIN of token %r" % (whose, token.label)
    spend(lambda: token.set_pin(old.value if old else None, new.value if new else None,
                                so=a.so), old, new)
    _report(run, token, "set-pin", "the %s PIN of token %r is changed" % (whose, token.label))


def _init_token_arguments(p: argparse.ArgumentParser) -> None:
    p.add_argument("--label", required=True, help="the token's new label (at most 32 bytes)")
    p.add_argument("--init-pin", action="store_true",
                   help="set the user PIN as well (from --pin-env, --pin-file or asked twice)")


def _set_pin_arguments(p: argparse.ArgumentParser) -> None:
    p.add_argument("--so", action="store_true",
                   help="change the security officer's PIN (from --so-pin-env or "
                        "--so-pin-file, or asked) instead of the user's")


VERBS = (
    Verb("init-token", "initialise a token: erase it, set its label and SO PIN", init_token,
         _init_token_arguments,
         example="tarnel init-token --label demo                 # the uninitialised token\n"
                 "  tarnel --slot 0 init-token --label demo --init-pin "
                 "--so-pin-file so.pin --pin-file user.pin",
         schema='{"token", "slot", "serial_number", "done": "init-token"}',
         details="Without -t or --slot, the token initialised is the one token present "
                 "that is not initialised yet; a token that is, is erased only when named "
                 "with -t or --slot.  The SO PIN is asked twice at the prompt.  Some "
                 "providers (SoftHSM2) move the token to a new slot: the output says where."),
    Verb("init-pin", "set the user PIN, as the security officer", init_pin,
         example="tarnel -t demo init-pin              # asks for the SO PIN, then the new PIN "
                 "twice\n"
                 "  tarnel -t demo init-pin --so-pin-env SO_PIN --pin-env NEW_PIN",
         schema='{"token", "slot", "serial_number", "done": "init-pin"}',
         details="The new user PIN comes from --pin-env, --pin-file, or the prompt (twice)."),
    Verb("set-pin", "change the user's (or --so: the security officer's) PIN", set_pin,
         _set_pin_arguments,
         example="tarnel -t demo set-pin                # asks for the PIN, then the new one "
                 "twice\n"
                 "  tarnel -t demo set-pin --pin-env OLD --new-pin-env NEW",
         schema='{"token", "slot", "serial_number", "done": "set-pin"}',
         details="The new PIN comes from --new-pin-env, --new-pin-file, or the prompt "
                 "(twice)."),
)
