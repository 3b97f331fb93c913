/* Mechanism parameter records of PKCS#11 3.2, as the standard lays them out:
 * the platform's packing (see cryptoki.h), CK_ULONG lengths, pointers to
 * buffers the caller owns. */
#ifndef CK_MECHANISM_PARAMS_H
#define CK_MECHANISM_PARAMS_H

#include "cryptoki/cryptoki.h"

#if defined(_WIN32)
#pragma pack(push, cryptoki, 1)
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef CK_ULONG CK_GENERATOR_FUNCTION;

/* AES-GCM: the IV may be chosen by the token and written back into pIv. */
typedef struct CK_GCM_PARAMS {
    CK_BYTE_PTR pIv;
    CK_ULONG ulIvLen;
    CK_ULONG ulIvBits;
    CK_BYTE_PTR pAAD;
    CK_ULONG ulAADLen;
    CK_ULONG ulTagBits;
} CK_GCM_PARAMS;
typedef CK_GCM_PARAMS *CK_GCM_PARAMS_PTR;

/* The per-message parameter of the 3.0 message functions with AES-GCM. */
typedef struct CK_GCM_MESSAGE_PARAMS {
    CK_BYTE_PTR pIv;
    CK_ULONG ulIvLen;
    CK_ULONG ulIvFixedBits;
    CK_GENERATOR_FUNCTION ivGenerator;
    CK_BYTE_PTR pTag;
    CK_ULONG ulTagBits;
} CK_GCM_MESSAGE_PARAMS;
typedef CK_GCM_MESSAGE_PARAMS *CK_GCM_MESSAGE_PARAMS_PTR;

#ifdef __cplusplus
}
#endif

#if defined(_WIN32)
#pragma pack(pop, cryptoki)
#endif

#endif /* CK_MECHANISM_PARAMS_H */
