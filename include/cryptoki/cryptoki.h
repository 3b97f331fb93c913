/* Cryptoki declarations: the base types, the information records and the
 * function lists of PKCS#11 2.40, 3.0 and 3.2, used by both extensions and
 * the fake provider.  Mechanism parameter records and the constants of the
 * whole standard live beside this file.
 *
 * Widths follow the platform: CK_ULONG is the C `unsigned long` (32 bits on
 * Windows, 64 bits on LP64 Unix).  Records are packed to one byte on Windows,
 * as providers there are built; elsewhere the compiler's natural alignment is
 * what every provider uses.  The constants live in constants.h. */
#ifndef CK_CRYPTOKI_H
#define CK_CRYPTOKI_H

#include <stddef.h>

#if defined(_WIN32)
/* The calling convention is part of each function pointer type below. On 32-bit Windows a callback
   or provider function built with another convention would leave the stack unbalanced after the
   call, so implementations need CK_CALL in their definitions too. */
#define CK_CALL __cdecl
#define CK_EXPORT __declspec(dllexport)
#pragma pack(push, cryptoki, 1)
#else
#define CK_CALL
/* Keeps a marked function in the dynamic symbol table even when the library is built with
   -fvisibility=hidden, so that a lookup by name at run time can still find it. */
#define CK_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Unsigned, so a byte such as 0xFF widens to 255 and not to -1 when it is assigned to a CK_ULONG
   or used in a shift. */
typedef unsigned char CK_BYTE;
typedef CK_BYTE CK_CHAR;
typedef CK_BYTE CK_UTF8CHAR;
/* One byte wide and not interchangeable with a C int: passing the address of an int with a length
   of sizeof(int) would describe a four-byte value. A static_assert at the end of the header holds
   the size. */
typedef CK_BYTE CK_BBOOL;
/* Nearly every scalar type below is an alias of this one, so its width sets the layout of the
   records. An all-ones value is 0xFFFFFFFF on Windows, 64-bit Windows included, but
   0xFFFFFFFFFFFFFFFF on LP64 Unix; write it as ~0UL or a cast, not as a fixed hexadecimal literal. */
typedef unsigned long CK_ULONG;
typedef long CK_LONG;
/* A bit set: combine values with | and test them with &, since comparing the whole word for
   equality fails as soon as another bit is set. */
typedef CK_ULONG CK_FLAGS;

/* The pointer aliases hide the asterisk, so const CK_BYTE_PTR makes the pointer constant and not
   the bytes. The function tables take input buffers through these non-const types, which means
   that a caller holding const data has to cast. */
typedef CK_BYTE *CK_BYTE_PTR;
typedef CK_CHAR *CK_CHAR_PTR;
typedef CK_UTF8CHAR *CK_UTF8CHAR_PTR;
typedef CK_ULONG *CK_ULONG_PTR;
typedef void *CK_VOID_PTR;
/* Used where a callee hands back an opaque pointer, as CK_CREATEMUTEX does through ppMutex. */
typedef CK_VOID_PTR *CK_VOID_PTR_PTR;

/* This and the handle, class and type names that follow are the same type to the compiler. Passing
   an object handle where a session handle belongs compiles without a warning, and C++ overloads
   cannot tell them apart, so argument order has to be checked by eye. */
typedef CK_ULONG CK_RV;
typedef CK_ULONG CK_SLOT_ID;
typedef CK_ULONG CK_SESSION_HANDLE;
typedef CK_ULONG CK_OBJECT_HANDLE;
typedef CK_ULONG CK_OBJECT_CLASS;
typedef CK_ULONG CK_KEY_TYPE;
typedef CK_ULONG CK_ATTRIBUTE_TYPE;
typedef CK_ULONG CK_MECHANISM_TYPE;
typedef CK_ULONG CK_USER_TYPE;
typedef CK_ULONG CK_STATE;
typedef CK_ULONG CK_NOTIFICATION;

/* Selects which set of flags GetSessionValidationFlags reports; the flags themselves come back
   through its CK_FLAGS_PTR argument. */
typedef CK_ULONG CK_SESSION_VALIDATION_FLAGS_TYPE;

/* The kinds of the integer attribute values. */
typedef CK_ULONG CK_CERTIFICATE_TYPE;
/* An attribute holding one of these kinds has a value as wide as CK_ULONG: 4 bytes on Windows and
   8 on LP64 Unix. Give ulValueLen as sizeof the type, not as a literal. */
typedef CK_ULONG CK_CERTIFICATE_CATEGORY;
typedef CK_ULONG CK_JAVA_MIDP_SECURITY_DOMAIN;
typedef CK_ULONG CK_HW_FEATURE_TYPE;
typedef CK_ULONG CK_PROFILE_ID;
typedef CK_ULONG CK_TRUST;
typedef CK_ULONG CK_VALIDATION_TYPE;
typedef CK_ULONG CK_VALIDATION_AUTHORITY_TYPE;
typedef CK_ULONG CK_ML_DSA_PARAMETER_SET_TYPE;
typedef CK_ULONG CK_SLH_DSA_PARAMETER_SET_TYPE;
typedef CK_ULONG CK_ML_KEM_PARAMETER_SET_TYPE;
typedef CK_FLAGS *CK_FLAGS_PTR;

typedef CK_SLOT_ID *CK_SLOT_ID_PTR;
typedef CK_SESSION_HANDLE *CK_SESSION_HANDLE_PTR;
typedef CK_OBJECT_HANDLE *CK_OBJECT_HANDLE_PTR;
typedef CK_MECHANISM_TYPE *CK_MECHANISM_TYPE_PTR;

/* Two single bytes with alignment 1, so the record has no padding. It opens each function list,
   and what follows it starts at offset 2 when packed, or at the next pointer boundary under
   natural alignment. */
typedef struct CK_VERSION {
    CK_BYTE major;
    /* A plain number and not a decimal fraction: 2.40 is major 2, minor 40. Compare major first
       and minor only on a tie, otherwise 3.0 would look older than 2.40 because 0 is less than 40. */
    CK_BYTE minor;
} CK_VERSION;

/* The byte arrays leave flags off its natural boundary, so the two layouts differ. Packed with a
   4-byte CK_ULONG the record takes 2 + 32 + 4 + 32 + 2 = 72 bytes; on LP64 flags moves from offset
   34 to 40 and the total is rounded up to 88. */
typedef struct CK_INFO {
    CK_VERSION cryptokiVersion;
    /* Fixed-width text, padded with blanks and without a terminating zero. Bound reads by the
       array size and strip the trailing blanks; strlen or a %s format would run on into flags. The
       other text arrays in the information records follow the same rule. */
    CK_UTF8CHAR manufacturerID[32];
    CK_FLAGS flags;
    CK_UTF8CHAR libraryDescription[32];
    CK_VERSION libraryVersion;
} CK_INFO;

/* The two text fields fill 96 bytes, so flags is aligned in both layouts and only the tail
   differs: 96 + 4 + 4 = 104 bytes packed on Windows, against 96 + 8 + 4 = 108 rounded up to 112 on
   LP64. */
typedef struct CK_SLOT_INFO {
    CK_UTF8CHAR slotDescription[64];
    CK_UTF8CHAR manufacturerID[32];
    CK_FLAGS flags;
    CK_VERSION hardwareVersion;
    CK_VERSION firmwareVersion;
} CK_SLOT_INFO;

/* The four text fields again fill 96 bytes. Eleven CK_ULONG-sized fields, four version bytes and
   the 16-byte time follow: 96 + 44 + 4 + 16 = 160 bytes on Windows, and 96 + 88 + 4 + 16 = 204,
   rounded up to 208, on LP64. */
typedef struct CK_TOKEN_INFO {
    CK_UTF8CHAR label[32];
    CK_UTF8CHAR manufacturerID[32];
    CK_UTF8CHAR model[16];
    CK_CHAR serialNumber[16];
    CK_FLAGS flags;
    /* Check for the standard's special values before using this as a limit: zero stands for
       effectively unlimited and all ones for information the token does not give. Code that treats
       zero as no sessions allowed would refuse a working token. */
    CK_ULONG ulMaxSessionCount;
    CK_ULONG ulSessionCount;
    CK_ULONG ulMaxRwSessionCount;
    CK_ULONG ulRwSessionCount;
    /* The maximum comes before the minimum here, while CK_MECHANISM_INFO puts the minimum first. A
       positional initializer written from the wrong habit compiles and swaps the two limits. Both
       count bytes, so a UTF-8 PIN with accented letters is longer than its character count. */
    CK_ULONG ulMaxPinLen;
    CK_ULONG ulMinPinLen;
    /* The memory figures are CK_ULONG too, so on Windows they cannot express 4 GiB or more. All
       ones again means that the token does not report the figure, and has to be ruled out before
       any subtraction of free from total. */
    CK_ULONG ulTotalPublicMemory;
    CK_ULONG ulFreePublicMemory;
    CK_ULONG ulTotalPrivateMemory;
    CK_ULONG ulFreePrivateMemory;
    CK_VERSION hardwareVersion;
    CK_VERSION firmwareVersion;
    /* Sixteen characters with no terminator, meaningful only when the token flags announce a
       clock. Otherwise the content should not be parsed. */
    CK_CHAR utcTime[16];
} CK_TOKEN_INFO;

/* Four fields of CK_ULONG width, so there is no padding in either layout: 16 bytes on Windows and
   32 on LP64. */
typedef struct CK_SESSION_INFO {
    CK_SLOT_ID slotID;
    CK_STATE state;
    CK_FLAGS flags;
    CK_ULONG ulDeviceError;
} CK_SESSION_INFO;

/* One entry of a template: a type tag and a buffer that the caller owns. The same record serves as
   input, as in CreateObject, and as both input and output in GetAttributeValue, where the provider
   rewrites ulValueLen and fills the buffer. Templates passed to that function must therefore be
   writable and cannot be shared between threads during the call. */
typedef struct CK_ATTRIBUTE {
    CK_ATTRIBUTE_TYPE type;
    /* A null pointer in GetAttributeValue asks for the length alone, which gives the usual two
       passes: query, allocate ulValueLen bytes, then call again. On 64-bit Windows packing puts
       this field at offset 4, so its address is not 8-byte aligned. */
    CK_VOID_PTR pValue;
    /* Counts bytes, not elements. After GetAttributeValue it can be all ones, meaning that the
       value could not be returned; test for that before using it as an allocation size. */
    CK_ULONG ulValueLen;
} CK_ATTRIBUTE;
/* Points to the first element of an array whose length travels in a separate count argument, since
   the records themselves carry no end marker. */
typedef CK_ATTRIBUTE *CK_ATTRIBUTE_PTR;

typedef CK_VERSION *CK_VERSION_PTR;

/* Eight digit characters with no separators or terminators, so March is the two characters '0' and
   '3' and not the number 3. Each part has to be converted with its own length, because a string
   function would read on into the next part. */
typedef struct CK_DATE {
    CK_CHAR year[4];
    CK_CHAR month[2];
    CK_CHAR day[2];
} CK_DATE;

/* Names an algorithm and carries its parameter as an untyped block. Because pParameter has no
   type, the provider depends on mechanism to know which record it points to; a mismatch between
   the two is invisible to the compiler. */
typedef struct CK_MECHANISM {
    CK_MECHANISM_TYPE mechanism;
    CK_VOID_PTR pParameter;
    /* The size in bytes of the record at pParameter, or zero with a null pointer for a mechanism
       without a parameter. The parameter record must be compiled with the same packing as this
       header, otherwise both its size and its field offsets disagree with the provider's. */
    CK_ULONG ulParameterLen;
} CK_MECHANISM;
typedef CK_MECHANISM *CK_MECHANISM_PTR;

/* The unit of the key sizes depends on the mechanism, bits for some and bytes for others, so two
   records cannot be compared without knowing which mechanisms they describe. */
typedef struct CK_MECHANISM_INFO {
    CK_ULONG ulMinKeySize;
    CK_ULONG ulMaxKeySize;
    CK_FLAGS flags;
} CK_MECHANISM_INFO;

typedef CK_INFO *CK_INFO_PTR;
typedef CK_SLOT_INFO *CK_SLOT_INFO_PTR;
typedef CK_TOKEN_INFO *CK_TOKEN_INFO_PTR;
typedef CK_SESSION_INFO *CK_SESSION_INFO_PTR;
typedef CK_MECHANISM_INFO *CK_MECHANISM_INFO_PTR;

/* Runs in the opposite direction to the function lists: the provider calls the application.
   pApplication is the pointer that was given to OpenSession beside this callback, so whatever it
   refers to must outlive the session. A C++ implementation must not let an exception escape into
   the provider. */
typedef CK_RV (CK_CALL *CK_NOTIFY)(CK_SESSION_HANDLE hSession, CK_NOTIFICATION event,
                                   CK_VOID_PTR pApplication);

/* Stores a new mutex through ppMutex. The provider treats the stored pointer as opaque and hands
   it back to the three callbacks below, so the application is free to choose what it points to. */
typedef CK_RV (CK_CALL *CK_CREATEMUTEX)(CK_VOID_PTR_PTR ppMutex);
typedef CK_RV (CK_CALL *CK_DESTROYMUTEX)(CK_VOID_PTR pMutex);
typedef CK_RV (CK_CALL *CK_LOCKMUTEX)(CK_VOID_PTR pMutex);
typedef CK_RV (CK_CALL *CK_UNLOCKMUTEX)(CK_VOID_PTR pMutex);

/* Passed to Initialize through its untyped pInitArgs. The four callbacks go together: set all of
   them or leave all of them null, as a partial set is an argument error under the standard. On
   64-bit Windows packing places pReserved at offset 4 * 8 + 4 = 36; on LP64 it sits at 40. */
typedef struct CK_C_INITIALIZE_ARGS {
    CK_CREATEMUTEX CreateMutex;
    CK_DESTROYMUTEX DestroyMutex;
    CK_LOCKMUTEX LockMutex;
    CK_UNLOCKMUTEX UnlockMutex;
    /* Tells the provider how it may do its locking, and is read together with the callbacks: null
       callbacks alone do not say that the library will be used from several threads. */
    CK_FLAGS flags;
    /* The standard expects null here, so clear the whole record before filling in the other
       fields. */
    CK_VOID_PTR pReserved;
} CK_C_INITIALIZE_ARGS;

/* Declared ahead of its definition because the GetFunctionList entry takes a pointer to this
   record, while the record itself is built from the table that holds that entry. A pointer to the
   incomplete type is enough to break the circle. */
struct CK_FUNCTION_LIST;
typedef struct CK_FUNCTION_LIST *CK_FUNCTION_LIST_PTR;
/* The output argument of GetFunctionList, which stores the address of a list belonging to the
   provider. The caller must not free it and must stop using it once the library is unloaded. */
typedef CK_FUNCTION_LIST_PTR *CK_FUNCTION_LIST_PTR_PTR;

/* An interface a 3.x provider offers: its name ("PKCS 11" for the standard
 * function lists), its function list (whose version says which) and flags. */
typedef struct CK_INTERFACE {
    /* A zero-terminated string, unlike the blank-padded arrays of the information records, so it
       is compared with strcmp and not by a fixed length. */
    CK_CHAR *pInterfaceName;
    /* Untyped because several list records can stand behind it. Each of them begins with a
       CK_VERSION, so read that first, then cast to the record that matches it; casting to the
       longest record at once would invite reads past the end of a shorter list. */
    CK_VOID_PTR pFunctionList;
    CK_FLAGS flags;
} CK_INTERFACE;
/* GetInterfaceList takes this as an array of records to fill, with the count passed separately. */
typedef CK_INTERFACE *CK_INTERFACE_PTR;
/* GetInterface, by contrast, hands back the address of one record, hence the extra level of
   indirection. */
typedef CK_INTERFACE_PTR *CK_INTERFACE_PTR_PTR;

/* The result of an asynchronous operation (3.2). */
typedef struct CK_ASYNC_DATA {
    CK_ULONG ulVersion;
    /* Paired with ulValue, which gives the length in bytes; the pointer says nothing of its own
       about how much may be read or written. */
    CK_BYTE_PTR pValue;
    CK_ULONG ulValue;
    CK_OBJECT_HANDLE hObject;
    /* A second handle beside hObject, for an operation that yields two objects, such as the public
       and private key from GenerateKeyPair. */
    CK_OBJECT_HANDLE hAdditionalObject;
} CK_ASYNC_DATA;
typedef CK_ASYNC_DATA *CK_ASYNC_DATA_PTR;

/* The 68 members of the function list, in the standard's order, as
 * X(name, parameter list).  Both the list record and the provider prototypes
 * are generated from this one table. */
#define CK_FUNCTIONS(X)                                                                       \
    X(Initialize, (CK_VOID_PTR pInitArgs))                                                    \
    X(Finalize, (CK_VOID_PTR pReserved))                                                      \
    X(GetInfo, (CK_INFO_PTR pInfo))                                                           \
    X(GetFunctionList, (CK_FUNCTION_LIST_PTR_PTR ppFunctionList))                             \
    X(GetSlotList, (CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount))  \
    X(GetSlotInfo, (CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo))                               \
    X(GetTokenInfo, (CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo))                             \
    X(GetMechanismList, (CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList,             \
                         CK_ULONG_PTR pulCount))                                              \
    X(GetMechanismInfo, (CK_SLOT_ID slotID, CK_MECHANISM_TYPE type,                           \
                         CK_MECHANISM_INFO_PTR pInfo))                                        \
    X(InitToken, (CK_SLOT_ID slotID, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen,                 \
                  CK_UTF8CHAR_PTR pLabel))                                                    \
    X(InitPIN, (CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen))         \
    X(SetPIN, (CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen,        \
               CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewLen))                                   \
    X(OpenSession, (CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication,              \
                    CK_NOTIFY Notify, CK_SESSION_HANDLE_PTR phSession))                       \
    X(CloseSession, (CK_SESSION_HANDLE hSession))                                             \
    X(CloseAllSessions, (CK_SLOT_ID slotID))                                                  \
    X(GetSessionInfo, (CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo))                \
    X(GetOperationState, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState,            \
                          CK_ULONG_PTR pulOperationStateLen))                                 \
    X(SetOperationState, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState,            \
                          CK_ULONG ulOperationStateLen, CK_OBJECT_HANDLE hEncryptionKey,      \
                          CK_OBJECT_HANDLE hAuthenticationKey))                               \
    X(Login, (CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin,        \
              CK_ULONG ulPinLen))                                                             \
    X(Logout, (CK_SESSION_HANDLE hSession))                                                   \
    X(CreateObject, (CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount, \
                     CK_OBJECT_HANDLE_PTR phObject))                                          \
    X(CopyObject, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,                      \
                   CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phNewObject)) \
    X(DestroyObject, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject))                  \
    X(GetObjectSize, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,                   \
                      CK_ULONG_PTR pulSize))                                                  \
    X(GetAttributeValue, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,               \
                          CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount))                      \
    X(SetAttributeValue, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,               \
                          CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount))                      \
    X(FindObjectsInit, (CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate,               \
                        CK_ULONG ulCount))                                                    \
    X(FindObjects, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject,                \
                    CK_ULONG ulMaxObjectCount, CK_ULONG_PTR pulObjectCount))                  \
    X(FindObjectsFinal, (CK_SESSION_HANDLE hSession))                                         \
    X(EncryptInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,                  \
                    CK_OBJECT_HANDLE hKey))                                                   \
    X(Encrypt, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,            \
                CK_BYTE_PTR pEncryptedData, CK_ULONG_PTR pulEncryptedDataLen))                \
    X(EncryptUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,      \
                      CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen))          \
    X(EncryptFinal, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastEncryptedPart,              \
                     CK_ULONG_PTR pulLastEncryptedPartLen))                                   \
    X(DecryptInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,                  \
                    CK_OBJECT_HANDLE hKey))                                                   \
    X(Decrypt, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData,                       \
                CK_ULONG ulEncryptedDataLen, CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen))     \
    X(DecryptUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart,                 \
                      CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen)) \
    X(DecryptFinal, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastPart,                       \
                     CK_ULONG_PTR pulLastPartLen))                                            \
    X(DigestInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism))                  \
    X(Digest, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,             \
               CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen))                               \
    X(DigestUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen))      \
    X(DigestKey, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey))                         \
    X(DigestFinal, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen)) \
    X(SignInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey)) \
    X(Sign, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,               \
             CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen))                           \
    X(SignUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen))        \
    X(SignFinal, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature,                         \
                  CK_ULONG_PTR pulSignatureLen))                                              \
    X(SignRecoverInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,              \
                        CK_OBJECT_HANDLE hKey))                                               \
    X(SignRecover, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,        \
                    CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen))                    \
    X(VerifyInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,                   \
                   CK_OBJECT_HANDLE hKey))                                                    \
    X(Verify, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,             \
               CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen))                              \
    X(VerifyUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen))      \
    X(VerifyFinal, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen)) \
    X(VerifyRecoverInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,            \
                          CK_OBJECT_HANDLE hKey))                                             \
    X(VerifyRecover, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature,                     \
                      CK_ULONG ulSignatureLen, CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen))   \
    X(DigestEncryptUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, \
                            CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen))    \
    X(DecryptDigestUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart,           \
                            CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart,                   \
                            CK_ULONG_PTR pulPartLen))                                         \
    X(SignEncryptUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,  \
                          CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen))      \
    X(DecryptVerifyUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart,           \
                            CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart,                   \
                            CK_ULONG_PTR pulPartLen))                                         \
    X(GenerateKey, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,                  \
                    CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phKey)) \
    X(GenerateKeyPair, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,              \
                        CK_ATTRIBUTE_PTR pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount, \
                        CK_ATTRIBUTE_PTR pPrivateKeyTemplate,                                 \
                        CK_ULONG ulPrivateKeyAttributeCount, CK_OBJECT_HANDLE_PTR phPublicKey, \
                        CK_OBJECT_HANDLE_PTR phPrivateKey))                                   \
    X(WrapKey, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,                      \
                CK_OBJECT_HANDLE hWrappingKey, CK_OBJECT_HANDLE hKey, CK_BYTE_PTR pWrappedKey, \
                CK_ULONG_PTR pulWrappedKeyLen))                                               \
    X(UnwrapKey, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,                    \
                  CK_OBJECT_HANDLE hUnwrappingKey, CK_BYTE_PTR pWrappedKey,                   \
                  CK_ULONG ulWrappedKeyLen, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount, \
                  CK_OBJECT_HANDLE_PTR phKey))                                                \
    X(DeriveKey, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,                    \
                  CK_OBJECT_HANDLE hBaseKey, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount, \
                  CK_OBJECT_HANDLE_PTR phKey))                                                \
    X(SeedRandom, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen))        \
    X(GenerateRandom, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR RandomData,                    \
                       CK_ULONG ulRandomLen))                                                 \
    X(GetFunctionStatus, (CK_SESSION_HANDLE hSession))                                        \
    X(CancelFunction, (CK_SESSION_HANDLE hSession))                                           \
    X(WaitForSlotEvent, (CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved))

/* The 24 members that version 3.0 appends, in the standard's order. */
#define CK_FUNCTIONS_3_0(X)                                                                   \
    X(GetInterfaceList, (CK_INTERFACE_PTR pInterfacesList, CK_ULONG_PTR pulCount))            \
    X(GetInterface, (CK_UTF8CHAR_PTR pInterfaceName, CK_VERSION_PTR pVersion,                 \
                     CK_INTERFACE_PTR_PTR ppInterface, CK_FLAGS flags))                       \
    X(LoginUser, (CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin,    \
                  CK_ULONG ulPinLen, CK_UTF8CHAR_PTR pUsername, CK_ULONG ulUsernameLen))      \
    X(SessionCancel, (CK_SESSION_HANDLE hSession, CK_FLAGS flags))                            \
    X(MessageEncryptInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,           \
                           CK_OBJECT_HANDLE hKey))                                            \
    X(EncryptMessage, (CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter,                    \
                       CK_ULONG ulParameterLen, CK_BYTE_PTR pAssociatedData,                  \
                       CK_ULONG ulAssociatedDataLen, CK_BYTE_PTR pPlaintext,                  \
                       CK_ULONG ulPlaintextLen, CK_BYTE_PTR pCiphertext,                      \
                       CK_ULONG_PTR pulCiphertextLen))                                        \
    X(EncryptMessageBegin, (CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter,               \
                            CK_ULONG ulParameterLen, CK_BYTE_PTR pAssociatedData,             \
                            CK_ULONG ulAssociatedDataLen))                                    \
    X(EncryptMessageNext, (CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter,                \
                           CK_ULONG ulParameterLen, CK_BYTE_PTR pPlaintextPart,               \
                           CK_ULONG ulPlaintextPartLen, CK_BYTE_PTR pCiphertextPart,          \
                           CK_ULONG_PTR pulCiphertextPartLen, CK_FLAGS flags))                \
    X(MessageEncryptFinal, (CK_SESSION_HANDLE hSession))                                      \
    X(MessageDecryptInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,           \
                           CK_OBJECT_HANDLE hKey))                                            \
    X(DecryptMessage, (CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter,                    \
                       CK_ULONG ulParameterLen, CK_BYTE_PTR pAssociatedData,                  \
                       CK_ULONG ulAssociatedDataLen, CK_BYTE_PTR pCiphertext,                 \
                       CK_ULONG ulCiphertextLen, CK_BYTE_PTR pPlaintext,                      \
                       CK_ULONG_PTR pulPlaintextLen))                                         \
    X(DecryptMessageBegin, (CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter,               \
                            CK_ULONG ulParameterLen, CK_BYTE_PTR pAssociatedData,             \
                            CK_ULONG ulAssociatedDataLen))                                    \
    X(DecryptMessageNext, (CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter,                \
                           CK_ULONG ulParameterLen, CK_BYTE_PTR pCiphertextPart,              \
                           CK_ULONG ulCiphertextPartLen, CK_BYTE_PTR pPlaintextPart,          \
                           CK_ULONG_PTR pulPlaintextPartLen, CK_FLAGS flags))                 \
    X(MessageDecryptFinal, (CK_SESSION_HANDLE hSession))                                      \
    X(MessageSignInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,              \
                        CK_OBJECT_HANDLE hKey))                                               \
    X(SignMessage, (CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter,                       \
                    CK_ULONG ulParameterLen, CK_BYTE_PTR pData, CK_ULONG ulDataLen,           \
                    CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen))                    \
    X(SignMessageBegin, (CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter,                  \
                         CK_ULONG ulParameterLen))                                            \
    X(SignMessageNext, (CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter,                   \
                        CK_ULONG ulParameterLen, CK_BYTE_PTR pData, CK_ULONG ulDataLen,       \
                        CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen))                \
    X(MessageSignFinal, (CK_SESSION_HANDLE hSession))                                         \
    X(MessageVerifyInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,            \
                          CK_OBJECT_HANDLE hKey))                                             \
    X(VerifyMessage, (CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter,                     \
                      CK_ULONG ulParameterLen, CK_BYTE_PTR pData, CK_ULONG ulDataLen,         \
                      CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen))                       \
    X(VerifyMessageBegin, (CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter,                \
                           CK_ULONG ulParameterLen))                                          \
    X(VerifyMessageNext, (CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter,                 \
                          CK_ULONG ulParameterLen, CK_BYTE_PTR pData, CK_ULONG ulDataLen,     \
                          CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen))                   \
    X(MessageVerifyFinal, (CK_SESSION_HANDLE hSession))

/* The 12 members that version 3.2 appends, in the standard's order. */
#define CK_FUNCTIONS_3_2(X)                                                                   \
    X(EncapsulateKey, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,               \
                       CK_OBJECT_HANDLE hPublicKey, CK_ATTRIBUTE_PTR pTemplate,               \
                       CK_ULONG ulAttributeCount, CK_BYTE_PTR pCiphertext,                    \
                       CK_ULONG_PTR pulCiphertextLen, CK_OBJECT_HANDLE_PTR phKey))            \
    X(DecapsulateKey, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,               \
                       CK_OBJECT_HANDLE hPrivateKey, CK_ATTRIBUTE_PTR pTemplate,              \
                       CK_ULONG ulAttributeCount, CK_BYTE_PTR pCiphertext,                    \
                       CK_ULONG ulCiphertextLen, CK_OBJECT_HANDLE_PTR phKey))                 \
    X(VerifySignatureInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,          \
                            CK_OBJECT_HANDLE hKey, CK_BYTE_PTR pSignature,                    \
                            CK_ULONG ulSignatureLen))                                         \
    X(VerifySignature, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen))   \
    X(VerifySignatureUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart,                  \
                              CK_ULONG ulPartLen))                                            \
    X(VerifySignatureFinal, (CK_SESSION_HANDLE hSession))                                     \
    X(GetSessionValidationFlags, (CK_SESSION_HANDLE hSession,                                 \
                                  CK_SESSION_VALIDATION_FLAGS_TYPE type, CK_FLAGS_PTR pFlags)) \
    X(AsyncComplete, (CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pFunctionName,              \
                      CK_ASYNC_DATA_PTR pResult))                                             \
    X(AsyncGetID, (CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pFunctionName,                 \
                   CK_ULONG_PTR pulID))                                                       \
    X(AsyncJoin, (CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pFunctionName, CK_ULONG ulID,   \
                  CK_BYTE_PTR pData, CK_ULONG ulData))                                        \
    X(WrapKeyAuthenticated, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,         \
                             CK_OBJECT_HANDLE hWrappingKey, CK_OBJECT_HANDLE hKey,            \
                             CK_BYTE_PTR pAssociatedData, CK_ULONG ulAssociatedDataLen,       \
                             CK_BYTE_PTR pWrappedKey, CK_ULONG_PTR pulWrappedKeyLen))         \
    X(UnwrapKeyAuthenticated, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,       \
                               CK_OBJECT_HANDLE hUnwrappingKey, CK_BYTE_PTR pWrappedKey,      \
                               CK_ULONG ulWrappedKeyLen, CK_ATTRIBUTE_PTR pTemplate,          \
                               CK_ULONG ulAttributeCount, CK_BYTE_PTR pAssociatedData,        \
                               CK_ULONG ulAssociatedDataLen, CK_OBJECT_HANDLE_PTR phKey))

/* Every function of 3.2, in the order of its function list. */
#define CK_ALL_FUNCTIONS(X) CK_FUNCTIONS(X) CK_FUNCTIONS_3_0(X) CK_FUNCTIONS_3_2(X)

/* The params argument keeps its own parentheses, so the commas inside it do not split the macro
   arguments. X(CloseSession, (CK_SESSION_HANDLE hSession)) becomes typedef CK_RV (CK_CALL
   *CK_C_CloseSession) (CK_SESSION_HANDLE hSession); */
#define CK_DECLARE_FUNCTION_TYPE(name, params) typedef CK_RV (CK_CALL *CK_C_##name) params;
/* Yields 68 + 24 + 12 = 104 pointer types. The tables are plain text until this point, so each
   type named in a parameter list has to be declared above this line and not merely above the
   table. */
CK_ALL_FUNCTIONS(CK_DECLARE_FUNCTION_TYPE)
#undef CK_DECLARE_FUNCTION_TYPE

#define CK_DECLARE_MEMBER(name, params) CK_C_##name C_##name;
typedef struct CK_FUNCTION_LIST {
    /* Must stay first: a caller reads it before knowing how many members follow. */
    CK_VERSION version;
    /* Each entry becomes one pointer member, for example CK_C_Login C_Login; so a member's
       position in the table is its position in memory. Inserting, removing or moving an entry
       would make calls through a provider's list land on a different function. The record takes 8
       + 68 * 8 = 552 bytes on LP64 and 2 + 544 = 546 packed on 64-bit Windows. */
    CK_FUNCTIONS(CK_DECLARE_MEMBER)
} CK_FUNCTION_LIST;

/* The 2.40 members, then those of 3.0; the version reads 3.0 or 3.1. */
typedef struct CK_FUNCTION_LIST_3_0 {
    /* Sits at the same offset as in CK_FUNCTION_LIST, which lets code inspect the version before
       it has decided which record it holds. */
    CK_VERSION version;
    /* Repeating the same table gives this record the layout of CK_FUNCTION_LIST as its prefix. The
       68 older functions are found at the same offsets through either type; new members can only
       go after them. */
    CK_FUNCTIONS(CK_DECLARE_MEMBER)
    CK_FUNCTIONS_3_0(CK_DECLARE_MEMBER)
} CK_FUNCTION_LIST_3_0;
/* Cast to this type only after the version shows at least 3.0. A 2.40 list ends after
   C_WaitForSlotEvent, and reading C_GetInterfaceList from it would pick up whatever lies behind
   the record. */
typedef CK_FUNCTION_LIST_3_0 *CK_FUNCTION_LIST_3_0_PTR;

/* ... and then those of 3.2. */
typedef struct CK_FUNCTION_LIST_3_2 {
    CK_VERSION version;
    /* The three tables must be expanded in this order to keep both shorter records as prefixes.
       With 104 pointers the record takes 8 + 832 = 840 bytes on LP64, against 8 + 736 = 744 for
       the 3.0 record. */
    CK_FUNCTIONS(CK_DECLARE_MEMBER)
    CK_FUNCTIONS_3_0(CK_DECLARE_MEMBER)
    CK_FUNCTIONS_3_2(CK_DECLARE_MEMBER)
} CK_FUNCTION_LIST_3_2;
/* Needs a version of at least 3.2 before use; with 3.0 or 3.1 the last twelve members lie beyond
   the end of the provider's record. */
typedef CK_FUNCTION_LIST_3_2 *CK_FUNCTION_LIST_3_2_PTR;
#undef CK_DECLARE_MEMBER

#ifdef __cplusplus
}
#endif

#if defined(_WIN32)
#pragma pack(pop, cryptoki)
#endif

/* A layout mistake must fail to compile, not corrupt a provider call. */
#ifdef __cplusplus
static_assert(sizeof(CK_BBOOL) == 1, "CK_BBOOL is one byte");
/* Guards against replacing the typedef with a fixed-width integer, which would fit one platform
   and shift every record on another. */
static_assert(sizeof(CK_ULONG) == sizeof(unsigned long), "CK_ULONG is the platform's unsigned long");
/* With a larger version record the first function pointer would move in the packed layout, where
   it follows directly at offset 2. */
static_assert(sizeof(CK_VERSION) == 2, "CK_VERSION is two bytes");
static_assert(sizeof(CK_DATE) == 8, "CK_DATE is eight characters");
/* Accepts both layouts: natural alignment pads the two version bytes up to one pointer width,
   while packing leaves the first pointer at offset 2. The checks below measure from C_Initialize,
   so they hold in either case. */
static_assert(offsetof(CK_FUNCTION_LIST, C_Initialize) == sizeof(void *) ||
                  offsetof(CK_FUNCTION_LIST, C_Initialize) == 2,
              "function pointers follow the version");
/* Indexes count from zero, so the 68th pointer has index 67. On LP64 that is 8 + 67 * 8 = 544, and
   packed on 64-bit Windows 2 + 536 = 538. A missing or extra entry in the first table changes this
   offset and stops the build. */
static_assert(offsetof(CK_FUNCTION_LIST, C_WaitForSlotEvent) ==
                  offsetof(CK_FUNCTION_LIST, C_Initialize) + 67 * sizeof(void *),
              "68 function pointers in the standard's order");
/* Pins a point inside the table, which the check on the last member cannot do: an entry moved from
   before C_Login to after it keeps the total at 68 but lowers this index to 17. Function pointers
   share one size, so the order between the pinned members still rests on the table itself. */
static_assert(offsetof(CK_FUNCTION_LIST, C_Login) ==
                  offsetof(CK_FUNCTION_LIST, C_Initialize) + 18 * sizeof(void *),
              "C_Login is member 18");
/* A second point inside the table, eleven entries after C_Login. Between them the two checks split
   the list into session and login, object handling, and cryptographic operations, which narrows
   down where an entry went astray. */
static_assert(offsetof(CK_FUNCTION_LIST, C_EncryptInit) ==
                  offsetof(CK_FUNCTION_LIST, C_Initialize) + 29 * sizeof(void *),
              "C_EncryptInit is member 29");
/* On LP64 this offset is 8 + 68 * 8 = 552, exactly the size of CK_FUNCTION_LIST, so the added
   members begin where the older record ends. */
static_assert(offsetof(CK_FUNCTION_LIST_3_0, C_GetInterfaceList) ==
                  offsetof(CK_FUNCTION_LIST_3_0, C_Initialize) + 68 * sizeof(void *),
              "3.0 appends after the 68 members of 2.40");
/* The last of the 24 added members has index 68 + 23 = 91. Together with the check above, this
   fixes both ends of the second table. */
static_assert(offsetof(CK_FUNCTION_LIST_3_0, C_MessageVerifyFinal) ==
                  offsetof(CK_FUNCTION_LIST_3_0, C_Initialize) + 91 * sizeof(void *),
              "3.0 appends 24 members");
/* Index 68 + 24 = 92, so an entry added to the 3.0 table by mistake would show up here as well as
   in the check on its last member. */
static_assert(offsetof(CK_FUNCTION_LIST_3_2, C_EncapsulateKey) ==
                  offsetof(CK_FUNCTION_LIST_3_2, C_Initialize) + 92 * sizeof(void *),
              "3.2 appends after the 92 members of 3.0");
/* Index 92 + 11 = 103 closes the list of 104. A function from a later version belongs in a table
   of its own, as adding it to this one would fail here. */
static_assert(offsetof(CK_FUNCTION_LIST_3_2, C_UnwrapKeyAuthenticated) ==
                  offsetof(CK_FUNCTION_LIST_3_2, C_Initialize) + 103 * sizeof(void *),
              "3.2 appends 12 members");
#if defined(_WIN32)
/* On 32-bit Windows the three fields take 4 + 4 + 4 = 12 bytes. On 64-bit Windows the second
   condition holds instead; there the packed record is 4 + 8 + 4 = 16 bytes. */
static_assert(sizeof(CK_ATTRIBUTE) == 12 || sizeof(void *) == 8, "packed attribute");
#else
/* Holds where a pointer is as wide as unsigned long, giving 24 bytes on LP64 and 12 on 32-bit
   Unix. A platform on which the two widths differ is stopped at this line. */
static_assert(sizeof(CK_ATTRIBUTE) == 3 * sizeof(CK_ULONG), "attribute: type, pointer, length");
#endif
#endif

#endif /* CK_CRYPTOKI_H */
