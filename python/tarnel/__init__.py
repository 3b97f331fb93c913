"""tarnel: PKCS#11 (Cryptoki) tokens, smart cards and HSMs from Python."""

# The exception classes: `tarnel` is the module their names carry, so they must be here.
from tarnel.errors import *  # noqa: F401,F403
