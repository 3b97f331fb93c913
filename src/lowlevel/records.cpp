/* The information records as objects with the standard's field names (and
 * as tuples): texts as str without their blank padding, versions as
 * (major, minor), the "unavailable" count as None and an "effectively
 * infinite" maximum as INFINITE. */
#include "lowlevel/lowlevel.h"

namespace {

// Turns the provider's C information structures into named tuples for Python. The field tables and
// descs describe the types, which ll_records_init creates once, stores in the module state and
// publishes on the module; the converters then take their type from that state, so it must run
// before them. A converter builds its values in the order of the matching field table and hands
// them to ll_record, which owns them from then on. Nothing ties a value to a field name but its
// position, so a table and its converter must change together.
#define LL_FIELD(name, doc) {(char *)name, (char *)doc}
// A null name ends a field table; without it the type's creation would read past the array.
#define LL_END {nullptr, nullptr}

// These names line up one for one with the values in ll_info. A nullptr as the second part leaves
// the field without a docstring.
PyStructSequence_Field info_fields[] = {
    LL_FIELD("cryptokiVersion", "the version of the standard the provider follows"),
    LL_FIELD("manufacturerID", nullptr), LL_FIELD("flags", nullptr),
    LL_FIELD("libraryDescription", nullptr), LL_FIELD("libraryVersion", nullptr), LL_END};

PyStructSequence_Field slot_fields[] = {
    LL_FIELD("slotDescription", nullptr), LL_FIELD("manufacturerID", nullptr),
    LL_FIELD("flags", "CKF_TOKEN_PRESENT, CKF_REMOVABLE_DEVICE, CKF_HW_SLOT"),
    LL_FIELD("hardwareVersion", nullptr), LL_FIELD("firmwareVersion", nullptr), LL_END};

PyStructSequence_Field token_fields[] = {
    LL_FIELD("label", nullptr), LL_FIELD("manufacturerID", nullptr), LL_FIELD("model", nullptr),
    LL_FIELD("serialNumber", nullptr), LL_FIELD("flags", nullptr),
    LL_FIELD("ulMaxSessionCount", "INFINITE for no limit, None if the token does not say"),
    LL_FIELD("ulSessionCount", nullptr),
    LL_FIELD("ulMaxRwSessionCount", "INFINITE for no limit, None if the token does not say"),
    LL_FIELD("ulRwSessionCount", nullptr), LL_FIELD("ulMaxPinLen", nullptr),
    LL_FIELD("ulMinPinLen", nullptr), LL_FIELD("ulTotalPublicMemory", nullptr),
    LL_FIELD("ulFreePublicMemory", nullptr), LL_FIELD("ulTotalPrivateMemory", nullptr),
    LL_FIELD("ulFreePrivateMemory", nullptr), LL_FIELD("hardwareVersion", nullptr),
    LL_FIELD("firmwareVersion", nullptr), LL_FIELD("utcTime", nullptr), LL_END};

PyStructSequence_Field session_fields[] = {
    LL_FIELD("slotID", nullptr), LL_FIELD("state", "a CKS value"), LL_FIELD("flags", nullptr),
    LL_FIELD("ulDeviceError", nullptr), LL_END};

PyStructSequence_Field mechanism_fields[] = {
    LL_FIELD("ulMinKeySize", nullptr), LL_FIELD("ulMaxKeySize", nullptr),
    LL_FIELD("flags", nullptr), LL_END};

PyStructSequence_Field interface_fields[] = {
    LL_FIELD("name", "the interface's name: \"PKCS 11\" for the standard's lists"),
    LL_FIELD("version", "the version of its function list, as (major, minor)"),
    LL_FIELD("flags", "CKF_INTERFACE_FORK_SAFE, ..."), LL_END};

// The last number is how many fields the tuple shows. Here it equals the length of the field
// table, so every field can be reached by index as well as by name. The order of the entries must
// match types[] in ll_records_init.
PyStructSequence_Desc descs[] = {
    {(char *)"tarnel.lowlevel.Info", (char *)"CK_INFO: what the provider says of itself.",
     info_fields, 5},
    {(char *)"tarnel.lowlevel.SlotInfo", (char *)"CK_SLOT_INFO", slot_fields, 5},
    {(char *)"tarnel.lowlevel.TokenInfo", (char *)"CK_TOKEN_INFO", token_fields, 18},
    {(char *)"tarnel.lowlevel.SessionInfo", (char *)"CK_SESSION_INFO", session_fields, 4},
    {(char *)"tarnel.lowlevel.MechanismInfo", (char *)"CK_MECHANISM_INFO", mechanism_fields, 3},
    {(char *)"tarnel.lowlevel.Interface",
     (char *)"CK_INTERFACE: an interface the provider offers.", interface_fields, 3},
};

/* Fills a record from new references; a null one fails it (its exception set). */
PyObject *ll_record(PyTypeObject *type, std::initializer_list<PyObject *> values) {
    // With no record the loop below still runs, because the values are new references that must be
    // released either way.
    PyObject *record = type ? PyStructSequence_New(type) : nullptr;
    Py_ssize_t i = 0;
    bool ok = record != nullptr;
    for (PyObject *v : values) {
        if (!v) ok = false;
        // PyStructSequence_SetItem takes over the reference. If the third of five values is null,
        // the first two already belong to the record and go with it, and the last two are dropped
        // by the Py_XDECREF.
        if (ok) PyStructSequence_SetItem(record, i, v);
        else Py_XDECREF(v);
        ++i;
    }
    if (!ok) {
        Py_XDECREF(record);
        return nullptr;
    }
    return record;
}

PyObject *ll_count(CK_ULONG v) {
    // The all-ones marker becomes None; a count of 0 remains 0, unlike in ll_maximum.
    if (v == CK_UNAVAILABLE_INFORMATION) Py_RETURN_NONE;
    return PyLong_FromUnsignedLong(v);
}

/* A maximum where 0 (CK_EFFECTIVELY_INFINITE) means no limit. */
PyObject *ll_maximum(CK_ULONG v) {
    // Tested first, so 0 gives INFINITE, the all-ones marker gives None through ll_count, and 10
    // gives 10. The shared float needs a new reference because ll_record takes one over.
    if (v == 0) {
        LlState *s = ll_state();
        return s ? Py_NewRef(s->infinite) : nullptr;
    }
    return ll_count(v);
}

// N is deduced from the array's type, so the length always matches the field: 32 for a token's
// label, 16 for its serialNumber. These fields are blank-padded with no terminating null, so
// strlen would run into the next field.
template <size_t N>
PyObject *ll_field(const CK_UTF8CHAR (&field)[N]) {
    return ll_text(field, N);
}

LlState *st() { return ll_state(); }

} // namespace

PyObject *ll_info(const CK_INFO &i) {
    return ll_record(st()->info_type,
                     {ll_version(i.cryptokiVersion), ll_field(i.manufacturerID),
                      PyLong_FromUnsignedLong(i.flags), ll_field(i.libraryDescription),
                      ll_version(i.libraryVersion)});
}

PyObject *ll_slot_info(const CK_SLOT_INFO &i) {
    return ll_record(st()->slot_info_type,
                     {ll_field(i.slotDescription), ll_field(i.manufacturerID),
                      PyLong_FromUnsignedLong(i.flags), ll_version(i.hardwareVersion),
                      ll_version(i.firmwareVersion)});
}

// The conversion differs by field. The two session maxima go through ll_maximum, where 0 means no
// limit; the session counts and memory sizes go through ll_count, where 0 is a plain zero; the PIN
// lengths are passed on as they are.
PyObject *ll_token_info(const CK_TOKEN_INFO &i) {
    return ll_record(
        st()->token_info_type,
        {ll_field(i.label), ll_field(i.manufacturerID), ll_field(i.model),
         ll_field(i.serialNumber), PyLong_FromUnsignedLong(i.flags),
         ll_maximum(i.ulMaxSessionCount), ll_count(i.ulSessionCount),
         ll_maximum(i.ulMaxRwSessionCount), ll_count(i.ulRwSessionCount),
         PyLong_FromUnsignedLong(i.ulMaxPinLen), PyLong_FromUnsignedLong(i.ulMinPinLen),
         ll_count(i.ulTotalPublicMemory), ll_count(i.ulFreePublicMemory),
         ll_count(i.ulTotalPrivateMemory), ll_count(i.ulFreePrivateMemory),
         ll_version(i.hardwareVersion), ll_version(i.firmwareVersion), ll_field(i.utcTime)});
}

// State, flags and the device error stay raw integers; the caller compares them with the
// constants.
PyObject *ll_session_info(const CK_SESSION_INFO &i) {
    return ll_record(st()->session_info_type,
                     {PyLong_FromUnsignedLong(i.slotID), PyLong_FromUnsignedLong(i.state),
                      PyLong_FromUnsignedLong(i.flags), PyLong_FromUnsignedLong(i.ulDeviceError)});
}

// The key sizes are passed on without a unit, since the standard leaves it to the mechanism
// whether they count bits or bytes.
PyObject *ll_mechanism_info(const CK_MECHANISM_INFO &i) {
    return ll_record(st()->mechanism_info_type,
                     {PyLong_FromUnsignedLong(i.ulMinKeySize),
                      PyLong_FromUnsignedLong(i.ulMaxKeySize), PyLong_FromUnsignedLong(i.flags)});
}

PyObject *ll_interface(const CK_INTERFACE &iface) {
    CK_VERSION v{};
    // Every version of the function list begins with its CK_VERSION, so copying just those bytes
    // works without knowing which list it is. A null list leaves the version at (0, 0).
    if (iface.pFunctionList) std::memcpy(&v, iface.pFunctionList, sizeof v);
    // A null name becomes an empty string, because strlen needs a valid pointer.
    const char *name = iface.pInterfaceName ? (const char *)iface.pInterfaceName : "";
    return ll_record(st()->interface_type,
                     {PyUnicode_DecodeUTF8(name, (Py_ssize_t)std::strlen(name), "replace"),
                      ll_version(v), PyLong_FromUnsignedLong(iface.flags)});
}

int ll_records_init(PyObject *module, LlState *state) {
    // Matched to descs by index: entry i of descs fills the state field at position i. Swapping
    // entries in one list alone would give records the wrong type.
    PyTypeObject **types[] = {&state->info_type,         &state->slot_info_type,
                              &state->token_info_type,   &state->session_info_type,
                              &state->mechanism_info_type, &state->interface_type};
    for (size_t i = 0; i < sizeof descs / sizeof descs[0]; ++i) {
        PyTypeObject *type = PyStructSequence_NewType(&descs[i]);
        if (!type) return -1;
        *types[i] = type;
        // Keeps what follows the last dot, so "tarnel.lowlevel.Info" is published as "Info". Each
        // name in descs must contain a dot, or strrchr returns null.
        const char *dot = std::strrchr(descs[i].name, '.');
        // The module takes its own reference; the one from PyStructSequence_NewType stays with the
        // state for the converters.
        if (PyModule_AddObjectRef(module, dot + 1, (PyObject *)type) < 0) return -1;
    }
    /* Comparisons with a limit just work: every count is below it. */
    state->infinite = PyFloat_FromDouble(Py_HUGE_VAL);
    // The null check comes first, so a failed allocation returns with its own exception still set.
    if (!state->infinite || PyModule_AddObjectRef(module, "INFINITE", state->infinite) < 0)
        return -1;
    return 0;
}
