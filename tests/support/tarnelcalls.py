"""One table of the Pythonic layer's operations, driven against the fake provider.

Each row is an operation of `tarnel` (a library, token, session, object, key, pool,
search or interop call) as a user makes it: the plan that scripts the fake for it (the
fake answers every object alike, so a plan sets the attributes that make handle 77 an
RSA, EC or AES key), the run, what a good result is, the argument errors the layer
refuses before calling the provider, and the provider calls whose failure the layer
absorbs by design (the cleanup after another failure).  The calls it makes are read
from the fake's log of a clean run, so every later call the layer adds is swept too.

The leak loop (leakcheck.py, kind "tarnel") and the return-code sweep
(tests/tarnel/test_return_codes.py) both drive from this table; it imports nothing of
pytest, so a child interpreter can run it too.
"""
import ctypes
import datetime
import sys

PIN = "pin-0123-secret"
SO_PIN = "so-pin-4567-secret"
KEY = 77            # the handle the rows make their key objects of
SECRET = b"plaintext that must stay inside"

ULONG = ctypes.sizeof(ctypes.c_ulong)

# What the token offers: the rows reach for each (the layer checks before it calls).
OFFERED = ("RSA_PKCS_KEY_PAIR_GEN", "RSA_PKCS", "SHA1_RSA_PKCS", "SHA256_RSA_PKCS",
           "RSA_PKCS_PSS", "SHA256_RSA_PKCS_PSS", "RSA_PKCS_OAEP", "EC_KEY_PAIR_GEN", "ECDSA",
           "ECDSA_SHA256", "ECDH1_DERIVE", "EC_EDWARDS_KEY_PAIR_GEN", "EDDSA", "AES_KEY_GEN",
           "AES_ECB", "AES_CBC_PAD", "AES_GCM", "AES_KEY_WRAP", "AES_KEY_WRAP_PAD", "SHA256",
           "SHA256_HMAC", "GENERIC_SECRET_KEY_GEN", "SHA256_KEY_DERIVATION")

P256 = bytes.fromhex("06082a8648ce3d030107")


def ulong(v):
    return v.to_bytes(ULONG, sys.byteorder)


class World:
    """The library, token and session the rows use, made once per process."""

    def __init__(self, path):
        import fakep11
        import tarnel
        from tarnel import CKM

        self.tarnel = tarnel
        self.path = path
        self.fake = fakep11.Fake(path)
        self.fake.reset()
        self.mechanisms = [getattr(CKM, name) for name in OFFERED]
        self.fake.output("GetMechanismList", self.mechanisms)
        self.lib = tarnel.Library(path)
        self.token = self.lib.tokens()[0]
        assert self.token.mechanisms == frozenset(self.mechanisms)  # kept from now on
        self.session = self.token.session(rw=True)
        self.pool = None

    def prepare(self, row):
        self.fake.reset()
        self.fake.quiet(False)
        if row.plan:
            row.plan(self)

    def key(self, cls_name):
        return getattr(self.tarnel, cls_name)(self.session, KEY)

    def close(self):
        self.session.close()
        self.lib.close()
        self.fake.reset()


class Row:
    """One operation: `run(world)` gives its result."""

    def __init__(self, name, run, plan=None, ok=None, bad=(), absorbs=(), codes_at=None):
        self.name, self.run, self.plan = name, run, plan
        self.ok = ok or (lambda result: True)
        self.bad = list(bad)          # (label, run, exception class name)
        self.absorbs = set(absorbs)   # C_ functions whose failure the operation ignores
        self.codes_at = codes_at      # None: every call of the clean run is swept

    def __str__(self):
        return self.name

    def calls(self, world):
        """[(function, nth)] of a clean run, in order."""
        world.prepare(self)
        world.fake.clear_log()
        result = self.run(world)
        assert self.ok(result), (self.name, result)
        seen, positions = {}, []
        for entry in world.fake.log():
            fn = entry["fn"]
            positions.append((fn, seen.get(fn, 0)))
            seen[fn] = seen.get(fn, 0) + 1
        return positions

    def swept(self, world):
        """The calls whose failure must raise: all but those absorbed."""
        return [(fn, nth) for fn, nth in self.calls(world) if fn not in self.absorbs]


# ---- plans ------------------------------------------------------------------------------

def rsa_key(w, modulus=b"\xc5" * 256):
    from tarnel import CKA, CKK

    w.fake.attribute(CKA.KEY_TYPE, ulong(CKK.RSA))
    w.fake.attribute(CKA.MODULUS, modulus)
    w.fake.attribute(CKA.PUBLIC_EXPONENT, b"\x01\x00\x01")
    w.fake.attribute(CKA.MODULUS_BITS, ulong(8 * len(modulus)))


def ec_key(w):
    from tarnel import CKA, CKK

    w.fake.attribute(CKA.KEY_TYPE, ulong(CKK.EC))
    w.fake.attribute(CKA.EC_PARAMS, P256)
    w.fake.attribute(CKA.EC_POINT, b"\x04\x41" + ec_point())
    w.fake.output("Sign", bytes(range(1, 65)))  # r || s of P-256


def aes_key(w):
    from tarnel import CKA, CKK

    w.fake.attribute(CKA.KEY_TYPE, ulong(CKK.AES))
    w.fake.attribute(CKA.VALUE_LEN, ulong(16))


def data_object(w):
    from tarnel import CKA, CKO

    w.fake.attribute(CKA.CLASS, ulong(CKO.DATA))
    w.fake.attribute(CKA.LABEL, b"a label")
    w.fake.attribute(CKA.VALUE, b"value")


def found(*handles):
    def plan(w):
        data_object(w)
        w.fake.output("FindObjects", list(handles))
    return plan


def both(*plans):
    def plan(w):
        for p in plans:
            p(w)
    return plan


def certificate_der():
    """A small self-signed certificate, made once."""
    global _CERT
    if _CERT is None:
        from cryptography import x509
        from cryptography.hazmat.primitives import hashes
        from cryptography.hazmat.primitives.asymmetric import ec
        from cryptography.x509.oid import NameOID

        key = ec.derive_private_key(12345, ec.SECP256R1())
        name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "tarnel test")])
        now = datetime.datetime(2025, 1, 1, tzinfo=datetime.timezone.utc)
        cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
                .public_key(key.public_key()).serial_number(7).not_valid_before(now)
                .not_valid_after(now + datetime.timedelta(days=30)).sign(key, hashes.SHA256()))
        from cryptography.hazmat.primitives.serialization import Encoding

        _CERT = (cert, cert.public_bytes(Encoding.DER), key)
    return _CERT


_CERT = None


def ec_point():
    from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

    return certificate_der()[2].public_key().public_bytes(Encoding.X962,
                                                          PublicFormat.UncompressedPoint)


def certificate_object(w):
    from tarnel import CKA, CKC, CKO

    w.fake.attribute(CKA.CLASS, ulong(CKO.CERTIFICATE))
    w.fake.attribute(CKA.CERTIFICATE_TYPE, ulong(CKC.X_509))
    w.fake.attribute(CKA.VALUE, certificate_der()[1])


# ---- the rows ---------------------------------------------------------------------------

def _pool_random(w):
    with w.token.pool(size=2) as pool:
        return pool.random(8)


def _stream(parts):
    def gen():
        yield from parts
    return gen()


def _rows():
    import tarnel
    from tarnel import CKA, CKK, CKM, CKO, mech

    S = lambda w: w.session  # noqa: E731
    rows = [
        # library
        # Loading falls back from the interfaces to C_GetFunctionList; closing unloads
        # whatever C_Finalize answers.
        Row("Library", lambda w: tarnel.Library(w.path).close(),
            bad=[("path", lambda w: tarnel.Library(5), "TypeError")],
            absorbs=["C_GetInterface", "C_GetInterfaceList", "C_Finalize"]),
        Row("Library.info", lambda w: w.lib.info.library_description,
            ok=lambda r: isinstance(r, str)),
        Row("Library.slots", lambda w: w.lib.slots(), ok=lambda r: len(r) == 4,
            bad=[("no-such-token", lambda w: w.lib.token(label="nowhere"), "NoSuchToken")]),
        Row("Library.tokens", lambda w: w.lib.tokens(label="fake token"),
            ok=lambda r: len(r) == 4),
        Row("Slot.info", lambda w: w.lib.slots()[0].info.description),
        # token
        Row("Token.info", lambda w: w.token.info.label, ok=lambda r: r == "fake token"),
        Row("Token.mechanism_info", lambda w: w.token.mechanism_info(CKM.RSA_PKCS).min_key_size),
        Row("Token.session", lambda w: w.token.session().close(),
            bad=[("both-pins", lambda w: w.token.session(pin=PIN, so_pin=SO_PIN),
                  "ValueError")], absorbs=["C_CloseSession"]),
        Row("Token.session-login", lambda w: w.token.session(rw=True, pin=PIN).close(),
            absorbs=["C_CloseSession", "C_Logout"]),
        Row("Token.init_pin", lambda w: w.token.init_pin(SO_PIN, PIN),
            absorbs=["C_CloseSession", "C_Logout"]),
        Row("Token.set_pin", lambda w: w.token.set_pin(PIN, "new-" + PIN),
            absorbs=["C_CloseSession", "C_Logout"]),
        Row("Token.pool", _pool_random, ok=lambda r: r == b"\x42" * 8,
            absorbs=["C_CloseSession", "C_Logout"],
            bad=[("size", lambda w: w.token.pool(size=0), "ValueError")]),
        # session
        Row("Session.info", lambda w: S(w).info.state),
        Row("Session.random", lambda w: S(w).random(16), ok=lambda r: r == b"\x42" * 16,
            bad=[("length", lambda w: S(w).random(-1), "OverflowError")]),
        Row("Session.seed_random", lambda w: S(w).seed_random(b"seed"),
            bad=[("seed", lambda w: S(w).seed_random(5), "TypeError")]),
        Row("Session.digest", lambda w: S(w).digest(SECRET), ok=lambda r: r == b"\xab" * 20,
            bad=[("hash", lambda w: S(w).digest(SECRET, hash="nohash"), "ValueError")]),
        Row("Session.digest-parts", lambda w: S(w).digest(_stream([SECRET, SECRET]))),
        Row("Session.digest_many", lambda w: S(w).digest_many([SECRET, b""])),
        Row("Session.find", lambda w: [o.label for o in S(w).find(CKO.DATA, label="x")],
            plan=found(5, 6), ok=lambda r: r == ["a label"] * 2, absorbs=["C_FindObjectsFinal"],
            bad=[("attribute", lambda w: list(S(w).find(no_such_attribute=1)), "KeyError")]),
        Row("Session.find-early-exit", lambda w: next(iter(S(w).find(tarnel.Data))).handle,
            plan=found(5, 6), absorbs=["C_FindObjectsFinal"]),
        Row("Session.get", lambda w: S(w).get(tarnel.Data, label="x").handle, plan=found(5),
            ok=lambda r: r == 5, absorbs=["C_FindObjectsFinal"],
            bad=[("none", lambda w: w.fake.output("FindObjects", []) or S(w).get(label="x"),
                  "NoSuchObject"),
                 ("value", lambda w: S(w).get(label=5), "TypeError")]),
        Row("Session.object", lambda w: type(S(w).object(5)).__name__, plan=data_object,
            ok=lambda r: r == "Data"),
        Row("Session.create", lambda w: S(w).create(tarnel.Data, label="d", value=SECRET,
                                                    store=False).handle,
            bad=[("value", lambda w: S(w).create(tarnel.Data, label=object()), "TypeError")]),
        Row("Session.generate_key",
            lambda w: S(w).generate_key(CKK.AES, bits=128, label="k", id=b"\x01",
                                        start_date=datetime.date(2024, 1, 31)).handle,
            bad=[("bits", lambda w: S(w).generate_key(CKK.AES, bits=100), "ValueError"),
                 ("usage", lambda w: S(w).generate_key(CKK.AES, usage=("fly",)), "ValueError")]),
        Row("Session.generate_keypair-rsa",
            lambda w: [k.handle for k in S(w).generate_keypair(CKK.RSA, bits=2048, label="r")],
            bad=[("curve", lambda w: S(w).generate_keypair(CKK.EC, curve="P-7"), "ValueError")]),
        Row("Session.generate_keypair-ec",
            lambda w: [k.handle for k in S(w).generate_keypair(CKK.EC, curve="P-256",
                                                               usage=("sign",))]),
        Row("Session.import_key-secret",
            lambda w: S(w).import_key(b"\x01" * 16, label="imported").handle),
        Row("Session.import_key-ec",
            lambda w: S(w).import_key(certificate_der()[2], label="imported").handle),
        Row("Session.import_certificate",
            lambda w: S(w).import_certificate(certificate_der()[0], label="c", id=b"\x01").handle,
            bad=[("der", lambda w: S(w).import_certificate(b"not a certificate"), "ValueError")]),
        Row("Session.init_pin", lambda w: S(w).init_pin(PIN)),
        Row("Session.set_pin", lambda w: S(w).set_pin(PIN, "new-" + PIN)),
        # objects
        Row("Object.read", lambda w: (lambda o: (o.label, o[CKA.VALUE], o.get("APPLICATION"),
                                                 o.attrs("LABEL", "VALUE")))(S(w).object(5)),
            plan=data_object, bad=[("key", lambda w: S(w).object(5)["NO_SUCH"], "KeyError")]),
        Row("Object.set", lambda w: S(w).object(5).set(label="new", application="app"),
            plan=data_object),
        Row("Object.setitem", lambda w: S(w).object(5).__setitem__("LABEL", "new"),
            plan=data_object),
        Row("Object.copy", lambda w: S(w).object(5).copy(label="copy").handle, plan=data_object),
        Row("Object.size", lambda w: S(w).object(5).size, plan=data_object),
        Row("Object.destroy", lambda w: S(w).object(5).destroy(), plan=data_object),
        Row("Certificate.to_cryptography",
            lambda w: S(w).object(5).to_cryptography().serial_number, plan=certificate_object,
            ok=lambda r: r == 7),
        # keys
        Row("PrivateKey.sign-rsa", lambda w: w.key("PrivateKey").sign(SECRET, hash="sha256"),
            plan=rsa_key,
            bad=[("padding", lambda w: w.key("PrivateKey").sign(SECRET, padding="x"),
                  "ValueError")]),
        Row("PrivateKey.sign-pss", lambda w: w.key("PrivateKey").sign(
            SECRET, mech.RSA_PKCS_PSS(hash="sha256")), plan=rsa_key),
        Row("PrivateKey.sign-host-hash",
            lambda w: w.key("PrivateKey").sign(SECRET, hash="sha384"), plan=rsa_key),
        Row("PrivateKey.sign-ec", lambda w: w.key("PrivateKey").sign(SECRET), plan=ec_key),
        Row("PrivateKey.sign-parts",
            lambda w: w.key("PrivateKey").sign(_stream([SECRET, SECRET])), plan=rsa_key,
            absorbs=["C_SessionCancel"]),
        Row("PrivateKey.sign_many", lambda w: w.key("PrivateKey").sign_many([SECRET, b"x"]),
            plan=rsa_key),
        Row("PublicKey.verify", lambda w: w.key("PublicKey").verify(SECRET, b"\x01" * 256),
            plan=rsa_key),
        Row("PublicKey.verify-parts",
            lambda w: w.key("PublicKey").verify(_stream([SECRET]), b"\x01" * 256), plan=rsa_key,
            absorbs=["C_SessionCancel"]),
        Row("PublicKey.verify_many",
            lambda w: w.key("PublicKey").verify_many([SECRET], [b"\x01" * 256]), plan=rsa_key,
            bad=[("counts", lambda w: w.key("PublicKey").verify_many([SECRET], []),
                  "ValueError")]),
        Row("PublicKey.encrypt", lambda w: w.key("PublicKey").encrypt(
            SECRET, mech.RSA_PKCS_OAEP(hash="sha256")), plan=rsa_key),
        Row("PublicKey.to_cryptography",
            lambda w: w.key("PublicKey").to_cryptography().key_size, plan=rsa_key,
            ok=lambda r: r == 2048),
        Row("PublicKey.public_bytes", lambda w: w.key("PublicKey").public_bytes("der"),
            plan=ec_key),
        Row("PrivateKey.public_key", lambda w: w.key("PrivateKey").public_key().handle,
            plan=both(rsa_key, lambda w: w.fake.attribute(CKA.ID, b"\x01"),
                      lambda w: w.fake.output("FindObjects", [78])),
            absorbs=["C_FindObjectsFinal"]),
        Row("PrivateKey.decrypt", lambda w: w.key("PrivateKey").decrypt(
            SECRET, mech.RSA_PKCS_OAEP(hash="sha256")), plan=rsa_key),
        Row("PrivateKey.derive", lambda w: w.key("PrivateKey").derive(
            ec_point(), key_type=CKK.AES, bits=128).handle, plan=ec_key),
        Row("PrivateKey.to_cryptography-sign",
            lambda w: w.key("PrivateKey").to_cryptography().sign(
                SECRET, __import__("cryptography.hazmat.primitives.asymmetric.ec",
                                   fromlist=["ECDSA"]).ECDSA(
                    __import__("cryptography.hazmat.primitives.hashes",
                               fromlist=["SHA256"]).SHA256())),
            plan=ec_key),
        Row("SecretKey.encrypt", lambda w: w.key("SecretKey").encrypt(
            SECRET, mech.AES_GCM(iv=b"\x00" * 12, aad=b"hdr")), plan=aes_key),
        Row("SecretKey.encrypt-default", lambda w: w.key("SecretKey").encrypt(SECRET),
            plan=aes_key),
        Row("SecretKey.encrypt-parts",
            lambda w: list(w.key("SecretKey").encrypt(_stream([b"a" * 16] * 2), CKM.AES_ECB)),
            plan=aes_key, absorbs=["C_SessionCancel"]),
        Row("SecretKey.encrypt_many", lambda w: w.key("SecretKey").encrypt_many(
            [b"a" * 16, b"b" * 16], CKM.AES_ECB), plan=aes_key),
        Row("SecretKey.decrypt", lambda w: w.key("SecretKey").decrypt(
            b"c" * 32, mech.AES_CBC_PAD(iv=b"\x00" * 16)), plan=aes_key),
        Row("SecretKey.decrypt-parts",
            lambda w: list(w.key("SecretKey").decrypt(_stream([b"a" * 16] * 2), CKM.AES_ECB)),
            plan=aes_key, absorbs=["C_SessionCancel"]),
        Row("SecretKey.decrypt_many", lambda w: w.key("SecretKey").decrypt_many(
            [b"a" * 16], CKM.AES_ECB), plan=aes_key),
        Row("SecretKey.sign-hmac", lambda w: w.key("SecretKey").sign(SECRET, CKM.SHA256_HMAC),
            plan=aes_key),
        Row("SecretKey.wrap", lambda w: w.key("SecretKey").wrap(w.key("SecretKey")),
            plan=aes_key),
        Row("SecretKey.unwrap", lambda w: w.key("SecretKey").unwrap(
            b"w" * 24, key_type=CKK.AES, label="u").handle, plan=aes_key),
        Row("SecretKey.derive", lambda w: w.key("SecretKey").derive(
            CKM.SHA256_KEY_DERIVATION, key_type=CKK.GENERIC_SECRET).handle, plan=aes_key),
        Row("SecretKey.encrypt_messages", _messages, plan=aes_key,
            absorbs=["C_MessageEncryptFinal"]),
    ]
    return rows


def _messages(w):
    from tarnel import mech

    with w.key("SecretKey").encrypt_messages() as box:
        return box.encrypt(SECRET, mech.GCM_MESSAGE(iv=12, iv_generator="random"), b"hdr")


_ROWS = None


def rows():
    global _ROWS
    if _ROWS is None:
        _ROWS = _rows()
    return _ROWS


def names():
    """The rows' names without importing tarnel (for parametrising)."""
    return [r.name for r in rows()]


def by_name(name):
    return {r.name: r for r in rows()}[name]


def exception_class(name):
    import builtins

    import tarnel

    return getattr(tarnel, name, None) or getattr(builtins, name)
