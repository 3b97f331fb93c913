"""The operations of bench/floor.cpp, made through the Pythonic layer `tarnel`
and timed from Python.

    python3 bench/bench_tarnel.py PROVIDER [options]

takes the options of bench_ck.py and prints the same JSON lines (loop and
timing: bench/harness.py).  Each row is the Pythonic way to do what the
row's low-level calls do: `s.random(32)`, `key.sign(data, mechanism)`,
`with token.session(): pass`, `token.info`, `key.attrs(...)`,
`list(s.find(...))`, `key.encrypt(data, mechanism)`.
"""
import harness
from harness import check, Op, Side

ATTRIBUTES = ("CLASS", "KEY_TYPE", "LABEL", "MODULUS")


class Bench:
    """The library open (it initialises), the token found by label, a session
    logged in, the benchmark's keys found."""

    def __init__(self, tarnel, args):
        self.lib = tarnel.Library(args.provider)
        # The null provider shows the same token in each of its slots: take the first.
        self.token = self.lib.tokens(label=args.token_label)[0] if args.token_label else None
        self.pin = args.pin or None
        # Kept open to the end: closing a token's last session logs out and,
        # with some providers, drops the object handles found in it.
        self.context, self.session = self.open_context()
        self.public_key, self.private_key, self.key_error = harness.find_keys(self.find)

    def open_context(self):
        context = self.token.session(rw=True, pin=self.pin)
        return context, context.__enter__()

    def open(self):
        return self.open_context()

    def close_session(self, opened):
        opened[0].__exit__(None, None, None)

    def close(self):
        try:
            self.close_session((self.context, self.session))
        finally:
            self.lib.close()

    def find(self, cls):
        # The fake answers the same handles for every search: take the first.
        found = list(self.session.find(cls, label=harness.KEY_LABEL.decode()))
        if not found:
            raise LookupError("no object labelled %r (run floor --setup first)" % harness.KEY_LABEL)
        return found[0]


def operations(bench, slots):
    """The rows the Pythonic layer has; `s` is (context, session) as open() made it."""
    names = dict(
        lib=bench.lib, token=bench.token, mechanism=harness.CKM_RSA_PKCS,
        public_key=bench.public_key, private_key=bench.private_key, attributes=ATTRIBUTES,
        data=harness.CKO_DATA, sign_data=b"a" * harness.SIGN_BYTES,
        encrypt_data=b"a" * harness.ENCRYPT_BYTES,
    )
    return [
        Op("GetSlotList", False, ["lib.slots()"],
           lambda r: check(slots is None or len(r[0]) == slots, "%r slots" % (r[0],)), names),
        Op("GetTokenInfo", False, ["token.info"],
           lambda r: check(r[0] is not None, repr(r[0])), names),
        Op("OpenSession+CloseSession", False, ["with token.session(): pass"],
           lambda r: check(r == (None,), repr(r)), names),
        Op("GetAttributeValue", True, ["public_key.attrs(*attributes)"],
           lambda r: check(len(r[0]) == len(ATTRIBUTES), repr(r[0])[:200]), names),
        Op("FindObjects 1000", True, ["list(s[1].find(data))"],
           lambda r: check(len(r[0]) == harness.FIND_MAXIMUM, "%d objects" % len(r[0])), names),
        Op("SignInit+Sign 32", True, ["private_key.sign(sign_data, mechanism)"],
           lambda r: check(len(r[0]) > 0, repr(r[0])), names),
        Op("GenerateRandom 32", True, ["s[1].random(%d)" % harness.RANDOM_BYTES],
           lambda r: check(len(r[0]) == harness.RANDOM_BYTES, "%d bytes" % len(r[0])), names),
        Op("EncryptInit+Encrypt 1MiB", True, ["public_key.encrypt(encrypt_data, mechanism)"],
           lambda r: check(len(r[0]) == harness.ENCRYPT_BYTES, "%d bytes" % len(r[0])), names),
    ]


def setup(args):
    import tarnel

    bench = Bench(tarnel, args)
    return Side(module=tarnel, error=tarnel.CryptokiException, ops=operations(bench, args.slots),
                open=bench.open, close_session=bench.close_session, close=bench.close,
                key_error=bench.key_error)


if __name__ == "__main__":
    harness.run(__doc__.splitlines()[0], setup, "tarnel")
