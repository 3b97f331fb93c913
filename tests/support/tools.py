"""Running the outside tools (openssl, pkcs11-tool, softhsm2-util) the tests compare with.

They run without the sanitizer runtime that a sanitized run preloads into our own
processes: their faults are not ours to find, and one of them (pkcs11-tool reading an
EC public key) touches freed memory under it."""
import os
import subprocess

_SANITIZER_VARIABLES = ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS")


def outside_env(env=None):
    """`env` (or this process's environment) without the sanitizer runtime."""
    env = dict(os.environ if env is None else env)
    for name in _SANITIZER_VARIABLES:
        env.pop(name, None)
    return env


def run_outside(argv, **kwargs):
    """subprocess.run of an outside tool, in the environment it would see unsanitized."""
    kwargs["env"] = outside_env(kwargs.get("env"))
    return subprocess.run(argv, **kwargs)
