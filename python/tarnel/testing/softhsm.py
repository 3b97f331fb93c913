"""Throwaway SoftHSM2 tokens for tests that need real cryptography.

`SoftHSMToken.create()` makes a token in a folder of its own, with a
configuration file of its own (SOFTHSM2_CONF points at it while the token
lives), and random PINs that only the test knows; everything goes when the
block ends.  SoftHSM2 reads SOFTHSM2_CONF when it is initialised, so open
libraries on `path` inside the block.
"""
from __future__ import annotations

import contextlib
import os
import pathlib
import secrets
import shutil
import tempfile
from collections.abc import Iterator

import tarnel
from tarnel import CKF, CKU, lowlevel

# Where distributions install SoftHSM2's provider.
CANDIDATES = (
    "/usr/lib/softhsm/libsofthsm2.so",
    "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so",
    "/usr/lib/aarch64-linux-gnu/softhsm/libsofthsm2.so",
    "/usr/lib64/pkcs11/libsofthsm2.so",
    "/usr/local/lib/softhsm/libsofthsm2.so",
    "/opt/homebrew/lib/softhsm/libsofthsm2.so",
    "/usr/local/opt/softhsm/lib/softhsm/libsofthsm2.so",
)
#: The environment variable that names SoftHSM2's library where it is elsewhere.
LIBRARY_VARIABLE = "TARNEL_SOFTHSM2_LIB"


def find_library(given: str | None = None) -> str | None:
    """`given`, $TARNEL_SOFTHSM2_LIB, or the first installed candidate; None if there is
    none, or if the one named does not exist."""
    given = given or os.environ.get(LIBRARY_VARIABLE)
    if given:
        return given if os.path.exists(given) else None
    return next((c for c in CANDIDATES if os.path.exists(c)), None)


def missing_reason(given: str | None = None) -> str:
    """Why find_library(given) found nothing, for a skipped test."""
    named = given or os.environ.get(LIBRARY_VARIABLE)
    if named:
        return "SoftHSM2 is not installed where %s says (%s)" % (
            "it was given" if given else LIBRARY_VARIABLE, named)
    return "SoftHSM2 is not installed (no libsofthsm2 in %s; set %s to its path)" % (
        ", ".join(os.path.dirname(c) for c in CANDIDATES), LIBRARY_VARIABLE)


def throwaway_home(prefix: str = "tarnel-softhsm-") -> tuple[pathlib.Path, pathlib.Path]:
    """A new folder with a tokens/ folder and a softhsm2.conf pointing at it;
    (the folder, the conf's path) for SOFTHSM2_CONF."""
    home = pathlib.Path(tempfile.mkdtemp(prefix=prefix))
    (home / "tokens").mkdir()
    conf = home / "softhsm2.conf"
    conf.write_text("directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n"
                    % (home / "tokens"))
    return home, conf


@contextlib.contextmanager
def _conf(conf: pathlib.Path) -> Iterator[None]:
    before = os.environ.get("SOFTHSM2_CONF")
    os.environ["SOFTHSM2_CONF"] = str(conf)
    try:
        yield
    finally:
        if before is None:
            os.environ.pop("SOFTHSM2_CONF", None)
        else:
            os.environ["SOFTHSM2_CONF"] = before


class SoftHSMToken:
    """A fresh SoftHSM2 token: `label`, `pin` (the user's) and `so_pin`, in a folder of its
    own (`home`, `conf`).  `path` is SoftHSM2's library; `library` a tarnel.Library opened
    on it (made when first asked for, closed with the token), `token` the token there."""

    def __init__(self, path: str, label: str, pin: str, so_pin: str, home: pathlib.Path,
                 conf: pathlib.Path) -> None:
        self.path = path
        self.label = label
        self.pin = pin
        self.so_pin = so_pin
        self.home = home
        self.conf = conf
        self._library: tarnel.Library | None = None

    def __repr__(self) -> str:
        # The PINs stay out of reprs, tracebacks and logs.
        return "<SoftHSMToken %r in %s>" % (self.label, self.home)

    @classmethod
    @contextlib.contextmanager
    def create(cls, label: str = "tarnel-test", path: str | None = None) -> Iterator[SoftHSMToken]:
        """Makes the token, sets SOFTHSM2_CONF for the block, and removes it all after.
        LookupError when SoftHSM2 is not installed."""
        library = find_library(path)
        if library is None:
            raise LookupError(missing_reason(path))
        home, conf = throwaway_home()
        token = cls(library, label, secrets.token_hex(8), secrets.token_hex(8), home, conf)
        try:
            with _conf(conf):
                token._initialise()
                yield token
        finally:
            token.close()
            shutil.rmtree(home, ignore_errors=True)

    def _initialise(self) -> None:
        """InitToken on SoftHSM2's free slot, then the user's PIN, through PKCS#11 itself
        (no PIN on a command line)."""
        library = lowlevel.Library(self.path)
        try:
            library.Initialize()
            if not library.initialized:
                raise RuntimeError("SoftHSM2 is initialised already in this process, with the "
                                   "configuration it read then: finalise it before making a token")
            free = next(slot for slot in library.GetSlotList(True)
                        if not library.GetTokenInfo(slot).flags & CKF.TOKEN_INITIALIZED)
            library.InitToken(free, self.so_pin, self.label)
            # SoftHSM2 moves a token to a slot of its own when it is initialised: by label.
            slot = next(slot for slot in library.GetSlotList(True)
                        if library.GetTokenInfo(slot).label == self.label)
            session = library.OpenSession(slot, CKF.RW_SESSION)
            library.Login(session, CKU.SO, self.so_pin)
            library.InitPIN(session, self.pin)
            library.CloseSession(session)
        finally:
            library.close()

    @property
    def library(self) -> tarnel.Library:
        """A tarnel.Library opened on SoftHSM2, made when first asked for; close() closes it."""
        if self._library is None:
            self._library = tarnel.Library(self.path)
        return self._library

    @property
    def token(self) -> tarnel.Token:
        """The token, found by its label in `library`."""
        return self.library.token(label=self.label)

    def close(self) -> None:
        """Closes `library`; the token and its folder stay until the block of create() ends."""
        library, self._library = self._library, None
        if library is not None:
            library.close()
