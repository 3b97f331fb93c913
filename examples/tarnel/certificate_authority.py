"""A certificate authority whose key never leaves the token: its self-signed
certificate, and a certificate it issues for a request.

    TARNEL_PIN=... python examples/tarnel/certificate_authority.py MODULE TOKEN NAME [CSR]

Makes (or reuses) the key pair labelled NAME, writes NAME.crt, a self-signed CA
certificate, and stores it on the token beside the key (same ID).  With CSR (a PEM
certificate signing request), also writes CSR.crt, issued by the CA for a year.
`openssl verify -CAfile NAME.crt CSR.crt` checks the result.
"""
from __future__ import annotations

import datetime
import getpass
import os
import pathlib
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.types import CertificatePublicKeyTypes
from cryptography.hazmat.primitives.serialization import Encoding
from cryptography.x509.oid import NameOID

import tarnel
from tarnel import CKK

YEAR = datetime.timedelta(days=365)


def issue(subject: x509.Name, issuer: x509.Name, public_key: CertificatePublicKeyTypes,
          signer: ec.EllipticCurvePrivateKey, ca: bool) -> x509.Certificate:
    now = datetime.datetime.now(datetime.timezone.utc)
    return (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer)
            .public_key(public_key).serial_number(x509.random_serial_number())
            .not_valid_before(now).not_valid_after(now + (10 * YEAR if ca else YEAR))
            .add_extension(x509.BasicConstraints(ca=ca, path_length=0 if ca else None),
                           critical=True)
            .sign(signer, hashes.SHA256()))


def main(module: str, token_label: str, name: str, request: str | None = None) -> None:
    pin = os.environ.get("TARNEL_PIN") or getpass.getpass("PIN of %r: " % token_label)
    with tarnel.Library(module) as lib:
        with lib.token(label=token_label).session(rw=True, pin=pin) as session:
            try:
                key = session.get(tarnel.PrivateKey, label=name)
            except tarnel.NoSuchObject:
                key = session.generate_keypair(CKK.EC, curve="P-384", label=name,
                                               usage=("sign",))[1]
            signer: ec.EllipticCurvePrivateKey = key.to_cryptography()
            ca_name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, name)])
            ca_cert = issue(ca_name, ca_name, signer.public_key(), signer, ca=True)
            pathlib.Path(name + ".crt").write_bytes(ca_cert.public_bytes(Encoding.PEM))
            session.import_certificate(ca_cert, label=name, id=key.id)
            print("CA certificate %s.crt, stored on the token" % name)
            if request:
                csr = x509.load_pem_x509_csr(pathlib.Path(request).read_bytes())
                if not csr.is_signature_valid:
                    raise SystemExit("%s: the request's signature is not valid" % request)
                cert = issue(csr.subject, ca_name, csr.public_key(), signer, ca=False)
                pathlib.Path(request + ".crt").write_bytes(cert.public_bytes(Encoding.PEM))
                print("issued %s.crt" % request)


if __name__ == "__main__":
    if len(sys.argv) not in (4, 5):
        raise SystemExit(__doc__)
    main(*sys.argv[1:])
