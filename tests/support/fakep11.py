"""The scriptable fake provider (src/fake/fakep11.cpp) as the suite builds it.

`build()` compiles the fake and a library without C_GetFunctionList;
`build_library(out_dir, FAKE240)` the fake as a 2.40-only provider (no
C_GetInterface symbol).  The driver that scripts a loaded fake, `Fake`, and
`copy_library()` (a copy under another path, which loads as an independent
provider) are the package's own, tarnel.testing.driver: the suite and users
drive the fake through the same code.
"""
import ctypes  # noqa: F401  (bench/run.py sizes its values by fakep11.ctypes)
import os
import pathlib
import subprocess
import uuid

from tarnel.testing.driver import Fake, copy_library  # noqa: F401

ROOT = pathlib.Path(__file__).resolve().parents[2]
FAKE_SOURCES = ROOT / "src" / "fake"
FAKE = "libfakep11.so"
NOLIST = "libnolist.so"
FAKE240 = "libfake240.so"
SOURCES = {
    FAKE: FAKE_SOURCES / "fakep11.cpp",
    NOLIST: FAKE_SOURCES / "nolist.cpp",
    FAKE240: FAKE_SOURCES / "fake240.cpp",
}
INCLUDE = ROOT / "include"
CXXFLAGS = ["-std=c++17", "-shared", "-fPIC", "-O1", "-g", "-Wall", "-Wextra", "-pthread"]
# Only the C_* entry points and the fake_* control API are exported.
FAKE_FLAGS = ["-Wl,--version-script=" + str(FAKE_SOURCES / "exports.map")]

def _compile(source, out, flags=()):
    inputs = [source, *(INCLUDE / "cryptoki").glob("*.h"), *FAKE_SOURCES.iterdir()]
    if out.exists() and out.stat().st_mtime > max(p.stat().st_mtime for p in inputs):
        return
    # Compile beside the target and rename, so a concurrent run never loads a
    # half-written library.
    tmp = out.with_name("%s.%d.%s.tmp" % (out.name, os.getpid(), uuid.uuid4().hex))
    cmd = ["g++", *CXXFLAGS, *flags, "-I" + str(INCLUDE), "-o", str(tmp), str(source)]
    try:
        done = subprocess.run(cmd, capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError("building %s failed:\n%s" % (out.name, done.stderr))
        os.replace(tmp, out)
    finally:
        if tmp.exists():
            tmp.unlink()


def build_library(out_dir, name):
    """Compiles one of SOURCES (FAKE, NOLIST, FAKE240) into out_dir; returns its path."""
    out_dir = pathlib.Path(out_dir)
    out_dir.mkdir(parents=True, exist_ok=True)
    out = out_dir / name
    _compile(SOURCES[name], out, FAKE_FLAGS)
    return str(out)


def build(out_dir):
    """Compiles the fake and the list-less library into out_dir; returns their paths."""
    return build_library(out_dir, FAKE), build_library(out_dir, NOLIST)
