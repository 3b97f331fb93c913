"""Back up a secret key: wrapped under a wrapping key into a file, and unwrapped back.

    TARNEL_PIN=... python examples/tarnel/wrap_key.py MODULE TOKEN WRAPPING_KEY export KEY FILE
    TARNEL_PIN=... python examples/tarnel/wrap_key.py MODULE TOKEN WRAPPING_KEY import FILE KEY

WRAPPING_KEY is the label of an AES key on the token (made if missing); a token that
is to restore the backup needs the same wrapping key.  `export` writes the secret key
labelled KEY, which must have been made extractable, encrypted with AES key wrap
(with padding, RFC 5649, where the token has it); the key's value never shows in the
clear.  `import` makes the key FILE holds on the token as KEY, an AES key with the
safe defaults of a new key (sensitive, not extractable).
"""
from __future__ import annotations

import getpass
import os
import pathlib
import sys

import tarnel
from tarnel import CKK


def wrapping_key(session: tarnel.Session, label: str) -> tarnel.SecretKey:
    try:
        return session.get(tarnel.SecretKey, label=label)
    except tarnel.NoSuchObject:
        return session.generate_key(CKK.AES, bits=256, label=label, usage=("wrap", "unwrap"))


def main(module: str, token_label: str, wrapping: str, direction: str, source: str,
         target: str) -> None:
    if direction not in ("export", "import"):
        raise SystemExit(__doc__)
    pin = os.environ.get("TARNEL_PIN") or getpass.getpass("PIN of %r: " % token_label)
    with tarnel.Library(module) as lib:
        with lib.token(label=token_label).session(rw=True, pin=pin) as session:
            kek = wrapping_key(session, wrapping)
            if direction == "export":
                key = session.get(tarnel.SecretKey, label=source)
                pathlib.Path(target).write_bytes(kek.wrap(key))
                print("wrote %r, wrapped under %r, to %s" % (source, wrapping, target))
            else:
                restored = kek.unwrap(pathlib.Path(source).read_bytes(), key_type=CKK.AES,
                                      label=target)
                print("restored", restored)


if __name__ == "__main__":
    if len(sys.argv) != 7:
        raise SystemExit(__doc__)
    main(*sys.argv[1:])
