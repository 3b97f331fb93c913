"""A signing service's core: a pool of sessions, many threads, batches.

    TARNEL_PIN=... python examples/tarnel/signing_service.py MODULE TOKEN LABEL COUNT

Signs COUNT messages with the private key labelled LABEL from 8 threads at once, one
pooled session per running signature, then the same messages again in one batch spread
over the pool's sessions on native threads, and checks every signature with the public
key through `cryptography`.
"""
from __future__ import annotations

import concurrent.futures
import getpass
import os
import sys
import time

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa

import tarnel


def check(public: object, data: bytes, signature: bytes) -> None:
    if isinstance(public, rsa.RSAPublicKey):
        public.verify(signature, data, padding.PKCS1v15(), hashes.SHA256())
    elif isinstance(public, ec.EllipticCurvePublicKey):
        public.verify(signature, data, ec.ECDSA(hashes.SHA256()))
    else:
        raise SystemExit("this example checks RSA and EC keys")


def main(module: str, token_label: str, label: str, count: str) -> None:
    pin = os.environ.get("TARNEL_PIN") or getpass.getpass("PIN of %r: " % token_label)
    messages = [b"message %d" % i for i in range(int(count))]
    with tarnel.Library(module) as lib:
        with lib.token(label=token_label).pool(size=8, pin=pin) as pool:
            key = pool.get(tarnel.PrivateKey, label=label)
            public = key.to_cryptography().public_key()
            start = time.perf_counter()
            with concurrent.futures.ThreadPoolExecutor(8) as threads:
                signatures = list(threads.map(key.sign, messages))
            threaded = time.perf_counter() - start
            start = time.perf_counter()
            batch = key.sign_many(messages)
            batched = time.perf_counter() - start
    for data, one, other in zip(messages, signatures, batch):
        check(public, data, one)
        check(public, data, other)
    print("%d signatures from 8 threads in %.3f s, in one batch in %.3f s; all verified"
          % (len(messages), threaded, batched))


if __name__ == "__main__":
    if len(sys.argv) != 5:
        raise SystemExit(__doc__)
    main(*sys.argv[1:])
