"""The operations of bench/floor.cpp, made through `tarnel.lowlevel` and timed
from Python.

    python3 bench/bench_lowlevel.py PROVIDER [options]

takes the options of bench_ck.py and prints the same JSON lines; the loop and
its timing are the same (bench/harness.py).  Besides the rows `_ck` has, it
measures the one-call form of a signature (`Sign(s, data, mechanism, key)`:
init and sign in one crossing) and what CPython itself takes to build a list
of 1000 new ints, the reference of the search's target.
"""
import harness
from harness import check, Op, Side

ATTRIBUTES = [harness.CKA_CLASS, harness.CKA_KEY_TYPE, harness.CKA_LABEL, harness.CKA_MODULUS]


class Bench:
    """The provider opened and initialised, the token found by label, the
    benchmark's keys looked up."""

    def __init__(self, ll, args):
        self.ll, self.pin = ll, args.pin
        self.lib = ll.Library(args.provider)
        self.lib.Initialize()
        self.slot = self.find_slot(args.token_label) if args.token_label else 0
        # Kept open to the end: closing a token's last session logs out and,
        # with some providers, drops the object handles found in it.
        self.session = self.open()
        self.public_key, self.private_key, self.key_error = harness.find_keys(self.find)

    def close(self):
        try:
            self.lib.CloseSession(self.session)
            self.lib.Finalize()
        finally:
            self.lib.close()

    def find_slot(self, label):
        for slot in self.lib.GetSlotList(True):
            if self.lib.GetTokenInfo(slot).label == label:
                return slot
        raise LookupError("no token labelled %r" % label)

    def open(self):
        s = self.lib.OpenSession(self.slot, harness.CKF_RW_SESSION)
        if self.pin:
            try:
                self.lib.Login(s, harness.CKU_USER, self.pin)
            except self.ll.CryptokiException as e:
                if e.code != 0x100:  # CKR_USER_ALREADY_LOGGED_IN
                    raise
        return s

    def find(self, cls):
        lib, s = self.lib, self.session
        lib.FindObjectsInit(s, [(harness.CKA_CLASS, cls), (harness.CKA_LABEL, harness.KEY_LABEL)])
        found = lib.FindObjects(s, 1)
        lib.FindObjectsFinal(s)
        if not found:
            raise LookupError("no object labelled %r (run floor --setup first)" % harness.KEY_LABEL)
        return found[0]


def operations(bench, slots):
    """The rows the low level has (see harness.shared_rows)."""
    names, ops = harness.shared_rows(bench.lib, dict(
        slot=bench.slot, mechanism=harness.CKM_RSA_PKCS, public_key=bench.public_key,
        private_key=bench.private_key, attributes=ATTRIBUTES,
        data_objects=[(harness.CKA_CLASS, harness.CKO_DATA)],
        handles=range(1, harness.FIND_MAXIMUM + 1)), slots)
    return harness.in_row_order(ops + [
        Op("GetTokenInfo", False, ["GetTokenInfo(slot)"],
           lambda r: check(len(r[0].label) > 0, repr(r[0])), names),
        Op("OpenSession+CloseSession", False, ["CloseSession(OpenSession(slot))"],
           lambda r: check(r == (None,), repr(r)), names),
        # Read by each attribute's kind: two ints, the label as str, the
        # modulus as a (2048-bit) int.
        Op("GetAttributeValue", True, ["GetAttributeValue(s, public_key, attributes)"],
           lambda r: check(r[0][:3] == [harness.CKO_PUBLIC_KEY, harness.CKK_RSA,
                                        harness.KEY_LABEL.decode()]
                           and r[0][3].bit_length() == 2048, repr(r[0])[:200]), names),
        # The reference of the search's target: 1000 new ints (most above the
        # small-int cache) in a new list, the Python objects the search returns.
        Op("list of 1000 ints", False, ["list(handles)"],
           lambda r: check(r[0][-1] == harness.FIND_MAXIMUM, repr(r[0][-1])), names),
        Op("Sign 32 (one call)", True, ["Sign(s, sign_data, mechanism, private_key)"],
           lambda r: check(isinstance(r[0], bytes) and len(r[0]) > 0, repr(r)), names),
    ])


def setup(args):
    import tarnel.lowlevel as ll

    bench = Bench(ll, args)
    return Side(module=ll, error=ll.CryptokiException, ops=operations(bench, args.slots),
                open=bench.open, close_session=bench.lib.CloseSession, close=bench.close,
                key_error=bench.key_error)


if __name__ == "__main__":
    harness.run(__doc__.splitlines()[0], setup, "tarnel.lowlevel")
