/* Mechanism dictionaries -> CK_MECHANISM records.  Only mechanisms without a
 * parameter are supported, and of those a fixed set. */
#include "ck/ck.h"

static bool ck_mechanism_supported(CK_MECHANISM_TYPE type) {
    switch (type) {
    case CKM_RSA_PKCS_KEY_PAIR_GEN:
    case CKM_RSA_PKCS:
    case CKM_RSA_9796:
    case CKM_RSA_X_509:
    case CKM_MD2_RSA_PKCS:
    case CKM_MD5_RSA_PKCS:
    case CKM_SHA1_RSA_PKCS:
    case CKM_DSA_KEY_PAIR_GEN:
    case CKM_DSA:
    case CKM_DSA_SHA1:
    case CKM_DES_KEY_GEN:
    case CKM_FORTEZZA_TIMESTAMP:
    case CKM_ECDSA:
        return true;
    default:
        return false;
    }
}

/* The type named by the dictionary, or 0 with the exception set. */
static int ck_mechanism_type(PyObject *obj, CK_MECHANISM_TYPE *type) {
    if (!PyDict_Check(obj)) {
        ck_set_error(PyExc_TypeError, "Mechanism must be a dictionary");
        return 0;
    }
    static CkName mechanism_key("mechanism");
    PyObject *key = mechanism_key.get();
    if (!key) return 0;
    /* The dictionary's own lookup: no __getitem__ or __missing__ of a
     * subclass runs, and it raises nothing of its own. */
    PyObject *borrowed = PyDict_GetItem(obj, key);
    if (!borrowed) {
        ck_set_error(PyExc_KeyError, "Can't find mechanism type");
        return 0;
    }
    /* Held while converting: an __index__ that empties the dictionary must
     * not free the value under us. */
    PyRef value(Py_NewRef(borrowed));
    CK_ULONG v;
    if (!ck_ulong_from_host(value.get(), &v)) {
        /* Whatever the host cannot take is no mechanism type either. */
        PyErr_Clear();
        v = (CK_ULONG)-1;
    } else if (ck_mechanism_supported(v)) {
        *type = v;
        return 1;
    }
    ck_set_error(g_cryptoki_exception, "Unsupported mechanism type '%s'", ck_num_text(v).text);
    return 0;
}

int ck_mechanism_from_dict(PyObject *obj, void *out) {
    CkMechanism *mechanism = (CkMechanism *)out;
    ck_mechanism_free(*mechanism);
    CK_MECHANISM_TYPE type;
    if (!ck_mechanism_type(obj, &type)) return 0;
    /* No parameter: a null pointer and length 0. */
    mechanism->storage = CK_MECHANISM{type, nullptr, 0};
    mechanism->record = &mechanism->storage;
    return 1;
}

void ck_mechanism_free(CkMechanism &mechanism) {
    mechanism.record = nullptr;
    mechanism.storage = CK_MECHANISM{};
}
