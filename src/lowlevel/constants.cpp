/* The constants of PKCS#11 3.2 for Python: the module attribute _constants,
 * a dict prefix -> dict name -> int (the provider's unsigned CK_ULONG), in
 * the order of the table in cryptoki/constants.h.  tarnel.constants makes
 * one namespace of each; the rows keep the preferred name of a value first
 * for its reverse lookup. */
#include "lowlevel/lowlevel.h"

#include "cryptoki/constants.h"

namespace {

struct LlConstant {
    const char *name;
    CK_ULONG value;
};

struct LlNamespace {
    const char *prefix;
    const LlConstant *rows;
    size_t count;
};

#define LL_CONSTANT(name, value, ...) {#name, value},
#define LL_ROWS(prefix) const LlConstant ll_rows_##prefix[] = {CK_CONSTANTS_##prefix(LL_CONSTANT)};
CK_NAMESPACES(LL_ROWS)
#undef LL_ROWS
#undef LL_CONSTANT

#define LL_NAMESPACE(prefix) \
    {#prefix, ll_rows_##prefix, sizeof ll_rows_##prefix / sizeof ll_rows_##prefix[0]},
const LlNamespace ll_namespaces[] = {CK_NAMESPACES(LL_NAMESPACE)};
#undef LL_NAMESPACE

/* Interned names: the namespaces use these dicts for attribute lookups. */
PyObject *ll_namespace_dict(const LlNamespace &space) {
    PyRef dict(PyDict_New());
    if (!dict) return nullptr;
    for (size_t i = 0; i < space.count; ++i) {
        PyRef name(PyUnicode_InternFromString(space.rows[i].name));
        if (!name) return nullptr;
        PyRef value(PyLong_FromUnsignedLong(space.rows[i].value));
        if (!value || PyDict_SetItem(dict.get(), name.get(), value.get()) < 0) return nullptr;
    }
    return dict.release();
}

} // namespace

int ll_install_constants(PyObject *module) {
    PyRef all(PyDict_New());
    if (!all) return -1;
    for (const LlNamespace &space : ll_namespaces) {
        PyRef names(ll_namespace_dict(space));
        if (!names || PyDict_SetItemString(all.get(), space.prefix, names.get()) < 0) return -1;
    }
    return PyModule_AddObjectRef(module, "_constants", all.get());
}
