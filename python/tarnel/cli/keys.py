"""The verbs that make and remove objects: keygen, delete."""
from __future__ import annotations

import os

from tarnel.cli.context import (
    TYPES,
    USAGE,
    Verb,
    describe,
    describe_briefly,
    object_rows,
    parse_hex,
)
from tarnel.cli.errors import Failure, UsageError
from tarnel.cli.output import Progress, to_json, write_text
from tarnel.constants import CKK

TYPE_CHECKING = False
if TYPE_CHECKING:
    import argparse
    from typing import Any

    from tarnel import Object
    from tarnel.cli.context import Run

# What keygen makes: spec -> (a pair?, key type, what follows the colon, or the curve
# the spec itself names).  Sizes left out take the Pythonic layer's defaults.
SPECS: dict[str, tuple[bool, int, str]] = {
    "rsa": (True, CKK.RSA, "bits"),
    "ec": (True, CKK.EC, "curve"),
    "ed25519": (True, CKK.EC_EDWARDS, "Ed25519"),
    "ed448": (True, CKK.EC_EDWARDS, "Ed448"),
    "x25519": (True, CKK.EC_MONTGOMERY, "X25519"),
    "x448": (True, CKK.EC_MONTGOMERY, "X448"),
    "aes": (False, CKK.AES, "bits"),
    "generic": (False, CKK.GENERIC_SECRET, "bits"),
}


def parse_spec(text: str) -> tuple[bool, int, dict[str, Any]]:
    """(a pair?, key type, the size arguments) of "rsa:3072", "ec:P-256", "ed25519",
    "aes:128", "generic:256" (no size: the default)."""
    name, _, size = text.partition(":")
    row = SPECS.get(name.lower())
    if row is None:
        raise UsageError("unknown key spec %r: give one of rsa:BITS, ec:CURVE, ed25519, ed448, "
                         "x25519, x448, aes:BITS, generic:BITS" % text)
    pair, key_type, takes = row
    if takes == "bits":
        if not size:
            return pair, key_type, {}
        if not size.isdigit():
            raise UsageError("%s:BITS takes a number of bits, not %r" % (name, size))
        return pair, key_type, {"bits": int(size)}
    if takes == "curve":
        return pair, key_type, {"curve": size} if size else {}
    if size:
        raise UsageError("%s keys have no size to give" % name)
    return pair, key_type, {"curve": takes}


def parse_usage(given: list[str] | None) -> list[str] | None:
    """The usage names of --usage (repeated, or comma-separated)."""
    if not given:
        return None
    names = [n.strip().lower().replace("-", "_") for g in given for n in g.split(",")]
    known = [n for n, _ in USAGE]
    for name in names:
        if name not in known:
            raise UsageError("unknown usage %r: give some of %s" % (name, ", ".join(known)))
    return names


def keygen(run: Run) -> None:
    """`tarnel keygen`: new keys on the token, shown as `objects` shows them."""
    a = run.args
    pair, key_type, size = parse_spec(a.spec)
    usage = parse_usage(a.usage)
    key_id = parse_hex(a.id) if a.id is not None else None
    if a.count < 1:
        raise UsageError("--count takes a number of keys, 1 or more")
    if a.count > 1 and key_id is not None:
        raise UsageError("--id names one key: with --count each key gets an ID of its own")
    session = run.session(rw=True)
    made: list[Object] = []
    with Progress(a.count, "generating %s keys" % a.spec) as progress:
        for n in range(a.count):
            label = a.label if a.count == 1 or a.label is None else "%s-%d" % (a.label, n + 1)
            run.step = "generating a %s key%s on token %r" % (
                a.spec, " labelled %r" % label if label else "", run.token.label)
            if pair:
                public, private = session.generate_keypair(key_type, label=label, id=key_id,
                                                           usage=usage, **size)
                made += [private, public]
            else:
                # A secret key gets a random ID as a pair does, to be named by.
                made.append(session.generate_key(key_type, label=label,
                                                 id=key_id or os.urandom(16), usage=usage,
                                                 **size))
            progress.step()
    run.step = "reading the new keys"
    described = [describe(o) for o in made]
    write_text(to_json({"keys": described}) if run.json else object_rows(described))


def delete(run: Run) -> None:
    """`tarnel delete`: objects removed from the token (several only with --all)."""
    a = run.args
    run.session(rw=True)
    classes = [TYPES[a.type]] if a.type else None
    run.step = "finding the objects to delete"
    found = run.find(a.key, classes)
    if not found:
        raise Failure("no object matches %r on token %r" % (a.key, run.token.label))
    if len(found) > 1 and not a.all:
        raise UsageError("%d objects match %r (%s): give --type, name one by id=, or give "
                         "--all to delete them all" % (
                             len(found), a.key, ", ".join(describe_briefly(o) for o in found)))
    described = [describe(o) for o in found]
    for obj, d in zip(found, described):
        run.step = "deleting the %s %r" % (d["class"], d["label"] or d["id"])
        obj.destroy()
    if run.json:
        write_text(to_json({"deleted": described}))
    else:
        write_text("deleted:\n" + object_rows(described))


def _keygen_arguments(p: argparse.ArgumentParser) -> None:
    p.add_argument("spec", metavar="SPEC",
                   help="rsa:BITS (3072), ec:CURVE (P-256; P-384, P-521, secp256k1, "
                        "brainpoolP256r1, ...), ed25519, ed448, x25519, x448, aes:BITS (256), "
                        "generic:BITS (256)")
    p.add_argument("--label", help="the key's label (with --count, LABEL-1, LABEL-2, ...)")
    p.add_argument("--id", metavar="HEX", help="the key's ID (default: 16 random bytes)")
    p.add_argument("--usage", action="append", metavar="USE[,USE]",
                   help="what the key may do, narrowing its type's default: sign, verify, "
                        "encrypt, decrypt, wrap, unwrap, derive, sign_recover, verify_recover")
    p.add_argument("--count", type=int, default=1, metavar="N",
                   help="make N keys (a progress bar shows on a terminal)")


def _delete_arguments(p: argparse.ArgumentParser) -> None:
    p.add_argument("--key", "--object", metavar="SELECTOR", required=True,
                   help="what to delete: label=NAME, id=HEX, or both (label=a,id=01)")
    p.add_argument("--type", choices=sorted(TYPES), help="only objects of this class")
    p.add_argument("--all", action="store_true",
                   help="delete every object that matches (a key pair and its "
                        "certificate share their label and ID)")


VERBS = (
    Verb("keygen", "generate a key pair or a secret key on the token", keygen,
         _keygen_arguments,
         example="tarnel -t demo keygen ec:P-256 --label signer --usage sign\n"
                 "  tarnel -t demo keygen rsa:3072 --label tls --id 01\n"
                 "  tarnel -t demo keygen aes:256 --label box --count 10",
         schema='{"keys": [OBJECT, ...]}, each OBJECT as `tarnel objects --json` gives it '
                '(a pair: the private key, then the public key)',
         details="Private and secret keys are made sensitive and not extractable; the "
                 "halves of a pair share one ID, random unless --id is given."),
    Verb("delete", "remove objects from the token", delete, _delete_arguments,
         example="tarnel -t demo delete --key label=old --type private\n"
                 "  tarnel -t demo delete --key id=0a1b --all",
         schema='{"deleted": [OBJECT, ...]}, each OBJECT as `tarnel objects --json` gives it',
         details="More than one match is refused unless --all is given."),
)
