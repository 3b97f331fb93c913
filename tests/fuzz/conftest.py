"""Fixtures of the fuzzers of the new layers: a low-level Library and a session on the
fake, made once per module (every example resets the fake's plans, not the library)."""
import pytest

import fakep11
from fuzzing import register_report
from tarnel import lowlevel


@pytest.fixture(scope="module", autouse=True)
def report_examples(request):
    register_report(request.config)


@pytest.fixture(scope="module")
def ll_world(fake_paths):
    """(fake, lowlevel.Library, session), initialised."""
    fake = fakep11.Fake(fake_paths[0])
    fake.reset()
    lib = lowlevel.Library(fake_paths[0])
    lib.Initialize()
    session = lib.OpenSession(lib.GetSlotList()[0])
    yield fake, lib, session
    lib.close()
    fake.reset()


@pytest.fixture(scope="module")
def ll_library(fake_paths):
    """(fake, lowlevel.Library) as the low level's table wants them: loaded, the fake
    reset; a call a drawn plan left parked is let go at the end."""
    fake = fakep11.Fake(fake_paths[0])
    lib = lowlevel.Library(fake_paths[0])
    fake.reset()
    yield fake, lib
    fake.release()
    lib.close()
    fake.reset()

