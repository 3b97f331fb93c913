"""What the tests of tarnel.lowlevel as a whole share: the few constants they
name, tokens on SoftHSM2 found by label, keys made on them and read back for
`cryptography`, and threads that report what they raised."""
import contextlib
import pathlib
import threading
import time

from cryptography.hazmat.primitives.asymmetric import ec, rsa
from tarnel import CKA, CKF, CKM, CKR, CKU

import fakep11
from softhsm import USER_PIN, init_token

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


def logged_in_session(lib, slot):
    """A read/write session, logged in as the user (once per token suffices)."""
    session = lib.OpenSession(slot, CKF.RW_SESSION)
    try:
        lib.Login(session, CKU.USER, USER_PIN)
    except Exception as e:  # the token is logged in already: another session did it
        if getattr(e, "code", None) != CKR.USER_ALREADY_LOGGED_IN:
            raise
    return session


def rsa_templates(bits):
    """The public and private templates of a session RSA key pair for signing."""
    return ({CKA.TOKEN: False, CKA.VERIFY: True, CKA.MODULUS_BITS: bits,
             CKA.PUBLIC_EXPONENT: b"\x01\x00\x01"},
            {CKA.TOKEN: False, CKA.PRIVATE: True, CKA.SENSITIVE: True, CKA.SIGN: True})


def rsa_key_pair(lib, session, bits=2048):
    """A session RSA key pair for signing: (public handle, private handle, cryptography key)."""
    public, private = lib.GenerateKeyPair(session, CKM.RSA_PKCS_KEY_PAIR_GEN, *rsa_templates(bits))
    modulus, exponent = lib.GetAttributeValue(session, public, [CKA.MODULUS, CKA.PUBLIC_EXPONENT])
    key = rsa.RSAPublicNumbers(host_int(exponent), host_int(modulus)).public_key()
    return public, private, key


def ec_key_pair(lib, session):
    """A session P-256 key pair: (public handle, private handle, cryptography key)."""
    public, private = lib.GenerateKeyPair(
        session, CKM.EC_KEY_PAIR_GEN,
        {CKA.TOKEN: False, CKA.VERIFY: True, CKA.EC_PARAMS: P256},
        {CKA.TOKEN: False, CKA.PRIVATE: True, CKA.SENSITIVE: True, CKA.SIGN: True})
    (point,) = lib.GetAttributeValue(session, public, [CKA.EC_POINT])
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
