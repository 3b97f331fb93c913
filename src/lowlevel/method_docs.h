/* What help() says of each method of Library: one entry per member of
 * LL_METHODS, found by LL_METHOD_ROW as ll_doc_<name>, so a method without
 * its entry does not compile.  Each opens with the signature CPython reads
 * for inspect.signature(); every parameter may be given by name.  A
 * default shown means the same as leaving the argument out. */
#ifndef LL_METHOD_DOCS_H
#define LL_METHOD_DOCS_H

#include <Python.h>

/* ---- general ---------------------------------------------------------------- */

PyDoc_STRVAR(ll_doc_Initialize,
    "Initialize($self, /)\n--\n\n"
    "Initialises the provider, with OS locking unless the library was opened with\n"
    "locking=\"none\"; one that cannot lock is initialised without and called one call\n"
    "at a time.  A provider already initialised by _ck or another Library is shared.");
/* Sharing makes the order of calls matter. If library A initialised the provider and library B
   then found it initialised, B's Finalize leaves it alone, while A's ends it for B too. In the
   text, "--" on a line of its own followed by a blank line is the marker at which CPython cuts the
   signature off; without it the signature would show up as prose and inspect would find none. */
PyDoc_STRVAR(ll_doc_Finalize,
    "Finalize($self, /)\n--\n\n"
    "Waits for the calls inside the provider to end, then finalises it; does nothing\n"
    "when this library's Initialize found it initialised by someone else.");
PyDoc_STRVAR(ll_doc_GetInfo,
    "GetInfo($self, /)\n--\n\n"
    "The provider's general information, as an Info record.");
PyDoc_STRVAR(ll_doc_GetInterfaceList,
    "GetInterfaceList($self, /)\n--\n\n"
    "The interfaces the provider offers, as a list of Interface records.");
/* Leaving name out and passing None are different requests here: the first asks for the standard's
   own name, 'PKCS 11' with a blank in it, the second leaves the choice to the provider. The
   defaults have to stay plain literals, since inspect.signature() must be able to evaluate them
   from this text. */
PyDoc_STRVAR(ll_doc_GetInterface,
    "GetInterface($self, name='PKCS 11', version=None, flags=0)\n--\n\n"
    "The interface of that name, version (major, minor) or None for any, and flags,\n"
    "as an Interface record; name=None asks for the provider's default interface.");

/* ---- slots and tokens ----------------------------------------------------------- */

PyDoc_STRVAR(ll_doc_GetSlotList,
    "GetSlotList($self, token_present=False)\n--\n\n"
    "The slot IDs, as a list of ints; with token_present, only slots holding a token.");
/* A slot exists without a token, so this works for an empty reader too, for instance on an ID that
   GetSlotList gave with token_present left False. */
PyDoc_STRVAR(ll_doc_GetSlotInfo,
    "GetSlotInfo($self, slot)\n--\n\n"
    "The slot's information, as a SlotInfo record.");
/* Unlike GetSlotInfo this needs a token in the slot; a list taken with token_present=True is the
   one to walk through, though a token can still be pulled out between the two calls. */
PyDoc_STRVAR(ll_doc_GetTokenInfo,
    "GetTokenInfo($self, slot)\n--\n\n"
    "The information of the slot's token, as a TokenInfo record (text fields without\n"
    "their blank padding).");
PyDoc_STRVAR(ll_doc_GetMechanismList,
    "GetMechanismList($self, slot)\n--\n\n"
    "The mechanism types the slot's token supports, as a list of ints.");
/* `type` hides a Python builtin, but it is what callers write as a keyword. A parameter renamed
   here has to be renamed where the arguments are parsed as well, or help() would show a name that
   the call refuses. */
PyDoc_STRVAR(ll_doc_GetMechanismInfo,
    "GetMechanismInfo($self, slot, type)\n--\n\n"
    "What the token says of mechanism `type`, as a MechanismInfo record.");
/* The limit counts bytes and not characters: 20 characters of two UTF-8 bytes each make 40 bytes
   and are too long. A label of 3 bytes is sent with 29 blanks behind it, and GetTokenInfo takes
   them off again, so blanks at the end of a label do not survive the round trip. so_pin has no
   default, so the use of a PIN pad must be asked for with an explicit None. */
PyDoc_STRVAR(ll_doc_InitToken,
    "InitToken($self, slot, so_pin, label)\n--\n\n"
    "Initialises the token with the SO PIN (str or bytes; None has a PIN pad collect\n"
    "it) and a label of at most 32 bytes, padded with blanks.");
/* This needs the SO logged in on the session, where SetPIN needs the old PIN instead. It is thus
   the way to give a fresh token its first user PIN after InitToken. */
PyDoc_STRVAR(ll_doc_InitPIN,
    "InitPIN($self, session, pin=None)\n--\n\n"
    "Sets the normal user's PIN (str or bytes) from an SO session; None has a PIN pad\n"
    "collect it.");
PyDoc_STRVAR(ll_doc_SetPIN,
    "SetPIN($self, session, old_pin=None, new_pin=None)\n--\n\n"
    "Changes the PIN of the user logged in (the normal user's if none is); PINs are\n"
    "str or bytes, None has a PIN pad collect them.");
/* None stands for two things: as the timeout it means no limit, as the result it means that no
   event came. A slot ID can be 0, so callers have to compare the result with None and not test its
   truth. The signature shows None rather than inf because inf is a name and not a literal that
   inspect could evaluate. */
PyDoc_STRVAR(ll_doc_WaitForSlotEvent,
    "WaitForSlotEvent($self, flags=0, timeout=None)\n--\n\n"
    "The ID of the next slot an event happened in, or None: none within `timeout`\n"
    "seconds (None or inf: no limit), or none at once with CKF_DONT_BLOCK.  Ctrl-C\n"
    "interrupts the wait.");

/* ---- sessions --------------------------------------------------------------- */

PyDoc_STRVAR(ll_doc_OpenSession,
    "OpenSession($self, slot, flags=0, notify=None)\n--\n\n"
    "Opens a session on the slot's token and returns its handle; CKF_SERIAL_SESSION\n"
    "is always added.  notify(session, event) is called for the provider's\n"
    "notifications until the session is closed.");
/* The wait concerns this one session only; calls on other sessions may go on meanwhile. The handle
   is dead afterwards, and a notify given to OpenSession is no longer called for it. */
PyDoc_STRVAR(ll_doc_CloseSession,
    "CloseSession($self, session)\n--\n\n"
    "Closes the session, once a call on it in another thread is over.");
/* This waits for more than CloseSession does: one long call on a session of another slot holds it
   up as well, since the whole provider has to be idle. */
PyDoc_STRVAR(ll_doc_CloseAllSessions,
    "CloseAllSessions($self, slot)\n--\n\n"
    "Closes every session of the slot, once no other call is inside the provider.");
PyDoc_STRVAR(ll_doc_GetSessionInfo,
    "GetSessionInfo($self, session)\n--\n\n"
    "The session's information, as a SessionInfo record.");
/* The default of 0 names no operation, so a caller who wants something cancelled has to pass its
   flag; several are joined with |, as in CKF_ENCRYPT | CKF_SIGN. */
PyDoc_STRVAR(ll_doc_SessionCancel,
    "SessionCancel($self, session, flags=0)\n--\n\n"
    "Cancels the session's operations that `flags` names (CKF_ENCRYPT, CKF_SIGN, ...).");
PyDoc_STRVAR(ll_doc_GetOperationState,
    "GetOperationState($self, session)\n--\n\n"
    "The state of the session's active operations, as bytes.");
/* The signature fills its line, so the marker stands in a literal of its own. The compiler joins
   neighbouring literals, and CPython sees the same text as in the other entries. A key handle of 0
   is the standard's invalid handle, which is why it can mean "none" here. */
PyDoc_STRVAR(ll_doc_SetOperationState,
    "SetOperationState($self, session, state, encryption_key=0, authentication_key=0)\n"
    "--\n\n"
    "Restores operations from bytes GetOperationState gave, with the keys they need\n"
    "(0: none).");
PyDoc_STRVAR(ll_doc_Login,
    "Login($self, session, user, pin=None)\n--\n\n"
    "Logs the user type (CKU_USER, CKU_SO, ...) in with the PIN (str or bytes); None\n"
    "has a PIN pad collect it.");
/* pin has no default, unlike in Login, because username follows it and must be given: Python
   allows no required parameter after an optional one. A PIN pad is therefore asked for by writing
   None in its place. */
PyDoc_STRVAR(ll_doc_LoginUser,
    "LoginUser($self, session, user, pin, username)\n--\n\n"
    "Logs a named user of the user type in; PIN and user name are str or bytes, a\n"
    "PIN of None has a PIN pad collect it.");
PyDoc_STRVAR(ll_doc_Logout,
    "Logout($self, session)\n--\n\n"
    "Logs the user out of the token.");
/* GetFunctionStatus and CancelFunction alike. */
#define LL_DOC_LEGACY                                                                   \
    "A legacy function: None, or the provider's answer raised (the standard has it\n" \
    "answer CKR_FUNCTION_NOT_PARALLEL)."
/* The macro expands to string literals, which join with the signature at compile time. It has to
   stay a literal for that; a char pointer in its place would not compile. */
PyDoc_STRVAR(ll_doc_GetFunctionStatus,
    "GetFunctionStatus($self, session)\n--\n\n"
    LL_DOC_LEGACY);
PyDoc_STRVAR(ll_doc_CancelFunction,
    "CancelFunction($self, session)\n--\n\n"
    LL_DOC_LEGACY);
PyDoc_STRVAR(ll_doc_GetSessionValidationFlags,
    "GetSessionValidationFlags($self, session, type)\n--\n\n"
    "The session's validation flags of `type` (CKS_...), as an int.");

/* ---- objects ---------------------------------------------------------------- */

PyDoc_STRVAR(ll_doc_CreateObject,
    "CreateObject($self, session, template)\n--\n\n"
    "Creates an object of the template ({type: value} or (type, value) pairs) and\n"
    "returns its handle.");
/* Without a template the copy takes its attributes from the original. Only attributes the token
   lets a copy change belong in the template, and the original object stays as it is. */
PyDoc_STRVAR(ll_doc_CopyObject,
    "CopyObject($self, session, object, template=None)\n--\n\n"
    "Copies the object, with the template's attributes changed, and returns the\n"
    "copy's handle.");
PyDoc_STRVAR(ll_doc_DestroyObject,
    "DestroyObject($self, session, object)\n--\n\n"
    "Destroys the object.");
/* None has to be told apart from a size of 0, so callers should compare with None before doing
   sums with the result. */
PyDoc_STRVAR(ll_doc_GetObjectSize,
    "GetObjectSize($self, session, object)\n--\n\n"
    "The object's size in bytes, or None where the token does not say.");
/* The result has one entry for each type asked for, in the same place, so it can be zipped with
   `types`. Asked for the class, the value and the label of a sensitive key, it gives three entries
   with SENSITIVE as the second, and the label is still there as the third. Callers must check for
   the three markers before they use an entry as a value. */
PyDoc_STRVAR(ll_doc_GetAttributeValue,
    "GetAttributeValue($self, session, object, types)\n--\n\n"
    "The values of the attribute types, a list in their order, each converted by its\n"
    "attribute's kind; SENSITIVE, INVALID or UNAVAILABLE where the provider would not\n"
    "or could not give one, so one such attribute never spoils the read.");
PyDoc_STRVAR(ll_doc_SetAttributeValue,
    "SetAttributeValue($self, session, object, template)\n--\n\n"
    "Sets the template's attributes on the object.");
/* A session holds one search at a time. The order is FindObjectsInit, FindObjects until it gives
   an empty list, then FindObjectsFinal, without which the next FindObjectsInit on the session is
   refused. */
PyDoc_STRVAR(ll_doc_FindObjectsInit,
    "FindObjectsInit($self, session, template=None)\n--\n\n"
    "Starts a search for the objects that match the template (None: every object).");
/* With 100 matches and the default of 64, the calls can give 64 handles, then 36, then an empty
   list. A list shorter than max_count is not promised to be the last one; the empty list is the
   sign to stop at. */
PyDoc_STRVAR(ll_doc_FindObjects,
    "FindObjects($self, session, max_count=64)\n--\n\n"
    "The next handles the search found, at most max_count of them; an empty list\n"
    "once it found everything.");
/* It is needed after a search that was broken off early as well as after one that ran to its empty
   list, so it belongs in a finally block. */
PyDoc_STRVAR(ll_doc_FindObjectsFinal,
    "FindObjectsFinal($self, session)\n--\n\n"
    "Ends the search.");

/* ---- encryption and decryption ----------------------------------------------
 * The single-part calls: given a mechanism (and a key), Init and the call run
 * in one crossing into the provider; else they go on with what Init began. */

PyDoc_STRVAR(ll_doc_EncryptInit,
    "EncryptInit($self, session, mechanism, key)\n--\n\n"
    "Starts an encryption with the mechanism (an int or a tarnel.mech parameter) and\n"
    "key.");
/* data comes before mechanism and key so that both forms share one order of arguments and the
   short one merely leaves the last two out. The short form depends on an earlier EncryptInit on
   the same session, while the long form needs none. */
PyDoc_STRVAR(ll_doc_Encrypt,
    "Encrypt($self, session, data, mechanism=None, key=None)\n--\n\n"
    "The data encrypted, as bytes; with a mechanism and key, EncryptInit and Encrypt\n"
    "in one call, else the operation EncryptInit started.");
/* The output need not be as long as the part, and can be empty. A cipher with blocks of 16 bytes
   that gets 10 bytes has no full block yet; after 10 more it can give out 16 and keeps 4 back. */
PyDoc_STRVAR(ll_doc_EncryptUpdate,
    "EncryptUpdate($self, session, part)\n--\n\n"
    "Encrypts the next part; returns what the provider gives out for it, as bytes.");
/* What the updates held back comes out here, so the ciphertext is the outputs of all updates
   followed by this one. Leaving the call out loses the tail and keeps the operation active on the
   session. */
PyDoc_STRVAR(ll_doc_EncryptFinal,
    "EncryptFinal($self, session)\n--\n\n"
    "Ends the encryption; returns its last output, as bytes.");
PyDoc_STRVAR(ll_doc_DecryptInit,
    "DecryptInit($self, session, mechanism, key)\n--\n\n"
    "Starts a decryption with the mechanism (an int or a tarnel.mech parameter) and\n"
    "key.");
PyDoc_STRVAR(ll_doc_Decrypt,
    "Decrypt($self, session, data, mechanism=None, key=None)\n--\n\n"
    "The data decrypted, as bytes; with a mechanism and key, DecryptInit and Decrypt\n"
    "in one call, else the operation DecryptInit started.");
/* With an authenticated mechanism a wrong tag can come to light as late as DecryptFinal, so output
   gathered here should not be acted on until that call has succeeded. */
PyDoc_STRVAR(ll_doc_DecryptUpdate,
    "DecryptUpdate($self, session, part)\n--\n\n"
    "Decrypts the next part; returns what the provider gives out for it, as bytes.");
PyDoc_STRVAR(ll_doc_DecryptFinal,
    "DecryptFinal($self, session)\n--\n\n"
    "Ends the decryption; returns its last output, as bytes.");

/* ---- digests ------------------------------------------------------------------ */

PyDoc_STRVAR(ll_doc_DigestInit,
    "DigestInit($self, session, mechanism)\n--\n\n"
    "Starts a digest with the mechanism.");
/* No key stands in the signature, as a digest mechanism takes none; the mechanism alone picks
   between the two forms. */
PyDoc_STRVAR(ll_doc_Digest,
    "Digest($self, session, data, mechanism=None)\n--\n\n"
    "The digest of the data, as bytes; with a mechanism, DigestInit and Digest in one\n"
    "call, else the operation DigestInit started.");
PyDoc_STRVAR(ll_doc_DigestUpdate,
    "DigestUpdate($self, session, part)\n--\n\n"
    "Feeds the next part to the digest.");
/* The key is named by its handle, so its value goes into the digest without passing through
   Python. It can be mixed with DigestUpdate in any order, and the order of the calls is the order
   of the bytes digested. */
PyDoc_STRVAR(ll_doc_DigestKey,
    "DigestKey($self, session, key)\n--\n\n"
    "Feeds the value of a secret key to the digest.");
PyDoc_STRVAR(ll_doc_DigestFinal,
    "DigestFinal($self, session)\n--\n\n"
    "Ends the digest; returns it, as bytes.");

/* ---- signatures and MACs -------------------------------------------------------- */

PyDoc_STRVAR(ll_doc_SignInit,
    "SignInit($self, session, mechanism, key)\n--\n\n"
    "Starts a signature or MAC with the mechanism and key.");
/* The same entry serves MACs, since the standard makes them with the signing functions: a secret
   key's handle in place of a private key's is what differs for the caller. */
PyDoc_STRVAR(ll_doc_Sign,
    "Sign($self, session, data, mechanism=None, key=None)\n--\n\n"
    "The signature or MAC of the data, as bytes; with a mechanism and key, SignInit\n"
    "and Sign in one call, else the operation SignInit started.");
PyDoc_STRVAR(ll_doc_SignUpdate,
    "SignUpdate($self, session, part)\n--\n\n"
    "Feeds the next part to the signature.");
PyDoc_STRVAR(ll_doc_SignFinal,
    "SignFinal($self, session)\n--\n\n"
    "Ends the signature; returns it, as bytes.");
PyDoc_STRVAR(ll_doc_SignRecoverInit,
    "SignRecoverInit($self, session, mechanism, key)\n--\n\n"
    "Starts a signature from which the data can be recovered.");
/* This has no update and final counterparts: data that is to be recovered from a signature has to
   fit into it, so it is given in one piece. */
PyDoc_STRVAR(ll_doc_SignRecover,
    "SignRecover($self, session, data, mechanism=None, key=None)\n--\n\n"
    "The signature with message recovery, as bytes; with a mechanism and key,\n"
    "SignRecoverInit and SignRecover in one call, else the operation SignRecoverInit\n"
    "started.");
PyDoc_STRVAR(ll_doc_VerifyInit,
    "VerifyInit($self, session, mechanism, key)\n--\n\n"
    "Starts a verification of a signature or MAC with the mechanism and key.");
/* Success is None and not True, so `if lib.Verify(...)` would take the branch for failure on a
   valid signature. Callers rely on the exception instead; VerifyMany is the one that answers with
   bools. */
PyDoc_STRVAR(ll_doc_Verify,
    "Verify($self, session, data, signature, mechanism=None, key=None)\n--\n\n"
    "None if the signature of the data is valid, else raises (Esignature_invalid,\n"
    "...); with a mechanism and key, VerifyInit and Verify in one call.");
PyDoc_STRVAR(ll_doc_VerifyUpdate,
    "VerifyUpdate($self, session, part)\n--\n\n"
    "Feeds the next part to the verification.");
/* The signature is given only here, after the data. VerifySignatureInit turns that around and
   takes it before the first part. */
PyDoc_STRVAR(ll_doc_VerifyFinal,
    "VerifyFinal($self, session, signature)\n--\n\n"
    "Ends the verification: None if the signature is valid, else raises\n"
    "(Esignature_invalid, ...).");
PyDoc_STRVAR(ll_doc_VerifyRecoverInit,
    "VerifyRecoverInit($self, session, mechanism, key)\n--\n\n"
    "Starts a verification that recovers the data from the signature.");
PyDoc_STRVAR(ll_doc_VerifyRecover,
    "VerifyRecover($self, session, signature, mechanism=None, key=None)\n--\n\n"
    "The data recovered from a valid signature, as bytes; with a mechanism and key,\n"
    "VerifyRecoverInit and VerifyRecover in one call.");

/* ---- dual-function updates ---------------------------------------------------------- */

PyDoc_STRVAR(ll_doc_DigestEncryptUpdate,
    "DigestEncryptUpdate($self, session, part)\n--\n\n"
    "Feeds the part to the session's digest and encryption; returns the encrypted\n"
    "output, as bytes.");
/* Both operations have to be active on the one session, begun by DecryptInit and DigestInit, and
   each is ended by its own final call. The digest covers the plaintext, as it does in
   DigestEncryptUpdate, so the two sides come to the same digest. */
PyDoc_STRVAR(ll_doc_DecryptDigestUpdate,
    "DecryptDigestUpdate($self, session, part)\n--\n\n"
    "Decrypts the part and feeds the result to the session's digest; returns the\n"
    "decrypted output, as bytes.");
PyDoc_STRVAR(ll_doc_SignEncryptUpdate,
    "SignEncryptUpdate($self, session, part)\n--\n\n"
    "Feeds the part to the session's signature and encryption; returns the encrypted\n"
    "output, as bytes.");
/* The output is handed back before the signature has been checked; that happens in VerifyFinal,
   after DecryptFinal has given out the last of the plaintext. */
PyDoc_STRVAR(ll_doc_DecryptVerifyUpdate,
    "DecryptVerifyUpdate($self, session, part)\n--\n\n"
    "Decrypts the part and feeds the result to the session's verification; returns\n"
    "the decrypted output, as bytes.");

/* ---- keys ------------------------------------------------------------------------ */

PyDoc_STRVAR(ll_doc_GenerateKey,
    "GenerateKey($self, session, mechanism, template=None)\n--\n\n"
    "Generates a secret key (or domain parameters) of the template and returns its\n"
    "handle.");
/* The signature may run over several lines, since CPython looks for the closing bracket followed
   by the marker and not for the first line end. The line break and blanks inside the brackets are
   mere white space to the parser. */
PyDoc_STRVAR(ll_doc_GenerateKeyPair,
    "GenerateKeyPair($self, session, mechanism, public_template=None,\n"
    "                private_template=None)\n--\n\n"
    "Generates a key pair and returns the handles (public_key, private_key).");
/* Both keys are plain handles, so swapping them raises no type error. The order is the standard's:
   the key that encrypts comes first, the key that is encrypted second. */
PyDoc_STRVAR(ll_doc_WrapKey,
    "WrapKey($self, session, mechanism, wrapping_key, key)\n--\n\n"
    "The key wrapped (encrypted) with wrapping_key, as bytes.");
/* The wrapped bytes carry the key's value, while attributes such as its class and type come from
   the template, so None suits only mechanisms and tokens that can do without them. */
PyDoc_STRVAR(ll_doc_UnwrapKey,
    "UnwrapKey($self, session, mechanism, unwrapping_key, wrapped, template=None)\n"
    "--\n\n"
    "Unwraps the bytes into a new key of the template and returns its handle.");
PyDoc_STRVAR(ll_doc_DeriveKey,
    "DeriveKey($self, session, mechanism, base_key, template=None)\n--\n\n"
    "Derives a new key of the template from base_key and returns its handle.");
/* The pair mixes kinds: bytes first, then a handle, where GenerateKeyPair gives two handles. The
   ciphertext goes to the other side, which passes it to DecapsulateKey with the private key and
   ends up with the same secret; the handle stays in this session's token. */
PyDoc_STRVAR(ll_doc_EncapsulateKey,
    "EncapsulateKey($self, session, mechanism, public_key, template=None)\n--\n\n"
    "Makes a shared secret as a new key of the template; returns (ciphertext, key):\n"
    "the bytes the holder of the private key decapsulates, and the key's handle.");
PyDoc_STRVAR(ll_doc_DecapsulateKey,
    "DecapsulateKey($self, session, mechanism, private_key, ciphertext,\n"
    "               template=None)\n--\n\n"
    "Recovers the shared secret of the ciphertext as a new key of the template and\n"
    "returns its handle.");
/* The associated data is authenticated but not contained in the result, so whoever unwraps the key
   has to know it from elsewhere and give the same bytes. */
PyDoc_STRVAR(ll_doc_WrapKeyAuthenticated,
    "WrapKeyAuthenticated($self, session, mechanism, wrapping_key, key,\n"
    "                     associated_data=None)\n--\n\n"
    "The key wrapped with wrapping_key by an authenticated mechanism, bound to the\n"
    "associated data, as bytes.");
/* template stands before associated_data, so associated data given by position after the wrapped
   bytes would be taken for a template. Passing both by name avoids the mix-up. */
PyDoc_STRVAR(ll_doc_UnwrapKeyAuthenticated,
    "UnwrapKeyAuthenticated($self, session, mechanism, unwrapping_key, wrapped,\n"
    "                       template=None, associated_data=None)\n--\n\n"
    "Unwraps and authenticates the bytes, with the associated data, into a new key of\n"
    "the template and returns its handle.");

/* ---- random numbers ------------------------------------------------------------------ */

PyDoc_STRVAR(ll_doc_SeedRandom,
    "SeedRandom($self, session, seed)\n--\n\n"
    "Mixes the bytes into the token's random number generator.");
PyDoc_STRVAR(ll_doc_GenerateRandom,
    "GenerateRandom($self, session, length)\n--\n\n"
    "`length` random bytes from the token.");

/* ---- message-based functions ------------------------------------------------------------
 * `parameter` is the message's own: a tarnel.mech message parameter (the
 * provider may write an IV or a tag back into it), bytes, or None. */

PyDoc_STRVAR(ll_doc_MessageEncryptInit,
    "MessageEncryptInit($self, session, mechanism, key)\n--\n\n"
    "Starts encrypting messages with the mechanism and key.");
/* associated_data is required here, since plaintext follows it; None says that there is none. An
   IV or tag that the provider makes reaches the caller only through the parameter object, so that
   object has to be kept for decryption. */
PyDoc_STRVAR(ll_doc_EncryptMessage,
    "EncryptMessage($self, session, parameter, associated_data, plaintext)\n--\n\n"
    "One message encrypted, as bytes; parameter is a tarnel.mech message parameter\n"
    "(the provider may write an IV or tag into it), bytes or None.");
PyDoc_STRVAR(ll_doc_EncryptMessageBegin,
    "EncryptMessageBegin($self, session, parameter, associated_data=None)\n--\n\n"
    "Begins a message to encrypt in parts.");
/* Parts of one message run with flags 0, 0 and CKF_END_OF_MESSAGE for three parts. As long as the
   flag is missing the message stays open, and a new one cannot begin. */
PyDoc_STRVAR(ll_doc_EncryptMessageNext,
    "EncryptMessageNext($self, session, parameter, part, flags=0)\n--\n\n"
    "Encrypts the message's next part and returns the output, as bytes;\n"
    "CKF_END_OF_MESSAGE in flags ends the message.");
/* This ends the operation that MessageEncryptInit started and not a single message. One Init can
   serve many messages before it, each with its own parameter, which saves setting up the key
   again. */
PyDoc_STRVAR(ll_doc_MessageEncryptFinal,
    "MessageEncryptFinal($self, session)\n--\n\n"
    "Ends the message encryption operation.");
PyDoc_STRVAR(ll_doc_MessageDecryptInit,
    "MessageDecryptInit($self, session, mechanism, key)\n--\n\n"
    "Starts decrypting messages with the mechanism and key.");
/* The parameter has to hold the IV and tag that belong to this message, as EncryptMessage left
   them. A wrong tag raises, and no plaintext is returned. */
PyDoc_STRVAR(ll_doc_DecryptMessage,
    "DecryptMessage($self, session, parameter, associated_data, ciphertext)\n--\n\n"
    "One message decrypted, as bytes; parameter is a tarnel.mech message parameter,\n"
    "bytes or None.");
PyDoc_STRVAR(ll_doc_DecryptMessageBegin,
    "DecryptMessageBegin($self, session, parameter, associated_data=None)\n--\n\n"
    "Begins a message to decrypt in parts.");
PyDoc_STRVAR(ll_doc_DecryptMessageNext,
    "DecryptMessageNext($self, session, parameter, part, flags=0)\n--\n\n"
    "Decrypts the message's next part and returns the output, as bytes;\n"
    "CKF_END_OF_MESSAGE in flags ends the message.");
PyDoc_STRVAR(ll_doc_MessageDecryptFinal,
    "MessageDecryptFinal($self, session)\n--\n\n"
    "Ends the message decryption operation.");
PyDoc_STRVAR(ll_doc_MessageSignInit,
    "MessageSignInit($self, session, mechanism, key)\n--\n\n"
    "Starts signing messages with the mechanism and key.");
PyDoc_STRVAR(ll_doc_SignMessage,
    "SignMessage($self, session, parameter, data)\n--\n\n"
    "The signature of one message, as bytes.");
PyDoc_STRVAR(ll_doc_SignMessageBegin,
    "SignMessageBegin($self, session, parameter)\n--\n\n"
    "Begins a message to sign in parts.");
/* A bool takes the place of the flags in EncryptMessageNext, because the standard marks the last
   part of a signed message by asking for the signature and has no flag for it. A result of None
   means that more parts are expected. */
PyDoc_STRVAR(ll_doc_SignMessageNext,
    "SignMessageNext($self, session, parameter, data, last=False)\n--\n\n"
    "Feeds the message's next part; with last, ends the message and returns its\n"
    "signature as bytes, else returns None.");
PyDoc_STRVAR(ll_doc_MessageSignFinal,
    "MessageSignFinal($self, session)\n--\n\n"
    "Ends the message signing operation.");
PyDoc_STRVAR(ll_doc_MessageVerifyInit,
    "MessageVerifyInit($self, session, mechanism, key)\n--\n\n"
    "Starts verifying signatures of messages with the mechanism and key.");
PyDoc_STRVAR(ll_doc_VerifyMessage,
    "VerifyMessage($self, session, parameter, data, signature)\n--\n\n"
    "None if the signature of the message is valid, else raises (Esignature_invalid,\n"
    "...).");
PyDoc_STRVAR(ll_doc_VerifyMessageBegin,
    "VerifyMessageBegin($self, session, parameter)\n--\n\n"
    "Begins a message to verify in parts.");
/* The presence of a signature is what marks the last part, so leaving it out by mistake keeps the
   message open and checks nothing. None comes back in both cases, and only a call that was given a
   signature has proved anything. */
PyDoc_STRVAR(ll_doc_VerifyMessageNext,
    "VerifyMessageNext($self, session, parameter, data, signature=None)\n--\n\n"
    "Feeds the message's next part; the signature comes with the last part, and a\n"
    "wrong one raises (Esignature_invalid, ...).");
PyDoc_STRVAR(ll_doc_MessageVerifyFinal,
    "MessageVerifyFinal($self, session)\n--\n\n"
    "Ends the message verification operation.");

/* ---- 3.2: verifying a signature given first, and asynchronous operations ------------- */

PyDoc_STRVAR(ll_doc_VerifySignatureInit,
    "VerifySignatureInit($self, session, mechanism, key, signature)\n--\n\n"
    "Starts verifying the signature (a copy is kept until the operation ends) with the\n"
    "mechanism and key; the data follows.");
/* No signature is passed here, as VerifySignatureInit has it already. This is the form for all the
   data at once; VerifySignatureUpdate and VerifySignatureFinal take it in parts. */
PyDoc_STRVAR(ll_doc_VerifySignature,
    "VerifySignature($self, session, data)\n--\n\n"
    "None if the signature VerifySignatureInit gave is valid for the data, else raises\n"
    "(Esignature_invalid, ...).");
PyDoc_STRVAR(ll_doc_VerifySignatureUpdate,
    "VerifySignatureUpdate($self, session, part)\n--\n\n"
    "Feeds the next part of the data.");
PyDoc_STRVAR(ll_doc_VerifySignatureFinal,
    "VerifySignatureFinal($self, session)\n--\n\n"
    "Ends the verification: None if the signature is valid for the parts, else raises\n"
    "(Esignature_invalid, ...).");
/* The name is the standard's with its C_ prefix, although the methods here go without it: "C_Sign"
   and not "Sign". The tuple has the same shape for every function, so the caller has to know which
   of its three places the named function fills. */
PyDoc_STRVAR(ll_doc_AsyncComplete,
    "AsyncComplete($self, session, function_name)\n--\n\n"
    "The result of the asynchronous operation of the function named (\"C_Sign\"), as\n"
    "(value bytes, object handle, additional object handle).");
PyDoc_STRVAR(ll_doc_AsyncGetID,
    "AsyncGetID($self, session, function_name)\n--\n\n"
    "The ID of the asynchronous operation of the function named (\"C_Sign\"), an int.");
/* The ID is the one AsyncGetID gave for the same function name, so the two calls belong together
   and the name has to be spelt alike in both. */
PyDoc_STRVAR(ll_doc_AsyncJoin,
    "AsyncJoin($self, session, function_name, id, data=None)\n--\n\n"
    "Joins the asynchronous operation of that ID, passing `data` (bytes or None).");

/* ---- batches ---------------------------------------------------------------------------
 * `sessions`: one session or a sequence of them; each input gets Init and the
 * single-part call, the inputs spread over the sessions on native threads. */

PyDoc_STRVAR(ll_doc_SignMany,
    "SignMany($self, sessions, mechanism, key, inputs)\n--\n\n"
    "The signature of each input, a list of bytes; the inputs are shared out over the\n"
    "sessions (one, or a sequence), on native threads where the provider allows.  A\n"
    "failure raises with .index, the input's.");
/* Inputs and signatures are paired by position. Of three inputs with a wrong second signature the
   result is [True, False, True], where Verify would have raised; an error such as a bad key handle
   still raises. */
PyDoc_STRVAR(ll_doc_VerifyMany,
    "VerifyMany($self, sessions, mechanism, key, inputs, signatures)\n--\n\n"
    "For each input and its signature, whether the signature is valid, a list of\n"
    "bools; spread as SignMany.  A failure other than a wrong signature raises with\n"
    ".index.");
/* .index counts in `inputs` as the caller gave it, and not within the share of one session, so
   inputs[e.index] is the one that failed. */
PyDoc_STRVAR(ll_doc_EncryptMany,
    "EncryptMany($self, sessions, mechanism, key, inputs)\n--\n\n"
    "Each input encrypted, a list of bytes; spread as SignMany.  A failure raises\n"
    "with .index.");
PyDoc_STRVAR(ll_doc_DecryptMany,
    "DecryptMany($self, sessions, mechanism, key, inputs)\n--\n\n"
    "Each input decrypted, a list of bytes; spread as SignMany.  A failure raises\n"
    "with .index.");
/* There is no key parameter, so inputs comes third here and fourth in the other batch calls. */
PyDoc_STRVAR(ll_doc_DigestMany,
    "DigestMany($self, sessions, mechanism, inputs)\n--\n\n"
    "The digest of each input, a list of bytes; spread as SignMany.  A failure raises\n"
    "with .index.");

#endif /* LL_METHOD_DOCS_H */
