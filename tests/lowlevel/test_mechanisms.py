"""tarnel.mech against the fake provider: the record each class sends, byte for
byte, against a packing written here with ctypes (our layout, independently);
pointers are followed in this process's memory, where they point into the
object's own buffers.  Then what the provider writes back, how long a record
lives, and the errors of bad arguments."""
import ast
import ctypes
import gc
import hashlib
import inspect
import os
import pathlib
import pickle

import pytest
from cryptography.hazmat.primitives import hashes
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import fakep11
import leakcheck
import strategies
from tarnel import CK_SP800_108, CKD, CKF, CKG, CKH, CKM, CKP, CKZ, mech
from tarnel import lowlevel

UL, BB, P = ctypes.c_ulong, ctypes.c_ubyte, ctypes.c_void_p
KEY = 5


def record(name, *fields):
    return type(name, (ctypes.Structure,), {"_fields_": list(fields)})


# ---- the standard's records, written out again -------------------------------------------------

GCM = record("GCM", ("pIv", P), ("ulIvLen", UL), ("ulIvBits", UL), ("pAAD", P), ("ulAADLen", UL),
             ("ulTagBits", UL))
GCM_MESSAGE = record("GCM_MESSAGE", ("pIv", P), ("ulIvLen", UL), ("ulIvFixedBits", UL),
                     ("ivGenerator", UL), ("pTag", P), ("ulTagBits", UL))
CCM = record("CCM", ("ulDataLen", UL), ("pNonce", P), ("ulNonceLen", UL), ("pAAD", P),
             ("ulAADLen", UL), ("ulMACLen", UL))
CCM_MESSAGE = record("CCM_MESSAGE", ("ulDataLen", UL), ("pNonce", P), ("ulNonceLen", UL),
                     ("ulNonceFixedBits", UL), ("nonceGenerator", UL), ("pMAC", P), ("ulMACLen", UL))
POLY1305 = record("POLY1305", ("pNonce", P), ("ulNonceLen", UL), ("pAAD", P), ("ulAADLen", UL))
POLY1305_MESSAGE = record("POLY1305_MESSAGE", ("pNonce", P), ("ulNonceLen", UL), ("pTag", P))
CHACHA20 = record("CHACHA20", ("pBlockCounter", P), ("blockCounterBits", UL), ("pNonce", P),
                  ("ulNonceBits", UL))
SALSA20 = record("SALSA20", ("pBlockCounter", P), ("pNonce", P), ("ulNonceBits", UL))
CTR = record("CTR", ("ulCounterBits", UL), ("cb", ctypes.c_ubyte * 16))
OAEP = record("OAEP", ("hashAlg", UL), ("mgf", UL), ("source", UL), ("pSourceData", P),
              ("ulSourceDataLen", UL))
PSS = record("PSS", ("hashAlg", UL), ("mgf", UL), ("sLen", UL))
RSA_AES_WRAP = record("RSA_AES_WRAP", ("ulAESKeyBits", UL), ("pOAEPParams", P))
ECDH1_FIELDS = [("kdf", UL), ("ulSharedDataLen", UL), ("pSharedData", P), ("ulPublicDataLen", UL),
                ("pPublicData", P)]
SECOND_PAIR = [("ulPrivateDataLen", UL), ("hPrivateData", UL), ("ulPublicDataLen2", UL),
               ("pPublicData2", P)]
ECDH1 = record("ECDH1", *ECDH1_FIELDS)
ECDH2 = record("ECDH2", *ECDH1_FIELDS, *SECOND_PAIR)
ECMQV = record("ECMQV", *ECDH1_FIELDS, *SECOND_PAIR, ("publicKey", UL))
ECDH_AES_WRAP = record("ECDH_AES_WRAP", ("ulAESKeyBits", UL), ("kdf", UL), ("ulSharedDataLen", UL),
                       ("pSharedData", P))
EDDSA = record("EDDSA", ("phFlag", BB), ("ulContextDataLen", UL), ("pContextData", P))
XEDDSA = record("XEDDSA", ("hash", UL))
X942_FIELDS = [("kdf", UL), ("ulOtherInfoLen", UL), ("pOtherInfo", P), ("ulPublicDataLen", UL),
               ("pPublicData", P)]
X942_DH1 = record("X942_DH1", *X942_FIELDS)
X942_DH2 = record("X942_DH2", *X942_FIELDS, *SECOND_PAIR)
X942_MQV = record("X942_MQV", *X942_FIELDS, *SECOND_PAIR, ("publicKey", UL))
HKDF = record("HKDF", ("bExtract", BB), ("bExpand", BB), ("prfHashMechanism", UL),
              ("ulSaltType", UL), ("pSalt", P), ("ulSaltLen", UL), ("hSaltKey", UL), ("pInfo", P),
              ("ulInfoLen", UL))
PRF_DATA = record("PRF_DATA", ("type", UL), ("pValue", P), ("ulValueLen", UL))
COUNTER_FORMAT = record("COUNTER_FORMAT", ("bLittleEndian", BB), ("ulWidthInBits", UL))
DKM_FORMAT = record("DKM_FORMAT", ("dkmLengthMethod", UL), ("bLittleEndian", BB),
                    ("ulWidthInBits", UL))
DERIVED_KEY = record("DERIVED_KEY", ("pTemplate", P), ("ulAttributeCount", UL), ("phKey", P))
ATTRIBUTE = record("ATTRIBUTE", ("type", UL), ("pValue", P), ("ulValueLen", UL))
SP800 = record("SP800", ("prfType", UL), ("ulNumberOfDataParams", UL), ("pDataParams", P),
               ("ulAdditionalDerivedKeys", UL), ("pAdditionalDerivedKeys", P))
SP800_FEEDBACK = record("SP800_FEEDBACK", ("prfType", UL), ("ulNumberOfDataParams", UL),
                        ("pDataParams", P), ("ulIVLen", UL), ("pIV", P),
                        ("ulAdditionalDerivedKeys", UL), ("pAdditionalDerivedKeys", P))
STRING_DATA = record("STRING_DATA", ("pData", P), ("ulLen", UL))
AES_CBC_DATA = record("AES_CBC_DATA", ("iv", ctypes.c_ubyte * 16), ("pData", P), ("length", UL))
DES_CBC_DATA = record("DES_CBC_DATA", ("iv", ctypes.c_ubyte * 8), ("pData", P), ("length", UL))
PBKDF2 = record("PBKDF2", ("saltSource", UL), ("pSaltSourceData", P), ("ulSaltSourceDataLen", UL),
                ("iterations", UL), ("prf", UL), ("pPrfData", P), ("ulPrfDataLen", UL),
                ("pPassword", P), ("ulPasswordLen", UL))
RANDOM = record("RANDOM", ("pClientRandom", P), ("ulClientRandomLen", UL), ("pServerRandom", P),
                ("ulServerRandomLen", UL))
VERSION = record("VERSION", ("major", ctypes.c_ubyte), ("minor", ctypes.c_ubyte))
SSL3_MASTER = record("SSL3_MASTER", ("RandomInfo", RANDOM), ("pVersion", P))
KEY_MAT_OUT = record("KEY_MAT_OUT", ("hClientMacSecret", UL), ("hServerMacSecret", UL),
                     ("hClientKey", UL), ("hServerKey", UL), ("pIVClient", P), ("pIVServer", P))
KEY_MAT_FIELDS = [("ulMacSizeInBits", UL), ("ulKeySizeInBits", UL), ("ulIVSizeInBits", UL),
                  ("bIsExport", BB), ("RandomInfo", RANDOM), ("pReturnedKeyMaterial", P)]
SSL3_KEY_MAT = record("SSL3_KEY_MAT", *KEY_MAT_FIELDS)
TLS12_KEY_MAT = record("TLS12_KEY_MAT", *KEY_MAT_FIELDS, ("prfHashMechanism", UL))
TLS12_MASTER = record("TLS12_MASTER", ("RandomInfo", RANDOM), ("pVersion", P),
                      ("prfHashMechanism", UL))
TLS12_EMS = record("TLS12_EMS", ("prfHashMechanism", UL), ("pSessionHash", P),
                   ("ulSessionHashLen", UL), ("pVersion", P))
TLS_KDF = record("TLS_KDF", ("prfMechanism", UL), ("pLabel", P), ("ulLabelLength", UL),
                 ("RandomInfo", RANDOM), ("pContextData", P), ("ulContextDataLength", UL))
TLS_MAC = record("TLS_MAC", ("prfHashMechanism", UL), ("ulMacLength", UL),
                 ("ulServerOrClient", UL))
MECHANISM = record("MECHANISM", ("mechanism", UL), ("pParameter", P), ("ulParameterLen", UL))
KIP = record("KIP", ("pMechanism", P), ("hKey", UL), ("pSeed", P), ("ulSeedLen", UL))
SIGN_CONTEXT = record("SIGN_CONTEXT", ("hedgeVariant", UL), ("pContext", P), ("ulContextLen", UL))
HASH_SIGN_CONTEXT = record("HASH_SIGN_CONTEXT", ("hedgeVariant", UL), ("pContext", P),
                           ("ulContextLen", UL), ("hash", UL))
ULONG = record("ULONG", ("value", UL))

# ---- reading a record out of the log -------------------------------------------------------------


def follow(address, spec):
    """What a pointer member should lead to: None (null), bytes (that many
    bytes there; b"" is null), (Record, spec) or [(Record, spec), ...]."""
    if spec is None or spec == b"":
        assert not address
        return
    assert address, "a null pointer where %r was expected" % (spec,)
    if isinstance(spec, bytes):
        assert ctypes.string_at(address, len(spec)) == spec
    elif isinstance(spec, tuple):
        kind, fields = spec
        check(kind.from_buffer_copy(ctypes.string_at(address, ctypes.sizeof(kind))), fields)
    else:
        for i, (kind, fields) in enumerate(spec):
            size = ctypes.sizeof(kind)
            check(kind.from_buffer_copy(ctypes.string_at(address + i * size, size)), fields)


def check(got, spec):
    """Every member the spec names, and every member it does not is zero."""
    for name, kind in got._fields_:
        value = getattr(got, name)
        want = spec.get(name, 0)
        if isinstance(value, ctypes.Structure):
            check(value, want or {})
        elif kind is P:
            follow(value, want or None)
        elif isinstance(value, ctypes.Array):
            assert bytes(value) == want, name
        else:
            assert value == want, (name, value, want)


def random_info(client, server):
    return {"pClientRandom": client, "ulClientRandomLen": len(client), "pServerRandom": server,
            "ulServerRandomLen": len(server)}


IV16, IV8 = bytes(range(16)), bytes(range(8))
POINT = b"\x04" + bytes(range(1, 65))

# (object, the record it sends: a class with its members, or the bytes of a
# parameter that is bytes itself)
RECORDS = [
    (mech.Raw(0x80001234, b"vendor"), b"vendor"),
    (mech.Raw(0x80001234), None),
    *[(getattr(mech, name)(IV16), IV16) for name in (
        "AES_CBC", "AES_CBC_PAD", "AES_OFB", "AES_CFB1", "AES_CFB8", "AES_CFB64", "AES_CFB128",
        "AES_CTS", "CAMELLIA_CBC", "CAMELLIA_CBC_PAD", "ARIA_CBC", "ARIA_CBC_PAD")],
    *[(getattr(mech, name)(IV8), IV8)
      for name in ("DES_CBC", "DES_CBC_PAD", "DES3_CBC", "DES3_CBC_PAD")],
    (mech.AES_KEY_WRAP(), None),
    (mech.AES_KEY_WRAP(IV8), IV8),
    (mech.AES_KEY_WRAP_PAD(b"\xa6\x59\x59\xa6"), b"\xa6\x59\x59\xa6"),
    (mech.AES_KEY_WRAP_KWP(), None),
    (mech.AES_KEY_WRAP_PKCS7(IV8), IV8),
    (mech.AES_CTR(IV16, 32), (CTR, {"ulCounterBits": 32, "cb": IV16})),
    (mech.CAMELLIA_CTR(IV16), (CTR, {"ulCounterBits": 128, "cb": IV16})),
    (mech.AES_GCM(IV16[:12], b"header", 96),
     (GCM, {"pIv": IV16[:12], "ulIvLen": 12, "ulIvBits": 96, "pAAD": b"header", "ulAADLen": 6,
            "ulTagBits": 96})),
    (mech.AES_GCM(16), (GCM, {"pIv": bytes(16), "ulIvLen": 16, "ulIvBits": 128,
                              "ulTagBits": 128})),
    (mech.AES_CCM(IV16[:12], b"aad", 8, 100),
     (CCM, {"ulDataLen": 100, "pNonce": IV16[:12], "ulNonceLen": 12, "pAAD": b"aad",
            "ulAADLen": 3, "ulMACLen": 8})),
    (mech.CHACHA20_POLY1305(IV16[:12], b"aad"),
     (POLY1305, {"pNonce": IV16[:12], "ulNonceLen": 12, "pAAD": b"aad", "ulAADLen": 3})),
    (mech.SALSA20_POLY1305(IV8), (POLY1305, {"pNonce": IV8, "ulNonceLen": 8})),
    (mech.CHACHA20(IV16[:12], b"\x01\x00\x00\x00"),
     (CHACHA20, {"pBlockCounter": b"\x01\x00\x00\x00", "blockCounterBits": 32,
                 "pNonce": IV16[:12], "ulNonceBits": 96})),
    (mech.SALSA20(IV8), (SALSA20, {"pBlockCounter": bytes(8), "pNonce": IV8, "ulNonceBits": 64})),
    (mech.RSA_PKCS_OAEP("sha256", label=b"label"),
     (OAEP, {"hashAlg": CKM.SHA256, "mgf": CKG.MGF1_SHA256, "source": CKZ.DATA_SPECIFIED,
             "pSourceData": b"label", "ulSourceDataLen": 5})),
    (mech.RSA_PKCS_PSS(CKM.SHA384, mgf=CKG.MGF1_SHA1, salt_length=0,
                       mechanism=CKM.SHA384_RSA_PKCS_PSS),
     (PSS, {"hashAlg": CKM.SHA384, "mgf": CKG.MGF1_SHA1, "sLen": 0})),
    (mech.RSA_AES_KEY_WRAP(256, mech.RSA_PKCS_OAEP("sha1")),
     (RSA_AES_WRAP, {"ulAESKeyBits": 256, "pOAEPParams": (
         OAEP, {"hashAlg": CKM.SHA_1, "mgf": CKG.MGF1_SHA1, "source": CKZ.DATA_SPECIFIED})})),
    (mech.ECDH1_DERIVE(POINT, "sha256", b"shared"),
     (ECDH1, {"kdf": CKD.SHA256_KDF, "ulSharedDataLen": 6, "pSharedData": b"shared",
              "ulPublicDataLen": 65, "pPublicData": POINT})),
    (mech.ECDH2_DERIVE(POINT, 7, 32, POINT[:33]),
     (ECDH2, {"kdf": CKD.NULL, "ulPublicDataLen": 65, "pPublicData": POINT,
              "ulPrivateDataLen": 32, "hPrivateData": 7, "ulPublicDataLen2": 33,
              "pPublicData2": POINT[:33]})),
    (mech.ECMQV_DERIVE(POINT, 7, 32, POINT[:33], 9, kdf=CKD.SHA1_KDF),
     (ECMQV, {"kdf": CKD.SHA1_KDF, "ulPublicDataLen": 65, "pPublicData": POINT,
              "ulPrivateDataLen": 32, "hPrivateData": 7, "ulPublicDataLen2": 33,
              "pPublicData2": POINT[:33], "publicKey": 9})),
    (mech.ECDH_AES_KEY_WRAP(128, "sha384", b"info"),
     (ECDH_AES_WRAP, {"ulAESKeyBits": 128, "kdf": CKD.SHA384_KDF, "ulSharedDataLen": 4,
                      "pSharedData": b"info"})),
    (mech.EDDSA(), (EDDSA, {})),
    (mech.EDDSA(True, b"context"),
     (EDDSA, {"phFlag": 1, "ulContextDataLen": 7, "pContextData": b"context"})),
    (mech.XEDDSA("sha512"), (XEDDSA, {"hash": CKM.SHA512})),
    (mech.DH_PKCS_DERIVE(b"\x05" * 256), b"\x05" * 256),
    (mech.X9_42_DH_DERIVE(b"\x02" * 128, other_info=b"other"),
     (X942_DH1, {"kdf": CKD.NULL, "ulOtherInfoLen": 5, "pOtherInfo": b"other",
                 "ulPublicDataLen": 128, "pPublicData": b"\x02" * 128})),
    (mech.X9_42_DH_HYBRID_DERIVE(b"\x02" * 8, 3, 128, b"\x03" * 8, kdf=CKD.SHA1_KDF_ASN1),
     (X942_DH2, {"kdf": CKD.SHA1_KDF_ASN1, "ulPublicDataLen": 8, "pPublicData": b"\x02" * 8,
                 "ulPrivateDataLen": 128, "hPrivateData": 3, "ulPublicDataLen2": 8,
                 "pPublicData2": b"\x03" * 8})),
    (mech.X9_42_MQV_DERIVE(b"\x02" * 8, 3, 128, b"\x03" * 8, 4),
     (X942_MQV, {"kdf": CKD.NULL, "ulPublicDataLen": 8, "pPublicData": b"\x02" * 8,
                 "ulPrivateDataLen": 128, "hPrivateData": 3, "ulPublicDataLen2": 8,
                 "pPublicData2": b"\x03" * 8, "publicKey": 4})),
    (mech.HKDF_DERIVE("sha256", salt=b"salt", info=b"info"),
     (HKDF, {"bExtract": 1, "bExpand": 1, "prfHashMechanism": CKM.SHA256,
             "ulSaltType": CKF.HKDF_SALT_DATA, "pSalt": b"salt", "ulSaltLen": 4, "pInfo": b"info",
             "ulInfoLen": 4})),
    (mech.HKDF_DATA(CKM.SHA384, salt_key=12, extract=False),
     (HKDF, {"bExpand": 1, "prfHashMechanism": CKM.SHA384, "ulSaltType": CKF.HKDF_SALT_KEY,
             "hSaltKey": 12})),
    (mech.HKDF_DERIVE("sha512", expand=False),
     (HKDF, {"bExtract": 1, "prfHashMechanism": CKM.SHA512, "ulSaltType": CKF.HKDF_SALT_NULL})),
    (mech.SP800_108_KDF(CKM.SHA256_HMAC, [
        mech.SP800_108_ITERATION_VARIABLE(16, little_endian=True), b"label", b"",
        mech.SP800_108_DKM_LENGTH(CK_SP800_108.DKM_LENGTH_SUM_OF_SEGMENTS, 8)]),
     (SP800, {"prfType": CKM.SHA256_HMAC, "ulNumberOfDataParams": 4, "pDataParams": [
         (PRF_DATA, {"type": CK_SP800_108.ITERATION_VARIABLE, "ulValueLen": 16,
                     "pValue": (COUNTER_FORMAT, {"bLittleEndian": 1, "ulWidthInBits": 16})}),
         (PRF_DATA, {"type": CK_SP800_108.BYTE_ARRAY, "pValue": b"label", "ulValueLen": 5}),
         (PRF_DATA, {"type": CK_SP800_108.BYTE_ARRAY}),
         (PRF_DATA, {"type": CK_SP800_108.DKM_LENGTH, "ulValueLen": 24,
                     "pValue": (DKM_FORMAT, {"dkmLengthMethod": 2, "ulWidthInBits": 8})})]})),
    (mech.SP800_108_FEEDBACK_KDF(CKM.AES_CMAC, [
        mech.SP800_108_ITERATION_VARIABLE(None), mech.SP800_108_COUNTER(8)], iv=IV16),
     (SP800_FEEDBACK, {"prfType": CKM.AES_CMAC, "ulNumberOfDataParams": 2, "pDataParams": [
         (PRF_DATA, {"type": CK_SP800_108.ITERATION_VARIABLE}),
         (PRF_DATA, {"type": CK_SP800_108.COUNTER, "ulValueLen": 16,
                     "pValue": (COUNTER_FORMAT, {"ulWidthInBits": 8})})],
         "ulIVLen": 16, "pIV": IV16})),
    (mech.SP800_108_DOUBLE_PIPELINE_KDF(CKM.SHA256_HMAC, [b"x"]),
     (SP800, {"prfType": CKM.SHA256_HMAC, "ulNumberOfDataParams": 1, "pDataParams": [
         (PRF_DATA, {"type": CK_SP800_108.BYTE_ARRAY, "pValue": b"x", "ulValueLen": 1})]})),
    (mech.EXTRACT_KEY_FROM_KEY(7), (ULONG, {"value": 7})),
    (mech.CONCATENATE_BASE_AND_KEY(9), (ULONG, {"value": 9})),
    (mech.KEY_DERIVATION_STRING_DATA(b"data", CKM.XOR_BASE_AND_DATA),
     (STRING_DATA, {"pData": b"data", "ulLen": 4})),
    *[(getattr(mech, name)(b"string"), (STRING_DATA, {"pData": b"string", "ulLen": 6}))
      for name in ("CONCATENATE_BASE_AND_DATA", "CONCATENATE_DATA_AND_BASE", "XOR_BASE_AND_DATA",
                   "DES_ECB_ENCRYPT_DATA", "DES3_ECB_ENCRYPT_DATA", "AES_ECB_ENCRYPT_DATA")],
    (mech.AES_CBC_ENCRYPT_DATA(IV16, b"data" * 4),
     (AES_CBC_DATA, {"iv": IV16, "pData": b"data" * 4, "length": 16})),
    *[(getattr(mech, name)(IV8, b"data" * 2),
       (DES_CBC_DATA, {"iv": IV8, "pData": b"data" * 2, "length": 8}))
      for name in ("DES_CBC_ENCRYPT_DATA", "DES3_CBC_ENCRYPT_DATA")],
    (mech.MAC_GENERAL(10, CKM.SHA3_256_HMAC_GENERAL), (ULONG, {"value": 10})),
    *[(getattr(mech, name)(12), (ULONG, {"value": 12})) for name in (
        "AES_CMAC_GENERAL", "AES_MAC_GENERAL", "DES3_CMAC_GENERAL", "DES3_MAC_GENERAL",
        "SHA_1_HMAC_GENERAL", "SHA224_HMAC_GENERAL", "SHA256_HMAC_GENERAL", "SHA384_HMAC_GENERAL",
        "SHA512_HMAC_GENERAL")],
    (mech.PKCS5_PBKD2("pässword", b"salt", 1000),
     (PBKDF2, {"saltSource": CKZ.SALT_SPECIFIED, "pSaltSourceData": b"salt",
               "ulSaltSourceDataLen": 4, "iterations": 1000,
               "prf": CKP.PKCS5_PBKD2_HMAC_SHA256, "pPassword": "pässword".encode(),
               "ulPasswordLen": 9})),
    (mech.TLS12_MASTER_KEY_DERIVE(b"c" * 32, b"s" * 32, "sha384"),
     (TLS12_MASTER, {"RandomInfo": random_info(b"c" * 32, b"s" * 32),
                     "pVersion": (VERSION, {}), "prfHashMechanism": CKM.SHA384})),
    (mech.TLS12_MASTER_KEY_DERIVE_DH(b"c" * 32, b"s" * 32),
     (TLS12_MASTER, {"RandomInfo": random_info(b"c" * 32, b"s" * 32),
                     "prfHashMechanism": CKM.SHA256})),
    (mech.TLS_MASTER_KEY_DERIVE(b"c" * 32, b"s" * 32),
     (SSL3_MASTER, {"RandomInfo": random_info(b"c" * 32, b"s" * 32), "pVersion": (VERSION, {})})),
    (mech.TLS_MASTER_KEY_DERIVE_DH(b"c" * 32, b"s" * 32),
     (SSL3_MASTER, {"RandomInfo": random_info(b"c" * 32, b"s" * 32)})),
    (mech.TLS12_KEY_AND_MAC_DERIVE(0, 128, 32, b"c" * 32, b"s" * 32),
     (TLS12_KEY_MAT, {"ulKeySizeInBits": 128, "ulIVSizeInBits": 32,
                      "RandomInfo": random_info(b"c" * 32, b"s" * 32),
                      "pReturnedKeyMaterial": (KEY_MAT_OUT, {"pIVClient": bytes(4),
                                                             "pIVServer": bytes(4)}),
                      "prfHashMechanism": CKM.SHA256})),
    (mech.TLS_KEY_AND_MAC_DERIVE(160, 128, 0, b"c" * 32, b"s" * 32, export=True),
     (SSL3_KEY_MAT, {"ulMacSizeInBits": 160, "ulKeySizeInBits": 128, "bIsExport": 1,
                     "RandomInfo": random_info(b"c" * 32, b"s" * 32),
                     "pReturnedKeyMaterial": (KEY_MAT_OUT, {})})),
    (mech.TLS12_EXTENDED_MASTER_KEY_DERIVE(b"h" * 32),
     (TLS12_EMS, {"prfHashMechanism": CKM.SHA256, "pSessionHash": b"h" * 32,
                  "ulSessionHashLen": 32, "pVersion": (VERSION, {})})),
    (mech.TLS_MAC("sha256", 12, "client"),
     (TLS_MAC, {"prfHashMechanism": CKM.SHA256, "ulMacLength": 12, "ulServerOrClient": 2})),
    (mech.TLS_KDF("sha256", "EXPORTER", b"c" * 32, b"s" * 32, context=b"ctx"),
     (TLS_KDF, {"prfMechanism": CKM.SHA256, "pLabel": b"EXPORTER", "ulLabelLength": 8,
                "RandomInfo": random_info(b"c" * 32, b"s" * 32), "pContextData": b"ctx",
                "ulContextDataLength": 3})),
    (mech.KIP_DERIVE(CKM.SHA256, 6, seed=b"seed"),
     (KIP, {"pMechanism": (MECHANISM, {"mechanism": CKM.SHA256}), "hKey": 6, "pSeed": b"seed",
            "ulSeedLen": 4})),
    (mech.KIP_DERIVE(mech.AES_CBC(IV16), 6),
     (KIP, {"pMechanism": (MECHANISM, {"mechanism": CKM.AES_CBC, "pParameter": IV16,
                                       "ulParameterLen": 16}), "hKey": 6})),
    *[(getattr(mech, name)(b"ctx", "required"),
       (SIGN_CONTEXT, {"hedgeVariant": CKH.HEDGE_REQUIRED, "pContext": b"ctx", "ulContextLen": 3}))
      for name in ("ML_DSA", "SLH_DSA", "SIGN_ADDITIONAL_CONTEXT")],
    *[(getattr(mech, name)("sha3-256", hedge=CKH.DETERMINISTIC_REQUIRED),
       (HASH_SIGN_CONTEXT, {"hedgeVariant": CKH.DETERMINISTIC_REQUIRED, "hash": CKM.SHA3_256}))
      for name in ("HASH_ML_DSA", "HASH_SLH_DSA", "HASH_SIGN_ADDITIONAL_CONTEXT")],
    (mech.GCM_MESSAGE(IV16[:12], tag_bits=96, iv_fixed_bits=32, iv_generator="counter"),
     (GCM_MESSAGE, {"pIv": IV16[:12], "ulIvLen": 12, "ulIvFixedBits": 32,
                    "ivGenerator": CKG.GENERATE_COUNTER, "pTag": bytes(12), "ulTagBits": 96})),
    (mech.GCM_MESSAGE(12, tag=b"t" * 16),
     (GCM_MESSAGE, {"pIv": bytes(12), "ulIvLen": 12, "pTag": b"t" * 16, "ulTagBits": 128})),
    (mech.CCM_MESSAGE(13, 64, nonce_generator="random"),
     (CCM_MESSAGE, {"ulDataLen": 64, "pNonce": bytes(13), "ulNonceLen": 13,
                    "nonceGenerator": CKG.GENERATE_RANDOM, "pMAC": bytes(16), "ulMACLen": 16})),
    (mech.CHACHA20_POLY1305_MESSAGE(IV16[:12], b"t" * 16),
     (POLY1305_MESSAGE, {"pNonce": IV16[:12], "ulNonceLen": 12, "pTag": b"t" * 16})),
]

# Items of other records only: checked inside the SP 800-108 ones.
PARTS = {"SP800_108_ITERATION_VARIABLE", "SP800_108_COUNTER", "SP800_108_DKM_LENGTH",
         "DERIVED_KEY"}
MESSAGE_ONLY = {"GCM_MESSAGE", "CCM_MESSAGE", "CHACHA20_POLY1305_MESSAGE"}
CLASSES = [name for name in mech.__all__ if name != "Parameter"]


@pytest.fixture
def fake_session(fake_paths):
    """(fake, library, session) on the fake provider, its log cleared."""
    fake = fakep11.Fake(fake_paths[0])
    fake.reset()
    lib = lowlevel.Library(fake_paths[0])
    lib.Initialize()
    session = lib.OpenSession(lib.GetSlotList()[0])
    fake.clear_log()
    yield fake, lib, session
    lib.close()
    fake.reset()


def sent(fake, lib, session, obj):
    """(type, parameter bytes or None) as the provider received `obj`."""
    if type(obj).__name__ in MESSAGE_ONLY:
        lib.MessageEncryptInit(session, CKM.AES_GCM, KEY)
        lib.EncryptMessage(session, obj, None, b"data")
        args = fake.last("EncryptMessage")
        return None, args["pParameter"] and bytes.fromhex(args["pParameter"])
    lib.EncryptInit(session, obj, KEY)
    logged = fake.last("EncryptInit")["pMechanism"]
    raw = logged["parameter"]
    assert bool(logged["pParameter"]) == (raw is not None)
    return logged["mechanism"], raw and bytes.fromhex(raw)


@pytest.mark.parametrize("obj, expected", RECORDS, ids=[repr(o)[:60] for o, _ in RECORDS])
def test_the_provider_gets_the_record_as_the_standard_lays_it_out(fake_session, obj, expected):
    mechanism, raw = sent(*fake_session, obj)
    if mechanism is not None:
        assert mechanism == obj.mechanism
    if expected is None or isinstance(expected, bytes):
        assert raw == expected
        return
    kind, fields = expected
    assert len(raw) == ctypes.sizeof(kind)
    check(kind.from_buffer_copy(raw), fields)


def test_every_class_has_its_record_checked():
    checked = {type(obj).__name__ for obj, _ in RECORDS}
    assert set(CLASSES) - PARTS == checked


def test_an_int_is_a_mechanism_without_parameter(fake_session):
    fake, lib, session = fake_session
    lib.EncryptInit(session, CKM.AES_ECB, KEY)
    logged = fake.last("EncryptInit")["pMechanism"]
    assert (logged["mechanism"], logged["pParameter"], logged["ulParameterLen"]) == (
        CKM.AES_ECB, None, 0)


def test_derived_keys_get_their_templates_and_handles(fake_session):
    fake, lib, session = fake_session
    extra = mech.DERIVED_KEY({0x100: 0x1F, 0x161: 16})  # CKA_KEY_TYPE, CKA_VALUE_LEN
    kdf = mech.SP800_108_KDF(CKM.SHA256_HMAC, [b"label"], additional_keys=[extra, extra])
    assert extra.handle is None
    lib.DeriveKey(session, kdf, KEY)
    raw = bytes.fromhex(fake.last("DeriveKey")["pMechanism"]["parameter"])
    record = SP800.from_buffer_copy(raw)
    assert record.ulAdditionalDerivedKeys == 2
    size = ctypes.sizeof(DERIVED_KEY)
    keys = [DERIVED_KEY.from_buffer_copy(ctypes.string_at(record.pAdditionalDerivedKeys + i * size,
                                                          size)) for i in range(2)]
    assert keys[0].phKey == keys[1].phKey and keys[0].ulAttributeCount == 2
    attributes = [ATTRIBUTE.from_buffer_copy(ctypes.string_at(
        keys[0].pTemplate + i * ctypes.sizeof(ATTRIBUTE), ctypes.sizeof(ATTRIBUTE)))
        for i in range(2)]
    assert [(a.type, UL.from_buffer_copy(ctypes.string_at(a.pValue, a.ulValueLen)).value)
            for a in attributes] == [(0x100, 0x1F), (0x161, 16)]
    # What a provider writes through phKey is what .handle reads.
    UL.from_address(keys[0].phKey).value = 77
    assert extra.handle == 77 and kdf.additional_keys == (extra, extra)


# ---- what the caller gives and what reads back -----------------------------------------------


@pytest.mark.parametrize("obj, field, value", [
    (mech.RSA_PKCS_OAEP("sha224"), "mgf", CKG.MGF1_SHA224),
    (mech.RSA_PKCS_OAEP("SHA3-512"), "hash", CKM.SHA3_512),
    (mech.RSA_PKCS_OAEP(hashes.SHA512_256(), mgf=CKG.MGF1_SHA256), "hash", CKM.SHA512_256),
    (mech.RSA_PKCS_OAEP(hashlib.sha384()), "mgf", CKG.MGF1_SHA384),
    (mech.RSA_PKCS_PSS("sha256"), "salt_length", 32),
    (mech.RSA_PKCS_PSS("sha1", mgf="sha256"), "mgf", CKG.MGF1_SHA256),
    (mech.RSA_PKCS_PSS(CKM.SHA512_224, mgf=CKG.MGF1_SHA224), "salt_length", 28),
    (mech.RSA_PKCS_PSS("sha256"), "mechanism", CKM.RSA_PKCS_PSS),
    (mech.ECDH1_DERIVE(POINT), "kdf", CKD.NULL),
    (mech.ECDH1_DERIVE(POINT, kdf="sha3_256"), "kdf", CKD.SHA3_256_KDF),
    (mech.PKCS5_PBKD2(b"pw", b"salt", 1, prf="sha512"), "prf", CKP.PKCS5_PBKD2_HMAC_SHA512),
    (mech.AES_GCM(12), "iv", bytes(12)),
    (mech.AES_KEY_WRAP(), "iv", None),
    (mech.EDDSA(), "context", None),
    (mech.EDDSA(context=b""), "context", b""),
    (mech.HKDF_DERIVE("sha256"), "salt_key", None),
    (mech.SP800_108_ITERATION_VARIABLE(None), "width_bits", None),
    (mech.SP800_108_KDF(1, []), "additional_keys", ()),
    (mech.GCM_MESSAGE(12, tag_bits=100), "tag", bytes(13)),
    (mech.CCM_MESSAGE(b"n" * 12, 5, mac=b"m" * 8), "mac", b"m" * 8),
    (mech.TLS12_KEY_AND_MAC_DERIVE(0, 128, 96, b"c", b"s"), "client_iv", bytes(12)),
    (mech.TLS12_KEY_AND_MAC_DERIVE(0, 128, 96, b"c", b"s"), "client_key", None),
    (mech.TLS12_MASTER_KEY_DERIVE(b"c", b"s"), "version", None),
    (mech.ML_DSA(), "hedge", CKH.HEDGE_PREFERRED),
    (mech.KIP_DERIVE(CKM.SHA256, 1), "underlying", CKM.SHA256),
])
def test_fields_read_back(obj, field, value):
    assert getattr(obj, field) == value


def test_the_object_copies_what_it_is_given():
    given = bytearray(b"vendor")
    raw = mech.Raw(0x80000001, given)
    given[:] = b"XXXXXX"
    assert raw.parameter == b"vendor"


def test_objects_are_immutable():
    gcm = mech.AES_GCM(b"i" * 12)
    for name, value in [("iv", b"x" * 12), ("tag_bits", 64), ("mechanism", 1), ("extra", 1)]:
        with pytest.raises(AttributeError):
            setattr(gcm, name, value)
    gcm.__init__(b"other", tag_bits=32)  # construction happened once
    assert (gcm.iv, gcm.tag_bits) == (b"i" * 12, 128)
    with pytest.raises(TypeError):
        mech.AES_GCM.iv = property(lambda self: b"")
    with pytest.raises(TypeError):
        mech.Parameter()
    with pytest.raises(TypeError):
        type("Sub", (mech.AES_GCM,), {})


@pytest.mark.parametrize("obj", [o for o, _ in RECORDS], ids=[repr(o)[:60] for o, _ in RECORDS])
def test_pickle_and_copy_rebuild_the_same_parameter(obj):
    again = pickle.loads(pickle.dumps(obj))
    assert type(again) is type(obj) and again is not obj
    assert repr(again) == repr(obj)


@pytest.mark.parametrize("name", CLASSES)
def test_classes_document_their_mechanisms_and_signature(name):
    cls = getattr(mech, name)
    assert cls.__module__ == "tarnel.mech"
    doc = cls.__doc__
    if name not in PARTS | MESSAGE_ONLY:
        assert "Mechanisms: " in doc
    assert "    " in doc  # an example
    inspect.signature(cls)  # required parameters come first


# ---- write-back, lifetime ------------------------------------------------------------------------

CHOSEN_IV = bytes(range(0xA0, 0xAC))  # the fake's own choices
CHOSEN_TAG = bytes(range(0xE0, 0xF0))


def test_an_iv_the_token_writes_reads_back(fake_session):
    fake, lib, session = fake_session
    fake.write_back(True)
    gcm = mech.AES_GCM(iv=12, aad=b"header")
    assert gcm.iv == bytes(12)
    assert lib.Encrypt(session, b"data", gcm, KEY) == b"data"
    assert gcm.iv == CHOSEN_IV and gcm.aad == b"header"


def test_a_length_raised_past_the_buffer_reads_only_the_buffer(fake_session):
    fake, lib, session = fake_session
    fake.write_back(True, overlong=True)
    gcm = mech.AES_GCM(iv=8)
    lib.EncryptInit(session, gcm, KEY)
    lib.EncryptUpdate(session, b"data")
    assert gcm.iv == CHOSEN_IV[:8]
    assert repr(gcm).startswith("AES_GCM(iv=%r" % CHOSEN_IV[:8])


def test_the_record_outlives_the_callers_reference_until_the_operation_ends(fake_session):
    fake, lib, session = fake_session
    fake.check_records(True)
    lib.EncryptInit(session, mech.AES_GCM(b"i" * 12, b"a" * 40), KEY)
    gc.collect()
    for _ in range(50):  # what a freed record's memory would be reused for
        mech.AES_GCM(b"x" * 12, b"y" * 40)
    lib.EncryptUpdate(session, b"part")
    lib.EncryptFinal(session)
    assert [e["args"]["recordIntact"] for e in fake.log() if "recordIntact" in e["args"]] == [
        True, True]


def test_a_nested_record_lives_as_long_as_the_outer_one(fake_session):
    fake, lib, session = fake_session
    wrap = mech.RSA_AES_KEY_WRAP(128, mech.RSA_PKCS_OAEP("sha384", label=b"L" * 20))
    gc.collect()
    mechanism, raw = sent(fake, lib, session, wrap)
    check(RSA_AES_WRAP.from_buffer_copy(raw), {"ulAESKeyBits": 128, "pOAEPParams": (OAEP, {
        "hashAlg": CKM.SHA384, "mgf": CKG.MGF1_SHA384, "source": CKZ.DATA_SPECIFIED,
        "pSourceData": b"L" * 20, "ulSourceDataLen": 20})})


def test_message_parameters_get_the_iv_and_tag_written_back(fake_session):
    fake, lib, session = fake_session
    fake.write_back(True)
    lib.MessageEncryptInit(session, CKM.AES_GCM, KEY)
    whole = mech.GCM_MESSAGE(12, iv_generator="random")
    assert lib.EncryptMessage(session, whole, b"header", b"data") == b"data"
    assert (whole.iv, whole.tag) == (CHOSEN_IV, CHOSEN_TAG)
    parts = mech.GCM_MESSAGE(12)
    lib.EncryptMessageBegin(session, parts, b"header")
    assert parts.iv == CHOSEN_IV and parts.tag == bytes(16)
    lib.EncryptMessageNext(session, parts, b"part", CKF.END_OF_MESSAGE)
    assert parts.tag == CHOSEN_TAG
    lib.MessageEncryptFinal(session)


@pytest.mark.parametrize("parameter, logged", [
    (None, None),
    (b"\x01\x02", "0102"),
    (mech.Raw(0, b"\x03"), "03"),
    (mech.ML_DSA(b"ctx"), None),
])
def test_message_functions_take_bytes_raw_and_contexts(fake_session, parameter, logged):
    fake, lib, session = fake_session
    lib.MessageSignInit(session, CKM.ML_DSA, KEY)
    lib.SignMessage(session, parameter, b"data")
    args = fake.last("SignMessage")
    if isinstance(parameter, mech.Parameter) and logged is None:
        check(SIGN_CONTEXT.from_buffer_copy(bytes.fromhex(args["pParameter"])),
              {"pContext": b"ctx", "ulContextLen": 3})
    else:
        assert args["pParameter"] == logged


# ---- bad arguments ------------------------------------------------------------------------------


BAD_ARGUMENTS = [
    (lambda: mech.AES_CBC(b"short"), ValueError, "AES_CBC: iv must be 16 bytes, not 5"),
    (lambda: mech.AES_CBC(), TypeError, "missing required argument 'iv'"),
    (lambda: mech.AES_CBC(IV16, 1, 2), TypeError, "at most 2 arguments"),
    (lambda: mech.AES_CBC(iv=IV16, nonce=1), TypeError, "unexpected keyword argument 'nonce'"),
    (lambda: mech.AES_CBC(IV16, iv=IV16), TypeError, "multiple values for argument 'iv'"),
    (lambda: mech.AES_CBC(None), TypeError, "AES_CBC: iv must not be None"),
    (lambda: mech.AES_CBC("text"), TypeError, "AES_CBC: iv must be a bytes-like object"),
    (lambda: mech.AES_GCM(b"i", tag_bits="128"), TypeError, "AES_GCM: tag_bits must be an int"),
    (lambda: mech.AES_GCM(b"i", tag_bits=-1), OverflowError, "AES_GCM: tag_bits is out of range"),
    (lambda: mech.AES_GCM(b"i", tag_bits=2 ** 64), OverflowError, "tag_bits is out of range"),
    (lambda: mech.AES_GCM(1.5), TypeError, "AES_GCM: iv must be a bytes-like object or a length"),
    (lambda: mech.AES_GCM(-1), OverflowError, "AES_GCM: iv is out of range"),
    (lambda: mech.AES_GCM(2 ** 62), MemoryError, ""),
    (lambda: mech.AES_GCM(b"i", mechanism="AES"), TypeError, "mechanism must be an int"),
    (lambda: mech.RSA_PKCS_OAEP("sha999"), ValueError, "RSA_PKCS_OAEP: hash: unknown name 'sha999'"),
    (lambda: mech.RSA_PKCS_OAEP(3.0), TypeError, "must be an int or a name such as 'sha256'"),
    (lambda: mech.RSA_PKCS_OAEP(0x80000001), ValueError, "mgf: give it for hash 0x80000001"),
    (lambda: mech.RSA_PKCS_PSS("md5"), ValueError, "RSA_PKCS_PSS: mgf: the standard has no MGF1 "
     "for md5: give it"),
    (lambda: mech.RSA_PKCS_OAEP("sha256", mgf="sha512_224"), ValueError, "no MGF1 for sha512_224"),
    (lambda: mech.ECDH1_DERIVE(POINT, kdf="blake"), ValueError, "ECDH1_DERIVE: kdf: unknown name"),
    (lambda: mech.ML_DSA(hedge="maybe"), ValueError, "ML_DSA: hedge: unknown name 'maybe'"),
    (lambda: mech.EDDSA(prehash="yes"), TypeError, "EDDSA: prehash must be a bool"),
    (lambda: mech.HKDF_DERIVE("sha256", salt=b"s", salt_key=1), ValueError,
     "give salt or salt_key, not both"),
    (lambda: mech.GCM_MESSAGE(12, tag=b"t" * 4), ValueError, "GCM_MESSAGE: tag must be 16 bytes"),
    (lambda: mech.CHACHA20_POLY1305_MESSAGE(12, b"t"), ValueError, "tag must be 16 bytes, not 1"),
    (lambda: mech.RSA_AES_KEY_WRAP(256, mech.RSA_PKCS_PSS("sha256")), TypeError,
     "oaep must be a RSA_PKCS_OAEP"),
    (lambda: mech.KIP_DERIVE(mech.GCM_MESSAGE(12), 1), TypeError,
     "GCM_MESSAGE is not a mechanism"),
    (lambda: mech.SP800_108_KDF(1, [1]), TypeError, "data[0] must be bytes or an SP800_108"),
    (lambda: mech.SP800_108_KDF(1, b"xy"), TypeError, "data must be a list or a tuple"),
    (lambda: mech.SP800_108_KDF(1, [mech.DERIVED_KEY()]), TypeError, "not a data parameter"),
    (lambda: mech.SP800_108_KDF(1, [], [mech.SP800_108_COUNTER()]), TypeError,
     "additional_keys[0] must be a DERIVED_KEY"),
    (lambda: mech.DERIVED_KEY({"label": 1}), TypeError, "attribute type"),
    (lambda: mech.KEY_DERIVATION_STRING_DATA(b"data"), TypeError,
     "missing required argument 'mechanism'"),
    (lambda: mech.Raw(), TypeError, "missing required argument 'mechanism'"),
]


@pytest.mark.parametrize("make, error, words", BAD_ARGUMENTS)
def test_bad_arguments_raise_naming_the_field(make, error, words):
    with pytest.raises(error) as raised:
        make()
    assert words in str(raised.value)


@pytest.mark.parametrize("call, argument, words", [
    ("EncryptInit", mech.GCM_MESSAGE(12), "GCM_MESSAGE is the parameter of a message"),
    ("EncryptInit", mech.DERIVED_KEY(), "DERIVED_KEY is the parameter of a message"),
    ("EncryptInit", "AES_GCM", "mechanism must be an int or a tarnel.mech object, not str"),
    ("EncryptMessage", mech.AES_GCM(12), "AES_GCM is a mechanism, not a message parameter"),
    ("EncryptMessage", 12, "parameter must be a tarnel.mech message parameter, bytes or None"),
])
def test_the_wrong_kind_of_object_is_refused_before_any_call(fake_session, call, argument, words):
    fake, lib, session = fake_session
    with pytest.raises(TypeError) as raised:
        if call == "EncryptInit":
            lib.EncryptInit(session, argument, KEY)
        else:
            lib.EncryptMessage(session, argument, None, b"data")
    assert words in str(raised.value)
    assert fake.calls(call) == 0


def test_a_buffer_not_in_one_piece_is_an_argument_error(fake_session):
    fake, lib, session = fake_session
    strided = memoryview(b"0123456789abcdef0123456789abcdef")[::2]
    with pytest.raises(TypeError, match="AES_CBC: iv must be a contiguous bytes-like object"):
        mech.AES_CBC(strided)
    with pytest.raises(TypeError, match="data must be a contiguous bytes-like object"):
        lib.Digest(session, strided, CKM.SHA256)
    assert fake.calls("DigestInit") == 0


SECRET = b"correct horse battery"


@pytest.mark.parametrize("obj", [
    mech.PKCS5_PBKD2(SECRET, b"salt", 1),
    mech.PKCS5_PBKD2(SECRET.decode(), b"salt", 1),
    mech.KEY_DERIVATION_STRING_DATA(SECRET, CKM.CONCATENATE_BASE_AND_DATA),
    mech.XOR_BASE_AND_DATA(SECRET),
    mech.AES_CBC_ENCRYPT_DATA(IV16, SECRET),
    mech.KIP_DERIVE(CKM.SHA256, 1, SECRET),
])
def test_secrets_stay_out_of_reprs(obj):
    shown = repr(obj)
    assert "<secret>" in shown and SECRET.decode() not in shown and SECRET.hex() not in shown


def test_a_password_that_is_not_text_is_not_shown_either():
    with pytest.raises(UnicodeEncodeError) as raised:
        mech.PKCS5_PBKD2("pass\udcffword", b"salt", 1)
    assert "pass" not in str(raised.value)


# ---- any argument at all ---------------------------------------------------------------------

FUZZ = settings(max_examples=int(os.environ.get("CK_FUZZ_EXAMPLES", "100")), deadline=None,
                database=None, derandomize="CK_FUZZ_EXAMPLES" not in os.environ,
                suppress_health_check=[HealthCheck.too_slow])
# Drawn by index: a strategy over the objects themselves would show them all.
some_object = st.integers(0, len(RECORDS) - 1).map(lambda i: RECORDS[i][0])
odd_arguments = st.one_of(strategies.values, some_object, st.lists(some_object, max_size=3))


@FUZZ
@given(some_object, st.data())
def test_any_argument_is_taken_or_refused_cleanly(good, data):
    """One argument of a good construction replaced by anything: the class
    takes it, or raises one of the argument errors; then it shows and
    rebuilds itself."""
    cls, args = good.__reduce__()
    args = list(args)
    position = data.draw(st.integers(0, len(args) - 1))
    args[position] = data.draw(odd_arguments)
    try:
        obj = cls(*args)
    except (TypeError, ValueError, OverflowError, MemoryError):
        return
    assert repr(obj) == repr(pickle.loads(pickle.dumps(obj)))


# ---- nothing kept behind -------------------------------------------------------------------------

LOOPS = leakcheck.loops_default()
BAD = [make for make, _, _ in BAD_ARGUMENTS]


def leaks(once, watch=()):
    growth = leakcheck.measure(once, LOOPS, watch)
    slack = 8 * LOOPS
    return [what for what in ("heap", "traced") if leakcheck.leaking(growth[what], slack)] + (
        ["refs %r" % growth["refs"]] if growth["refs"] else [])


def test_making_showing_and_refusing_objects_leaks_nothing():
    args = [(type(obj), obj.__reduce__()[1]) for obj, _ in RECORDS]

    def once():
        for cls, given in args:
            obj = cls(*given)
            repr(obj), obj.__reduce__()
        for make in BAD:
            try:
                make()
            except (TypeError, ValueError, OverflowError, MemoryError):
                pass

    assert leaks(once, [given for _, given in args]) == []


def test_operations_release_their_records(fake_session):
    fake, lib, session = fake_session
    fake.quiet()
    gcm = mech.GCM_MESSAGE(12)

    def once():
        lib.Encrypt(session, b"data", mech.AES_GCM(12, b"aad"), KEY)
        lib.EncryptInit(session, mech.RSA_AES_KEY_WRAP(128, mech.RSA_PKCS_OAEP("sha1")), KEY)
        lib.EncryptFinal(session)
        lib.MessageEncryptInit(session, CKM.AES_GCM, KEY)
        lib.EncryptMessage(session, gcm, b"aad", b"data")
        lib.MessageEncryptFinal(session)

    assert leaks(once, [gcm]) == []


# ---- the type stub --------------------------------------------------------------------------------


def test_the_stub_matches_the_classes():
    # scripts/make-mech-stubs writes it; run it again when this fails.
    stub = pathlib.Path(mech.__file__).with_suffix(".pyi")
    tree = ast.parse(stub.read_text())
    classes = {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}
    described = lowlevel.mech._describe()
    assert [name for name in classes if not name.startswith("_")] == ["Parameter", *described]
    for name, entry in described.items():
        body = classes[name].body
        init = next(item for item in body if getattr(item, "name", "") == "__init__")
        arguments = [row[0] for row in entry["attributes"] if row[2]]
        assert [a.arg for a in init.args.args[1:]] == arguments, name
        assert list(inspect.signature(getattr(mech, name)).parameters) == arguments, name
        properties = [item.name for item in body if item.name != "__init__"]
        assert properties == [row[0] for row in entry["attributes"]], name


def test_type_checkers_know_the_classes(tmp_path):
    mypy = pytest.importorskip("mypy.api")
    script = tmp_path / "uses_mech.py"
    # --strict warns of an unused ignore: the wrong uses must be errors.
    script.write_text(
        "from cryptography.hazmat.primitives import hashes\n"
        "from tarnel import CKM, mech\n\n"
        "gcm = mech.AES_GCM(iv=12, aad=b'header')\n"
        "iv: bytes = gcm.iv\n"
        "pss = mech.RSA_PKCS_PSS(hashes.SHA256(), mechanism=CKM.SHA256_RSA_PKCS_PSS)\n"
        "salt: int = pss.salt_length\n"
        "wrap = mech.RSA_AES_KEY_WRAP(256, mech.RSA_PKCS_OAEP('sha256'))\n"
        "hash_: int = wrap.oaep.hash\n"
        "kdf = mech.SP800_108_KDF(CKM.SHA256_HMAC, [mech.SP800_108_ITERATION_VARIABLE(), b'x'],\n"
        "                         [mech.DERIVED_KEY({0: 4})])\n"
        "handle: int | None = kdf.additional_keys[0].handle\n"
        "base: mech.Parameter = mech.Raw(0x80000001, b'')\n"
        "wrong = mech.AES_GCM(nonce=b'')  # type: ignore[call-arg]\n"
        "wrong_type = mech.AES_CBC(iv=16)  # type: ignore[arg-type]\n")
    out, err, status = mypy.run(["--strict", "--no-incremental", "--cache-dir", os.devnull,
                                 str(script)])
    assert status == 0, out + err
