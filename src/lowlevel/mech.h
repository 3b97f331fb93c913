/* tarnel.mech: mechanism parameters as objects that own their record.
 *
 * Every class is one descriptor: its record's size, its default mechanism
 * type, and one row per field (where it lives in the record, what kind of
 * value it is, its default).  One constructor, one getter, one repr and one
 * record builder read the rows; a record with a shape of its own adds a
 * `finish` step for what crosses fields.
 *
 * An object's memory is one zero-filled block: the record at its start, then
 * every buffer the record points to.  The object never changes it after
 * construction and never frees it before the object goes, so a provider may
 * keep the pointer past Init and write into it while a call runs without the
 * interpreter lock; the session keeps the object alive until the operation
 * ends.  Reading goes by the object's own account of each buffer (where it
 * is, how large), never past it, whatever length the provider wrote back. */
#ifndef LL_MECH_H
#define LL_MECH_H

#include "lowlevel/lowlevel.h"
#include "cryptoki/constants.h"
#include "cryptoki/mechanism_params.h"

#include <cstddef>
#include <cstdint>

enum class LlKind : unsigned char {
    ulong,        /* CK_ULONG at `at`: types, handles, lengths, flags */
    bbool,        /* CK_BBOOL at `at` */
    bytes,        /* a buffer: its pointer at `at`, its length at `len` */
    inline_bytes, /* CK_BYTE[size] at `at` */
    whole,        /* the parameter is these bytes themselves, no record */
    constant,     /* CK_ULONG at `at`, always `value`: no argument, not shown */
    record,       /* pointer at `at` to the record of an object of class `sub` */
    mechanism,    /* pointer at `at` to a CK_MECHANISM: an int or a tarnel.mech object */
    out_record,   /* pointer at `at` to `size` zeroed bytes the provider fills */
    version,      /* CK_VERSION at `at` (in an out_record), read as (major, minor) */
    data_params,  /* CK_PRF_DATA_PARAM array: pointer at `at`, count at `len` */
    derived_keys, /* CK_DERIVED_KEY array: pointer at `at`, count at `len` */
    attributes,   /* CK_ATTRIBUTE array: pointer at `at`, count at `len` */
};

/* How a str given for a CK_ULONG field reads: a digest's name (hash="sha256")
 * for a digest, its MGF1, its key derivation function or its PBKDF2
 * function; or a word of a small list (hedge="required"). */
enum class LlNames : unsigned char { none, hash, mgf, kdf, prf, hedge, side, generator };

/* A default that depends on another field, or a buffer sized by one. */
enum class LlDerive : unsigned char {
    none,
    mgf_of_hash,    /* MGF1 with the digest of field `from` */
    length_of_hash, /* the digest length of field `from` (a PSS salt) */
    bytes_of_bits,  /* a buffer of ceil(field `from` / 8) bytes (a GCM tag) */
};

enum : unsigned {
    LL_REQUIRED = 1u << 0,  /* no default */
    LL_OPTIONAL = 1u << 1,  /* None allowed: a null pointer, read back as None */
    LL_SECRET = 1u << 2,    /* never shown in a repr */
    LL_OUT = 1u << 3,       /* written by the provider: no argument, read only */
    LL_LENGTH_OK = 1u << 4, /* an int n gives n zero bytes for the provider to fill */
    LL_LEN_BITS = 1u << 5,  /* the length member counts bits */
    LL_TEXT = 1u << 6,      /* a str is taken as its UTF-8 bytes */
    LL_ZERO_NONE = 1u << 7, /* 0 reads as None (a handle not yet written) */
    LL_HEX = 1u << 9,       /* a type: shown in hex */
    LL_FILLED = 1u << 8,    /* None (the default) gives zero bytes of the field's size for
                               the provider to fill (a tag it computes) */
};

struct LlRecordDesc;

struct LlField {
    const char *name;
    LlKind kind;
    unsigned flags;
    uint16_t at;       /* offset of the member, in the record or in out_record `base` */
    int16_t len = -1;  /* offset of its length or count member, same place; -1: none */
    int16_t bits = -1; /* offset of a second member with the length in bits (GCM) */
    int8_t base = -1;  /* index of the out_record field it lives in; -1: the record */
    int8_t from = -1;  /* the field a derived default or size reads */
    LlDerive derive = LlDerive::none;
    LlNames names = LlNames::none;
    CK_ULONG value = 0; /* the default (ulong, bbool; bytes: the zeroed room when
                           omitted), or the constant */
    size_t size = 0;    /* exact byte size (inline_bytes, and bytes or whole when > 0),
                           room of an out_record */
    const char *shown_default = nullptr; /* in the signature; null when required */
    const char *doc = nullptr;
    const LlRecordDesc *sub = nullptr; /* record: the class of the sub-record */
};

enum : unsigned {
    LL_USE_MECHANISM = 1u << 0, /* a mechanism's parameter */
    LL_USE_MESSAGE = 1u << 1,   /* a message function's parameter */
    LL_USE_DATA_PARAM = 1u << 2, /* an item of SP800-108 data parameters */
    LL_USE_DERIVED_KEY = 1u << 3, /* an item of SP800-108 additional keys */
    LL_TYPE_FIRST = 1u << 4,    /* the mechanism type is the first argument, required (Raw) */
};

struct LlMech;

struct LlRecordDesc {
    const char *name;              /* the class's qualified name, "tarnel.mech.AES_GCM" */
    size_t size;                   /* of the record; 0 when the parameter is `whole` bytes */
    CK_MECHANISM_TYPE mechanism;   /* the default type, 0: always given (a data
                                      parameter: its CK_PRF_DATA_TYPE) */
    unsigned use;
    const LlField *fields;
    int count;
    const char *doc;
    /* Rules across fields, once every field is in the block; false with
     * the exception set.  `given` holds each field's argument or null. */
    bool (*finish)(LlMech *self, PyObject *const *given) = nullptr;
};

constexpr int LL_MAX_FIELDS = 16;

/* What the object knows of one field, trusted over what the record says. */
struct LlSlot {
    size_t offset;  /* of its buffer or region in the block */
    CK_ULONG room;  /* bytes the buffer holds */
    bool absent;    /* None: no buffer */
    PyObject *ref;  /* owned: the object the record points into, or what was given */
};

struct LlMech {
    PyObject_VAR_HEAD
    const LlRecordDesc *desc;
    CK_MECHANISM_TYPE mechanism;
    CK_BYTE *block;      /* the record at its start, then the buffers */
    size_t block_size;
    bool null_parameter; /* the provider gets a null pointer and length 0 */
    LlTemplate *attributes; /* owned: the template of an `attributes` field */
    PyObject *weakrefs;     /* an operation's owner may be watched by weakref */
    LlSlot slot[1];         /* one per field */

    /* What the provider is given. */
    CK_VOID_PTR parameter() const;
    CK_ULONG parameter_length() const;
};

/* The classes, in the order the module publishes them. */
extern const LlRecordDesc *const ll_mech_classes[];
extern const size_t ll_mech_class_count;

/* `obj` as a tarnel.mech object, or null. */
LlMech *ll_mech_cast(PyObject *obj);

/* Where field i lives in the block (its member, for writing and reading). */
CK_BYTE *ll_mech_member(LlMech *self, int i);
/* The offset of field i's own buffer or region in the block. */
inline CK_BYTE *ll_mech_buffer(LlMech *self, int i) { return self->block + self->slot[i].offset; }

#endif /* LL_MECH_H */
