"""Where SoftHSM2 lives, and a throwaway folder for its tokens."""
import os
import pathlib
import tempfile

CANDIDATES = [
    "/usr/lib/softhsm/libsofthsm2.so",
    "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so",
    "/usr/lib/aarch64-linux-gnu/softhsm/libsofthsm2.so",
    "/usr/local/lib/softhsm/libsofthsm2.so",
]


def library(given=None):
    """The given path, CK_SOFTHSM2_LIB, or the first installed candidate; None if none."""
    given = given or os.environ.get("CK_SOFTHSM2_LIB")
    if given:
        return given
    return next((c for c in CANDIDATES if os.path.exists(c)), None)


def throwaway_home(prefix):
    """A new folder with a tokens/ folder and a softhsm2.conf pointing at it;
    returns (folder, path of the conf) for SOFTHSM2_CONF."""
    home = pathlib.Path(tempfile.mkdtemp(prefix=prefix))
    (home / "tokens").mkdir()
    conf = home / "softhsm2.conf"
    conf.write_text("directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n"
                    % (home / "tokens"))
    return home, conf
