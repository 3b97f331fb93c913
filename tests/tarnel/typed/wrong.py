"""Mistakes mypy must find: proof that the types above are not Any."""
import tarnel
from tarnel import CKK


def wrong(s: tarnel.Session) -> None:
    pub, priv = s.generate_keypair(CKK.EC)
    number: int = priv.sign(b"x")          # bytes, not int
    pub.sign(b"x")                         # a public key does not sign
    label: bytes = priv.label              # str, not bytes
    key: tarnel.SecretKey = s.get(tarnel.PrivateKey)
    del number, label, key
