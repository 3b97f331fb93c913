"""tarnel: PKCS#11 (Cryptoki) tokens, smart cards and HSMs from Python."""

# The exception classes: `tarnel` is the module their names carry, so they must be here.
from tarnel.errors import *  # noqa: F401,F403

# The constants of the standard, one namespace per prefix: tarnel.CKM.AES_GCM.
from tarnel.constants import *  # noqa: F401,F403
