/* What each attribute type of the standard holds, so a template value is
 * converted by its attribute rather than by the Python type it happens to
 * have, and a value read back comes out as what it means. */
#ifndef LL_ATTRIBUTE_KINDS_H
#define LL_ATTRIBUTE_KINDS_H

#include "lowlevel/lowlevel.h"

enum class LlKind : unsigned char {
    unknown,    /* not in the standard (vendor types): sent by the value's type, read as bytes */
    bytes,      /* byte array: DER, IDs, key values */
    boolean,    /* CK_BBOOL, one byte */
    ulong,      /* a native CK_ULONG: classes, types, sizes, flags */
    text,       /* UTF-8 (the standard's RFC 2279 strings) */
    date,       /* CK_DATE, "YYYYMMDD"; empty when not set */
    bigint,     /* unsigned, big-endian, most significant byte first */
    attributes, /* an array of CK_ATTRIBUTE: a nested template */
    mechanisms, /* an array of CK_MECHANISM_TYPE */
    ulongs,     /* an array of CK_ULONG */
    version,    /* CK_VERSION, two bytes */
};

struct LlAttributeRow {
    CK_ATTRIBUTE_TYPE type;
    LlKind kind;
    const char *name; /* "CKA_LABEL": the standard's preferred name */
};

/* The row of `type`, or null when the standard does not define it. */
const LlAttributeRow *ll_attribute_row(CK_ATTRIBUTE_TYPE type);

inline LlKind ll_attribute_kind(CK_ATTRIBUTE_TYPE type) {
    const LlAttributeRow *row = ll_attribute_row(type);
    return row ? row->kind : LlKind::unknown;
}

/* The length of a value of a fixed-size kind; 0 for the kinds of variable length. */
constexpr size_t ll_kind_size(LlKind kind) {
    switch (kind) {
    case LlKind::boolean: return sizeof(CK_BBOOL);
    case LlKind::ulong: return sizeof(CK_ULONG);
    case LlKind::date: return sizeof(CK_DATE);
    case LlKind::version: return sizeof(CK_VERSION);
    default: return 0;
    }
}

/* "CKA_LABEL", or "attribute 0x80000001" for a type the standard does not
 * name; written into `buffer`, which it returns. */
const char *ll_attribute_name(CK_ATTRIBUTE_TYPE type, char (&buffer)[40]);

/* datetime.date, borrowed: imported when a date is first met, so that
 * importing the module does not import datetime. */
PyObject *ll_date_type();

#endif /* LL_ATTRIBUTE_KINDS_H */
