/* Every constant of PKCS#11 3.2, by namespace.
 *
 * Each namespace is one X-macro list of rows X(NAME, value), the name
 * without its prefix; the return codes carry a third column, a short
 * lower-case phrase for messages.  The C++ constants below (CKR_OK, ...) and
 * the Python namespaces of tarnel.lowlevel are both generated from these
 * lists, so a name and its value are written once.  Consumers define their
 * row macro as X(name, value, ...) so one macro reads every list.
 *
 * Where names share a value, the standard's preferred name comes first and
 * the deprecated or alternative spelling follows, so a reverse lookup that
 * keeps the first row answers the preferred name.  Old and deprecated
 * constants stay: providers still report them.
 *
 * Namespaces for the unusual prefixes:
 *   CK                        CK_UNAVAILABLE_INFORMATION, CK_EFFECTIVELY_INFINITE,
 *                             CK_INVALID_HANDLE, CK_TRUE, CK_FALSE: the specials with no
 *                             prefix of their own.
 *   CK_OTP                    CK_OTP_VALUE ... (OTP parameter types), CK_OTP_FORMAT_*
 *                             and CK_OTP_PARAM_*: everything spelt CK_OTP_, in groups.
 *   CK_CERTIFICATE_CATEGORY   the values of CKA_CERTIFICATE_CATEGORY.
 *   CK_SECURITY_DOMAIN        the values of CKA_JAVA_MIDP_SECURITY_DOMAIN.
 *   CK_SP800_108              the data parameter types and DKM length methods of the
 *                             SP 800-108 key derivations.
 *   CKF                       the flags of every record (slot, token, session, mechanism,
 *                             ...), the OTP flags, the HKDF salt types and the array
 *                             attribute bit: all spelt CKF_, so all here, in groups.
 *   CKH                       hardware feature types and the 3.2 hedge types.
 *   CKP                       profile IDs, PBKDF2 pseudo-random functions and the 3.2
 *                             ML-DSA, SLH-DSA and ML-KEM parameter sets.
 *   CKS                       session states and the 3.2 session validation flag type.
 *   CKG, CKZ                  MGFs and generator functions; OAEP and PBKDF2 sources.
 * CRYPTOKI_VERSION_* describe these declarations, not a provider, and are
 * plain C++ constants only. */
#ifndef CK_CONSTANTS_H
#define CK_CONSTANTS_H

#include "cryptoki/cryptoki.h"

/* The namespaces, in the order they are published. */
#define CK_NAMESPACES(X)                                                                     \
    X(CK) X(CKA) X(CKC) X(CKD) X(CKF) X(CKG) X(CKH) X(CKK) X(CKM) X(CKN) X(CKO) X(CKP)     \
    X(CKR) X(CKS) X(CKT) X(CKU) X(CKV) X(CKZ) X(CK_CERTIFICATE_CATEGORY) X(CK_OTP)         \
    X(CK_SECURITY_DOMAIN) X(CK_SP800_108)

/* ---- specials ------------------------------------------------------------ */

#define CK_CONSTANTS_CK(X)                                                                   \
    /* A size or count the token cannot tell. */                                            \
    X(UNAVAILABLE_INFORMATION, ~0UL)                                                         \
    /* A maximum session count or PIN length with no limit. */                              \
    X(EFFECTIVELY_INFINITE, 0UL)                                                             \
    /* No object or session: a provider never hands out this handle. */                     \
    X(INVALID_HANDLE, 0UL)                                                                   \
    /* CK_BBOOL values. */                                                                   \
    X(FALSE, 0UL)                                                                            \
    X(TRUE, 1UL)

/* ---- return codes: X(name, value, phrase) -------------------------------- */

#define CK_CONSTANTS_CKR(X)                                                                  \
    X(OK, 0x00000000UL, "the function succeeded")                                            \
    X(CANCEL, 0x00000001UL, "the application's callback cancelled the function")             \
    X(HOST_MEMORY, 0x00000002UL, "the host ran out of memory")                               \
    X(SLOT_ID_INVALID, 0x00000003UL, "no slot has that ID")                                  \
    X(GENERAL_ERROR, 0x00000005UL, "the library or token hit an unrecoverable error")        \
    X(FUNCTION_FAILED, 0x00000006UL, "the function failed for no more specific reason")      \
    X(ARGUMENTS_BAD, 0x00000007UL, "the arguments are not valid")                            \
    X(NO_EVENT, 0x00000008UL, "no slot event is waiting")                                    \
    X(NEED_TO_CREATE_THREADS, 0x00000009UL, "the library must create threads and may not")   \
    X(CANT_LOCK, 0x0000000AUL, "the locking asked for is not available")                     \
    X(ATTRIBUTE_READ_ONLY, 0x00000010UL, "the attribute cannot be set or changed")           \
    X(ATTRIBUTE_SENSITIVE, 0x00000011UL, "the attribute is sensitive and cannot be revealed") \
    X(ATTRIBUTE_TYPE_INVALID, 0x00000012UL, "the attribute type is not valid")               \
    X(ATTRIBUTE_VALUE_INVALID, 0x00000013UL, "the attribute value is not valid")             \
    X(ACTION_PROHIBITED, 0x0000001BUL, "the object's policy prohibits the action")           \
    X(DATA_INVALID, 0x00000020UL, "the input data is not valid")                             \
    X(DATA_LEN_RANGE, 0x00000021UL, "the input data has a length the mechanism cannot take") \
    X(DEVICE_ERROR, 0x00000030UL, "the token or slot reported a device error")               \
    X(DEVICE_MEMORY, 0x00000031UL, "the token ran out of memory")                            \
    X(DEVICE_REMOVED, 0x00000032UL, "the token was removed during the function")             \
    X(ENCRYPTED_DATA_INVALID, 0x00000040UL, "the ciphertext is not valid")                   \
    X(ENCRYPTED_DATA_LEN_RANGE, 0x00000041UL, "the ciphertext has a length the mechanism cannot take") \
    X(AEAD_DECRYPT_FAILED, 0x00000042UL, "the ciphertext failed its integrity check")        \
    X(FUNCTION_CANCELED, 0x00000050UL, "the function was cancelled")                         \
    X(FUNCTION_NOT_PARALLEL, 0x00000051UL, "no function runs in parallel in this session")   \
    X(FUNCTION_NOT_SUPPORTED, 0x00000054UL, "the library does not support the function")     \
    X(KEY_HANDLE_INVALID, 0x00000060UL, "the key handle is not valid")                       \
    X(KEY_SIZE_RANGE, 0x00000062UL, "the key size is outside the supported range")           \
    X(KEY_TYPE_INCONSISTENT, 0x00000063UL, "the key type does not fit the mechanism")        \
    X(KEY_NOT_NEEDED, 0x00000064UL, "a key was given where none is needed")                  \
    X(KEY_CHANGED, 0x00000065UL, "the key is not the one the saved state used")              \
    X(KEY_NEEDED, 0x00000066UL, "the saved state needs a key that was not given")            \
    X(KEY_INDIGESTIBLE, 0x00000067UL, "the key's value cannot be digested")                  \
    X(KEY_FUNCTION_NOT_PERMITTED, 0x00000068UL, "the key's attributes do not permit the operation") \
    X(KEY_NOT_WRAPPABLE, 0x00000069UL, "the key cannot be wrapped")                          \
    X(KEY_UNEXTRACTABLE, 0x0000006AUL, "the key is not extractable")                         \
    X(MECHANISM_INVALID, 0x00000070UL, "the mechanism is not valid for the function")        \
    X(MECHANISM_PARAM_INVALID, 0x00000071UL, "the mechanism parameter is not valid")         \
    X(OBJECT_HANDLE_INVALID, 0x00000082UL, "the object handle is not valid")                 \
    X(OPERATION_ACTIVE, 0x00000090UL, "another operation is active in the session")          \
    X(OPERATION_NOT_INITIALIZED, 0x00000091UL, "no such operation is active in the session") \
    X(PIN_INCORRECT, 0x000000A0UL, "the PIN is incorrect")                                   \
    X(PIN_INVALID, 0x000000A1UL, "the PIN has characters that are not allowed")              \
    X(PIN_LEN_RANGE, 0x000000A2UL, "the PIN is too long or too short")                       \
    X(PIN_EXPIRED, 0x000000A3UL, "the PIN has expired")                                      \
    X(PIN_LOCKED, 0x000000A4UL, "the PIN is locked")                                         \
    X(SESSION_CLOSED, 0x000000B0UL, "the session was closed during the function")            \
    X(SESSION_COUNT, 0x000000B1UL, "the token has too many sessions open")                   \
    X(SESSION_HANDLE_INVALID, 0x000000B3UL, "the session handle is not valid")               \
    X(SESSION_PARALLEL_NOT_SUPPORTED, 0x000000B4UL, "the token has no parallel sessions")    \
    X(SESSION_READ_ONLY, 0x000000B5UL, "the session is read-only")                           \
    X(SESSION_EXISTS, 0x000000B6UL, "a session with the token is open")                      \
    X(SESSION_READ_ONLY_EXISTS, 0x000000B7UL, "a read-only session is open, so the SO cannot log in") \
    X(SESSION_READ_WRITE_SO_EXISTS, 0x000000B8UL, "an SO session is open, so no read-only one can be") \
    X(SIGNATURE_INVALID, 0x000000C0UL, "the signature is not valid")                         \
    X(SIGNATURE_LEN_RANGE, 0x000000C1UL, "the signature has the wrong length")               \
    X(TEMPLATE_INCOMPLETE, 0x000000D0UL, "the template lacks attributes the object needs")   \
    X(TEMPLATE_INCONSISTENT, 0x000000D1UL, "the template has conflicting attributes")        \
    X(TOKEN_NOT_PRESENT, 0x000000E0UL, "no token is present in the slot")                    \
    X(TOKEN_NOT_RECOGNIZED, 0x000000E1UL, "the token in the slot is not recognised")         \
    X(TOKEN_WRITE_PROTECTED, 0x000000E2UL, "the token is write-protected")                   \
    X(UNWRAPPING_KEY_HANDLE_INVALID, 0x000000F0UL, "the unwrapping key handle is not valid") \
    X(UNWRAPPING_KEY_SIZE_RANGE, 0x000000F1UL, "the unwrapping key size is outside the supported range") \
    X(UNWRAPPING_KEY_TYPE_INCONSISTENT, 0x000000F2UL, "the unwrapping key type does not fit the mechanism") \
    X(USER_ALREADY_LOGGED_IN, 0x00000100UL, "the user is already logged in")                 \
    X(USER_NOT_LOGGED_IN, 0x00000101UL, "the user is not logged in")                         \
    X(USER_PIN_NOT_INITIALIZED, 0x00000102UL, "the user's PIN has not been set")             \
    X(USER_TYPE_INVALID, 0x00000103UL, "the user type is not valid")                         \
    X(USER_ANOTHER_ALREADY_LOGGED_IN, 0x00000104UL, "another user is already logged in")     \
    X(USER_TOO_MANY_TYPES, 0x00000105UL, "too many kinds of user are logged in")             \
    X(WRAPPED_KEY_INVALID, 0x00000110UL, "the wrapped key is not valid")                     \
    X(WRAPPED_KEY_LEN_RANGE, 0x00000112UL, "the wrapped key has the wrong length")           \
    X(WRAPPING_KEY_HANDLE_INVALID, 0x00000113UL, "the wrapping key handle is not valid")     \
    X(WRAPPING_KEY_SIZE_RANGE, 0x00000114UL, "the wrapping key size is outside the supported range") \
    X(WRAPPING_KEY_TYPE_INCONSISTENT, 0x00000115UL, "the wrapping key type does not fit the mechanism") \
    X(RANDOM_SEED_NOT_SUPPORTED, 0x00000120UL, "the random number generator takes no seed")  \
    X(RANDOM_NO_RNG, 0x00000121UL, "the token has no random number generator")               \
    X(DOMAIN_PARAMS_INVALID, 0x00000130UL, "the domain parameters are not valid or not supported") \
    X(CURVE_NOT_SUPPORTED, 0x00000140UL, "the curve is not supported")                       \
    X(BUFFER_TOO_SMALL, 0x00000150UL, "the output buffer is too small")                      \
    X(SAVED_STATE_INVALID, 0x00000160UL, "the saved operation state is not valid")           \
    X(INFORMATION_SENSITIVE, 0x00000170UL, "the information is sensitive and cannot be revealed") \
    X(STATE_UNSAVEABLE, 0x00000180UL, "the operation state cannot be saved")                 \
    X(CRYPTOKI_NOT_INITIALIZED, 0x00000190UL, "the library has not been initialised")        \
    X(CRYPTOKI_ALREADY_INITIALIZED, 0x00000191UL, "the library is already initialised")      \
    X(MUTEX_BAD, 0x000001A0UL, "the mutex is not valid")                                     \
    X(MUTEX_NOT_LOCKED, 0x000001A1UL, "the mutex is not locked")                             \
    X(NEW_PIN_MODE, 0x000001B0UL, "the token asks for a new PIN")                            \
    X(NEXT_OTP, 0x000001B1UL, "the token asks for the next one-time password")               \
    X(EXCEEDED_MAX_ITERATIONS, 0x000001B5UL, "the iteration count exceeds the token's limit") \
    X(FIPS_SELF_TEST_FAILED, 0x000001B6UL, "a FIPS self-test failed")                        \
    X(LIBRARY_LOAD_FAILED, 0x000001B7UL, "the library could not load a part it needs")       \
    X(PIN_TOO_WEAK, 0x000001B8UL, "the PIN is too weak")                                     \
    X(PUBLIC_KEY_INVALID, 0x000001B9UL, "the public key failed validation")                  \
    X(FUNCTION_REJECTED, 0x00000200UL, "the user or the token rejected the function")        \
    X(TOKEN_RESOURCE_EXCEEDED, 0x00000201UL, "the token ran out of a resource the function needs") \
    X(OPERATION_CANCEL_FAILED, 0x00000202UL, "the operation could not be cancelled")         \
    X(KEY_EXHAUSTED, 0x00000203UL, "the key has no uses left")                               \
    X(PENDING, 0x00000204UL, "the asynchronous function has not finished")                   \
    X(SESSION_ASYNC_NOT_SUPPORTED, 0x00000205UL, "the session has no asynchronous functions") \
    X(SEED_RANDOM_REQUIRED, 0x00000206UL, "the random number generator needs a seed first")  \
    X(OPERATION_NOT_VALIDATED, 0x00000207UL, "the operation is outside the token's validation") \
    X(TOKEN_NOT_INITIALIZED, 0x00000208UL, "the token has not been initialised")             \
    X(PARAMETER_SET_NOT_SUPPORTED, 0x00000209UL, "the parameter set is not supported")       \
    X(VENDOR_DEFINED, 0x80000000UL, "the provider's vendor defines this code")

/* ---- attribute types ----------------------------------------------------- */

/* The template attributes carry CKF_ARRAY_ATTRIBUTE (0x40000000). */
#define CK_CONSTANTS_CKA(X)                                                                  \
    /* Common to every object. */                                                           \
    X(CLASS, 0x00000000UL)                                                                   \
    X(TOKEN, 0x00000001UL)                                                                   \
    X(PRIVATE, 0x00000002UL)                                                                 \
    X(LABEL, 0x00000003UL)                                                                   \
    X(UNIQUE_ID, 0x00000004UL)                                                               \
    X(APPLICATION, 0x00000010UL)                                                             \
    X(VALUE, 0x00000011UL)                                                                   \
    X(OBJECT_ID, 0x00000012UL)                                                               \
    /* Certificates. */                                                                     \
    X(CERTIFICATE_TYPE, 0x00000080UL)                                                        \
    X(ISSUER, 0x00000081UL)                                                                  \
    X(SERIAL_NUMBER, 0x00000082UL)                                                           \
    X(AC_ISSUER, 0x00000083UL)                                                               \
    X(OWNER, 0x00000084UL)                                                                   \
    X(ATTR_TYPES, 0x00000085UL)                                                              \
    X(TRUSTED, 0x00000086UL)                                                                 \
    X(CERTIFICATE_CATEGORY, 0x00000087UL)                                                    \
    X(JAVA_MIDP_SECURITY_DOMAIN, 0x00000088UL)                                               \
    X(URL, 0x00000089UL)                                                                     \
    X(HASH_OF_SUBJECT_PUBLIC_KEY, 0x0000008AUL)                                              \
    X(HASH_OF_ISSUER_PUBLIC_KEY, 0x0000008BUL)                                               \
    X(NAME_HASH_ALGORITHM, 0x0000008CUL)                                                     \
    X(CHECK_VALUE, 0x00000090UL)                                                             \
    /* Keys. */                                                                             \
    X(KEY_TYPE, 0x00000100UL)                                                                \
    X(SUBJECT, 0x00000101UL)                                                                 \
    X(ID, 0x00000102UL)                                                                      \
    X(SENSITIVE, 0x00000103UL)                                                               \
    X(ENCRYPT, 0x00000104UL)                                                                 \
    X(DECRYPT, 0x00000105UL)                                                                 \
    X(WRAP, 0x00000106UL)                                                                    \
    X(UNWRAP, 0x00000107UL)                                                                  \
    X(SIGN, 0x00000108UL)                                                                    \
    X(SIGN_RECOVER, 0x00000109UL)                                                            \
    X(VERIFY, 0x0000010AUL)                                                                  \
    X(VERIFY_RECOVER, 0x0000010BUL)                                                          \
    X(DERIVE, 0x0000010CUL)                                                                  \
    X(START_DATE, 0x00000110UL)                                                              \
    X(END_DATE, 0x00000111UL)                                                                \
    X(MODULUS, 0x00000120UL)                                                                 \
    X(MODULUS_BITS, 0x00000121UL)                                                            \
    X(PUBLIC_EXPONENT, 0x00000122UL)                                                         \
    X(PRIVATE_EXPONENT, 0x00000123UL)                                                        \
    X(PRIME_1, 0x00000124UL)                                                                 \
    X(PRIME_2, 0x00000125UL)                                                                 \
    X(EXPONENT_1, 0x00000126UL)                                                              \
    X(EXPONENT_2, 0x00000127UL)                                                              \
    X(COEFFICIENT, 0x00000128UL)                                                             \
    X(PUBLIC_KEY_INFO, 0x00000129UL)                                                         \
    X(PRIME, 0x00000130UL)                                                                   \
    X(SUBPRIME, 0x00000131UL)                                                                \
    X(BASE, 0x00000132UL)                                                                    \
    X(PRIME_BITS, 0x00000133UL)                                                              \
    X(SUBPRIME_BITS, 0x00000134UL)                                                           \
    X(SUB_PRIME_BITS, 0x00000134UL)                                                          \
    X(VALUE_BITS, 0x00000160UL)                                                              \
    X(VALUE_LEN, 0x00000161UL)                                                               \
    X(EXTRACTABLE, 0x00000162UL)                                                             \
    X(LOCAL, 0x00000163UL)                                                                   \
    X(NEVER_EXTRACTABLE, 0x00000164UL)                                                       \
    X(ALWAYS_SENSITIVE, 0x00000165UL)                                                        \
    X(KEY_GEN_MECHANISM, 0x00000166UL)                                                       \
    X(MODIFIABLE, 0x00000170UL)                                                              \
    X(COPYABLE, 0x00000171UL)                                                                \
    X(DESTROYABLE, 0x00000172UL)                                                             \
    X(EC_PARAMS, 0x00000180UL)                                                               \
    X(ECDSA_PARAMS, 0x00000180UL)                                                            \
    X(EC_POINT, 0x00000181UL)                                                                \
    X(SECONDARY_AUTH, 0x00000200UL)                                                          \
    X(AUTH_PIN_FLAGS, 0x00000201UL)                                                          \
    X(ALWAYS_AUTHENTICATE, 0x00000202UL)                                                     \
    X(WRAP_WITH_TRUSTED, 0x00000210UL)                                                       \
    X(WRAP_TEMPLATE, 0x40000211UL)                                                           \
    X(UNWRAP_TEMPLATE, 0x40000212UL)                                                         \
    X(DERIVE_TEMPLATE, 0x40000213UL)                                                         \
    /* One-time password keys. */                                                          \
    X(OTP_FORMAT, 0x00000220UL)                                                              \
    X(OTP_LENGTH, 0x00000221UL)                                                              \
    X(OTP_TIME_INTERVAL, 0x00000222UL)                                                       \
    X(OTP_USER_FRIENDLY_MODE, 0x00000223UL)                                                  \
    X(OTP_CHALLENGE_REQUIREMENT, 0x00000224UL)                                               \
    X(OTP_TIME_REQUIREMENT, 0x00000225UL)                                                    \
    X(OTP_COUNTER_REQUIREMENT, 0x00000226UL)                                                 \
    X(OTP_PIN_REQUIREMENT, 0x00000227UL)                                                     \
    X(OTP_USER_IDENTIFIER, 0x0000022AUL)                                                     \
    X(OTP_SERVICE_IDENTIFIER, 0x0000022BUL)                                                  \
    X(OTP_SERVICE_LOGO, 0x0000022CUL)                                                        \
    X(OTP_SERVICE_LOGO_TYPE, 0x0000022DUL)                                                   \
    X(OTP_COUNTER, 0x0000022EUL)                                                             \
    X(OTP_TIME, 0x0000022FUL)                                                                \
    /* GOST keys. */                                                                       \
    X(GOSTR3410_PARAMS, 0x00000250UL)                                                        \
    X(GOSTR3411_PARAMS, 0x00000251UL)                                                        \
    X(GOST28147_PARAMS, 0x00000252UL)                                                        \
    /* Hardware features. */                                                               \
    X(HW_FEATURE_TYPE, 0x00000300UL)                                                         \
    X(RESET_ON_INIT, 0x00000301UL)                                                           \
    X(HAS_RESET, 0x00000302UL)                                                               \
    X(PIXEL_X, 0x00000400UL)                                                                 \
    X(PIXEL_Y, 0x00000401UL)                                                                 \
    X(RESOLUTION, 0x00000402UL)                                                              \
    X(CHAR_ROWS, 0x00000403UL)                                                               \
    X(CHAR_COLUMNS, 0x00000404UL)                                                            \
    X(COLOR, 0x00000405UL)                                                                   \
    X(BITS_PER_PIXEL, 0x00000406UL)                                                          \
    X(CHAR_SETS, 0x00000480UL)                                                               \
    X(ENCODING_METHODS, 0x00000481UL)                                                        \
    X(MIME_TYPES, 0x00000482UL)                                                              \
    /* Mechanism objects. */                                                               \
    X(MECHANISM_TYPE, 0x00000500UL)                                                          \
    X(REQUIRED_CMS_ATTRIBUTES, 0x00000501UL)                                                 \
    X(DEFAULT_CMS_ATTRIBUTES, 0x00000502UL)                                                  \
    X(SUPPORTED_CMS_ATTRIBUTES, 0x00000503UL)                                                \
    X(ALLOWED_MECHANISMS, 0x40000600UL)                                                      \
    /* Profiles (3.0). */                                                                  \
    X(PROFILE_ID, 0x00000601UL)                                                              \
    /* Double Ratchet keys (3.0). */                                                       \
    X(X2RATCHET_BAG, 0x00000602UL)                                                           \
    X(X2RATCHET_BAGSIZE, 0x00000603UL)                                                       \
    X(X2RATCHET_BOBS1STMSG, 0x00000604UL)                                                    \
    X(X2RATCHET_CKR, 0x00000605UL)                                                           \
    X(X2RATCHET_CKS, 0x00000606UL)                                                           \
    X(X2RATCHET_DHP, 0x00000607UL)                                                           \
    X(X2RATCHET_DHR, 0x00000608UL)                                                           \
    X(X2RATCHET_DHS, 0x00000609UL)                                                           \
    X(X2RATCHET_HKR, 0x0000060AUL)                                                           \
    X(X2RATCHET_HKS, 0x0000060BUL)                                                           \
    X(X2RATCHET_ISALICE, 0x0000060CUL)                                                       \
    X(X2RATCHET_NHKR, 0x0000060DUL)                                                          \
    X(X2RATCHET_NHKS, 0x0000060EUL)                                                          \
    X(X2RATCHET_NR, 0x0000060FUL)                                                            \
    X(X2RATCHET_NS, 0x00000610UL)                                                            \
    X(X2RATCHET_PNS, 0x00000611UL)                                                           \
    X(X2RATCHET_RK, 0x00000612UL)                                                            \
    /* HSS keys. */                                                                        \
    X(HSS_LEVELS, 0x00000617UL)                                                              \
    X(HSS_LMS_TYPE, 0x00000618UL)                                                            \
    X(HSS_LMOTS_TYPE, 0x00000619UL)                                                          \
    X(HSS_LMS_TYPES, 0x0000061AUL)                                                           \
    X(HSS_LMOTS_TYPES, 0x0000061BUL)                                                         \
    X(HSS_KEYS_REMAINING, 0x0000061CUL)                                                      \
    /* 3.2: parameter sets, validation objects, KEM templates, trust objects. */           \
    X(PARAMETER_SET, 0x0000061DUL)                                                           \
    X(OBJECT_VALIDATION_FLAGS, 0x0000061EUL)                                                 \
    X(VALIDATION_TYPE, 0x0000061FUL)                                                         \
    X(VALIDATION_VERSION, 0x00000620UL)                                                      \
    X(VALIDATION_LEVEL, 0x00000621UL)                                                        \
    X(VALIDATION_MODULE_ID, 0x00000622UL)                                                    \
    X(VALIDATION_FLAG, 0x00000623UL)                                                         \
    X(VALIDATION_AUTHORITY_TYPE, 0x00000624UL)                                               \
    X(VALIDATION_COUNTRY, 0x00000625UL)                                                      \
    X(VALIDATION_CERTIFICATE_IDENTIFIER, 0x00000626UL)                                       \
    X(VALIDATION_CERTIFICATE_URI, 0x00000627UL)                                              \
    X(VALIDATION_VENDOR_URI, 0x00000628UL)                                                   \
    X(VALIDATION_PROFILE, 0x00000629UL)                                                      \
    X(ENCAPSULATE_TEMPLATE, 0x4000062AUL)                                                    \
    X(DECAPSULATE_TEMPLATE, 0x4000062BUL)                                                    \
    X(TRUST_SERVER_AUTH, 0x0000062CUL)                                                       \
    X(TRUST_CLIENT_AUTH, 0x0000062DUL)                                                       \
    X(TRUST_CODE_SIGNING, 0x0000062EUL)                                                      \
    X(TRUST_EMAIL_PROTECTION, 0x0000062FUL)                                                  \
    X(TRUST_IPSEC_IKE, 0x00000630UL)                                                         \
    X(TRUST_TIME_STAMPING, 0x00000631UL)                                                     \
    X(TRUST_OCSP_SIGNING, 0x00000632UL)                                                      \
    X(ENCAPSULATE, 0x00000633UL)                                                             \
    X(DECAPSULATE, 0x00000634UL)                                                             \
    X(HASH_OF_CERTIFICATE, 0x00000635UL)                                                     \
    X(PUBLIC_CRC64_VALUE, 0x00000636UL)                                                      \
    X(SEED, 0x00000637UL)                                                                    \
    X(VENDOR_DEFINED, 0x80000000UL)

/* ---- certificate types, categories and security domains ------------------ */

#define CK_CONSTANTS_CKC(X)                                                                  \
    X(X_509, 0x00000000UL)                                                                   \
    X(X_509_ATTR_CERT, 0x00000001UL)                                                         \
    X(WTLS, 0x00000002UL)                                                                    \
    X(VENDOR_DEFINED, 0x80000000UL)

/* These values are plain ordinals, so test them with equality and not as bits: OTHER_ENTITY is 3,
   which is not TOKEN_USER (1) combined with AUTHORITY (2). Zero is UNSPECIFIED, so a zero-filled
   variable reads as a certificate whose category nobody has stated. The category is a separate
   question from the certificate type: the CKC list tells how the certificate is encoded, this one
   tells whose certificate it is. Both lists start at 0, so a number taken from the wrong attribute
   still looks plausible. */
#define CK_CONSTANTS_CK_CERTIFICATE_CATEGORY(X)                                              \
    X(UNSPECIFIED, 0UL)                                                                      \
    X(TOKEN_USER, 1UL)                                                                       \
    X(AUTHORITY, 2UL)                                                                        \
    X(OTHER_ENTITY, 3UL)

/* UNSPECIFIED is also a row of the certificate category list. The two do not collide because the
   whole namespace name becomes the prefix, giving CK_SECURITY_DOMAIN_UNSPECIFIED and
   CK_CERTIFICATE_CATEGORY_UNSPECIFIED. The numbers overlap as well: 2 is OPERATOR here and
   AUTHORITY there, and both sets become CK_ULONG constants, so the compiler cannot catch a value
   used with the wrong attribute. As with the categories, 0 means that nothing was stated, and the
   values are ordinals to compare with equality. */
#define CK_CONSTANTS_CK_SECURITY_DOMAIN(X)                                                   \
    X(UNSPECIFIED, 0UL)                                                                      \
    X(MANUFACTURER, 1UL)                                                                     \
    X(OPERATOR, 2UL)                                                                         \
    X(THIRD_PARTY, 3UL)

/* ---- key derivation functions (ECDH, X9.42 DH, X3DH, Double Ratchet) ----- */

#define CK_CONSTANTS_CKD(X)                                                                  \
    X(NULL, 0x00000001UL)                                                                    \
    X(SHA1_KDF, 0x00000002UL)                                                                \
    X(SHA1_KDF_ASN1, 0x00000003UL)                                                           \
    X(SHA1_KDF_CONCATENATE, 0x00000004UL)                                                    \
    X(SHA224_KDF, 0x00000005UL)                                                              \
    X(SHA256_KDF, 0x00000006UL)                                                              \
    X(SHA384_KDF, 0x00000007UL)                                                              \
    X(SHA512_KDF, 0x00000008UL)                                                              \
    X(CPDIVERSIFY_KDF, 0x00000009UL)                                                         \
    X(SHA3_224_KDF, 0x0000000AUL)                                                            \
    X(SHA3_256_KDF, 0x0000000BUL)                                                            \
    X(SHA3_384_KDF, 0x0000000CUL)                                                            \
    X(SHA3_512_KDF, 0x0000000DUL)                                                            \
    X(SHA1_KDF_SP800, 0x0000000EUL)                                                          \
    X(SHA224_KDF_SP800, 0x0000000FUL)                                                        \
    X(SHA256_KDF_SP800, 0x00000010UL)                                                        \
    X(SHA384_KDF_SP800, 0x00000011UL)                                                        \
    X(SHA512_KDF_SP800, 0x00000012UL)                                                        \
    X(SHA3_224_KDF_SP800, 0x00000013UL)                                                      \
    X(SHA3_256_KDF_SP800, 0x00000014UL)                                                      \
    X(SHA3_384_KDF_SP800, 0x00000015UL)                                                      \
    X(SHA3_512_KDF_SP800, 0x00000016UL)                                                      \
    X(BLAKE2B_160_KDF, 0x00000017UL)                                                         \
    X(BLAKE2B_256_KDF, 0x00000018UL)                                                         \
    X(BLAKE2B_384_KDF, 0x00000019UL)                                                         \
    X(BLAKE2B_512_KDF, 0x0000001AUL)

/* ---- flags: one list, in groups by the record or argument they belong to.
 * The groups reuse bits, so a reverse lookup answers the first group's name;
 * CKF.RW_SESSION and CKF.OS_LOCKING_OK are both 2. */

#define CK_CONSTANTS_CKF(X)                                                                  \
    /* CK_SLOT_INFO.flags */                                                                \
    X(TOKEN_PRESENT, 0x00000001UL)                                                           \
    X(REMOVABLE_DEVICE, 0x00000002UL)                                                        \
    X(HW_SLOT, 0x00000004UL)                                                                 \
    /* CK_TOKEN_INFO.flags */                                                               \
    X(RNG, 0x00000001UL)                                                                     \
    X(WRITE_PROTECTED, 0x00000002UL)                                                         \
    X(LOGIN_REQUIRED, 0x00000004UL)                                                          \
    X(USER_PIN_INITIALIZED, 0x00000008UL)                                                    \
    X(RESTORE_KEY_NOT_NEEDED, 0x00000020UL)                                                  \
    X(CLOCK_ON_TOKEN, 0x00000040UL)                                                          \
    X(PROTECTED_AUTHENTICATION_PATH, 0x00000100UL)                                           \
    X(DUAL_CRYPTO_OPERATIONS, 0x00000200UL)                                                  \
    X(TOKEN_INITIALIZED, 0x00000400UL)                                                       \
    X(SECONDARY_AUTHENTICATION, 0x00000800UL)                                                \
    X(USER_PIN_COUNT_LOW, 0x00010000UL)                                                      \
    X(USER_PIN_FINAL_TRY, 0x00020000UL)                                                      \
    X(USER_PIN_LOCKED, 0x00040000UL)                                                         \
    X(USER_PIN_TO_BE_CHANGED, 0x00080000UL)                                                  \
    X(SO_PIN_COUNT_LOW, 0x00100000UL)                                                        \
    X(SO_PIN_FINAL_TRY, 0x00200000UL)                                                        \
    X(SO_PIN_LOCKED, 0x00400000UL)                                                           \
    X(SO_PIN_TO_BE_CHANGED, 0x00800000UL)                                                    \
    X(ERROR_STATE, 0x01000000UL)                                                             \
    X(SEED_RANDOM_REQUIRED, 0x02000000UL)                                                    \
    X(ASYNC_SESSION_SUPPORTED, 0x04000000UL)                                                 \
    /* CK_SESSION_INFO.flags and C_OpenSession */                                          \
    X(RW_SESSION, 0x00000002UL)                                                              \
    X(SERIAL_SESSION, 0x00000004UL)                                                          \
    X(ASYNC_SESSION, 0x00000008UL)                                                           \
    /* The bit of attribute types whose value is an attribute array */                     \
    X(ARRAY_ATTRIBUTE, 0x40000000UL)                                                         \
    /* CK_C_INITIALIZE_ARGS.flags */                                                       \
    X(LIBRARY_CANT_CREATE_OS_THREADS, 0x00000001UL)                                          \
    X(OS_LOCKING_OK, 0x00000002UL)                                                           \
    /* C_WaitForSlotEvent */                                                               \
    X(DONT_BLOCK, 0x00000001UL)                                                              \
    /* CK_MECHANISM_INFO.flags, also the operations of C_SessionCancel */                  \
    X(HW, 0x00000001UL)                                                                      \
    X(MESSAGE_ENCRYPT, 0x00000002UL)                                                         \
    X(MESSAGE_DECRYPT, 0x00000004UL)                                                         \
    X(MESSAGE_SIGN, 0x00000008UL)                                                            \
    X(MESSAGE_VERIFY, 0x00000010UL)                                                          \
    X(MULTI_MESSAGE, 0x00000020UL)                                                           \
    X(MULTI_MESSGE, 0x00000020UL)                                                            \
    X(FIND_OBJECTS, 0x00000040UL)                                                            \
    X(ENCRYPT, 0x00000100UL)                                                                 \
    X(DECRYPT, 0x00000200UL)                                                                 \
    X(DIGEST, 0x00000400UL)                                                                  \
    X(SIGN, 0x00000800UL)                                                                    \
    X(SIGN_RECOVER, 0x00001000UL)                                                            \
    X(VERIFY, 0x00002000UL)                                                                  \
    X(VERIFY_RECOVER, 0x00004000UL)                                                          \
    X(GENERATE, 0x00008000UL)                                                                \
    X(GENERATE_KEY_PAIR, 0x00010000UL)                                                       \
    X(WRAP, 0x00020000UL)                                                                    \
    X(UNWRAP, 0x00040000UL)                                                                  \
    X(DERIVE, 0x00080000UL)                                                                  \
    X(EC_F_P, 0x00100000UL)                                                                  \
    X(EC_F_2M, 0x00200000UL)                                                                 \
    X(EC_ECPARAMETERS, 0x00400000UL)                                                         \
    X(EC_OID, 0x00800000UL)                                                                  \
    X(EC_NAMEDCURVE, 0x00800000UL)                                                           \
    X(EC_UNCOMPRESS, 0x01000000UL)                                                           \
    X(EC_COMPRESS, 0x02000000UL)                                                             \
    X(EC_CURVENAME, 0x04000000UL)                                                            \
    X(ENCAPSULATE, 0x10000000UL)                                                             \
    X(DECAPSULATE, 0x20000000UL)                                                             \
    X(EXTENSION, 0x80000000UL)                                                               \
    /* C_EncryptMessageNext and its kin */                                                 \
    X(END_OF_MESSAGE, 0x00000001UL)                                                          \
    /* CK_INTERFACE.flags and C_GetInterface */                                            \
    X(INTERFACE_FORK_SAFE, 0x00000001UL)                                                     \
    /* One-time password signing (CK_OTP_FLAGS) */                                         \
    X(NEXT_OTP, 0x00000001UL)                                                                \
    X(EXCLUDE_TIME, 0x00000002UL)                                                            \
    X(EXCLUDE_COUNTER, 0x00000004UL)                                                         \
    X(EXCLUDE_CHALLENGE, 0x00000008UL)                                                       \
    X(EXCLUDE_PIN, 0x00000010UL)                                                             \
    X(USER_FRIENDLY_OTP, 0x00000020UL)                                                       \
    /* CK_HKDF_PARAMS.ulSaltType */                                                        \
    X(HKDF_SALT_NULL, 0x00000001UL)                                                          \
    X(HKDF_SALT_DATA, 0x00000002UL)                                                          \
    X(HKDF_SALT_KEY, 0x00000004UL)

/* ---- mask generation and generator functions ----------------------------- */

#define CK_CONSTANTS_CKG(X)                                                                  \
    /* CK_RSA_PKCS_MGF_TYPE */                                                             \
    X(MGF1_SHA1, 0x00000001UL)                                                               \
    X(MGF1_SHA256, 0x00000002UL)                                                             \
    X(MGF1_SHA384, 0x00000003UL)                                                             \
    X(MGF1_SHA512, 0x00000004UL)                                                             \
    X(MGF1_SHA224, 0x00000005UL)                                                             \
    X(MGF1_SHA3_224, 0x00000006UL)                                                           \
    X(MGF1_SHA3_256, 0x00000007UL)                                                           \
    X(MGF1_SHA3_384, 0x00000008UL)                                                           \
    X(MGF1_SHA3_512, 0x00000009UL)                                                           \
    /* CK_GENERATOR_FUNCTION: how a message function makes its IV or nonce */              \
    X(NO_GENERATE, 0x00000000UL)                                                             \
    X(GENERATE, 0x00000001UL)                                                                \
    X(GENERATE_COUNTER, 0x00000002UL)                                                        \
    X(GENERATE_RANDOM, 0x00000003UL)                                                         \
    X(GENERATE_COUNTER_XOR, 0x00000004UL)

/* ---- hardware features and hedging --------------------------------------- */

#define CK_CONSTANTS_CKH(X)                                                                  \
    /* CK_HW_FEATURE_TYPE */                                                               \
    X(MONOTONIC_COUNTER, 0x00000001UL)                                                       \
    X(CLOCK, 0x00000002UL)                                                                   \
    X(USER_INTERFACE, 0x00000003UL)                                                          \
    X(VENDOR_DEFINED, 0x80000000UL)                                                          \
    /* CK_HEDGE_TYPE of the 3.2 signature contexts */                                      \
    X(HEDGE_PREFERRED, 0x00000000UL)                                                         \
    X(HEDGE_REQUIRED, 0x00000001UL)                                                          \
    X(DETERMINISTIC_REQUIRED, 0x00000002UL)

/* ---- key types ----------------------------------------------------------- */

#define CK_CONSTANTS_CKK(X)                                                                  \
    X(RSA, 0x00000000UL)                                                                     \
    X(DSA, 0x00000001UL)                                                                     \
    X(DH, 0x00000002UL)                                                                      \
    X(EC, 0x00000003UL)                                                                      \
    X(ECDSA, 0x00000003UL)                                                                   \
    X(X9_42_DH, 0x00000004UL)                                                                \
    X(KEA, 0x00000005UL)                                                                     \
    X(GENERIC_SECRET, 0x00000010UL)                                                          \
    X(RC2, 0x00000011UL)                                                                     \
    X(RC4, 0x00000012UL)                                                                     \
    X(DES, 0x00000013UL)                                                                     \
    X(DES2, 0x00000014UL)                                                                    \
    X(DES3, 0x00000015UL)                                                                    \
    X(CAST, 0x00000016UL)                                                                    \
    X(CAST3, 0x00000017UL)                                                                   \
    X(CAST128, 0x00000018UL)                                                                 \
    X(CAST5, 0x00000018UL)                                                                   \
    X(RC5, 0x00000019UL)                                                                     \
    X(IDEA, 0x0000001AUL)                                                                    \
    X(SKIPJACK, 0x0000001BUL)                                                                \
    X(BATON, 0x0000001CUL)                                                                   \
    X(JUNIPER, 0x0000001DUL)                                                                 \
    X(CDMF, 0x0000001EUL)                                                                    \
    X(AES, 0x0000001FUL)                                                                     \
    X(BLOWFISH, 0x00000020UL)                                                                \
    X(TWOFISH, 0x00000021UL)                                                                 \
    X(SECURID, 0x00000022UL)                                                                 \
    X(HOTP, 0x00000023UL)                                                                    \
    X(ACTI, 0x00000024UL)                                                                    \
    X(CAMELLIA, 0x00000025UL)                                                                \
    X(ARIA, 0x00000026UL)                                                                    \
    X(MD5_HMAC, 0x00000027UL)                                                                \
    X(SHA_1_HMAC, 0x00000028UL)                                                              \
    X(RIPEMD128_HMAC, 0x00000029UL)                                                          \
    X(RIPEMD160_HMAC, 0x0000002AUL)                                                          \
    X(SHA256_HMAC, 0x0000002BUL)                                                             \
    X(SHA384_HMAC, 0x0000002CUL)                                                             \
    X(SHA512_HMAC, 0x0000002DUL)                                                             \
    X(SHA224_HMAC, 0x0000002EUL)                                                             \
    X(SEED, 0x0000002FUL)                                                                    \
    X(GOSTR3410, 0x00000030UL)                                                               \
    X(GOSTR3411, 0x00000031UL)                                                               \
    X(GOST28147, 0x00000032UL)                                                               \
    X(CHACHA20, 0x00000033UL)                                                                \
    X(POLY1305, 0x00000034UL)                                                                \
    X(AES_XTS, 0x00000035UL)                                                                 \
    X(SHA3_224_HMAC, 0x00000036UL)                                                           \
    X(SHA3_256_HMAC, 0x00000037UL)                                                           \
    X(SHA3_384_HMAC, 0x00000038UL)                                                           \
    X(SHA3_512_HMAC, 0x00000039UL)                                                           \
    X(BLAKE2B_160_HMAC, 0x0000003AUL)                                                        \
    X(BLAKE2B_256_HMAC, 0x0000003BUL)                                                        \
    X(BLAKE2B_384_HMAC, 0x0000003CUL)                                                        \
    X(BLAKE2B_512_HMAC, 0x0000003DUL)                                                        \
    X(SALSA20, 0x0000003EUL)                                                                 \
    X(X2RATCHET, 0x0000003FUL)                                                               \
    X(EC_EDWARDS, 0x00000040UL)                                                              \
    X(EC_MONTGOMERY, 0x00000041UL)                                                           \
    X(HKDF, 0x00000042UL)                                                                    \
    X(SHA512_224_HMAC, 0x00000043UL)                                                         \
    X(SHA512_256_HMAC, 0x00000044UL)                                                         \
    X(SHA512_T_HMAC, 0x00000045UL)                                                           \
    X(HSS, 0x00000046UL)                                                                     \
    X(XMSS, 0x00000047UL)                                                                    \
    X(XMSSMT, 0x00000048UL)                                                                  \
    X(ML_KEM, 0x00000049UL)                                                                  \
    X(ML_DSA, 0x0000004AUL)                                                                  \
    X(SLH_DSA, 0x0000004BUL)                                                                 \
    X(VENDOR_DEFINED, 0x80000000UL)

/* ---- mechanism types, by value ------------------------------------------- */

#define CK_CONSTANTS_CKM(X)                                                                  \
    /* RSA */                                                                              \
    X(RSA_PKCS_KEY_PAIR_GEN, 0x00000000UL)                                                   \
    X(RSA_PKCS, 0x00000001UL)                                                                \
    X(RSA_9796, 0x00000002UL)                                                                \
    X(RSA_X_509, 0x00000003UL)                                                               \
    X(MD2_RSA_PKCS, 0x00000004UL)                                                            \
    X(MD5_RSA_PKCS, 0x00000005UL)                                                            \
    X(SHA1_RSA_PKCS, 0x00000006UL)                                                           \
    X(RIPEMD128_RSA_PKCS, 0x00000007UL)                                                      \
    X(RIPEMD160_RSA_PKCS, 0x00000008UL)                                                      \
    X(RSA_PKCS_OAEP, 0x00000009UL)                                                           \
    X(RSA_X9_31_KEY_PAIR_GEN, 0x0000000AUL)                                                  \
    X(RSA_X9_31, 0x0000000BUL)                                                               \
    X(SHA1_RSA_X9_31, 0x0000000CUL)                                                          \
    X(RSA_PKCS_PSS, 0x0000000DUL)                                                            \
    X(SHA1_RSA_PKCS_PSS, 0x0000000EUL)                                                       \
    /* ML-KEM (3.2) */                                                                     \
    X(ML_KEM_KEY_PAIR_GEN, 0x0000000FUL)                                                     \
    /* DSA */                                                                              \
    X(DSA_KEY_PAIR_GEN, 0x00000010UL)                                                        \
    X(DSA, 0x00000011UL)                                                                     \
    X(DSA_SHA1, 0x00000012UL)                                                                \
    X(DSA_SHA224, 0x00000013UL)                                                              \
    X(DSA_SHA256, 0x00000014UL)                                                              \
    X(DSA_SHA384, 0x00000015UL)                                                              \
    X(DSA_SHA512, 0x00000016UL)                                                              \
    X(ML_KEM, 0x00000017UL)                                                                  \
    X(DSA_SHA3_224, 0x00000018UL)                                                            \
    X(DSA_SHA3_256, 0x00000019UL)                                                            \
    X(DSA_SHA3_384, 0x0000001AUL)                                                            \
    X(DSA_SHA3_512, 0x0000001BUL)                                                            \
    /* ML-DSA (3.2) */                                                                     \
    X(ML_DSA_KEY_PAIR_GEN, 0x0000001CUL)                                                     \
    X(ML_DSA, 0x0000001DUL)                                                                  \
    X(HASH_ML_DSA, 0x0000001FUL)                                                             \
    /* PKCS #3 Diffie-Hellman */                                                           \
    X(DH_PKCS_KEY_PAIR_GEN, 0x00000020UL)                                                    \
    X(DH_PKCS_DERIVE, 0x00000021UL)                                                          \
    X(HASH_ML_DSA_SHA224, 0x00000023UL)                                                      \
    X(HASH_ML_DSA_SHA256, 0x00000024UL)                                                      \
    X(HASH_ML_DSA_SHA384, 0x00000025UL)                                                      \
    X(HASH_ML_DSA_SHA512, 0x00000026UL)                                                      \
    X(HASH_ML_DSA_SHA3_224, 0x00000027UL)                                                    \
    X(HASH_ML_DSA_SHA3_256, 0x00000028UL)                                                    \
    X(HASH_ML_DSA_SHA3_384, 0x00000029UL)                                                    \
    X(HASH_ML_DSA_SHA3_512, 0x0000002AUL)                                                    \
    X(HASH_ML_DSA_SHAKE128, 0x0000002BUL)                                                    \
    X(HASH_ML_DSA_SHAKE256, 0x0000002CUL)                                                    \
    /* SLH-DSA (3.2) */                                                                    \
    X(SLH_DSA_KEY_PAIR_GEN, 0x0000002DUL)                                                    \
    X(SLH_DSA, 0x0000002EUL)                                                                 \
    /* X9.42 Diffie-Hellman */                                                             \
    X(X9_42_DH_KEY_PAIR_GEN, 0x00000030UL)                                                   \
    X(X9_42_DH_DERIVE, 0x00000031UL)                                                         \
    X(X9_42_DH_HYBRID_DERIVE, 0x00000032UL)                                                  \
    X(X9_42_MQV_DERIVE, 0x00000033UL)                                                        \
    X(HASH_SLH_DSA, 0x00000034UL)                                                            \
    X(HASH_SLH_DSA_SHA224, 0x00000036UL)                                                     \
    X(HASH_SLH_DSA_SHA256, 0x00000037UL)                                                     \
    X(HASH_SLH_DSA_SHA384, 0x00000038UL)                                                     \
    X(HASH_SLH_DSA_SHA512, 0x00000039UL)                                                     \
    X(HASH_SLH_DSA_SHA3_224, 0x0000003AUL)                                                   \
    X(HASH_SLH_DSA_SHA3_256, 0x0000003BUL)                                                   \
    X(HASH_SLH_DSA_SHA3_384, 0x0000003CUL)                                                   \
    X(HASH_SLH_DSA_SHA3_512, 0x0000003DUL)                                                   \
    X(HASH_SLH_DSA_SHAKE128, 0x0000003EUL)                                                   \
    X(HASH_SLH_DSA_SHAKE256, 0x0000003FUL)                                                   \
    /* RSA with SHA-2 and SHA-512/t */                                                     \
    X(SHA256_RSA_PKCS, 0x00000040UL)                                                         \
    X(SHA384_RSA_PKCS, 0x00000041UL)                                                         \
    X(SHA512_RSA_PKCS, 0x00000042UL)                                                         \
    X(SHA256_RSA_PKCS_PSS, 0x00000043UL)                                                     \
    X(SHA384_RSA_PKCS_PSS, 0x00000044UL)                                                     \
    X(SHA512_RSA_PKCS_PSS, 0x00000045UL)                                                     \
    X(SHA224_RSA_PKCS, 0x00000046UL)                                                         \
    X(SHA224_RSA_PKCS_PSS, 0x00000047UL)                                                     \
    X(SHA512_224, 0x00000048UL)                                                              \
    X(SHA512_224_HMAC, 0x00000049UL)                                                         \
    X(SHA512_224_HMAC_GENERAL, 0x0000004AUL)                                                 \
    X(SHA512_224_KEY_DERIVATION, 0x0000004BUL)                                               \
    X(SHA512_256, 0x0000004CUL)                                                              \
    X(SHA512_256_HMAC, 0x0000004DUL)                                                         \
    X(SHA512_256_HMAC_GENERAL, 0x0000004EUL)                                                 \
    X(SHA512_256_KEY_DERIVATION, 0x0000004FUL)                                               \
    X(SHA512_T, 0x00000050UL)                                                                \
    X(SHA512_T_HMAC, 0x00000051UL)                                                           \
    X(SHA512_T_HMAC_GENERAL, 0x00000052UL)                                                   \
    X(SHA512_T_KEY_DERIVATION, 0x00000053UL)                                                 \
    X(TLS12_EXTENDED_MASTER_KEY_DERIVE, 0x00000056UL)                                        \
    X(TLS12_EXTENDED_MASTER_KEY_DERIVE_DH, 0x00000057UL)                                     \
    /* RSA with SHA-3 */                                                                   \
    X(SHA3_256_RSA_PKCS, 0x00000060UL)                                                       \
    X(SHA3_384_RSA_PKCS, 0x00000061UL)                                                       \
    X(SHA3_512_RSA_PKCS, 0x00000062UL)                                                       \
    X(SHA3_256_RSA_PKCS_PSS, 0x00000063UL)                                                   \
    X(SHA3_384_RSA_PKCS_PSS, 0x00000064UL)                                                   \
    X(SHA3_512_RSA_PKCS_PSS, 0x00000065UL)                                                   \
    X(SHA3_224_RSA_PKCS, 0x00000066UL)                                                       \
    X(SHA3_224_RSA_PKCS_PSS, 0x00000067UL)                                                   \
    /* RC2, RC4, DES, triple DES, CDMF */                                                  \
    X(RC2_KEY_GEN, 0x00000100UL)                                                             \
    X(RC2_ECB, 0x00000101UL)                                                                 \
    X(RC2_CBC, 0x00000102UL)                                                                 \
    X(RC2_MAC, 0x00000103UL)                                                                 \
    X(RC2_MAC_GENERAL, 0x00000104UL)                                                         \
    X(RC2_CBC_PAD, 0x00000105UL)                                                             \
    X(RC4_KEY_GEN, 0x00000110UL)                                                             \
    X(RC4, 0x00000111UL)                                                                     \
    X(DES_KEY_GEN, 0x00000120UL)                                                             \
    X(DES_ECB, 0x00000121UL)                                                                 \
    X(DES_CBC, 0x00000122UL)                                                                 \
    X(DES_MAC, 0x00000123UL)                                                                 \
    X(DES_MAC_GENERAL, 0x00000124UL)                                                         \
    X(DES_CBC_PAD, 0x00000125UL)                                                             \
    X(DES2_KEY_GEN, 0x00000130UL)                                                            \
    X(DES3_KEY_GEN, 0x00000131UL)                                                            \
    X(DES3_ECB, 0x00000132UL)                                                                \
    X(DES3_CBC, 0x00000133UL)                                                                \
    X(DES3_MAC, 0x00000134UL)                                                                \
    X(DES3_MAC_GENERAL, 0x00000135UL)                                                        \
    X(DES3_CBC_PAD, 0x00000136UL)                                                            \
    X(DES3_CMAC_GENERAL, 0x00000137UL)                                                       \
    X(DES3_CMAC, 0x00000138UL)                                                               \
    X(CDMF_KEY_GEN, 0x00000140UL)                                                            \
    X(CDMF_ECB, 0x00000141UL)                                                                \
    X(CDMF_CBC, 0x00000142UL)                                                                \
    X(CDMF_MAC, 0x00000143UL)                                                                \
    X(CDMF_MAC_GENERAL, 0x00000144UL)                                                        \
    X(CDMF_CBC_PAD, 0x00000145UL)                                                            \
    X(DES_OFB64, 0x00000150UL)                                                               \
    X(DES_OFB8, 0x00000151UL)                                                                \
    X(DES_CFB64, 0x00000152UL)                                                               \
    X(DES_CFB8, 0x00000153UL)                                                                \
    /* Digests and HMACs */                                                                \
    X(MD2, 0x00000200UL)                                                                     \
    X(MD2_HMAC, 0x00000201UL)                                                                \
    X(MD2_HMAC_GENERAL, 0x00000202UL)                                                        \
    X(MD5, 0x00000210UL)                                                                     \
    X(MD5_HMAC, 0x00000211UL)                                                                \
    X(MD5_HMAC_GENERAL, 0x00000212UL)                                                        \
    X(SHA_1, 0x00000220UL)                                                                   \
    X(SHA_1_HMAC, 0x00000221UL)                                                              \
    X(SHA_1_HMAC_GENERAL, 0x00000222UL)                                                      \
    X(RIPEMD128, 0x00000230UL)                                                               \
    X(RIPEMD128_HMAC, 0x00000231UL)                                                          \
    X(RIPEMD128_HMAC_GENERAL, 0x00000232UL)                                                  \
    X(RIPEMD160, 0x00000240UL)                                                               \
    X(RIPEMD160_HMAC, 0x00000241UL)                                                          \
    X(RIPEMD160_HMAC_GENERAL, 0x00000242UL)                                                  \
    X(SHA256, 0x00000250UL)                                                                  \
    X(SHA256_HMAC, 0x00000251UL)                                                             \
    X(SHA256_HMAC_GENERAL, 0x00000252UL)                                                     \
    X(SHA224, 0x00000255UL)                                                                  \
    X(SHA224_HMAC, 0x00000256UL)                                                             \
    X(SHA224_HMAC_GENERAL, 0x00000257UL)                                                     \
    X(SHA384, 0x00000260UL)                                                                  \
    X(SHA384_HMAC, 0x00000261UL)                                                             \
    X(SHA384_HMAC_GENERAL, 0x00000262UL)                                                     \
    X(SHA512, 0x00000270UL)                                                                  \
    X(SHA512_HMAC, 0x00000271UL)                                                             \
    X(SHA512_HMAC_GENERAL, 0x00000272UL)                                                     \
    /* One-time passwords */                                                               \
    X(SECURID_KEY_GEN, 0x00000280UL)                                                         \
    X(SECURID, 0x00000282UL)                                                                 \
    X(HOTP_KEY_GEN, 0x00000290UL)                                                            \
    X(HOTP, 0x00000291UL)                                                                    \
    X(ACTI, 0x000002A0UL)                                                                    \
    X(ACTI_KEY_GEN, 0x000002A1UL)                                                            \
    /* SHA-3 */                                                                            \
    X(SHA3_256, 0x000002B0UL)                                                                \
    X(SHA3_256_HMAC, 0x000002B1UL)                                                           \
    X(SHA3_256_HMAC_GENERAL, 0x000002B2UL)                                                   \
    X(SHA3_256_KEY_GEN, 0x000002B3UL)                                                        \
    X(SHA3_224, 0x000002B5UL)                                                                \
    X(SHA3_224_HMAC, 0x000002B6UL)                                                           \
    X(SHA3_224_HMAC_GENERAL, 0x000002B7UL)                                                   \
    X(SHA3_224_KEY_GEN, 0x000002B8UL)                                                        \
    X(SHA3_384, 0x000002C0UL)                                                                \
    X(SHA3_384_HMAC, 0x000002C1UL)                                                           \
    X(SHA3_384_HMAC_GENERAL, 0x000002C2UL)                                                   \
    X(SHA3_384_KEY_GEN, 0x000002C3UL)                                                        \
    X(SHA3_512, 0x000002D0UL)                                                                \
    X(SHA3_512_HMAC, 0x000002D1UL)                                                           \
    X(SHA3_512_HMAC_GENERAL, 0x000002D2UL)                                                   \
    X(SHA3_512_KEY_GEN, 0x000002D3UL)                                                        \
    /* CAST, CAST3, CAST-128 (CAST5), RC5, IDEA */                                         \
    X(CAST_KEY_GEN, 0x00000300UL)                                                            \
    X(CAST_ECB, 0x00000301UL)                                                                \
    X(CAST_CBC, 0x00000302UL)                                                                \
    X(CAST_MAC, 0x00000303UL)                                                                \
    X(CAST_MAC_GENERAL, 0x00000304UL)                                                        \
    X(CAST_CBC_PAD, 0x00000305UL)                                                            \
    X(CAST3_KEY_GEN, 0x00000310UL)                                                           \
    X(CAST3_ECB, 0x00000311UL)                                                               \
    X(CAST3_CBC, 0x00000312UL)                                                               \
    X(CAST3_MAC, 0x00000313UL)                                                               \
    X(CAST3_MAC_GENERAL, 0x00000314UL)                                                       \
    X(CAST3_CBC_PAD, 0x00000315UL)                                                           \
    X(CAST128_KEY_GEN, 0x00000320UL)                                                         \
    X(CAST5_KEY_GEN, 0x00000320UL)                                                           \
    X(CAST128_ECB, 0x00000321UL)                                                             \
    X(CAST5_ECB, 0x00000321UL)                                                               \
    X(CAST128_CBC, 0x00000322UL)                                                             \
    X(CAST5_CBC, 0x00000322UL)                                                               \
    X(CAST128_MAC, 0x00000323UL)                                                             \
    X(CAST5_MAC, 0x00000323UL)                                                               \
    X(CAST128_MAC_GENERAL, 0x00000324UL)                                                     \
    X(CAST5_MAC_GENERAL, 0x00000324UL)                                                       \
    X(CAST128_CBC_PAD, 0x00000325UL)                                                         \
    X(CAST5_CBC_PAD, 0x00000325UL)                                                           \
    X(RC5_KEY_GEN, 0x00000330UL)                                                             \
    X(RC5_ECB, 0x00000331UL)                                                                 \
    X(RC5_CBC, 0x00000332UL)                                                                 \
    X(RC5_MAC, 0x00000333UL)                                                                 \
    X(RC5_MAC_GENERAL, 0x00000334UL)                                                         \
    X(RC5_CBC_PAD, 0x00000335UL)                                                             \
    X(IDEA_KEY_GEN, 0x00000340UL)                                                            \
    X(IDEA_ECB, 0x00000341UL)                                                                \
    X(IDEA_CBC, 0x00000342UL)                                                                \
    X(IDEA_MAC, 0x00000343UL)                                                                \
    X(IDEA_MAC_GENERAL, 0x00000344UL)                                                        \
    X(IDEA_CBC_PAD, 0x00000345UL)                                                            \
    /* Generic secrets and the simple derivations */                                       \
    X(GENERIC_SECRET_KEY_GEN, 0x00000350UL)                                                  \
    X(CONCATENATE_BASE_AND_KEY, 0x00000360UL)                                                \
    X(CONCATENATE_BASE_AND_DATA, 0x00000362UL)                                               \
    X(CONCATENATE_DATA_AND_BASE, 0x00000363UL)                                               \
    X(XOR_BASE_AND_DATA, 0x00000364UL)                                                       \
    X(EXTRACT_KEY_FROM_KEY, 0x00000365UL)                                                    \
    /* SSL 3 and TLS 1.0/1.1 */                                                            \
    X(SSL3_PRE_MASTER_KEY_GEN, 0x00000370UL)                                                 \
    X(SSL3_MASTER_KEY_DERIVE, 0x00000371UL)                                                  \
    X(SSL3_KEY_AND_MAC_DERIVE, 0x00000372UL)                                                 \
    X(SSL3_MASTER_KEY_DERIVE_DH, 0x00000373UL)                                               \
    X(TLS_PRE_MASTER_KEY_GEN, 0x00000374UL)                                                  \
    X(TLS_MASTER_KEY_DERIVE, 0x00000375UL)                                                   \
    X(TLS_KEY_AND_MAC_DERIVE, 0x00000376UL)                                                  \
    X(TLS_MASTER_KEY_DERIVE_DH, 0x00000377UL)                                                \
    X(TLS_PRF, 0x00000378UL)                                                                 \
    X(SSL3_MD5_MAC, 0x00000380UL)                                                            \
    X(SSL3_SHA1_MAC, 0x00000381UL)                                                           \
    /* Key derivation by digesting */                                                      \
    X(MD5_KEY_DERIVATION, 0x00000390UL)                                                      \
    X(MD2_KEY_DERIVATION, 0x00000391UL)                                                      \
    X(SHA1_KEY_DERIVATION, 0x00000392UL)                                                     \
    X(SHA256_KEY_DERIVATION, 0x00000393UL)                                                   \
    X(SHA384_KEY_DERIVATION, 0x00000394UL)                                                   \
    X(SHA512_KEY_DERIVATION, 0x00000395UL)                                                   \
    X(SHA224_KEY_DERIVATION, 0x00000396UL)                                                   \
    X(SHA3_256_KEY_DERIVATION, 0x00000397UL)                                                 \
    X(SHA3_256_KEY_DERIVE, 0x00000397UL)                                                     \
    X(SHA3_224_KEY_DERIVATION, 0x00000398UL)                                                 \
    X(SHA3_224_KEY_DERIVE, 0x00000398UL)                                                     \
    X(SHA3_384_KEY_DERIVATION, 0x00000399UL)                                                 \
    X(SHA3_384_KEY_DERIVE, 0x00000399UL)                                                     \
    X(SHA3_512_KEY_DERIVATION, 0x0000039AUL)                                                 \
    X(SHA3_512_KEY_DERIVE, 0x0000039AUL)                                                     \
    X(SHAKE_128_KEY_DERIVATION, 0x0000039BUL)                                                \
    X(SHAKE_128_KEY_DERIVE, 0x0000039BUL)                                                    \
    X(SHAKE_256_KEY_DERIVATION, 0x0000039CUL)                                                \
    X(SHAKE_256_KEY_DERIVE, 0x0000039CUL)                                                    \
    /* Password-based encryption (PKCS #5 and #12) */                                      \
    X(PBE_MD2_DES_CBC, 0x000003A0UL)                                                         \
    X(PBE_MD5_DES_CBC, 0x000003A1UL)                                                         \
    X(PBE_MD5_CAST_CBC, 0x000003A2UL)                                                        \
    X(PBE_MD5_CAST3_CBC, 0x000003A3UL)                                                       \
    X(PBE_MD5_CAST128_CBC, 0x000003A4UL)                                                     \
    X(PBE_MD5_CAST5_CBC, 0x000003A4UL)                                                       \
    X(PBE_SHA1_CAST128_CBC, 0x000003A5UL)                                                    \
    X(PBE_SHA1_CAST5_CBC, 0x000003A5UL)                                                      \
    X(PBE_SHA1_RC4_128, 0x000003A6UL)                                                        \
    X(PBE_SHA1_RC4_40, 0x000003A7UL)                                                         \
    X(PBE_SHA1_DES3_EDE_CBC, 0x000003A8UL)                                                   \
    X(PBE_SHA1_DES2_EDE_CBC, 0x000003A9UL)                                                   \
    X(PBE_SHA1_RC2_128_CBC, 0x000003AAUL)                                                    \
    X(PBE_SHA1_RC2_40_CBC, 0x000003ABUL)                                                     \
    /* SP 800-108 key derivation (3.0) */                                                  \
    X(SP800_108_COUNTER_KDF, 0x000003ACUL)                                                   \
    X(SP800_108_FEEDBACK_KDF, 0x000003ADUL)                                                  \
    X(SP800_108_DOUBLE_PIPELINE_KDF, 0x000003AEUL)                                           \
    X(PKCS5_PBKD2, 0x000003B0UL)                                                             \
    X(PBA_SHA1_WITH_SHA1_HMAC, 0x000003C0UL)                                                 \
    /* WTLS and TLS 1.2 */                                                                 \
    X(WTLS_PRE_MASTER_KEY_GEN, 0x000003D0UL)                                                 \
    X(WTLS_MASTER_KEY_DERIVE, 0x000003D1UL)                                                  \
    X(WTLS_MASTER_KEY_DERIVE_DH_ECC, 0x000003D2UL)                                           \
    X(WTLS_PRF, 0x000003D3UL)                                                                \
    X(WTLS_SERVER_KEY_AND_MAC_DERIVE, 0x000003D4UL)                                          \
    X(WTLS_CLIENT_KEY_AND_MAC_DERIVE, 0x000003D5UL)                                          \
    X(TLS10_MAC_SERVER, 0x000003D6UL)                                                        \
    X(TLS10_MAC_CLIENT, 0x000003D7UL)                                                        \
    X(TLS12_MAC, 0x000003D8UL)                                                               \
    X(TLS12_KDF, 0x000003D9UL)                                                               \
    X(TLS12_MASTER_KEY_DERIVE, 0x000003E0UL)                                                 \
    X(TLS12_KEY_AND_MAC_DERIVE, 0x000003E1UL)                                                \
    X(TLS12_MASTER_KEY_DERIVE_DH, 0x000003E2UL)                                              \
    X(TLS12_KEY_SAFE_DERIVE, 0x000003E3UL)                                                   \
    X(TLS_MAC, 0x000003E4UL)                                                                 \
    X(TLS_KDF, 0x000003E5UL)                                                                 \
    X(KEY_WRAP_LYNKS, 0x00000400UL)                                                          \
    X(KEY_WRAP_SET_OAEP, 0x00000401UL)                                                       \
    X(CMS_SIG, 0x00000500UL)                                                                 \
    X(KIP_DERIVE, 0x00000510UL)                                                              \
    X(KIP_WRAP, 0x00000511UL)                                                                \
    X(KIP_MAC, 0x00000512UL)                                                                 \
    /* Camellia, ARIA, SEED */                                                             \
    X(CAMELLIA_KEY_GEN, 0x00000550UL)                                                        \
    X(CAMELLIA_ECB, 0x00000551UL)                                                            \
    X(CAMELLIA_CBC, 0x00000552UL)                                                            \
    X(CAMELLIA_MAC, 0x00000553UL)                                                            \
    X(CAMELLIA_MAC_GENERAL, 0x00000554UL)                                                    \
    X(CAMELLIA_CBC_PAD, 0x00000555UL)                                                        \
    X(CAMELLIA_ECB_ENCRYPT_DATA, 0x00000556UL)                                               \
    X(CAMELLIA_CBC_ENCRYPT_DATA, 0x00000557UL)                                               \
    X(CAMELLIA_CTR, 0x00000558UL)                                                            \
    X(ARIA_KEY_GEN, 0x00000560UL)                                                            \
    X(ARIA_ECB, 0x00000561UL)                                                                \
    X(ARIA_CBC, 0x00000562UL)                                                                \
    X(ARIA_MAC, 0x00000563UL)                                                                \
    X(ARIA_MAC_GENERAL, 0x00000564UL)                                                        \
    X(ARIA_CBC_PAD, 0x00000565UL)                                                            \
    X(ARIA_ECB_ENCRYPT_DATA, 0x00000566UL)                                                   \
    X(ARIA_CBC_ENCRYPT_DATA, 0x00000567UL)                                                   \
    X(SEED_KEY_GEN, 0x00000650UL)                                                            \
    X(SEED_ECB, 0x00000651UL)                                                                \
    X(SEED_CBC, 0x00000652UL)                                                                \
    X(SEED_MAC, 0x00000653UL)                                                                \
    X(SEED_MAC_GENERAL, 0x00000654UL)                                                        \
    X(SEED_CBC_PAD, 0x00000655UL)                                                            \
    X(SEED_ECB_ENCRYPT_DATA, 0x00000656UL)                                                   \
    X(SEED_CBC_ENCRYPT_DATA, 0x00000657UL)                                                   \
    /* SKIPJACK, KEA, FORTEZZA, BATON */                                                   \
    X(SKIPJACK_KEY_GEN, 0x00001000UL)                                                        \
    X(SKIPJACK_ECB64, 0x00001001UL)                                                          \
    X(SKIPJACK_CBC64, 0x00001002UL)                                                          \
    X(SKIPJACK_OFB64, 0x00001003UL)                                                          \
    X(SKIPJACK_CFB64, 0x00001004UL)                                                          \
    X(SKIPJACK_CFB32, 0x00001005UL)                                                          \
    X(SKIPJACK_CFB16, 0x00001006UL)                                                          \
    X(SKIPJACK_CFB8, 0x00001007UL)                                                           \
    X(SKIPJACK_WRAP, 0x00001008UL)                                                           \
    X(SKIPJACK_PRIVATE_WRAP, 0x00001009UL)                                                   \
    X(SKIPJACK_RELAYX, 0x0000100AUL)                                                         \
    X(KEA_KEY_PAIR_GEN, 0x00001010UL)                                                        \
    X(KEA_KEY_DERIVE, 0x00001011UL)                                                          \
    X(KEA_DERIVE, 0x00001012UL)                                                              \
    X(FORTEZZA_TIMESTAMP, 0x00001020UL)                                                      \
    X(BATON_KEY_GEN, 0x00001030UL)                                                           \
    X(BATON_ECB128, 0x00001031UL)                                                            \
    X(BATON_ECB96, 0x00001032UL)                                                             \
    X(BATON_CBC128, 0x00001033UL)                                                            \
    X(BATON_COUNTER, 0x00001034UL)                                                           \
    X(BATON_SHUFFLE, 0x00001035UL)                                                           \
    X(BATON_WRAP, 0x00001036UL)                                                              \
    /* Elliptic curves */                                                                  \
    X(EC_KEY_PAIR_GEN, 0x00001040UL)                                                         \
    X(ECDSA_KEY_PAIR_GEN, 0x00001040UL)                                                      \
    X(ECDSA, 0x00001041UL)                                                                   \
    X(ECDSA_SHA1, 0x00001042UL)                                                              \
    X(ECDSA_SHA224, 0x00001043UL)                                                            \
    X(ECDSA_SHA256, 0x00001044UL)                                                            \
    X(ECDSA_SHA384, 0x00001045UL)                                                            \
    X(ECDSA_SHA512, 0x00001046UL)                                                            \
    X(ECDSA_SHA3_224, 0x00001047UL)                                                          \
    X(ECDSA_SHA3_256, 0x00001048UL)                                                          \
    X(ECDSA_SHA3_384, 0x00001049UL)                                                          \
    X(ECDSA_SHA3_512, 0x0000104AUL)                                                          \
    X(ECDH1_DERIVE, 0x00001050UL)                                                            \
    X(ECDH1_COFACTOR_DERIVE, 0x00001051UL)                                                   \
    X(ECMQV_DERIVE, 0x00001052UL)                                                            \
    X(ECDH_AES_KEY_WRAP, 0x00001053UL)                                                       \
    X(RSA_AES_KEY_WRAP, 0x00001054UL)                                                        \
    X(EC_EDWARDS_KEY_PAIR_GEN, 0x00001055UL)                                                 \
    X(EC_MONTGOMERY_KEY_PAIR_GEN, 0x00001056UL)                                              \
    X(EDDSA, 0x00001057UL)                                                                   \
    /* JUNIPER, FASTHASH */                                                                \
    X(JUNIPER_KEY_GEN, 0x00001060UL)                                                         \
    X(JUNIPER_ECB128, 0x00001061UL)                                                          \
    X(JUNIPER_CBC128, 0x00001062UL)                                                          \
    X(JUNIPER_COUNTER, 0x00001063UL)                                                         \
    X(JUNIPER_SHUFFLE, 0x00001064UL)                                                         \
    X(JUNIPER_WRAP, 0x00001065UL)                                                            \
    X(FASTHASH, 0x00001070UL)                                                                \
    X(AES_XTS, 0x00001071UL)                                                                 \
    X(AES_XTS_KEY_GEN, 0x00001072UL)                                                         \
    /* AES */                                                                              \
    X(AES_KEY_GEN, 0x00001080UL)                                                             \
    X(AES_ECB, 0x00001081UL)                                                                 \
    X(AES_CBC, 0x00001082UL)                                                                 \
    X(AES_MAC, 0x00001083UL)                                                                 \
    X(AES_MAC_GENERAL, 0x00001084UL)                                                         \
    X(AES_CBC_PAD, 0x00001085UL)                                                             \
    X(AES_CTR, 0x00001086UL)                                                                 \
    X(AES_GCM, 0x00001087UL)                                                                 \
    X(AES_CCM, 0x00001088UL)                                                                 \
    X(AES_CTS, 0x00001089UL)                                                                 \
    X(AES_CMAC, 0x0000108AUL)                                                                \
    X(AES_CMAC_GENERAL, 0x0000108BUL)                                                        \
    X(AES_XCBC_MAC, 0x0000108CUL)                                                            \
    X(AES_XCBC_MAC_96, 0x0000108DUL)                                                         \
    X(AES_GMAC, 0x0000108EUL)                                                                \
    /* Blowfish, Twofish */                                                                \
    X(BLOWFISH_KEY_GEN, 0x00001090UL)                                                        \
    X(BLOWFISH_CBC, 0x00001091UL)                                                            \
    X(TWOFISH_KEY_GEN, 0x00001092UL)                                                         \
    X(TWOFISH_CBC, 0x00001093UL)                                                             \
    X(BLOWFISH_CBC_PAD, 0x00001094UL)                                                        \
    X(TWOFISH_CBC_PAD, 0x00001095UL)                                                         \
    /* Key derivation by encrypting data */                                                \
    X(DES_ECB_ENCRYPT_DATA, 0x00001100UL)                                                    \
    X(DES_CBC_ENCRYPT_DATA, 0x00001101UL)                                                    \
    X(DES3_ECB_ENCRYPT_DATA, 0x00001102UL)                                                   \
    X(DES3_CBC_ENCRYPT_DATA, 0x00001103UL)                                                   \
    X(AES_ECB_ENCRYPT_DATA, 0x00001104UL)                                                    \
    X(AES_CBC_ENCRYPT_DATA, 0x00001105UL)                                                    \
    /* GOST */                                                                             \
    X(GOSTR3410_KEY_PAIR_GEN, 0x00001200UL)                                                  \
    X(GOSTR3410, 0x00001201UL)                                                               \
    X(GOSTR3410_WITH_GOSTR3411, 0x00001202UL)                                                \
    X(GOSTR3410_KEY_WRAP, 0x00001203UL)                                                      \
    X(GOSTR3410_DERIVE, 0x00001204UL)                                                        \
    X(GOSTR3411, 0x00001210UL)                                                               \
    X(GOSTR3411_HMAC, 0x00001211UL)                                                          \
    X(GOST28147_KEY_GEN, 0x00001220UL)                                                       \
    X(GOST28147_ECB, 0x00001221UL)                                                           \
    X(GOST28147, 0x00001222UL)                                                               \
    X(GOST28147_MAC, 0x00001223UL)                                                           \
    X(GOST28147_KEY_WRAP, 0x00001224UL)                                                      \
    /* ChaCha20 and Poly1305 (3.0) */                                                      \
    X(CHACHA20_KEY_GEN, 0x00001225UL)                                                        \
    X(CHACHA20, 0x00001226UL)                                                                \
    X(POLY1305_KEY_GEN, 0x00001227UL)                                                        \
    X(POLY1305, 0x00001228UL)                                                                \
    X(EC_KEY_PAIR_GEN_W_EXTRA_BITS, 0x0000140BUL)                                            \
    /* Domain parameter generation */                                                      \
    X(DSA_PARAMETER_GEN, 0x00002000UL)                                                       \
    X(DH_PKCS_PARAMETER_GEN, 0x00002001UL)                                                   \
    X(X9_42_DH_PARAMETER_GEN, 0x00002002UL)                                                  \
    X(DSA_PROBABILISTIC_PARAMETER_GEN, 0x00002003UL)                                         \
    X(DSA_PROBABLISTIC_PARAMETER_GEN, 0x00002003UL)                                          \
    X(DSA_SHAWE_TAYLOR_PARAMETER_GEN, 0x00002004UL)                                          \
    X(DSA_FIPS_G_GEN, 0x00002005UL)                                                          \
    /* AES feedback modes and key wrapping */                                              \
    X(AES_OFB, 0x00002104UL)                                                                 \
    X(AES_CFB64, 0x00002105UL)                                                               \
    X(AES_CFB8, 0x00002106UL)                                                                \
    X(AES_CFB128, 0x00002107UL)                                                              \
    X(AES_CFB1, 0x00002108UL)                                                                \
    X(AES_KEY_WRAP, 0x00002109UL)                                                            \
    X(AES_KEY_WRAP_PAD, 0x0000210AUL)                                                        \
    X(AES_KEY_WRAP_KWP, 0x0000210BUL)                                                        \
    X(AES_KEY_WRAP_PKCS7, 0x0000210CUL)                                                      \
    /* TPM 1.1 RSA */                                                                      \
    X(RSA_PKCS_TPM_1_1, 0x00004001UL)                                                        \
    X(RSA_PKCS_OAEP_TPM_1_1, 0x00004002UL)                                                   \
    /* HMAC key generation, BLAKE2b, the 3.0 stream ciphers and protocols */               \
    X(SHA_1_KEY_GEN, 0x00004003UL)                                                           \
    X(SHA224_KEY_GEN, 0x00004004UL)                                                          \
    X(SHA256_KEY_GEN, 0x00004005UL)                                                          \
    X(SHA384_KEY_GEN, 0x00004006UL)                                                          \
    X(SHA512_KEY_GEN, 0x00004007UL)                                                          \
    X(SHA512_224_KEY_GEN, 0x00004008UL)                                                      \
    X(SHA512_256_KEY_GEN, 0x00004009UL)                                                      \
    X(SHA512_T_KEY_GEN, 0x0000400AUL)                                                        \
    X(NULL, 0x0000400BUL)                                                                    \
    X(BLAKE2B_160, 0x0000400CUL)                                                             \
    X(BLAKE2B_160_HMAC, 0x0000400DUL)                                                        \
    X(BLAKE2B_160_HMAC_GENERAL, 0x0000400EUL)                                                \
    X(BLAKE2B_160_KEY_DERIVE, 0x0000400FUL)                                                  \
    X(BLAKE2B_160_KEY_GEN, 0x00004010UL)                                                     \
    X(BLAKE2B_256, 0x00004011UL)                                                             \
    X(BLAKE2B_256_HMAC, 0x00004012UL)                                                        \
    X(BLAKE2B_256_HMAC_GENERAL, 0x00004013UL)                                                \
    X(BLAKE2B_256_KEY_DERIVE, 0x00004014UL)                                                  \
    X(BLAKE2B_256_KEY_GEN, 0x00004015UL)                                                     \
    X(BLAKE2B_384, 0x00004016UL)                                                             \
    X(BLAKE2B_384_HMAC, 0x00004017UL)                                                        \
    X(BLAKE2B_384_HMAC_GENERAL, 0x00004018UL)                                                \
    X(BLAKE2B_384_KEY_DERIVE, 0x00004019UL)                                                  \
    X(BLAKE2B_384_KEY_GEN, 0x0000401AUL)                                                     \
    X(BLAKE2B_512, 0x0000401BUL)                                                             \
    X(BLAKE2B_512_HMAC, 0x0000401CUL)                                                        \
    X(BLAKE2B_512_HMAC_GENERAL, 0x0000401DUL)                                                \
    X(BLAKE2B_512_KEY_DERIVE, 0x0000401EUL)                                                  \
    X(BLAKE2B_512_KEY_GEN, 0x0000401FUL)                                                     \
    X(SALSA20, 0x00004020UL)                                                                 \
    X(CHACHA20_POLY1305, 0x00004021UL)                                                       \
    X(SALSA20_POLY1305, 0x00004022UL)                                                        \
    X(X3DH_INITIALIZE, 0x00004023UL)                                                         \
    X(X3DH_RESPOND, 0x00004024UL)                                                            \
    X(X2RATCHET_INITIALIZE, 0x00004025UL)                                                    \
    X(X2RATCHET_RESPOND, 0x00004026UL)                                                       \
    X(X2RATCHET_ENCRYPT, 0x00004027UL)                                                       \
    X(X2RATCHET_DECRYPT, 0x00004028UL)                                                       \
    X(XEDDSA, 0x00004029UL)                                                                  \
    X(HKDF_DERIVE, 0x0000402AUL)                                                             \
    X(HKDF_DATA, 0x0000402BUL)                                                               \
    X(HKDF_KEY_GEN, 0x0000402CUL)                                                            \
    X(SALSA20_KEY_GEN, 0x0000402DUL)                                                         \
    X(IKE2_PRF_PLUS_DERIVE, 0x0000402EUL)                                                    \
    X(IKE_PRF_DERIVE, 0x0000402FUL)                                                          \
    X(IKE1_PRF_DERIVE, 0x00004030UL)                                                         \
    X(IKE1_EXTENDED_DERIVE, 0x00004031UL)                                                    \
    /* Stateful hash-based signatures, and the 3.2 additions */                           \
    X(HSS_KEY_PAIR_GEN, 0x00004032UL)                                                        \
    X(HSS, 0x00004033UL)                                                                     \
    X(XMSS_KEY_PAIR_GEN, 0x00004034UL)                                                       \
    X(XMSSMT_KEY_PAIR_GEN, 0x00004035UL)                                                     \
    X(XMSS, 0x00004036UL)                                                                    \
    X(XMSSMT, 0x00004037UL)                                                                  \
    X(ECDH_X_AES_KEY_WRAP, 0x00004038UL)                                                     \
    X(ECDH_COF_AES_KEY_WRAP, 0x00004039UL)                                                   \
    X(PUB_KEY_FROM_PRIV_KEY, 0x0000403AUL)                                                   \
    X(VENDOR_DEFINED, 0x80000000UL)

/* ---- notifications ------------------------------------------------------- */

#define CK_CONSTANTS_CKN(X)                                                                  \
    X(SURRENDER, 0UL)                                                                        \
    X(OTP_CHANGED, 1UL)

/* ---- object classes ------------------------------------------------------ */

#define CK_CONSTANTS_CKO(X)                                                                  \
    X(DATA, 0x00000000UL)                                                                    \
    X(CERTIFICATE, 0x00000001UL)                                                             \
    X(PUBLIC_KEY, 0x00000002UL)                                                              \
    X(PRIVATE_KEY, 0x00000003UL)                                                             \
    X(SECRET_KEY, 0x00000004UL)                                                              \
    X(HW_FEATURE, 0x00000005UL)                                                              \
    X(DOMAIN_PARAMETERS, 0x00000006UL)                                                       \
    X(MECHANISM, 0x00000007UL)                                                               \
    X(OTP_KEY, 0x00000008UL)                                                                 \
    X(PROFILE, 0x00000009UL)                                                                 \
    X(VALIDATION, 0x0000000AUL)                                                              \
    X(TRUST, 0x0000000BUL)                                                                   \
    X(VENDOR_DEFINED, 0x80000000UL)

/* ---- profiles, pseudo-random functions, parameter sets ------------------- */

#define CK_CONSTANTS_CKP(X)                                                                  \
    /* CK_PROFILE_ID */                                                                    \
    X(INVALID_ID, 0x00000000UL)                                                              \
    X(BASELINE_PROVIDER, 0x00000001UL)                                                       \
    X(EXTENDED_PROVIDER, 0x00000002UL)                                                       \
    X(AUTHENTICATION_TOKEN, 0x00000003UL)                                                    \
    X(PUBLIC_CERTIFICATES_TOKEN, 0x00000004UL)                                               \
    X(COMPLETE_PROVIDER, 0x00000005UL)                                                       \
    X(HKDF_TLS_TOKEN, 0x00000006UL)                                                          \
    X(VENDOR_DEFINED, 0x80000000UL)                                                          \
    /* CK_PKCS5_PBKD2_PSEUDO_RANDOM_FUNCTION_TYPE */                                       \
    X(PKCS5_PBKD2_HMAC_SHA1, 0x00000001UL)                                                   \
    X(PKCS5_PBKD2_HMAC_GOSTR3411, 0x00000002UL)                                              \
    X(PKCS5_PBKD2_HMAC_SHA224, 0x00000003UL)                                                 \
    X(PKCS5_PBKD2_HMAC_SHA256, 0x00000004UL)                                                 \
    X(PKCS5_PBKD2_HMAC_SHA384, 0x00000005UL)                                                 \
    X(PKCS5_PBKD2_HMAC_SHA512, 0x00000006UL)                                                 \
    X(PKCS5_PBKD2_HMAC_SHA512_224, 0x00000007UL)                                             \
    X(PKCS5_PBKD2_HMAC_SHA512_256, 0x00000008UL)                                             \
    /* CK_ML_DSA_PARAMETER_SET_TYPE (3.2) */                                               \
    X(ML_DSA_44, 0x00000001UL)                                                               \
    X(ML_DSA_65, 0x00000002UL)                                                               \
    X(ML_DSA_87, 0x00000003UL)                                                               \
    /* CK_SLH_DSA_PARAMETER_SET_TYPE (3.2) */                                              \
    X(SLH_DSA_SHA2_128S, 0x00000001UL)                                                       \
    X(SLH_DSA_SHAKE_128S, 0x00000002UL)                                                      \
    X(SLH_DSA_SHA2_128F, 0x00000003UL)                                                       \
    X(SLH_DSA_SHAKE_128F, 0x00000004UL)                                                      \
    X(SLH_DSA_SHA2_192S, 0x00000005UL)                                                       \
    X(SLH_DSA_SHAKE_192S, 0x00000006UL)                                                      \
    X(SLH_DSA_SHA2_192F, 0x00000007UL)                                                       \
    X(SLH_DSA_SHAKE_192F, 0x00000008UL)                                                      \
    X(SLH_DSA_SHA2_256S, 0x00000009UL)                                                       \
    X(SLH_DSA_SHAKE_256S, 0x0000000AUL)                                                      \
    X(SLH_DSA_SHA2_256F, 0x0000000BUL)                                                       \
    X(SLH_DSA_SHAKE_256F, 0x0000000CUL)                                                      \
    /* CK_ML_KEM_PARAMETER_SET_TYPE (3.2) */                                               \
    X(ML_KEM_512, 0x00000001UL)                                                              \
    X(ML_KEM_768, 0x00000002UL)                                                              \
    X(ML_KEM_1024, 0x00000003UL)

/* ---- session states ------------------------------------------------------ */

#define CK_CONSTANTS_CKS(X)                                                                  \
    /* CK_STATE */                                                                         \
    X(RO_PUBLIC_SESSION, 0UL)                                                                \
    X(RO_USER_FUNCTIONS, 1UL)                                                                \
    X(RW_PUBLIC_SESSION, 2UL)                                                                \
    X(RW_USER_FUNCTIONS, 3UL)                                                                \
    X(RW_SO_FUNCTIONS, 4UL)                                                                  \
    /* CK_SESSION_VALIDATION_FLAGS_TYPE of C_GetSessionValidationFlags (3.2) */           \
    X(LAST_VALIDATION_OK, 1UL)

/* ---- trust values of trust objects (3.2) --------------------------------- */

#define CK_CONSTANTS_CKT(X)                                                                  \
    X(TRUST_UNKNOWN, 0x00000000UL)                                                           \
    X(TRUSTED, 0x00000001UL)                                                                 \
    X(TRUST_ANCHOR, 0x00000002UL)                                                            \
    X(NOT_TRUSTED, 0x00000003UL)                                                             \
    X(TRUST_MUST_VERIFY_TRUST, 0x00000004UL)

/* ---- user types ---------------------------------------------------------- */

#define CK_CONSTANTS_CKU(X)                                                                  \
    X(SO, 0UL)                                                                               \
    X(USER, 1UL)                                                                             \
    X(CONTEXT_SPECIFIC, 2UL)

/* ---- validation objects (3.2) -------------------------------------------- */

#define CK_CONSTANTS_CKV(X)                                                                  \
    /* CK_VALIDATION_TYPE */                                                               \
    X(TYPE_UNSPECIFIED, 0x00000000UL)                                                        \
    X(TYPE_SOFTWARE, 0x00000001UL)                                                           \
    X(TYPE_HARDWARE, 0x00000002UL)                                                           \
    X(TYPE_FIRMWARE, 0x00000003UL)                                                           \
    X(TYPE_HYBRID, 0x00000004UL)                                                             \
    /* CK_VALIDATION_AUTHORITY_TYPE */                                                     \
    X(AUTHORITY_TYPE_UNSPECIFIED, 0x00000000UL)                                              \
    X(AUTHORITY_TYPE_NIST_CMVP, 0x00000001UL)                                                \
    X(AUTHORITY_TYPE_COMMON_CRITERIA, 0x00000002UL)

/* ---- sources of OAEP encoding parameters and PBKDF2 salts ---------------- */

#define CK_CONSTANTS_CKZ(X)                                                                  \
    X(DATA_SPECIFIED, 0x00000001UL)                                                          \
    X(SALT_SPECIFIED, 0x00000001UL)

/* ---- one-time passwords -------------------------------------------------- */

#define CK_CONSTANTS_CK_OTP(X)                                                               \
    /* CK_OTP_PARAM_TYPE: what a CK_OTP_PARAM carries */                                   \
    X(VALUE, 0UL)                                                                            \
    X(PIN, 1UL)                                                                              \
    X(CHALLENGE, 2UL)                                                                        \
    X(TIME, 3UL)                                                                             \
    X(COUNTER, 4UL)                                                                          \
    X(FLAGS, 5UL)                                                                            \
    X(OUTPUT_LENGTH, 6UL)                                                                    \
    X(OUTPUT_FORMAT, 7UL)                                                                    \
    /* The values of CKA_OTP_FORMAT */                                                     \
    X(FORMAT_DECIMAL, 0UL)                                                                   \
    X(FORMAT_HEXADECIMAL, 1UL)                                                               \
    X(FORMAT_ALPHANUMERIC, 2UL)                                                              \
    X(FORMAT_BINARY, 3UL)                                                                    \
    /* The values of the CKA_OTP_*_REQUIREMENT attributes */                               \
    X(PARAM_IGNORED, 0UL)                                                                    \
    X(PARAM_OPTIONAL, 1UL)                                                                   \
    X(PARAM_MANDATORY, 2UL)

/* ---- SP 800-108 key derivation ------------------------------------------- */

#define CK_CONSTANTS_CK_SP800_108(X)                                                         \
    /* CK_PRF_DATA_TYPE: what a CK_PRF_DATA_PARAM carries */                               \
    X(ITERATION_VARIABLE, 0x00000001UL)                                                      \
    X(OPTIONAL_COUNTER, 0x00000002UL)                                                        \
    X(COUNTER, 0x00000002UL)                                                                 \
    X(DKM_LENGTH, 0x00000003UL)                                                              \
    X(BYTE_ARRAY, 0x00000004UL)                                                              \
    /* CK_SP800_108_DKM_LENGTH_METHOD */                                                   \
    X(DKM_LENGTH_SUM_OF_KEYS, 0x00000001UL)                                                  \
    X(DKM_LENGTH_SUM_OF_SEGMENTS, 0x00000002UL)

/* ---- the C++ constants --------------------------------------------------- */

/* One definition per name: a name written twice in a list fails to compile.
 * The names are pasted, never expanded, so a row name that is a macro
 * elsewhere (NULL, TRUE, DSA, ...) cannot change a constant. */
#define CK_DEFINE_CK(name, value, ...) constexpr CK_ULONG CK_##name = value;
/* Attribute types get their own type name, CK_ATTRIBUTE_TYPE, to match the type field of a
   template entry. The prefix keeps them apart from flags with the same row name: SIGN gives
   CKA_SIGN = 0x108 here and CKF_SIGN = 0x800 from the flag list. Types with the array bit must be
   compared whole: CKA_WRAP_TEMPLATE is 0x40000211, that is 0x40000000 | 0x211, and does not equal
   0x211. The bit alone does not prove nested attributes, since CKA_ALLOWED_MECHANISMS (0x40000600)
   carries it while its value is a list of mechanism types. */
#define CK_DEFINE_CKA(name, value, ...) constexpr CK_ATTRIBUTE_TYPE CKA_##name = value;
/* CKC_X_509 is 0, so a zero-filled certificate type means an X.509 certificate and not "none";
   code that must tell an absent type from a present one needs a separate mark. CKC_VENDOR_DEFINED
   (0x80000000) is the start of the range kept for vendors, so a provider may report a larger
   number that has no row here. Treat such a value as unknown instead of assuming that each type
   received is one of the listed names. */
#define CK_DEFINE_CKC(name, value, ...) constexpr CK_ULONG CKC_##name = value;
/* The row named NULL shows why the name must be an operand of the paste. The preprocessor does not
   expand an argument next to ##, so NULL becomes CKD_NULL even where a standard header has defined
   NULL as a macro. Handing the name through another macro that does not paste it would expand it
   first and spoil the result. Note also that CKD_NULL is 1, not 0: it is a real choice, meaning no
   derivation function is applied, and a parameter left at zero matches none of the listed
   functions. */
#define CK_DEFINE_CKD(name, value, ...) constexpr CK_ULONG CKD_##name = value;
/* Flags are declared as CK_FLAGS so that they combine with | in the flags fields. A combined value
   has a meaning only together with the record it came from, because the groups reuse bits. For
   example CKF_RW_SESSION | CKF_SERIAL_SESSION is 2 | 4 = 6, and the same 6 read as slot flags is
   CKF_REMOVABLE_DEVICE | CKF_HW_SLOT. The compiler sees one type for both and gives no warning.
   The rows for HKDF salt types are passed in a field of their own, ulSaltType, and not in a flags
   field. */
#define CK_DEFINE_CKF(name, value, ...) constexpr CK_FLAGS CKF_##name = value;
/* Two unrelated sets come out of this macro with the same type, so nothing stops a mask generation
   function from being passed where a generator function is expected: CKG_MGF1_SHA256 and
   CKG_GENERATE_COUNTER are both 2. Zero differs between the sets. It is CKG_NO_GENERATE for
   generator functions but matches no mask generation function. The MGF numbers do not follow
   digest size either, since SHA-224 is 5, after SHA-512 at 4, so do not work out a value from the
   digest length. */
#define CK_DEFINE_CKG(name, value, ...) constexpr CK_ULONG CKG_##name = value;
/* Hardware feature types and hedge types overlap: 1 is both CKH_MONOTONIC_COUNTER and
   CKH_HEDGE_REQUIRED, and 2 is both CKH_CLOCK and CKH_DETERMINISTIC_REQUIRED. Choose the group by
   the field the number was read from. A hedge field left at zero is a valid request,
   CKH_HEDGE_PREFERRED, whereas a hardware feature type of zero matches no row. CKH_VENDOR_DEFINED
   stands in the hardware feature group, so it does not announce a vendor range for hedge types. */
#define CK_DEFINE_CKH(name, value, ...) constexpr CK_ULONG CKH_##name = value;
/* Aliases make two constants with one value, which is legal because the names differ: CKK_EC and
   CKK_ECDSA are both 3, CKK_CAST128 and CKK_CAST5 are both 0x18. A switch may name just one of
   each pair, as two case labels with the same value do not compile. CKK_RSA is 0, so a zero-filled
   CK_KEY_TYPE already names a real key type and cannot stand for "not set". Key type numbers are
   also unrelated to mechanism numbers: CKK_AES is 0x1F, while CKM_AES_KEY_GEN is 0x1080. */
#define CK_DEFINE_CKK(name, value, ...) constexpr CK_KEY_TYPE CKK_##name = value;
/* Mechanism numbers do not tell the family by range, because later additions fill gaps between
   older ones: CKM_ML_KEM (0x17) lies between CKM_DSA_SHA512 (0x16) and CKM_DSA_SHA3_224 (0x18).
   Test for the exact constants instead of an interval. CKM_RSA_PKCS_KEY_PAIR_GEN is 0, so a
   zero-filled mechanism field is a real mechanism; the one called CKM_NULL is 0x400B. Aliases such
   as CKM_CAST128_CBC and CKM_CAST5_CBC (both 0x322) cannot both be case labels of one switch. */
#define CK_DEFINE_CKM(name, value, ...) constexpr CK_MECHANISM_TYPE CKM_##name = value;
/* CK_NOTIFICATION is the type of the event argument that a session's notification callback
   receives, so these constants compare with it directly. CKN_SURRENDER is 0, which makes a truth
   test on the event wrong: a callback has to compare with the named constant. This list has no
   vendor row, unlike the object classes and key types. It is also the shortest list to follow
   through the macros: its two rows become CKN_SURRENDER = 0 and CKN_OTP_CHANGED = 1. */
#define CK_DEFINE_CKN(name, value, ...) constexpr CK_NOTIFICATION CKN_##name = value;
/* CKO_DATA is 0, so a zero-filled class variable asks for data objects; it does not mean "any
   class". To search without regard to class, leave the CKA_CLASS attribute out of the template.
   Class and key type are two separate numbers that together describe a key: an AES key has class
   CKO_SECRET_KEY (4) and key type CKK_AES (0x1F), while an RSA pair has classes CKO_PUBLIC_KEY (2)
   and CKO_PRIVATE_KEY (3) with the shared key type CKK_RSA (0). */
#define CK_DEFINE_CKO(name, value, ...) constexpr CK_OBJECT_CLASS CKO_##name = value;
/* Five separate numberings share this prefix and type, each restarting near zero. The number 1
   alone is CKP_BASELINE_PROVIDER, CKP_PKCS5_PBKD2_HMAC_SHA1, CKP_ML_DSA_44, CKP_SLH_DSA_SHA2_128S
   and CKP_ML_KEM_512. A parameter set read from a key therefore means nothing until the key type
   is known. For the parameter sets and the PBKDF2 functions 0 matches no row, so an unset value
   can be recognised there; among profiles 0 is CKP_INVALID_ID. In the SLH-DSA group odd values use
   SHA2 and even ones SHAKE. */
#define CK_DEFINE_CKP(name, value, ...) constexpr CK_ULONG CKP_##name = value;
/* The variadic part matters here: these rows have a third column, and the dots take up the phrase,
   which the definition then drops. A comma inside a phrase does no harm, because commas within a
   string literal do not separate macro arguments. The constants have type CK_RV, the return type
   of the library's functions. Codes are numbers and not bit sets, so compare them whole:
   CKR_PIN_INVALID (0xA1) contains the bits of CKR_PIN_INCORRECT (0xA0), yet is a different result.
   Success is CKR_OK, 0, so a true value means failure. */
#define CK_DEFINE_CKR(name, value, ...) constexpr CK_RV CKR_##name = value;
/* Session states are ordinals, not bits: CKS_RW_USER_FUNCTIONS is 3, but it is not a union of
   states 1 and 2. Their order does carry something, since 0 and 1 are the read-only states and 2
   to 4 the read-write ones. CKS_LAST_VALIDATION_OK belongs to a different call and equals
   CKS_RO_USER_FUNCTIONS, both being 1, so never compare it with a session's state. Because 0 is
   CKS_RO_PUBLIC_SESSION, a zero-filled state looks like an open session with nobody logged in. */
#define CK_DEFINE_CKS(name, value, ...) constexpr CK_ULONG CKS_##name = value;
/* Do not use these values as a yes or no. CKT_NOT_TRUSTED is 3, so a truth test would accept an
   explicit refusal, and CKT_TRUST_MUST_VERIFY_TRUST (4) would pass as well. The numbers are not a
   scale either: the refusal at 3 lies above CKT_TRUST_ANCHOR at 2, so a test such as "at least
   CKT_TRUSTED" gives the same wrong answer. Compare with the exact constants meant. Zero is
   CKT_TRUST_UNKNOWN, which makes no statement in either direction. */
#define CK_DEFINE_CKT(name, value, ...) constexpr CK_ULONG CKT_##name = value;
/* CKU_SO is 0, so a zero-filled CK_USER_TYPE names the security officer and not an ordinary user;
   set the type explicitly before a login. CKU_CONTEXT_SPECIFIC (2) is not a third person. It is
   used to authenticate again for an operation already started with a key whose
   CKA_ALWAYS_AUTHENTICATE is true, so the operation has to be initialised before that login. These
   numbers are unrelated to the session states, where 2 is a public read-write session. */
#define CK_DEFINE_CKU(name, value, ...) constexpr CK_USER_TYPE CKU_##name = value;
/* The row names keep the words TYPE_ and AUTHORITY_TYPE_ because two enumerations share the prefix
   and both have an UNSPECIFIED row. Without those words the two rows would produce the same
   constant and stop the build. The values still overlap: 1 is CKV_TYPE_SOFTWARE in one set and
   CKV_AUTHORITY_TYPE_NIST_CMVP in the other. Read a number from CKA_VALIDATION_TYPE against the
   first set and one from CKA_VALIDATION_AUTHORITY_TYPE against the second. In both sets 0 means
   unspecified. */
#define CK_DEFINE_CKV(name, value, ...) constexpr CK_ULONG CKV_##name = value;
/* Both rows are 1, and they are not spellings of one idea: CKZ_DATA_SPECIFIED says where the OAEP
   encoding parameter comes from, CKZ_SALT_SPECIFIED where the PBKDF2 salt comes from. A reverse
   lookup that keeps the first row answers DATA_SPECIFIED even for a salt source, so a message
   about PBKDF2 has to pick the name by context. Zero is not listed, so a source field left
   zero-filled matches neither constant. */
#define CK_DEFINE_CKZ(name, value, ...) constexpr CK_ULONG CKZ_##name = value;
/* The macro's own name must end in exactly the spelling used in CK_NAMESPACES, since that spelling
   is pasted on to find it. The prefix in the constant is written out by hand, so it has to be kept
   the same by the author of a new namespace. Nothing checks that the two agree: a slip would still
   compile and would publish the constants under another name. The backslash must be the last
   character on its line, or the definition ends there with an empty body. */
#define CK_DEFINE_CK_CERTIFICATE_CATEGORY(name, value, ...) \
    constexpr CK_ULONG CK_CERTIFICATE_CATEGORY_##name = value;
/* This prefix begins with the prefix of the specials, so the two lists share one space of C++
   names. A row OTP_VALUE added to the CK list would produce CK_OTP_VALUE, the same constant as the
   row VALUE here, and the second definition would not compile. Three enumerations are mixed in
   this list and each starts at 0: CK_OTP_VALUE, CK_OTP_FORMAT_DECIMAL and CK_OTP_PARAM_IGNORED are
   equal. Which one a 0 means depends on whether it is a parameter type, a format or a requirement. */
#define CK_DEFINE_CK_OTP(name, value, ...) constexpr CK_ULONG CK_OTP_##name = value;
/* The constants come out as CK_ULONG because the matching attribute,
   CKA_JAVA_MIDP_SECURITY_DOMAIN, holds a number of that type. That matters when one is placed in a
   template, as the length given there must be the size of a CK_ULONG and not of a smaller integer
   chosen for so small a range. For example CK_SECURITY_DOMAIN_THIRD_PARTY has the value 3 but
   still takes the full width. */
#define CK_DEFINE_CK_SECURITY_DOMAIN(name, value, ...) \
    constexpr CK_ULONG CK_SECURITY_DOMAIN_##name = value;
/* The digits and underscore in the prefix are harmless, as SP800_108 is part of a longer
   identifier and is not read as a number. Two sets share the list and look alike:
   CK_SP800_108_DKM_LENGTH (3) is a kind of data parameter, while
   CK_SP800_108_DKM_LENGTH_SUM_OF_KEYS (1) is a way to compute the length that such a parameter
   carries. Since 1 is also CK_SP800_108_ITERATION_VARIABLE, swapping the two fields gives no
   compile error. CK_SP800_108_COUNTER and CK_SP800_108_OPTIONAL_COUNTER are both 2. */
#define CK_DEFINE_CK_SP800_108(name, value, ...) constexpr CK_ULONG CK_SP800_108_##name = value;
/* The prefix is pasted twice, once to choose the list and once to choose its row macro. For CKN
   this gives CK_CONSTANTS_CKN(CK_DEFINE_CKN). The row macro is passed by name without parentheses,
   so it stays unexpanded until the list writes X(SURRENDER, 0UL), which then becomes constexpr
   CK_NOTIFICATION CKN_SURRENDER = 0UL;. A new namespace needs three things with the same spelling:
   a list, a row macro and an entry in CK_NAMESPACES. Without the entry the list compiles but
   quietly defines no constants. */
#define CK_DEFINE_NAMESPACE(prefix) CK_CONSTANTS_##prefix(CK_DEFINE_##prefix)
/* This line produces the constants for the 22 namespaces. It takes no semicolon, since each row
   macro ends its own declaration. It has to stand after the row macros and before their #undef
   lines, because macros are looked up when the line is expanded and not when they are written. An
   error in a row, such as a repeated name, is usually reported here and not only at the row. The
   constants have internal linkage, so several source files may include them. CK_NAMESPACES and the
   CK_CONSTANTS_ lists stay defined afterwards for other consumers. */
CK_NAMESPACES(CK_DEFINE_NAMESPACE)
#undef CK_DEFINE_NAMESPACE
#undef CK_DEFINE_CK
#undef CK_DEFINE_CKA
#undef CK_DEFINE_CKC
#undef CK_DEFINE_CKD
#undef CK_DEFINE_CKF
#undef CK_DEFINE_CKG
#undef CK_DEFINE_CKH
#undef CK_DEFINE_CKK
#undef CK_DEFINE_CKM
#undef CK_DEFINE_CKN
#undef CK_DEFINE_CKO
#undef CK_DEFINE_CKP
#undef CK_DEFINE_CKR
#undef CK_DEFINE_CKS
#undef CK_DEFINE_CKT
#undef CK_DEFINE_CKU
#undef CK_DEFINE_CKV
#undef CK_DEFINE_CKZ
#undef CK_DEFINE_CK_CERTIFICATE_CATEGORY
#undef CK_DEFINE_CK_OTP
#undef CK_DEFINE_CK_SECURITY_DOMAIN
#undef CK_DEFINE_CK_SP800_108

/* The version of the standard these declarations follow. */
constexpr CK_BYTE CRYPTOKI_VERSION_MAJOR = 3;
/* The minor number has a meaning only under its major number. Version 2.40 of the standard has
   minor 40, which is larger than the 2 here although 3.2 is the later version, so a comparison
   must look at the major numbers first and at the minor ones when those are equal. CK_BYTE matches
   the fields of a CK_VERSION record. Being a byte, it may print as a character through a C++
   stream; convert it to an integer before writing it out. */
constexpr CK_BYTE CRYPTOKI_VERSION_MINOR = 2;
/* The amendment has no counterpart in CK_VERSION, which holds just a major and a minor number, so
   it cannot be compared with what a provider reports. It completes the description of these
   declarations as 3.2 with amendment 0. The three version constants are written by hand and not
   taken from an X-macro list, so code that walks CK_NAMESPACES does not meet them. Change them
   together with the lists when the declarations move to another version of the standard. */
constexpr CK_BYTE CRYPTOKI_VERSION_AMENDMENT = 0;

#endif /* CK_CONSTANTS_H */
