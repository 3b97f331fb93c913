"""import, export and csr against SoftHSM2: keys and certificates made by openssl go
in, signatures made with them verify with openssl, what comes out is read by openssl
and `cryptography`."""
import pytest
from cryptography import x509
from cryptography.hazmat.primitives.serialization import (
    Encoding,
    PublicFormat,
    load_pem_public_key,
    load_ssh_public_key,
)
from cryptography.x509.oid import ExtensionOID

from independent import openssl, request_verifies, signature_verifies

DATA = b"signed with an imported key\n"


def made_by_openssl(workdir, name, *args):
    done = openssl(*args, cwd=workdir)
    assert done.returncode == 0, done.stderr
    return workdir / name


def public_of(workdir, key, *passin):
    """The public key of a private key file, as openssl derives it."""
    done = openssl("pkey", "-in", key, "-pubout", *passin, cwd=workdir)
    assert done.returncode == 0, done.stderr
    return done.stdout.encode()


@pytest.mark.parametrize("name, make, hash", [
    ("rsa-pkcs8", ["genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                   "-out", "rsa-pkcs8"], "sha256"),
    ("rsa-traditional", ["genrsa", "-traditional", "-out", "rsa-traditional", "2048"],
     "sha256"),
    ("ec-sec1", ["ecparam", "-name", "prime256v1", "-genkey", "-out", "ec-sec1"], "sha256"),
    ("ec-der", ["genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384",
                "-outform", "DER", "-out", "ec-der"], "sha256"),
    ("ed25519", ["genpkey", "-algorithm", "ED25519", "-out", "ed25519"], None),
])
def test_imported_private_keys_sign_what_openssl_verifies(tarnel, workdir, name, make, hash):
    key = made_by_openssl(workdir, name, *make)
    inform = ["-inform", "DER"] if name.endswith("der") else []
    imported = tarnel("import", key, "--label", name, "--json").json()["imported"]
    assert [o["class"] for o in imported] == ["CKO_PRIVATE_KEY", "CKO_PUBLIC_KEY"]
    assert imported[0]["id"] == imported[1]["id"]
    assert imported[0]["sensitive"] is True and imported[0]["extractable"] is False
    signature = tarnel("sign", "--key", "label=" + name, stdin=DATA).out
    public = public_of(workdir, key, *inform)
    assert signature_verifies(public, DATA, signature, hash=hash)
    assert tarnel("export", "--key", name).out == public


def test_an_encrypted_key_takes_its_passphrase_from_where_it_is_told(tarnel, workdir,
                                                                     monkeypatch):
    key = made_by_openssl(workdir, "locked", "genpkey", "-algorithm", "EC", "-pkeyopt",
                          "ec_paramgen_curve:P-256", "-aes256", "-pass", "pass:open sesame",
                          "-out", "locked")
    monkeypatch.setenv("KEY_PASSPHRASE", "not it")
    wrong = tarnel("import", key, "--passphrase-env", "KEY_PASSPHRASE")
    assert wrong.code == 2 and "wrong passphrase" in wrong.err and "not it" not in wrong.err
    assert tarnel("import", key).code == 2  # no terminal to ask on
    (workdir / "passphrase").write_text("open sesame\n")
    (workdir / "passphrase").chmod(0o600)
    done = tarnel("import", key, "--label", "locked", "--passphrase-file", "passphrase")
    assert done.code == 0 and done.err == "", done
    signature = tarnel("sign", "--key", "locked", stdin=DATA).out
    assert signature_verifies(public_of(workdir, key, "-passin", "pass:open sesame"), DATA,
                              signature)


def test_public_keys_come_in_as_pem_der_or_openssh(tarnel, workdir):
    key = made_by_openssl(workdir, "k", "genpkey", "-algorithm", "ED25519", "-out", "k")
    pem = public_of(workdir, key)
    (workdir / "k.pem").write_bytes(pem)
    spki = load_pem_public_key(pem)
    (workdir / "k.der").write_bytes(spki.public_bytes(Encoding.DER,
                                                      PublicFormat.SubjectPublicKeyInfo))
    (workdir / "k.ssh").write_bytes(spki.public_bytes(Encoding.OpenSSH, PublicFormat.OpenSSH))
    for form in ("pem", "der", "ssh"):
        label = "public-" + form
        imported = tarnel("import", "k." + form, "--label", label, "--json").json()["imported"]
        assert [o["class"] for o in imported] == ["CKO_PUBLIC_KEY"]
        assert tarnel("export", "--key", label, login=False).out == pem


def test_a_certificate_finds_its_key_on_the_token(tarnel, workdir):
    tarnel("keygen", "ec", "--label", "web", "--id", "3b")
    tarnel("csr", "--key", "web", "--subject", "CN=web.example", "-o", "web.csr")
    made_by_openssl(workdir, "ca.key", "genpkey", "-algorithm", "EC", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-out", "ca.key")
    made_by_openssl(workdir, "ca.pem", "req", "-new", "-x509", "-key", "ca.key", "-subj",
                    "/CN=test CA", "-days", "2", "-out", "ca.pem")
    made_by_openssl(workdir, "web.pem", "x509", "-req", "-in", "web.csr", "-CA", "ca.pem",
                    "-CAkey", "ca.key", "-CAcreateserial", "-days", "2", "-out", "web.pem")
    (certificate,) = tarnel("import", "web.pem", "--json").json()["imported"]
    assert (certificate["class"], certificate["label"], certificate["id"]) == \
        ("CKO_CERTIFICATE", "web", "3b")
    assert certificate["certificate_type"] == "CKC_X_509"
    der = tarnel("export", "--key", "id=3b", "--type", "certificate", "--format", "der",
                 "-o", "-", login=False).out
    assert der == x509.load_pem_x509_certificate((workdir / "web.pem").read_bytes()) \
        .public_bytes(Encoding.DER)
    assert tarnel("export", "--key", "id=3b", "--type", "cert", login=False).out == \
        (workdir / "web.pem").read_bytes()


def test_a_bundle_of_key_and_certificate_comes_in_as_one(tarnel, workdir):
    made_by_openssl(workdir, "b.key", "genpkey", "-algorithm", "EC", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-out", "b.key")
    made_by_openssl(workdir, "b.crt", "req", "-new", "-x509", "-key", "b.key", "-subj",
                    "/CN=bundled", "-days", "2", "-out", "b.crt")
    (workdir / "bundle.pem").write_bytes((workdir / "b.crt").read_bytes() +
                                         (workdir / "b.key").read_bytes())
    imported = tarnel("import", "bundle.pem", "--label", "bundle", "--json").json()["imported"]
    assert sorted(o["class"] for o in imported) == ["CKO_CERTIFICATE", "CKO_PRIVATE_KEY",
                                                    "CKO_PUBLIC_KEY"]
    assert len({o["id"] for o in imported}) == 1 and {o["label"] for o in imported} == {"bundle"}


@pytest.mark.parametrize("spec", ["ec:P-384", "rsa:2048", "ed25519"])
def test_export_formats_say_the_same_key(tarnel, workdir, spec):
    label = "export-" + spec
    tarnel("keygen", spec, "--label", label)
    pem = tarnel("export", "--key", label, login=False).out
    key = load_pem_public_key(pem)
    spki = key.public_bytes(Encoding.DER, PublicFormat.SubjectPublicKeyInfo)
    assert tarnel("export", "--key", label, "--format", "der", "-o", "k.der",
                  login=False).code == 0
    assert (workdir / "k.der").read_bytes() == spki
    line = tarnel("export", "--key", label, "--format", "openssh", login=False).out
    assert line.endswith(b"\n") and load_ssh_public_key(line).public_bytes(
        Encoding.DER, PublicFormat.SubjectPublicKeyInfo) == spki
    out = tarnel("export", "--key", label, "--json", login=False).json()
    assert set(out) == {"object", "format", "output", "data"}
    assert out["data"].encode() == pem and out["object"]["class"] == "CKO_PUBLIC_KEY"


def test_a_private_key_without_its_public_object_exports_what_it_holds(tarnel):
    tarnel("keygen", "rsa:2048", "--label", "lonely-rsa")
    tarnel("keygen", "ec", "--label", "lonely-ec")
    pem = tarnel("export", "--key", "lonely-rsa", login=False).out
    for label in ("lonely-rsa", "lonely-ec"):
        tarnel("delete", "--key", label, "--type", "public")
    # an RSA private key holds its modulus and exponent
    assert tarnel("export", "--key", "lonely-rsa").out == pem
    # SoftHSM2's EC private keys hold no point (and 2.40 no CKA_PUBLIC_KEY_INFO)
    done = tarnel("export", "--key", "lonely-ec")
    assert done.code == 1 and "holds no public key" in done.err and "--id" in done.err, done


@pytest.mark.parametrize("spec, options, says", [
    ("ec", [], "ecdsa-with-SHA256"),
    ("ec:P-384", ["--hash", "sha384"], "ecdsa-with-SHA384"),
    ("rsa:2048", [], "sha256WithRSAEncryption"),
    ("rsa:2048", ["--pss"], "rsassaPss"),
    ("ed25519", [], "ED25519"),
])
def test_csr_verifies_with_openssl_and_says_what_was_asked(tarnel, workdir, spec, options,
                                                           says):
    label = "csr-%s-%d" % (spec, len(options))
    tarnel("keygen", spec, "--label", label)
    done = tarnel("csr", "--key", label, "--subject", "/O=Example, Inc./CN=example.org",
                  "--san", "DNS:example.org,IP:192.0.2.7", "--san", "www.example.org",
                  "--san", "email:ops@example.org", "-o", "req.pem", *options)
    assert done.code == 0, done
    pem = (workdir / "req.pem").read_bytes()
    ok, text = request_verifies(pem)
    assert ok, text
    assert says in openssl("req", "-in", "req.pem", "-noout", "-text", cwd=workdir).stdout
    request = x509.load_pem_x509_csr(pem)
    assert request.subject.rfc4514_string() == "CN=example.org,O=Example\\, Inc."
    names = request.extensions.get_extension_for_oid(
        ExtensionOID.SUBJECT_ALTERNATIVE_NAME).value
    assert [str(n.value) for n in names] == ["example.org", "192.0.2.7", "www.example.org",
                                             "ops@example.org"]
    assert request.public_key().public_bytes(Encoding.PEM, PublicFormat.SubjectPublicKeyInfo) \
        == tarnel("export", "--key", label, login=False).out


def test_csr_json_carries_the_request(tarnel):
    tarnel("keygen", "ec", "--label", "csr-json")
    out = tarnel("csr", "--key", "csr-json", "--subject", "CN=a\\,b", "--json").json()
    assert set(out) == {"key", "subject", "san", "format", "output", "data"}
    assert (out["subject"], out["san"], out["output"]) == ("CN=a\\,b", [], None)
    assert x509.load_pem_x509_csr(out["data"].encode()).is_signature_valid


@pytest.mark.parametrize("argv, content, says", [
    (["import", "junk"], b"\x00not a key", "no private key, public key or certificate"),
    (["import", "junk"], b"-----BEGIN X509 CRL-----\nAAAA\n-----END X509 CRL-----\n",
     "cannot import a PEM block of X509 CRL"),
    (["import", "junk"], b"-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n",
     "cannot read the input"),
    (["csr", "--key", "x", "--subject", "no equals sign"], b"", "--subject"),
    (["csr", "--key", "x", "--subject", "CN=x", "--san", "IP:999.1.1.1"], b"", "--san"),
    (["export", "--key", "x", "--type", "certificate", "--format", "openssh"], b"",
     "pem or der"),
])
def test_what_cannot_be_read_is_bad_usage(tarnel, workdir, argv, content, says):
    (workdir / "junk").write_bytes(content)
    done = tarnel(*argv)
    assert done.code == 2 and says in done.err, done
