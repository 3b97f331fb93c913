"""The vocabulary of _ck: the ten constant dictionaries and the exception
classes, checked against the names we publish and, where available, against
the values in p11-kit's independent pkcs11.h."""

import ast
import os
import re

import pytest

import _ck

# The names each dictionary publishes, in order.  Shared values are resolved
# by this order, so it is part of what scripts rely on.
ROWS = {
    "CKR": """OK CANCEL HOST_MEMORY SLOT_ID_INVALID GENERAL_ERROR FUNCTION_FAILED
        ARGUMENTS_BAD NO_EVENT NEED_TO_CREATE_THREADS CANT_LOCK ATTRIBUTE_READ_ONLY
        ATTRIBUTE_SENSITIVE ATTRIBUTE_TYPE_INVALID ATTRIBUTE_VALUE_INVALID DATA_INVALID
        DATA_LEN_RANGE DEVICE_ERROR DEVICE_MEMORY DEVICE_REMOVED ENCRYPTED_DATA_INVALID
        ENCRYPTED_DATA_LEN_RANGE FUNCTION_CANCELED FUNCTION_NOT_PARALLEL
        FUNCTION_NOT_SUPPORTED KEY_HANDLE_INVALID KEY_SIZE_RANGE KEY_TYPE_INCONSISTENT
        KEY_NOT_NEEDED KEY_CHANGED KEY_NEEDED KEY_INDIGESTIBLE KEY_FUNCTION_NOT_PERMITTED
        KEY_NOT_WRAPPABLE KEY_UNEXTRACTABLE MECHANISM_INVALID MECHANISM_PARAM_INVALID
        OBJECT_HANDLE_INVALID OPERATION_ACTIVE OPERATION_NOT_INITIALIZED PIN_INCORRECT
        PIN_INVALID PIN_LEN_RANGE PIN_EXPIRED PIN_LOCKED SESSION_CLOSED SESSION_COUNT
        SESSION_HANDLE_INVALID SESSION_PARALLEL_NOT_SUPPORTED SESSION_READ_ONLY
        SESSION_EXISTS SESSION_READ_ONLY_EXISTS SESSION_READ_WRITE_SO_EXISTS
        SIGNATURE_INVALID SIGNATURE_LEN_RANGE TEMPLATE_INCOMPLETE TEMPLATE_INCONSISTENT
        TOKEN_NOT_PRESENT TOKEN_NOT_RECOGNIZED TOKEN_WRITE_PROTECTED
        UNWRAPPING_KEY_HANDLE_INVALID UNWRAPPING_KEY_SIZE_RANGE
        UNWRAPPING_KEY_TYPE_INCONSISTENT USER_ALREADY_LOGGED_IN USER_NOT_LOGGED_IN
        USER_PIN_NOT_INITIALIZED USER_TYPE_INVALID USER_ANOTHER_ALREADY_LOGGED_IN
        USER_TOO_MANY_TYPES WRAPPED_KEY_INVALID WRAPPED_KEY_LEN_RANGE
        WRAPPING_KEY_HANDLE_INVALID WRAPPING_KEY_SIZE_RANGE WRAPPING_KEY_TYPE_INCONSISTENT
        RANDOM_SEED_NOT_SUPPORTED RANDOM_NO_RNG BUFFER_TOO_SMALL SAVED_STATE_INVALID
        INFORMATION_SENSITIVE STATE_UNSAVEABLE CRYPTOKI_NOT_INITIALIZED
        CRYPTOKI_ALREADY_INITIALIZED MUTEX_BAD MUTEX_NOT_LOCKED VENDOR_DEFINED""",
    "CKO": """DATA CERTIFICATE PUBLIC_KEY PRIVATE_KEY SECRET_KEY HW_FEATURE VENDOR_DEFINED""",
    "CKH": """MONOTONIC_COUNTER CLOCK VENDOR_DEFINED""",
    "CKK": """RSA DSA DH ECDSA KEA GENERIC_SECRET RC2 RC4 DES DES2 DES3 CAST CAST3 CAST5
        CAST128 RC5 IDEA SKIPJACK BATON JUNIPER CDMF VENDOR_DEFINED""",
    "CKC": """X_509 X_509_ATTR_CERT""",
    "CKA": """CLASS TOKEN PRIVATE LABEL APPLICATION VALUE OBJECT_ID CERTIFICATE_TYPE ISSUER
        SERIAL_NUMBER AC_ISSUER OWNER ATTR_TYPES KEY_TYPE SUBJECT ID SENSITIVE ENCRYPT
        DECRYPT WRAP UNWRAP SIGN SIGN_RECOVER VERIFY VERIFY_RECOVER DERIVE START_DATE
        END_DATE MODULUS MODULUS_BITS PUBLIC_EXPONENT PRIVATE_EXPONENT PRIME_1 PRIME_2
        EXPONENT_1 EXPONENT_2 COEFFICIENT PRIME SUBPRIME BASE VALUE_BITS VALUE_LEN
        EXTRACTABLE LOCAL NEVER_EXTRACTABLE ALWAYS_SENSITIVE MODIFIABLE ECDSA_PARAMS
        EC_POINT SECONDARY_AUTH AUTH_PIN_FLAGS HW_FEATURE_TYPE RESET_ON_INIT HAS_RESET
        VENDOR_DEFINED""",
    "CKM": """RSA_PKCS_KEY_PAIR_GEN RSA_PKCS RSA_9796 RSA_X_509 MD2_RSA_PKCS MD5_RSA_PKCS
        SHA1_RSA_PKCS RIPEMD128_RSA_PKCS RIPEMD160_RSA_PKCS RSA_PKCS_OAEP DSA_KEY_PAIR_GEN
        DSA DSA_SHA1 DH_PKCS_KEY_PAIR_GEN DH_PKCS_DERIVE RC2_KEY_GEN RC2_ECB RC2_CBC
        RC2_MAC RC2_MAC_GENERAL RC2_CBC_PAD RC4_KEY_GEN RC4 DES_KEY_GEN DES_ECB DES_CBC
        DES_MAC DES_MAC_GENERAL DES_CBC_PAD DES2_KEY_GEN DES3_KEY_GEN DES3_ECB DES3_CBC
        DES3_MAC DES3_MAC_GENERAL DES3_CBC_PAD CDMF_KEY_GEN CDMF_ECB CDMF_CBC CDMF_MAC
        CDMF_MAC_GENERAL CDMF_CBC_PAD MD2 MD2_HMAC MD2_HMAC_GENERAL MD5 MD5_HMAC
        MD5_HMAC_GENERAL SHA_1 SHA_1_HMAC SHA_1_HMAC_GENERAL RIPEMD128 RIPEMD128_HMAC
        RIPEMD128_HMAC_GENERAL RIPEMD160 RIPEMD160_HMAC RIPEMD160_HMAC_GENERAL CAST_KEY_GEN
        CAST_ECB CAST_CBC CAST_MAC CAST_MAC_GENERAL CAST_CBC_PAD CAST3_KEY_GEN CAST3_ECB
        CAST3_CBC CAST3_MAC CAST3_MAC_GENERAL CAST3_CBC_PAD CAST5_KEY_GEN CAST128_KEY_GEN
        CAST5_ECB CAST128_ECB CAST5_CBC CAST128_CBC CAST5_MAC CAST128_MAC CAST5_MAC_GENERAL
        CAST128_MAC_GENERAL CAST5_CBC_PAD CAST128_CBC_PAD RC5_KEY_GEN RC5_ECB RC5_CBC
        RC5_MAC RC5_MAC_GENERAL RC5_CBC_PAD IDEA_KEY_GEN IDEA_ECB IDEA_CBC IDEA_MAC
        IDEA_MAC_GENERAL IDEA_CBC_PAD GENERIC_SECRET_KEY_GEN CONCATENATE_BASE_AND_KEY
        CONCATENATE_BASE_AND_DATA CONCATENATE_DATA_AND_BASE XOR_BASE_AND_DATA
        EXTRACT_KEY_FROM_KEY SSL3_PRE_MASTER_KEY_GEN SSL3_MASTER_KEY_DERIVE
        SSL3_KEY_AND_MAC_DERIVE SSL3_MD5_MAC SSL3_SHA1_MAC MD5_KEY_DERIVATION
        MD2_KEY_DERIVATION SHA1_KEY_DERIVATION PBE_MD2_DES_CBC PBE_MD5_DES_CBC
        PBE_MD5_CAST_CBC PBE_MD5_CAST3_CBC PBE_MD5_CAST5_CBC PBE_MD5_CAST128_CBC
        PBE_SHA1_CAST5_CBC PBE_SHA1_CAST128_CBC PBE_SHA1_RC4_128 PBE_SHA1_RC4_40
        PBE_SHA1_DES3_EDE_CBC PBE_SHA1_DES2_EDE_CBC PBE_SHA1_RC2_128_CBC PBE_SHA1_RC2_40_CBC
        PKCS5_PBKD2 PBA_SHA1_WITH_SHA1_HMAC KEY_WRAP_LYNKS KEY_WRAP_SET_OAEP SKIPJACK_KEY_GEN
        SKIPJACK_ECB64 SKIPJACK_CBC64 SKIPJACK_OFB64 SKIPJACK_CFB64 SKIPJACK_CFB32
        SKIPJACK_CFB16 SKIPJACK_CFB8 SKIPJACK_WRAP SKIPJACK_PRIVATE_WRAP SKIPJACK_RELAYX
        KEA_KEY_PAIR_GEN KEA_KEY_DERIVE FORTEZZA_TIMESTAMP BATON_KEY_GEN BATON_ECB128
        BATON_ECB96 BATON_CBC128 BATON_COUNTER BATON_SHUFFLE BATON_WRAP ECDSA_KEY_PAIR_GEN
        ECDSA ECDSA_SHA1 JUNIPER_KEY_GEN JUNIPER_ECB128 JUNIPER_CBC128 JUNIPER_COUNTER
        JUNIPER_SHUFFLE JUNIPER_WRAP FASTHASH AES_KEY_GEN AES_ECB AES_CBC AES_MAC
        AES_MAC_GENERAL AES_CBC_PAD DSA_PARAMETER_GEN DH_PKCS_PARAMETER_GEN
        X9_42_DH_PARAMETER_GEN VENDOR_DEFINED""",
    "CKF": """TOKEN_PRESENT REMOVABLE_DEVICE HW_SLOT RNG WRITE_PROTECTED LOGIN_REQUIRED
        USER_PIN_INITIALIZED RESTORE_KEY_NOT_NEEDED CLOCK_ON_TOKEN
        PROTECTED_AUTHENTICATION_PATH DUAL_CRYPTO_OPERATIONS TOKEN_INITIALIZED
        SECONDARY_AUTHENTICATION USER_PIN_COUNT_LOW USER_PIN_FINAL_TRY USER_PIN_LOCKED
        USER_PIN_TO_BE_CHANGED SO_PIN_COUNT_LOW SO_PIN_FINAL_TRY SO_PIN_LOCKED
        SO_PIN_TO_BE_CHANGED RW_SESSION SERIAL_SESSION LIBRARY_CANT_CREATE_OS_THREADS
        OS_LOCKING_OK DONT_BLOCK HW ENCRYPT DECRYPT DIGEST SIGN SIGN_RECOVER VERIFY
        VERIFY_RECOVER GENERATE GENERATE_KEY_PAIR WRAP UNWRAP DERIVE EXTENSION""",
    "CKS": """RO_PUBLIC_SESSION RO_USER_FUNCTIONS RW_PUBLIC_SESSION RW_USER_FUNCTIONS
        RW_SO_FUNCTIONS""",
    "CKU": """SO USER""",
}
ROWS = {prefix: names.split() for prefix, names in ROWS.items()}

VENDOR = -2147483648


def names_of(table):
    return [key for key in table if isinstance(key, str)]


# ---- the dictionaries ----------------------------------------------------


@pytest.mark.parametrize(
    "prefix, entries",
    [("CKR", 168), ("CKO", 14), ("CKH", 6), ("CKK", 43), ("CKC", 4),
     ("CKA", 110), ("CKM", 324), ("CKF", 63), ("CKS", 10), ("CKU", 4)],
)
def test_entry_count(prefix, entries):
    assert len(getattr(_ck, prefix)) == entries


@pytest.mark.parametrize("prefix", ROWS)
def test_names_in_order_and_values_name_the_last_row(prefix):
    table = getattr(_ck, prefix)
    assert names_of(table) == ROWS[prefix]
    last = {}
    for name in ROWS[prefix]:
        last[table[name]] = name
    assert {key: table[key] for key in table if not isinstance(key, str)} == last


@pytest.mark.parametrize(
    "prefix, key, expected",
    [
        ("CKK", 24, "CAST128"),
        ("CKK", "CAST5", 24),
        ("CKM", 0x320, "CAST128_KEY_GEN"),
        ("CKM", 0x325, "CAST128_CBC_PAD"),
        ("CKM", 0x3A4, "PBE_MD5_CAST128_CBC"),
        ("CKM", 0x3A5, "PBE_SHA1_CAST128_CBC"),
        ("CKM", "DES_KEY_GEN", 0x120),
        ("CKM", "SHA_1", 0x220),
        ("CKM", "FORTEZZA_TIMESTAMP", 0x1020),
        ("CKM", "ECDSA", 0x1041),
        ("CKF", 1, "HW"),
        ("CKF", 2, "OS_LOCKING_OK"),
        ("CKF", 4, "SERIAL_SESSION"),
        ("CKF", 0x10000, "GENERATE_KEY_PAIR"),
        ("CKF", "TOKEN_PRESENT", 1),
        ("CKF", "RNG", 1),
        ("CKF", "DONT_BLOCK", 1),
        ("CKF", "EXTENSION", VENDOR),
        ("CKO", "PRIVATE_KEY", 3),
        ("CKO", 3, "PRIVATE_KEY"),
        ("CKR", "VENDOR_DEFINED", VENDOR),
        ("CKR", VENDOR, "VENDOR_DEFINED"),
        ("CKR", 0, "OK"),
    ],
)
def test_lookup(prefix, key, expected):
    assert getattr(_ck, prefix)[key] == expected


@pytest.mark.parametrize("prefix", ["CKR", "CKO", "CKH", "CKK", "CKA", "CKM", "CKF"])
def test_top_bit_reads_signed(prefix):
    table = getattr(_ck, prefix)
    assert 2147483648 not in table
    assert VENDOR in table


# ---- the exception classes -----------------------------------------------


def test_base_class():
    base = _ck.CryptokiException
    assert base.__name__ == "CryptokiException"
    assert base.__module__ == "tarnel"
    assert base.__bases__ == (Exception,)


def test_one_class_per_return_value():
    classes = {
        name for name, value in vars(_ck).items()
        if isinstance(value, type) and issubclass(value, _ck.CryptokiException)
        and value is not _ck.CryptokiException
    }
    assert classes == {"E" + name.lower() for name in ROWS["CKR"]}


@pytest.mark.parametrize("name", ROWS["CKR"])
def test_class(name):
    cls = getattr(_ck, "E" + name.lower())
    assert cls.__name__ == "E" + name.lower()
    assert cls.__module__ == "tarnel"
    assert cls.__bases__ == (_ck.CryptokiException,)


UNDOCUMENTED = ["OK", "NEED_TO_CREATE_THREADS", "VENDOR_DEFINED"]


@pytest.mark.parametrize(
    "name, doc",
    [
        ("CANCEL", "\nOperation Aborted by another application."),
        ("HOST_MEMORY", "\nThe computer that the Cryptoki library is running on has "
         "insufficient \nmemory to perform the requested function."),
        ("SLOT_ID_INVALID", "\nThe specified slot ID is not valid."),
        ("NO_EVENT", "\ngetSlotEvent() has been called in non-blocking mode and there "
         "are no \nnew slot events to return."),
        ("FUNCTION_NOT_SUPPORTED",
         "\nThe requested function is not supported by this Cryptoki library."),
        ("SIGNATURE_INVALID", "\nThe provided signature/MAC is invalid."),
        ("KEY_UNEXTRACTABLE", "\nThe specified private or secret key can't be wrapped "
         "because its \nUNEXTRACTABLE attribute is set to TRUE. Compare with "
         "Ekey_not_wrappable."),
        ("BUFFER_TOO_SMALL",
         "\nThe output of the function is too large to fit in the supplied buffer."),
        ("USER_PIN_NOT_INITIALIZED",
         "\nThe normal user's PIN has not yet been initialized with initPin()."),
        ("CRYPTOKI_NOT_INITIALIZED", "\nThe function cannot be executed because the "
         "Cryptoki library has not yet \nbeen initialized by a call to Initialize()."),
        ("CRYPTOKI_ALREADY_INITIALIZED", "\nThe Cryptoki library has already been "
         "initialized (by a previous call to \nInitialize() which did not have a "
         "matching Finalize() call)."),
    ] + [(name, None) for name in UNDOCUMENTED],
)
def test_fixed_doc(name, doc):
    assert getattr(_ck, "E" + name.lower()).__doc__ == doc


@pytest.mark.parametrize("name", [n for n in ROWS["CKR"] if n not in UNDOCUMENTED])
def test_doc_form(name):
    doc = getattr(_ck, "E" + name.lower()).__doc__
    assert isinstance(doc, str) and doc.startswith("\n") and not doc.endswith("\n")
    lines = doc[1:].split("\n")
    assert 1 <= len(lines) <= 9
    assert all(line.strip() and len(line) <= 78 for line in lines)
    assert all(line.endswith(" ") and not line.endswith("  ") for line in lines[:-1])
    assert lines[-1] == lines[-1].strip()


# ---- values against p11-kit's header ---------------------------------------

P11_KIT_HEADER = "/usr/include/p11-kit-1/p11-kit/pkcs11.h"

# Names p11-kit spells differently.
ALIASES = {"CKK_CAST5": "CKK_CAST128"}

_NODES = (ast.Expression, ast.BinOp, ast.Constant, ast.BitOr, ast.LShift, ast.Add)


def header_value(defines, name, seen=()):
    """The value of macro `name` from its text: numbers with U/L suffixes,
    casts to unsigned long, <<, | and + over other macros."""
    text = defines[name]
    text = re.sub(r"\(\s*(?:unsigned\s+long|CK_ULONG)\s*\)", "", text)
    text = re.sub(r"\b(0[xX][0-9a-fA-F]+|\d+)[uUlL]+\b", r"\1", text)
    text = re.sub(
        r"\bCK\w+\b",
        lambda m: str(header_value(defines, m.group(0), seen + (name,)))
        if m.group(0) not in seen else m.group(0),
        text,
    )
    tree = ast.parse(text.strip(), mode="eval")
    assert all(isinstance(node, _NODES) for node in ast.walk(tree)), (name, text)
    return eval(compile(tree, name, "eval"))


@pytest.fixture(scope="module")
def header_defines():
    if not os.path.exists(P11_KIT_HEADER):
        pytest.skip("p11-kit's pkcs11.h is not installed")
    with open(P11_KIT_HEADER) as f:
        text = re.sub(r"/\*.*?\*/", " ", f.read(), flags=re.S)
    return dict(re.findall(r"^[ \t]*#[ \t]*define[ \t]+(CK\w+)[ \t]+(.+?)[ \t]*$", text, re.M))


@pytest.mark.parametrize("prefix", ROWS)
def test_values_match_p11_kit(prefix, header_defines):
    table = getattr(_ck, prefix)
    ours, theirs = {}, {}
    for name in ROWS[prefix]:
        macro = f"{prefix}_{name}"
        macro = macro if macro in header_defines else ALIASES.get(macro, macro)
        assert macro in header_defines, f"{prefix}_{name} is not in p11-kit's header"
        value = header_value(header_defines, macro)
        ours[name] = table[name]
        theirs[name] = value - (1 << 32) if value >= 1 << 31 else value
    assert ours == theirs
