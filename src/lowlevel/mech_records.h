/* Parameter records and constants that tarnel.mech needs and the shared
 * declarations do not have yet.  Temporary: the full set of records
 * (cryptoki/mechanism_params.h) and of constants (cryptoki/constants.h) is
 * being written; when they land, this file goes and its users include
 * those.  Layouts as the standard gives them, the platform's packing. */
#ifndef LL_MECH_RECORDS_H
#define LL_MECH_RECORDS_H

#include "cryptoki/cryptoki.h"
#include "cryptoki/mechanism_params.h"
#include "cryptoki/v211_rows.h"

#if defined(_WIN32)
#pragma pack(push, cryptoki, 1)
#endif

extern "C" {

/* These aliases all come down to plain integers, so the compiler accepts an MGF number where a KDF
   number belongs. Only the field's place in its record tells which number space applies. */
typedef CK_ULONG CK_RSA_PKCS_MGF_TYPE;
typedef CK_ULONG CK_RSA_PKCS_OAEP_SOURCE_TYPE;
typedef CK_ULONG CK_EC_KDF_TYPE;
typedef CK_ULONG CK_X9_42_DH_KDF_TYPE;
typedef CK_ULONG CK_HEDGE_TYPE;
typedef CK_ULONG CK_PKCS5_PBKDF2_SALT_SOURCE_TYPE;
typedef CK_ULONG CK_PKCS5_PBKD2_PSEUDO_RANDOM_FUNCTION_TYPE;
typedef CK_MECHANISM_TYPE CK_SP800_108_PRF_TYPE;
typedef CK_ULONG CK_PRF_DATA_TYPE;
typedef CK_ULONG CK_SP800_108_DKM_LENGTH_METHOD;

/* The digest and its MGF1 are separate numbers from separate lists: SHA-256 is 0x250 in hashAlg
   but 2 in mgf. Setting one does not set the other, which is why a default for mgf has to be
   derived from the digest. */
typedef struct CK_RSA_PKCS_OAEP_PARAMS {
    CK_MECHANISM_TYPE hashAlg;
    CK_RSA_PKCS_MGF_TYPE mgf;
    CK_RSA_PKCS_OAEP_SOURCE_TYPE source;
    CK_VOID_PTR pSourceData;
    CK_ULONG ulSourceDataLen;
} CK_RSA_PKCS_OAEP_PARAMS;

/* sLen counts bytes, so a salt as long as a SHA-256 digest is 32. The record holds no pointer and
   needs no buffer behind it. */
typedef struct CK_RSA_PKCS_PSS_PARAMS {
    CK_MECHANISM_TYPE hashAlg;
    CK_RSA_PKCS_MGF_TYPE mgf;
    CK_ULONG sLen;
} CK_RSA_PKCS_PSS_PARAMS;

/* The OAEP record is reached by pointer, not embedded, so it and the source data it points to must
   live as long as this record is in use. The key size is in bits: 256 for a 32-byte AES key. */
typedef struct CK_RSA_AES_KEY_WRAP_PARAMS {
    CK_ULONG ulAESKeyBits;
    CK_RSA_PKCS_OAEP_PARAMS *pOAEPParams;
} CK_RSA_AES_KEY_WRAP_PARAMS;

/* Each length stands before its pointer here, the reverse of the OAEP record. Code that fills
   these records must go by the offset of each member and not assume that a length follows its
   buffer. */
typedef struct CK_ECDH1_DERIVE_PARAMS {
    CK_EC_KDF_TYPE kdf;
    CK_ULONG ulSharedDataLen;
    CK_BYTE_PTR pSharedData;
    CK_ULONG ulPublicDataLen;
    CK_BYTE_PTR pPublicData;
} CK_ECDH1_DERIVE_PARAMS;

/* The first five members match CK_ECDH1_DERIVE_PARAMS in order and type. The second private key is
   passed as a handle, so ulPrivateDataLen describes no buffer of this record, while
   ulPublicDataLen2 does give the size of pPublicData2. */
typedef struct CK_ECDH2_DERIVE_PARAMS {
    CK_EC_KDF_TYPE kdf;
    CK_ULONG ulSharedDataLen;
    CK_BYTE_PTR pSharedData;
    CK_ULONG ulPublicDataLen;
    CK_BYTE_PTR pPublicData;
    CK_ULONG ulPrivateDataLen;
    CK_OBJECT_HANDLE hPrivateData;
    CK_ULONG ulPublicDataLen2;
    CK_BYTE_PTR pPublicData2;
} CK_ECDH2_DERIVE_PARAMS;

/* This is the ECDH2 layout with one more handle at the end, so the shared members keep their
   offsets but the record size differs. */
typedef struct CK_ECMQV_DERIVE_PARAMS {
    CK_EC_KDF_TYPE kdf;
    CK_ULONG ulSharedDataLen;
    CK_BYTE_PTR pSharedData;
    CK_ULONG ulPublicDataLen;
    CK_BYTE_PTR pPublicData;
    CK_ULONG ulPrivateDataLen;
    CK_OBJECT_HANDLE hPrivateData;
    CK_ULONG ulPublicDataLen2;
    CK_BYTE_PTR pPublicData2;
    CK_OBJECT_HANDLE publicKey;
} CK_ECMQV_DERIVE_PARAMS;

typedef struct CK_ECDH_AES_KEY_WRAP_PARAMS {
    CK_ULONG ulAESKeyBits;
    CK_EC_KDF_TYPE kdf;
    CK_ULONG ulSharedDataLen;
    CK_BYTE_PTR pSharedData;
} CK_ECDH_AES_KEY_WRAP_PARAMS;

/* The one-byte flag makes the layout depend on packing. With 8-byte CK_ULONG and pointers and
   natural alignment, ulContextDataLen sits at offset 8 and the record takes 24 bytes; packed to 1
   on 64-bit Windows, where CK_ULONG is 4 bytes, it sits at offset 1 and the record takes 13.
   Offsets must therefore come from offsetof, never from a written number. */
typedef struct CK_EDDSA_PARAMS {
    CK_BBOOL phFlag;
    CK_ULONG ulContextDataLen;
    CK_BYTE_PTR pContextData;
} CK_EDDSA_PARAMS;

typedef struct CK_XEDDSA_PARAMS {
    CK_MECHANISM_TYPE hash;
} CK_XEDDSA_PARAMS;

typedef struct CK_X9_42_DH1_DERIVE_PARAMS {
    CK_X9_42_DH_KDF_TYPE kdf;
    CK_ULONG ulOtherInfoLen;
    CK_BYTE_PTR pOtherInfo;
    CK_ULONG ulPublicDataLen;
    CK_BYTE_PTR pPublicData;
} CK_X9_42_DH1_DERIVE_PARAMS;

/* The same arrangement as CK_ECDH2_DERIVE_PARAMS, with other info in the place of shared data; kdf
   is still a CKD_ number. */
typedef struct CK_X9_42_DH2_DERIVE_PARAMS {
    CK_X9_42_DH_KDF_TYPE kdf;
    CK_ULONG ulOtherInfoLen;
    CK_BYTE_PTR pOtherInfo;
    CK_ULONG ulPublicDataLen;
    CK_BYTE_PTR pPublicData;
    CK_ULONG ulPrivateDataLen;
    CK_OBJECT_HANDLE hPrivateData;
    CK_ULONG ulPublicDataLen2;
    CK_BYTE_PTR pPublicData2;
} CK_X9_42_DH2_DERIVE_PARAMS;

typedef struct CK_X9_42_MQV_DERIVE_PARAMS {
    CK_X9_42_DH_KDF_TYPE kdf;
    CK_ULONG ulOtherInfoLen;
    CK_BYTE_PTR pOtherInfo;
    CK_ULONG ulPublicDataLen;
    CK_BYTE_PTR pPublicData;
    CK_ULONG ulPrivateDataLen;
    CK_OBJECT_HANDLE hPrivateData;
    CK_ULONG ulPublicDataLen2;
    CK_BYTE_PTR pPublicData2;
    CK_OBJECT_HANDLE publicKey;
} CK_X9_42_MQV_DERIVE_PARAMS;

/* The counter block lies inside the record, so it has no pointer or length member and exactly 16
   bytes must be copied in. ulCounterBits says how much of that block is the counter, in bits, not
   bytes. */
typedef struct CK_AES_CTR_PARAMS {
    CK_ULONG ulCounterBits;
    CK_BYTE cb[16];
} CK_AES_CTR_PARAMS;

typedef struct CK_CAMELLIA_CTR_PARAMS {
    CK_ULONG ulCounterBits;
    CK_BYTE cb[16];
} CK_CAMELLIA_CTR_PARAMS;

/* CCM encodes the message length in its first block, so ulDataLen must be known before any data is
   processed. There is a MAC length but no MAC pointer, because in this form the tag travels with
   the ciphertext. */
typedef struct CK_CCM_PARAMS {
    CK_ULONG ulDataLen;
    CK_BYTE_PTR pNonce;
    CK_ULONG ulNonceLen;
    CK_BYTE_PTR pAAD;
    CK_ULONG ulAADLen;
    CK_ULONG ulMACLen;
} CK_CCM_PARAMS;

/* Here the tag has a buffer of its own, written on encryption and read on decryption. The nonce
   buffer can be written too when nonceGenerator asks the provider to generate it, so neither may
   point to read-only memory. ulNonceFixedBits is in bits while ulNonceLen is in bytes. */
typedef struct CK_CCM_MESSAGE_PARAMS {
    CK_ULONG ulDataLen;
    CK_BYTE_PTR pNonce;
    CK_ULONG ulNonceLen;
    CK_ULONG ulNonceFixedBits;
    CK_GENERATOR_FUNCTION nonceGenerator;
    CK_BYTE_PTR pMAC;
    CK_ULONG ulMACLen;
} CK_CCM_MESSAGE_PARAMS;

/* Only the IV is inline, at the 8-byte DES block size; the data stays behind a pointer. The AES
   record below differs by its 16-byte IV, which moves the members after it, so the two are not
   interchangeable. */
typedef struct CK_DES_CBC_ENCRYPT_DATA_PARAMS {
    CK_BYTE iv[8];
    CK_BYTE_PTR pData;
    CK_ULONG length;
} CK_DES_CBC_ENCRYPT_DATA_PARAMS;

typedef struct CK_AES_CBC_ENCRYPT_DATA_PARAMS {
    CK_BYTE iv[16];
    CK_BYTE_PTR pData;
    CK_ULONG length;
} CK_AES_CBC_ENCRYPT_DATA_PARAMS;

/* Both buffers are measured in bits: a 12-byte nonce is given as 96 and a 4-byte counter as 32.
   Passing byte counts would describe buffers an eighth of their real size. */
typedef struct CK_CHACHA20_PARAMS {
    CK_BYTE_PTR pBlockCounter;
    CK_ULONG blockCounterBits;
    CK_BYTE_PTR pNonce;
    CK_ULONG ulNonceBits;
} CK_CHACHA20_PARAMS;

/* Unlike the ChaCha20 record, nothing here tells the size of the counter buffer. Salsa20's block
   counter is 64 bits, so the buffer needs 8 bytes. */
typedef struct CK_SALSA20_PARAMS {
    CK_BYTE_PTR pBlockCounter;
    CK_BYTE_PTR pNonce;
    CK_ULONG ulNonceBits;
} CK_SALSA20_PARAMS;

/* The nonce length is in bytes here, 12 and not 96, unlike in the bare stream cipher records
   above. */
typedef struct CK_SALSA20_CHACHA20_POLY1305_PARAMS {
    CK_BYTE_PTR pNonce;
    CK_ULONG ulNonceLen;
    CK_BYTE_PTR pAAD;
    CK_ULONG ulAADLen;
} CK_SALSA20_CHACHA20_POLY1305_PARAMS;

/* pTag comes without a length, so the caller must provide the full 16 bytes of a Poly1305 tag. */
typedef struct CK_SALSA20_CHACHA20_POLY1305_MSG_PARAMS {
    CK_BYTE_PTR pNonce;
    CK_ULONG ulNonceLen;
    CK_BYTE_PTR pTag;
} CK_SALSA20_CHACHA20_POLY1305_MSG_PARAMS;

typedef struct CK_KEY_DERIVATION_STRING_DATA {
    CK_BYTE_PTR pData;
    CK_ULONG ulLen;
} CK_KEY_DERIVATION_STRING_DATA;

/* prf takes a CKP_ number, not a digest mechanism: HMAC with SHA-256 is 4 here, not 0x250. The
   password length is held by value, and the length is what bounds the password, not a terminating
   zero. */
typedef struct CK_PKCS5_PBKD2_PARAMS2 {
    CK_PKCS5_PBKDF2_SALT_SOURCE_TYPE saltSource;
    CK_VOID_PTR pSaltSourceData;
    CK_ULONG ulSaltSourceDataLen;
    CK_ULONG iterations;
    CK_PKCS5_PBKD2_PSEUDO_RANDOM_FUNCTION_TYPE prf;
    CK_VOID_PTR pPrfData;
    CK_ULONG ulPrfDataLen;
    CK_UTF8CHAR_PTR pPassword;
    CK_ULONG ulPasswordLen;
} CK_PKCS5_PBKD2_PARAMS2;

/* The two flags lie side by side at offsets 0 and 1, and the next member starts at 2 when packed
   or after padding otherwise. ulSaltType decides which salt member counts: pSalt with ulSaltLen
   for CKF_HKDF_SALT_DATA, hSaltKey for CKF_HKDF_SALT_KEY, neither for CKF_HKDF_SALT_NULL. */
typedef struct CK_HKDF_PARAMS {
    CK_BBOOL bExtract;
    CK_BBOOL bExpand;
    CK_MECHANISM_TYPE prfHashMechanism;
    CK_ULONG ulSaltType;
    CK_BYTE_PTR pSalt;
    CK_ULONG ulSaltLen;
    CK_OBJECT_HANDLE hSaltKey;
    CK_BYTE_PTR pInfo;
    CK_ULONG ulInfoLen;
} CK_HKDF_PARAMS;

/* An element of a contiguous array, so the step between items is the sizeof of this struct under
   the packing in force. What pValue points to depends on type: a counter format, a DKM length
   format or raw bytes, with ulValueLen its size in bytes. */
typedef struct CK_PRF_DATA_PARAM {
    CK_PRF_DATA_TYPE type;
    CK_VOID_PTR pValue;
    CK_ULONG ulValueLen;
} CK_PRF_DATA_PARAM;

typedef struct CK_SP800_108_COUNTER_FORMAT {
    CK_BBOOL bLittleEndian;
    CK_ULONG ulWidthInBits;
} CK_SP800_108_COUNTER_FORMAT;

typedef struct CK_SP800_108_DKM_LENGTH_FORMAT {
    CK_SP800_108_DKM_LENGTH_METHOD dkmLengthMethod;
    CK_BBOOL bLittleEndian;
    CK_ULONG ulWidthInBits;
} CK_SP800_108_DKM_LENGTH_FORMAT;

/* phKey points to where the provider writes the new key's handle, so that storage must be writable
   and outlive the call. The template is input only, and its count is in attributes, not bytes. */
typedef struct CK_DERIVED_KEY {
    CK_ATTRIBUTE_PTR pTemplate;
    CK_ULONG ulAttributeCount;
    CK_OBJECT_HANDLE_PTR phKey;
} CK_DERIVED_KEY;

/* Both counts are numbers of array elements, not bytes. prfType is a mechanism number, such as
   CKM_SHA256_HMAC. */
typedef struct CK_SP800_108_KDF_PARAMS {
    CK_SP800_108_PRF_TYPE prfType;
    CK_ULONG ulNumberOfDataParams;
    CK_PRF_DATA_PARAM *pDataParams;
    CK_ULONG ulAdditionalDerivedKeys;
    CK_DERIVED_KEY *pAdditionalDerivedKeys;
} CK_SP800_108_KDF_PARAMS;

/* The IV pair sits before the additional keys, so their count moves from offset 24 to 40 when
   CK_ULONG and pointers take 8 bytes. Casting between this and CK_SP800_108_KDF_PARAMS would read
   the IV length as a key count. */
typedef struct CK_SP800_108_FEEDBACK_KDF_PARAMS {
    CK_SP800_108_PRF_TYPE prfType;
    CK_ULONG ulNumberOfDataParams;
    CK_PRF_DATA_PARAM *pDataParams;
    CK_ULONG ulIVLen;
    CK_BYTE_PTR pIV;
    CK_ULONG ulAdditionalDerivedKeys;
    CK_DERIVED_KEY *pAdditionalDerivedKeys;
} CK_SP800_108_FEEDBACK_KDF_PARAMS;

/* Later records embed this by value, so its members are reached at the offset of RandomInfo plus
   their own; the random bytes themselves still live in separate buffers. */
typedef struct CK_SSL3_RANDOM_DATA {
    CK_BYTE_PTR pClientRandom;
    CK_ULONG ulClientRandomLen;
    CK_BYTE_PTR pServerRandom;
    CK_ULONG ulServerRandomLen;
} CK_SSL3_RANDOM_DATA;

typedef struct CK_SSL3_MASTER_KEY_DERIVE_PARAMS {
    CK_SSL3_RANDOM_DATA RandomInfo;
    CK_VERSION_PTR pVersion;
} CK_SSL3_MASTER_KEY_DERIVE_PARAMS;

/* The provider writes the four handles here, but the two IV pointers are set by the caller
   beforehand and the provider writes through them. Each must have room for ulIVSizeInBits / 8
   bytes: 128 bits need 16. */
typedef struct CK_SSL3_KEY_MAT_OUT {
    CK_OBJECT_HANDLE hClientMacSecret;
    CK_OBJECT_HANDLE hServerMacSecret;
    CK_OBJECT_HANDLE hClientKey;
    CK_OBJECT_HANDLE hServerKey;
    CK_BYTE_PTR pIVClient;
    CK_BYTE_PTR pIVServer;
} CK_SSL3_KEY_MAT_OUT;

typedef struct CK_SSL3_KEY_MAT_PARAMS {
    CK_ULONG ulMacSizeInBits;
    CK_ULONG ulKeySizeInBits;
    CK_ULONG ulIVSizeInBits;
    CK_BBOOL bIsExport;
    CK_SSL3_RANDOM_DATA RandomInfo;
    CK_SSL3_KEY_MAT_OUT *pReturnedKeyMaterial;
} CK_SSL3_KEY_MAT_PARAMS;

typedef struct CK_TLS12_MASTER_KEY_DERIVE_PARAMS {
    CK_SSL3_RANDOM_DATA RandomInfo;
    CK_VERSION_PTR pVersion;
    CK_MECHANISM_TYPE prfHashMechanism;
} CK_TLS12_MASTER_KEY_DERIVE_PARAMS;

/* The members up to pReturnedKeyMaterial repeat CK_SSL3_KEY_MAT_PARAMS, and the PRF digest comes
   last, so only the total size tells the two apart. */
typedef struct CK_TLS12_KEY_MAT_PARAMS {
    CK_ULONG ulMacSizeInBits;
    CK_ULONG ulKeySizeInBits;
    CK_ULONG ulIVSizeInBits;
    CK_BBOOL bIsExport;
    CK_SSL3_RANDOM_DATA RandomInfo;
    CK_SSL3_KEY_MAT_OUT *pReturnedKeyMaterial;
    CK_MECHANISM_TYPE prfHashMechanism;
} CK_TLS12_KEY_MAT_PARAMS;

/* The session hash takes the place of the two randoms, so the record has no RandomInfo. */
typedef struct CK_TLS12_EXTENDED_MASTER_KEY_DERIVE_PARAMS {
    CK_MECHANISM_TYPE prfHashMechanism;
    CK_BYTE_PTR pSessionHash;
    CK_ULONG ulSessionHashLen;
    CK_VERSION_PTR pVersion;
} CK_TLS12_EXTENDED_MASTER_KEY_DERIVE_PARAMS;

/* The randoms are embedded in the middle: with 8-byte members RandomInfo starts at 24 and takes 32
   bytes, which puts pContextData at 56. */
typedef struct CK_TLS_KDF_PARAMS {
    CK_MECHANISM_TYPE prfMechanism;
    CK_BYTE_PTR pLabel;
    CK_ULONG ulLabelLength;
    CK_SSL3_RANDOM_DATA RandomInfo;
    CK_BYTE_PTR pContextData;
    CK_ULONG ulContextDataLength;
} CK_TLS_KDF_PARAMS;

typedef struct CK_TLS_MAC_PARAMS {
    CK_MECHANISM_TYPE prfHashMechanism;
    CK_ULONG ulMacLength;
    CK_ULONG ulServerOrClient;
} CK_TLS_MAC_PARAMS;

/* pMechanism leads to a second CK_MECHANISM, which may point to a parameter of its own; the whole
   chain must stay alive while this record is in use. */
typedef struct CK_KIP_PARAMS {
    CK_MECHANISM_PTR pMechanism;
    CK_OBJECT_HANDLE hKey;
    CK_BYTE_PTR pSeed;
    CK_ULONG ulSeedLen;
} CK_KIP_PARAMS;

typedef struct CK_SIGN_ADDITIONAL_CONTEXT {
    CK_HEDGE_TYPE hedgeVariant;
    CK_BYTE_PTR pContext;
    CK_ULONG ulContextLen;
} CK_SIGN_ADDITIONAL_CONTEXT;

/* The context members match CK_SIGN_ADDITIONAL_CONTEXT and the digest is added at the end, for
   mechanisms where the digest is not part of the mechanism number. */
typedef struct CK_HASH_SIGN_ADDITIONAL_CONTEXT {
    CK_HEDGE_TYPE hedgeVariant;
    CK_BYTE_PTR pContext;
    CK_ULONG ulContextLen;
    CK_MECHANISM_TYPE hash;
} CK_HASH_SIGN_ADDITIONAL_CONTEXT;

} /* extern "C" */

#if defined(_WIN32)
#pragma pack(pop, cryptoki)
#endif

/* ---- constants newer than _ck's table, with the standard's values ---------- */

/* Digests, their HMACs and signatures. */
constexpr CK_ULONG CKM_SHA224 = 0x255, CKM_SHA256 = 0x250, CKM_SHA384 = 0x260,
                   CKM_SHA512 = 0x270, CKM_SHA512_224 = 0x48, CKM_SHA512_256 = 0x4C,
                   CKM_SHA3_224 = 0x2B5, CKM_SHA3_256 = 0x2B0, CKM_SHA3_384 = 0x2C0,
                   CKM_SHA3_512 = 0x2D0;
/* The GENERAL forms take the wanted MAC length as their parameter, while a plain HMAC mechanism
   gives the full digest length, 32 bytes for SHA-256. */
constexpr CK_ULONG CKM_SHA224_HMAC_GENERAL = 0x257, CKM_SHA256_HMAC_GENERAL = 0x252,
                   CKM_SHA384_HMAC_GENERAL = 0x262, CKM_SHA512_HMAC_GENERAL = 0x272,
                   CKM_SHA3_256_HMAC_GENERAL = 0x2B2;
constexpr CK_ULONG CKM_SHA256_HMAC = 0x251;
constexpr CK_ULONG CKM_RSA_PKCS_PSS = 0xD, CKM_RSA_AES_KEY_WRAP = 0x1054;
/* Block ciphers' modes. */
constexpr CK_ULONG CKM_AES_CTR = 0x1086, CKM_AES_GCM = 0x1087, CKM_AES_CCM = 0x1088,
                   CKM_AES_CTS = 0x1089, CKM_AES_CMAC_GENERAL = 0x108B, CKM_AES_XTS = 0x1071,
                   CKM_AES_OFB = 0x2104, CKM_AES_CFB64 = 0x2105, CKM_AES_CFB8 = 0x2106,
                   CKM_AES_CFB128 = 0x2107, CKM_AES_CFB1 = 0x2108, CKM_AES_KEY_WRAP = 0x2109,
                   CKM_AES_KEY_WRAP_PAD = 0x210A, CKM_AES_KEY_WRAP_KWP = 0x210B,
                   CKM_AES_KEY_WRAP_PKCS7 = 0x210C;
constexpr CK_ULONG CKM_DES3_CMAC_GENERAL = 0x137;
constexpr CK_ULONG CKM_CAMELLIA_CBC = 0x552, CKM_CAMELLIA_CBC_PAD = 0x555,
                   CKM_CAMELLIA_CTR = 0x558, CKM_ARIA_CBC = 0x562, CKM_ARIA_CBC_PAD = 0x565;
constexpr CK_ULONG CKM_CHACHA20 = 0x1226, CKM_SALSA20 = 0x1401,
                   CKM_CHACHA20_POLY1305 = 0x4021, CKM_SALSA20_POLY1305 = 0x4020;
/* Derivations. */
constexpr CK_ULONG CKM_DES_ECB_ENCRYPT_DATA = 0x1100, CKM_DES_CBC_ENCRYPT_DATA = 0x1101,
                   CKM_DES3_ECB_ENCRYPT_DATA = 0x1102, CKM_DES3_CBC_ENCRYPT_DATA = 0x1103,
                   CKM_AES_ECB_ENCRYPT_DATA = 0x1104, CKM_AES_CBC_ENCRYPT_DATA = 0x1105;
constexpr CK_ULONG CKM_ECDH1_DERIVE = 0x1050, CKM_ECMQV_DERIVE = 0x1052,
                   CKM_ECDH_AES_KEY_WRAP = 0x1053, CKM_EDDSA = 0x1057, CKM_XEDDSA = 0x4029;
constexpr CK_ULONG CKM_X9_42_DH_DERIVE = 0x31, CKM_X9_42_DH_HYBRID_DERIVE = 0x32,
                   CKM_X9_42_MQV_DERIVE = 0x33;
constexpr CK_ULONG CKM_HKDF_DERIVE = 0x402A, CKM_HKDF_DATA = 0x402B;
/* The counter and double pipeline modes take CK_SP800_108_KDF_PARAMS; the feedback mode needs the
   record with an IV. */
constexpr CK_ULONG CKM_SP800_108_COUNTER_KDF = 0x3AC, CKM_SP800_108_FEEDBACK_KDF = 0x3AD,
                   CKM_SP800_108_DOUBLE_PIPELINE_KDF = 0x3AE;
constexpr CK_ULONG CKM_TLS_MASTER_KEY_DERIVE = 0x375, CKM_TLS_KEY_AND_MAC_DERIVE = 0x376,
                   CKM_TLS_MASTER_KEY_DERIVE_DH = 0x377, CKM_TLS12_MASTER_KEY_DERIVE = 0x3E0,
                   CKM_TLS12_KEY_AND_MAC_DERIVE = 0x3E1, CKM_TLS12_MASTER_KEY_DERIVE_DH = 0x3E2,
                   CKM_TLS_MAC = 0x3E4, CKM_TLS_KDF = 0x3E5,
                   CKM_TLS12_EXTENDED_MASTER_KEY_DERIVE = 0x56;
constexpr CK_ULONG CKM_KIP_DERIVE = 0x510;
/* 3.2: ML-DSA and SLH-DSA. */
constexpr CK_ULONG CKM_ML_DSA = 0x1D, CKM_HASH_ML_DSA = 0x1F, CKM_SLH_DSA = 0x2E,
                   CKM_HASH_SLH_DSA = 0x34;

/* MGF1 with each digest; the key derivation functions of the EC and X9.42
 * derivations; PBKDF2's pseudo-random functions. */
constexpr CK_ULONG CKG_MGF1_SHA1 = 1, CKG_MGF1_SHA256 = 2, CKG_MGF1_SHA384 = 3,
                   CKG_MGF1_SHA512 = 4, CKG_MGF1_SHA224 = 5, CKG_MGF1_SHA3_224 = 6,
                   CKG_MGF1_SHA3_256 = 7, CKG_MGF1_SHA3_384 = 8, CKG_MGF1_SHA3_512 = 9;
/* These are alternatives and not bits to combine: 3 is random generation, not 1 and 2 together. */
constexpr CK_ULONG CKG_NO_GENERATE = 0, CKG_GENERATE = 1, CKG_GENERATE_COUNTER = 2,
                   CKG_GENERATE_RANDOM = 3, CKG_GENERATE_COUNTER_XOR = 4;
/* No KDF is 1, not 0, so a zero-filled kdf member does not mean CKD_NULL and has to be set
   explicitly. */
constexpr CK_ULONG CKD_NULL = 1, CKD_SHA1_KDF = 2, CKD_SHA224_KDF = 5, CKD_SHA256_KDF = 6,
                   CKD_SHA384_KDF = 7, CKD_SHA512_KDF = 8, CKD_SHA3_224_KDF = 0xA,
                   CKD_SHA3_256_KDF = 0xB, CKD_SHA3_384_KDF = 0xC, CKD_SHA3_512_KDF = 0xD;
/* The numbering follows neither of the lists above: SHA-512 is 6 here, 4 as an MGF1 and 8 as a
   KDF, so each use needs its own lookup from a digest. */
constexpr CK_ULONG CKP_PKCS5_PBKD2_HMAC_SHA1 = 1, CKP_PKCS5_PBKD2_HMAC_SHA224 = 3,
                   CKP_PKCS5_PBKD2_HMAC_SHA256 = 4, CKP_PKCS5_PBKD2_HMAC_SHA384 = 5,
                   CKP_PKCS5_PBKD2_HMAC_SHA512 = 6, CKP_PKCS5_PBKD2_HMAC_SHA512_224 = 7,
                   CKP_PKCS5_PBKD2_HMAC_SHA512_256 = 8;
constexpr CK_ULONG CKZ_DATA_SPECIFIED = 1, CKZ_SALT_SPECIFIED = 1;
constexpr CK_ULONG CKF_HKDF_SALT_NULL = 1, CKF_HKDF_SALT_DATA = 2, CKF_HKDF_SALT_KEY = 4;
/* Two number spaces share this declaration. The first four go in CK_PRF_DATA_PARAM.type and the
   last two in dkmLengthMethod, so the values 1 and 2 mean different things by member. */
constexpr CK_ULONG CK_SP800_108_ITERATION_VARIABLE = 1, CK_SP800_108_COUNTER = 2,
                   CK_SP800_108_DKM_LENGTH = 3, CK_SP800_108_BYTE_ARRAY = 4,
                   CK_SP800_108_DKM_LENGTH_SUM_OF_KEYS = 1,
                   CK_SP800_108_DKM_LENGTH_SUM_OF_SEGMENTS = 2;
/* Preferred hedging is 0, so a zero-filled hedgeVariant already selects it. */
constexpr CK_ULONG CKH_HEDGE_PREFERRED = 0, CKH_HEDGE_REQUIRED = 1,
                   CKH_DETERMINISTIC_REQUIRED = 2;

#endif /* LL_MECH_RECORDS_H */
