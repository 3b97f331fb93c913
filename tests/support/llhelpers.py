"""What the tests of tarnel.lowlevel as a whole share: the few constants they
name, tokens on SoftHSM2 found by label, keys made on them and read back for
`cryptography`, and threads that report what they raised."""
import contextlib
import pathlib
import threading
import time

from cryptography.hazmat.primitives.asymmetric import ec, rsa

import fakep11
from softhsm import USER_PIN, init_token

# The standard's values, until tarnel.CKA and the other namespaces land.
CKF_DONT_BLOCK = 0x1
CKF_OS_LOCKING_OK = 0x2
CKF_RW_SESSION = 0x2
CKF_SERIAL_SESSION = 0x4
CKU_USER = 1
CKN_SURRENDER = 0
CKO_CERTIFICATE = 1
CKA_CLASS, CKA_TOKEN, CKA_PRIVATE, CKA_LABEL = 0x0, 0x1, 0x2, 0x3
CKA_VALUE, CKA_CERTIFICATE_TYPE, CKA_SUBJECT, CKA_ID = 0x11, 0x80, 0x101, 0x102
CKA_SENSITIVE, CKA_SIGN, CKA_VERIFY = 0x103, 0x108, 0x10A
CKA_MODULUS, CKA_MODULUS_BITS, CKA_PUBLIC_EXPONENT = 0x120, 0x121, 0x122
CKA_EC_PARAMS, CKA_EC_POINT = 0x180, 0x181
CKM_RSA_PKCS_KEY_PAIR_GEN, CKM_SHA256_RSA_PKCS = 0x0, 0x40
CKM_SHA256 = 0x250
CKM_EC_KEY_PAIR_GEN, CKM_ECDSA = 0x1040, 0x1041
CKR_CANT_LOCK = 0xA
CKR_FUNCTION_NOT_SUPPORTED = 0x54
CKR_SESSION_CLOSED, CKR_SESSION_HANDLE_INVALID = 0xB0, 0xB3
CKR_CRYPTOKI_NOT_INITIALIZED, CKR_CRYPTOKI_ALREADY_INITIALIZED = 0x190, 0x191

P256 = bytes.fromhex("06082a8648ce3d030107")  # DER of the OID 1.2.840.10045.3.1.7


def host_int(value):
    """A big-integer attribute as int, whether it reads as bytes or already as int."""
    return value if isinstance(value, int) else int.from_bytes(value, "big")


def slot_by_label(lib, label):
    """SoftHSM2 gives its tokens slot IDs derived from their serials: find one by label."""
    for slot in lib.GetSlotList(True):
        if lib.GetTokenInfo(slot).label == label:
            return slot
    raise LookupError("no token labelled %r" % label)


def user_session(lib, slot):
    """A read/write session, logged in as the user (once per token suffices)."""
    session = lib.OpenSession(slot, CKF_RW_SESSION)
    try:
        lib.Login(session, CKU_USER, USER_PIN)
    except Exception as e:  # the token is logged in already: another session did it
        if getattr(e, "code", None) != 0x100:  # CKR_USER_ALREADY_LOGGED_IN
            raise
    return session


def rsa_templates(bits):
    """The public and private templates of a session RSA key pair for signing."""
    return ({CKA_TOKEN: False, CKA_VERIFY: True, CKA_MODULUS_BITS: bits,
             CKA_PUBLIC_EXPONENT: b"\x01\x00\x01"},
            {CKA_TOKEN: False, CKA_PRIVATE: True, CKA_SENSITIVE: True, CKA_SIGN: True})


def rsa_key_pair(lib, session, bits=2048):
    """A session RSA key pair for signing: (public handle, private handle, cryptography key)."""
    public, private = lib.GenerateKeyPair(session, CKM_RSA_PKCS_KEY_PAIR_GEN, *rsa_templates(bits))
    modulus, exponent = lib.GetAttributeValue(session, public, [CKA_MODULUS, CKA_PUBLIC_EXPONENT])
    key = rsa.RSAPublicNumbers(host_int(exponent), host_int(modulus)).public_key()
    return public, private, key


def ec_key_pair(lib, session):
    """A session P-256 key pair: (public handle, private handle, cryptography key)."""
    public, private = lib.GenerateKeyPair(
        session, CKM_EC_KEY_PAIR_GEN,
        {CKA_TOKEN: False, CKA_VERIFY: True, CKA_EC_PARAMS: P256},
        {CKA_TOKEN: False, CKA_PRIVATE: True, CKA_SENSITIVE: True, CKA_SIGN: True})
    (point,) = lib.GetAttributeValue(session, public, [CKA_EC_POINT])
    point = bytes(point)
    if len(point) == 67 and point[:2] == b"\x04\x41":  # a DER OCTET STRING around the point
        point = point[2:]
    key = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), point)
    return public, private, key


@contextlib.contextmanager
def softhsm_library(ll, path, label):
    """A fresh token `label` made by SoftHSM2's own tool, then a Library on
    SoftHSM2 initialised; closed (and so finalised) afterwards."""
    init_token(label)
    lib = ll.Library(path)
    lib.Initialize()
    try:
        yield lib
    finally:
        lib.close()


class Worker(threading.Thread):
    """A thread that keeps what its target returned or raised, for join_all()."""

    def __init__(self, target, *args):
        super().__init__(target=self._run, args=(target, args), daemon=True)
        self.result = self.error = None

    def _run(self, target, args):
        try:
            self.result = target(*args)
        except BaseException as e:  # handed to the test's thread
            self.error = e


def start(target, *args):
    worker = Worker(target, *args)
    worker.start()
    return worker


def join_all(workers, timeout=60):
    """Waits for every worker; raises the first error one of them met."""
    for w in workers:
        w.join(timeout)
        assert not w.is_alive(), "a worker did not finish within %s s" % timeout
    for w in workers:
        if w.error is not None:
            raise w.error
    return [w.result for w in workers]


def counter_thread():
    """A pure-Python thread that counts as fast as it can until stopped:
    (thread, stop event, a one-item list holding the count)."""
    stop = threading.Event()
    count = [0]

    def run():
        n = 0
        while not stop.is_set():
            n += 1
            count[0] = n

    t = threading.Thread(target=run, daemon=True)
    t.start()
    return t, stop, count


def progress_during(call, idle=0.1):
    """How fast a pure-Python counter thread counts while call() runs, as a
    fraction of how fast it counts while this thread sleeps (for `idle`
    seconds first): near 1 when call() lets the interpreter lock go, near 0
    when it holds it."""
    counter, stop, count = counter_thread()
    try:
        time.sleep(0.01)
        before = count[0]
        time.sleep(idle)
        idle_rate = (count[0] - before) / idle
        start, before = time.perf_counter(), count[0]
        call()
        busy_rate = (count[0] - before) / (time.perf_counter() - start)
    finally:
        stop.set()
        counter.join()
    return busy_rate / max(idle_rate, 1)


def build_exitprobe(out_dir):
    """Compiles tests/support/exitprobe.cpp into out_dir; returns its path."""
    out = pathlib.Path(out_dir) / "libexitprobe.so"
    fakep11._compile(pathlib.Path(__file__).with_name("exitprobe.cpp"), out)
    return str(out)
