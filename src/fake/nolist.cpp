// libnolist: looks like a provider but has no C_GetFunctionList, so the
// module's refusal to open such a library can be tested.
#include "cryptoki/cryptoki.h"

extern "C" CK_EXPORT CK_RV C_Initialize(CK_VOID_PTR pInitArgs) {
    (void)pInitArgs;
    return 0;
}

extern "C" CK_EXPORT CK_RV C_Finalize(CK_VOID_PTR pReserved) {
    (void)pReserved;
    return 0;
}
