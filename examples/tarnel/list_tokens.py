"""The provider, its slots and tokens, and what each token can do.

    python examples/tarnel/list_tokens.py /path/to/provider.so
"""
from __future__ import annotations

import sys

import tarnel
from tarnel import CKM


def main(module: str) -> None:
    with tarnel.Library(module) as lib:
        info = lib.info
        print("%s, %s %d.%d (PKCS#11 %d.%d)" % (info.library_description, info.manufacturer_id,
                                                *info.library_version, *info.cryptoki_version))
        for slot in lib.slots():
            print("slot %d: %s" % (slot.id, slot.info.description))
        for token in lib.tokens():
            print("token %r, serial %r, %s by %s" % (token.label, token.serial, token.model,
                                                     token.manufacturer))
            print("  flags:", ", ".join(sorted(token.flags)))
            names = sorted(CKM.name(m) or hex(m) for m in token.mechanisms)
            print("  %d mechanisms: %s" % (len(names), " ".join(names)))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    main(sys.argv[1])
