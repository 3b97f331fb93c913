/* Slot, token and mechanism queries; token and PIN administration. */
#include "ck/ck.h"

/* The identifier lists, in _ck's words: 2^31 entries or more is what no
 * 32-bit host could hold either, refused the same way on every platform
 * before anything is allocated. */
struct CkListErrors : CkErrors {
    // 0x7FFFFFFF is 2^31 - 1, the largest count a signed 32-bit integer holds, so 2147483647
    // entries are still within the limit and 2147483648 are not.
    CK_ULONG max_count = 0x7FFFFFFFUL;
    PyObject *no_list(CK_ULONG) const { return ck_no_memory("Can't create list"); }
    PyObject *no_array(CK_ULONG) const { return ck_no_memory("Can't allocate buffer"); }
    // The counts passed to these hooks are dropped, so the script gets a fixed text; an overrun
    // reads the same as an entry that could not be converted.
    PyObject *overrun(CK_ULONG, CK_ULONG) const { return ck_no_memory("Can't set an item"); }
    // Returns a new reference, or reports the failed conversion in the list's own words.
    PyObject *item(CK_ULONG v) const {
        PyObject *item = ck_ulong_to_host(v);
        return item ? item : ck_no_memory("Can't set an item");
    }
};

// Slot IDs and mechanism types are both CK_ULONG, so one fetch serves both lists. The callable
// takes list and count together because a PKCS#11 provider answers a null list with the number of
// entries and fills a real one.
template <typename Call>
static PyObject *ck_fetch_identifiers(Call call) {
    return ck_fetch_list(CkListErrors(), call);
}

/* ---- slots, tokens and mechanisms --------------------------------------- */

PyObject *GetSlotList(PyObject *, PyObject *args) {
    // A null return to Python needs an exception already set, so ck_functions must have raised
    // before this early exit.
    CK_FUNCTION_LIST_PTR f = ck_functions();
    if (!f) return nullptr;
    // Stays 0 when the argument is omitted, which asks for slots without a token too. The "b"
    // format checks the range: 256 raises OverflowError instead of wrapping to 0.
    unsigned char present = 0;
    if (!PyArg_ParseTuple(args, "|b", &present)) return nullptr;
    return ck_fetch_identifiers([f, present](CK_ULONG_PTR list, CK_ULONG_PTR count) {
        return ck_call(f->C_GetSlotList, (CK_BBOOL)present, list, count);
    });
}

PyObject *GetSlotInfo(PyObject *, PyObject *args) {
    CK_FUNCTION_LIST_PTR f = ck_functions();
    if (!f) return nullptr;
    CK_SLOT_ID slot = 0;
    if (!PyArg_ParseTuple(args, "O&", ck_ulong_converter, &slot)) return nullptr;
    // Zeroed first, so a field the provider leaves unwritten reads as zero and not as stack
    // contents.
    CK_SLOT_INFO info{};
    CK_RV rv = ck_call(f->C_GetSlotInfo, slot, &info);
    if (rv != CKR_OK) return ck_raise_rv(rv);
    CK_DICT_KEYS(keys, "slotDescription", "manufacturerID", "flags", "hardwareVersion",
                 "firmwareVersion");
    // Values pair with keys by position, so both lists must change together. None is tested for
    // null here: the array goes as it is to ck_build_dict, which has to deal with a failed
    // conversion.
    PyObject *values[] = {ck_text(info.slotDescription), ck_text(info.manufacturerID),
                          ck_ulong_to_host(info.flags), ck_version(info.hardwareVersion),
                          ck_version(info.firmwareVersion)};
    return ck_build_dict(keys, values);
}

PyObject *GetTokenInfo(PyObject *, PyObject *args) {
    CK_FUNCTION_LIST_PTR f = ck_functions();
    if (!f) return nullptr;
    CK_SLOT_ID slot = 0;
    if (!PyArg_ParseTuple(args, "O&", ck_ulong_converter, &slot)) return nullptr;
    CK_TOKEN_INFO info{};
    CK_RV rv = ck_call(f->C_GetTokenInfo, slot, &info);
    if (rv != CKR_OK) return ck_raise_rv(rv);
    /* ulRwSessionCount has no key. */
    CK_DICT_KEYS(keys, "label", "manufacturerID", "model", "serialNumber", "flags",
                 "ulMaxSessionCount", "ulSessionCount", "ulMaxRwSessionCount", "ulMaxPinLen",
                 "ulMinPinLen", "ulTotalPublicMemory", "ulFreePublicMemory",
                 "ulTotalPrivateMemory", "ulFreePrivateMemory", "hardwareVersion",
                 "firmwareVersion", "utcTime");
    // The text fields are fixed-width and carry no terminating null, so they must not be treated
    // as C strings.
    PyObject *values[] = {
        ck_text(info.label),
        ck_text(info.manufacturerID),
        ck_text(info.model),
        ck_text(info.serialNumber),
        ck_ulong_to_host(info.flags),
        ck_ulong_to_host(info.ulMaxSessionCount),
        ck_ulong_to_host(info.ulSessionCount),
        ck_ulong_to_host(info.ulMaxRwSessionCount),
        ck_ulong_to_host(info.ulMaxPinLen),
        ck_ulong_to_host(info.ulMinPinLen),
        ck_ulong_to_host(info.ulTotalPublicMemory),
        ck_ulong_to_host(info.ulFreePublicMemory),
        ck_ulong_to_host(info.ulTotalPrivateMemory),
        ck_ulong_to_host(info.ulFreePrivateMemory),
        ck_version(info.hardwareVersion),
        ck_version(info.firmwareVersion),
        ck_text(info.utcTime),
    };
    // Counts the values only; two of them in the wrong order would still compile and end up under
    // each other's key.
    static_assert(sizeof values / sizeof values[0] == 17, "17 keys, one value each");
    return ck_build_dict(keys, values);
}

PyObject *GetMechanismList(PyObject *, PyObject *args) {
    CK_FUNCTION_LIST_PTR f = ck_functions();
    if (!f) return nullptr;
    CK_SLOT_ID slot = 0;
    if (!PyArg_ParseTuple(args, "O&", ck_ulong_converter, &slot)) return nullptr;
    // The lambda captures the slot by value and leaves list and count open, so the same request
    // can be repeated with a different buffer.
    return ck_fetch_identifiers([f, slot](CK_ULONG_PTR list, CK_ULONG_PTR count) {
        return ck_call(f->C_GetMechanismList, slot, list, count);
    });
}

PyObject *GetMechanismInfo(PyObject *, PyObject *args) {
    CK_FUNCTION_LIST_PTR f = ck_functions();
    if (!f) return nullptr;
    CK_SLOT_ID slot = 0;
    CK_MECHANISM_TYPE type = 0;
    if (!PyArg_ParseTuple(args, "O&O&", ck_ulong_converter, &slot, ck_ulong_converter, &type))
        return nullptr;
    CK_MECHANISM_INFO info{};
    CK_RV rv = ck_call(f->C_GetMechanismInfo, slot, type, &info);
    if (rv != CKR_OK) return ck_raise_rv(rv);
    CK_DICT_KEYS(keys, "ulMinKeySize", "ulMaxKeySize", "flags");
    // PKCS#11 lets the mechanism decide whether key sizes are in bits or bytes, so the numbers
    // pass through unconverted.
    PyObject *values[] = {ck_ulong_to_host(info.ulMinKeySize),
                          ck_ulong_to_host(info.ulMaxKeySize), ck_ulong_to_host(info.flags)};
    return ck_build_dict(keys, values);
}

/* ---- token and PIN administration ---------------------------------------- */

PyObject *InitToken(PyObject *, PyObject *args) {
    CK_FUNCTION_LIST_PTR f = ck_functions();
    if (!f) return nullptr;
    CK_SLOT_ID slot = 0;
    // C_InitToken takes no label length and reads a fixed 32 bytes, so the label has to be padded
    // to full width before the call.
    CkPaddedText label;
    CkBytes pin;
    if (!ck_parse_bytes(args, "O&O&|s*", ck_ulong_converter, &slot, ck_label_converter, &label,
                          pin.arg()))
        return nullptr;
    /* The script gives the PIN last; the provider takes it before the label. */
    CK_RV rv = ck_call(f->C_InitToken, slot, pin.ptr(), pin.len(),
                       const_cast<CK_UTF8CHAR_PTR>(label.data()));
    // A provider refuses to initialize a token while the application has a session open on it, so
    // CloseAllSessions belongs before this call.
    return ck_none_or_raise(rv);
}

PyObject *InitPIN(PyObject *, PyObject *args) {
    CK_FUNCTION_LIST_PTR f = ck_functions();
    if (!f) return nullptr;
    CK_SESSION_HANDLE session = 0;
    // Must outlive the provider call, which reads the PIN through the pointer taken from it.
    CkBytes pin;
    if (!ck_parse_bytes(args, "O&|s*", ck_ulong_converter, &session, pin.arg())) return nullptr;
    CK_RV rv = ck_call(f->C_InitPIN, session, pin.ptr(), pin.len());
    return ck_none_or_raise(rv);
}

PyObject *SetPIN(PyObject *, PyObject *args) {
    CK_FUNCTION_LIST_PTR f = ck_functions();
    if (!f) return nullptr;
    CK_SESSION_HANDLE session = 0;
    CkBytes old_pin, new_pin;
    // Optional arguments fill from the left: a script can omit both PINs or just the new one, but
    // cannot give the new one alone.
    if (!ck_parse_bytes(args, "O&|s*s*", ck_ulong_converter, &session, old_pin.arg(),
                          new_pin.arg()))
        return nullptr;
    CK_RV rv = ck_call(f->C_SetPIN, session, old_pin.ptr(), old_pin.len(), new_pin.ptr(),
                       new_pin.len());
    return ck_none_or_raise(rv);
}
