"""Fixtures of the low-level tests: the fake provider, and Library objects that
load the same image the ctypes driver scripts."""
import pytest

import fakep11


@pytest.fixture(scope="session")
def lowlevel():
    from tarnel import lowlevel

    return lowlevel


@pytest.fixture(scope="session")
def fake240_path(fake_paths):
    """The fake built as a 2.40-only provider: no C_GetInterface symbol at all."""
    return fakep11.build_library(fake_paths[0].rsplit("/", 1)[0], fakep11.FAKE240)


@pytest.fixture
def provider(fake_paths):
    """The fake provider, reset before and after the test; calls a test left
    parked in it are let go at the end."""
    fake = fakep11.Fake(fake_paths[0])
    fake.reset()
    yield fake
    fake.release()
    fake.join_threads()
    fake.reset()


@pytest.fixture
def open_library(provider, fake_paths, lowlevel):
    """Opens a Library on the fake, then resets the fake, so a test sees and
    plans only its own calls (counted from 0); closes them all afterwards.
    The library copies the function list at load, so a member nulled with
    provider.null() must be nulled before this."""
    opened = []

    def open_(**kwargs):
        lib = lowlevel.Library(fake_paths[0], **kwargs)
        opened.append(lib)
        provider.reset()
        return lib

    yield open_
    provider.release()  # a close waits for calls still inside the provider
    for lib in opened:
        lib.close()


@pytest.fixture
def lib(open_library):
    return open_library()


@pytest.fixture
def libraries(lowlevel, fake_paths):
    """Opens Library objects of any path, the fake left as the test set it up,
    and closes them at the end: libraries(path, **kwargs).  Calls a test left
    parked in the fake are let go first: a close waits for them."""
    opened = []

    def open_(path, **kwargs):
        lib = lowlevel.Library(path, **kwargs)
        opened.append(lib)
        return lib

    yield open_
    fakep11.Fake(fake_paths[0]).release()
    for lib in reversed(opened):
        lib.close()


@pytest.fixture
def require(lib):
    """require(row) skips a test of a method whose members the fake's list lacks."""

    def check(row):
        if lib.version < row.since:
            pytest.skip("%s needs a %d.%d function list; the fake offers %d.%d"
                        % (row.name, *row.since, *lib.version))

    return check
