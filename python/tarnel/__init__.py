"""tarnel: PKCS#11 (Cryptoki) tokens, smart cards and HSMs from Python.

    import tarnel
    from tarnel import CKK

    with tarnel.Library("/usr/lib/softhsm/libsofthsm2.so") as lib:
        token = lib.token(label="demo")
        with token.session(rw=True, pin=pin) as s:
            pub, priv = s.generate_keypair(CKK.EC, curve="P-256", label="signer")
            signature = priv.sign(b"data")          # ECDSA with SHA-256, DER
            pub.verify(b"data", signature)

`Library` -> `Token` (`lib.token(label=...)`) -> `Session` (`token.session(rw=, pin=)`)
-> objects (`session.find(...)`, `session.get(...)`, `generate_key(...)`, ...): one class
per object class (`PrivateKey`, `PublicKey`, `SecretKey`, `Certificate`, `Data`, ...).
`tarnel.lowlevel` has every function of the standard as it is; the exception classes of
every layer are here (`tarnel.Epin_incorrect`, ...).
"""

# The exception classes: `tarnel` is the module their names carry, so they must be here.
from tarnel.errors import *  # noqa: F401,F403
from tarnel.errors import (
    MultipleObjects as MultipleObjects,
    MultipleTokens as MultipleTokens,
    NoSuchObject as NoSuchObject,
    NoSuchToken as NoSuchToken,
)

# The constants of the standard, one namespace per prefix: tarnel.CKM.AES_GCM, and
# CKM.name(value) the other way.
from tarnel.constants import *  # noqa: F401,F403
from tarnel import lowlevel as lowlevel
from tarnel import mech as mech  # the low level's own parameter classes: nothing to load
# What counts and reads give where a token has no limit, will not say, cannot say.
from tarnel.lowlevel import (
    INFINITE as INFINITE,
    INVALID as INVALID,
    SENSITIVE as SENSITIVE,
    UNAVAILABLE as UNAVAILABLE,
    Unreadable as Unreadable,
)

from tarnel.library import (
    Library as Library,
    LibraryInfo as LibraryInfo,
    Slot as Slot,
    SlotInfo as SlotInfo,
)
from tarnel.token import (
    Flags as Flags,
    MechanismInfo as MechanismInfo,
    Token as Token,
    TokenInfo as TokenInfo,
)
from tarnel.session import Search as Search, Session as Session, SessionInfo as SessionInfo
from tarnel.objects import (
    Certificate as Certificate,
    Data as Data,
    DomainParameters as DomainParameters,
    HardwareFeature as HardwareFeature,
    MechanismObject as MechanismObject,
    Object as Object,
    Profile as Profile,
    Storage as Storage,
)
from tarnel.keys import (
    Key as Key,
    Messages as Messages,
    PrivateKey as PrivateKey,
    PublicKey as PublicKey,
    SecretKey as SecretKey,
)

TYPE_CHECKING = False
if TYPE_CHECKING:
    from tarnel.pool import Pool as Pool
else:
    def __getattr__(name):
        # What only some programs use is loaded when first asked for.
        if name == "Pool":
            from tarnel.pool import Pool

            return Pool
        raise AttributeError("module 'tarnel' has no attribute %r" % name)
del TYPE_CHECKING
