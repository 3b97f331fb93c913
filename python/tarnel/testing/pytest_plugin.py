"""pytest fixtures for testing code that uses PKCS#11.

Installed with tarnel, pytest loads this plugin by itself (entry point
"tarnel"); where plugins are not loaded automatically, name it:
`pytest -p tarnel.testing.pytest_plugin`, or `pytest_plugins =
["tarnel.testing.pytest_plugin"]` in a conftest.py.

- `fake_provider`: a `tarnel.testing.FakeProvider` of the test's own, closed after
  it: `.path` for your code, `.library` a Library opened on it, and the scripting
  methods (`add_token`, `add_object`, `fail`, `pin_locked`, `token_removed`, ...).
- `softhsm_token`: a throwaway SoftHSM2 token (`.path`, `.label`, `.pin`,
  `.so_pin`, `.library`), with SOFTHSM2_CONF pointing at its own folder during
  the test; the test is skipped, saying why, where SoftHSM2 is not installed.
"""
from __future__ import annotations

import sys
from collections.abc import Iterator
from typing import Any

import pytest

from tarnel.testing.provider import FakeProvider
from tarnel.testing.softhsm import SoftHSMToken

# The name of the entry point that loads this module.
_ENTRY_POINT = "tarnel"


def pytest_plugin_registered(plugin: object, manager: Any) -> None:
    """This module may arrive twice, by the entry point and by `-p` or `pytest_plugins`,
    which pytest refuses ("already registered under a different name").  Once it is
    registered under one name, the other is blocked, so the second arrival is a no-op."""
    if plugin is not sys.modules[__name__]:
        return
    other = __name__ if manager.get_name(plugin) == _ENTRY_POINT else _ENTRY_POINT
    if not manager.is_blocked(other):
        manager.set_blocked(other)


@pytest.fixture
def fake_provider() -> Iterator[FakeProvider]:
    """A scripted PKCS#11 provider for this test (see tarnel.testing.FakeProvider)."""
    with FakeProvider() as provider:
        yield provider


@pytest.fixture
def softhsm_token() -> Iterator[SoftHSMToken]:
    """A fresh SoftHSM2 token with random PINs in a folder of its own, removed after the test."""
    try:
        with SoftHSMToken.create() as token:
            yield token
    except LookupError as missing:
        pytest.skip(str(missing))
