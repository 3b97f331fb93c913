"""Part 2: `tarnel`, the Pythonic layer: keys with safe defaults, PSS, OAEP, AES-GCM,
certificates made with `cryptography`'s builders, and a pool of sessions for threads.
Every result is checked by `cryptography` or `openssl`, not by tarnel itself."""
from __future__ import annotations

import concurrent.futures
import datetime
import os
import time
from collections.abc import Callable

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.x509.oid import NameOID

import tarnel
from tarnel import CKK, CKM, CKR, mech

from tour import Tour, heading, holds, rate, say, skip

POOL_SIZE = 8
THREADED = 400  # signatures from the threads, and again in one batch
ALONE = 50      # signatures from one thread, to compare


def run(tour: Tour) -> None:
    heading(2, "tarnel",
            "The Pythonic layer over tarnel.lowlevel: tokens, sessions and keys as Python "
            "objects, keys made with safe defaults, and token keys that the cryptography "
            "package signs with as if they were its own.")
    with tarnel.Library(tour.provider) as lib:
        ll = lib.lowlevel
        interfaces = sorted({"%s %d.%d" % (i.name, *i.version) for i in ll.interfaces})
        say("tarnel.Library loaded the provider on its own and uses its function list %d.%d "
            "(%s); it releases the interpreter lock while the provider works."
            % (*ll.version, "interfaces offered: " + ", ".join(interfaces) if interfaces
               else "C_GetFunctionList: the provider offers no 3.x interface"))
        if tour.token_label is None or tour.pin is None:
            for token in lib.tokens():
                say("Token %r: %s by %s, serial %s." % (token.label, token.model,
                                                       token.manufacturer, token.serial))
            skip("keys, signatures, encryption and certificates: the tour writes only to a "
                 "token it is given, with CK_TOKEN_LABEL and CK_USER_PIN.")
            return
        token = lib.token(label=tour.token_label)
        with token.session(rw=True, pin=tour.pin) as session:
            say("Opened a read/write session on token %r and logged in with "
                "token.session(rw=True, pin=...)." % token.label)
            keep = "kept on the token" if tour.store else \
                "session objects, gone when the session closes"
            ec_key = ec_keys(tour, token, session, keep)
            rsa_label = rsa_keys(tour, token, session, keep)
            aes_gcm(tour, token, session, keep)
            if ec_key is not None:
                certificates(tour, session, ec_key)
            if rsa_label is not None:
                # The pool's sessions see the session's keys while it stays open.
                threads(tour, token, rsa_label)


def lacks(token: tarnel.Token, *mechanisms: int) -> str | None:
    """What the token lacks of `mechanisms` (None: it has them all), for a skip line."""
    missing = [m for m in mechanisms if m not in token.mechanisms]
    if not missing:
        return None
    return "the token has no %s" % " or ".join("CKM_%s" % CKM.name(m) for m in missing)


def yes(value: object) -> str:
    return "yes" if value is True else "no" if value is False else repr(value)


def ec_keys(tour: Tour, token: tarnel.Token, session: tarnel.Session,
            keep: str) -> tarnel.PrivateKey | None:
    missing = lacks(token, CKM.EC_KEY_PAIR_GEN, CKM.ECDSA)
    if missing:
        skip("the EC key pair: " + missing + ".")
        return None
    public, private = session.generate_keypair(CKK.EC, curve="P-256",
                                               label=tour.label("demo-ec"), store=tour.store)
    flags = private.attrs("SENSITIVE", "EXTRACTABLE", "PRIVATE")
    say("Made an EC P-256 key pair labelled %r (%s). As tarnel makes every key unless told "
        "otherwise, the private key reads back sensitive: %s, extractable: %s, private: %s."
        % (private.label, keep, yes(flags["SENSITIVE"]), yes(flags["EXTRACTABLE"]),
           yes(flags["PRIVATE"])))
    message = b"an order to sign"
    signature = private.sign(message)
    where = "the token hashed it" if CKM.ECDSA_SHA256 in token.mechanisms else \
        "hashed here, as the token has raw ECDSA only"
    verifier = public.to_cryptography()
    tour.check(holds(lambda: verifier.verify(signature, message, ec.ECDSA(hashes.SHA256()))),
               "ECDSA signature with SHA-256 (%s), %d bytes of DER: verified by "
               "cryptography." % (where, len(signature)),
               "cryptography did not verify the ECDSA signature")
    return private


def rsa_keys(tour: Tour, token: tarnel.Token, session: tarnel.Session, keep: str) -> str | None:
    """The RSA key pair, a PSS signature and OAEP encryption; the label, for the pool."""
    missing = lacks(token, CKM.RSA_PKCS_KEY_PAIR_GEN)
    if missing:
        skip("the RSA key pair: " + missing + ".")
        return None
    start = time.perf_counter()
    public, private = session.generate_keypair(CKK.RSA, label=tour.label("demo-rsa"),
                                               store=tour.store)
    say("Made an RSA key pair labelled %r of %d bits, tarnel's default size, in %.1f s (%s)."
        % (private.label, private.key_size or 0, time.perf_counter() - start, keep))
    verifier = public.to_cryptography()
    assert isinstance(verifier, rsa.RSAPublicKey)
    if CKM.SHA256_RSA_PKCS_PSS in token.mechanisms or CKM.RSA_PKCS_PSS in token.mechanisms:
        message = b"a contract to sign"
        signature = private.sign(message, padding="pss")
        pss = padding.PSS(mgf=padding.MGF1(hashes.SHA256()),
                          salt_length=padding.PSS.DIGEST_LENGTH)
        tour.check(holds(lambda: verifier.verify(signature, message, pss, hashes.SHA256())),
                   "RSA-PSS signature with SHA-256, %d bytes: verified by cryptography."
                   % len(signature), "cryptography did not verify the PSS signature")
    else:
        skip("the PSS signature: the token has no CKM_RSA_PKCS_PSS.", indent=2)
    if CKM.RSA_PKCS_OAEP in token.mechanisms:
        oaep(tour, public, private, verifier)
    else:
        skip("OAEP encryption: the token has no CKM_RSA_PKCS_OAEP.", indent=2)
    return private.label


def oaep(tour: Tour, public: tarnel.PublicKey, private: tarnel.PrivateKey,
         verifier: rsa.RSAPublicKey) -> None:
    secret = b"the key of the vault"
    hash_name = "sha256"
    try:
        ciphertext = public.encrypt(secret)  # the layer's default: OAEP with SHA-256
        used = "RSA-OAEP with SHA-256, the layer's default"
    except tarnel.CryptokiException as error:
        code = getattr(error, "code", None)
        if code not in (CKR.ARGUMENTS_BAD, CKR.MECHANISM_PARAM_INVALID, CKR.MECHANISM_INVALID):
            raise
        say("RSA-OAEP with SHA-256, the layer's default: the token refused it (CKR_%s). "
            "Some tokens, SoftHSM2 2.6 among them, do OAEP with SHA-1 only; tarnel never "
            "falls back to SHA-1 by itself, so the tour asks for it by name: "
            "mech.RSA_PKCS_OAEP(hash=\"sha1\"). SHA-1's broken collision resistance does "
            "not break OAEP, but where a token offers SHA-256, use that."
            % CKR.name(code), indent=2)
        hash_name = "sha1"
        ciphertext = public.encrypt(secret, mech.RSA_PKCS_OAEP(hash=hash_name))
        used = "RSA-OAEP with SHA-1, asked for by name"
    parameter = mech.RSA_PKCS_OAEP(hash=hash_name)
    tour.check(private.decrypt(ciphertext, parameter) == secret,
               "%s: the token encrypted %d bytes to %d and decrypted them back."
               % (used, len(secret), len(ciphertext)),
               "the token did not decrypt its own OAEP ciphertext")
    digest = hashes.SHA1() if hash_name == "sha1" else hashes.SHA256()
    sent = verifier.encrypt(secret, padding.OAEP(mgf=padding.MGF1(digest), algorithm=digest,
                                                 label=None))
    tour.check(private.decrypt(sent, parameter) == secret,
               "A message that cryptography encrypted to the public key, the token decrypted "
               "too.", "the token did not decrypt cryptography's OAEP ciphertext")


def aes_gcm(tour: Tour, token: tarnel.Token, session: tarnel.Session, keep: str) -> None:
    missing = lacks(token, CKM.AES_GCM)
    if missing:
        skip("AES-GCM: " + missing + ".")
        return
    shared = AESGCM.generate_key(bit_length=256)
    key = session.import_key(shared, label=tour.label("demo-aes"), store=tour.store)
    say("Imported an AES-256 key labelled %r, as one agreed with a partner would be (%s); "
        "on the token it is sensitive and not extractable from now on, and the tour keeps "
        "its copy only to check the token's work." % (key.label, keep))
    plaintext = b"meet at the usual place at noon"
    sealed = key.encrypt(plaintext)  # AES-GCM: a fresh 12-byte IV, the ciphertext, the tag
    say("key.encrypt() without a mechanism is AES-GCM with a fresh random IV: %d bytes "
        "became %d (12 of IV, %d of ciphertext, 16 of tag)."
        % (len(plaintext), len(sealed), len(sealed) - 28), indent=2)
    tour.check(AESGCM(shared).decrypt(sealed[:12], sealed[12:], None) == plaintext and
               key.decrypt(sealed) == plaintext,
               "Decrypted by cryptography, and by the token with key.decrypt().",
               "the AES-GCM ciphertext did not decrypt")


def certificates(tour: Tour, session: tarnel.Session, key: tarnel.PrivateKey) -> None:
    signer = key.to_cryptography()
    assert isinstance(signer, ec.EllipticCurvePrivateKey)
    say("The EC private key as a cryptography key (key.to_cryptography()): the X.509 "
        "builders sign with it, the signing done on the token.")
    subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "demo.example"),
                         x509.NameAttribute(NameOID.ORGANIZATION_NAME, "tarnel demo")])
    csr = x509.CertificateSigningRequestBuilder().subject_name(subject).sign(signer,
                                                                             hashes.SHA256())
    (tour.workdir / "demo.csr").write_bytes(csr.public_bytes(serialization.Encoding.PEM))
    checked = tour.openssl("req", "-in", "demo.csr", "-noout", "-verify")
    if checked is None:
        tour.check(csr.is_signature_valid, "A certificate signing request for CN=demo.example: "
                   "openssl is not installed, so cryptography checked its signature.",
                   "the request's signature is not valid")
    else:
        tour.check(checked.returncode == 0 and "verify OK" in checked.stdout + checked.stderr,
                   "A certificate signing request for CN=demo.example: verified by openssl "
                   "(openssl req -verify).", "openssl did not verify the request: " +
                   (checked.stderr.strip() or checked.stdout.strip()))
    now = datetime.datetime.now(datetime.timezone.utc)
    certificate = (
        x509.CertificateBuilder().subject_name(subject).issuer_name(subject)
        .public_key(signer.public_key()).serial_number(x509.random_serial_number())
        .not_valid_before(now - datetime.timedelta(minutes=5))
        .not_valid_after(now + datetime.timedelta(days=30))
        .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
        .sign(signer, hashes.SHA256()))
    (tour.workdir / "demo.crt").write_bytes(certificate.public_bytes(serialization.Encoding.PEM))
    checked = tour.openssl("verify", "-CAfile", "demo.crt", "demo.crt")
    if checked is None:
        tour.check(holds(lambda: certificate.verify_directly_issued_by(certificate)),
                   "A self-signed certificate: openssl is not installed, so cryptography "
                   "checked its signature.", "the certificate's signature is not valid")
    else:
        tour.check(checked.returncode == 0 and "demo.crt: OK" in checked.stdout,
                   "A self-signed certificate for 30 days: verified by openssl (openssl "
                   "verify -CAfile).", "openssl did not verify the certificate: " +
                   (checked.stderr.strip() or checked.stdout.strip()))
    session.import_certificate(certificate, label=key.label, id=key.id, store=tour.store)
    found = session.get(tarnel.Certificate, label=key.label)
    tour.check(found.to_cryptography() == certificate,
               "Imported it to the token beside its key (same label and ID) and found it "
               "back by label: %s, serial %x." % (certificate.subject.rfc4514_string(),
                                                  certificate.serial_number),
               "the certificate found on the token is not the one imported")


def threads(tour: Tour, token: tarnel.Token, label: str) -> None:
    messages = [b"request %d" % i for i in range(THREADED)]
    signed: list[tuple[bytes, bytes]] = []
    with token.pool(size=POOL_SIZE, pin=tour.pin) as pool, \
            concurrent.futures.ThreadPoolExecutor(POOL_SIZE) as workers:
        key = pool.get(tarnel.PrivateKey, label=label)
        verifier = key.to_cryptography().public_key()
        say("A signing service's core: a pool of %d sessions (token.pool). Each signature "
            "from a thread borrows a session, so threads sign at once while the token works "
            "without the interpreter lock; a batch (key.sign_many) spreads its messages over "
            "the free sessions on native threads, the lock released once. RSA-%d, PKCS#1 "
            "v1.5 with SHA-256, on %d cores:" % (POOL_SIZE, key.key_size or 0,
                                                 os.cpu_count() or 1))
        ways: list[tuple[str, list[bytes], Callable[[list[bytes]], list[bytes]]]] = [
            ("one thread", messages[:ALONE], lambda batch: [key.sign(m) for m in batch]),
            ("%d threads" % POOL_SIZE, messages,
             lambda batch: list(workers.map(key.sign, batch))),
            ("one batch", messages, key.sign_many)]
        for what, batch, sign in ways:
            start = time.perf_counter()
            signatures = sign(batch)
            took = time.perf_counter() - start
            print("  %-11s %4d signatures in %.2f s: %s" % (what, len(batch), took,
                                                            rate(len(batch), took)))
            signed += zip(batch, signatures)

    def valid(message: bytes, signature: bytes) -> bool:
        return holds(lambda: verifier.verify(signature, message, padding.PKCS1v15(),
                                             hashes.SHA256()))

    tour.check(all(valid(m, s) for m, s in signed),
               "All %d signatures verified by cryptography." % len(signed),
               "cryptography did not verify every signature of the pool")
