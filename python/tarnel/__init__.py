"""tarnel: PKCS#11 (Cryptoki) tokens, smart cards and HSMs from Python.

The exception classes are the very objects `_ck` creates, so one `except`
catches the errors of every layer and the classes pickle under their
qualified names (`tarnel.Epin_incorrect`).
"""
import _ck

CryptokiException = _ck.CryptokiException

# Every per-code class of _ck, under the name its __qualname__ promises.
globals().update(
    (name, value)
    for name, value in vars(_ck).items()
    if name.startswith("E") and isinstance(value, type) and issubclass(value, CryptokiException)
)
