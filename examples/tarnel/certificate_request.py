"""A certificate signing request for a key on a token, signed there.

    TARNEL_PIN=... python examples/tarnel/certificate_request.py MODULE TOKEN LABEL CN

Writes LABEL.csr (PEM) for the private key labelled LABEL (made if missing: RSA-3072),
with CN as its subject; `openssl req -in LABEL.csr -noout -verify` checks it.
"""
from __future__ import annotations

import getpass
import os
import pathlib
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.serialization import Encoding
from cryptography.x509.oid import NameOID

import tarnel
from tarnel import CKK


def main(module: str, token_label: str, label: str, common_name: str) -> None:
    pin = os.environ.get("TARNEL_PIN") or getpass.getpass("PIN of %r: " % token_label)
    with tarnel.Library(module) as lib:
        with lib.token(label=token_label).session(rw=True, pin=pin) as session:
            try:
                key = session.get(tarnel.PrivateKey, label=label)
            except tarnel.NoSuchObject:
                key = session.generate_keypair(CKK.RSA, label=label, usage=("sign",))[1]
            subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)])
            csr = (x509.CertificateSigningRequestBuilder().subject_name(subject)
                   .sign(key.to_cryptography(), hashes.SHA256()))
            pathlib.Path(label + ".csr").write_bytes(csr.public_bytes(Encoding.PEM))
            print("wrote %s.csr for %r" % (label, key))


if __name__ == "__main__":
    if len(sys.argv) != 5:
        raise SystemExit(__doc__)
    main(*sys.argv[1:])
