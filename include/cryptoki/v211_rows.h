/* The Cryptoki (PKCS#11 v2.11) constants _ck knows by name: the contents of
 * its ten dictionaries, frozen.
 *
 * Each prefix is one X(name, value) list, in the order the module publishes
 * its dictionaries (src/ck/vocabulary.cpp builds them from these lists).
 * Where two names share a value (CAST5/CAST128, the CKF bits of different
 * records) both rows are kept, in that order.  The C++ constants of these
 * names come from the full table in constants.h; the checks at the end keep
 * every row here equal to it. */
#ifndef CK_V211_ROWS_H
#define CK_V211_ROWS_H

#include "cryptoki/constants.h"

/* Return values. */
#define CK_ROWS_CKR(X)                                \
    X(OK, 0x00000000UL)                               \
    X(CANCEL, 0x00000001UL)                           \
    X(HOST_MEMORY, 0x00000002UL)                      \
    X(SLOT_ID_INVALID, 0x00000003UL)                  \
    X(GENERAL_ERROR, 0x00000005UL)                    \
    X(FUNCTION_FAILED, 0x00000006UL)                  \
    X(ARGUMENTS_BAD, 0x00000007UL)                    \
    X(NO_EVENT, 0x00000008UL)                         \
    X(NEED_TO_CREATE_THREADS, 0x00000009UL)           \
    X(CANT_LOCK, 0x0000000AUL)                        \
    X(ATTRIBUTE_READ_ONLY, 0x00000010UL)              \
    X(ATTRIBUTE_SENSITIVE, 0x00000011UL)              \
    X(ATTRIBUTE_TYPE_INVALID, 0x00000012UL)           \
    X(ATTRIBUTE_VALUE_INVALID, 0x00000013UL)          \
    X(DATA_INVALID, 0x00000020UL)                     \
    X(DATA_LEN_RANGE, 0x00000021UL)                   \
    X(DEVICE_ERROR, 0x00000030UL)                     \
    X(DEVICE_MEMORY, 0x00000031UL)                    \
    X(DEVICE_REMOVED, 0x00000032UL)                   \
    X(ENCRYPTED_DATA_INVALID, 0x00000040UL)           \
    X(ENCRYPTED_DATA_LEN_RANGE, 0x00000041UL)         \
    X(FUNCTION_CANCELED, 0x00000050UL)                \
    X(FUNCTION_NOT_PARALLEL, 0x00000051UL)            \
    X(FUNCTION_NOT_SUPPORTED, 0x00000054UL)           \
    X(KEY_HANDLE_INVALID, 0x00000060UL)               \
    X(KEY_SIZE_RANGE, 0x00000062UL)                   \
    X(KEY_TYPE_INCONSISTENT, 0x00000063UL)            \
    X(KEY_NOT_NEEDED, 0x00000064UL)                   \
    X(KEY_CHANGED, 0x00000065UL)                      \
    X(KEY_NEEDED, 0x00000066UL)                       \
    X(KEY_INDIGESTIBLE, 0x00000067UL)                 \
    X(KEY_FUNCTION_NOT_PERMITTED, 0x00000068UL)       \
    X(KEY_NOT_WRAPPABLE, 0x00000069UL)                \
    X(KEY_UNEXTRACTABLE, 0x0000006AUL)                \
    X(MECHANISM_INVALID, 0x00000070UL)                \
    X(MECHANISM_PARAM_INVALID, 0x00000071UL)          \
    X(OBJECT_HANDLE_INVALID, 0x00000082UL)            \
    X(OPERATION_ACTIVE, 0x00000090UL)                 \
    X(OPERATION_NOT_INITIALIZED, 0x00000091UL)        \
    X(PIN_INCORRECT, 0x000000A0UL)                    \
    X(PIN_INVALID, 0x000000A1UL)                      \
    X(PIN_LEN_RANGE, 0x000000A2UL)                    \
    X(PIN_EXPIRED, 0x000000A3UL)                      \
    X(PIN_LOCKED, 0x000000A4UL)                       \
    X(SESSION_CLOSED, 0x000000B0UL)                   \
    X(SESSION_COUNT, 0x000000B1UL)                    \
    X(SESSION_HANDLE_INVALID, 0x000000B3UL)           \
    X(SESSION_PARALLEL_NOT_SUPPORTED, 0x000000B4UL)   \
    X(SESSION_READ_ONLY, 0x000000B5UL)                \
    X(SESSION_EXISTS, 0x000000B6UL)                   \
    X(SESSION_READ_ONLY_EXISTS, 0x000000B7UL)         \
    X(SESSION_READ_WRITE_SO_EXISTS, 0x000000B8UL)     \
    X(SIGNATURE_INVALID, 0x000000C0UL)                \
    X(SIGNATURE_LEN_RANGE, 0x000000C1UL)              \
    X(TEMPLATE_INCOMPLETE, 0x000000D0UL)              \
    X(TEMPLATE_INCONSISTENT, 0x000000D1UL)            \
    X(TOKEN_NOT_PRESENT, 0x000000E0UL)                \
    X(TOKEN_NOT_RECOGNIZED, 0x000000E1UL)             \
    X(TOKEN_WRITE_PROTECTED, 0x000000E2UL)            \
    X(UNWRAPPING_KEY_HANDLE_INVALID, 0x000000F0UL)    \
    X(UNWRAPPING_KEY_SIZE_RANGE, 0x000000F1UL)        \
    X(UNWRAPPING_KEY_TYPE_INCONSISTENT, 0x000000F2UL) \
    X(USER_ALREADY_LOGGED_IN, 0x00000100UL)           \
    X(USER_NOT_LOGGED_IN, 0x00000101UL)               \
    X(USER_PIN_NOT_INITIALIZED, 0x00000102UL)         \
    X(USER_TYPE_INVALID, 0x00000103UL)                \
    X(USER_ANOTHER_ALREADY_LOGGED_IN, 0x00000104UL)   \
    X(USER_TOO_MANY_TYPES, 0x00000105UL)              \
    X(WRAPPED_KEY_INVALID, 0x00000110UL)              \
    X(WRAPPED_KEY_LEN_RANGE, 0x00000112UL)            \
    X(WRAPPING_KEY_HANDLE_INVALID, 0x00000113UL)      \
    X(WRAPPING_KEY_SIZE_RANGE, 0x00000114UL)          \
    X(WRAPPING_KEY_TYPE_INCONSISTENT, 0x00000115UL)   \
    X(RANDOM_SEED_NOT_SUPPORTED, 0x00000120UL)        \
    X(RANDOM_NO_RNG, 0x00000121UL)                    \
    X(BUFFER_TOO_SMALL, 0x00000150UL)                 \
    X(SAVED_STATE_INVALID, 0x00000160UL)              \
    X(INFORMATION_SENSITIVE, 0x00000170UL)            \
    X(STATE_UNSAVEABLE, 0x00000180UL)                 \
    X(CRYPTOKI_NOT_INITIALIZED, 0x00000190UL)         \
    X(CRYPTOKI_ALREADY_INITIALIZED, 0x00000191UL)     \
    X(MUTEX_BAD, 0x000001A0UL)                        \
    X(MUTEX_NOT_LOCKED, 0x000001A1UL)                 \
    X(VENDOR_DEFINED, 0x80000000UL)

/* Object classes. */
#define CK_ROWS_CKO(X)               \
    X(DATA, 0x00000000UL)            \
    X(CERTIFICATE, 0x00000001UL)     \
    X(PUBLIC_KEY, 0x00000002UL)      \
    X(PRIVATE_KEY, 0x00000003UL)     \
    X(SECRET_KEY, 0x00000004UL)      \
    X(HW_FEATURE, 0x00000005UL)      \
    X(VENDOR_DEFINED, 0x80000000UL)

/* Hardware feature types. */
#define CK_ROWS_CKH(X)                 \
    X(MONOTONIC_COUNTER, 0x00000001UL) \
    X(CLOCK, 0x00000002UL)             \
    X(VENDOR_DEFINED, 0x80000000UL)

/* Key types. */
#define CK_ROWS_CKK(X)                \
    X(RSA, 0x00000000UL)              \
    X(DSA, 0x00000001UL)              \
    X(DH, 0x00000002UL)               \
    X(ECDSA, 0x00000003UL)            \
    X(KEA, 0x00000005UL)              \
    X(GENERIC_SECRET, 0x00000010UL)   \
    X(RC2, 0x00000011UL)              \
    X(RC4, 0x00000012UL)              \
    X(DES, 0x00000013UL)              \
    X(DES2, 0x00000014UL)             \
    X(DES3, 0x00000015UL)             \
    X(CAST, 0x00000016UL)             \
    X(CAST3, 0x00000017UL)            \
    X(CAST5, 0x00000018UL)            \
    X(CAST128, 0x00000018UL)          \
    X(RC5, 0x00000019UL)              \
    X(IDEA, 0x0000001AUL)             \
    X(SKIPJACK, 0x0000001BUL)         \
    X(BATON, 0x0000001CUL)            \
    X(JUNIPER, 0x0000001DUL)          \
    X(CDMF, 0x0000001EUL)             \
    X(VENDOR_DEFINED, 0x80000000UL)

/* Certificate types. */
#define CK_ROWS_CKC(X)        \
    X(X_509, 0x00000000UL)    \
    X(X_509_ATTR_CERT, 0x00000001UL)

/* Attribute types. */
#define CK_ROWS_CKA(X)                  \
    X(CLASS, 0x00000000UL)              \
    X(TOKEN, 0x00000001UL)              \
    X(PRIVATE, 0x00000002UL)            \
    X(LABEL, 0x00000003UL)              \
    X(APPLICATION, 0x00000010UL)        \
    X(VALUE, 0x00000011UL)              \
    X(OBJECT_ID, 0x00000012UL)          \
    X(CERTIFICATE_TYPE, 0x00000080UL)   \
    X(ISSUER, 0x00000081UL)             \
    X(SERIAL_NUMBER, 0x00000082UL)      \
    X(AC_ISSUER, 0x00000083UL)          \
    X(OWNER, 0x00000084UL)              \
    X(ATTR_TYPES, 0x00000085UL)         \
    X(KEY_TYPE, 0x00000100UL)           \
    X(SUBJECT, 0x00000101UL)            \
    X(ID, 0x00000102UL)                 \
    X(SENSITIVE, 0x00000103UL)          \
    X(ENCRYPT, 0x00000104UL)            \
    X(DECRYPT, 0x00000105UL)            \
    X(WRAP, 0x00000106UL)               \
    X(UNWRAP, 0x00000107UL)             \
    X(SIGN, 0x00000108UL)               \
    X(SIGN_RECOVER, 0x00000109UL)       \
    X(VERIFY, 0x0000010AUL)             \
    X(VERIFY_RECOVER, 0x0000010BUL)     \
    X(DERIVE, 0x0000010CUL)             \
    X(START_DATE, 0x00000110UL)         \
    X(END_DATE, 0x00000111UL)           \
    X(MODULUS, 0x00000120UL)            \
    X(MODULUS_BITS, 0x00000121UL)       \
    X(PUBLIC_EXPONENT, 0x00000122UL)    \
    X(PRIVATE_EXPONENT, 0x00000123UL)   \
    X(PRIME_1, 0x00000124UL)            \
    X(PRIME_2, 0x00000125UL)            \
    X(EXPONENT_1, 0x00000126UL)         \
    X(EXPONENT_2, 0x00000127UL)         \
    X(COEFFICIENT, 0x00000128UL)        \
    X(PRIME, 0x00000130UL)              \
    X(SUBPRIME, 0x00000131UL)           \
    X(BASE, 0x00000132UL)               \
    X(VALUE_BITS, 0x00000160UL)         \
    X(VALUE_LEN, 0x00000161UL)          \
    X(EXTRACTABLE, 0x00000162UL)        \
    X(LOCAL, 0x00000163UL)              \
    X(NEVER_EXTRACTABLE, 0x00000164UL)  \
    X(ALWAYS_SENSITIVE, 0x00000165UL)   \
    X(MODIFIABLE, 0x00000170UL)         \
    X(ECDSA_PARAMS, 0x00000180UL)       \
    X(EC_POINT, 0x00000181UL)           \
    X(SECONDARY_AUTH, 0x00000200UL)     \
    X(AUTH_PIN_FLAGS, 0x00000201UL)     \
    X(HW_FEATURE_TYPE, 0x00000300UL)    \
    X(RESET_ON_INIT, 0x00000301UL)      \
    X(HAS_RESET, 0x00000302UL)          \
    X(VENDOR_DEFINED, 0x80000000UL)

/* Mechanism types. */
#define CK_ROWS_CKM(X)                          \
    X(RSA_PKCS_KEY_PAIR_GEN, 0x00000000UL)      \
    X(RSA_PKCS, 0x00000001UL)                   \
    X(RSA_9796, 0x00000002UL)                   \
    X(RSA_X_509, 0x00000003UL)                  \
    X(MD2_RSA_PKCS, 0x00000004UL)               \
    X(MD5_RSA_PKCS, 0x00000005UL)               \
    X(SHA1_RSA_PKCS, 0x00000006UL)              \
    X(RIPEMD128_RSA_PKCS, 0x00000007UL)         \
    X(RIPEMD160_RSA_PKCS, 0x00000008UL)         \
    X(RSA_PKCS_OAEP, 0x00000009UL)              \
    X(DSA_KEY_PAIR_GEN, 0x00000010UL)           \
    X(DSA, 0x00000011UL)                        \
    X(DSA_SHA1, 0x00000012UL)                   \
    X(DH_PKCS_KEY_PAIR_GEN, 0x00000020UL)       \
    X(DH_PKCS_DERIVE, 0x00000021UL)             \
    X(RC2_KEY_GEN, 0x00000100UL)                \
    X(RC2_ECB, 0x00000101UL)                    \
    X(RC2_CBC, 0x00000102UL)                    \
    X(RC2_MAC, 0x00000103UL)                    \
    X(RC2_MAC_GENERAL, 0x00000104UL)            \
    X(RC2_CBC_PAD, 0x00000105UL)                \
    X(RC4_KEY_GEN, 0x00000110UL)                \
    X(RC4, 0x00000111UL)                        \
    X(DES_KEY_GEN, 0x00000120UL)                \
    X(DES_ECB, 0x00000121UL)                    \
    X(DES_CBC, 0x00000122UL)                    \
    X(DES_MAC, 0x00000123UL)                    \
    X(DES_MAC_GENERAL, 0x00000124UL)            \
    X(DES_CBC_PAD, 0x00000125UL)                \
    X(DES2_KEY_GEN, 0x00000130UL)               \
    X(DES3_KEY_GEN, 0x00000131UL)               \
    X(DES3_ECB, 0x00000132UL)                   \
    X(DES3_CBC, 0x00000133UL)                   \
    X(DES3_MAC, 0x00000134UL)                   \
    X(DES3_MAC_GENERAL, 0x00000135UL)           \
    X(DES3_CBC_PAD, 0x00000136UL)               \
    X(CDMF_KEY_GEN, 0x00000140UL)               \
    X(CDMF_ECB, 0x00000141UL)                   \
    X(CDMF_CBC, 0x00000142UL)                   \
    X(CDMF_MAC, 0x00000143UL)                   \
    X(CDMF_MAC_GENERAL, 0x00000144UL)           \
    X(CDMF_CBC_PAD, 0x00000145UL)               \
    X(MD2, 0x00000200UL)                        \
    X(MD2_HMAC, 0x00000201UL)                   \
    X(MD2_HMAC_GENERAL, 0x00000202UL)           \
    X(MD5, 0x00000210UL)                        \
    X(MD5_HMAC, 0x00000211UL)                   \
    X(MD5_HMAC_GENERAL, 0x00000212UL)           \
    X(SHA_1, 0x00000220UL)                      \
    X(SHA_1_HMAC, 0x00000221UL)                 \
    X(SHA_1_HMAC_GENERAL, 0x00000222UL)         \
    X(RIPEMD128, 0x00000230UL)                  \
    X(RIPEMD128_HMAC, 0x00000231UL)             \
    X(RIPEMD128_HMAC_GENERAL, 0x00000232UL)     \
    X(RIPEMD160, 0x00000240UL)                  \
    X(RIPEMD160_HMAC, 0x00000241UL)             \
    X(RIPEMD160_HMAC_GENERAL, 0x00000242UL)     \
    X(CAST_KEY_GEN, 0x00000300UL)               \
    X(CAST_ECB, 0x00000301UL)                   \
    X(CAST_CBC, 0x00000302UL)                   \
    X(CAST_MAC, 0x00000303UL)                   \
    X(CAST_MAC_GENERAL, 0x00000304UL)           \
    X(CAST_CBC_PAD, 0x00000305UL)               \
    X(CAST3_KEY_GEN, 0x00000310UL)              \
    X(CAST3_ECB, 0x00000311UL)                  \
    X(CAST3_CBC, 0x00000312UL)                  \
    X(CAST3_MAC, 0x00000313UL)                  \
    X(CAST3_MAC_GENERAL, 0x00000314UL)          \
    X(CAST3_CBC_PAD, 0x00000315UL)              \
    X(CAST5_KEY_GEN, 0x00000320UL)              \
    X(CAST128_KEY_GEN, 0x00000320UL)            \
    X(CAST5_ECB, 0x00000321UL)                  \
    X(CAST128_ECB, 0x00000321UL)                \
    X(CAST5_CBC, 0x00000322UL)                  \
    X(CAST128_CBC, 0x00000322UL)                \
    X(CAST5_MAC, 0x00000323UL)                  \
    X(CAST128_MAC, 0x00000323UL)                \
    X(CAST5_MAC_GENERAL, 0x00000324UL)          \
    X(CAST128_MAC_GENERAL, 0x00000324UL)        \
    X(CAST5_CBC_PAD, 0x00000325UL)              \
    X(CAST128_CBC_PAD, 0x00000325UL)            \
    X(RC5_KEY_GEN, 0x00000330UL)                \
    X(RC5_ECB, 0x00000331UL)                    \
    X(RC5_CBC, 0x00000332UL)                    \
    X(RC5_MAC, 0x00000333UL)                    \
    X(RC5_MAC_GENERAL, 0x00000334UL)            \
    X(RC5_CBC_PAD, 0x00000335UL)                \
    X(IDEA_KEY_GEN, 0x00000340UL)               \
    X(IDEA_ECB, 0x00000341UL)                   \
    X(IDEA_CBC, 0x00000342UL)                   \
    X(IDEA_MAC, 0x00000343UL)                   \
    X(IDEA_MAC_GENERAL, 0x00000344UL)           \
    X(IDEA_CBC_PAD, 0x00000345UL)               \
    X(GENERIC_SECRET_KEY_GEN, 0x00000350UL)     \
    X(CONCATENATE_BASE_AND_KEY, 0x00000360UL)   \
    X(CONCATENATE_BASE_AND_DATA, 0x00000362UL)  \
    X(CONCATENATE_DATA_AND_BASE, 0x00000363UL)  \
    X(XOR_BASE_AND_DATA, 0x00000364UL)          \
    X(EXTRACT_KEY_FROM_KEY, 0x00000365UL)       \
    X(SSL3_PRE_MASTER_KEY_GEN, 0x00000370UL)    \
    X(SSL3_MASTER_KEY_DERIVE, 0x00000371UL)     \
    X(SSL3_KEY_AND_MAC_DERIVE, 0x00000372UL)    \
    X(SSL3_MD5_MAC, 0x00000380UL)               \
    X(SSL3_SHA1_MAC, 0x00000381UL)              \
    X(MD5_KEY_DERIVATION, 0x00000390UL)         \
    X(MD2_KEY_DERIVATION, 0x00000391UL)         \
    X(SHA1_KEY_DERIVATION, 0x00000392UL)        \
    X(PBE_MD2_DES_CBC, 0x000003A0UL)            \
    X(PBE_MD5_DES_CBC, 0x000003A1UL)            \
    X(PBE_MD5_CAST_CBC, 0x000003A2UL)           \
    X(PBE_MD5_CAST3_CBC, 0x000003A3UL)          \
    X(PBE_MD5_CAST5_CBC, 0x000003A4UL)          \
    X(PBE_MD5_CAST128_CBC, 0x000003A4UL)        \
    X(PBE_SHA1_CAST5_CBC, 0x000003A5UL)         \
    X(PBE_SHA1_CAST128_CBC, 0x000003A5UL)       \
    X(PBE_SHA1_RC4_128, 0x000003A6UL)           \
    X(PBE_SHA1_RC4_40, 0x000003A7UL)            \
    X(PBE_SHA1_DES3_EDE_CBC, 0x000003A8UL)      \
    X(PBE_SHA1_DES2_EDE_CBC, 0x000003A9UL)      \
    X(PBE_SHA1_RC2_128_CBC, 0x000003AAUL)       \
    X(PBE_SHA1_RC2_40_CBC, 0x000003ABUL)        \
    X(PKCS5_PBKD2, 0x000003B0UL)                \
    X(PBA_SHA1_WITH_SHA1_HMAC, 0x000003C0UL)    \
    X(KEY_WRAP_LYNKS, 0x00000400UL)             \
    X(KEY_WRAP_SET_OAEP, 0x00000401UL)          \
    X(SKIPJACK_KEY_GEN, 0x00001000UL)           \
    X(SKIPJACK_ECB64, 0x00001001UL)             \
    X(SKIPJACK_CBC64, 0x00001002UL)             \
    X(SKIPJACK_OFB64, 0x00001003UL)             \
    X(SKIPJACK_CFB64, 0x00001004UL)             \
    X(SKIPJACK_CFB32, 0x00001005UL)             \
    X(SKIPJACK_CFB16, 0x00001006UL)             \
    X(SKIPJACK_CFB8, 0x00001007UL)              \
    X(SKIPJACK_WRAP, 0x00001008UL)              \
    X(SKIPJACK_PRIVATE_WRAP, 0x00001009UL)      \
    X(SKIPJACK_RELAYX, 0x0000100AUL)            \
    X(KEA_KEY_PAIR_GEN, 0x00001010UL)           \
    X(KEA_KEY_DERIVE, 0x00001011UL)             \
    X(FORTEZZA_TIMESTAMP, 0x00001020UL)         \
    X(BATON_KEY_GEN, 0x00001030UL)              \
    X(BATON_ECB128, 0x00001031UL)               \
    X(BATON_ECB96, 0x00001032UL)                \
    X(BATON_CBC128, 0x00001033UL)               \
    X(BATON_COUNTER, 0x00001034UL)              \
    X(BATON_SHUFFLE, 0x00001035UL)              \
    X(BATON_WRAP, 0x00001036UL)                 \
    X(ECDSA_KEY_PAIR_GEN, 0x00001040UL)         \
    X(ECDSA, 0x00001041UL)                      \
    X(ECDSA_SHA1, 0x00001042UL)                 \
    X(JUNIPER_KEY_GEN, 0x00001060UL)            \
    X(JUNIPER_ECB128, 0x00001061UL)             \
    X(JUNIPER_CBC128, 0x00001062UL)             \
    X(JUNIPER_COUNTER, 0x00001063UL)            \
    X(JUNIPER_SHUFFLE, 0x00001064UL)            \
    X(JUNIPER_WRAP, 0x00001065UL)               \
    X(FASTHASH, 0x00001070UL)                   \
    X(AES_KEY_GEN, 0x00001080UL)                \
    X(AES_ECB, 0x00001081UL)                    \
    X(AES_CBC, 0x00001082UL)                    \
    X(AES_MAC, 0x00001083UL)                    \
    X(AES_MAC_GENERAL, 0x00001084UL)            \
    X(AES_CBC_PAD, 0x00001085UL)                \
    X(DSA_PARAMETER_GEN, 0x00002000UL)          \
    X(DH_PKCS_PARAMETER_GEN, 0x00002001UL)      \
    X(X9_42_DH_PARAMETER_GEN, 0x00002002UL)     \
    X(VENDOR_DEFINED, 0x80000000UL)

/* Flags, grouped by the record they belong to: slot, token, session,
 * initialize arguments, slot event wait, mechanism.  The groups reuse bits. */
#define CK_ROWS_CKF(X)                               \
    X(TOKEN_PRESENT, 0x00000001UL)                   \
    X(REMOVABLE_DEVICE, 0x00000002UL)                \
    X(HW_SLOT, 0x00000004UL)                         \
    X(RNG, 0x00000001UL)                             \
    X(WRITE_PROTECTED, 0x00000002UL)                 \
    X(LOGIN_REQUIRED, 0x00000004UL)                  \
    X(USER_PIN_INITIALIZED, 0x00000008UL)            \
    X(RESTORE_KEY_NOT_NEEDED, 0x00000020UL)          \
    X(CLOCK_ON_TOKEN, 0x00000040UL)                  \
    X(PROTECTED_AUTHENTICATION_PATH, 0x00000100UL)   \
    X(DUAL_CRYPTO_OPERATIONS, 0x00000200UL)          \
    X(TOKEN_INITIALIZED, 0x00000400UL)               \
    X(SECONDARY_AUTHENTICATION, 0x00000800UL)        \
    X(USER_PIN_COUNT_LOW, 0x00010000UL)              \
    X(USER_PIN_FINAL_TRY, 0x00020000UL)              \
    X(USER_PIN_LOCKED, 0x00040000UL)                 \
    X(USER_PIN_TO_BE_CHANGED, 0x00080000UL)          \
    X(SO_PIN_COUNT_LOW, 0x00100000UL)                \
    X(SO_PIN_FINAL_TRY, 0x00200000UL)                \
    X(SO_PIN_LOCKED, 0x00400000UL)                   \
    X(SO_PIN_TO_BE_CHANGED, 0x00800000UL)            \
    X(RW_SESSION, 0x00000002UL)                      \
    X(SERIAL_SESSION, 0x00000004UL)                  \
    X(LIBRARY_CANT_CREATE_OS_THREADS, 0x00000001UL)  \
    X(OS_LOCKING_OK, 0x00000002UL)                   \
    X(DONT_BLOCK, 0x00000001UL)                      \
    X(HW, 0x00000001UL)                              \
    X(ENCRYPT, 0x00000100UL)                         \
    X(DECRYPT, 0x00000200UL)                         \
    X(DIGEST, 0x00000400UL)                          \
    X(SIGN, 0x00000800UL)                            \
    X(SIGN_RECOVER, 0x00001000UL)                    \
    X(VERIFY, 0x00002000UL)                          \
    X(VERIFY_RECOVER, 0x00004000UL)                  \
    X(GENERATE, 0x00008000UL)                        \
    X(GENERATE_KEY_PAIR, 0x00010000UL)               \
    X(WRAP, 0x00020000UL)                            \
    X(UNWRAP, 0x00040000UL)                          \
    X(DERIVE, 0x00080000UL)                          \
    X(EXTENSION, 0x80000000UL)

/* Session states. */
#define CK_ROWS_CKS(X)                 \
    X(RO_PUBLIC_SESSION, 0UL)          \
    X(RO_USER_FUNCTIONS, 1UL)          \
    X(RW_PUBLIC_SESSION, 2UL)          \
    X(RW_USER_FUNCTIONS, 3UL)          \
    X(RW_SO_FUNCTIONS, 4UL)

/* User types. */
#define CK_ROWS_CKU(X) \
    X(SO, 0UL)         \
    X(USER, 1UL)

/* Each row names a constant of the full table and has its value: a row with a
 * name the table lacks fails to compile, one with another value fails here.
 * The names are pasted, never expanded, so a row name that is a macro
 * elsewhere cannot change what is compared. */
#define CK_SAME_CKR(name, value) static_assert(CKR_##name == (value), "CKR_" #name);
/* The prefix is written out in each of these macros because ## joins it to the row name as text.
   X(DATA, 0x00000000UL) therefore becomes static_assert(CKO_DATA == (0x00000000UL), "CKO_"
   "DATA"), and the two adjacent literals merge into the message CKO_DATA. The pasted name must be
   usable in a constant expression, since static_assert is evaluated while compiling. The semicolon
   belongs to the macro: the rows in a list have no separator between them, so without it the
   second assertion would follow the first with nothing to end the declaration. */
#define CK_SAME_CKO(name, value) static_assert(CKO_##name == (value), "CKO_" #name);
/* A list must be handed to the macro of its own prefix. VENDOR_DEFINED shows why: it stands in
   several lists, here included, with the same value 0x80000000, so the value alone cannot tell
   which constant a row means, and a mix-up on that row could go unnoticed. On CLOCK the same
   mix-up would look up another prefix's CLOCK instead of CKH_CLOCK. This list starts at 1, with
   MONOTONIC_COUNTER, so zero matches no name in it, unlike the object classes, where zero is DATA. */
#define CK_SAME_CKH(name, value) static_assert(CKH_##name == (value), "CKH_" #name);
/* Rows are compared one at a time and never with each other, so two names may share a value. CAST5
   and CAST128 give two assertions, CKK_CAST5 == 0x18 and CKK_CAST128 == 0x18, and both hold. Going
   from name to value is therefore exact, while going from 0x18 back to a name has two answers, and
   the order of the rows is what can decide between them. Values are not row positions either:
   ECDSA is 3 and the next row, KEA, is 5, so code must read the value and not count rows. */
#define CK_SAME_CKK(name, value) static_assert(CKK_##name == (value), "CKK_" #name);
/* The row name X_509 is not disturbed by the list parameter X. The preprocessor replaces whole
   tokens only, and X_509 is a single identifier, so X(X_509, 0x00000000UL) turns into
   CK_SAME_CKC(X_509, 0x00000000UL) and the paste gives CKC_X_509. The same holds for RSA_X_509 and
   X9_42_DH_PARAMETER_GEN among the mechanisms. A row whose name was exactly X would be different:
   it would be replaced by the name of the macro passed in, so the list parameter must not match
   any row name in full. */
#define CK_SAME_CKC(name, value) static_assert(CKC_##name == (value), "CKC_" #name);
/* Several attribute names return among the flags with other numbers, and only the pasted prefix
   keeps them apart. ENCRYPT is 0x104 as CKA_ENCRYPT but 0x100 as CKF_ENCRYPT, and WRAP is 0x106
   here but 0x20000 there. Attribute types are plain identifiers and not bits: CKA_ENCRYPT and
   CKA_DECRYPT are 0x104 and 0x105, so combining them with | gives 0x105 again, which is just
   CKA_DECRYPT. When a row is copied from one list to another, its value has to be looked up again
   under the new prefix. */
#define CK_SAME_CKA(name, value) static_assert(CKA_##name == (value), "CKA_" #name);
/* The CAST5 and CAST128 spellings are listed as neighbours here, for example CAST5_KEY_GEN and
   CAST128_KEY_GEN, both 0x320, with the CAST5 name first. Swapping such a pair, or repeating a
   row, still passes, because the assertion sees one name and one value and knows nothing of order
   or count. Whoever edits the list must keep that order by hand, as code that walks the rows and
   keeps the first or the last name for a value would otherwise change its answer. Names shared
   with key types differ in value: DSA is 0x11 here and 1 there. */
#define CK_SAME_CKM(name, value) static_assert(CKM_##name == (value), "CKM_" #name);
/* The comparison is by equality and not by mask, so a table constant that had the right bit plus
   another one would be rejected. Each flag row is a single bit, but a bit has meaning only with
   its record. A flags word of 0x201 reads as RNG plus DUAL_CRYPTO_OPERATIONS for a token and as HW
   plus DECRYPT for a mechanism. Bit 0x1 alone has five names in the list. The assertions do not
   know the groups, so a flag moved to a wrong group still passes; the grouping is kept by row
   order alone. */
#define CK_SAME_CKF(name, value) static_assert(CKF_##name == (value), "CKF_" #name);
/* Session states are consecutive numbers, written in decimal, and not flags, although some of them
   look like combinations. RW_USER_FUNCTIONS is 3, which equals RO_USER_FUNCTIONS (1) |
   RW_PUBLIC_SESSION (2), so testing a state with & would find a read-only state inside a
   read-write one. Compare states with == instead. The first state, RO_PUBLIC_SESSION, is 0, so
   zero is a real state here and cannot double as a marker for no state. How a literal is written
   makes no difference to the check, since 4UL and 0x4UL are the same value. */
#define CK_SAME_CKS(name, value) static_assert(CKS_##name == (value), "CKS_" #name);
/* SO is 0 and USER is 1, so a zero user type means SO and must not be taken as unset. With this
   macro the ten prefixes are covered. A new prefix needs four things kept in step: its row list, a
   macro like this one, a line below that applies the macro to the list, and an #undef at the end.
   Leaving out the applying line gives no error, because an unused macro is silently accepted and
   the rows of that list would simply go unchecked. */
#define CK_SAME_CKU(name, value) static_assert(CKU_##name == (value), "CKU_" #name);
/* Nothing is checked until these lines expand the lists, which must happen after constants.h is
   included and before the #undef lines. A use becomes one assertion per row, all on one source
   line, so the message text, such as CKR_OK, is what identifies a failing row. No semicolon
   follows, as the macro brings its own. The assertions produce no code or data and are repeated in
   each source file that includes this header. They run from row to table only: a table name
   without a row raises no error. The row lists stay defined afterwards for includers to apply
   their own two-argument macro. */
CK_ROWS_CKR(CK_SAME_CKR)
CK_ROWS_CKO(CK_SAME_CKO)
CK_ROWS_CKH(CK_SAME_CKH)
CK_ROWS_CKK(CK_SAME_CKK)
CK_ROWS_CKC(CK_SAME_CKC)
CK_ROWS_CKA(CK_SAME_CKA)
CK_ROWS_CKM(CK_SAME_CKM)
CK_ROWS_CKF(CK_SAME_CKF)
CK_ROWS_CKS(CK_SAME_CKS)
CK_ROWS_CKU(CK_SAME_CKU)
#undef CK_SAME_CKR
#undef CK_SAME_CKO
#undef CK_SAME_CKH
#undef CK_SAME_CKK
#undef CK_SAME_CKC
#undef CK_SAME_CKA
#undef CK_SAME_CKM
#undef CK_SAME_CKF
#undef CK_SAME_CKS
#undef CK_SAME_CKU

#endif /* CK_V211_ROWS_H */
