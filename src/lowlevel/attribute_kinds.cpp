/* The kind of every attribute type of PKCS#11 3.2, from the data types the
 * standard gives each attribute in its tables.  One row per value, under the
 * standard's preferred name; the aliases (ECDSA_PARAMS, SUB_PRIME_BITS)
 * share their rows.  The compiler holds the table to the constants: rows in
 * ascending order, every named attribute present. */
#include "lowlevel/attribute_kinds.h"

#include <cstdio>

namespace {

// Maps a PKCS#11 attribute type to the kind of value it holds and to its printable CKA_ name. The
// macro list expands into one constant array, sorted by numeric value, and a binary search over
// that array serves both the run-time lookups and the compile-time checks. Those checks stop the
// build when a row is out of order or a named attribute has no row. Apart from the table, the code
// hands out Python's datetime.date class, looked up once and then held in the module state.
#define LL_ATTRIBUTE_KINDS(X)                                                              \
    /* Every object */                                                                     \
    X(CLASS, ulong) X(TOKEN, boolean) X(PRIVATE, boolean) X(LABEL, text)                   \
    X(UNIQUE_ID, text) X(APPLICATION, text) X(VALUE, bytes) X(OBJECT_ID, bytes)            \
    /* Certificates */                                                                     \
    X(CERTIFICATE_TYPE, ulong) X(ISSUER, bytes) X(SERIAL_NUMBER, bytes)                    \
    X(AC_ISSUER, bytes) X(OWNER, bytes) X(ATTR_TYPES, bytes) X(TRUSTED, boolean)           \
    X(CERTIFICATE_CATEGORY, ulong) X(JAVA_MIDP_SECURITY_DOMAIN, ulong) X(URL, text)        \
    X(HASH_OF_SUBJECT_PUBLIC_KEY, bytes) X(HASH_OF_ISSUER_PUBLIC_KEY, bytes)               \
    X(NAME_HASH_ALGORITHM, ulong) X(CHECK_VALUE, bytes)                                    \
    /* Keys */                                                                             \
    X(KEY_TYPE, ulong) X(SUBJECT, bytes) X(ID, bytes) X(SENSITIVE, boolean)                \
    X(ENCRYPT, boolean) X(DECRYPT, boolean) X(WRAP, boolean) X(UNWRAP, boolean)            \
    X(SIGN, boolean) X(SIGN_RECOVER, boolean) X(VERIFY, boolean)                           \
    X(VERIFY_RECOVER, boolean) X(DERIVE, boolean) X(START_DATE, date) X(END_DATE, date)    \
    X(MODULUS, bigint) X(MODULUS_BITS, ulong) X(PUBLIC_EXPONENT, bigint)                   \
    X(PRIVATE_EXPONENT, bigint) X(PRIME_1, bigint) X(PRIME_2, bigint)                      \
    X(EXPONENT_1, bigint) X(EXPONENT_2, bigint) X(COEFFICIENT, bigint)                     \
    X(PUBLIC_KEY_INFO, bytes) X(PRIME, bigint) X(SUBPRIME, bigint) X(BASE, bigint)         \
    X(PRIME_BITS, ulong) X(SUBPRIME_BITS, ulong) X(VALUE_BITS, ulong) X(VALUE_LEN, ulong)  \
    X(EXTRACTABLE, boolean) X(LOCAL, boolean) X(NEVER_EXTRACTABLE, boolean)                \
    X(ALWAYS_SENSITIVE, boolean) X(KEY_GEN_MECHANISM, ulong) X(MODIFIABLE, boolean)        \
    X(COPYABLE, boolean) X(DESTROYABLE, boolean) X(EC_PARAMS, bytes) X(EC_POINT, bytes)    \
    X(SECONDARY_AUTH, boolean) X(AUTH_PIN_FLAGS, ulong) X(ALWAYS_AUTHENTICATE, boolean)    \
    X(WRAP_WITH_TRUSTED, boolean)                                                          \
    /* One-time password keys */                                                           \
    X(OTP_FORMAT, ulong) X(OTP_LENGTH, ulong) X(OTP_TIME_INTERVAL, ulong)                  \
    X(OTP_USER_FRIENDLY_MODE, boolean) X(OTP_CHALLENGE_REQUIREMENT, ulong)                 \
    X(OTP_TIME_REQUIREMENT, ulong) X(OTP_COUNTER_REQUIREMENT, ulong)                       \
    X(OTP_PIN_REQUIREMENT, ulong) X(OTP_USER_IDENTIFIER, text)                             \
    X(OTP_SERVICE_IDENTIFIER, text) X(OTP_SERVICE_LOGO, bytes)                             \
    X(OTP_SERVICE_LOGO_TYPE, text) X(OTP_COUNTER, bytes) X(OTP_TIME, text)                 \
    /* GOST */                                                                             \
    X(GOSTR3410_PARAMS, bytes) X(GOSTR3411_PARAMS, bytes) X(GOST28147_PARAMS, bytes)       \
    /* Hardware features */                                                                \
    X(HW_FEATURE_TYPE, ulong) X(RESET_ON_INIT, boolean) X(HAS_RESET, boolean)              \
    X(PIXEL_X, ulong) X(PIXEL_Y, ulong) X(RESOLUTION, ulong) X(CHAR_ROWS, ulong)           \
    X(CHAR_COLUMNS, ulong) X(COLOR, boolean) X(BITS_PER_PIXEL, ulong) X(CHAR_SETS, text)   \
    X(ENCODING_METHODS, text) X(MIME_TYPES, text)                                          \
    /* Mechanism objects */                                                                \
    X(MECHANISM_TYPE, ulong) X(REQUIRED_CMS_ATTRIBUTES, bytes)                             \
    X(DEFAULT_CMS_ATTRIBUTES, bytes) X(SUPPORTED_CMS_ATTRIBUTES, bytes)                    \
    /* Profiles and Double Ratchet keys */                                                 \
    X(PROFILE_ID, ulong) X(X2RATCHET_BAG, bytes) X(X2RATCHET_BAGSIZE, ulong)               \
    X(X2RATCHET_BOBS1STMSG, boolean) X(X2RATCHET_CKR, bytes) X(X2RATCHET_CKS, bytes)       \
    X(X2RATCHET_DHP, bytes) X(X2RATCHET_DHR, bytes) X(X2RATCHET_DHS, bytes)                \
    X(X2RATCHET_HKR, bytes) X(X2RATCHET_HKS, bytes) X(X2RATCHET_ISALICE, boolean)          \
    X(X2RATCHET_NHKR, bytes) X(X2RATCHET_NHKS, bytes) X(X2RATCHET_NR, ulong)               \
    X(X2RATCHET_NS, ulong) X(X2RATCHET_PNS, ulong) X(X2RATCHET_RK, bytes)                  \
    /* HSS keys: the LMS and LM-OTS types are one CK_ULONG per level */                     \
    X(HSS_LEVELS, ulong) X(HSS_LMS_TYPE, ulong) X(HSS_LMOTS_TYPE, ulong)                   \
    X(HSS_LMS_TYPES, ulongs) X(HSS_LMOTS_TYPES, ulongs) X(HSS_KEYS_REMAINING, ulong)       \
    /* 3.2: parameter sets, validation objects, trust objects, KEM keys */                 \
    X(PARAMETER_SET, ulong) X(OBJECT_VALIDATION_FLAGS, ulong) X(VALIDATION_TYPE, ulong)    \
    X(VALIDATION_VERSION, version) X(VALIDATION_LEVEL, ulong)                              \
    X(VALIDATION_MODULE_ID, text) X(VALIDATION_FLAG, ulong)                                \
    X(VALIDATION_AUTHORITY_TYPE, ulong) X(VALIDATION_COUNTRY, text)                        \
    X(VALIDATION_CERTIFICATE_IDENTIFIER, text) X(VALIDATION_CERTIFICATE_URI, text)         \
    X(VALIDATION_VENDOR_URI, text) X(VALIDATION_PROFILE, text) X(TRUST_SERVER_AUTH, ulong) \
    X(TRUST_CLIENT_AUTH, ulong) X(TRUST_CODE_SIGNING, ulong)                               \
    X(TRUST_EMAIL_PROTECTION, ulong) X(TRUST_IPSEC_IKE, ulong)                             \
    X(TRUST_TIME_STAMPING, ulong) X(TRUST_OCSP_SIGNING, ulong) X(ENCAPSULATE, boolean)     \
    X(DECAPSULATE, boolean) X(HASH_OF_CERTIFICATE, bytes) X(PUBLIC_CRC64_VALUE, bytes)     \
    X(SEED, bytes)                                                                         \
    /* The arrays (CKF_ARRAY_ATTRIBUTE set), last by value */                              \
    X(WRAP_TEMPLATE, attributes) X(UNWRAP_TEMPLATE, attributes)                            \
    X(DERIVE_TEMPLATE, attributes) X(ALLOWED_MECHANISMS, mechanisms)                       \
    X(ENCAPSULATE_TEMPLATE, attributes) X(DECAPSULATE_TEMPLATE, attributes)

// Builds the constant and the string from the same word, so the two cannot drift apart: X(CLASS,
// ulong) becomes {CKA_CLASS, LlKind::ulong, "CKA_CLASS"}. The second argument has to be an
// enumerator of LlKind, or the row does not compile.
#define LL_ATTRIBUTE_ROW(name, kind) {CKA_##name, LlKind::kind, "CKA_" #name},
// Being constexpr, the array can be searched by the static assertions below as well as at run
// time. It is never modified, so pointers to its rows stay valid for the whole run.
constexpr LlAttributeRow ll_attribute_rows[] = {LL_ATTRIBUTE_KINDS(LL_ATTRIBUTE_ROW)};
#undef LL_ATTRIBUTE_ROW
constexpr size_t ll_attribute_count = sizeof ll_attribute_rows / sizeof ll_attribute_rows[0];

// Finds the first row whose type is not below the one sought, then checks that it is an exact
// match. With types 0, 1, 3 and a search for 2, mid is 1 and low becomes 2; then mid is 2 and high
// becomes 2. Row 2 holds 3, so the result is null. The search depends on ascending rows.
constexpr const LlAttributeRow *ll_find_row(CK_ATTRIBUTE_TYPE type) {
    size_t low = 0, high = ll_attribute_count;
    while (low < high) {
        size_t mid = low + (high - low) / 2;
        if (ll_attribute_rows[mid].type < type) low = mid + 1;
        else high = mid;
    }
    // The bound is tested first because low equals the row count when type is greater than every
    // entry, and reading that row would run past the array.
    return low < ll_attribute_count && ll_attribute_rows[low].type == type
               ? &ll_attribute_rows[low]
               : nullptr;
}

// Compares each row with the one before it, starting at index 1. Since equal neighbours fail too,
// a value listed twice is rejected along with a misplaced one.
constexpr bool ll_rows_ascend() {
    for (size_t i = 1; i < ll_attribute_count; ++i)
        if (ll_attribute_rows[i - 1].type >= ll_attribute_rows[i].type) return false;
    return true;
}
// A new row therefore goes where its numeric value belongs, whatever group heading it would suit
// best.
static_assert(ll_rows_ascend(), "the kind table is sorted by value, one row per value");

/* Every attribute the constant table names has a kind. */
#define LL_NAMED_VALUE(name, value, ...) value,
// Takes just the value from each entry of the constant table; the variadic parameter swallows
// whatever follows it.
constexpr CK_ATTRIBUTE_TYPE ll_named_attributes[] = {CK_CONSTANTS_CKA(LL_NAMED_VALUE)};
#undef LL_NAMED_VALUE

// Works in one direction: each named constant must have a row, but a row whose constant is not in
// that table goes unnoticed here.
constexpr bool ll_every_name_has_a_kind() {
    // CKA_VENDOR_DEFINED is exempt because it marks the start of the vendor range and is not an
    // attribute with a value of its own.
    for (CK_ATTRIBUTE_TYPE type : ll_named_attributes)
        if (type != CKA_VENDOR_DEFINED && !ll_find_row(type)) return false;
    return true;
}
static_assert(ll_every_name_has_a_kind(), "an attribute of the constant table has no kind");

} // namespace

// Returns null for a type without a row, such as a vendor attribute, so callers have to handle
// that case. The row is static and must not be freed.
const LlAttributeRow *ll_attribute_row(CK_ATTRIBUTE_TYPE type) { return ll_find_row(type); }

// A known type returns the static name and leaves buffer untouched. Otherwise the result points
// into the caller's buffer, so it is valid only as long as that buffer is.
const char *ll_attribute_name(CK_ATTRIBUTE_TYPE type, char (&buffer)[40]) {
    if (const LlAttributeRow *row = ll_find_row(type)) return row->name;
    // A vendor type 0x80000001 reads "attribute 0x80000001". The longest result, with 16 hex
    // digits, needs 12 + 16 + 1 = 29 bytes and fits in the 40.
    std::snprintf(buffer, sizeof buffer, "attribute 0x%lX", (unsigned long)type);
    return buffer;
}

// Returns a borrowed reference: the module state owns the class, so a caller must not release it.
PyObject *ll_date_type() {
    LlState *state = ll_state();
    if (!state) return nullptr;
    // Only a successful lookup is remembered. After a failure the field is still null, and the
    // next call tries again.
    if (!state->date_type) {
        PyRef datetime(PyImport_ImportModule("datetime"));
        if (!datetime) return nullptr;
        // The new reference goes straight into the state, which keeps the class after the local
        // reference to the module is dropped. If the lookup fails, null is stored and returned
        // with the exception set.
        state->date_type = PyObject_GetAttrString(datetime.get(), "date");
    }
    return state->date_type;
}
