"""Find objects on a token by a template and print their attributes.

    python examples/find_objects.py PROVIDER TOKEN_LABEL [CLASS] [LABEL]

CLASS is a CKO name (DATA, CERTIFICATE, PUBLIC_KEY, PRIVATE_KEY, SECRET_KEY);
with CK_USER_PIN set, the search logs in first and also sees private objects.
"""
from __future__ import annotations

import os
import sys
from typing import Any

import _ck

SHOWN = ["CLASS", "LABEL", "ID", "KEY_TYPE", "TOKEN", "PRIVATE", "MODIFIABLE", "VALUE_LEN",
         "MODULUS_BITS", "START_DATE", "END_DATE"]


def find_slot(label: str) -> int:
    want = label.encode().ljust(32)
    for slot in _ck.GetSlotList(1):
        if _ck.GetTokenInfo(slot)["label"] == want:
            return slot
    raise SystemExit("no token labelled %r" % label)


def readable(session: int, handle: int, name: str) -> Any:
    """One attribute, or why it cannot be read (objects differ in what they have)."""
    try:
        [(_, value)] = _ck.GetAttributeValue(session, handle, [(_ck.CKA[name], None)])
    except (_ck.Eattribute_type_invalid, _ck.Eattribute_sensitive) as error:
        return "(%s)" % type(error).__name__
    if name == "CLASS" and value is not None:
        return _ck.CKO.get(value, value)
    if name == "KEY_TYPE" and value is not None:
        return _ck.CKK.get(value, value)
    return value


def main(provider: str, token_label: str, cls: str | None, label: str | None) -> None:
    template: list[tuple[int, Any]] = []
    if cls:
        template.append((_ck.CKA["CLASS"], _ck.CKO[cls]))
    if label:
        template.append((_ck.CKA["LABEL"], label))
    _ck.OpenLibrary(provider)
    _ck.Initialize()
    try:
        session = _ck.OpenSession(find_slot(token_label), 0)
        pin = os.environ.get("CK_USER_PIN")
        if pin:
            _ck.Login(session, _ck.CKU["USER"], pin)
        _ck.FindObjectsInit(session, template)
        handles: list[int] = []
        while True:
            batch = _ck.FindObjects(session, 16)
            if not batch:
                break
            handles += batch
        _ck.FindObjectsFinal(session)
        print("%d object(s)" % len(handles))
        for handle in handles:
            print("object %d:" % handle)
            for name in SHOWN:
                value = readable(session, handle, name)
                if value is not None:
                    print("  %-14s %r" % (name, value))
        _ck.CloseSession(session)
    finally:
        _ck.Finalize()
        _ck.CloseLibrary()


if __name__ == "__main__":
    if not 3 <= len(sys.argv) <= 5:
        sys.exit(__doc__)
    rest = sys.argv[3:] + [""] * (5 - len(sys.argv))
    main(sys.argv[1], sys.argv[2], rest[0] or None, rest[1] or None)
