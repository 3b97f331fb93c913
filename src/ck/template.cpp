/* Attribute templates: host lists of (type, value) tuples <-> the attribute
 * block of src/core, whose value buffers the module owns and whose own
 * bookkeeping is all that reading back and freeing trust. */
#include "ck/ck.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr size_t CK_RECEIVE_ROOM = 20480; /* None for a byte or number value */
constexpr size_t CK_LOCAL_ROOM = CkAttributeSlot::LOCAL_ROOM;
using CkSlot = CkAttributeSlot;

/* How a value travels: the integer class splits into the one-byte CK_BBOOL
 * flags and the native CK_ULONG numbers. */
enum class Wire { none, bytes, flag, ulong, number, date };

Wire ck_wire(CK_ATTRIBUTE_TYPE type) {
    switch (type) {
    case CKA_LABEL: case CKA_APPLICATION: case CKA_VALUE: case CKA_ISSUER:
    case CKA_SERIAL_NUMBER: case CKA_SUBJECT: case CKA_ID: case CKA_ECDSA_PARAMS:
    case CKA_EC_POINT:
        return Wire::bytes;
    case CKA_TOKEN: case CKA_PRIVATE: case CKA_SENSITIVE: case CKA_ENCRYPT: case CKA_DECRYPT:
    case CKA_WRAP: case CKA_UNWRAP: case CKA_SIGN: case CKA_SIGN_RECOVER: case CKA_VERIFY:
    case CKA_VERIFY_RECOVER: case CKA_DERIVE: case CKA_EXTRACTABLE: case CKA_LOCAL:
    case CKA_NEVER_EXTRACTABLE: case CKA_ALWAYS_SENSITIVE: case CKA_MODIFIABLE:
        return Wire::flag;
    case CKA_CLASS: case CKA_CERTIFICATE_TYPE: case CKA_KEY_TYPE: case CKA_MODULUS_BITS:
    case CKA_VALUE_BITS: case CKA_VALUE_LEN:
        return Wire::ulong;
    case CKA_MODULUS: case CKA_PUBLIC_EXPONENT: case CKA_PRIVATE_EXPONENT: case CKA_PRIME_1:
    case CKA_PRIME_2: case CKA_EXPONENT_1: case CKA_EXPONENT_2: case CKA_COEFFICIENT:
    case CKA_PRIME: case CKA_SUBPRIME: case CKA_BASE:
        return Wire::number;
    case CKA_START_DATE: case CKA_END_DATE:
        return Wire::date;
    default:
        return Wire::none;
    }
}

CkName g_name_number_inst("__number__inst");
CkName g_name_bytes("__bytes__");

/* One item's conversion; `index` and the type go into the messages. */
class CkItem {
  public:
    CkItem(Py_ssize_t index, CkSlot &slot) : index_(index), slot_(slot) {}

    bool convert(PyObject *item, CK_ATTRIBUTE &record) {
        if (!PyTuple_Check(item) || PyTuple_Size(item) != 2) {
            ck_set_error(PyExc_TypeError, "Attribute must be a tuple of (type,value)");
            return false;
        }
        PyObject *type = PyTuple_GetItem(item, 0);
        PyObject *value = PyTuple_GetItem(item, 1);
        if (!PyLong_Check(type)) {
            ck_set_error(PyExc_TypeError, "Type of attribute %zd must be an integer", index_);
            return false;
        }
        if (!ck_ulong_from_host(type, &slot_.type)) {
            if (PyErr_ExceptionMatches(PyExc_OverflowError))
                ck_set_error(PyExc_OverflowError,
                             "Type of attribute %zd is out of range for a CK_ULONG", index_);
            return false;
        }
        wire_ = ck_wire(slot_.type);
        if (!(value == Py_None ? receiving_buffer() : given(value))) return false;
        record.type = slot_.type;
        record.pValue = slot_.data;
        record.ulValueLen = slot_.room;
        return true;
    }

  private:
    Py_ssize_t index_;
    CkSlot &slot_;
    Wire wire_ = Wire::none;

    const char *type_text() {
        text_ = ck_num_text(slot_.type);
        return text_.text;
    }
    CkNumText text_;

    void local(CK_ULONG room) {
        slot_.data = slot_.local;
        slot_.room = room;
    }

    bool receiving_buffer() {
        switch (wire_) {
        case Wire::bytes:
        case Wire::number:
            slot_.data = (CK_BYTE *)std::calloc(1, CK_RECEIVE_ROOM);
            if (!slot_.data) {
                ck_no_memory(wire_ == Wire::bytes
                                 ? "calloc(1,%zu): Can't allocate an attribute string buffer!"
                                 : "calloc(1,%zu): Can't allocate a number instance!",
                             CK_RECEIVE_ROOM);
                return false;
            }
            slot_.room = CK_RECEIVE_ROOM;
            return true;
        case Wire::flag: local(sizeof(CK_BBOOL)); return true;
        case Wire::ulong: local(sizeof(CK_ULONG)); return true;
        case Wire::date: local(sizeof(CK_DATE)); return true;
        case Wire::none: return true; /* no buffer: a length query */
        }
        return true;
    }

    bool given(PyObject *value) {
        switch (wire_) {
        case Wire::bytes: return bytes(value);
        case Wire::flag:
        case Wire::ulong: return integer(value);
        case Wire::number: return number(value);
        case Wire::date: return date(value);
        case Wire::none: break;
        }
        ck_set_error(g_cryptoki_exception, "Unsupported attribute type '%s'", type_text());
        return false;
    }

    /* The template's own copy: the provider may overwrite it when the value
     * serves as a receiving buffer, and the script's object stays as it was. */
    bool copy(const void *src, size_t len) {
        if (len <= CK_LOCAL_ROOM) {
            slot_.data = slot_.local;
        } else {
            slot_.data = (CK_BYTE *)std::calloc(1, len);
            if (!slot_.data) {
                ck_no_memory("Can't allocate %zu bytes for attribute %zd (type %s)", len,
                             index_, type_text());
                return false;
            }
        }
        if (len) std::memcpy(slot_.data, src, len);
        slot_.room = (CK_ULONG)len;
        return true;
    }

    bool bytes(PyObject *value) {
        if (PyBytes_Check(value))
            return copy(PyBytes_AsString(value), (size_t)PyBytes_Size(value));
        if (PyUnicode_Check(value)) {
            Py_ssize_t len = 0;
            const char *text = PyUnicode_AsUTF8AndSize(value, &len);
            if (!text) ck_redact_text_error(); /* the value may be a secret */
            return text && copy(text, (size_t)len);
        }
        if (PyObject_CheckBuffer(value)) {
            Py_buffer view;
            if (PyObject_GetBuffer(value, &view, PyBUF_SIMPLE) < 0) return false;
            bool ok = copy(view.buf, (size_t)view.len);
            PyBuffer_Release(&view);
            return ok;
        }
        ck_set_error(PyExc_TypeError, "Value for attribute %zd (type %s) must be a string or None",
                     index_, type_text());
        return false;
    }

    bool integer(PyObject *value) {
        if (!PyLong_Check(value)) {
            ck_set_error(PyExc_TypeError,
                         "Value for attribute %zd (type %s) must be an integer or None", index_,
                         type_text());
            return false;
        }
        if (wire_ == Wire::flag) {
            /* Any non-zero int is true; read from the int itself, so a
             * subclass's __bool__ never runs. */
            int overflow = 0;
            long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
            local(sizeof(CK_BBOOL));
            slot_.local[0] = (overflow || v != 0) ? 1 : 0;
            return true;
        }
        CK_ULONG v;
        if (!ck_ulong_from_host(value, &v)) {
            if (PyErr_ExceptionMatches(PyExc_OverflowError))
                ck_set_error(PyExc_OverflowError,
                             "Value for attribute %zd (type %s) is out of range for a CK_ULONG",
                             index_, type_text());
            return false;
        }
        local(sizeof v);
        std::memcpy(slot_.local, &v, sizeof v);
        return true;
    }

    /* A missing attribute is the non-number answer; any other failure of the
     * lookup is the script's own exception. */
    bool lookup(PyObject *value, CkName &name, PyRef &out) {
        PyObject *key = name.get();
        if (!key) return false;
        out.reset(PyObject_GetAttr(value, key));
        if (out) return true;
        if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
            PyErr_Clear();
            ck_set_error(PyExc_TypeError, "Attribute value must be a number instance or None");
        }
        return false;
    }

    /* Out through the bytes form; an object that only claims to be a number
     * is refused rather than sent as some bytes of our guessing. */
    bool number(PyObject *value) {
        PyRef mark, method;
        if (!lookup(value, g_name_number_inst, mark)) return false;
        if (!lookup(value, g_name_bytes, method)) return false;
        PyRef raw(PyObject_CallNoArgs(method.get()));
        if (!raw) return false;
        if (!PyBytes_Check(raw.get())) {
            ck_set_error(PyExc_TypeError,
                         "__bytes__ of the value of attribute %zd (type %s) must return bytes",
                         index_, type_text());
            return false;
        }
        return copy(PyBytes_AsString(raw.get()), (size_t)PyBytes_Size(raw.get()));
    }

    /* Each field in decimal, most significant first; the leading character
     * carries the whole quotient (mod 256), so fields beyond their width
     * come back as the same number as long as that stays below 256. */
    bool date(PyObject *value) {
        unsigned field[3];
        bool ok = PyTuple_Check(value) && PyTuple_Size(value) == 3;
        for (Py_ssize_t k = 0; ok && k < 3; ++k) {
            PyObject *item = PyTuple_GetItem(value, k);
            int overflow = 0;
            long v = PyLong_Check(item) ? PyLong_AsLongAndOverflow(item, &overflow) : 0;
            ok = PyLong_Check(item) && !overflow && v >= INT_MIN && v <= INT_MAX;
            field[k] = (unsigned)(int)v;
        }
        if (!ok) {
            ck_set_error(PyExc_TypeError,
                         "Value for attribute %zd (type %s) must be a tuple of (yyyy,mm,dd) or None",
                         index_, type_text());
            return false;
        }
        local(sizeof(CK_DATE));
        CK_BYTE *c = slot_.local;
        const unsigned year = field[0], month = field[1], day = field[2];
        c[0] = (CK_BYTE)(0x30 + year / 1000);
        c[1] = (CK_BYTE)(0x30 + (year / 100) % 10);
        c[2] = (CK_BYTE)(0x30 + (year / 10) % 10);
        c[3] = (CK_BYTE)(0x30 + year % 10);
        c[4] = (CK_BYTE)(0x30 + month / 10);
        c[5] = (CK_BYTE)(0x30 + month % 10);
        c[6] = (CK_BYTE)(0x30 + day / 10);
        c[7] = (CK_BYTE)(0x30 + day % 10);
        return true;
    }
};

/* An integer from the bytes the provider reported writing, never from bytes
 * it left alone. */
PyObject *ck_integer_value(Py_ssize_t index, const CkSlot &slot, CK_ULONG reported) {
    CK_ULONG v;
    if (reported == 0) Py_RETURN_NONE;
    if (reported == 1) {
        v = slot.data[0];
    } else if (reported == 2) {
        uint16_t u;
        std::memcpy(&u, slot.data, sizeof u);
        v = u;
    } else if (reported == 4) {
        uint32_t u;
        std::memcpy(&u, slot.data, sizeof u);
        v = u;
    } else if (reported == sizeof(CK_ULONG)) {
        std::memcpy(&v, slot.data, sizeof v);
    } else {
        return ck_set_error(g_cryptoki_exception,
                            "Attribute %zd (type %s) has an integer value of %s bytes", index,
                            ck_num_text(slot.type).text, ck_num_text(reported).text);
    }
    return ck_ulong_to_host(v);
}

PyObject *ck_date_value(const CkSlot &slot) {
    const CK_BYTE *c = slot.data;
    long year = 1000L * c[0] + 100L * c[1] + 10L * c[2] + c[3] - 53328;
    long month = 10L * c[4] + c[5] - 528;
    long day = 10L * c[6] + c[7] - 528;
    PyRef y(PyLong_FromLong(year)), m(PyLong_FromLong(month)), d(PyLong_FromLong(day));
    if (!y || !m || !d) return nullptr;
    return PyTuple_Pack(3, y.get(), m.get(), d.get());
}

PyObject *ck_value(Py_ssize_t index, const CkSlot &slot, CK_ULONG reported) {
    if (reported == CK_UNAVAILABLE_INFORMATION || !slot.data) Py_RETURN_NONE;
    if (reported > slot.room) /* GetAttributeValue is the one reader of templates */
        return ck_set_error(g_cryptoki_exception,
                            "GetAttributeValue reported %s bytes for a buffer of %s bytes "
                            "(attribute %zd, type %s)",
                            ck_num_text(reported).text, ck_num_text(slot.room).text, index,
                            ck_num_text(slot.type).text);
    switch (ck_wire(slot.type)) {
    case Wire::bytes:
        return PyBytes_FromStringAndSize((const char *)slot.data, (Py_ssize_t)reported);
    case Wire::flag:
    case Wire::ulong:
        return ck_integer_value(index, slot, reported);
    case Wire::number: {
        PyRef raw(PyBytes_FromStringAndSize((const char *)slot.data, (Py_ssize_t)reported));
        if (!raw) return nullptr;
        PyObject *n =
            g_number_class ? PyObject_CallFunctionObjArgs(g_number_class, raw.get(), nullptr)
                           : nullptr;
        if (!n)
            ck_set_error(g_cryptoki_exception,
                         "Can't convert attribute %zd (type %s) to a number instance", index,
                         ck_num_text(slot.type).text);
        return n;
    }
    case Wire::date:
        /* An empty date (SoftHSM2's default on every key and certificate)
         * is no date: the eight zero bytes of the buffer were never written. */
        if (reported == 0) Py_RETURN_NONE;
        return ck_date_value(slot);
    case Wire::none:
        break;
    }
    return ck_set_error(g_cryptoki_exception, "Unsupported attribute type '%s'",
                        ck_num_text(slot.type).text);
}

} // namespace

bool CkTemplate::convert(PyObject *tmpl) {
    block.release();
    count = (tmpl != Py_None && PyList_Check(tmpl)) ? (CK_ULONG)PyList_Size(tmpl) : 0;
    if (tmpl == Py_None) return true;
    if (!PyList_Check(tmpl)) {
        ck_set_error(PyExc_TypeError, "Template must be an attribute list");
        return false;
    }
    Py_ssize_t n = PyList_Size(tmpl);
    if (!block.allocate((size_t)n)) {
        ck_no_memory("Can't allocate attribute list");
        return false;
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        /* A value's hooks (__bytes__, a buffer, an attribute lookup) may run
         * script code that edits the list: hold the item, and refuse a list
         * that shrank under us rather than hand the provider fewer records
         * than the count it will be told. */
        PyObject *item = PyList_GetItem(tmpl, i);
        if (!item) {
            PyErr_Clear();
            ck_set_error(PyExc_RuntimeError, "Template changed during its conversion");
        }
        PyRef held(item ? Py_NewRef(item) : nullptr);
        CkItem convert(i, block.slot((size_t)i));
        if (!held || !convert.convert(held.get(), block.records()[i])) {
            block.release();
            return false;
        }
    }
    return true;
}

PyObject *ck_template_to_list(const CkTemplate &t) {
    CK_ULONG count = t.count < t.block.count() ? t.count : t.block.count();
    PyRef list(PyList_New((Py_ssize_t)count));
    if (!list)
        return ck_no_memory("PyList_New(%s): can't allocate attribute list",
                            ck_num_text(count).text);
    for (CK_ULONG i = 0; i < count; ++i) {
        const CkSlot &slot = t.block.slot(i);
        PyRef type(ck_ulong_to_host(slot.type));
        if (!type) return nullptr;
        PyRef value(ck_value((Py_ssize_t)i, slot, t.array()[i].ulValueLen));
        if (!value) return nullptr;
        PyObject *pair = PyTuple_Pack(2, type.get(), value.get());
        if (!pair) return ck_no_memory("PyTuple_New: can't allocate an attribute");
        if (PyList_SetItem(list.get(), (Py_ssize_t)i, pair) < 0)
            return ck_set_error(PyExc_SystemError, "PyList_SetItem: can't set a template attribute");
    }
    return list.release();
}
