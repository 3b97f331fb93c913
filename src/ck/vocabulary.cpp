/* The module's vocabulary: the ten constant dictionaries (CKR ... CKU) and the
 * exception classes, one per return value, all built from the row lists of
 * cryptoki/v211_rows.h. */
#include "ck/ck.h"

#include <cctype>
#include <cstdint>
#include <cstdio>

/* ---- the texts of the exception classes ---------------------------------- */

/* One per return value, pasted in by name, so a row without a text of its
 * own fails to compile instead of going silently undocumented.  Each text
 * is its class's __doc__ and the message a raise of it carries; nullptr
 * leaves __doc__ None and the raise carries the class name. */
#define CK_DOC_OK nullptr
// Every text opens with a newline, so __doc__ and the raised message both start with an empty
// line; keep that when adding one, or the new class will print differently from its neighbours.
#define CK_DOC_CANCEL "\nOperation Aborted by another application."
// Longer texts are adjacent literals that the compiler joins into one string, and each piece
// carries its own "\n" at the front. Between two pieces the result is therefore a space, then the
// line break. A piece added without the "\n" runs on in the same line of the message.
#define CK_DOC_HOST_MEMORY \
    "\nThe computer that the Cryptoki library is running on has insufficient " \
    "\nmemory to perform the requested function."
#define CK_DOC_SLOT_ID_INVALID "\nThe specified slot ID is not valid."
#define CK_DOC_GENERAL_ERROR \
    "\nA fatal error the library cannot recover from has occurred. The function " \
    "\nmay have succeeded only in part, and the computer and/or the token may " \
    "\nnow be in an inconsistent state."
#define CK_DOC_FUNCTION_FAILED \
    "\nThe requested function could not be performed, and no more detailed " \
    "\nreason is available. If the function used a session, the device error " \
    "\nreported by getSessionInfo() may tell more about what happened."
#define CK_DOC_ARGUMENTS_BAD \
    "\nThe arguments supplied to the function are inappropriate in a general " \
    "\nway, for example a required value is missing. Only returned when no more " \
    "\nspecific code applies."
#define CK_DOC_NO_EVENT \
    "\ngetSlotEvent() has been called in non-blocking mode and there are no " \
    "\nnew slot events to return."
// The null define has to stay although it holds no text: CK_RV_ROW pastes CK_DOC_ and the row name
// together, and without this macro the pasted name would be undeclared. The class is still
// created, just without a __doc__ of its own.
#define CK_DOC_NEED_TO_CREATE_THREADS nullptr
#define CK_DOC_CANT_LOCK \
    "\nThe kind of locking the application asked for at Initialize() to make the " \
    "\nlibrary thread-safe is not available in this library."
#define CK_DOC_ATTRIBUTE_READ_ONLY \
    "\nAn attempt was made to set a value for an attribute which the application " \
    "\nmay not set, or may not modify on an existing object."
#define CK_DOC_ATTRIBUTE_SENSITIVE \
    "\nThe value of an attribute cannot be revealed because the object is " \
    "\nsensitive or unextractable."
#define CK_DOC_ATTRIBUTE_TYPE_INVALID \
    "\nA template holds an attribute type that is not valid, or not valid for " \
    "\nthis kind of object."
#define CK_DOC_ATTRIBUTE_VALUE_INVALID \
    "\nA template holds a value that is not valid for its attribute."
// About the value of the input, where CK_DOC_DATA_LEN_RANGE is about its length. With a 2048-bit
// RSA modulus, a 256-byte raw input has an acceptable length, yet it belongs here if read as a
// number it is not below the modulus.
#define CK_DOC_DATA_INVALID \
    "\nThe plaintext input to a cryptographic operation is not valid for the " \
    "\nmechanism, for example a raw RSA input whose value is not smaller than " \
    "\nthe modulus."
// For a block cipher without padding and with 16-byte blocks, 32 bytes of input pass this test and
// 20 bytes do not.
#define CK_DOC_DATA_LEN_RANGE \
    "\nThe plaintext input to a cryptographic operation has a length that the " \
    "\nmechanism cannot take: too short, too long, or not a multiple of the " \
    "\nblock size."
#define CK_DOC_DEVICE_ERROR "\nSome problem has occurred with the token and/or the slot."
#define CK_DOC_DEVICE_MEMORY \
    "\nThe token does not have sufficient memory to perform the requested " \
    "\nfunction."
#define CK_DOC_DEVICE_REMOVED \
    "\nThe token was removed from its slot during the execution of the function."
// The class named at the end is spelled the way ck_add_exception builds it, a capital E followed
// by the row name in lower case. Nothing checks the spelling inside a text, so renaming the row
// ENCRYPTED_DATA_LEN_RANGE means editing this string by hand.
#define CK_DOC_ENCRYPTED_DATA_INVALID \
    "\nThe ciphertext input to a decryption operation has been found to be " \
    "\ninvalid, for example its padding is wrong. Compare with " \
    "\nEencrypted_data_len_range."
#define CK_DOC_ENCRYPTED_DATA_LEN_RANGE \
    "\nThe ciphertext input to a decryption operation has been found to be " \
    "\ninvalid solely on the basis of its length."
#define CK_DOC_FUNCTION_CANCELED \
    "\nThe function was canceled in mid-execution, because the notification " \
    "\ncallback of its session asked for it."
#define CK_DOC_FUNCTION_NOT_PARALLEL \
    "\nThere is no function executing in parallel in the specified session. Only " \
    "\nthe old parallel-session functions return this code."
#define CK_DOC_FUNCTION_NOT_SUPPORTED \
    "\nThe requested function is not supported by this Cryptoki library."
#define CK_DOC_KEY_HANDLE_INVALID \
    "\nThe specified key handle is not valid; it may be the handle of an object " \
    "\nthat is not a key."
#define CK_DOC_KEY_SIZE_RANGE \
    "\nThe requested operation could in principle be carried out, but the size " \
    "\nof the supplied key is outside the range of key sizes the library or " \
    "\ntoken can handle."
#define CK_DOC_KEY_TYPE_INCONSISTENT \
    "\nThe specified key is not the right type of key to use with the specified " \
    "\nmechanism."
#define CK_DOC_KEY_NOT_NEEDED \
    "\nAn extraneous key was supplied to setOperationState(): the saved state " \
    "\nneeds no key of that kind."
#define CK_DOC_KEY_CHANGED \
    "\nA key supplied to setOperationState() is not the key that was in use when " \
    "\nthe state was saved."
#define CK_DOC_KEY_NEEDED \
    "\nThe saved state cannot be restored by setOperationState() because it " \
    "\nneeds one or more keys that were not supplied."
#define CK_DOC_KEY_INDIGESTIBLE \
    "\nThe value of the specified key cannot be digested by digestKey(), for " \
    "\nexample because it is not a secret key, or because the token cannot " \
    "\ndigest this kind of key."
#define CK_DOC_KEY_FUNCTION_NOT_PERMITTED \
    "\nThe key's attributes do not allow it to be used for this purpose, for " \
    "\nexample encrypting with a key whose ENCRYPT attribute is FALSE."
// Points to another class by its Python name, as CK_DOC_KEY_UNEXTRACTABLE does in return; the two
// cross references have to be changed together with the row names.
#define CK_DOC_KEY_NOT_WRAPPABLE \
    "\nThe library cannot wrap the specified key, or cannot wrap it with the " \
    "\ngiven wrapping key and mechanism, although the key itself is extractable. " \
    "\nCompare with Ekey_unextractable."
#define CK_DOC_KEY_UNEXTRACTABLE \
    "\nThe specified private or secret key can't be wrapped because its " \
    "\nUNEXTRACTABLE attribute is set to TRUE. Compare with Ekey_not_wrappable."
#define CK_DOC_MECHANISM_INVALID \
    "\nAn invalid mechanism was specified to the cryptographic operation, or the " \
    "\ntoken does not support the mechanism for this function."
#define CK_DOC_MECHANISM_PARAM_INVALID \
    "\nThe parameters supplied with the mechanism of the cryptographic operation " \
    "\nare not valid for it."
#define CK_DOC_OBJECT_HANDLE_INVALID "\nThe specified object handle is not valid."
#define CK_DOC_OPERATION_ACTIVE \
    "\nAn operation already active in the session prevents the library from " \
    "\nstarting the one requested, for example encryptInit() while an encryption " \
    "\nis still in progress."
#define CK_DOC_OPERATION_NOT_INITIALIZED \
    "\nThere is no active operation of the appropriate type in the session, for " \
    "\nexample encrypt() was called without a preceding encryptInit()."
#define CK_DOC_PIN_INCORRECT \
    "\nThe specified PIN is incorrect: it does not match the PIN stored on the " \
    "\ntoken."
#define CK_DOC_PIN_INVALID \
    "\nThe specified PIN has characters in it that the token does not accept."
#define CK_DOC_PIN_LEN_RANGE "\nThe specified PIN is too long or too short."
#define CK_DOC_PIN_EXPIRED \
    "\nThe specified PIN has expired. The requested operation cannot be carried " \
    "\nout until the PIN is changed with setPin()."
#define CK_DOC_PIN_LOCKED \
    "\nThe specified PIN is locked and can no longer be used: too many failed " \
    "\nattempts to log in with it have been made."
#define CK_DOC_SESSION_CLOSED "\nThe session was closed during the execution of the function."
#define CK_DOC_SESSION_COUNT \
    "\nA session could not be opened because the token already has too many " \
    "\nsessions open, or too many read/write sessions open."
#define CK_DOC_SESSION_HANDLE_INVALID \
    "\nThe specified session handle was not valid at the time the function was " \
    "\ncalled; the session may have been closed before."
#define CK_DOC_SESSION_PARALLEL_NOT_SUPPORTED \
    "\nThe token does not support parallel sessions: openSession() must always " \
    "\nbe called with the SERIAL_SESSION flag set."
#define CK_DOC_SESSION_READ_ONLY \
    "\nThe action cannot be performed because the session is read-only, for " \
    "\nexample creating a token object."
#define CK_DOC_SESSION_EXISTS \
    "\nA session with the token is already open, so the token cannot be " \
    "\ninitialized."
#define CK_DOC_SESSION_READ_ONLY_EXISTS \
    "\nA read-only session with the token already exists, so the security " \
    "\nofficer cannot log in."
#define CK_DOC_SESSION_READ_WRITE_SO_EXISTS \
    "\nA read/write session of the security officer already exists, so a " \
    "\nread-only session cannot be opened."
// Reaches Python as an exception from Verify and VerifyFinal, so a caller tells a bad signature
// from a good one by catching the class, not by testing a result.
#define CK_DOC_SIGNATURE_INVALID "\nThe provided signature/MAC is invalid."
#define CK_DOC_SIGNATURE_LEN_RANGE \
    "\nThe provided signature/MAC is invalid solely on the basis of its length."
#define CK_DOC_TEMPLATE_INCOMPLETE \
    "\nThe template given to create an object lacks attributes that are needed " \
    "\nto create it."
#define CK_DOC_TEMPLATE_INCONSISTENT \
    "\nThe template given to create an object has attributes that conflict with " \
    "\neach other."
#define CK_DOC_TOKEN_NOT_PRESENT \
    "\nThe token was not present in its slot at the time the function was " \
    "\ncalled."
#define CK_DOC_TOKEN_NOT_RECOGNIZED \
    "\nThe Cryptoki library and/or the slot does not recognize the token in the " \
    "\nslot."
#define CK_DOC_TOKEN_WRITE_PROTECTED \
    "\nThe requested action cannot be performed because the token is " \
    "\nwrite-protected."
#define CK_DOC_UNWRAPPING_KEY_HANDLE_INVALID \
    "\nThe handle of the key specified to unwrap another key is not valid."
#define CK_DOC_UNWRAPPING_KEY_SIZE_RANGE \
    "\nThe size of the key specified to unwrap another key is outside the range " \
    "\nof key sizes the library or token can handle."
#define CK_DOC_UNWRAPPING_KEY_TYPE_INCONSISTENT \
    "\nThe type of the key specified to unwrap another key is not consistent " \
    "\nwith the mechanism specified for unwrapping."
#define CK_DOC_USER_ALREADY_LOGGED_IN \
    "\nThe specified user cannot log into the session because that user is " \
    "\nalready logged in."
#define CK_DOC_USER_NOT_LOGGED_IN \
    "\nThe requested action cannot be performed because the appropriate user is " \
    "\nnot logged in."
#define CK_DOC_USER_PIN_NOT_INITIALIZED \
    "\nThe normal user's PIN has not yet been initialized with initPin()."
#define CK_DOC_USER_TYPE_INVALID \
    "\nAn invalid value was specified as the user type; the valid types are SO " \
    "\nand USER."
#define CK_DOC_USER_ANOTHER_ALREADY_LOGGED_IN \
    "\nThe specified user cannot log into the session because another user is " \
    "\nalready logged in."
#define CK_DOC_USER_TOO_MANY_TYPES \
    "\nAn attempt was made to have more distinct users logged into the token at " \
    "\nthe same time than the token and/or library permits."
#define CK_DOC_WRAPPED_KEY_INVALID "\nThe provided wrapped key is not valid."
#define CK_DOC_WRAPPED_KEY_LEN_RANGE \
    "\nThe provided wrapped key is invalid solely on the basis of its length."
#define CK_DOC_WRAPPING_KEY_HANDLE_INVALID \
    "\nThe handle of the key specified to wrap another key is not valid."
#define CK_DOC_WRAPPING_KEY_SIZE_RANGE \
    "\nThe size of the key specified to wrap another key is outside the range of " \
    "\nkey sizes the library or token can handle."
#define CK_DOC_WRAPPING_KEY_TYPE_INCONSISTENT \
    "\nThe type of the key specified to wrap another key is not consistent with " \
    "\nthe mechanism specified for wrapping."
#define CK_DOC_RANDOM_SEED_NOT_SUPPORTED \
    "\nThe token's random number generator does not accept seeding from the " \
    "\napplication with seedRandom()."
#define CK_DOC_RANDOM_NO_RNG "\nThe token has no random number generator."
#define CK_DOC_BUFFER_TOO_SMALL \
    "\nThe output of the function is too large to fit in the supplied buffer."
#define CK_DOC_SAVED_STATE_INVALID \
    "\nThe supplied saved state of the cryptographic operations is not valid, so " \
    "\nsetOperationState() cannot restore it to the session."
#define CK_DOC_INFORMATION_SENSITIVE \
    "\nThe requested information could not be obtained because the token " \
    "\nconsiders it sensitive and will not reveal it."
#define CK_DOC_STATE_UNSAVEABLE \
    "\nThe state of the cryptographic operations of the session cannot be saved " \
    "\nby getOperationState(), for example because the token would have to " \
    "\nreveal a key to do so."
#define CK_DOC_CRYPTOKI_NOT_INITIALIZED \
    "\nThe function cannot be executed because the Cryptoki library has not yet " \
    "\nbeen initialized by a call to Initialize()."
#define CK_DOC_CRYPTOKI_ALREADY_INITIALIZED \
    "\nThe Cryptoki library has already been initialized (by a previous call to " \
    "\nInitialize() which did not have a matching Finalize() call)."
#define CK_DOC_MUTEX_BAD \
    "\nThe mutex object passed to one of the application's locking functions is " \
    "\nnot valid."
#define CK_DOC_MUTEX_NOT_LOCKED \
    "\nThe mutex passed to the application's unlocking function was not locked."
// Null as well, so the class for this row takes the branch in ck_add_exception that leaves __doc__
// untouched.
#define CK_DOC_VENDOR_DEFINED nullptr

/* ---- the tables ---------------------------------------------------------- */

#define CK_RV_ROW(name, value) {#name, value, nullptr, CK_DOC_##name},
// The third field is the class slot and the fourth the text. Both stay null here because
// ck_constant_dict reads just the name and the value, and no exception classes are made from these
// tables.
#define CK_PLAIN_ROW(name, value) {#name, value, nullptr, nullptr},
// The null name is what ends a walk over a table. The value cannot serve as the end mark, since 0
// is a legitimate constant (CKR_OK is 0). The macro has no trailing comma because it closes the
// initializer, while the row macros bring their own.
#define CK_END_ROW {nullptr, 0, nullptr, nullptr}

/* Not const: start-up stores each row's class here, for ck_raise_rv. */
ConstantEntry ck_rv_rows[] = {CK_ROWS_CKR(CK_RV_ROW) CK_END_ROW};
// This table and the eight after it are constexpr and local to the file: nothing is stored in them
// at run time, unlike ck_rv_rows, whose class slots are filled by ck_add_exception.
static constexpr ConstantEntry ck_object_rows[] = {CK_ROWS_CKO(CK_PLAIN_ROW) CK_END_ROW};
static constexpr ConstantEntry ck_hw_feature_rows[] = {CK_ROWS_CKH(CK_PLAIN_ROW) CK_END_ROW};
static constexpr ConstantEntry ck_key_rows[] = {CK_ROWS_CKK(CK_PLAIN_ROW) CK_END_ROW};
static constexpr ConstantEntry ck_certificate_rows[] = {CK_ROWS_CKC(CK_PLAIN_ROW) CK_END_ROW};
static constexpr ConstantEntry ck_attribute_rows[] = {CK_ROWS_CKA(CK_PLAIN_ROW) CK_END_ROW};
static constexpr ConstantEntry ck_mechanism_rows[] = {CK_ROWS_CKM(CK_PLAIN_ROW) CK_END_ROW};
static constexpr ConstantEntry ck_flag_rows[] = {CK_ROWS_CKF(CK_PLAIN_ROW) CK_END_ROW};
static constexpr ConstantEntry ck_state_rows[] = {CK_ROWS_CKS(CK_PLAIN_ROW) CK_END_ROW};
static constexpr ConstantEntry ck_user_rows[] = {CK_ROWS_CKU(CK_PLAIN_ROW) CK_END_ROW};

#undef CK_RV_ROW
#undef CK_PLAIN_ROW
#undef CK_END_ROW

/* A row added to or lost from a list shows up here, not in a script. */
#define CK_ROWS_OF(table) (sizeof(table) / sizeof(table[0]) - 1)
// The count leaves out the end row, so 84 here means an array of 85 entries. A deliberate change
// to a row list needs the matching number changed in the same step, or the build stops.
static_assert(CK_ROWS_OF(ck_rv_rows) == 84, "CKR rows");
static_assert(CK_ROWS_OF(ck_object_rows) == 7, "CKO rows");
static_assert(CK_ROWS_OF(ck_hw_feature_rows) == 3, "CKH rows");
static_assert(CK_ROWS_OF(ck_key_rows) == 22, "CKK rows");
static_assert(CK_ROWS_OF(ck_certificate_rows) == 2, "CKC rows");
static_assert(CK_ROWS_OF(ck_attribute_rows) == 55, "CKA rows");
static_assert(CK_ROWS_OF(ck_mechanism_rows) == 166, "CKM rows");
static_assert(CK_ROWS_OF(ck_flag_rows) == 40, "CKF rows");
static_assert(CK_ROWS_OF(ck_state_rows) == 5, "CKS rows");
static_assert(CK_ROWS_OF(ck_user_rows) == 2, "CKU rows");
#undef CK_ROWS_OF

// Pairs a module attribute with the rows its dictionary is built from, so that
// ck_install_constants can handle all the tables in one loop. The array length is lost in the
// pointer, which is why each table must finish with the null-name row.
struct ConstantTable {
    // Name under which the dictionary is set on the module, such as "CKR".
    const char *attribute;
    // First row of the table. Access through this pointer is read-only even for ck_rv_rows, which
    // is itself writable.
    const ConstantEntry *rows;
};

/* In the order the module attributes are set. */
static const ConstantTable ck_tables[] = {
    {"CKR", ck_rv_rows},        {"CKO", ck_object_rows},      {"CKH", ck_hw_feature_rows},
    {"CKK", ck_key_rows},       {"CKC", ck_certificate_rows}, {"CKA", ck_attribute_rows},
    {"CKM", ck_mechanism_rows}, {"CKF", ck_flag_rows},        {"CKS", ck_state_rows},
    {"CKU", ck_user_rows},
};

/* ---- building ------------------------------------------------------------ */

/* name -> value and value -> name for every row, in table order.  Values
 * read as signed 32-bit numbers, so VENDOR_DEFINED is -2147483648 whatever
 * the width of CK_ULONG.  Rows sharing a value overwrite each other's
 * value key, leaving the last row's name there. */
static PyObject *ck_constant_dict(const ConstantEntry *table) {
    // The dictionary is held by a PyRef until it is complete, so an early return on error drops it
    // and a half-filled one never reaches the caller.
    PyRef dict(PyDict_New());
    if (!dict) return nullptr;
    for (const ConstantEntry *row = table; row->name; ++row) {
        PyRef name(PyUnicode_FromString(row->name));
        if (!name) return nullptr;
        // The cast to 32 bits happens before the widening to long, and that order gives the sign:
        // 0x80000001 becomes -2147483647 on every platform. Code that looks a value up in the
        // dictionary has to use the same signed form, as 2147483649 would not be found.
        PyRef value(PyLong_FromLong((int32_t)row->value));
        if (!value) return nullptr;
        // Both directions share one dictionary without clashing, because names are str keys and
        // values are int keys. For two rows A and B that both have the value 5, the result is A ->
        // 5, B -> 5 and 5 -> B. PyDict_SetItem takes references of its own, so the two PyRefs can
        // let go at the end of each pass.
        if (PyDict_SetItem(dict.get(), name.get(), value.get()) < 0) return nullptr;
        if (PyDict_SetItem(dict.get(), value.get(), name.get()) < 0) return nullptr;
    }
    // Hands the new reference to the caller, who has to release it.
    return dict.release();
}

// Size in bytes with the terminating zero included. The qualifier takes 8 and the zero 1, which
// leaves 41 characters for a row name; UNWRAPPING_KEY_TYPE_INCONSISTENT, with 32, needs 41 bytes
// in all.
static constexpr size_t CK_NAME_SIZE = 50;
// Also the index at which lower-casing starts, so the module name and the capital E are passed
// over. If the prefix changes, this number, the format string in ck_add_exception and the literal
// in CK_NAME_FITS have to change with it.
static constexpr size_t CK_QUALIFIER = 8; /* strlen("tarnel.E") */

/* Every qualified class name fits the buffer, so snprintf never cuts one. */
#define CK_NAME_FITS(name, value) \
    static_assert(sizeof("tarnel.E" #name) <= CK_NAME_SIZE, "class name of " #name " fits");
// Expands to one static_assert per row and produces no code at run time. A row name that is too
// long stops the build with that name in the message.
CK_ROWS_CKR(CK_NAME_FITS)
#undef CK_NAME_FITS

/* Class Ex for ck_rv_rows[index], added to the module and kept in the row. */
static int ck_add_exception(PyObject *module, size_t index, char *namebuf) {
    // A reference and not a copy, since the class is stored into the table through it at the end.
    ConstantEntry &row = ck_rv_rows[index];

    // For the row PIN_LOCKED the buffer first holds "tarnel.EPIN_LOCKED", and the loop below turns
    // it into "tarnel.Epin_locked".
    std::snprintf(namebuf, CK_NAME_SIZE, "tarnel.E%s", row.name);
    // The cast to unsigned char is required because tolower is undefined for negative values other
    // than EOF, and plain char may be signed.
    for (char *p = namebuf + CK_QUALIFIER; *p; ++p) *p = (char)std::tolower((unsigned char)*p);
    // The name must contain a dot, as PyErr_NewException takes the part before the last one for
    // __module__. The base has to exist by now: with a null base Python falls back to Exception,
    // and a handler for CryptokiException would no longer catch this class.
    PyRef cls(PyErr_NewException(namebuf, g_cryptoki_exception, nullptr));
    if (!cls) return -1;

    // Rows whose text is nullptr must skip this block, because PyUnicode_FromString cannot take a
    // null pointer.
    if (row.description) {
        PyRef doc(PyUnicode_FromString(row.description));
        if (!doc) return -1;
        if (PyObject_SetAttrString(cls.get(), "__doc__", doc.get()) < 0) return -1;
    }

    /* The attribute name is the class name without its module. */
    std::snprintf(namebuf, CK_NAME_SIZE, "E%s", row.name);
    // Starts one past the beginning to keep the capital E, so PIN_LOCKED ends up as "Epin_locked".
    // The shorter name needs no size check of its own: it is the qualified one less the seven
    // characters of "tarnel.".
    for (char *p = namebuf + 1; *p; ++p) *p = (char)std::tolower((unsigned char)*p);
    // PyModule_AddObjectRef takes its own reference and leaves ours alone, whether it succeeds or
    // fails. That remaining reference is the one given to the row below.
    if (PyModule_AddObjectRef(module, namebuf, cls.get()) < 0) return -1;

    // Comes last so that the row changes only once the class is complete and in the module; any
    // earlier failure leaves the slot as it was. The release passes ownership to the row, which
    // keeps the class alive for ck_raise_rv even if the module attribute is deleted.
    ck_replace(row.exception_class, cls.release());
    return 0;
}

/* Any failure (in practice only running out of memory) stops the
 * installation with the Python error left set; the module init sees it and
 * fails the import.  What was built so far stays with the module or the
 * rows; a later attempt to import replaces it. */
void ck_install_constants(PyObject *module) {
    // The dictionaries do not depend on the exception classes or on each other, so this loop could
    // not be upset by the order of the tables; a failure in one leaves those before it on the
    // module.
    for (const ConstantTable &table : ck_tables) {
        PyRef dict(ck_constant_dict(table.rows));
        if (!dict) return;
        /* The module holds the only reference. */
        if (PyModule_AddObjectRef(module, table.attribute, dict.get()) < 0) return;
    }

    // The common base has to be made before the loop over ck_rv_rows, because ck_add_exception
    // reads it from g_cryptoki_exception for each class.
    PyObject *base = PyErr_NewException("tarnel.CryptokiException", PyExc_Exception, nullptr);
    if (!base) return;
    // The global takes over the new reference before the next call that can fail, so the return
    // below it needs no cleanup. Using base afterwards is fine, as the global keeps the class
    // alive.
    ck_replace(g_cryptoki_exception, base);
    if (PyModule_AddObjectRef(module, "CryptokiException", base) < 0) return;

    // One buffer serves all the rows; ck_add_exception overwrites it twice per row, first with the
    // qualified name and then with the attribute name, and nothing in it is needed from one row to
    // the next.
    char namebuf[CK_NAME_SIZE];
    // Stops at the null name of the end row, so a row added to the list gets its class without any
    // change here.
    for (size_t i = 0; ck_rv_rows[i].name; ++i)
        if (ck_add_exception(module, i, namebuf) < 0) return;
}
