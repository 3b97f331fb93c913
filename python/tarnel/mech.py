"""Typed mechanism parameters.

Each class owns the parameter record of one mechanism family, laid out as the
standard gives it, and the buffers the record points to::

    from tarnel import mech
    gcm = mech.AES_GCM(iv=os.urandom(12), aad=b"header")
    ciphertext = lib.Encrypt(session, b"data", gcm, key)

Objects are immutable from Python: their fields read as attributes, and
what a provider writes back into the record (an IV the token chose, a tag,
derived handles) reads from the record's current bytes.  A mechanism without
a parameter is just its ``CKM`` value; ``Raw(type, parameter_bytes)`` serves
vendor mechanisms.  ML-KEM takes no parameter (``CKM.ML_KEM`` itself).

The classes are those of the extension (``tarnel.lowlevel.mech``), all
subclasses of ``Parameter``.
"""
from tarnel.lowlevel.mech import *  # noqa: F401,F403
from tarnel.lowlevel.mech import __all__  # noqa: F401
