"""The verbs that move keys and certificates in and out: import, export, csr.

They are the only verbs that load `cryptography`, when they run.
"""
from __future__ import annotations

import os

from tarnel.cli.context import OPTIONAL, REQUIRED, Verb, describe, object_rows, parse_hex
from tarnel.cli.errors import UsageError
from tarnel.cli.output import base64_of, binary_to_terminal, read_small, to_json, write_output, \
    write_text
from tarnel.constants import CKO

TYPE_CHECKING = False
if TYPE_CHECKING:
    import argparse
    from typing import Any

    from tarnel import Object
    from tarnel.cli.context import Run


# ---- reading PEM, DER and OpenSSH ------------------------------------------------------

_PRIVATE_PEM = ("PRIVATE KEY", "RSA PRIVATE KEY", "EC PRIVATE KEY", "ENCRYPTED PRIVATE KEY",
                "OPENSSH PRIVATE KEY")
_PUBLIC_PEM = ("PUBLIC KEY", "RSA PUBLIC KEY")
_IGNORED_PEM = ("EC PARAMETERS",)  # what `openssl ecparam -genkey` puts before the key


def _pem_blocks(raw: bytes) -> list[tuple[str, bytes]]:
    """(label, the whole block) of each PEM block in `raw`."""
    import re

    return [(m.group(1).decode("ascii"), m.group(0)) for m in re.finditer(
        rb"-----BEGIN ([A-Z0-9 ]+)-----\r?\n.*?-----END \1-----", raw, re.S)]


class Material:
    """What a file to import holds: private keys, public keys, certificates."""

    def __init__(self) -> None:
        self.private: list[Any] = []
        self.public: list[Any] = []
        self.certificates: list[Any] = []


def load(raw: bytes, passphrase: Any) -> Material:
    """The keys and certificates of PEM (any number of blocks), DER or an OpenSSH public
    key; `passphrase()` gives the Secret of an encrypted private key when one is met."""
    from cryptography import x509
    from cryptography.hazmat.primitives import serialization as s

    found = Material()
    text = raw.lstrip()
    if text.startswith(b"-----BEGIN"):
        for label, block in _pem_blocks(raw):
            if label == "CERTIFICATE":
                found.certificates.append(_parsed(x509.load_pem_x509_certificate, block))
            elif label in _PUBLIC_PEM:
                found.public.append(_parsed(s.load_pem_public_key, block))
            elif label == "OPENSSH PRIVATE KEY":
                found.private.append(_private(s.load_ssh_private_key, block, passphrase))
            elif label in _PRIVATE_PEM:
                found.private.append(_private(s.load_pem_private_key, block, passphrase))
            elif label not in _IGNORED_PEM:
                raise UsageError("cannot import a PEM block of %s" % label)
        if not (found.private or found.public or found.certificates):
            raise UsageError("the PEM holds no key or certificate")
        return found
    if text.startswith((b"ssh-", b"ecdsa-")):
        found.public.append(_parsed(s.load_ssh_public_key, text.strip()))
        return found
    for loader, into in ((s.load_der_public_key, found.public),
                         (x509.load_der_x509_certificate, found.certificates)):
        try:
            into.append(loader(raw))
            return found
        except ValueError:
            pass
    try:
        found.private.append(_private(s.load_der_private_key, raw, passphrase))
    except UsageError:
        raise UsageError("the input is no private key, public key or certificate in PEM, "
                         "DER or OpenSSH form") from None
    return found


def _parsed(loader: Any, data: bytes) -> Any:
    try:
        return loader(data)
    except (ValueError, TypeError) as error:
        raise UsageError("cannot read the input: %s" % error) from None


def _private(loader: Any, data: bytes, passphrase: Any) -> Any:
    try:
        return loader(data, password=None)
    except TypeError:
        pass  # encrypted: it needs its passphrase
    except ValueError as error:
        raise UsageError("cannot read the private key: %s" % error) from None
    with passphrase() as secret:
        try:
            return loader(data, password=bytes(secret.value))
        except (ValueError, TypeError):
            raise UsageError("cannot read the private key: wrong passphrase, or "
                             "damaged") from None


def _same_key(a: Any, b: Any) -> bool:
    from cryptography.hazmat.primitives import serialization as s

    spki = s.Encoding.DER, s.PublicFormat.SubjectPublicKeyInfo
    return bool(a.public_bytes(*spki) == b.public_bytes(*spki))


# ---- import ------------------------------------------------------------------------------

def import_(run: Run) -> None:
    """`tarnel import`: the keys and certificates of a file stored on the token."""
    from cryptography.x509.oid import NameOID

    from tarnel import PublicKey

    a = run.args
    source = a.file
    run.step = "reading %s" % ("stdin" if source == "-" else source)
    raw = read_small(source, "file to import", limit=16 << 20)
    given_id = parse_hex(a.id) if a.id is not None else None
    usage = _usage(a.usage)

    def passphrase() -> Any:
        return run.secret(a.passphrase_env, a.passphrase_file, "--passphrase", "passphrase",
                          "Passphrase of the private key: ")

    material = load(raw, passphrase)
    if given_id is not None and len(material.private) + len(material.public) > 1:
        raise UsageError("--id names one key, and the input holds several")
    session = run.session(rw=True, login=REQUIRED)
    label = run.token.label
    made: list[Object] = []
    # key pairs: (cryptography public key, id, label) for certificates to find theirs
    pairs: list[tuple[Any, bytes | None, str | None]] = []
    key_id: bytes | None
    for private in material.private:
        key_id = given_id or os.urandom(16)
        run.step = "importing the private key into token %r" % label
        made.append(session.import_key(private, label=a.label, id=key_id, usage=usage))
        run.step = "importing its public key into token %r" % label
        made.append(session.import_key(private.public_key(), label=a.label, id=key_id,
                                       usage=usage))
        pairs.append((private.public_key(), key_id, a.label))
    for public in material.public:
        key_id = given_id or os.urandom(16)
        run.step = "importing the public key into token %r" % label
        made.append(session.import_key(public, label=a.label, id=key_id, usage=usage))
        pairs.append((public, key_id, a.label))
    for certificate in material.certificates:
        key_id, key_label = given_id, a.label
        if key_id is None:
            for public, pair_id, pair_label in pairs:
                if _same_key(public, certificate.public_key()):
                    key_id, key_label = pair_id, key_label or pair_label
                    break
            else:
                # a key pair already on the token: the certificate takes its ID and label
                run.step = "looking for the certificate's key on token %r" % label
                for key in session.find(PublicKey):
                    try:
                        if _same_key(key.to_cryptography(), certificate.public_key()):
                            key_id, key_label = key.id, key_label or key.get("LABEL")
                            break
                    except Exception:
                        continue  # a key cryptography does not know cannot be its key
        if key_label is None:
            names = certificate.subject.get_attributes_for_oid(NameOID.COMMON_NAME)
            key_label = str(names[0].value) if names else None
        run.step = "importing the certificate into token %r" % label
        made.append(session.import_certificate(certificate, label=key_label, id=key_id))
    run.step = "reading what was imported"
    described = [describe(o) for o in made]
    write_text(to_json({"imported": described}) if run.json else object_rows(described))


def _usage(given: list[str] | None) -> list[str] | None:
    from tarnel.cli.keys import parse_usage

    return parse_usage(given)


# ---- export ------------------------------------------------------------------------------

def _public_half(run: Run, selector: str) -> tuple[Object, Any]:
    """(the object, cryptography's public key) named by `selector`: a public key, or
    the public half of a private key where the token has no public key object."""
    from tarnel.cli.errors import Failure

    found = run.find(selector, (CKO.PUBLIC_KEY,))
    if len(found) == 1:
        return found[0], found[0].to_cryptography()
    if not found:
        try:
            private = run.one(selector, (CKO.PRIVATE_KEY,), "public or private key")
        except Failure:
            raise Failure("no public key matches %r on token %r" % (selector,
                                                                      run.token.label)) from None
        from tarnel import NoSuchObject

        try:
            return private, private.to_cryptography().public_key()
        except NoSuchObject:
            raise Failure("the private key %r holds no public key, and the token has no "
                          "public key object with its ID: import the public key with `tarnel "
                          "import FILE --id %s`" % (selector, private.id.hex())) from None
    return run.one(selector, (CKO.PUBLIC_KEY,), "public key"), None  # raises: several


def export(run: Run) -> None:
    """`tarnel export`: a public key or certificate as PEM, DER or OpenSSH."""
    a = run.args
    fmt = a.format
    if fmt == "der" and not run.json and binary_to_terminal(a.output):
        raise UsageError("DER is binary: give -o FILE, --format pem, or redirect it")
    run.session(login=OPTIONAL)
    run.step = "finding what to export on token %r" % run.token.label
    if a.type in ("certificate", "cert"):
        if fmt == "openssh":
            raise UsageError("a certificate is exported as pem or der")
        obj = run.one(a.key, (CKO.CERTIFICATE,), "certificate")
        run.step = "exporting the certificate"
        data = obj.public_bytes(fmt)
    else:
        obj, public = _public_half(run, a.key)
        run.step = "exporting the public key"
        from tarnel import interop

        data = interop.public_bytes(public, fmt)
        if fmt == "openssh" and not data.endswith(b"\n"):
            data += b"\n"
    if a.output is not None or not run.json:
        write_output(a.output, data, binary=fmt == "der")
    if run.json:
        write_text(to_json({"object": describe(obj), "format": fmt, "output": a.output,
                            "data": base64_of(data) if fmt == "der" else data.decode()}))


# ---- csr ---------------------------------------------------------------------------------

_RFC4514_SPECIAL = '\\,+"<>;='


def _rfc4514(value: str) -> str:
    out = "".join("\\" + c if c in _RFC4514_SPECIAL else c for c in value)
    if out.startswith(("#", " ")):
        out = "\\" + out
    if out.endswith(" "):
        out = out[:-1] + "\\ "
    return out


def parse_subject(text: str) -> Any:
    """A subject as RFC 4514 ("CN=example.org,O=Example") or as openssl writes it
    ("/O=Example/CN=example.org", most significant first)."""
    from cryptography import x509

    rfc = text
    if text.startswith("/"):
        parts = []
        for item in _split_unescaped(text[1:], "/"):
            key, eq, value = item.partition("=")
            if not eq or not key:
                raise UsageError("--subject: %r is not KEY=VALUE" % item)
            parts.append("%s=%s" % (key.strip(), _rfc4514(value)))
        rfc = ",".join(reversed(parts))
    try:
        name = x509.Name.from_rfc4514_string(rfc)
    except ValueError as error:
        raise UsageError("--subject: %s" % error) from None
    if not len(name):
        raise UsageError("--subject is empty")
    return name


def _split_unescaped(text: str, sep: str) -> list[str]:
    parts, current, escaped = [], "", False
    for c in text:
        if escaped:
            current += c
            escaped = False
        elif c == "\\":
            escaped = True
        elif c == sep:
            parts.append(current)
            current = ""
        else:
            current += c
    parts.append(current)
    return [p for p in parts if p]


def parse_san(given: list[str] | None) -> list[Any]:
    """Subject alternative names: DNS:name, IP:address, email:address, URI:uri (or a
    bare name or address), repeated or comma-separated."""
    import ipaddress

    from cryptography import x509

    names: list[Any] = []
    for item in (n.strip() for g in given or () for n in g.split(",")):
        if not item:
            continue
        kind, colon, value = item.partition(":")
        kind = kind.lower() if colon else ""
        if kind not in ("dns", "ip", "email", "uri"):
            kind, value = "", item
        try:
            if kind == "dns":
                names.append(x509.DNSName(value))
            elif kind == "email":
                names.append(x509.RFC822Name(value))
            elif kind == "uri":
                names.append(x509.UniformResourceIdentifier(value))
            else:
                try:
                    names.append(x509.IPAddress(ipaddress.ip_address(value)))
                except ValueError:
                    if kind == "ip":
                        raise
                    names.append(x509.DNSName(value))
        except ValueError as error:
            raise UsageError("--san %r: %s" % (item, error)) from None
    return names


def _san_text(name: Any) -> str:
    from cryptography import x509

    kinds = ((x509.DNSName, "DNS"), (x509.IPAddress, "IP"), (x509.RFC822Name, "email"),
             (x509.UniformResourceIdentifier, "URI"))
    kind = next(k for cls, k in kinds if isinstance(name, cls))
    return "%s:%s" % (kind, name.value)


def csr(run: Run) -> None:
    """`tarnel csr`: a certificate signing request signed by a private key on the token."""
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization as s
    from cryptography.hazmat.primitives.asymmetric import ed448, ed25519, padding, rsa

    a = run.args
    if a.format == "der" and not run.json and binary_to_terminal(a.output):
        raise UsageError("DER is binary: give -o FILE, --format pem, or redirect it")
    subject = parse_subject(a.subject)
    names = parse_san(a.san)
    key = run.key((CKO.PRIVATE_KEY,), "private key")
    run.step = "making the request with the key on token %r" % run.token.label
    signer = key.to_cryptography()
    builder = x509.CertificateSigningRequestBuilder().subject_name(subject)
    if names:
        builder = builder.add_extension(x509.SubjectAlternativeName(names), critical=False)
    algorithm: Any = None
    options: dict[str, Any] = {}
    if isinstance(signer, (ed25519.Ed25519PrivateKey, ed448.Ed448PrivateKey)):
        if a.hash or a.pss:
            raise UsageError("EdDSA keys sign with their own hash: give no --hash or --pss")
    else:
        from tarnel._algorithms import DEFAULT_HASH, hash_of

        algorithm = getattr(hashes, hash_of(a.hash or DEFAULT_HASH).name.upper())()
        if a.pss:
            if not isinstance(signer, rsa.RSAPrivateKey):
                raise UsageError("--pss is for RSA keys")
            options["rsa_padding"] = padding.PSS(mgf=padding.MGF1(algorithm),
                                                 salt_length=padding.PSS.DIGEST_LENGTH)
    request = builder.sign(signer, algorithm, **options)
    data = request.public_bytes(s.Encoding.DER if a.format == "der" else s.Encoding.PEM)
    if a.output is not None or not run.json:
        write_output(a.output, data, binary=a.format == "der")
    if run.json:
        write_text(to_json({
            "key": describe(key), "subject": subject.rfc4514_string(),
            "san": [_san_text(n) for n in names], "format": a.format, "output": a.output,
            "data": base64_of(data) if a.format == "der" else data.decode()}))


# ---- arguments -------------------------------------------------------------------------

def _import_arguments(p: argparse.ArgumentParser) -> None:
    p.add_argument("file", metavar="FILE",
                   help="PEM (any number of keys and certificates), DER or an OpenSSH public "
                        "key; - for stdin")
    p.add_argument("--label", help="the label of what is imported (a certificate without "
                                   "one takes its key's, else its common name)")
    p.add_argument("--id", metavar="HEX",
                   help="the ID (default: 16 random bytes for keys; a certificate takes its "
                        "key's)")
    p.add_argument("--usage", action="append", metavar="USE[,USE]",
                   help="what the key may do (default: all its type can)")
    p.add_argument("--passphrase-env", metavar="VAR",
                   help="an encrypted private key's passphrase is in the environment variable "
                        "VAR (else it is asked for)")
    p.add_argument("--passphrase-file", metavar="FILE",
                   help="an encrypted private key's passphrase is in FILE")


def _export_arguments(p: argparse.ArgumentParser) -> None:
    p.add_argument("--key", "--object", required=True, metavar="SELECTOR",
                   help="what to export: label=NAME, id=HEX, or both (label=a,id=01)")
    p.add_argument("--type", choices=("public", "certificate", "cert"), default="public",
                   help="the public key (the default; a private key's public half where "
                        "the token has no public key object) or the certificate")
    p.add_argument("--format", choices=("pem", "der", "openssh"), default="pem",
                   help="PEM (the default), DER, or an OpenSSH public key line")
    p.add_argument("-o", "--output", metavar="FILE", help="where it goes (default: stdout)")


def _csr_arguments(p: argparse.ArgumentParser) -> None:
    p.add_argument("--key", required=True, metavar="SELECTOR",
                   help="the private key: label=NAME, id=HEX, or both")
    p.add_argument("--subject", required=True,
                   help='the subject: "CN=example.org,O=Example" or "/O=Example/CN=example.org"')
    p.add_argument("--san", action="append", metavar="NAME[,NAME]",
                   help="subject alternative names: DNS:example.org, IP:192.0.2.1, "
                        "email:me@example.org, URI:https://example.org")
    p.add_argument("--hash", metavar="HASH", help="sha256 (the default), sha384, sha512, ...")
    p.add_argument("--pss", action="store_true", help="RSA-PSS instead of PKCS#1 v1.5")
    p.add_argument("--format", choices=("pem", "der"), default="pem",
                   help="PEM (the default) or DER")
    p.add_argument("-o", "--output", metavar="FILE", help="where it goes (default: stdout)")


_USES_CRYPTOGRAPHY = "Needs the Python package cryptography."

VERBS = (
    Verb("import", "store keys and certificates from PEM, DER or OpenSSH files on the token",
         import_, _import_arguments,
         example="tarnel -t demo import server.key --label server\n"
                 "  tarnel -t demo import server.crt      # finds its key, takes its ID and label",
         schema='{"imported": [OBJECT, ...]}, each OBJECT as `tarnel objects --json` gives it',
         details="A private key is stored with its public key (one ID), made sensitive and "
                 "not extractable.  " + _USES_CRYPTOGRAPHY),
    Verb("export", "write a public key or certificate as PEM, DER or OpenSSH", export,
         _export_arguments,
         example="tarnel -t demo export --key label=signer -o signer.pem\n"
                 "  tarnel -t demo export --key label=ssh --format openssh >> authorized_keys\n"
                 "  tarnel -t demo export --key label=server --type certificate --format der "
                 "-o server.der",
         schema='{"object": OBJECT, "format": "pem", "output": null or FILE, "data": the PEM '
                'or OpenSSH text, or BASE64 of DER}',
         details=_USES_CRYPTOGRAPHY),
    Verb("csr", "make a certificate signing request signed by a key on the token", csr,
         _csr_arguments,
         example='tarnel -t demo csr --key label=server --subject "CN=example.org,O=Example" '
                 "--san DNS:example.org --san DNS:www.example.org -o server.csr",
         schema='{"key": OBJECT, "subject": "CN=example.org,O=Example", "san": '
                '["DNS:example.org"], "format": "pem", "output": null or FILE, "data": PEM '
                'text or BASE64 of DER}',
         details=_USES_CRYPTOGRAPHY),
)
