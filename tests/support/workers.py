"""Functions for child processes (a process pool's workers): importable by name, so
they run under every start method, "spawn" included."""
import _ck

import fakep11


def login_refused(fake_path, rv):
    """Logs in on the fake provider planned to answer `rv`; returns what _ck raised."""
    _ck.CloseLibrary()  # a forked child inherits the parent's open provider
    fake = fakep11.Fake(fake_path)
    fake.reset()
    fake.rv("Login", rv)
    _ck.OpenLibrary(fake_path)
    try:
        _ck.Login(1, _ck.CKU["USER"], b"wrong")
    finally:
        _ck.CloseLibrary()
