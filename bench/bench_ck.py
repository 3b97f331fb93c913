"""The operations of bench/floor.cpp, made through `_ck` and timed from Python.

    python3 bench/bench_ck.py PROVIDER [options]

prints one JSON line per operation, like the floor program, and takes the
same provider options (--token-label, --pin, --ops, --seconds, --repeats,
--log, --fake-*); bench/run.py runs both with the same ones.  `_ck` is the
one `import _ck` finds (set PYTHONPATH to measure another build).

Each operation is timed as a loop compiled for it, with the module functions
and arguments bound as locals: the count is scaled so one repeat takes
--seconds, and the best of --repeats is reported.  --memory N instead makes N
calls of each operation (capped by --memory-seconds) and reports the growth of
the process's resident size, then of what tracemalloc sees over N/10 calls.
"""
import harness
from harness import check, Op, Side


class Bench:
    """The provider opened, the token found and the benchmark's keys looked up."""

    def __init__(self, ck, args):
        self.ck, self.pin = ck, args.pin.encode()
        ck.OpenLibrary(args.provider)
        ck.Initialize()
        self.slot = self.find_slot(args.token_label) if args.token_label else 0
        # Kept open to the end: closing a token's last session logs out and,
        # with some providers, drops the object handles found in it.
        self.session = self.open()
        self.public_key, self.private_key, self.key_error = harness.find_keys(
            lambda cls: self.find(self.session, cls))

    def close(self):
        try:
            self.ck.CloseSession(self.session)
            self.ck.Finalize()
        finally:
            self.ck.CloseLibrary()

    def find_slot(self, label):
        want = label.encode().ljust(32)
        for slot in self.ck.GetSlotList(1):
            if self.ck.GetTokenInfo(slot)["label"] == want:
                return slot
        raise LookupError("no token labelled %r" % label)

    def open(self):
        ck = self.ck
        s = ck.OpenSession(self.slot, ck.CKF["SERIAL_SESSION"] | ck.CKF["RW_SESSION"])
        if self.pin:
            try:
                ck.Login(s, ck.CKU["USER"], self.pin)
            except ck.Euser_already_logged_in:
                pass
        return s

    def find(self, session, cls):
        ck = self.ck
        ck.FindObjectsInit(session, [(ck.CKA["CLASS"], cls), (ck.CKA["LABEL"], harness.KEY_LABEL)])
        found = ck.FindObjects(session, 1)
        ck.FindObjectsFinal(session)
        if not found:
            raise LookupError("no object labelled %r (run floor --setup first)" % harness.KEY_LABEL)
        return found[0]


def operations(ck, bench, slots):
    """The rows `_ck` has (see harness.shared_rows)."""
    CKA = ck.CKA
    attributes = [(CKA["CLASS"], 0), (CKA["KEY_TYPE"], 0), (CKA["LABEL"], None),
                  (CKA["MODULUS"], None)]
    names, ops = harness.shared_rows(ck, dict(
        slot=bench.slot, serial=ck.CKF["SERIAL_SESSION"],
        mechanism={"mechanism": ck.CKM["RSA_PKCS"]}, public_key=bench.public_key,
        private_key=bench.private_key, attributes=attributes,
        data_objects=[(CKA["CLASS"], ck.CKO["DATA"])]), slots)
    return harness.in_row_order(ops + [
        Op("GetTokenInfo", False, ["GetTokenInfo(slot)"],
           lambda r: check(len(r[0]) == 17, "%d keys" % len(r[0])), names),
        Op("OpenSession+CloseSession", False, ["CloseSession(OpenSession(slot, serial))"],
           lambda r: check(r == (None,), repr(r)), names),
        Op("GetAttributeValue", True, ["GetAttributeValue(s, public_key, attributes)"],
           lambda r: check([t for t, _ in r[0]] == [t for t, _ in attributes]
                           and len(bytes(r[0][3][1])) > 0, repr(r[0])[:200]), names),
    ])


def setup(args):
    import _ck as ck

    bench = Bench(ck, args)
    return Side(module=ck, error=ck.CryptokiException, ops=operations(ck, bench, args.slots),
                open=bench.open, close_session=ck.CloseSession, close=bench.close,
                key_error=bench.key_error)


if __name__ == "__main__":
    harness.run(__doc__.splitlines()[0], setup, "_ck")
