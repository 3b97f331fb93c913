"""Wait until a token of a given label is present, as for a card put in a reader.

    python examples/tarnel/wait_for_token.py MODULE LABEL [SECONDS]

Prints the token once it is there, or exits with status 1 after SECONDS (default 30).
The wait takes the provider's slot events; a provider that does not report them
(SoftHSM2, many others) is asked for its tokens twice a second instead.
"""
from __future__ import annotations

import sys
import time

import tarnel

POLL = 0.5


def present(lib: tarnel.Library, label: str) -> tarnel.Token | None:
    found = lib.tokens(label=label)
    return found[0] if found else None


def wait_for_token(lib: tarnel.Library, label: str, timeout: float) -> tarnel.Token | None:
    """The token labelled `label`, as soon as it is present; None after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    events = True
    while (token := present(lib, label)) is None:
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            return None
        if events:
            try:
                if next(lib.slot_events(timeout=remaining), None) is None:
                    return None  # no slot changed in all that time
            except tarnel.Efunction_not_supported:
                events = False
        else:
            time.sleep(min(POLL, remaining))
    return token


def main(module: str, label: str, seconds: str = "30") -> None:
    with tarnel.Library(module) as lib:
        token = wait_for_token(lib, label, float(seconds))
        if token is None:
            raise SystemExit("no token %r came within %s seconds" % (label, seconds))
        print("token %r is present, serial %r" % (token.label, token.serial))


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        raise SystemExit(__doc__)
    main(*sys.argv[1:])
