"""A tour of the toolkit on a PKCS#11 provider: _ck, tarnel, and the tarnel command.

    scripts/demo [PROVIDER]        (it runs: python examples/demo [PROVIDER])

PROVIDER is the path of a PKCS#11 library; without one, CK_PROVIDER is used, and
without that the SoftHSM2 library installed on this machine.  With SoftHSM2 run through
`scripts/demo`, which points SOFTHSM2_CONF at a throwaway folder, the tour makes its
own token with random PINs and keeps its keys there.  With any other provider it looks
at what the provider offers and, given the token labelled CK_TOKEN_LABEL and its user
PIN in CK_USER_PIN, works there with session objects, and deletes the one key it
stores.  It writes to no other token.
"""
from __future__ import annotations

import os
import pathlib
import sys
import tempfile

from tour import Tour, say

SOFTHSM_CANDIDATES = [
    "/usr/lib/softhsm/libsofthsm2.so",
    "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so",
    "/usr/lib/aarch64-linux-gnu/softhsm/libsofthsm2.so",
    "/usr/local/lib/softhsm/libsofthsm2.so",
]


def pick_provider(argv: list[str]) -> tuple[str, bool]:
    """(the provider's path, whether it is SoftHSM2 on scripts/demo's throwaway folder)."""
    if len(argv) > 1:
        return argv[1], False
    if os.environ.get("CK_PROVIDER"):
        return os.environ["CK_PROVIDER"], False
    for candidate in SOFTHSM_CANDIDATES:
        if os.path.exists(candidate):
            # Only scripts/demo's own token folder is ours to write in.
            return candidate, os.environ.get("CK_DEMO_THROWAWAY") == "1"
    sys.exit("No provider given and SoftHSM2 is not installed: run scripts/demo, or name a "
             "PKCS#11 library (scripts/demo /path/to/provider.so).")


def introduce(tour: Tour) -> None:
    print("A tour of tarnel in three parts: _ck, the Pythonic layer tarnel, and the tarnel "
          "command.")
    say("It runs on the provider %s." % tour.provider)
    if tour.throwaway:
        say("SoftHSM2 keeps the tour's token in a throwaway folder, removed at the end.")
    elif tour.may_write:
        say("The tour works on token %r: what it makes there are session objects, gone when "
            "its sessions close, and the one key it stores (part 3) it deletes again."
            % tour.token_label)
    else:
        say("The tour only looks: give CK_TOKEN_LABEL (a token's label) and CK_USER_PIN (its "
            "user PIN) to let it make keys there, which it removes again.")


def main(argv: list[str]) -> int:
    provider, throwaway = pick_provider(argv)
    try:
        import tour_ck
        import tour_tarnel
        import tour_command
        from tarnel import CryptokiException
    except ModuleNotFoundError as error:
        print("The demo needs the Python package %r: run scripts/demo, which installs what "
              "it needs." % error.name, file=sys.stderr)
        return 2
    label = pin = None
    if not throwaway:
        label = os.environ.get("CK_TOKEN_LABEL") or None
        pin = os.environ.get("CK_USER_PIN") or None
    with tempfile.TemporaryDirectory(prefix="tarnel-demo-") as folder:
        tour = Tour(provider, throwaway, pathlib.Path(folder), label, pin)
        introduce(tour)
        for part in (tour_ck.run, tour_tarnel.run, tour_command.run):
            try:
                part(tour)
            except CryptokiException as error:
                tour.fail("the provider refused: %s" % " ".join(str(error).split()))
            except LookupError as error:  # no such token or object, or more than one
                tour.fail(str(error))
            except Exception as error:
                if os.environ.get("CK_DEMO_DEBUG"):
                    raise
                tour.fail("%s: %s (CK_DEMO_DEBUG=1 shows where)"
                          % (type(error).__name__, error))
    print()
    if tour.failures:
        say("Done, but %d check%s failed: %s." % (
            len(tour.failures), "" if len(tour.failures) == 1 else "s",
            "; ".join(tour.failures)))
        return 1
    say("Done: every check passed.")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
