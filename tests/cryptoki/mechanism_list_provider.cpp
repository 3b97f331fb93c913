/* A provider with one slot whose token offers every mechanism type of our
 * table, in table order, so a tool that names mechanisms can be asked what
 * it calls each of our values. */
#include "cryptoki/constants.h"

#include <cstring>

namespace {

// Takes the second column of a table row and adds a comma; the dots swallow further columns. A row
// (X, 5, more) becomes "5,", and the comma after the last row is legal in an initializer.
#define CK_MECHANISM_VALUE(name, value, ...) value,
constexpr CK_MECHANISM_TYPE mechanisms[] = {CK_CONSTANTS_CKM(CK_MECHANISM_VALUE)};
#undef CK_MECHANISM_VALUE
// Entries, not bytes: 80 bytes of 8-byte values give 10.
constexpr CK_ULONG mechanism_count = sizeof mechanisms / sizeof mechanisms[0];

CK_RV initialize(CK_VOID_PTR) { return CKR_OK; }
CK_RV finalize(CK_VOID_PTR) { return CKR_OK; }

CK_RV get_info(CK_INFO_PTR info) {
    // Text fields in Cryptoki are padded with blanks and have no NUL. The fill also puts 0x20 into
    // the numeric fields, so versions and flags must be set after it.
    std::memset(info, ' ', sizeof *info);
    info->cryptokiVersion = {2, 40};
    info->libraryVersion = {1, 0};
    info->flags = 0;
    return CKR_OK;
}

CK_RV get_slot_list(CK_BBOOL, CK_SLOT_ID_PTR slots, CK_ULONG_PTR count) {
    // A null slots pointer asks for the count alone, so *count is read as room just when there is
    // an array.
    if (slots && *count < 1) return CKR_BUFFER_TOO_SMALL;
    if (slots) slots[0] = 1;
    *count = 1;
    return CKR_OK;
}

CK_RV get_slot_info(CK_SLOT_ID, CK_SLOT_INFO_PTR info) {
    std::memset(info, ' ', sizeof *info);
    info->flags = CKF_TOKEN_PRESENT;
    info->hardwareVersion = info->firmwareVersion = {1, 0};
    return CKR_OK;
}

CK_RV get_token_info(CK_SLOT_ID, CK_TOKEN_INFO_PTR info) {
    std::memset(info, ' ', sizeof *info);
    info->flags = CKF_TOKEN_INITIALIZED;
    info->hardwareVersion = info->firmwareVersion = {1, 0};
    return CKR_OK;
}

CK_RV get_mechanism_list(CK_SLOT_ID, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count) {
    // The room is compared in entries while the copy below is in bytes. The list is copied whole
    // or not at all.
    if (list && *count < mechanism_count) return CKR_BUFFER_TOO_SMALL;
    if (list) std::memcpy(list, mechanisms, sizeof mechanisms);
    *count = mechanism_count;
    return CKR_OK;
}

// Neither the slot nor the type is looked at: the answer is zero key sizes and no flags, even for
// a type outside the list.
CK_RV get_mechanism_info(CK_SLOT_ID, CK_MECHANISM_TYPE, CK_MECHANISM_INFO_PTR info) {
    *info = {0, 0, 0};
    return CKR_OK;
}

// Static storage starts zeroed, so entries that C_GetFunctionList does not assign stay null and
// must not be called.
CK_FUNCTION_LIST functions;

}  // namespace

// C linkage and the export keep the plain name a loader looks up. The table is filled on each call
// with the same values, so asking again changes nothing.
extern "C" CK_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
    functions.version = {2, 40};
    functions.C_Initialize = initialize;
    functions.C_Finalize = finalize;
    functions.C_GetInfo = get_info;
    functions.C_GetFunctionList = C_GetFunctionList;
    functions.C_GetSlotList = get_slot_list;
    functions.C_GetSlotInfo = get_slot_info;
    functions.C_GetTokenInfo = get_token_info;
    functions.C_GetMechanismList = get_mechanism_list;
    functions.C_GetMechanismInfo = get_mechanism_info;
    *list = &functions;
    return CKR_OK;
}
