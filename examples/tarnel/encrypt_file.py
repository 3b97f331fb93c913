"""Encrypt or decrypt a file with an AES key that stays on the token, in parts.

    TARNEL_PIN=... python examples/tarnel/encrypt_file.py MODULE TOKEN KEY encrypt|decrypt IN OUT

The key labelled KEY (an AES-256 key, made if missing) encrypts with AES-GCM: the
output is the 12-byte IV the layer chose, then the ciphertext and its tag.  The file
goes through in parts of 64 KiB; if reading fails half-way, the operation on the token
is ended, and nothing half-written is left as OUT.
"""
from __future__ import annotations

import getpass
import os
import pathlib
import sys
from collections.abc import Iterator

import tarnel
from tarnel import CKK


def chunks(path: str, size: int = 65536) -> Iterator[bytes]:
    with open(path, "rb") as f:
        while part := f.read(size):
            yield part


def main(module: str, token_label: str, label: str, direction: str, source: str,
         target: str) -> None:
    if direction not in ("encrypt", "decrypt"):
        raise SystemExit(__doc__)
    pin = os.environ.get("TARNEL_PIN") or getpass.getpass("PIN of %r: " % token_label)
    with tarnel.Library(module) as lib:
        with lib.token(label=token_label).session(rw=True, pin=pin) as session:
            try:
                key = session.get(tarnel.SecretKey, label=label)
            except tarnel.NoSuchObject:
                key = session.generate_key(CKK.AES, bits=256, label=label,
                                           usage=("encrypt", "decrypt"))
            work = pathlib.Path(target + ".part")
            try:
                with open(work, "wb") as out:
                    parts = key.encrypt(chunks(source)) if direction == "encrypt" \
                        else key.decrypt(chunks(source))
                    for part in parts:
                        out.write(part)
                work.replace(target)
            finally:
                work.unlink(missing_ok=True)
            print("%sed %s into %s with %r" % (direction, source, target, key))


if __name__ == "__main__":
    if len(sys.argv) != 7:
        raise SystemExit(__doc__)
    main(*sys.argv[1:])
