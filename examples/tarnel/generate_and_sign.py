"""Make a signing key pair on a token, sign a file with it, write the public key.

    TARNEL_PIN=... python examples/tarnel/generate_and_sign.py MODULE TOKEN LABEL FILE

Writes FILE.sig (ECDSA P-256 with SHA-256, DER) and LABEL.pem; `openssl dgst -sha256
-verify LABEL.pem -signature FILE.sig FILE` checks them.  The key stays on the token:
run again with the same LABEL and the existing key signs.  The PIN comes from
TARNEL_PIN, or is asked for.
"""
from __future__ import annotations

import getpass
import os
import pathlib
import sys

import tarnel
from tarnel import CKK


def main(module: str, token_label: str, label: str, path: str) -> None:
    pin = os.environ.get("TARNEL_PIN") or getpass.getpass("PIN of %r: " % token_label)
    data = pathlib.Path(path).read_bytes()
    with tarnel.Library(module) as lib:
        with lib.token(label=token_label).session(rw=True, pin=pin) as session:
            try:
                private = session.get(tarnel.PrivateKey, label=label)
                public = private.public_key()
            except tarnel.NoSuchObject:
                public, private = session.generate_keypair(CKK.EC, curve="P-256", label=label,
                                                           usage=("sign",))
            pathlib.Path(path + ".sig").write_bytes(private.sign(data))
            pathlib.Path(label + ".pem").write_bytes(public.public_bytes("pem"))
            print("signed %s with %r" % (path, private))


if __name__ == "__main__":
    if len(sys.argv) != 5:
        raise SystemExit(__doc__)
    main(*sys.argv[1:])
