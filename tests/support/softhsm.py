"""Where SoftHSM2 lives, and a throwaway folder for its tokens."""
import contextlib
import os
import shutil

import pytest

from tarnel.testing.softhsm import find_library, throwaway_home  # noqa: F401
from tools import run_outside


def library(given=None):
    """The given path, CK_SOFTHSM2_LIB, or the package's choice (its variable, then
    where distributions install it); None if none."""
    return find_library(given or os.environ.get("CK_SOFTHSM2_LIB"))


# The throwaway token's PINs; nothing secret lives on it.
SO_PIN = b"so-pin-1234"
USER_PIN = b"user-pin-1234"


def init_token(label, so_pin=SO_PIN, user_pin=USER_PIN):
    """A fresh token made by SoftHSM2's own tool, independent of _ck."""
    util = shutil.which("softhsm2-util")
    if util is None:
        pytest.fail("softhsm2-util is missing")
    run_outside(
        [util, "--init-token", "--free", "--label", label,
         "--so-pin", so_pin.decode(), "--pin", user_pin.decode()],
        check=True, capture_output=True,
    )


def slot_of(ck, label):
    """SoftHSM2 moves a new token to a slot derived from its serial: find it by label."""
    want = label.encode().ljust(32)
    for slot in ck.GetSlotList(1):
        if ck.GetTokenInfo(slot)["label"] == want:
            return slot
    raise LookupError("no token labelled %r" % label)


@contextlib.contextmanager
def user_session(ck, softhsm_lib, label):
    """A new token `label`, SoftHSM2 bound and initialised, and a read/write
    session logged in as user on it; finalised and closed afterwards."""
    init_token(label)
    ck.CloseLibrary()
    ck.OpenLibrary(softhsm_lib)
    ck.Initialize()
    try:
        session = ck.OpenSession(slot_of(ck, label), ck.CKF["RW_SESSION"])
        ck.Login(session, ck.CKU["USER"], USER_PIN)
        yield session
    finally:
        try:
            ck.Finalize()
        finally:
            ck.CloseLibrary()
