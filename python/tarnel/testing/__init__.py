"""Test your PKCS#11 code without hardware: tarnel's scriptable provider.

    from tarnel import CKO, CKR
    from tarnel.testing import FakeProvider

    with FakeProvider() as provider:
        token = provider.add_token("signing", pin="1234")
        token.add_object(CKO.PRIVATE_KEY, label="signer", sign=True)
        provider.pin_locked()                  # what a token does after 3 wrong PINs
        my_code(provider.path, "signing", "1234")  # sees CKR_PIN_LOCKED from C_Login
        provider.calls("C_Login")              # ... with every argument it passed

`FakeProvider` loads a private copy of the provider (2.40 and 3.2 interfaces),
so several run at once independently.  The pytest plugin
(`tarnel.testing.pytest_plugin`, loaded by itself once tarnel is installed)
offers it as the fixture `fake_provider`, and `softhsm_token` for a throwaway
SoftHSM2 token.  `tarnel.testing.driver` is the provider's raw control API.
"""
from tarnel.testing.provider import (
    AttributeValue as AttributeValue,
    Call as Call,
    FakeProvider as FakeProvider,
    FakeSlot as FakeSlot,
    FakeToken as FakeToken,
    MechanismInfo as MechanismInfo,
)
from tarnel.testing.softhsm import SoftHSMToken as SoftHSMToken
