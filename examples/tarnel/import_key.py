"""Move a PEM private key and its certificate onto a token.

    TARNEL_PIN=... python examples/tarnel/import_key.py MODULE TOKEN LABEL KEY.pem [CERT.pem]

The key becomes a private key object labelled LABEL, sensitive and not extractable
(it can no longer be read back), its public half and the certificate beside it with
the same ID.  Delete KEY.pem afterwards if the token is to be its only home.
"""
from __future__ import annotations

import getpass
import hashlib
import os
import pathlib
import sys

from cryptography import x509
from cryptography.hazmat.primitives import serialization

import tarnel


def main(module: str, token_label: str, label: str, key_path: str,
         cert_path: str | None = None) -> None:
    pin = os.environ.get("TARNEL_PIN") or getpass.getpass("PIN of %r: " % token_label)
    key = serialization.load_pem_private_key(pathlib.Path(key_path).read_bytes(), None)
    public = key.public_key()
    spki = public.public_bytes(serialization.Encoding.DER,
                               serialization.PublicFormat.SubjectPublicKeyInfo)
    key_id = hashlib.sha256(spki).digest()[:16]  # one ID for the key, its half, its cert
    with tarnel.Library(module) as lib:
        with lib.token(label=token_label).session(rw=True, pin=pin) as session:
            private = session.import_key(key, label=label, id=key_id)
            session.import_key(public, label=label, id=key_id)
            print("imported %r" % private)
            if cert_path:
                cert = x509.load_pem_x509_certificate(pathlib.Path(cert_path).read_bytes())
                print("imported %r" % session.import_certificate(cert, label=label,
                                                                 id=key_id))


if __name__ == "__main__":
    if len(sys.argv) not in (5, 6):
        raise SystemExit(__doc__)
    main(*sys.argv[1:])
