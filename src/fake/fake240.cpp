// libfake240: the fake as a provider of 2.40 only.  It exports the 68 entry
// points of 2.40 and no C_GetInterface at all, so a binding's fallback to
// C_GetFunctionList can be tested; the control API is the fake's own.
#define FAKE_ONLY_2_40 1
#include "fakep11.cpp"
