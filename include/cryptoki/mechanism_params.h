/* Mechanism parameter records of PKCS#11 3.2, as the standard lays them out:
 * the platform's packing (see cryptoki.h), CK_ULONG lengths, pointers to
 * buffers the caller owns.  Grouped by family, in the standard's order
 * within each; every record has its pointer typedef.  A member a provider
 * writes back (a GCM IV the token chose, the handles of derived keys) is
 * noted where it is declared. */
#ifndef CK_MECHANISM_PARAMS_H
#define CK_MECHANISM_PARAMS_H

#include "cryptoki/cryptoki.h"

#if defined(_WIN32)
#pragma pack(push, cryptoki, 1)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- scalar parameter types ---------------------------------------------- */

typedef CK_ULONG CK_RSA_PKCS_MGF_TYPE;          /* CKG_MGF1_* */
/* A plain alias of CK_ULONG, as are most of these scalar names, so the compiler accepts a constant
   of the wrong family; matching the CKG_, CKZ_ or CKD_ value to the member is up to the caller. */
typedef CK_ULONG CK_RSA_PKCS_OAEP_SOURCE_TYPE;  /* CKZ_DATA_SPECIFIED */
typedef CK_ULONG CK_EC_KDF_TYPE;                /* CKD_* */
typedef CK_ULONG CK_X9_42_DH_KDF_TYPE;          /* CKD_* */
typedef CK_ULONG CK_X3DH_KDF_TYPE;              /* CKD_* */
typedef CK_ULONG CK_X2RATCHET_KDF_TYPE;         /* CKD_* */
typedef CK_ULONG CK_XEDDSA_HASH_TYPE;           /* a CKM_ digest */
typedef CK_ULONG CK_GENERATOR_FUNCTION;         /* CKG_GENERATE_* */
typedef CK_ULONG CK_HEDGE_TYPE;                 /* CKH_HEDGE_*, CKH_DETERMINISTIC_REQUIRED */
typedef CK_ULONG CK_PKCS5_PBKDF2_SALT_SOURCE_TYPE;           /* CKZ_SALT_SPECIFIED */
typedef CK_ULONG CK_PKCS5_PBKD2_PSEUDO_RANDOM_FUNCTION_TYPE; /* CKP_PKCS5_PBKD2_HMAC_* */
typedef CK_ULONG CK_OTP_PARAM_TYPE;             /* CK_OTP_VALUE ... */
typedef CK_OTP_PARAM_TYPE CK_PARAM_TYPE;        /* its older name */
/* Unlike the CKP_ numbers of PBKDF2, the PRF here is named by a mechanism, for example
   CKM_SHA256_HMAC or CKM_AES_CMAC. */
typedef CK_MECHANISM_TYPE CK_SP800_108_PRF_TYPE;
typedef CK_ULONG CK_PRF_DATA_TYPE;              /* CK_SP800_108_ITERATION_VARIABLE ... */
typedef CK_ULONG CK_SP800_108_DKM_LENGTH_METHOD; /* CK_SP800_108_DKM_LENGTH_SUM_OF_* */

/* Parameters that are a single CK_ULONG. */
typedef CK_ULONG CK_RC2_PARAMS;         /* effective bits of RC2-ECB and RC2-MAC */
/* Counted in bytes: 8 with a SHA-256 HMAC asks for the first 8 of its 32 bytes. */
typedef CK_ULONG CK_MAC_GENERAL_PARAMS; /* MAC length of the *_MAC_GENERAL mechanisms */
/* Bit 0 is the top bit of the key's first byte, so 21 = 2 * 8 + 5 starts five bits into the third
   byte. */
typedef CK_ULONG CK_EXTRACT_PARAMS;     /* first bit of EXTRACT_KEY_FROM_KEY */

typedef CK_RSA_PKCS_MGF_TYPE *CK_RSA_PKCS_MGF_TYPE_PTR;
typedef CK_RSA_PKCS_OAEP_SOURCE_TYPE *CK_RSA_PKCS_OAEP_SOURCE_TYPE_PTR;
typedef CK_PKCS5_PBKDF2_SALT_SOURCE_TYPE *CK_PKCS5_PBKDF2_SALT_SOURCE_TYPE_PTR;
typedef CK_PKCS5_PBKD2_PSEUDO_RANDOM_FUNCTION_TYPE *CK_PKCS5_PBKD2_PSEUDO_RANDOM_FUNCTION_TYPE_PTR;
typedef CK_SP800_108_PRF_TYPE *CK_SP800_108_PRF_TYPE_PTR;
/* For these the mechanism's parameter points straight at a CK_ULONG and its length is
   sizeof(CK_ULONG); there is no surrounding record. */
typedef CK_RC2_PARAMS *CK_RC2_PARAMS_PTR;
typedef CK_MAC_GENERAL_PARAMS *CK_MAC_GENERAL_PARAMS_PTR;
typedef CK_EXTRACT_PARAMS *CK_EXTRACT_PARAMS_PTR;

/* ---- RSA ----------------------------------------------------------------- */

typedef struct CK_RSA_PKCS_OAEP_PARAMS {
    /* A bare digest such as CKM_SHA256, which hashes the label. The mask generation hash is chosen
       separately by mgf, and both sides must agree on both. The digest also limits the plaintext:
       a 2048-bit key with SHA-256 leaves 256 - 2 * 32 - 2 = 190 bytes. */
    CK_MECHANISM_TYPE hashAlg;
    CK_RSA_PKCS_MGF_TYPE mgf;
    CK_RSA_PKCS_OAEP_SOURCE_TYPE source;
    CK_VOID_PTR pSourceData; /* the label */
    /* An empty label is a NULL pSourceData with length 0; source still has to name where the label
       comes from. */
    CK_ULONG ulSourceDataLen;
} CK_RSA_PKCS_OAEP_PARAMS;
typedef CK_RSA_PKCS_OAEP_PARAMS *CK_RSA_PKCS_OAEP_PARAMS_PTR;

typedef struct CK_RSA_PKCS_PSS_PARAMS {
    /* Must match the digest that made the data being signed, or the one built into a combined
       mechanism such as CKM_SHA256_RSA_PKCS_PSS. */
    CK_MECHANISM_TYPE hashAlg;
    CK_RSA_PKCS_MGF_TYPE mgf;
    /* Salt length in bytes, often the digest length. It has to fit in the encoded block: 2048 bits
       with SHA-256 allows at most 256 - 32 - 2 = 222. */
    CK_ULONG sLen;
} CK_RSA_PKCS_PSS_PARAMS;
typedef CK_RSA_PKCS_PSS_PARAMS *CK_RSA_PKCS_PSS_PARAMS_PTR;

typedef struct CK_RSA_AES_KEY_WRAP_PARAMS {
    /* Size of the temporary AES key in bits: 128, 192 or 256. RSA-OAEP wraps that key and the AES
       key wraps the target, which is how a target larger than one RSA block can be carried. */
    CK_ULONG ulAESKeyBits;
    /* Points to a second record, so that record and the label it refers to must both stay valid
       for the whole call. */
    CK_RSA_PKCS_OAEP_PARAMS_PTR pOAEPParams;
} CK_RSA_AES_KEY_WRAP_PARAMS;
typedef CK_RSA_AES_KEY_WRAP_PARAMS *CK_RSA_AES_KEY_WRAP_PARAMS_PTR;

/* ---- elliptic curves ----------------------------------------------------- */

typedef struct CK_ECDH1_DERIVE_PARAMS {
    /* CKD_NULL takes the raw shared secret as key material; the shared data below is then NULL
       with length 0, since no KDF consumes it. */
    CK_EC_KDF_TYPE kdf;
    CK_ULONG ulSharedDataLen;
    CK_BYTE_PTR pSharedData;
    CK_ULONG ulPublicDataLen;
    /* The other party's public point. Our own private key is not in the record: it is the base key
       handed to C_DeriveKey. */
    CK_BYTE_PTR pPublicData;
} CK_ECDH1_DERIVE_PARAMS;
typedef CK_ECDH1_DERIVE_PARAMS *CK_ECDH1_DERIVE_PARAMS_PTR;

typedef struct CK_ECDH2_DERIVE_PARAMS {
    CK_EC_KDF_TYPE kdf;
    CK_ULONG ulSharedDataLen;
    CK_BYTE_PTR pSharedData;
    CK_ULONG ulPublicDataLen;
    CK_BYTE_PTR pPublicData;
    /* The second private key is named by handle and never appears as bytes, so this length is the
       only thing the record says about its size. */
    CK_ULONG ulPrivateDataLen;
    CK_OBJECT_HANDLE hPrivateData;
    CK_ULONG ulPublicDataLen2;
    /* The other party's second public key. It is distinct from pPublicData, and swapping the two
       gives a different secret without any sign in the record. */
    CK_BYTE_PTR pPublicData2;
} CK_ECDH2_DERIVE_PARAMS;
typedef CK_ECDH2_DERIVE_PARAMS *CK_ECDH2_DERIVE_PARAMS_PTR;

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
    /* Our own ephemeral public key. MQV mixes it into the computation together with the private
       keys, which is why this record needs one handle more than CK_ECDH2_DERIVE_PARAMS. */
    CK_OBJECT_HANDLE publicKey;
} CK_ECMQV_DERIVE_PARAMS;
typedef CK_ECMQV_DERIVE_PARAMS *CK_ECMQV_DERIVE_PARAMS_PTR;

typedef struct CK_ECDH_AES_KEY_WRAP_PARAMS {
    /* Size in bits of the AES key derived from the ECDH secret. No peer key is listed, because the
       wrapping key given to the call is the peer's public key. */
    CK_ULONG ulAESKeyBits;
    CK_EC_KDF_TYPE kdf;
    CK_ULONG ulSharedDataLen;
    CK_BYTE_PTR pSharedData;
} CK_ECDH_AES_KEY_WRAP_PARAMS;
typedef CK_ECDH_AES_KEY_WRAP_PARAMS *CK_ECDH_AES_KEY_WRAP_PARAMS_PTR;

/* EdDSA (3.0): phFlag selects Ed25519ph/Ed448ph, the context is optional. */
typedef struct CK_EDDSA_PARAMS {
    /* A one-byte flag ahead of a CK_ULONG, so the layout depends on the packing. With 8-byte
       pointers, 1-byte packing and a 4-byte CK_ULONG give 1 + 4 + 8 = 13 bytes; natural alignment
       with an 8-byte CK_ULONG gives 24. */
    CK_BBOOL phFlag;
    /* At most 255, because EdDSA encodes the context length in a single byte. */
    CK_ULONG ulContextDataLen;
    CK_BYTE_PTR pContextData;
} CK_EDDSA_PARAMS;
typedef CK_EDDSA_PARAMS *CK_EDDSA_PARAMS_PTR;

typedef struct CK_XEDDSA_PARAMS {
    CK_XEDDSA_HASH_TYPE hash;
} CK_XEDDSA_PARAMS;
typedef CK_XEDDSA_PARAMS *CK_XEDDSA_PARAMS_PTR;

/* ---- X3DH and the Double Ratchet (3.0), with the standard's member names -- */

typedef struct CK_X3DH_INITIATE_PARAMS {
    CK_X3DH_KDF_TYPE kdf;
    /* An object handle despite the p prefix; only the CK_BYTE_PTR members of this record are
       addresses. */
    CK_OBJECT_HANDLE pPeer_identity;
    CK_OBJECT_HANDLE pPeer_prekey;
    /* Neither byte buffer has a length member, so its size is fixed by the protocol and a short
       buffer cannot be detected from the record. */
    CK_BYTE_PTR pPrekey_signature;
    CK_BYTE_PTR pOnetime_key;
    CK_OBJECT_HANDLE pOwn_identity;
    CK_OBJECT_HANDLE pOwn_ephemeral;
} CK_X3DH_INITIATE_PARAMS;
typedef CK_X3DH_INITIATE_PARAMS *CK_X3DH_INITIATE_PARAMS_PTR;

typedef struct CK_X3DH_RESPOND_PARAMS {
    CK_X3DH_KDF_TYPE kdf;
    /* The responder's own keys are given as byte identifiers, whereas the initiator's identity is
       a handle and its ephemeral key is raw bytes. */
    CK_BYTE_PTR pIdentity_id;
    CK_BYTE_PTR pPrekey_id;
    CK_BYTE_PTR pOnetime_id;
    CK_OBJECT_HANDLE pInitiator_identity;
    CK_BYTE_PTR pInitiator_ephemeral;
} CK_X3DH_RESPOND_PARAMS;
typedef CK_X3DH_RESPOND_PARAMS *CK_X3DH_RESPOND_PARAMS_PTR;

typedef struct CK_X2RATCHET_INITIALIZE_PARAMS {
    /* The shared secret agreed beforehand, for example through X3DH. It is passed as bytes without
       a length, so both sides rely on the agreed size. */
    CK_BYTE_PTR sk;
    CK_OBJECT_HANDLE peer_public_prekey;
    CK_OBJECT_HANDLE peer_public_identity;
    CK_OBJECT_HANDLE own_public_identity;
    CK_BBOOL bEncryptedHeader;
    CK_ULONG eCurve;
    CK_MECHANISM_TYPE aeadMechanism;
    CK_X2RATCHET_KDF_TYPE kdfMechanism;
} CK_X2RATCHET_INITIALIZE_PARAMS;
typedef CK_X2RATCHET_INITIALIZE_PARAMS *CK_X2RATCHET_INITIALIZE_PARAMS_PTR;

typedef struct CK_X2RATCHET_RESPOND_PARAMS {
    CK_BYTE_PTR sk;
    /* The responder begins from its own prekey, where the initializing side names the peer's; the
       remaining settings must be the same on both sides for the ratchets to stay in step. */
    CK_OBJECT_HANDLE own_prekey;
    CK_OBJECT_HANDLE initiator_identity;
    CK_OBJECT_HANDLE own_public_identity;
    CK_BBOOL bEncryptedHeader;
    CK_ULONG eCurve;
    CK_MECHANISM_TYPE aeadMechanism;
    CK_X2RATCHET_KDF_TYPE kdfMechanism;
} CK_X2RATCHET_RESPOND_PARAMS;
typedef CK_X2RATCHET_RESPOND_PARAMS *CK_X2RATCHET_RESPOND_PARAMS_PTR;

/* ---- X9.42 Diffie-Hellman, KEA ------------------------------------------- */

typedef struct CK_X9_42_DH1_DERIVE_PARAMS {
    /* With CKD_NULL no other info is used, so pOtherInfo is NULL and its length 0; the hashing
       KDFs mix it into the derived key. */
    CK_X9_42_DH_KDF_TYPE kdf;
    CK_ULONG ulOtherInfoLen;
    CK_BYTE_PTR pOtherInfo;
    CK_ULONG ulPublicDataLen;
    CK_BYTE_PTR pPublicData;
} CK_X9_42_DH1_DERIVE_PARAMS;
typedef CK_X9_42_DH1_DERIVE_PARAMS *CK_X9_42_DH1_DERIVE_PARAMS_PTR;

typedef struct CK_X9_42_DH2_DERIVE_PARAMS {
    CK_X9_42_DH_KDF_TYPE kdf;
    CK_ULONG ulOtherInfoLen;
    CK_BYTE_PTR pOtherInfo;
    CK_ULONG ulPublicDataLen;
    CK_BYTE_PTR pPublicData;
    CK_ULONG ulPrivateDataLen;
    /* A handle sits here between byte buffers: the second private key stays an object, while both
       public values are passed as bytes. */
    CK_OBJECT_HANDLE hPrivateData;
    CK_ULONG ulPublicDataLen2;
    CK_BYTE_PTR pPublicData2;
} CK_X9_42_DH2_DERIVE_PARAMS;
typedef CK_X9_42_DH2_DERIVE_PARAMS *CK_X9_42_DH2_DERIVE_PARAMS_PTR;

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
    /* Our own ephemeral public key, needed by the MQV formula in addition to the two private keys. */
    CK_OBJECT_HANDLE publicKey;
} CK_X9_42_MQV_DERIVE_PARAMS;
typedef CK_X9_42_MQV_DERIVE_PARAMS *CK_X9_42_MQV_DERIVE_PARAMS_PTR;

typedef struct CK_KEA_DERIVE_PARAMS {
    CK_BBOOL isSender;
    /* One length covers both pRandomA and pRandomB, so the two buffers must be equally long. */
    CK_ULONG ulRandomLen;
    CK_BYTE_PTR pRandomA;
    CK_BYTE_PTR pRandomB;
    CK_ULONG ulPublicDataLen;
    CK_BYTE_PTR pPublicData;
} CK_KEA_DERIVE_PARAMS;
typedef CK_KEA_DERIVE_PARAMS *CK_KEA_DERIVE_PARAMS_PTR;

/* ---- DSA domain parameter generation ------------------------------------- */

/* The provider writes the seed it used into pSeed (ulSeedLen bytes). */
typedef struct CK_DSA_PARAMETER_GEN_PARAM {
    CK_MECHANISM_TYPE hash;
    /* Must already have room for ulSeedLen bytes before the call. Keep the seed: the generated
       primes can only be verified with it. */
    CK_BYTE_PTR pSeed;
    CK_ULONG ulSeedLen;
    CK_ULONG ulIndex;
} CK_DSA_PARAMETER_GEN_PARAM;
typedef CK_DSA_PARAMETER_GEN_PARAM *CK_DSA_PARAMETER_GEN_PARAM_PTR;

/* ---- RC2, RC5 ------------------------------------------------------------ */

typedef struct CK_RC2_CBC_PARAMS {
    /* Limits the strength of the key schedule independently of the key's length: a 16-byte key may
       still be used with 40 effective bits. */
    CK_ULONG ulEffectiveBits;
    /* Held inside the record at the 8-byte RC2 block size, so it needs no length and no separate
       buffer. */
    CK_BYTE iv[8];
} CK_RC2_CBC_PARAMS;
typedef CK_RC2_CBC_PARAMS *CK_RC2_CBC_PARAMS_PTR;

typedef struct CK_RC2_MAC_GENERAL_PARAMS {
    CK_ULONG ulEffectiveBits;
    /* In bytes, although the member above counts bits; the value cannot exceed the 8-byte block. */
    CK_ULONG ulMacLength;
} CK_RC2_MAC_GENERAL_PARAMS;
typedef CK_RC2_MAC_GENERAL_PARAMS *CK_RC2_MAC_GENERAL_PARAMS_PTR;

typedef struct CK_RC5_PARAMS {
    /* In bytes, and a block is two words: 4 means 32-bit words and an 8-byte block. */
    CK_ULONG ulWordsize;
    CK_ULONG ulRounds;
} CK_RC5_PARAMS;
typedef CK_RC5_PARAMS *CK_RC5_PARAMS_PTR;

typedef struct CK_RC5_CBC_PARAMS {
    CK_ULONG ulWordsize;
    CK_ULONG ulRounds;
    CK_BYTE_PTR pIv;
    /* Has to equal the block size, twice ulWordsize: with words of 4 bytes the IV is 8 bytes. */
    CK_ULONG ulIvLen;
} CK_RC5_CBC_PARAMS;
typedef CK_RC5_CBC_PARAMS *CK_RC5_CBC_PARAMS_PTR;

typedef struct CK_RC5_MAC_GENERAL_PARAMS {
    CK_ULONG ulWordsize;
    CK_ULONG ulRounds;
    CK_ULONG ulMacLength;
} CK_RC5_MAC_GENERAL_PARAMS;
typedef CK_RC5_MAC_GENERAL_PARAMS *CK_RC5_MAC_GENERAL_PARAMS_PTR;

/* ---- block ciphers: counters, AEAD, key derivation by encryption ---------- */

typedef struct CK_AES_CTR_PARAMS {
    /* How many low-order bits of cb count up; the rest stay fixed as the nonce. With 32 bits the
       counter runs out after 2^32 blocks of 16 bytes, 64 GiB, and going past that would repeat
       keystream. */
    CK_ULONG ulCounterBits;
    /* The whole initial block, nonce and starting counter together, most significant byte first. A
       nonce and counter pair must not be used again under the same key. */
    CK_BYTE cb[16];
} CK_AES_CTR_PARAMS;
typedef CK_AES_CTR_PARAMS *CK_AES_CTR_PARAMS_PTR;

typedef struct CK_CAMELLIA_CTR_PARAMS {
    CK_ULONG ulCounterBits;
    CK_BYTE cb[16];
} CK_CAMELLIA_CTR_PARAMS;
typedef CK_CAMELLIA_CTR_PARAMS *CK_CAMELLIA_CTR_PARAMS_PTR;

/* AES-GCM: the IV may be chosen by the token and written back into pIv. */
typedef struct CK_GCM_PARAMS {
    CK_BYTE_PTR pIv;
    CK_ULONG ulIvLen;
    /* The IV length in bits, beside ulIvLen in bytes: a 12-byte IV has 12 and 96. */
    CK_ULONG ulIvBits;
    CK_BYTE_PTR pAAD;
    /* The additional data is authenticated but not encrypted, and is not part of the output, so
       the decrypting side must supply the same bytes. Without any, use NULL and 0. */
    CK_ULONG ulAADLen;
    /* In bits, unlike the byte counts of CCM: 128 adds a 16-byte tag behind the ciphertext. */
    CK_ULONG ulTagBits;
} CK_GCM_PARAMS;
typedef CK_GCM_PARAMS *CK_GCM_PARAMS_PTR;

/* The per-message parameter of the 3.0 message functions with AES-GCM: the
 * token writes the IV it generated into pIv and, when encrypting, the tag
 * into pTag. */
typedef struct CK_GCM_MESSAGE_PARAMS {
    CK_BYTE_PTR pIv;
    CK_ULONG ulIvLen;
    /* Leading bits of pIv that the caller sets and the generator leaves alone. A 96-bit IV with 32
       fixed bits leaves 64 to generate. */
    CK_ULONG ulIvFixedBits;
    /* CKG_NO_GENERATE means the caller supplies the complete IV and is responsible for its
       uniqueness. */
    CK_GENERATOR_FUNCTION ivGenerator;
    /* A separate buffer, not the tail of the ciphertext as with CK_GCM_PARAMS. For decryption the
       caller fills it with the received tag. */
    CK_BYTE_PTR pTag;
    CK_ULONG ulTagBits;
} CK_GCM_MESSAGE_PARAMS;
typedef CK_GCM_MESSAGE_PARAMS *CK_GCM_MESSAGE_PARAMS_PTR;

typedef struct CK_CCM_PARAMS {
    /* CCM authenticates the length in its first block, so the total must be known before any data
       is processed. When decrypting it excludes the MAC that follows the ciphertext. */
    CK_ULONG ulDataLen;
    CK_BYTE_PTR pNonce;
    /* From 7 to 13 bytes, trading against message size: the length field gets 15 minus this, so a
       13-byte nonce leaves 2 bytes and data below 65536 bytes. */
    CK_ULONG ulNonceLen;
    CK_BYTE_PTR pAAD;
    CK_ULONG ulAADLen;
    /* In bytes, an even number from 4 to 16. */
    CK_ULONG ulMACLen;
} CK_CCM_PARAMS;
typedef CK_CCM_PARAMS *CK_CCM_PARAMS_PTR;

/* As with GCM, the token may write the nonce and the MAC back. */
typedef struct CK_CCM_MESSAGE_PARAMS {
    CK_ULONG ulDataLen;
    CK_BYTE_PTR pNonce;
    CK_ULONG ulNonceLen;
    /* In bits although ulNonceLen is in bytes; the leading bits counted here are kept and the
       generator fills the rest. */
    CK_ULONG ulNonceFixedBits;
    CK_GENERATOR_FUNCTION nonceGenerator;
    CK_BYTE_PTR pMAC;
    CK_ULONG ulMACLen;
} CK_CCM_MESSAGE_PARAMS;
typedef CK_CCM_MESSAGE_PARAMS *CK_CCM_MESSAGE_PARAMS_PTR;

/* The *_CBC_ENCRYPT_DATA derivations: the IV and the data to encrypt. */
typedef struct CK_DES_CBC_ENCRYPT_DATA_PARAMS {
    CK_BYTE iv[8];
    CK_BYTE_PTR pData;
    /* A multiple of the 8-byte DES block, since the derivation adds no padding. */
    CK_ULONG length;
} CK_DES_CBC_ENCRYPT_DATA_PARAMS;
typedef CK_DES_CBC_ENCRYPT_DATA_PARAMS *CK_DES_CBC_ENCRYPT_DATA_PARAMS_PTR;

typedef struct CK_AES_CBC_ENCRYPT_DATA_PARAMS {
    CK_BYTE iv[16];
    /* The ciphertext of this data becomes the new key's value, so its length decides how much key
       material there is: 32 bytes give enough for an AES-256 key. It must be a multiple of 16. */
    CK_BYTE_PTR pData;
    CK_ULONG length;
} CK_AES_CBC_ENCRYPT_DATA_PARAMS;
typedef CK_AES_CBC_ENCRYPT_DATA_PARAMS *CK_AES_CBC_ENCRYPT_DATA_PARAMS_PTR;

typedef struct CK_CAMELLIA_CBC_ENCRYPT_DATA_PARAMS {
    /* Same layout as the AES record, with a 16-byte IV for the cipher's 16-byte block; the ARIA
       and SEED records below repeat it under their own names. */
    CK_BYTE iv[16];
    CK_BYTE_PTR pData;
    CK_ULONG length;
} CK_CAMELLIA_CBC_ENCRYPT_DATA_PARAMS;
typedef CK_CAMELLIA_CBC_ENCRYPT_DATA_PARAMS *CK_CAMELLIA_CBC_ENCRYPT_DATA_PARAMS_PTR;

typedef struct CK_ARIA_CBC_ENCRYPT_DATA_PARAMS {
    CK_BYTE iv[16];
    CK_BYTE_PTR pData;
    CK_ULONG length;
} CK_ARIA_CBC_ENCRYPT_DATA_PARAMS;
typedef CK_ARIA_CBC_ENCRYPT_DATA_PARAMS *CK_ARIA_CBC_ENCRYPT_DATA_PARAMS_PTR;

typedef struct CK_SEED_CBC_ENCRYPT_DATA_PARAMS {
    CK_BYTE iv[16];
    CK_BYTE_PTR pData;
    CK_ULONG length;
} CK_SEED_CBC_ENCRYPT_DATA_PARAMS;
typedef CK_SEED_CBC_ENCRYPT_DATA_PARAMS *CK_SEED_CBC_ENCRYPT_DATA_PARAMS_PTR;

/* ---- ChaCha20, Salsa20 and their Poly1305 AEADs (3.0) --------------------- */

typedef struct CK_CHACHA20_PARAMS {
    CK_BYTE_PTR pBlockCounter;
    /* 32 or 64. Counter and nonce share 128 bits of the cipher state, so 32 goes with a 96-bit
       nonce and 64 with a 64-bit one. A 32-bit counter covers 2^32 blocks of 64 bytes, 256 GiB. */
    CK_ULONG blockCounterBits;
    CK_BYTE_PTR pNonce;
    CK_ULONG ulNonceBits;
} CK_CHACHA20_PARAMS;
typedef CK_CHACHA20_PARAMS *CK_CHACHA20_PARAMS_PTR;

typedef struct CK_SALSA20_PARAMS {
    /* No width member is needed here, because the Salsa20 block counter is always 64 bits. */
    CK_BYTE_PTR pBlockCounter;
    CK_BYTE_PTR pNonce;
    CK_ULONG ulNonceBits;
} CK_SALSA20_PARAMS;
typedef CK_SALSA20_PARAMS *CK_SALSA20_PARAMS_PTR;

/* One record serves CHACHA20_POLY1305 and SALSA20_POLY1305. */
typedef struct CK_SALSA20_CHACHA20_POLY1305_PARAMS {
    CK_BYTE_PTR pNonce;
    /* In bytes, where the plain stream cipher records above count nonce bits: 12 here is 96 there. */
    CK_ULONG ulNonceLen;
    CK_BYTE_PTR pAAD;
    CK_ULONG ulAADLen;
} CK_SALSA20_CHACHA20_POLY1305_PARAMS;
typedef CK_SALSA20_CHACHA20_POLY1305_PARAMS *CK_SALSA20_CHACHA20_POLY1305_PARAMS_PTR;

/* The per-message form; the token writes the 16-byte tag into pTag. */
typedef struct CK_SALSA20_CHACHA20_POLY1305_MSG_PARAMS {
    CK_BYTE_PTR pNonce;
    CK_ULONG ulNonceLen;
    /* The fixed tag size makes a length member unnecessary. Additional data is absent too, since
       the message functions take it as an argument of their own. */
    CK_BYTE_PTR pTag;
} CK_SALSA20_CHACHA20_POLY1305_MSG_PARAMS;
typedef CK_SALSA20_CHACHA20_POLY1305_MSG_PARAMS *CK_SALSA20_CHACHA20_POLY1305_MSG_PARAMS_PTR;

/* ---- SKIPJACK ------------------------------------------------------------ */

typedef struct CK_SKIPJACK_PRIVATE_WRAP_PARAMS {
    CK_ULONG ulPasswordLen;
    CK_BYTE_PTR pPassword;
    CK_ULONG ulPublicDataLen;
    CK_BYTE_PTR pPublicData;
    /* Shared by pPrimeP and pBaseG, which must have equal length; pSubprimeQ has its own length in
       ulQLen. */
    CK_ULONG ulPAndGLen;
    CK_ULONG ulQLen;
    CK_ULONG ulRandomLen;
    CK_BYTE_PTR pRandomA;
    CK_BYTE_PTR pPrimeP;
    CK_BYTE_PTR pBaseG;
    CK_BYTE_PTR pSubprimeQ;
} CK_SKIPJACK_PRIVATE_WRAP_PARAMS;
typedef CK_SKIPJACK_PRIVATE_WRAP_PARAMS *CK_SKIPJACK_PRIVATE_WRAP_PARAMS_PTR;

typedef struct CK_SKIPJACK_RELAYX_PARAMS {
    /* The Old members recover the wrapped private value and the New members wrap it again, so a
       password can change without the value being exposed to the caller. */
    CK_ULONG ulOldWrappedXLen;
    CK_BYTE_PTR pOldWrappedX;
    CK_ULONG ulOldPasswordLen;
    CK_BYTE_PTR pOldPassword;
    CK_ULONG ulOldPublicDataLen;
    CK_BYTE_PTR pOldPublicData;
    CK_ULONG ulOldRandomLen;
    CK_BYTE_PTR pOldRandomA;
    CK_ULONG ulNewPasswordLen;
    CK_BYTE_PTR pNewPassword;
    CK_ULONG ulNewPublicDataLen;
    CK_BYTE_PTR pNewPublicData;
    CK_ULONG ulNewRandomLen;
    CK_BYTE_PTR pNewRandomA;
} CK_SKIPJACK_RELAYX_PARAMS;
typedef CK_SKIPJACK_RELAYX_PARAMS *CK_SKIPJACK_RELAYX_PARAMS_PTR;

/* ---- passwords: PKCS #5 PBE and PBKDF2, PKCS #12 PBE --------------------- */

/* The PBE mechanisms that make an IV write it into pInitVector. */
typedef struct CK_PBE_PARAMS {
    CK_BYTE_PTR pInitVector;
    CK_UTF8CHAR_PTR pPassword;
    /* The password is counted rather than terminated; a trailing zero included in the length would
       become part of it and change the key. */
    CK_ULONG ulPasswordLen;
    CK_BYTE_PTR pSalt;
    CK_ULONG ulSaltLen;
    CK_ULONG ulIteration;
} CK_PBE_PARAMS;
typedef CK_PBE_PARAMS *CK_PBE_PARAMS_PTR;

/* The first PBKDF2 record takes the password length by pointer, a mistake
 * the standard kept; the second takes it by value. */
typedef struct CK_PKCS5_PBKD2_PARAMS {
    CK_PKCS5_PBKDF2_SALT_SOURCE_TYPE saltSource;
    CK_VOID_PTR pSaltSourceData;
    CK_ULONG ulSaltSourceDataLen;
    CK_ULONG iterations;
    CK_PKCS5_PBKD2_PSEUDO_RANDOM_FUNCTION_TYPE prf;
    /* Extra input for the PRF. The HMAC-based PRFs take none, so it is NULL with length 0. */
    CK_VOID_PTR pPrfData;
    CK_ULONG ulPrfDataLen;
    CK_UTF8CHAR_PTR pPassword;
    /* An address despite the ul prefix. Storing the length itself here would make the provider
       read memory at that number. */
    CK_ULONG_PTR ulPasswordLen;
} CK_PKCS5_PBKD2_PARAMS;
typedef CK_PKCS5_PBKD2_PARAMS *CK_PKCS5_PBKD2_PARAMS_PTR;

typedef struct CK_PKCS5_PBKD2_PARAMS2 {
    CK_PKCS5_PBKDF2_SALT_SOURCE_TYPE saltSource;
    CK_VOID_PTR pSaltSourceData;
    CK_ULONG ulSaltSourceDataLen;
    CK_ULONG iterations;
    CK_PKCS5_PBKD2_PSEUDO_RANDOM_FUNCTION_TYPE prf;
    CK_VOID_PTR pPrfData;
    CK_ULONG ulPrfDataLen;
    CK_UTF8CHAR_PTR pPassword;
    /* Where CK_ULONG and pointers are both 8 bytes, this record has the same size as
       CK_PKCS5_PBKD2_PARAMS, so a mix-up of the two cannot be found from the parameter length. */
    CK_ULONG ulPasswordLen;
} CK_PKCS5_PBKD2_PARAMS2;
typedef CK_PKCS5_PBKD2_PARAMS2 *CK_PKCS5_PBKD2_PARAMS2_PTR;

/* ---- key wrapping -------------------------------------------------------- */

typedef struct CK_KEY_WRAP_SET_OAEP_PARAMS {
    CK_BYTE bBC;
    CK_BYTE_PTR pX;
    CK_ULONG ulXLen;
} CK_KEY_WRAP_SET_OAEP_PARAMS;
typedef CK_KEY_WRAP_SET_OAEP_PARAMS *CK_KEY_WRAP_SET_OAEP_PARAMS_PTR;

/* ---- generic key derivation ---------------------------------------------- */

/* CONCATENATE_BASE_AND_DATA, CONCATENATE_DATA_AND_BASE, XOR_BASE_AND_DATA and
 * the *_ECB_ENCRYPT_DATA derivations; CONCATENATE_BASE_AND_KEY takes a
 * CK_OBJECT_HANDLE and EXTRACT_KEY_FROM_KEY a CK_EXTRACT_PARAMS. */
typedef struct CK_KEY_DERIVATION_STRING_DATA {
    CK_BYTE_PTR pData;
    /* Affects the result's size: a 16-byte base with 8 bytes of data gives 24 bytes when
       concatenated, but 8 when XORed, which stops at the shorter input. The ECB derivations need
       whole blocks. */
    CK_ULONG ulLen;
} CK_KEY_DERIVATION_STRING_DATA;
typedef CK_KEY_DERIVATION_STRING_DATA *CK_KEY_DERIVATION_STRING_DATA_PTR;

/* HKDF (3.0): ulSaltType is one of CKF_HKDF_SALT_*. */
typedef struct CK_HKDF_PARAMS {
    /* At least one of the two flags must be set. Extract alone yields the pseudorandom key, expand
       alone takes the base key as that key, and both together run the full HKDF. */
    CK_BBOOL bExtract;
    CK_BBOOL bExpand;
    /* A digest such as CKM_SHA256, not its HMAC mechanism. It bounds the expand output at 255
       blocks: 255 * 32 = 8160 bytes. */
    CK_MECHANISM_TYPE prfHashMechanism;
    /* Decides which salt member is read: pSalt with its length for CKF_HKDF_SALT_DATA, hSaltKey
       for CKF_HKDF_SALT_KEY, neither for CKF_HKDF_SALT_NULL. */
    CK_ULONG ulSaltType;
    CK_BYTE_PTR pSalt;
    CK_ULONG ulSaltLen;
    CK_OBJECT_HANDLE hSaltKey;
    /* Binds the output to its context in the expand step; extract does not use it. */
    CK_BYTE_PTR pInfo;
    CK_ULONG ulInfoLen;
} CK_HKDF_PARAMS;
typedef CK_HKDF_PARAMS *CK_HKDF_PARAMS_PTR;

/* SP 800-108 (3.0): the PRF input as a list of typed data parameters. */
typedef struct CK_PRF_DATA_PARAM {
    /* Tells how to read pValue: a format record for counters and lengths, raw bytes for
       CK_SP800_108_BYTE_ARRAY. The order of the array is the order of the PRF input, so reordering
       entries changes the keys. */
    CK_PRF_DATA_TYPE type;
    CK_VOID_PTR pValue;
    CK_ULONG ulValueLen;
} CK_PRF_DATA_PARAM;
typedef CK_PRF_DATA_PARAM *CK_PRF_DATA_PARAM_PTR;

/* The pValue of CK_SP800_108_ITERATION_VARIABLE and _OPTIONAL_COUNTER. */
typedef struct CK_SP800_108_COUNTER_FORMAT {
    CK_BBOOL bLittleEndian;
    /* Also limits the output: an 8-bit counter allows 255 rounds, 8160 bytes with a 32-byte PRF. */
    CK_ULONG ulWidthInBits;
} CK_SP800_108_COUNTER_FORMAT;
typedef CK_SP800_108_COUNTER_FORMAT *CK_SP800_108_COUNTER_FORMAT_PTR;

/* The pValue of CK_SP800_108_DKM_LENGTH. */
typedef struct CK_SP800_108_DKM_LENGTH_FORMAT {
    /* Whether the encoded length counts the keys or the whole PRF blocks behind them. One 40-byte
       key from a 32-byte PRF is 320 bits by keys, but 512 by segments, as it uses two blocks. */
    CK_SP800_108_DKM_LENGTH_METHOD dkmLengthMethod;
    CK_BBOOL bLittleEndian;
    CK_ULONG ulWidthInBits;
} CK_SP800_108_DKM_LENGTH_FORMAT;
typedef CK_SP800_108_DKM_LENGTH_FORMAT *CK_SP800_108_DKM_LENGTH_FORMAT_PTR;

/* A further key derived in the same call; the provider writes its handle
 * into *phKey. */
typedef struct CK_DERIVED_KEY {
    /* The key's size must follow from this template, because it decides how many bytes of the PRF
       output the key takes. */
    CK_ATTRIBUTE_PTR pTemplate;
    CK_ULONG ulAttributeCount;
    CK_OBJECT_HANDLE_PTR phKey;
} CK_DERIVED_KEY;
typedef CK_DERIVED_KEY *CK_DERIVED_KEY_PTR;

/* Counter and double-pipeline mode. */
typedef struct CK_SP800_108_KDF_PARAMS {
    CK_SP800_108_PRF_TYPE prfType;
    CK_ULONG ulNumberOfDataParams;
    CK_PRF_DATA_PARAM_PTR pDataParams;
    /* Zero with a NULL array when only the main key is wanted. The array and the handle storage it
       points to belong to the caller. */
    CK_ULONG ulAdditionalDerivedKeys;
    CK_DERIVED_KEY_PTR pAdditionalDerivedKeys;
} CK_SP800_108_KDF_PARAMS;
typedef CK_SP800_108_KDF_PARAMS *CK_SP800_108_KDF_PARAMS_PTR;

/* Feedback mode: the same, with the IV. */
typedef struct CK_SP800_108_FEEDBACK_KDF_PARAMS {
    CK_SP800_108_PRF_TYPE prfType;
    CK_ULONG ulNumberOfDataParams;
    CK_PRF_DATA_PARAM_PTR pDataParams;
    CK_ULONG ulIVLen;
    /* Feeds the first iteration in place of a previous PRF block; later iterations feed back their
       predecessor. NULL with length 0 means an empty IV. */
    CK_BYTE_PTR pIV;
    CK_ULONG ulAdditionalDerivedKeys;
    CK_DERIVED_KEY_PTR pAdditionalDerivedKeys;
} CK_SP800_108_FEEDBACK_KDF_PARAMS;
typedef CK_SP800_108_FEEDBACK_KDF_PARAMS *CK_SP800_108_FEEDBACK_KDF_PARAMS_PTR;

/* ---- SSL 3, TLS 1.0-1.2, WTLS ---------------------------------------------
 * TLS 1.3 has no records of its own: it derives with CK_HKDF_PARAMS. */

typedef struct CK_SSL3_RANDOM_DATA {
    CK_BYTE_PTR pClientRandom;
    CK_ULONG ulClientRandomLen;
    CK_BYTE_PTR pServerRandom;
    CK_ULONG ulServerRandomLen;
} CK_SSL3_RANDOM_DATA;
typedef CK_SSL3_RANDOM_DATA *CK_SSL3_RANDOM_DATA_PTR;

/* The provider writes the protocol version into *pVersion. */
typedef struct CK_SSL3_MASTER_KEY_DERIVE_PARAMS {
    CK_SSL3_RANDOM_DATA RandomInfo;
    /* The version is read out of the RSA premaster secret; Diffie-Hellman secrets carry none, so
       their derivations take NULL here. */
    CK_VERSION_PTR pVersion;
} CK_SSL3_MASTER_KEY_DERIVE_PARAMS;
typedef CK_SSL3_MASTER_KEY_DERIVE_PARAMS *CK_SSL3_MASTER_KEY_DERIVE_PARAMS_PTR;

/* Written by the provider: the handles of the derived keys and the IVs
 * into buffers the caller provides. */
typedef struct CK_SSL3_KEY_MAT_OUT {
    CK_OBJECT_HANDLE hClientMacSecret;
    CK_OBJECT_HANDLE hServerMacSecret;
    CK_OBJECT_HANDLE hClientKey;
    CK_OBJECT_HANDLE hServerKey;
    /* Each IV buffer must hold ulIVSizeInBits / 8 bytes, as this record carries no size of its
       own. */
    CK_BYTE_PTR pIVClient;
    CK_BYTE_PTR pIVServer;
} CK_SSL3_KEY_MAT_OUT;
typedef CK_SSL3_KEY_MAT_OUT *CK_SSL3_KEY_MAT_OUT_PTR;

typedef struct CK_SSL3_KEY_MAT_PARAMS {
    /* Sizes are per direction and in bits, and the key block holds each twice. A 160-bit MAC key,
       128-bit key and 128-bit IV need 2 * 416 = 832 bits, 104 bytes. */
    CK_ULONG ulMacSizeInBits;
    CK_ULONG ulKeySizeInBits;
    CK_ULONG ulIVSizeInBits;
    CK_BBOOL bIsExport;
    CK_SSL3_RANDOM_DATA RandomInfo;
    /* The results come back through this pointer rather than through the derive call's key handle,
       so the record must outlive the call. */
    CK_SSL3_KEY_MAT_OUT_PTR pReturnedKeyMaterial;
} CK_SSL3_KEY_MAT_PARAMS;
typedef CK_SSL3_KEY_MAT_PARAMS *CK_SSL3_KEY_MAT_PARAMS_PTR;

/* The provider writes the output and its length. */
typedef struct CK_TLS_PRF_PARAMS {
    CK_BYTE_PTR pSeed;
    CK_ULONG ulSeedLen;
    CK_BYTE_PTR pLabel;
    CK_ULONG ulLabelLen;
    CK_BYTE_PTR pOutput;
    /* Read and written: it holds the wanted output length on entry and the length produced on
       return. */
    CK_ULONG_PTR pulOutputLen;
} CK_TLS_PRF_PARAMS;
typedef CK_TLS_PRF_PARAMS *CK_TLS_PRF_PARAMS_PTR;

typedef struct CK_TLS12_MASTER_KEY_DERIVE_PARAMS {
    CK_SSL3_RANDOM_DATA RandomInfo;
    CK_VERSION_PTR pVersion;
    /* The digest behind the TLS 1.2 PRF, for example CKM_SHA256. It comes from the cipher suite,
       where earlier TLS versions had a fixed PRF. */
    CK_MECHANISM_TYPE prfHashMechanism;
} CK_TLS12_MASTER_KEY_DERIVE_PARAMS;
typedef CK_TLS12_MASTER_KEY_DERIVE_PARAMS *CK_TLS12_MASTER_KEY_DERIVE_PARAMS_PTR;

typedef struct CK_TLS12_KEY_MAT_PARAMS {
    CK_ULONG ulMacSizeInBits;
    CK_ULONG ulKeySizeInBits;
    CK_ULONG ulIVSizeInBits;
    CK_BBOOL bIsExport;
    CK_SSL3_RANDOM_DATA RandomInfo;
    CK_SSL3_KEY_MAT_OUT_PTR pReturnedKeyMaterial;
    CK_MECHANISM_TYPE prfHashMechanism;
} CK_TLS12_KEY_MAT_PARAMS;
typedef CK_TLS12_KEY_MAT_PARAMS *CK_TLS12_KEY_MAT_PARAMS_PTR;

/* The RFC 7627 extended master secret, from the session hash. */
typedef struct CK_TLS12_EXTENDED_MASTER_KEY_DERIVE_PARAMS {
    CK_MECHANISM_TYPE prfHashMechanism;
    /* Takes the place of the client and server randoms, which the handshake hash already covers
       along with the other messages. */
    CK_BYTE_PTR pSessionHash;
    CK_ULONG ulSessionHashLen;
    CK_VERSION_PTR pVersion;
} CK_TLS12_EXTENDED_MASTER_KEY_DERIVE_PARAMS;
typedef CK_TLS12_EXTENDED_MASTER_KEY_DERIVE_PARAMS *CK_TLS12_EXTENDED_MASTER_KEY_DERIVE_PARAMS_PTR;

typedef struct CK_TLS_KDF_PARAMS {
    CK_MECHANISM_TYPE prfMechanism;
    CK_BYTE_PTR pLabel;
    CK_ULONG ulLabelLength;
    /* Held by value, but its members are still pointers, so both random buffers must remain valid
       during the derivation. */
    CK_SSL3_RANDOM_DATA RandomInfo;
    CK_BYTE_PTR pContextData;
    CK_ULONG ulContextDataLength;
} CK_TLS_KDF_PARAMS;
typedef CK_TLS_KDF_PARAMS *CK_TLS_KDF_PARAMS_PTR;

typedef struct CK_TLS_MAC_PARAMS {
    CK_MECHANISM_TYPE prfHashMechanism;
    /* In bytes; the usual TLS 1.2 Finished value has 12. */
    CK_ULONG ulMacLength;
    /* Selects the Finished label: 1 for the server's, 2 for the client's. */
    CK_ULONG ulServerOrClient;
} CK_TLS_MAC_PARAMS;
typedef CK_TLS_MAC_PARAMS *CK_TLS_MAC_PARAMS_PTR;

typedef struct CK_WTLS_RANDOM_DATA {
    CK_BYTE_PTR pClientRandom;
    CK_ULONG ulClientRandomLen;
    CK_BYTE_PTR pServerRandom;
    CK_ULONG ulServerRandomLen;
} CK_WTLS_RANDOM_DATA;
typedef CK_WTLS_RANDOM_DATA *CK_WTLS_RANDOM_DATA_PTR;

typedef struct CK_WTLS_MASTER_KEY_DERIVE_PARAMS {
    CK_MECHANISM_TYPE DigestMechanism;
    CK_WTLS_RANDOM_DATA RandomInfo;
    /* Points to a single byte, since a WTLS version is one byte, not the major and minor pair of
       CK_VERSION. */
    CK_BYTE_PTR pVersion;
} CK_WTLS_MASTER_KEY_DERIVE_PARAMS;
typedef CK_WTLS_MASTER_KEY_DERIVE_PARAMS *CK_WTLS_MASTER_KEY_DERIVE_PARAMS_PTR;

typedef struct CK_WTLS_PRF_PARAMS {
    CK_MECHANISM_TYPE DigestMechanism;
    CK_BYTE_PTR pSeed;
    CK_ULONG ulSeedLen;
    CK_BYTE_PTR pLabel;
    CK_ULONG ulLabelLen;
    CK_BYTE_PTR pOutput;
    CK_ULONG_PTR pulOutputLen;
} CK_WTLS_PRF_PARAMS;
typedef CK_WTLS_PRF_PARAMS *CK_WTLS_PRF_PARAMS_PTR;

typedef struct CK_WTLS_KEY_MAT_OUT {
    /* One MAC key, one key and one IV: a call covers a single direction, whereas
       CK_SSL3_KEY_MAT_OUT returns both. */
    CK_OBJECT_HANDLE hMacSecret;
    CK_OBJECT_HANDLE hKey;
    CK_BYTE_PTR pIV;
} CK_WTLS_KEY_MAT_OUT;
typedef CK_WTLS_KEY_MAT_OUT *CK_WTLS_KEY_MAT_OUT_PTR;

typedef struct CK_WTLS_KEY_MAT_PARAMS {
    CK_MECHANISM_TYPE DigestMechanism;
    CK_ULONG ulMacSizeInBits;
    CK_ULONG ulKeySizeInBits;
    CK_ULONG ulIVSizeInBits;
    CK_ULONG ulSequenceNumber;
    CK_BBOOL bIsExport;
    CK_WTLS_RANDOM_DATA RandomInfo;
    CK_WTLS_KEY_MAT_OUT_PTR pReturnedKeyMaterial;
} CK_WTLS_KEY_MAT_PARAMS;
typedef CK_WTLS_KEY_MAT_PARAMS *CK_WTLS_KEY_MAT_PARAMS_PTR;

/* ---- IKE (3.0) ----------------------------------------------------------- */

typedef struct CK_IKE2_PRF_PLUS_DERIVE_PARAMS {
    CK_MECHANISM_TYPE prfMechanism;
    /* hSeedKey is used only when this is true; its value then goes in front of pSeedData in the
       seed. */
    CK_BBOOL bHasSeedKey;
    CK_OBJECT_HANDLE hSeedKey;
    CK_BYTE_PTR pSeedData;
    CK_ULONG ulSeedDataLen;
} CK_IKE2_PRF_PLUS_DERIVE_PARAMS;
typedef CK_IKE2_PRF_PLUS_DERIVE_PARAMS *CK_IKE2_PRF_PLUS_DERIVE_PARAMS_PTR;

typedef struct CK_IKE_PRF_DERIVE_PARAMS {
    CK_MECHANISM_TYPE prfMechanism;
    /* When true, the concatenated nonces key the PRF and the base key is its data, as for the
       first IKEv2 SKEYSEED; otherwise the base key is the PRF key. */
    CK_BBOOL bDataAsKey;
    CK_BBOOL bRekey;
    CK_BYTE_PTR pNi;
    CK_ULONG ulNiLen;
    CK_BYTE_PTR pNr;
    CK_ULONG ulNrLen;
    /* Used when bRekey is set: the new Diffie-Hellman secret, which is then PRF input ahead of the
       nonces. */
    CK_OBJECT_HANDLE hNewKey;
} CK_IKE_PRF_DERIVE_PARAMS;
typedef CK_IKE_PRF_DERIVE_PARAMS *CK_IKE_PRF_DERIVE_PARAMS_PTR;

typedef struct CK_IKE1_PRF_DERIVE_PARAMS {
    CK_MECHANISM_TYPE prfMechanism;
    /* False for the first key of the chain, which has no predecessor; hPrevKey is then not used. */
    CK_BBOOL bHasPrevKey;
    CK_OBJECT_HANDLE hKeygxy;
    CK_OBJECT_HANDLE hPrevKey;
    CK_BYTE_PTR pCKYi;
    CK_ULONG ulCKYiLen;
    CK_BYTE_PTR pCKYr;
    CK_ULONG ulCKYrLen;
    /* The final byte of the PRF input, which keeps the chained keys apart: IKEv1 uses 0, 1 and 2
       for SKEYID_d, SKEYID_a and SKEYID_e. */
    CK_BYTE keyNumber;
} CK_IKE1_PRF_DERIVE_PARAMS;
typedef CK_IKE1_PRF_DERIVE_PARAMS *CK_IKE1_PRF_DERIVE_PARAMS_PTR;

typedef struct CK_IKE1_EXTENDED_DERIVE_PARAMS {
    CK_MECHANISM_TYPE prfMechanism;
    /* hKeygxy counts only when this is true, as in a quick mode exchange that does a fresh
       Diffie-Hellman. */
    CK_BBOOL bHasKeygxy;
    CK_OBJECT_HANDLE hKeygxy;
    CK_BYTE_PTR pExtraData;
    CK_ULONG ulExtraDataLen;
} CK_IKE1_EXTENDED_DERIVE_PARAMS;
typedef CK_IKE1_EXTENDED_DERIVE_PARAMS *CK_IKE1_EXTENDED_DERIVE_PARAMS_PTR;

/* ---- one-time passwords, KIP, CMS signatures ------------------------------ */

typedef struct CK_OTP_PARAM {
    /* Decides how pValue is to be read, so entries are found by type and not by position. */
    CK_OTP_PARAM_TYPE type;
    CK_VOID_PTR pValue;
    CK_ULONG ulValueLen;
} CK_OTP_PARAM;
typedef CK_OTP_PARAM *CK_OTP_PARAM_PTR;

typedef struct CK_OTP_PARAMS {
    CK_OTP_PARAM_PTR pParams;
    CK_ULONG ulCount;
} CK_OTP_PARAMS;
typedef CK_OTP_PARAMS *CK_OTP_PARAMS_PTR;

/* What C_SignInit with an OTP mechanism may return in the parameter. */
typedef struct CK_OTP_SIGNATURE_INFO {
    /* Same layout as CK_OTP_PARAMS but carrying results; the password itself is the entry of type
       CK_OTP_VALUE. */
    CK_OTP_PARAM_PTR pParams;
    CK_ULONG ulCount;
} CK_OTP_SIGNATURE_INFO;
typedef CK_OTP_SIGNATURE_INFO *CK_OTP_SIGNATURE_INFO_PTR;

typedef struct CK_KIP_PARAMS {
    /* A nested mechanism with its own parameter, all of which must stay valid as long as this
       record is used. */
    CK_MECHANISM_PTR pMechanism;
    CK_OBJECT_HANDLE hKey;
    CK_BYTE_PTR pSeed;
    CK_ULONG ulSeedLen;
} CK_KIP_PARAMS;
typedef CK_KIP_PARAMS *CK_KIP_PARAMS_PTR;

typedef struct CK_CMS_SIG_PARAMS {
    CK_OBJECT_HANDLE certificateHandle;
    CK_MECHANISM_PTR pSigningMechanism;
    CK_MECHANISM_PTR pDigestMechanism;
    /* A zero-terminated string, the one buffer in this record without a length beside it. */
    CK_UTF8CHAR_PTR pContentType;
    CK_BYTE_PTR pRequestedAttributes;
    CK_ULONG ulRequestedAttributesLen;
    /* Attributes that must appear in the signature, unlike the requested ones above, which the
       token may leave out or change. */
    CK_BYTE_PTR pRequiredAttributes;
    CK_ULONG ulRequiredAttributesLen;
} CK_CMS_SIG_PARAMS;
typedef CK_CMS_SIG_PARAMS *CK_CMS_SIG_PARAMS_PTR;

/* ---- GOST ---------------------------------------------------------------- */

typedef struct CK_GOSTR3410_DERIVE_PARAMS {
    CK_EC_KDF_TYPE kdf;
    /* Pointer before length here, the reverse of CK_ECDH1_DERIVE_PARAMS, so positional
       initializers cannot be copied between them. */
    CK_BYTE_PTR pPublicData;
    CK_ULONG ulPublicDataLen;
    CK_BYTE_PTR pUKM;
    CK_ULONG ulUKMLen;
} CK_GOSTR3410_DERIVE_PARAMS;
typedef CK_GOSTR3410_DERIVE_PARAMS *CK_GOSTR3410_DERIVE_PARAMS_PTR;

typedef struct CK_GOSTR3410_KEY_WRAP_PARAMS {
    CK_BYTE_PTR pWrapOID;
    CK_ULONG ulWrapOIDLen;
    CK_BYTE_PTR pUKM;
    CK_ULONG ulUKMLen;
    /* The sender's key when wrapping and the receiver's when unwrapping. */
    CK_OBJECT_HANDLE hKey;
} CK_GOSTR3410_KEY_WRAP_PARAMS;
typedef CK_GOSTR3410_KEY_WRAP_PARAMS *CK_GOSTR3410_KEY_WRAP_PARAMS_PTR;

/* ---- ML-DSA and SLH-DSA signature contexts (3.2) --------------------------
 * The pure forms (ML_DSA, SLH_DSA) take the first record, the pre-hash forms
 * (HASH_ML_DSA, HASH_SLH_DSA) the second with the digest named in hash; the
 * HASH_*_SHA256 kinds and their siblings take the first.  A context is at
 * most 255 bytes.  ML-KEM and the other key encapsulations take no
 * parameter. */

typedef struct CK_SIGN_ADDITIONAL_CONTEXT {
    /* Chooses whether fresh randomness enters the signature. It affects signing only: hedged and
       deterministic signatures verify the same way. */
    CK_HEDGE_TYPE hedgeVariant;
    /* Part of what is signed, so a verifier with another context rejects the signature. An empty
       context is NULL with length 0. */
    CK_BYTE_PTR pContext;
    CK_ULONG ulContextLen;
} CK_SIGN_ADDITIONAL_CONTEXT;
typedef CK_SIGN_ADDITIONAL_CONTEXT *CK_SIGN_ADDITIONAL_CONTEXT_PTR;

typedef struct CK_HASH_SIGN_ADDITIONAL_CONTEXT {
    CK_HEDGE_TYPE hedgeVariant;
    CK_BYTE_PTR pContext;
    CK_ULONG ulContextLen;
    /* Names the digest that goes with the pre-hashed message; it is bound into the signature, so
       signer and verifier must give the same one. */
    CK_MECHANISM_TYPE hash;
} CK_HASH_SIGN_ADDITIONAL_CONTEXT;
typedef CK_HASH_SIGN_ADDITIONAL_CONTEXT *CK_HASH_SIGN_ADDITIONAL_CONTEXT_PTR;

#ifdef __cplusplus
}
#endif

#if defined(_WIN32)
#pragma pack(pop, cryptoki)
#endif

#endif /* CK_MECHANISM_PARAMS_H */
