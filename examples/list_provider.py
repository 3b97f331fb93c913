"""List every slot, token and mechanism a PKCS#11 provider offers.

    python examples/list_provider.py /path/to/provider.so
"""
from __future__ import annotations

import sys

import _ck

# CKF holds the flags of several records; these are the mechanism-info bits.
MECHANISM_FLAGS = ["HW", "ENCRYPT", "DECRYPT", "DIGEST", "SIGN", "SIGN_RECOVER", "VERIFY",
                   "VERIFY_RECOVER", "GENERATE", "GENERATE_KEY_PAIR", "WRAP", "UNWRAP",
                   "DERIVE", "EXTENSION"]


def text(field: bytes) -> str:
    return field.rstrip(b" \x00").decode("utf-8", "replace")


def mechanism_name(mechanism: int) -> str:
    name = _ck.CKM.get(mechanism)
    return name if isinstance(name, str) else "0x%08X" % (mechanism & 0xFFFFFFFF)


def main(provider: str) -> None:
    _ck.OpenLibrary(provider)
    _ck.Initialize()
    try:
        info = _ck.GetInfo()
        print("%s: %s" % (text(info["manufacturerID"]), text(info["libraryDescription"])))
        for slot in _ck.GetSlotList(0):
            slot_info = _ck.GetSlotInfo(slot)
            print("slot %d: %s" % (slot, text(slot_info["slotDescription"])))
            if not slot_info["flags"] & _ck.CKF["TOKEN_PRESENT"]:
                continue
            token = _ck.GetTokenInfo(slot)
            print("  token %r  model %r  serial %r" % (
                text(token["label"]), text(token["model"]), text(token["serialNumber"])))
            for mechanism in _ck.GetMechanismList(slot):
                mech = _ck.GetMechanismInfo(slot, mechanism)
                flags = [n for n in MECHANISM_FLAGS if mech["flags"] & _ck.CKF[n] & 0xFFFFFFFF]
                print("    %-28s %5d..%-5d %s" % (mechanism_name(mechanism), mech["ulMinKeySize"],
                                                  mech["ulMaxKeySize"], " ".join(flags)))
    finally:
        _ck.Finalize()
        _ck.CloseLibrary()


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
