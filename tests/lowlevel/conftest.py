"""Fixtures of the low-level tests: the fake provider, and Library objects that
load the same image the ctypes driver scripts."""
import pytest

import fakep11


@pytest.fixture(scope="session")
def lowlevel():
    from tarnel import lowlevel

    return lowlevel


@pytest.fixture
def provider(fake_paths):
    """The fake provider, reset before and after the test."""
    fake = fakep11.Fake(fake_paths[0])
    fake.reset()
    yield fake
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
    for lib in opened:
        lib.close()


@pytest.fixture
def lib(open_library):
    return open_library()


@pytest.fixture
def require(lib):
    """require(row) skips a test of a method whose members the fake's list lacks."""

    def check(row):
        if lib.version < row.since:
            pytest.skip("%s needs a %d.%d function list; the fake offers %d.%d"
                        % (row.name, *row.since, *lib.version))

    return check
