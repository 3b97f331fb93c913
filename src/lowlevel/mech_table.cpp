/* The classes of tarnel.mech: one descriptor per class, one row per field.
 *
 * A row says where the field lives in the record (offsetof our own
 * declaration), what kind of value it takes, its default and its doc; the
 * constructor's parameters are the rows in order (required ones first),
 * then `mechanism` to choose another type the same record serves.  Classes
 * that share a record's shape share its rows. */
#include "lowlevel/mech.h"

namespace {

/* A row, written as a chain: F("iv", LlKind::bytes, O(CK_GCM_PARAMS, pIv), "doc").len(...) */
struct F {
    // Brace initialisation gives each setting its default, so a row needs to name only what
    // differs. The constructor sets name, kind, offset and doc; the chained calls below fill in
    // the rest.
    LlField f{};
    F(const char *name, LlKind kind, size_t at, const char *doc) {
        f.name = name;
        f.kind = kind;
        f.at = (uint16_t)at;
        f.doc = doc;
    }
    // The setters share one form: the comma operator does the assignment first and then yields
    // *this, so calls can be chained on a temporary. That temporary lives until the end of the
    // full expression, long enough for the finished row to be copied into its array. A required
    // row keeps any default text it already has: bytes(...).req() still carries "b''".
    F &req() { return f.flags |= LL_REQUIRED, *this; }
    // Sets the flag and the default text together, and replaces a text set earlier: bytes(...)
    // starts with "b''" and becomes "None" after opt(). A def() or shown() later in the chain
    // replaces it again, so the last call wins.
    F &opt() { return f.flags |= LL_OPTIONAL, f.shown_default = "None", *this; }
    // Flags are ORed in, so repeated calls add up and req() or opt() may come before or after;
    // nothing in the chain can clear a flag.
    F &flag(unsigned x) { return f.flags |= x, *this; }
    // Takes the offset of the record's length member, not a length; a fixed length in bytes goes
    // to size() instead. The offset is narrowed to a signed 16-bit value, so it must not exceed
    // 32767.
    F &len(size_t at) { return f.len = (int16_t)at, *this; }
    // The offset of a second length member that counts bits, for a record that states one length
    // twice. The IV of CK_GCM_PARAMS has both ulIvLen and ulIvBits.
    F &bits(size_t at) { return f.bits = (int16_t)at, *this; }
    // Moves the row out of the main record: `at` becomes an offset in the block owned by the
    // out_record row with this index. Rows count from 0 in the array, and macros that expand to
    // several rows count as several. Inserting a row before the block therefore means changing
    // this number; it must fit a signed byte.
    F &in(int base) { return f.base = (int8_t)base, *this; }
    // The value and its text are stored separately and nothing compares them, so both must be
    // changed together: def(128, "128"). Where the text is a name it stands for the constant
    // beside it, as "'null'" does for CKD_NULL.
    F &def(CK_ULONG value, const char *shown) {
        return f.value = value, f.shown_default = shown, *this;
    }
    // Changes the text alone and leaves `value` as it was. Rows whose default is worked out from
    // another row use it to show "None".
    F &shown(const char *s) { return f.shown_default = s, *this; }
    F &names(LlNames n) { return f.names = n, *this; }
    // Says how to work out a value that was not given, and the index of the row it comes from. The
    // index counts rows from 0 in the finished array, so it must follow when rows move. The mgf
    // row, for example, derives from row 0, the hash.
    F &derive(LlDerive d, int from) { return f.derive = d, f.from = (int8_t)from, *this; }
    // A length in bytes: the exact size of a fixed value such as a 16-byte IV, or the size of the
    // block behind an out_record row.
    F &size(size_t n) { return f.size = n, *this; }
    // Keeps the address of another descriptor, which must be defined above the row that names it.
    // Descriptors are namespace-scope constants, so the pointer stays valid for the life of the
    // program.
    F &sub(const LlRecordDesc *d) { return f.sub = d, *this; }
    // The implicit conversion lets a chain stand directly as an element of an LlField array. It
    // returns a copy, so nothing in the array refers to the temporary F.
    operator LlField() const { return f; }
};

// The member may be a nested one, as in O(T, RandomInfo.pClientRandom), which gives its offset
// from the start of the outer record.
#define O(T, m) offsetof(T, m)
// Works on a real array only; a pointer would compile and give a wrong count. The row arrays must
// therefore be passed by name, as LL_CLASS does.
#define LL_COUNT(a) (int)(sizeof(a) / sizeof((a)[0]))
// The values are positional and must follow the member order of LlRecordDesc. `name` has to be a
// string literal, because it is joined to "tarnel.mech." at compile time: "AES_GCM" becomes
// "tarnel.mech.AES_GCM". The row count is taken from the array, so adding a row needs no second
// edit here. `finish` is nullptr for a class whose rows need no cross-check.
#define LL_CLASS(var, name, size, mechanism, use, fields, doc, finish) \
    const LlRecordDesc var = {"tarnel.mech." name, size, mechanism, use, fields, LL_COUNT(fields), \
                              doc, finish}

// MECH marks a class usable as a mechanism's parameter and MSG one usable as the parameter of a
// single message; a class may carry both.
constexpr unsigned MECH = LL_USE_MECHANISM, MSG = LL_USE_MESSAGE;

/* Bytes given as a pointer and a CK_ULONG length: the most common row. */
F bytes(const char *name, size_t ptr, size_t len, const char *doc) {
    // Empty bytes are the shown default, so without req() or opt() the row may be left out. opt()
    // changes the text to "None" for the records where absent and empty are different things.
    return F(name, LlKind::bytes, ptr, doc).len(len).shown("b''");
}
// Starts with neither a default nor a flag; the chain that follows must say whether the row is
// required, has a default, may be None or is an output.
F ulong(const char *name, size_t at, const char *doc) { return F(name, LlKind::ulong, at, doc); }
// Stored as a plain CK_ULONG like ulong(); LlNames::hash additionally lets the caller write a
// digest's name, so "sha256" and CKM_SHA256 give the same member value.
F digest(const char *name, size_t at, const char *doc) {
    return F(name, LlKind::ulong, at, doc).names(LlNames::hash);
}

/* ---- a parameter of any shape ------------------------------------------------------- */

const LlField raw_fields[] = {
    F("parameter", LlKind::whole, 0, "the parameter's bytes as the provider gets them (None: "
                                     "no parameter); what the provider writes back reads here")
        .opt(),
};
// Size 0 goes with the `whole` row: there is no C record, the bytes themselves are the parameter.
// The table has no type to offer either, so the mechanism is 0 and LL_TYPE_FIRST puts the type
// before the parameter, as in Raw(0x80000001, b"\x01\x02"). Both uses are allowed, since raw bytes
// can serve a mechanism or a message.
LL_CLASS(k_raw, "Raw", 0, 0, MECH | MSG | LL_TYPE_FIRST, raw_fields,
         "A mechanism the table does not know, typically a vendor's: its type and its\n"
         "parameter as bytes, copied into a buffer of the object's own.  Also a message\n"
         "parameter (the type is then not used).\n\n"
         "Mechanisms: any, vendors' above all.\n\n"
         "    lib.SignInit(session, mech.Raw(0x80000001, b\"\\x01\\x02\"), key)\n",
         nullptr);

/* ---- IVs: the parameter is the IV itself ---------------------------------------------- */

const LlField iv16_fields[] = {
    F("iv", LlKind::whole, 0, "the 16-byte initialisation vector").req().size(16),
};
// Separate from iv16_fields because the length belongs to the row: DES and triple DES both work on
// 8-byte blocks, so their IV is 8 bytes, while AES, Camellia and ARIA take 16.
const LlField iv8_fields[] = {
    F("iv", LlKind::whole, 0, "the 8-byte initialisation vector").req().size(8),
};

// `name` is a bare token used in three ways: as the class name, pasted to CKM_ for the type, and
// inside the doc. `bytes_text` reaches only the doc, while the length itself comes from `fields`,
// so the two must agree. DES_CBC with iv8_fields and "8" gives tarnel.mech.DES_CBC, CKM_DES_CBC
// and an example with os.urandom(8).
#define LL_IV_CLASS(var, name, fields, bytes_text)                                         \
    LL_CLASS(var, #name, 0, CKM_##name, MECH, fields,                                     \
             "A block cipher mode whose parameter is its IV (" bytes_text " bytes).\n\n"   \
             "Mechanisms: CKM_" #name ".\n\n"                                              \
             "    lib.Encrypt(session, data, mech." #name "(iv=os.urandom(" bytes_text ")), key)\n", \
             nullptr)

LL_IV_CLASS(k_aes_cbc, AES_CBC, iv16_fields, "16");
LL_IV_CLASS(k_aes_cbc_pad, AES_CBC_PAD, iv16_fields, "16");
LL_IV_CLASS(k_aes_ofb, AES_OFB, iv16_fields, "16");
// The feedback width (1, 8, 64 or 128 bits) changes how much data is handled per step, not the IV,
// which stays one full AES block. That is why these four modes share the 16-byte rows.
LL_IV_CLASS(k_aes_cfb1, AES_CFB1, iv16_fields, "16");
LL_IV_CLASS(k_aes_cfb8, AES_CFB8, iv16_fields, "16");
LL_IV_CLASS(k_aes_cfb64, AES_CFB64, iv16_fields, "16");
LL_IV_CLASS(k_aes_cfb128, AES_CFB128, iv16_fields, "16");
LL_IV_CLASS(k_aes_cts, AES_CTS, iv16_fields, "16");
LL_IV_CLASS(k_camellia_cbc, CAMELLIA_CBC, iv16_fields, "16");
LL_IV_CLASS(k_camellia_cbc_pad, CAMELLIA_CBC_PAD, iv16_fields, "16");
LL_IV_CLASS(k_aria_cbc, ARIA_CBC, iv16_fields, "16");
LL_IV_CLASS(k_aria_cbc_pad, ARIA_CBC_PAD, iv16_fields, "16");
// Triple DES runs the same 8-byte block three times with more key, so the DES3 classes below take
// the 8-byte rows too, despite their longer keys.
LL_IV_CLASS(k_des_cbc, DES_CBC, iv8_fields, "8");
LL_IV_CLASS(k_des_cbc_pad, DES_CBC_PAD, iv8_fields, "8");
LL_IV_CLASS(k_des3_cbc, DES3_CBC, iv8_fields, "8");
LL_IV_CLASS(k_des3_cbc_pad, DES3_CBC_PAD, iv8_fields, "8");

/* ---- AES key wrap: an optional IV ------------------------------------------------------ */

const LlField wrap8_fields[] = {
    F("iv", LlKind::whole, 0, "the 8-byte IV, or None for the standard's default").opt().size(8),
};
// A key-wrap IV is not a block long: 4 bytes here, 8 in wrap8_fields. Sharing iv8_fields would be
// wrong even for the 8-byte case, since those rows make the IV required and these allow None.
const LlField wrap4_fields[] = {
    F("iv", LlKind::whole, 0, "the 4-byte IV, or None for the standard's default").opt().size(4),
};
// No size() here, because the right length depends on the token's padding; a length that the token
// dislikes is for the token to refuse.
const LlField wrap_any_fields[] = {
    F("iv", LlKind::whole, 0,
      "the IV, or None for the standard's default (4 bytes where the token wraps as RFC 5649 "
      "does, 8 where it pads as PKCS #7 does)")
        .opt(),
};
// With size 0 and a `whole` row that may be None, the mechanism goes out with no parameter at all
// when no IV is given, and with exactly 8 bytes otherwise.
LL_CLASS(k_aes_key_wrap, "AES_KEY_WRAP", 0, CKM_AES_KEY_WRAP, MECH, wrap8_fields,
         "AES key wrap (RFC 3394): an optional 8-byte IV; None sends no parameter.\n\n"
         "Mechanisms: CKM_AES_KEY_WRAP.\n\n"
         "    wrapped = lib.WrapKey(session, mech.AES_KEY_WRAP(), kek, key)\n",
         nullptr);
// The one wrap class with the open-length rows. AES_KEY_WRAP_KWP and AES_KEY_WRAP_PKCS7 name a
// fixed padding scheme and so can fix the IV at 4 and 8 bytes.
LL_CLASS(k_aes_key_wrap_pad, "AES_KEY_WRAP_PAD", 0, CKM_AES_KEY_WRAP_PAD, MECH, wrap_any_fields,
         "AES key wrap with padding: an optional IV; None sends no parameter.\n\n"
         "Mechanisms: CKM_AES_KEY_WRAP_PAD (tokens differ on its padding: SoftHSM2\n"
         "follows RFC 5649).\n\n"
         "    wrapped = lib.WrapKey(session, mech.AES_KEY_WRAP_PAD(), kek, key)\n",
         nullptr);
LL_CLASS(k_aes_key_wrap_kwp, "AES_KEY_WRAP_KWP", 0, CKM_AES_KEY_WRAP_KWP, MECH, wrap4_fields,
         "AES key wrap with padding as RFC 5649 gives it: an optional 4-byte IV.\n\n"
         "Mechanisms: CKM_AES_KEY_WRAP_KWP.\n\n"
         "    wrapped = lib.WrapKey(session, mech.AES_KEY_WRAP_KWP(), kek, key)\n",
         nullptr);
// The padding is applied before the wrap, so the IV is the 8-byte one of plain key wrap and the
// rows are shared with AES_KEY_WRAP.
LL_CLASS(k_aes_key_wrap_pkcs7, "AES_KEY_WRAP_PKCS7", 0, CKM_AES_KEY_WRAP_PKCS7, MECH,
         wrap8_fields,
         "AES key wrap of PKCS #7-padded data: an optional 8-byte IV.\n\n"
         "Mechanisms: CKM_AES_KEY_WRAP_PKCS7.\n\n"
         "    wrapped = lib.WrapKey(session, mech.AES_KEY_WRAP_PKCS7(), kek, key)\n",
         nullptr);

/* ---- counter mode ---------------------------------------------------------------------------- */

const LlField ctr_fields[] = {
    F("counter_block", LlKind::inline_bytes, O(CK_AES_CTR_PARAMS, cb),
      "the 16-byte initial counter block")
        .req()
        .size(16),
    ulong("counter_bits", O(CK_AES_CTR_PARAMS, ulCounterBits),
          "how many low-order bits of the block are the counter")
        .def(128, "128"),
};
// ctr_fields takes its offsets from the AES record, yet k_camellia_ctr applies them to the
// Camellia one. If the sizes or the place of cb ever differed, the build would stop here instead
// of a value landing in the wrong bytes.
static_assert(sizeof(CK_AES_CTR_PARAMS) == sizeof(CK_CAMELLIA_CTR_PARAMS) &&
                  offsetof(CK_AES_CTR_PARAMS, cb) == offsetof(CK_CAMELLIA_CTR_PARAMS, cb),
              "one row set serves both counter records");
// The block is stored inside the record, so no pointer or length member is involved. In the
// example, counter_bits=64 makes the last 8 bytes the counter: they start at zero and the first 8,
// the nonce, stay fixed. The default of 128 lets the whole block count.
LL_CLASS(k_aes_ctr, "AES_CTR", sizeof(CK_AES_CTR_PARAMS), CKM_AES_CTR, MECH, ctr_fields,
         "AES in counter mode: CK_AES_CTR_PARAMS.\n\n"
         "Mechanisms: CKM_AES_CTR.\n\n"
         "    ctr = mech.AES_CTR(nonce + bytes(8), counter_bits=64)\n"
         "    ciphertext = lib.Encrypt(session, data, ctr, key)\n",
         nullptr);
// Same rows as AES_CTR, but the size is taken from the Camellia record, so the descriptor states
// the record its own mechanism expects. The assertion above is what makes this sharing valid.
LL_CLASS(k_camellia_ctr, "CAMELLIA_CTR", sizeof(CK_CAMELLIA_CTR_PARAMS), CKM_CAMELLIA_CTR, MECH,
         ctr_fields,
         "Camellia in counter mode: CK_CAMELLIA_CTR_PARAMS.\n\n"
         "Mechanisms: CKM_CAMELLIA_CTR.\n\n"
         "    lib.Encrypt(session, data, mech.CAMELLIA_CTR(bytes(16)), key)\n",
         nullptr);

/* ---- authenticated encryption ------------------------------------------------------------------ */

const LlField gcm_fields[] = {
    bytes("iv", O(CK_GCM_PARAMS, pIv), O(CK_GCM_PARAMS, ulIvLen),
          "the IV as the record holds it now: what was given, or what the token wrote "
          "into a buffer of the given length")
        .bits(O(CK_GCM_PARAMS, ulIvBits))
        .req()
        .flag(LL_LENGTH_OK),
    bytes("aad", O(CK_GCM_PARAMS, pAAD), O(CK_GCM_PARAMS, ulAADLen),
          "the additional authenticated data"),
    ulong("tag_bits", O(CK_GCM_PARAMS, ulTagBits), "the tag's length in bits")
        .def(128, "128"),
};
// The iv row feeds two members: a 12-byte IV is 12 in ulIvLen and 96 in ulIvBits. LL_LENGTH_OK is
// what lets an int stand for a buffer of that length. tag_bits counts bits, so 128 means the 16
// bytes found at the end of the ciphertext. `aad` may be left out here, unlike in AES_CCM.
LL_CLASS(k_aes_gcm, "AES_GCM", sizeof(CK_GCM_PARAMS), CKM_AES_GCM, MECH, gcm_fields,
         "AES in Galois/Counter Mode: CK_GCM_PARAMS.\n\n"
         "Mechanisms: CKM_AES_GCM.  `iv` is the IV's bytes, or its length (iv=12) for a\n"
         "token that chooses the IV itself; `.iv` reads what it wrote, after the call.\n\n"
         "    gcm = mech.AES_GCM(iv=os.urandom(12), aad=b\"header\")\n"
         "    ciphertext = lib.Encrypt(session, b\"data\", gcm, key)  # with the tag at the end\n",
         nullptr);

// All four rows are required, so a call without additional data has to pass b"" for `aad`. Unlike
// GCM's tag_bits, mac_length is in bytes: 16 here is the same length as 128 there.
const LlField ccm_fields[] = {
    bytes("nonce", O(CK_CCM_PARAMS, pNonce), O(CK_CCM_PARAMS, ulNonceLen),
          "the nonce, 7 to 13 bytes")
        .req(),
    bytes("aad", O(CK_CCM_PARAMS, pAAD), O(CK_CCM_PARAMS, ulAADLen),
          "the additional authenticated data")
        .req(),
    ulong("mac_length", O(CK_CCM_PARAMS, ulMACLen), "the MAC's length in bytes").req(),
    ulong("data_length", O(CK_CCM_PARAMS, ulDataLen),
          "the length of the message, which CCM must know in advance")
        .req(),
};
// data_length goes into the first block CCM authenticates, so it must be settled before any data
// is processed and must equal the length of the data then encrypted: len(data) in the example.
LL_CLASS(k_aes_ccm, "AES_CCM", sizeof(CK_CCM_PARAMS), CKM_AES_CCM, MECH, ccm_fields,
         "AES in CCM mode: CK_CCM_PARAMS.\n\n"
         "Mechanisms: CKM_AES_CCM.\n\n"
         "    ccm = mech.AES_CCM(os.urandom(12), b\"header\", 16, len(data))\n"
         "    ciphertext = lib.Encrypt(session, data, ccm, key)\n",
         nullptr);

// Serves two ciphers with different nonces, 12 bytes for ChaCha20 and 8 in the Salsa20 example, so
// the row sets no fixed size and the length member carries whatever was given. The record has no
// tag member, hence no tag row.
const LlField poly1305_fields[] = {
    bytes("nonce", O(CK_SALSA20_CHACHA20_POLY1305_PARAMS, pNonce),
          O(CK_SALSA20_CHACHA20_POLY1305_PARAMS, ulNonceLen), "the nonce (12 bytes for ChaCha20)")
        .req(),
    bytes("aad", O(CK_SALSA20_CHACHA20_POLY1305_PARAMS, pAAD),
          O(CK_SALSA20_CHACHA20_POLY1305_PARAMS, ulAADLen), "the additional authenticated data"),
};
LL_CLASS(k_chacha20_poly1305, "CHACHA20_POLY1305", sizeof(CK_SALSA20_CHACHA20_POLY1305_PARAMS),
         CKM_CHACHA20_POLY1305, MECH, poly1305_fields,
         "ChaCha20-Poly1305 (RFC 8439): CK_SALSA20_CHACHA20_POLY1305_PARAMS.\n\n"
         "Mechanisms: CKM_CHACHA20_POLY1305.\n\n"
         "    lib.Encrypt(session, data, mech.CHACHA20_POLY1305(os.urandom(12), b\"hdr\"), key)\n",
         nullptr);
// Differs from CHACHA20_POLY1305 in name, type and doc only; a change to poly1305_fields reaches
// both classes.
LL_CLASS(k_salsa20_poly1305, "SALSA20_POLY1305", sizeof(CK_SALSA20_CHACHA20_POLY1305_PARAMS),
         CKM_SALSA20_POLY1305, MECH, poly1305_fields,
         "Salsa20-Poly1305: CK_SALSA20_CHACHA20_POLY1305_PARAMS.\n\n"
         "Mechanisms: CKM_SALSA20_POLY1305.\n\n"
         "    lib.Encrypt(session, data, mech.SALSA20_POLY1305(os.urandom(8)), key)\n",
         nullptr);

// The length members of this record count bits. LL_LEN_BITS has the byte length converted: a
// 12-byte nonce is stored as 96 and a 4-byte counter as 32. Without the flag the record would
// claim a 12-bit nonce. The counter is required because its width depends on the nonce chosen.
const LlField chacha20_fields[] = {
    F("nonce", LlKind::bytes, O(CK_CHACHA20_PARAMS, pNonce), "the nonce: 12 or 8 bytes")
        .len(O(CK_CHACHA20_PARAMS, ulNonceBits))
        .flag(LL_LEN_BITS)
        .req(),
    F("block_counter", LlKind::bytes, O(CK_CHACHA20_PARAMS, pBlockCounter),
      "the initial block counter as the token reads it: 4 bytes with a 12-byte nonce, 8 with "
      "an 8-byte one")
        .len(O(CK_CHACHA20_PARAMS, blockCounterBits))
        .flag(LL_LEN_BITS)
        .req(),
};
// The two lengths go together: bytes(4) is a 32-bit counter starting at zero beside a 96-bit
// nonce. With an 8-byte nonce the counter would be bytes(8).
LL_CLASS(k_chacha20, "CHACHA20", sizeof(CK_CHACHA20_PARAMS), CKM_CHACHA20, MECH, chacha20_fields,
         "The ChaCha20 stream cipher: CK_CHACHA20_PARAMS (lengths in bits, from the bytes).\n\n"
         "Mechanisms: CKM_CHACHA20.\n\n"
         "    lib.Encrypt(session, data, mech.CHACHA20(os.urandom(12), bytes(4)), key)\n",
         nullptr);

// Only the nonce has a length member, again in bits: 8 bytes become 64. The block counter has a
// pointer but no length in the record, so its 8 bytes are fixed by size(). LL_FILLED goes with a
// row whose None still means a block of memory, here zeros, and not a null pointer.
const LlField salsa20_fields[] = {
    F("nonce", LlKind::bytes, O(CK_SALSA20_PARAMS, pNonce), "the nonce: 8 or 24 bytes")
        .len(O(CK_SALSA20_PARAMS, ulNonceBits))
        .flag(LL_LEN_BITS)
        .req(),
    F("block_counter", LlKind::bytes, O(CK_SALSA20_PARAMS, pBlockCounter),
      "the 8-byte initial block counter as the token reads it; None: zero")
        .size(8)
        .flag(LL_FILLED)
        .shown("None"),
};
LL_CLASS(k_salsa20, "SALSA20", sizeof(CK_SALSA20_PARAMS), CKM_SALSA20, MECH, salsa20_fields,
         "The Salsa20 stream cipher: CK_SALSA20_PARAMS.\n\n"
         "Mechanisms: CKM_SALSA20.\n\n"
         "    lib.Encrypt(session, data, mech.SALSA20(os.urandom(8)), key)\n",
         nullptr);

/* ---- RSA ------------------------------------------------------------------------------------------ */

/* The digest and the MGF, which defaults to MGF1 with that digest. */
#define LL_HASH_AND_MGF(T)                                                                     \
    digest("hash", O(T, hashAlg), "the digest (a CKM value; 'sha256' and the like are taken too)") \
        .req(),                                                                                \
        F("mgf", LlKind::ulong, O(T, mgf),                                                    \
          "the mask generation function (a CKG value or a digest's name); MGF1 with the "     \
          "hash by default")                                                                   \
            .names(LlNames::mgf)                                                               \
            .derive(LlDerive::mgf_of_hash, 0)                                                  \
            .shown("None")

// The macro must come first: its mgf row derives from row 0, which has to be the hash. After it
// come `source` as row 2, a constant with no doc or default text because the caller does not
// choose it, and `label` as row 3. With "sha256" and nothing else, the MGF is MGF1 with SHA-256
// and the label is empty.
const LlField oaep_fields[] = {
    LL_HASH_AND_MGF(CK_RSA_PKCS_OAEP_PARAMS),
    F("source", LlKind::constant, O(CK_RSA_PKCS_OAEP_PARAMS, source), nullptr)
        .def(CKZ_DATA_SPECIFIED, nullptr),
    bytes("label", O(CK_RSA_PKCS_OAEP_PARAMS, pSourceData),
          O(CK_RSA_PKCS_OAEP_PARAMS, ulSourceDataLen), "the label (OAEP's encoding parameter)"),
};
// This descriptor is also the `sub` of the RSA_AES_KEY_WRAP row, so its record is used both alone
// and as a nested one; it has to stay defined above that row.
LL_CLASS(k_rsa_oaep, "RSA_PKCS_OAEP", sizeof(CK_RSA_PKCS_OAEP_PARAMS), CKM_RSA_PKCS_OAEP, MECH,
         oaep_fields,
         "RSA encryption with OAEP: CK_RSA_PKCS_OAEP_PARAMS.\n\n"
         "Mechanisms: CKM_RSA_PKCS_OAEP.  The MGF defaults to MGF1 with the same digest.\n\n"
         "    lib.Encrypt(session, b\"secret\", mech.RSA_PKCS_OAEP(\"sha256\"), public_key)\n",
         nullptr);

// Both derived rows look at row 0, so the hash must stay first. For "sha256" an omitted
// salt_length becomes 32 and the MGF becomes MGF1 with SHA-256. An explicit 0 is a real value, a
// signature without salt, and differs from None.
const LlField pss_fields[] = {
    LL_HASH_AND_MGF(CK_RSA_PKCS_PSS_PARAMS),
    F("salt_length", LlKind::ulong, O(CK_RSA_PKCS_PSS_PARAMS, sLen),
      "the salt's length in bytes; the digest's length by default")
        .derive(LlDerive::length_of_hash, 0)
        .shown("None"),
};
// The digest is named twice when the token does the hashing: once as `hash` for the record and
// once in the mechanism type. The two are separate arguments, as the example shows, and a verifier
// needs the same hash, MGF and salt length as the signer.
LL_CLASS(k_rsa_pss, "RSA_PKCS_PSS", sizeof(CK_RSA_PKCS_PSS_PARAMS), CKM_RSA_PKCS_PSS, MECH,
         pss_fields,
         "RSA signatures with PSS: CK_RSA_PKCS_PSS_PARAMS.\n\n"
         "Mechanisms: CKM_RSA_PKCS_PSS (the data is the digest), and the SHA*_RSA_PKCS_PSS\n"
         "types that hash on the token (mechanism=CKM.SHA256_RSA_PKCS_PSS).  The salt is\n"
         "as long as the digest by default.\n\n"
         "    pss = mech.RSA_PKCS_PSS(\"sha256\", mechanism=CKM.SHA256_RSA_PKCS_PSS)\n"
         "    signature = lib.Sign(session, b\"data\", pss, private_key)\n",
         nullptr);

// The oaep row stores a pointer to another object's record, so `sub` names the class whose layout
// must lie behind it. Its digest, MGF and label are set on that object, not here.
const LlField rsa_aes_wrap_fields[] = {
    ulong("aes_key_bits", O(CK_RSA_AES_KEY_WRAP_PARAMS, ulAESKeyBits),
          "the size of the temporary AES key, in bits")
        .req(),
    F("oaep", LlKind::record, O(CK_RSA_AES_KEY_WRAP_PARAMS, pOAEPParams),
      "how the temporary key is wrapped: an RSA_PKCS_OAEP")
        .req()
        .sub(&k_rsa_oaep),
};
// 256 is the size in bits of the AES key the token makes for this one wrap. `oaep` has no default,
// because the digest it needs has none either.
LL_CLASS(k_rsa_aes_key_wrap, "RSA_AES_KEY_WRAP", sizeof(CK_RSA_AES_KEY_WRAP_PARAMS),
         CKM_RSA_AES_KEY_WRAP, MECH, rsa_aes_wrap_fields,
         "Wrapping with a temporary AES key itself wrapped by RSA-OAEP:\n"
         "CK_RSA_AES_KEY_WRAP_PARAMS, pointing at the OAEP object's own record.\n\n"
         "Mechanisms: CKM_RSA_AES_KEY_WRAP.\n\n"
         "    wrap = mech.RSA_AES_KEY_WRAP(256, mech.RSA_PKCS_OAEP(\"sha256\"))\n"
         "    wrapped = lib.WrapKey(session, wrap, rsa_public_key, key)\n",
         nullptr);

/* ---- elliptic curves ---------------------------------------------------------------------------- */

const LlField ecdh1_fields[] = {
    bytes("public_data", O(CK_ECDH1_DERIVE_PARAMS, pPublicData),
          O(CK_ECDH1_DERIVE_PARAMS, ulPublicDataLen),
          "the other party's public value (an uncompressed point, or the raw key for "
          "X25519 and X448)")
        .req(),
    F("kdf", LlKind::ulong, O(CK_ECDH1_DERIVE_PARAMS, kdf),
      "the key derivation function: a CKD value, 'null', or a digest's name for its X9.63 KDF")
        .names(LlNames::kdf)
        .def(CKD_NULL, "'null'"),
    bytes("shared_data", O(CK_ECDH1_DERIVE_PARAMS, pSharedData),
          O(CK_ECDH1_DERIVE_PARAMS, ulSharedDataLen), "the KDF's shared information"),
};
// With the default 'null' no KDF runs and the secret is the raw shared value, so shared_data
// matters only once a KDF is chosen. The other mechanism in the list takes the same record and is
// picked with mechanism=CKM.ECDH1_COFACTOR_DERIVE.
LL_CLASS(k_ecdh1, "ECDH1_DERIVE", sizeof(CK_ECDH1_DERIVE_PARAMS), CKM_ECDH1_DERIVE, MECH,
         ecdh1_fields,
         "Elliptic-curve Diffie-Hellman: CK_ECDH1_DERIVE_PARAMS.\n\n"
         "Mechanisms: CKM_ECDH1_DERIVE, CKM_ECDH1_COFACTOR_DERIVE.\n\n"
         "    ecdh = mech.ECDH1_DERIVE(peer_point)\n"
         "    secret = lib.DeriveKey(session, ecdh, private_key, template)\n",
         nullptr);

// Four required rows, indexes 0 to 3, for the records that share these member names. Being a
// macro, it takes the offsets from each T separately, so the records need the same names and not
// the same layout. It ends without a comma, which the user adds. The second private key is only a
// handle, so the length of its value has to be given beside it.
#define LL_ECDH2_ROWS(T)                                                                       \
    bytes("public_data", O(T, pPublicData), O(T, ulPublicDataLen),                            \
          "the other party's first public value")                                             \
        .req(),                                                                                \
        ulong("private_key", O(T, hPrivateData), "our second private key (a handle)").req(),   \
        ulong("private_data_length", O(T, ulPrivateDataLen),                                  \
              "the length of that key's value, in bytes")                                     \
            .req(),                                                                            \
        bytes("public_data2", O(T, pPublicData2), O(T, ulPublicDataLen2),                     \
              "the other party's second public value")                                        \
            .req()

// kdf and shared_data follow as rows 4 and 5. They have defaults and so must stay behind the
// required rows of the macro.
const LlField ecdh2_fields[] = {
    LL_ECDH2_ROWS(CK_ECDH2_DERIVE_PARAMS),
    F("kdf", LlKind::ulong, O(CK_ECDH2_DERIVE_PARAMS, kdf), "the key derivation function")
        .names(LlNames::kdf)
        .def(CKD_NULL, "'null'"),
    bytes("shared_data", O(CK_ECDH2_DERIVE_PARAMS, pSharedData),
          O(CK_ECDH2_DERIVE_PARAMS, ulSharedDataLen), "the KDF's shared information"),
};
// Has the same default type as ECMQV_DERIVE below, so the type does not tell the two apart: the
// record does. This one has no member for the public key of our first pair. Which of them works
// depends on the record the token expects for CKM_ECMQV_DERIVE.
LL_CLASS(k_ecdh2, "ECDH2_DERIVE", sizeof(CK_ECDH2_DERIVE_PARAMS), CKM_ECMQV_DERIVE, MECH,
         ecdh2_fields,
         "A derivation with two key pairs on each side: CK_ECDH2_DERIVE_PARAMS.\n\n"
         "Mechanisms: CKM_ECMQV_DERIVE (the older form of its record; ECMQV_DERIVE has\n"
         "the newer).\n\n"
         "    p = mech.ECDH2_DERIVE(peer1, second_key, 32, peer2)\n",
         nullptr);

// public_key is required, so it sits at index 4 directly after the shared rows and before kdf;
// placed later it would follow parameters that have defaults.
const LlField ecmqv_fields[] = {
    LL_ECDH2_ROWS(CK_ECMQV_DERIVE_PARAMS),
    ulong("public_key", O(CK_ECMQV_DERIVE_PARAMS, publicKey),
          "the handle of the public key of our first pair")
        .req(),
    F("kdf", LlKind::ulong, O(CK_ECMQV_DERIVE_PARAMS, kdf), "the key derivation function")
        .names(LlNames::kdf)
        .def(CKD_NULL, "'null'"),
    bytes("shared_data", O(CK_ECMQV_DERIVE_PARAMS, pSharedData),
          O(CK_ECMQV_DERIVE_PARAMS, ulSharedDataLen), "the KDF's shared information"),
};
// Four of the five required arguments describe the second pairs and the peer; the last is a handle
// and not bytes, so our first public key must exist as an object on the token.
LL_CLASS(k_ecmqv, "ECMQV_DERIVE", sizeof(CK_ECMQV_DERIVE_PARAMS), CKM_ECMQV_DERIVE, MECH,
         ecmqv_fields,
         "EC MQV: CK_ECMQV_DERIVE_PARAMS.\n\n"
         "Mechanisms: CKM_ECMQV_DERIVE.\n\n"
         "    p = mech.ECMQV_DERIVE(peer1, second_key, 32, peer2, first_public_key)\n",
         nullptr);

// Here the kdf has no default, unlike in ECDH1_DERIVE: the caller has to state how the shared
// value becomes an AES key. A digest's name selects the KDF built on it.
const LlField ecdh_aes_wrap_fields[] = {
    ulong("aes_key_bits", O(CK_ECDH_AES_KEY_WRAP_PARAMS, ulAESKeyBits),
          "the size of the AES key the derivation makes, in bits")
        .req(),
    F("kdf", LlKind::ulong, O(CK_ECDH_AES_KEY_WRAP_PARAMS, kdf),
      "the key derivation function: a CKD value or a digest's name")
        .names(LlNames::kdf)
        .req(),
    bytes("shared_data", O(CK_ECDH_AES_KEY_WRAP_PARAMS, pSharedData),
          O(CK_ECDH_AES_KEY_WRAP_PARAMS, ulSharedDataLen), "the KDF's shared information"),
};
// In the example, 256 is the AES key's size in bits and "sha256" picks the KDF; shared_data is
// then empty. The other party's public key is not in the record: it is the wrapping key passed to
// the call.
LL_CLASS(k_ecdh_aes_key_wrap, "ECDH_AES_KEY_WRAP", sizeof(CK_ECDH_AES_KEY_WRAP_PARAMS),
         CKM_ECDH_AES_KEY_WRAP, MECH, ecdh_aes_wrap_fields,
         "Wrapping with an AES key agreed by ECDH: CK_ECDH_AES_KEY_WRAP_PARAMS.\n\n"
         "Mechanisms: CKM_ECDH_AES_KEY_WRAP.\n\n"
         "    wrap = mech.ECDH_AES_KEY_WRAP(256, \"sha256\")\n",
         nullptr);

// `context` is opt(), so its default is None and not b"". The prehash flag is a one-byte CK_BBOOL,
// hence LlKind::bbool: writing it as a CK_ULONG would run into the bytes after it.
const LlField eddsa_fields[] = {
    F("prehash", LlKind::bbool, O(CK_EDDSA_PARAMS, phFlag),
      "sign a digest of the data: Ed25519ph, Ed448ph")
        .def(0, "False"),
    bytes("context", O(CK_EDDSA_PARAMS, pContextData), O(CK_EDDSA_PARAMS, ulContextDataLen),
          "the context, up to 255 bytes, or None")
        .opt(),
};
// The two rows select the variant: context alone gives Ed25519ctx on an Ed25519 key, prehash=True
// gives Ed25519ph or Ed448ph. The curve itself comes from the key and appears nowhere in the
// record.
LL_CLASS(k_eddsa, "EDDSA", sizeof(CK_EDDSA_PARAMS), CKM_EDDSA, MECH, eddsa_fields,
         "EdDSA with a parameter: CK_EDDSA_PARAMS, for Ed25519ctx, Ed25519ph, Ed448 and\n"
         "Ed448ph.  Plain Ed25519 takes no parameter: give CKM.EDDSA itself.\n\n"
         "Mechanisms: CKM_EDDSA.\n\n"
         "    lib.Sign(session, data, mech.EDDSA(context=b\"app\"), ed448_key)\n",
         nullptr);

// A single required digest without a default, so an XEDDSA object cannot be made without naming
// one.
const LlField xeddsa_fields[] = {
    digest("hash", O(CK_XEDDSA_PARAMS, hash), "the digest (a CKM value or a name)").req(),
};
LL_CLASS(k_xeddsa, "XEDDSA", sizeof(CK_XEDDSA_PARAMS), CKM_XEDDSA, MECH, xeddsa_fields,
         "XEdDSA signatures with Montgomery keys: CK_XEDDSA_PARAMS.\n\n"
         "Mechanisms: CKM_XEDDSA.\n\n"
         "    lib.Sign(session, data, mech.XEDDSA(\"sha512\"), x25519_key)\n",
         nullptr);

/* ---- Diffie-Hellman --------------------------------------------------------------------------- */

const LlField dh_fields[] = {
    F("public_value", LlKind::whole, 0, "the other party's public value, big-endian").req(),
};
// The parameter is the number itself with no record around it, hence size 0. Its row fixes no
// length, because that follows from the size of the group's prime: 256 bytes for a 2048-bit prime.
LL_CLASS(k_dh_pkcs_derive, "DH_PKCS_DERIVE", 0, CKM_DH_PKCS_DERIVE, MECH, dh_fields,
         "PKCS #3 Diffie-Hellman: the parameter is the other party's public value.\n\n"
         "Mechanisms: CKM_DH_PKCS_DERIVE.\n\n"
         "    secret = lib.DeriveKey(session, mech.DH_PKCS_DERIVE(peer_y), private_key)\n",
         nullptr);

// This kdf row has no names(), so it takes a CKD number and not a digest's name; its default is
// accordingly shown as "1", the value of CKD_NULL. Both rows have defaults and must come last in
// an array.
#define LL_X942_KDF(T)                                                                         \
    ulong("kdf", O(T, kdf), "the key derivation function: CKD_NULL, CKD_SHA1_KDF_ASN1, ...")   \
        .def(CKD_NULL, "1"),                                                                   \
        bytes("other_info", O(T, pOtherInfo), O(T, ulOtherInfoLen), "the KDF's other information")

// public_data is row 0, kdf row 1 and other_info row 2. Nothing in these arrays refers to another
// row by index, so only the order of the parameters depends on it.
const LlField x942_dh1_fields[] = {
    bytes("public_data", O(CK_X9_42_DH1_DERIVE_PARAMS, pPublicData),
          O(CK_X9_42_DH1_DERIVE_PARAMS, ulPublicDataLen), "the other party's public value")
        .req(),
    LL_X942_KDF(CK_X9_42_DH1_DERIVE_PARAMS),
};
LL_CLASS(k_x942_dh, "X9_42_DH_DERIVE", sizeof(CK_X9_42_DH1_DERIVE_PARAMS), CKM_X9_42_DH_DERIVE,
         MECH, x942_dh1_fields,
         "X9.42 Diffie-Hellman: CK_X9_42_DH1_DERIVE_PARAMS.\n\n"
         "Mechanisms: CKM_X9_42_DH_DERIVE.\n\n"
         "    lib.DeriveKey(session, mech.X9_42_DH_DERIVE(peer_y), private_key, template)\n",
         nullptr);

// The shared macros give six rows: four required ones for the two pairs, then kdf and other_info.
// The macro written for ECDH2 fits because the X9.42 record uses the same member names.
const LlField x942_dh2_fields[] = {
    LL_ECDH2_ROWS(CK_X9_42_DH2_DERIVE_PARAMS),
    LL_X942_KDF(CK_X9_42_DH2_DERIVE_PARAMS),
};
// private_data_length is in bytes: the 128 of the example is a private value of 1024 bits, where
// the elliptic-curve examples have 32 for 256 bits.
LL_CLASS(k_x942_hybrid, "X9_42_DH_HYBRID_DERIVE", sizeof(CK_X9_42_DH2_DERIVE_PARAMS),
         CKM_X9_42_DH_HYBRID_DERIVE, MECH, x942_dh2_fields,
         "X9.42 hybrid Diffie-Hellman with two key pairs: CK_X9_42_DH2_DERIVE_PARAMS.\n\n"
         "Mechanisms: CKM_X9_42_DH_HYBRID_DERIVE.\n\n"
         "    p = mech.X9_42_DH_HYBRID_DERIVE(peer1, second_key, 128, peer2)\n",
         nullptr);

// public_key has to stand between the two macros: after the required rows and before the first one
// with a default.
const LlField x942_mqv_fields[] = {
    LL_ECDH2_ROWS(CK_X9_42_MQV_DERIVE_PARAMS),
    ulong("public_key", O(CK_X9_42_MQV_DERIVE_PARAMS, publicKey),
          "the handle of the public key of our first pair")
        .req(),
    LL_X942_KDF(CK_X9_42_MQV_DERIVE_PARAMS),
};
LL_CLASS(k_x942_mqv, "X9_42_MQV_DERIVE", sizeof(CK_X9_42_MQV_DERIVE_PARAMS),
         CKM_X9_42_MQV_DERIVE, MECH, x942_mqv_fields,
         "X9.42 MQV: CK_X9_42_MQV_DERIVE_PARAMS.\n\n"
         "Mechanisms: CKM_X9_42_MQV_DERIVE.\n\n"
         "    p = mech.X9_42_MQV_DERIVE(peer1, second_key, 128, peer2, first_public_key)\n",
         nullptr);

/* ---- HKDF ------------------------------------------------------------------------------------ */

enum { HKDF_SALT = 1, HKDF_SALT_KEY = 2, HKDF_SALT_TYPE = 6 };
// Rows 0 to 6: hash, salt, salt_key, info, extract, expand, salt_type. The finish step refers to
// rows 1, 2 and 6 by number, so their places are fixed. salt and salt_key are opt() because the
// step must see whether each was given. salt_type has no doc and no default: the finish step
// writes it after the others are set.
const LlField hkdf_fields[] = {
    digest("hash", O(CK_HKDF_PARAMS, prfHashMechanism), "the digest of the HMAC (CKM or name)")
        .req(),
    bytes("salt", O(CK_HKDF_PARAMS, pSalt), O(CK_HKDF_PARAMS, ulSaltLen),
          "the salt's bytes; None for no salt (or a salt key)")
        .opt(),
    ulong("salt_key", O(CK_HKDF_PARAMS, hSaltKey), "a key (handle) whose value is the salt")
        .opt(),
    bytes("info", O(CK_HKDF_PARAMS, pInfo), O(CK_HKDF_PARAMS, ulInfoLen),
          "the context and application information of the expand step"),
    F("extract", LlKind::bbool, O(CK_HKDF_PARAMS, bExtract), "run the extract step")
        .def(1, "True"),
    F("expand", LlKind::bbool, O(CK_HKDF_PARAMS, bExpand), "run the expand step")
        .def(1, "True"),
    F("salt_type", LlKind::constant, O(CK_HKDF_PARAMS, ulSaltType), nullptr),
};
// Seven rows give a last index of 6. Adding or removing a row stops the build here until the enum
// is brought into line; HKDF_SALT and HKDF_SALT_KEY must then still be 1 and 2 or be changed as
// well.
static_assert(HKDF_SALT_TYPE == LL_COUNT(hkdf_fields) - 1, "rows the finish step names");

/* The salt's type follows from what was given: bytes, a key, or neither. */
bool ll_hkdf_finish(LlMech *self, PyObject *const *) {
    // `absent` tells an argument that was not given from one that was, which the member's value
    // could not: a zero handle or a zero length would look the same either way.
    bool data = !self->slot[HKDF_SALT].absent, key = !self->slot[HKDF_SALT_KEY].absent;
    // The record has a single type member to say where the salt comes from, so two sources cannot
    // both be expressed. This is refused with a Python exception instead of letting one silently
    // win.
    if (data && key) {
        // strrchr finds the last dot of "tarnel.mech.HKDF_DERIVE" and the + 1 steps past it,
        // leaving "HKDF_DERIVE" for the message. LL_CLASS puts "tarnel.mech." in front of each
        // name, so a dot is always found. Taking the name from the descriptor lets both HKDF
        // classes share this function.
        PyErr_Format(PyExc_ValueError, "%s: give salt or salt_key, not both",
                     std::strrchr(self->desc->name, '.') + 1);
        // Returning false with the exception set follows the usual Python C API pattern; returning
        // true here would leave an exception pending behind an apparent success.
        return false;
    }
    // Both given was ruled out above, so the order of the tests does not matter. salt=b"abc" gives
    // CKF_HKDF_SALT_DATA, salt_key=7 gives CKF_HKDF_SALT_KEY, and neither gives
    // CKF_HKDF_SALT_NULL.
    CK_ULONG type = key ? CKF_HKDF_SALT_KEY : data ? CKF_HKDF_SALT_DATA : CKF_HKDF_SALT_NULL;
    // The member's address comes from the row number, so the offset is stated in hkdf_fields
    // alone. memcpy writes a full CK_ULONG without relying on the type or alignment of that
    // address.
    std::memcpy(ll_mech_member(self, HKDF_SALT_TYPE), &type, sizeof type);
    return true;
}

// With the defaults both steps run. extract=False skips to the expand step, for a base key that is
// already a pseudo-random key; `info` belongs to the expand step and has no effect on an extract
// alone. The finish function is part of the class: without it salt_type would not be set from the
// arguments.
LL_CLASS(k_hkdf_derive, "HKDF_DERIVE", sizeof(CK_HKDF_PARAMS), CKM_HKDF_DERIVE, MECH,
         hkdf_fields,
         "HKDF (RFC 5869): CK_HKDF_PARAMS.  The salt type follows from what is given.\n\n"
         "Mechanisms: CKM_HKDF_DERIVE.\n\n"
         "    hkdf = mech.HKDF_DERIVE(\"sha256\", salt=salt, info=b\"context\")\n"
         "    key = lib.DeriveKey(session, hkdf, secret, {CKA.VALUE_LEN: 32, ...})\n",
         ll_hkdf_finish);
// Must name the same finish function as HKDF_DERIVE, because it uses the same rows and the same
// salt_type member. Only the kind of object the token makes is different.
LL_CLASS(k_hkdf_data, "HKDF_DATA", sizeof(CK_HKDF_PARAMS), CKM_HKDF_DATA, MECH, hkdf_fields,
         "HKDF that makes a data object: CK_HKDF_PARAMS, as HKDF_DERIVE.\n\n"
         "Mechanisms: CKM_HKDF_DATA.\n\n"
         "    lib.DeriveKey(session, mech.HKDF_DATA(\"sha256\", info=b\"x\"), secret, template)\n",
         ll_hkdf_finish);

/* ---- SP 800-108 ----------------------------------------------------------------------------- */

const LlField counter_format_fields[] = {
    ulong("width_bits", O(CK_SP800_108_COUNTER_FORMAT, ulWidthInBits),
          "the counter's width in bits")
        .def(32, "32"),
    F("little_endian", LlKind::bbool, O(CK_SP800_108_COUNTER_FORMAT, bLittleEndian),
      "encode the counter little-endian")
        .def(0, "False"),
};
// The same record as counter_format_fields, but the width may be None here. It uses
// flag(LL_OPTIONAL) instead of opt() because the default is still 32 and not None: leaving the
// argument out gives a 32-bit counter, and None has to be written.
const LlField iteration_fields[] = {
    ulong("width_bits", O(CK_SP800_108_COUNTER_FORMAT, ulWidthInBits),
          "the counter's width in bits; None in feedback and double-pipeline modes, where the "
          "iteration variable is the chained value")
        .flag(LL_OPTIONAL)
        .def(32, "32"),
    F("little_endian", LlKind::bbool, O(CK_SP800_108_COUNTER_FORMAT, bLittleEndian),
      "encode the counter little-endian")
        .def(0, "False"),
};

/* Without a width the item carries no record. */
bool ll_iteration_finish(LlMech *self, PyObject *const *) {
    // slot[0] is width_bits, so that row must stay first. The flag is assigned in both cases: the
    // default of 32 gives false and the record is sent, None gives true and the item has no
    // parameter. little_endian then has no effect, since it is part of the record left out.
    self->null_parameter = self->slot[0].absent;
    return true;
}

// The mechanism position holds the item's type, a CK_SP800_108 constant and not a CKM one, and
// LL_USE_DATA_PARAM keeps the object to use as an element of a `data` list. In counter mode
// SP800_108_ITERATION_VARIABLE() is enough, while the feedback and double-pipeline examples pass
// None.
LL_CLASS(k_sp800_iteration, "SP800_108_ITERATION_VARIABLE", sizeof(CK_SP800_108_COUNTER_FORMAT),
         CK_SP800_108_ITERATION_VARIABLE, LL_USE_DATA_PARAM, iteration_fields,
         "An item of SP800_108_*_KDF data: where the iteration variable goes, with its\n"
         "format (CK_SP800_108_COUNTER_FORMAT), or width_bits=None where it is the chained\n"
         "value (feedback and double-pipeline modes).\n\n"
         "    data = [mech.SP800_108_ITERATION_VARIABLE(), b\"label\", b\"\\0\", b\"context\"]\n",
         ll_iteration_finish);
// A counter always has a format, so this class uses the rows that do not allow None and needs no
// finish step. The 8 in the example is a width of 8 bits, a one-byte counter.
LL_CLASS(k_sp800_counter, "SP800_108_COUNTER", sizeof(CK_SP800_108_COUNTER_FORMAT),
         CK_SP800_108_COUNTER, LL_USE_DATA_PARAM, counter_format_fields,
         "An item of SP800_108_*_KDF data: an optional counter in the feedback and\n"
         "double-pipeline modes (CK_SP800_108_COUNTER_FORMAT).\n\n"
         "    data = [mech.SP800_108_ITERATION_VARIABLE(None), mech.SP800_108_COUNTER(8)]\n",
         nullptr);

// The method decides which total is encoded when several keys are derived: the sum of the keys'
// own lengths, or the sum of the PRF output segments used for them, which can be larger because
// each key is rounded up to whole segments.
const LlField dkm_fields[] = {
    ulong("method", O(CK_SP800_108_DKM_LENGTH_FORMAT, dkmLengthMethod),
          "what the length counts: CK_SP800_108_DKM_LENGTH_SUM_OF_KEYS (1) or _SUM_OF_SEGMENTS "
          "(2)")
        .def(CK_SP800_108_DKM_LENGTH_SUM_OF_KEYS, "1"),
    ulong("width_bits", O(CK_SP800_108_DKM_LENGTH_FORMAT, ulWidthInBits),
          "the length's width in bits")
        .def(32, "32"),
    F("little_endian", LlKind::bbool, O(CK_SP800_108_DKM_LENGTH_FORMAT, bLittleEndian),
      "encode the length little-endian")
        .def(0, "False"),
};
// All three rows have defaults, so SP800_108_DKM_LENGTH() alone is a 4-byte big-endian length
// summed over the keys. Its place in the list is its place in the PRF input.
LL_CLASS(k_sp800_dkm, "SP800_108_DKM_LENGTH", sizeof(CK_SP800_108_DKM_LENGTH_FORMAT),
         CK_SP800_108_DKM_LENGTH, LL_USE_DATA_PARAM, dkm_fields,
         "An item of SP800_108_*_KDF data: the length of the derived keying material\n"
         "(CK_SP800_108_DKM_LENGTH_FORMAT).\n\n"
         "    data = [mech.SP800_108_ITERATION_VARIABLE(), b\"label\", mech.SP800_108_DKM_LENGTH()]\n",
         nullptr);

// Three linked rows: phKey in the record points at a block the size of one handle (row 1), and
// `handle` reads offset 0 of that block through in(1). Swapping the rows would break that index.
// ulAttributeCount counts attributes and not bytes. LL_ZERO_NONE turns a handle of 0, which is
// never a valid object, into None, so a key not yet derived is easy to tell.
const LlField derived_key_fields[] = {
    F("template", LlKind::attributes, O(CK_DERIVED_KEY, pTemplate),
      "the attributes of the extra key, as given")
        .len(O(CK_DERIVED_KEY, ulAttributeCount))
        .opt(),
    F("handle_out", LlKind::out_record, O(CK_DERIVED_KEY, phKey), nullptr)
        .size(sizeof(CK_OBJECT_HANDLE)),
    ulong("handle", 0, "the new key's handle once derived, else None")
        .in(1)
        .flag(LL_OUT | LL_ZERO_NONE),
};
// Type 0 and LL_USE_DERIVED_KEY: it is no mechanism but an element of additional_keys. The token
// writes the handle into this object's block during DeriveKey, so the caller has to keep the
// object and read `.handle` afterwards.
LL_CLASS(k_derived_key, "DERIVED_KEY", sizeof(CK_DERIVED_KEY), 0, LL_USE_DERIVED_KEY,
         derived_key_fields,
         "An extra key an SP800_108_*_KDF derives beside the main one (CK_DERIVED_KEY);\n"
         "`.handle` reads the handle the token wrote.\n\n"
         "    extra = mech.DERIVED_KEY({CKA.CLASS: CKO.SECRET_KEY, ...})\n"
         "    lib.DeriveKey(session, mech.SP800_108_KDF(prf, data, [extra]), base, template)\n"
         "    extra.handle\n",
         nullptr);

// Two required rows, prf and data, for the two SP 800-108 records. The count member holds the
// number of items, not bytes: [ITERATION_VARIABLE(), b"label"] is 2. The items' order is the order
// in which the PRF reads them, so exchanging two derives a different key.
#define LL_SP800_ROWS(T)                                                                       \
    ulong("prf", O(T, prfType), "the pseudo-random function: CKM_SHA256_HMAC, CKM_AES_CMAC, ...") \
        .req()                                                                                 \
        .flag(LL_HEX),                                                                         \
        F("data", LlKind::data_params, O(T, pDataParams),                                     \
          "the PRF's input, in order: bytes, and the SP800_108_* items")                      \
            .len(O(T, ulNumberOfDataParams))                                                   \
            .req()
// Kept apart from LL_SP800_ROWS so that the feedback record can place its `iv` between them. The
// count is again one of elements, and the shown default "()" means no extra keys.
#define LL_SP800_KEYS(T)                                                                       \
    F("additional_keys", LlKind::derived_keys, O(T, pAdditionalDerivedKeys),                  \
      "DERIVED_KEY objects for the extra keys to derive")                                     \
        .len(O(T, ulAdditionalDerivedKeys))                                                    \
        .shown("()")

// Rows 0 to 2: prf, data, additional_keys. The counter and double-pipeline classes share them
// because both modes use CK_SP800_108_KDF_PARAMS.
const LlField sp800_fields[] = {
    LL_SP800_ROWS(CK_SP800_108_KDF_PARAMS),
    LL_SP800_KEYS(CK_SP800_108_KDF_PARAMS),
};
// Counter mode needs the iteration variable with a width, since the counter is what makes one
// block of output differ from the next. If `mechanism` switches this object to double-pipeline
// mode, the item has to be changed to ITERATION_VARIABLE(None) as well.
LL_CLASS(k_sp800_kdf, "SP800_108_KDF", sizeof(CK_SP800_108_KDF_PARAMS),
         CKM_SP800_108_COUNTER_KDF, MECH, sp800_fields,
         "NIST SP 800-108 key derivation in counter mode: CK_SP800_108_KDF_PARAMS.\n\n"
         "Mechanisms: CKM_SP800_108_COUNTER_KDF, CKM_SP800_108_DOUBLE_PIPELINE_KDF.\n\n"
         "    kdf = mech.SP800_108_KDF(CKM.SHA256_HMAC,\n"
         "                             [mech.SP800_108_ITERATION_VARIABLE(), b\"label\"])\n"
         "    key = lib.DeriveKey(session, kdf, base_key, template)\n",
         nullptr);
// The same record and rows as SP800_108_KDF with another default type. The iteration variable is
// the chained value in this mode, so the item in the example has no width.
LL_CLASS(k_sp800_double, "SP800_108_DOUBLE_PIPELINE_KDF", sizeof(CK_SP800_108_KDF_PARAMS),
         CKM_SP800_108_DOUBLE_PIPELINE_KDF, MECH, sp800_fields,
         "NIST SP 800-108 key derivation in double-pipeline mode: CK_SP800_108_KDF_PARAMS.\n\n"
         "Mechanisms: CKM_SP800_108_DOUBLE_PIPELINE_KDF.\n\n"
         "    data = [mech.SP800_108_ITERATION_VARIABLE(None), b\"label\"]\n"
         "    lib.DeriveKey(session, mech.SP800_108_DOUBLE_PIPELINE_KDF(prf, data), base, t)\n",
         nullptr);

// Feedback mode has its own record with an IV, so the shared macros are expanded again to take the
// offsets from that type. `iv` is not required: left out, it is empty and the chain starts without
// a first value.
const LlField sp800_feedback_fields[] = {
    LL_SP800_ROWS(CK_SP800_108_FEEDBACK_KDF_PARAMS),
    bytes("iv", O(CK_SP800_108_FEEDBACK_KDF_PARAMS, pIV),
          O(CK_SP800_108_FEEDBACK_KDF_PARAMS, ulIVLen), "the first chained value"),
    LL_SP800_KEYS(CK_SP800_108_FEEDBACK_KDF_PARAMS),
};
// iv is passed by name in the example, though it is the third parameter; additional_keys is the
// fourth here and the third in the other two classes, so a positional list would mean something
// else.
LL_CLASS(k_sp800_feedback, "SP800_108_FEEDBACK_KDF", sizeof(CK_SP800_108_FEEDBACK_KDF_PARAMS),
         CKM_SP800_108_FEEDBACK_KDF, MECH, sp800_feedback_fields,
         "NIST SP 800-108 key derivation in feedback mode:\n"
         "CK_SP800_108_FEEDBACK_KDF_PARAMS.\n\n"
         "Mechanisms: CKM_SP800_108_FEEDBACK_KDF.\n\n"
         "    data = [mech.SP800_108_ITERATION_VARIABLE(None), b\"label\"]\n"
         "    lib.DeriveKey(session, mech.SP800_108_FEEDBACK_KDF(prf, data, iv=iv), base, t)\n",
         nullptr);

/* ---- the simple derivations ------------------------------------------------------------------ */

const LlField extract_fields[] = {
    ulong("bit", 0, "the index of the first bit of the base key's value to take").req(),
};
// The parameter is a bare CK_ULONG and no struct, so the row lies at offset 0 and the size is that
// of the integer. The index counts bits: 8 skips the first byte of the base key's value. How many
// bits are taken is not stated here; that follows from the template of the new key.
LL_CLASS(k_extract, "EXTRACT_KEY_FROM_KEY", sizeof(CK_ULONG), CKM_EXTRACT_KEY_FROM_KEY, MECH,
         extract_fields,
         "A key made of bits of another: CK_EXTRACT_PARAMS, the first bit's index.\n\n"
         "Mechanisms: CKM_EXTRACT_KEY_FROM_KEY.\n\n"
         "    lib.DeriveKey(session, mech.EXTRACT_KEY_FROM_KEY(8), base_key, template)\n",
         nullptr);

const LlField concatenate_key_fields[] = {
    ulong("key", 0, "the handle of the key appended to the base key").req(),
};
// A CK_OBJECT_HANDLE is a CK_ULONG underneath, so the ulong row fits it. The handle goes into the
// parameter and the base key into the DeriveKey call, which fixes the order of the two values.
LL_CLASS(k_concatenate_key, "CONCATENATE_BASE_AND_KEY", sizeof(CK_OBJECT_HANDLE),
         CKM_CONCATENATE_BASE_AND_KEY, MECH, concatenate_key_fields,
         "The base key's value followed by another key's: the parameter is that key's\n"
         "handle.\n\n"
         "Mechanisms: CKM_CONCATENATE_BASE_AND_KEY.\n\n"
         "    lib.DeriveKey(session, mech.CONCATENATE_BASE_AND_KEY(other), base_key, template)\n",
         nullptr);

/* The data of these derivations becomes part of a key: never shown. */
const LlField string_data_fields[] = {
    bytes("data", O(CK_KEY_DERIVATION_STRING_DATA, pData), O(CK_KEY_DERIVATION_STRING_DATA, ulLen),
          "the data")
        .req()
        .flag(LL_SECRET),
};
// The type is 0 because the record alone does not say what happens to the data: the same bytes may
// be appended, XORed or encrypted. The caller names it as the second argument, and the classes
// below have it built in.
LL_CLASS(k_string_data, "KEY_DERIVATION_STRING_DATA", sizeof(CK_KEY_DERIVATION_STRING_DATA), 0,
         MECH, string_data_fields,
         "A derivation from a key and a byte string: CK_KEY_DERIVATION_STRING_DATA, for\n"
         "any mechanism that takes that record (the classes below name the usual ones).\n\n"
         "Mechanisms: CKM_CONCATENATE_BASE_AND_DATA, CKM_XOR_BASE_AND_DATA, the\n"
         "*_ECB_ENCRYPT_DATA derivations, ...\n\n"
         "    mech.KEY_DERIVATION_STRING_DATA(b\"data\", CKM.CONCATENATE_BASE_AND_DATA)\n",
         nullptr);

// `what` must be a string literal, as it is joined to the rest of the doc. `name` becomes both the
// class name and, pasted to CKM_, the type, so it must be spelled exactly as the constant after
// its prefix. The rows bring LL_SECRET along, so none of these classes shows its data.
#define LL_STRING_CLASS(var, name, what)                                                         \
    LL_CLASS(var, #name, sizeof(CK_KEY_DERIVATION_STRING_DATA), CKM_##name, MECH,               \
             string_data_fields,                                                                 \
             what ": CK_KEY_DERIVATION_STRING_DATA.\n\n"                                         \
                  "Mechanisms: CKM_" #name ".\n\n"                                               \
                  "    lib.DeriveKey(session, mech." #name "(data), base_key, template)\n",      \
             nullptr)

// Order is the whole difference between this class and the next: with key K and data D the new
// value is K followed by D here, and D followed by K there.
LL_STRING_CLASS(k_concatenate_data, CONCATENATE_BASE_AND_DATA,
                "The base key's value followed by the data");
LL_STRING_CLASS(k_data_and_base, CONCATENATE_DATA_AND_BASE,
                "The data followed by the base key's value");
LL_STRING_CLASS(k_xor_data, XOR_BASE_AND_DATA, "The base key's value XOR the data");
// The ECB classes encrypt whole blocks without padding, so the data is a multiple of 8 bytes for
// DES and DES3 and of 16 for AES.
LL_STRING_CLASS(k_des_ecb_data, DES_ECB_ENCRYPT_DATA, "The data encrypted with DES-ECB");
LL_STRING_CLASS(k_des3_ecb_data, DES3_ECB_ENCRYPT_DATA, "The data encrypted with DES3-ECB");
LL_STRING_CLASS(k_aes_ecb_data, AES_ECB_ENCRYPT_DATA, "The data encrypted with AES-ECB");

/* A key that is data encrypted in CBC mode: an inline IV and the data. */
#define LL_CBC_DATA_ROWS(T, iv_bytes)                                                          \
    F("iv", LlKind::inline_bytes, O(T, iv), "the " #iv_bytes "-byte IV").req().size(iv_bytes), \
        bytes("data", O(T, pData), O(T, length), "the data to encrypt").req().flag(LL_SECRET)
// T is used both in sizeof and, through #T, as the record's name in the doc. It is separate from
// `name` because one record can serve several ciphers.
#define LL_CBC_DATA_CLASS(var, name, cipher, T, fields)                                        \
    LL_CLASS(var, #name, sizeof(T), CKM_##name, MECH, fields,                                  \
             "A key that is data encrypted with " cipher "-CBC: " #T ".\n\n"                   \
             "Mechanisms: CKM_" #name ".\n\n"                                                  \
             "    lib.DeriveKey(session, mech." #name "(iv, data), base_key, template)\n",      \
             nullptr)

// The IV is an array inside the record, so its size has to equal that of the member: 16 for AES.
// The same number is turned into text for the doc, which reads "the 16-byte IV". The data lies
// behind a pointer and is flagged secret, since a key is made from it.
const LlField aes_cbc_data_fields[] = {LL_CBC_DATA_ROWS(CK_AES_CBC_ENCRYPT_DATA_PARAMS, 16)};
// One DES block is 8 bytes, so this record has an 8-byte IV array and cannot share the AES rows,
// although the parameter names are the same.
const LlField des_cbc_data_fields[] = {LL_CBC_DATA_ROWS(CK_DES_CBC_ENCRYPT_DATA_PARAMS, 8)};
LL_CBC_DATA_CLASS(k_aes_cbc_data, AES_CBC_ENCRYPT_DATA, "AES", CK_AES_CBC_ENCRYPT_DATA_PARAMS,
                  aes_cbc_data_fields);
LL_CBC_DATA_CLASS(k_des_cbc_data, DES_CBC_ENCRYPT_DATA, "DES", CK_DES_CBC_ENCRYPT_DATA_PARAMS,
                  des_cbc_data_fields);
// Triple DES has no record of its own for this: it uses the DES one, whose 8-byte IV fits because
// both ciphers have the same block size.
LL_CBC_DATA_CLASS(k_des3_cbc_data, DES3_CBC_ENCRYPT_DATA, "DES3", CK_DES_CBC_ENCRYPT_DATA_PARAMS,
                  des_cbc_data_fields);

/* ---- MACs of a chosen length -------------------------------------------------------------------- */

const LlField mac_general_fields[] = {
    ulong("length", 0, "the MAC's length in bytes").req(),
};
// The parameter is a bare CK_ULONG at offset 0, as in EXTRACT_KEY_FROM_KEY. The type is 0, so the
// caller has to give it: MAC_GENERAL(8, CKM.SHA3_256_HMAC_GENERAL) asks for the first 8 bytes of a
// 32-byte HMAC.
LL_CLASS(k_mac_general, "MAC_GENERAL", sizeof(CK_ULONG), 0, MECH, mac_general_fields,
         "A MAC of a chosen length: CK_MAC_GENERAL_PARAMS, for any *_GENERAL mechanism\n"
         "(the classes below name the usual ones).\n\n"
         "Mechanisms: every CKM_*_MAC_GENERAL and CKM_*_HMAC_GENERAL.\n\n"
         "    lib.Sign(session, data, mech.MAC_GENERAL(8, CKM.SHA3_256_HMAC_GENERAL), key)\n",
         nullptr);

// `name` has to match the constant after CKM_ letter for letter, because it is pasted to that
// prefix. The length is in bytes and has no default: 12 in the example is a 96-bit MAC.
#define LL_MAC_CLASS(var, name)                                                                \
    LL_CLASS(var, #name, sizeof(CK_ULONG), CKM_##name, MECH, mac_general_fields,               \
             "A MAC of a chosen length: CK_MAC_GENERAL_PARAMS.\n\n"                            \
             "Mechanisms: CKM_" #name ".\n\n"                                                  \
             "    lib.Sign(session, data, mech." #name "(12), key)\n",                         \
             nullptr)

LL_MAC_CLASS(k_aes_cmac_general, AES_CMAC_GENERAL);
LL_MAC_CLASS(k_aes_mac_general, AES_MAC_GENERAL);
LL_MAC_CLASS(k_des3_cmac_general, DES3_CMAC_GENERAL);
LL_MAC_CLASS(k_des3_mac_general, DES3_MAC_GENERAL);
// Spelled SHA_1 with an underscore, unlike the SHA224 to SHA512 lines, because the constant is
// CKM_SHA_1_HMAC_GENERAL; the class name therefore has the underscore too.
LL_MAC_CLASS(k_sha1_hmac_general, SHA_1_HMAC_GENERAL);
LL_MAC_CLASS(k_sha224_hmac_general, SHA224_HMAC_GENERAL);
LL_MAC_CLASS(k_sha256_hmac_general, SHA256_HMAC_GENERAL);
LL_MAC_CLASS(k_sha384_hmac_general, SHA384_HMAC_GENERAL);
LL_MAC_CLASS(k_sha512_hmac_general, SHA512_HMAC_GENERAL);

/* ---- passwords ------------------------------------------------------------------------------- */

const LlField pbkdf2_fields[] = {
    bytes("password", O(CK_PKCS5_PBKD2_PARAMS2, pPassword), O(CK_PKCS5_PBKD2_PARAMS2, ulPasswordLen),
          "the password: bytes, or str as its UTF-8")
        .req()
        .flag(LL_SECRET | LL_TEXT),
    bytes("salt", O(CK_PKCS5_PBKD2_PARAMS2, pSaltSourceData),
          O(CK_PKCS5_PBKD2_PARAMS2, ulSaltSourceDataLen), "the salt")
        .req(),
    ulong("iterations", O(CK_PKCS5_PBKD2_PARAMS2, iterations), "the iteration count").req(),
    F("prf", LlKind::ulong, O(CK_PKCS5_PBKD2_PARAMS2, prf),
      "the pseudo-random function: a CKP value or a digest's name for its HMAC")
        .names(LlNames::prf)
        .def(CKP_PKCS5_PBKD2_HMAC_SHA256, "'sha256'"),
    bytes("prf_data", O(CK_PKCS5_PBKD2_PARAMS2, pPrfData), O(CK_PKCS5_PBKD2_PARAMS2, ulPrfDataLen),
          "data the PRF takes, if any"),
    F("salt_source", LlKind::constant, O(CK_PKCS5_PBKD2_PARAMS2, saltSource), nullptr)
        .def(CKZ_SALT_SPECIFIED, nullptr),
};
// The iteration count is required so that its cost is a decision of the caller. The password row
// combines LL_SECRET, which keeps it out of what is shown, with LL_TEXT, which accepts a str.
// salt_source is constant: the salt is always the bytes given. The PRF is written as a CKP value,
// so its default is CKP_PKCS5_PBKD2_HMAC_SHA256 and not a CKM digest.
LL_CLASS(k_pbkdf2, "PKCS5_PBKD2", sizeof(CK_PKCS5_PBKD2_PARAMS2), CKM_PKCS5_PBKD2, MECH,
         pbkdf2_fields,
         "PBKDF2 key generation from a password: CK_PKCS5_PBKD2_PARAMS2 (the record with\n"
         "the password's length by value, as 3.0 corrected it).  HMAC-SHA-256 by default.\n\n"
         "Mechanisms: CKM_PKCS5_PBKD2.\n\n"
         "    p = mech.PKCS5_PBKD2(password, salt=os.urandom(16), iterations=600000)\n"
         "    key = lib.GenerateKey(session, p, {CKA.KEY_TYPE: CKK.AES, CKA.VALUE_LEN: 32})\n",
         nullptr);

/* ---- TLS ------------------------------------------------------------------------------------- */

#define LL_RANDOMS(T)                                                                          \
    bytes("client_random", O(T, RandomInfo.pClientRandom), O(T, RandomInfo.ulClientRandomLen), \
          "the client's random value")                                                        \
        .req(),                                                                                \
        bytes("server_random", O(T, RandomInfo.pServerRandom),                                \
              O(T, RandomInfo.ulServerRandomLen), "the server's random value")                \
            .req()
#define LL_PRF_HASH(T, member)                                                                 \
    digest("prf_hash", O(T, member), "the digest of the TLS 1.2 PRF (CKM or name)")            \
        .def(CKM_SHA256, "'sha256'")
// Two rows that work together: pVersion points at a block of one CK_VERSION, and `version` reads
// that block. `index` is the position of the first of these rows in the finished array, and the
// macro cannot check it; a new row placed before it means raising the number at the point of use.
#define LL_VERSION_OUT(T, index)                                                               \
    F("version_out", LlKind::out_record, O(T, pVersion), nullptr).size(sizeof(CK_VERSION)),     \
        F("version", LlKind::version, 0,                                                       \
          "the protocol version in the pre-master secret, (major, minor), once derived")      \
            .in(index)                                                                         \
            .flag(LL_OUT)

// client_random is row 0, server_random row 1 and prf_hash row 2, so version_out is row 3, the
// index passed to the macro.
const LlField tls12_master_fields[] = {
    LL_RANDOMS(CK_TLS12_MASTER_KEY_DERIVE_PARAMS),
    LL_PRF_HASH(CK_TLS12_MASTER_KEY_DERIVE_PARAMS, prfHashMechanism),
    LL_VERSION_OUT(CK_TLS12_MASTER_KEY_DERIVE_PARAMS, 3),
};
LL_CLASS(k_tls12_master, "TLS12_MASTER_KEY_DERIVE", sizeof(CK_TLS12_MASTER_KEY_DERIVE_PARAMS),
         CKM_TLS12_MASTER_KEY_DERIVE, MECH, tls12_master_fields,
         "The TLS 1.2 master secret from an RSA pre-master secret:\n"
         "CK_TLS12_MASTER_KEY_DERIVE_PARAMS; `.version` reads the version the token found.\n\n"
         "Mechanisms: CKM_TLS12_MASTER_KEY_DERIVE.\n\n"
         "    p = mech.TLS12_MASTER_KEY_DERIVE(client_random, server_random)\n"
         "    master = lib.DeriveKey(session, p, pre_master, template); p.version\n",
         nullptr);

// The version rows are left out on purpose: a Diffie-Hellman secret contains no version, and
// without an out_record row nothing points pVersion at a block. These rows therefore cannot be
// merged with those of the RSA form.
const LlField tls12_master_dh_fields[] = {
    LL_RANDOMS(CK_TLS12_MASTER_KEY_DERIVE_PARAMS),
    LL_PRF_HASH(CK_TLS12_MASTER_KEY_DERIVE_PARAMS, prfHashMechanism),
};
LL_CLASS(k_tls12_master_dh, "TLS12_MASTER_KEY_DERIVE_DH",
         sizeof(CK_TLS12_MASTER_KEY_DERIVE_PARAMS), CKM_TLS12_MASTER_KEY_DERIVE_DH, MECH,
         tls12_master_dh_fields,
         "The TLS 1.2 master secret from a Diffie-Hellman pre-master secret, which has no\n"
         "version: CK_TLS12_MASTER_KEY_DERIVE_PARAMS with no version pointer.\n\n"
         "Mechanisms: CKM_TLS12_MASTER_KEY_DERIVE_DH.\n\n"
         "    p = mech.TLS12_MASTER_KEY_DERIVE_DH(client_random, server_random)\n",
         nullptr);

// There is no prf_hash before TLS 1.2, so version_out moves up to row 2, and the index is 2 where
// the TLS 1.2 rows have 3.
const LlField tls_master_fields[] = {
    LL_RANDOMS(CK_SSL3_MASTER_KEY_DERIVE_PARAMS),
    LL_VERSION_OUT(CK_SSL3_MASTER_KEY_DERIVE_PARAMS, 2),
};
// The SSL 3 mechanism takes the same record and is chosen with
// mechanism=CKM.SSL3_MASTER_KEY_DERIVE; `.version` is available here too, once the derivation has
// run.
LL_CLASS(k_tls_master, "TLS_MASTER_KEY_DERIVE", sizeof(CK_SSL3_MASTER_KEY_DERIVE_PARAMS),
         CKM_TLS_MASTER_KEY_DERIVE, MECH, tls_master_fields,
         "The TLS 1.0/1.1 (and SSL 3) master secret: CK_SSL3_MASTER_KEY_DERIVE_PARAMS.\n\n"
         "Mechanisms: CKM_TLS_MASTER_KEY_DERIVE, CKM_SSL3_MASTER_KEY_DERIVE.\n\n"
         "    p = mech.TLS_MASTER_KEY_DERIVE(client_random, server_random)\n",
         nullptr);

// The two random values are all a Diffie-Hellman derivation needs here; pVersion has no row, just
// as in the TLS 1.2 form.
const LlField tls_master_dh_fields[] = {
    LL_RANDOMS(CK_SSL3_MASTER_KEY_DERIVE_PARAMS),
};
LL_CLASS(k_tls_master_dh, "TLS_MASTER_KEY_DERIVE_DH", sizeof(CK_SSL3_MASTER_KEY_DERIVE_PARAMS),
         CKM_TLS_MASTER_KEY_DERIVE_DH, MECH, tls_master_dh_fields,
         "The TLS 1.0/1.1 master secret from a Diffie-Hellman pre-master secret:\n"
         "CK_SSL3_MASTER_KEY_DERIVE_PARAMS with no version pointer.\n\n"
         "Mechanisms: CKM_TLS_MASTER_KEY_DERIVE_DH, CKM_SSL3_MASTER_KEY_DERIVE_DH.\n\n"
         "    p = mech.TLS_MASTER_KEY_DERIVE_DH(client_random, server_random)\n",
         nullptr);

/* The key material a key-and-MAC derivation hands back: four handles, two IVs. */
#define LL_KEY_MAT(T, returned, iv_bits)                                                       \
    F("returned", LlKind::out_record, O(T, pReturnedKeyMaterial), nullptr)                    \
        .size(sizeof(CK_SSL3_KEY_MAT_OUT)),                                                    \
        ulong("client_mac_secret", O(CK_SSL3_KEY_MAT_OUT, hClientMacSecret),                  \
              "the handle of the client's MAC key, once derived")                              \
            .in(returned)                                                                      \
            .flag(LL_OUT | LL_ZERO_NONE),                                                      \
        ulong("server_mac_secret", O(CK_SSL3_KEY_MAT_OUT, hServerMacSecret),                  \
              "the handle of the server's MAC key, once derived")                              \
            .in(returned)                                                                      \
            .flag(LL_OUT | LL_ZERO_NONE),                                                      \
        ulong("client_key", O(CK_SSL3_KEY_MAT_OUT, hClientKey),                               \
              "the handle of the client's key, once derived")                                  \
            .in(returned)                                                                      \
            .flag(LL_OUT | LL_ZERO_NONE),                                                      \
        ulong("server_key", O(CK_SSL3_KEY_MAT_OUT, hServerKey),                               \
              "the handle of the server's key, once derived")                                  \
            .in(returned)                                                                      \
            .flag(LL_OUT | LL_ZERO_NONE),                                                      \
        F("client_iv", LlKind::bytes, O(CK_SSL3_KEY_MAT_OUT, pIVClient),                      \
          "the client's IV, once derived")                                                     \
            .in(returned)                                                                      \
            .flag(LL_OUT)                                                                      \
            .derive(LlDerive::bytes_of_bits, iv_bits),                                         \
        F("server_iv", LlKind::bytes, O(CK_SSL3_KEY_MAT_OUT, pIVServer),                      \
          "the server's IV, once derived")                                                     \
            .in(returned)                                                                      \
            .flag(LL_OUT)                                                                      \
            .derive(LlDerive::bytes_of_bits, iv_bits)
// These must be the first rows of their array: iv_bits is then row 2, the index from which
// LL_KEY_MAT works out how long the returned IVs are. The sizes are in bits, so a 16-byte key is
// 128.
#define LL_KEY_SIZES(T)                                                                        \
    ulong("mac_bits", O(T, ulMacSizeInBits), "the MAC keys' size in bits").req(),              \
        ulong("key_bits", O(T, ulKeySizeInBits), "the encryption keys' size in bits").req(),   \
        ulong("iv_bits", O(T, ulIVSizeInBits), "the IVs' size in bits (0: none)").req()
#define LL_EXPORT(T)                                                                           \
    F("export", LlKind::bbool, O(T, bIsExport), "an export cipher suite").def(0, "False")

// Counting the macros out: sizes 0 to 2, randoms 3 and 4, export 5, prf_hash 6, and the returned
// block at 7. Hence the arguments 7, for the rows that read the block, and 2, for iv_bits. Any row
// added before the block shifts the 7.
const LlField tls12_key_mat_fields[] = {
    LL_KEY_SIZES(CK_TLS12_KEY_MAT_PARAMS),
    LL_RANDOMS(CK_TLS12_KEY_MAT_PARAMS),
    LL_EXPORT(CK_TLS12_KEY_MAT_PARAMS),
    LL_PRF_HASH(CK_TLS12_KEY_MAT_PARAMS, prfHashMechanism),
    LL_KEY_MAT(CK_TLS12_KEY_MAT_PARAMS, 7, 2),
};
// In the example 0, 128, 32 means no MAC keys, 16-byte encryption keys and 4-byte IVs, as a GCM
// suite needs. client_mac_secret and server_mac_secret then stay None if the token leaves those
// handles 0, and client_iv reads 32 / 8 = 4 bytes. The keys come back through this object, so it
// must be kept after DeriveKey.
LL_CLASS(k_tls12_key_mat, "TLS12_KEY_AND_MAC_DERIVE", sizeof(CK_TLS12_KEY_MAT_PARAMS),
         CKM_TLS12_KEY_AND_MAC_DERIVE, MECH, tls12_key_mat_fields,
         "TLS 1.2 keys, MAC keys and IVs from the master secret: CK_TLS12_KEY_MAT_PARAMS;\n"
         "the handles and IVs the token returns read as attributes afterwards.\n\n"
         "Mechanisms: CKM_TLS12_KEY_AND_MAC_DERIVE, CKM_TLS12_KEY_SAFE_DERIVE.\n\n"
         "    p = mech.TLS12_KEY_AND_MAC_DERIVE(0, 128, 32, client_random, server_random)\n"
         "    lib.DeriveKey(session, p, master, template); p.client_key, p.client_iv\n",
         nullptr);

// As the TLS 1.2 rows but without prf_hash, which the older record does not have. The returned
// block is therefore row 6 and not 7, while iv_bits is still row 2.
const LlField tls_key_mat_fields[] = {
    LL_KEY_SIZES(CK_SSL3_KEY_MAT_PARAMS),
    LL_RANDOMS(CK_SSL3_KEY_MAT_PARAMS),
    LL_EXPORT(CK_SSL3_KEY_MAT_PARAMS),
    LL_KEY_MAT(CK_SSL3_KEY_MAT_PARAMS, 6, 2),
};
// The example's 160, 128, 128 are a 20-byte HMAC-SHA-1 key, a 16-byte AES key and a 16-byte CBC IV
// for each side, so client_iv and server_iv read 16 bytes each.
LL_CLASS(k_tls_key_mat, "TLS_KEY_AND_MAC_DERIVE", sizeof(CK_SSL3_KEY_MAT_PARAMS),
         CKM_TLS_KEY_AND_MAC_DERIVE, MECH, tls_key_mat_fields,
         "TLS 1.0/1.1 (and SSL 3) keys, MAC keys and IVs: CK_SSL3_KEY_MAT_PARAMS.\n\n"
         "Mechanisms: CKM_TLS_KEY_AND_MAC_DERIVE, CKM_SSL3_KEY_AND_MAC_DERIVE.\n\n"
         "    p = mech.TLS_KEY_AND_MAC_DERIVE(160, 128, 128, client_random, server_random)\n",
         nullptr);

// The session hash takes the place of the two randoms, so there is one row fewer before prf_hash:
// session_hash 0, prf_hash 1, version_out 2.
const LlField tls12_ems_fields[] = {
    bytes("session_hash", O(CK_TLS12_EXTENDED_MASTER_KEY_DERIVE_PARAMS, pSessionHash),
          O(CK_TLS12_EXTENDED_MASTER_KEY_DERIVE_PARAMS, ulSessionHashLen),
          "the hash of the handshake messages (RFC 7627)")
        .req(),
    LL_PRF_HASH(CK_TLS12_EXTENDED_MASTER_KEY_DERIVE_PARAMS, prfHashMechanism),
    LL_VERSION_OUT(CK_TLS12_EXTENDED_MASTER_KEY_DERIVE_PARAMS, 2),
};
// One class serves both forms, unlike the two classes for the plain master secret. With the _DH
// mechanism the version block is still part of the object, but the token has nothing to write into
// it.
LL_CLASS(k_tls12_ems, "TLS12_EXTENDED_MASTER_KEY_DERIVE",
         sizeof(CK_TLS12_EXTENDED_MASTER_KEY_DERIVE_PARAMS), CKM_TLS12_EXTENDED_MASTER_KEY_DERIVE,
         MECH, tls12_ems_fields,
         "The TLS 1.2 extended master secret: CK_TLS12_EXTENDED_MASTER_KEY_DERIVE_PARAMS.\n\n"
         "Mechanisms: CKM_TLS12_EXTENDED_MASTER_KEY_DERIVE (and its _DH form, for which\n"
         "the version stays unwritten).\n\n"
         "    p = mech.TLS12_EXTENDED_MASTER_KEY_DERIVE(session_hash)\n",
         nullptr);

// LlNames::side lets the caller write 'server' or 'client' for 1 or 2. All rows are required, the
// digest included: it has no default here as prf_hash has in the derivations.
const LlField tls_mac_fields[] = {
    digest("prf_hash", O(CK_TLS_MAC_PARAMS, prfHashMechanism), "the digest of the PRF").req(),
    ulong("mac_length", O(CK_TLS_MAC_PARAMS, ulMacLength), "the MAC's length in bytes").req(),
    ulong("server_or_client", O(CK_TLS_MAC_PARAMS, ulServerOrClient),
          "whose Finished message: 'server' (1) or 'client' (2)")
        .names(LlNames::side)
        .req(),
};
// The argument order is digest, length, side: 12 bytes is the usual length of verify data. The
// side matters because it selects the label that goes into the PRF, so the two Finished messages
// differ even over the same handshake hash.
LL_CLASS(k_tls_mac, "TLS_MAC", sizeof(CK_TLS_MAC_PARAMS), CKM_TLS_MAC, MECH, tls_mac_fields,
         "The verify data of a TLS Finished message: CK_TLS_MAC_PARAMS.\n\n"
         "Mechanisms: CKM_TLS_MAC, CKM_TLS12_MAC.\n\n"
         "    lib.Sign(session, handshake_hash, mech.TLS_MAC(\"sha256\", 12, \"client\"), master)\n",
         nullptr);

// `context` is opt() and not merely empty by default, because RFC 5705 gives different output for
// no context and for a context of zero length. LL_TEXT on the label allows a str such as
// "EXPORTER-label".
const LlField tls_kdf_fields[] = {
    digest("prf", O(CK_TLS_KDF_PARAMS, prfMechanism), "the PRF's digest (CKM or name)").req(),
    bytes("label", O(CK_TLS_KDF_PARAMS, pLabel), O(CK_TLS_KDF_PARAMS, ulLabelLength),
          "the label: bytes, or str as its UTF-8")
        .req()
        .flag(LL_TEXT),
    LL_RANDOMS(CK_TLS_KDF_PARAMS),
    bytes("context", O(CK_TLS_KDF_PARAMS, pContextData), O(CK_TLS_KDF_PARAMS, ulContextDataLength),
          "the context value (RFC 5705), or None")
        .opt(),
};
// The order of arguments is digest, label, client random, server random. Exchanging the two
// randoms raises no error but yields different keying material, so both sides have to keep to it.
LL_CLASS(k_tls_kdf, "TLS_KDF", sizeof(CK_TLS_KDF_PARAMS), CKM_TLS_KDF, MECH, tls_kdf_fields,
         "Keying material exported from a TLS master secret (RFC 5705): CK_TLS_KDF_PARAMS.\n\n"
         "Mechanisms: CKM_TLS_KDF, CKM_TLS12_KDF.\n\n"
         "    p = mech.TLS_KDF(\"sha256\", \"EXPORTER-label\", client_random, server_random)\n",
         nullptr);

/* ---- KIP --------------------------------------------------------------------------------------- */

const LlField kip_fields[] = {
    F("underlying", LlKind::mechanism, O(CK_KIP_PARAMS, pMechanism),
      "the mechanism KIP builds on: an int or a tarnel.mech object")
        .req(),
    ulong("key", O(CK_KIP_PARAMS, hKey), "the handle of the key KIP uses").req(),
    bytes("seed", O(CK_KIP_PARAMS, pSeed), O(CK_KIP_PARAMS, ulSeedLen), "the seed")
        .flag(LL_SECRET),
};
// `underlying` is a mechanism inside a mechanism: given as an int it has no parameter, given as an
// object it brings its own. The key here is a second one, beside the base key of the call. `seed`
// may be left out and is flagged secret, so it is not shown.
LL_CLASS(k_kip, "KIP_DERIVE", sizeof(CK_KIP_PARAMS), CKM_KIP_DERIVE, MECH, kip_fields,
         "The Key Information Protocol: CK_KIP_PARAMS, pointing at a CK_MECHANISM of\n"
         "the object's own for the mechanism it builds on.\n\n"
         "Mechanisms: CKM_KIP_DERIVE, CKM_KIP_WRAP, CKM_KIP_MAC.\n\n"
         "    p = mech.KIP_DERIVE(CKM.SHA256, key, seed=b\"seed\")\n",
         nullptr);

/* ---- 3.2: signature contexts ------------------------------------------------------------------ */

#define LL_CONTEXT_ROWS(T)                                                                     \
    bytes("context", O(T, pContext), O(T, ulContextLen), "the context, up to 255 bytes"),      \
        ulong("hedge", O(T, hedgeVariant),                                                     \
              "hedged or deterministic signing: 'preferred', 'required' or 'deterministic' (a " \
              "CKH value)")                                                                    \
            .names(LlNames::hedge)                                                             \
            .def(CKH_HEDGE_PREFERRED, "'preferred'")

// Two rows with defaults, so ML_DSA() without arguments is valid: an empty context and hedged
// signing preferred. These rows serve ML_DSA, SLH_DSA and SIGN_ADDITIONAL_CONTEXT.
const LlField context_fields[] = {
    LL_CONTEXT_ROWS(CK_SIGN_ADDITIONAL_CONTEXT),
};
// The hash is required and so has to come before the context rows. In these classes the first
// positional argument is therefore the digest, whereas in the pure forms it is the context.
const LlField hash_context_fields[] = {
    digest("hash", O(CK_HASH_SIGN_ADDITIONAL_CONTEXT, hash),
           "the digest the data was hashed with (CKM or name)")
        .req(),
    LL_CONTEXT_ROWS(CK_HASH_SIGN_ADDITIONAL_CONTEXT),
};

// `mechanism` is passed as the full CKM name, and #mechanism puts that name, not its number, into
// the doc. `record` is used the same way, in sizeof and as text. `what` and `example` have to be
// string literals. All classes made here carry MECH | MSG, so one object can go to Sign or to a
// message function.
#define LL_CONTEXT_CLASS(var, name, mechanism, fields, record, what, example)                  \
    LL_CLASS(var, name, sizeof(record), mechanism, MECH | MSG, fields,                         \
             what ": " #record ".  Also the parameter of each message of the\n"                \
                  "message-based signing functions.\n\n"                                       \
                  "Mechanisms: " #mechanism ".\n\n" example,                                   \
             nullptr)

LL_CONTEXT_CLASS(k_ml_dsa, "ML_DSA", CKM_ML_DSA, context_fields, CK_SIGN_ADDITIONAL_CONTEXT,
                 "ML-DSA (FIPS 204) with a context",
                 "    lib.Sign(session, data, mech.ML_DSA(context=b\"app\"), private_key)\n");
LL_CONTEXT_CLASS(k_slh_dsa, "SLH_DSA", CKM_SLH_DSA, context_fields, CK_SIGN_ADDITIONAL_CONTEXT,
                 "SLH-DSA (FIPS 205) with a context",
                 "    lib.Sign(session, data, mech.SLH_DSA(hedge=\"deterministic\"), key)\n");
// The same rows and default type as ML_DSA under the record's own name. Used for a single message
// the context is what counts; used as a mechanism for SLH-DSA it needs mechanism=CKM.SLH_DSA.
LL_CONTEXT_CLASS(k_sign_context, "SIGN_ADDITIONAL_CONTEXT", CKM_ML_DSA, context_fields,
                 CK_SIGN_ADDITIONAL_CONTEXT, "The context of a pure ML-DSA or SLH-DSA signature",
                 "    lib.SignMessage(session, mech.SIGN_ADDITIONAL_CONTEXT(b\"ctx\"), data)\n");
// The caller passes a digest, not the message: with "sha512" the data is 64 bytes long. The hash
// name goes into the signature's input, so it must be the function that really made the digest.
LL_CONTEXT_CLASS(k_hash_ml_dsa, "HASH_ML_DSA", CKM_HASH_ML_DSA, hash_context_fields,
                 CK_HASH_SIGN_ADDITIONAL_CONTEXT, "HashML-DSA: ML-DSA of a digest",
                 "    lib.Sign(session, digest, mech.HASH_ML_DSA(\"sha512\"), private_key)\n");
LL_CONTEXT_CLASS(k_hash_slh_dsa, "HASH_SLH_DSA", CKM_HASH_SLH_DSA, hash_context_fields,
                 CK_HASH_SIGN_ADDITIONAL_CONTEXT, "HashSLH-DSA: SLH-DSA of a digest",
                 "    lib.Sign(session, digest, mech.HASH_SLH_DSA(\"sha256\"), private_key)\n");
// As SIGN_ADDITIONAL_CONTEXT, but for the record that names a digest; the default type is the
// ML-DSA one and has to be replaced for SLH-DSA.
LL_CONTEXT_CLASS(k_hash_sign_context, "HASH_SIGN_ADDITIONAL_CONTEXT", CKM_HASH_ML_DSA,
                 hash_context_fields, CK_HASH_SIGN_ADDITIONAL_CONTEXT,
                 "The context of a pre-hashed ML-DSA or SLH-DSA signature",
                 "    mech.HASH_SIGN_ADDITIONAL_CONTEXT(\"sha256\", b\"ctx\")\n");

/* ---- 3.0: per-message parameters --------------------------------------------------------------- */

enum { GCM_MESSAGE_TAG_BITS = 2 };
// Rows 0 to 4: iv, tag, tag_bits, iv_fixed_bits, iv_generator. The record gives the tag no length
// in bytes, so row 1 derives it from row 2, the number in GCM_MESSAGE_TAG_BITS: 128 bits make a
// 16-byte buffer. LL_FILLED keeps that buffer present when `tag` is None, so the token has
// somewhere to write.
const LlField gcm_message_fields[] = {
    bytes("iv", O(CK_GCM_MESSAGE_PARAMS, pIv), O(CK_GCM_MESSAGE_PARAMS, ulIvLen),
          "the IV: its bytes, or its length for the token to generate (see iv_generator); "
          "reads what the record holds now")
        .req()
        .flag(LL_LENGTH_OK),
    F("tag", LlKind::bytes, O(CK_GCM_MESSAGE_PARAMS, pTag),
      "the tag: None when encrypting (the token writes it here), the tag to check when "
      "decrypting")
        .flag(LL_FILLED)
        .derive(LlDerive::bytes_of_bits, GCM_MESSAGE_TAG_BITS)
        .shown("None"),
    ulong("tag_bits", O(CK_GCM_MESSAGE_PARAMS, ulTagBits), "the tag's length in bits")
        .def(128, "128"),
    ulong("iv_fixed_bits", O(CK_GCM_MESSAGE_PARAMS, ulIvFixedBits),
          "how many leading bits of the IV the token keeps as given")
        .def(0, "0"),
    ulong("iv_generator", O(CK_GCM_MESSAGE_PARAMS, ivGenerator),
          "how the token makes the rest of the IV: 'none', 'counter', 'random', "
          "'counter_xor' (a CKG value)")
        .names(LlNames::generator)
        .def(CKG_NO_GENERATE, "'none'"),
};
// Type 0 and MSG alone: the mechanism was already given to MessageEncryptInit, and this object
// describes one message. In the example iv=12 reserves 12 bytes which the token fills at random;
// since iv_fixed_bits is 0, none of them is kept as given. The tag is not appended to the
// ciphertext as with AES_GCM, so `m.tag` has to be stored too.
LL_CLASS(k_gcm_message, "GCM_MESSAGE", sizeof(CK_GCM_MESSAGE_PARAMS), 0, MSG, gcm_message_fields,
         "The parameter of one AES-GCM message of the message-based functions:\n"
         "CK_GCM_MESSAGE_PARAMS.  The token writes the tag (and a generated IV) back; read\n"
         "them from `.tag` and `.iv` after the call.\n\n"
         "    lib.MessageEncryptInit(session, CKM.AES_GCM, key)\n"
         "    m = mech.GCM_MESSAGE(iv=12, iv_generator=\"random\")\n"
         "    ciphertext = lib.EncryptMessage(session, m, b\"header\", b\"data\")\n"
         "    m.iv, m.tag\n",
         nullptr);

// The MAC has a length member in bytes, so it works differently from the GCM tag: LL_LENGTH_OK
// lets an int give the length, and the default is that int, 16. When decrypting, the MAC's bytes
// are passed in the same place and their length follows from them.
const LlField ccm_message_fields[] = {
    bytes("nonce", O(CK_CCM_MESSAGE_PARAMS, pNonce), O(CK_CCM_MESSAGE_PARAMS, ulNonceLen),
          "the nonce: its bytes, or its length for the token to generate")
        .req()
        .flag(LL_LENGTH_OK),
    ulong("data_length", O(CK_CCM_MESSAGE_PARAMS, ulDataLen), "the message's length").req(),
    bytes("mac", O(CK_CCM_MESSAGE_PARAMS, pMAC), O(CK_CCM_MESSAGE_PARAMS, ulMACLen),
          "the MAC: its length when encrypting (the token writes it here), the MAC to check "
          "when decrypting")
        .flag(LL_LENGTH_OK)
        .def(16, "16"),
    ulong("nonce_fixed_bits", O(CK_CCM_MESSAGE_PARAMS, ulNonceFixedBits),
          "how many leading bits of the nonce the token keeps as given")
        .def(0, "0"),
    ulong("nonce_generator", O(CK_CCM_MESSAGE_PARAMS, nonceGenerator),
          "how the token makes the rest of the nonce (see GCM_MESSAGE.iv_generator)")
        .names(LlNames::generator)
        .def(CKG_NO_GENERATE, "'none'"),
};
// data_length has to be known before the message is processed, as in AES_CCM, but the additional
// data is not in the record: it is an argument of EncryptMessage, b"header" in the example.
LL_CLASS(k_ccm_message, "CCM_MESSAGE", sizeof(CK_CCM_MESSAGE_PARAMS), 0, MSG, ccm_message_fields,
         "The parameter of one AES-CCM message of the message-based functions:\n"
         "CK_CCM_MESSAGE_PARAMS.  `.mac` reads the MAC the token wrote.\n\n"
         "    m = mech.CCM_MESSAGE(os.urandom(12), len(data))\n"
         "    ciphertext = lib.EncryptMessage(session, m, b\"header\", data); m.mac\n",
         nullptr);

// The tag of Poly1305 is 16 bytes whatever the nonce or data, and the record has neither a length
// nor a bit count for it, so size(16) fixes it where GCM derives it. None still leaves a 16-byte
// buffer for the token to fill.
const LlField poly1305_message_fields[] = {
    bytes("nonce", O(CK_SALSA20_CHACHA20_POLY1305_MSG_PARAMS, pNonce),
          O(CK_SALSA20_CHACHA20_POLY1305_MSG_PARAMS, ulNonceLen),
          "the nonce: its bytes, or its length for the token to generate")
        .req()
        .flag(LL_LENGTH_OK),
    F("tag", LlKind::bytes, O(CK_SALSA20_CHACHA20_POLY1305_MSG_PARAMS, pTag),
      "the 16-byte tag: None when encrypting (the token writes it here), the tag to check "
      "when decrypting")
        .flag(LL_FILLED)
        .size(16)
        .shown("None"),
};
// One class covers both ciphers, since the cipher was chosen at the Init call. There is no
// generator row, so a nonce given as a length leaves the whole of it to the token.
LL_CLASS(k_poly1305_message, "CHACHA20_POLY1305_MESSAGE",
         sizeof(CK_SALSA20_CHACHA20_POLY1305_MSG_PARAMS), 0, MSG, poly1305_message_fields,
         "The parameter of one ChaCha20-Poly1305 (or Salsa20-Poly1305) message of the\n"
         "message-based functions: CK_SALSA20_CHACHA20_POLY1305_MSG_PARAMS.\n\n"
         "    m = mech.CHACHA20_POLY1305_MESSAGE(os.urandom(12))\n"
         "    ciphertext = lib.EncryptMessage(session, m, b\"\", data); m.tag\n",
         nullptr);

} // namespace

// The descriptors above have internal linkage, so this array is how they leave the file: a new
// class has no effect until its address is added here. The comments group the entries for the
// reader only and are no part of the data.
const LlRecordDesc *const ll_mech_classes[] = {
    &k_raw,
    /* ciphers */
    &k_aes_cbc, &k_aes_cbc_pad, &k_aes_ofb, &k_aes_cfb1, &k_aes_cfb8, &k_aes_cfb64, &k_aes_cfb128,
    &k_aes_cts, &k_camellia_cbc, &k_camellia_cbc_pad, &k_aria_cbc, &k_aria_cbc_pad, &k_des_cbc,
    &k_des_cbc_pad, &k_des3_cbc, &k_des3_cbc_pad, &k_aes_ctr, &k_camellia_ctr, &k_aes_gcm,
    &k_aes_ccm, &k_chacha20_poly1305, &k_salsa20_poly1305, &k_chacha20, &k_salsa20,
    &k_aes_key_wrap, &k_aes_key_wrap_pad, &k_aes_key_wrap_kwp, &k_aes_key_wrap_pkcs7,
    /* RSA, EC, DH */
    &k_rsa_oaep, &k_rsa_pss, &k_rsa_aes_key_wrap, &k_ecdh1, &k_ecdh2, &k_ecmqv,
    &k_ecdh_aes_key_wrap, &k_eddsa, &k_xeddsa, &k_dh_pkcs_derive, &k_x942_dh, &k_x942_hybrid,
    &k_x942_mqv,
    /* derivations */
    &k_hkdf_derive, &k_hkdf_data, &k_sp800_kdf, &k_sp800_feedback, &k_sp800_double,
    &k_sp800_iteration, &k_sp800_counter, &k_sp800_dkm, &k_derived_key, &k_extract,
    &k_concatenate_key, &k_string_data, &k_concatenate_data, &k_data_and_base, &k_xor_data,
    &k_des_ecb_data, &k_des3_ecb_data, &k_aes_ecb_data, &k_aes_cbc_data, &k_des_cbc_data,
    &k_des3_cbc_data, &k_pbkdf2, &k_kip,
    /* MACs */
    &k_mac_general, &k_aes_cmac_general, &k_aes_mac_general, &k_des3_cmac_general,
    &k_des3_mac_general, &k_sha1_hmac_general, &k_sha224_hmac_general, &k_sha256_hmac_general,
    &k_sha384_hmac_general, &k_sha512_hmac_general,
    /* TLS */
    &k_tls12_master, &k_tls12_master_dh, &k_tls_master, &k_tls_master_dh, &k_tls12_key_mat,
    &k_tls_key_mat, &k_tls12_ems, &k_tls_mac, &k_tls_kdf,
    /* 3.2 signatures, 3.0 messages */
    &k_ml_dsa, &k_slh_dsa, &k_sign_context, &k_hash_ml_dsa, &k_hash_slh_dsa, &k_hash_sign_context,
    &k_gcm_message, &k_ccm_message, &k_poly1305_message,
};
// The array has no null entry at the end, so a loop over it has to use this count, which follows
// the list by itself. It needs the array's full type and therefore stands in the same file, after
// it.
const size_t ll_mech_class_count = sizeof ll_mech_classes / sizeof ll_mech_classes[0];
