"""Fixtures of the low level's tests: the fake provider driven directly (not
bound to _ck) and Library objects on it, closed after each test."""
import pytest

import fakep11


@pytest.fixture(scope="session")
def ll():
    import tarnel.lowlevel

    return tarnel.lowlevel


@pytest.fixture(scope="session")
def fake240_path(fake_paths):
    """The fake built as a 2.40-only provider: no C_GetInterface symbol at all."""
    return fakep11.build_library(fake_paths[0].rsplit("/", 1)[0], fakep11.FAKE240)


@pytest.fixture
def fk(fake_paths):
    """The fake's driver, reset before and after; parked calls are let go at the end."""
    f = fakep11.Fake(fake_paths[0])
    f.reset()
    try:
        yield f
    finally:
        f.release()
        f.join_threads()
        f.reset()


@pytest.fixture
def libraries(ll, fake_paths):
    """Opens Library objects that are closed at the end of the test: libraries(path, **kw).
    Calls a test left parked in the fake are let go first: a close waits for them."""
    opened = []

    def open_library(path, **kwargs):
        lib = ll.Library(path, **kwargs)
        opened.append(lib)
        return lib

    yield open_library
    fakep11.Fake(fake_paths[0]).release()
    for lib in reversed(opened):
        lib.close()


@pytest.fixture
def lib(fk, libraries):
    """A Library on the fake, initialised."""
    library = libraries(fk.path)
    library.Initialize()
    fk.clear_log()  # the test sees only its own calls
    return library
