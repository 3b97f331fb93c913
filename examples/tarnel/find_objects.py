"""The objects of a token, found by class and label, with their main attributes.

    [TARNEL_PIN=...] python examples/tarnel/find_objects.py MODULE TOKEN [CLASS] [LABEL]

CLASS is a CKO name (DATA, CERTIFICATE, PUBLIC_KEY, PRIVATE_KEY, SECRET_KEY); with
TARNEL_PIN set the session logs in, and private objects show too.
"""
from __future__ import annotations

import os
import sys
from typing import Any

import tarnel
from tarnel import CKK, CKO

SHOWN = ("LABEL", "ID", "KEY_TYPE", "TOKEN", "PRIVATE", "SENSITIVE", "EXTRACTABLE",
         "SIGN", "ENCRYPT")


def shown(name: str, value: Any) -> str:
    if value is tarnel.SENSITIVE or value is tarnel.INVALID:
        return ""
    if name == "KEY_TYPE":
        return CKK.name(value) or hex(value)
    if isinstance(value, bytes):
        return value.hex()
    return repr(value)


def main(module: str, token_label: str, object_class: str | None = None,
         label: str | None = None) -> None:
    cls = CKO[object_class] if object_class else None
    pin = os.environ.get("TARNEL_PIN")
    query: dict[str, Any] = {} if label is None else {"label": label}
    with tarnel.Library(module) as lib:
        with lib.token(label=token_label).session(pin=pin) as session:
            found = list(session.find(cls, **query))
            for obj in found:
                values = obj.attrs(*SHOWN)
                print(type(obj).__name__, ", ".join(
                    "%s=%s" % (k.lower(), shown(k, v)) for k, v in values.items()
                    if shown(k, v)))
            print("%d object(s)" % len(found))


if __name__ == "__main__":
    if not 3 <= len(sys.argv) <= 5:
        raise SystemExit(__doc__)
    main(*sys.argv[1:])
