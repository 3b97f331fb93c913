/* The module tarnel.lowlevel: multi-phase start-up, its state, and the
 * hooks it needs from the interpreter and the process. */
#include "lowlevel/lowlevel.h"

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace {

PyObject *g_module = nullptr; /* borrowed: the one module object of the process */

// Handlers given to pthread_atfork cannot be taken back, so this stays true for the life of the
// process, even when the module is freed and loaded again.
std::atomic<bool> g_fork_hook{false};

#if !defined(_WIN32)
// The images are put in order first; the new generation number then lets anything that noted the
// old one see that it now runs in a child.
void ll_after_fork_in_child() {
    ll_images_after_fork_in_child();
    ll_fork_generation.fetch_add(1);
}
#endif

/* atexit: from here on the interpreter is shutting down (see ll_exiting). */
PyObject *ll_note_exit(PyObject *, PyObject *) {
    ll_exiting.store(true);
    Py_RETURN_NONE;
}

// The function object keeps a pointer to this definition, so it must be static.
PyMethodDef ll_exit_def = {"_note_exit", ll_note_exit, METH_NOARGS, nullptr};

int ll_register_exit(PyObject *module) {
    PyRef atexit(PyImport_ImportModule("atexit"));
    if (!atexit) return -1;
    PyRef hook(PyCFunction_NewEx(&ll_exit_def, module, nullptr));
    if (!hook) return -1;
    PyRef done(PyObject_CallMethod(atexit.get(), "register", "O", hook.get()));
    return done ? 0 : -1;
}

// Runs once for a new module object. A failing step returns with g_module still null, so a later
// import may try again.
int ll_exec(PyObject *module) {
    if (g_module) {
        PyErr_SetString(PyExc_ImportError,
                        "tarnel.lowlevel is already loaded in this process");
        return -1;
    }
    LlState *state = (LlState *)PyModule_GetState(module);
    if (ll_errors_init(module, state) < 0 || ll_records_init(module, state) < 0 ||
        ll_library_init(module, state) < 0 || ll_mechanisms_init(module, state) < 0 ||
        ll_templates_init(module, state) < 0 || ll_template_functions_init(module) < 0 ||
        ll_install_constants(module) < 0 || ll_object_base_init(module) < 0 ||
        ll_register_exit(module) < 0)
        return -1;
#if !defined(_WIN32)
    // The exchange succeeds for one caller only; a second registration would run the handlers
    // twice at each fork.
    bool expected = false;
    if (g_fork_hook.compare_exchange_strong(expected, true))
        pthread_atfork(ll_images_before_fork, ll_images_after_fork_in_parent,
                       ll_after_fork_in_child);
#endif
    // Set last, so ll_state() gives null throughout the steps above, which is why they are handed
    // the module or state.
    g_module = module;
    return 0;
}

// Each reference held in the state has to be listed both here and in ll_clear: missing here, the
// collector cannot see a cycle through it; missing there, it leaks.
int ll_traverse(PyObject *module, visitproc visit, void *arg) {
    LlState *s = (LlState *)PyModule_GetState(module);
    if (!s) return 0;
    Py_VISIT(s->library_type);
    Py_VISIT(s->info_type);
    Py_VISIT(s->slot_info_type);
    Py_VISIT(s->token_info_type);
    Py_VISIT(s->session_info_type);
    Py_VISIT(s->mechanism_info_type);
    Py_VISIT(s->interface_type);
    Py_VISIT(s->cryptoki_exception);
    Py_VISIT(s->code_classes);
    Py_VISIT(s->sensitive);
    Py_VISIT(s->invalid);
    Py_VISIT(s->unavailable);
    Py_VISIT(s->infinite);
    Py_VISIT(s->date_type);
    Py_VISIT(s->mech_base);
    Py_VISIT(s->mech_types);
    return 0;
}

int ll_clear(PyObject *module) {
    LlState *s = (LlState *)PyModule_GetState(module);
    if (!s) return 0;
    Py_CLEAR(s->library_type);
    Py_CLEAR(s->info_type);
    Py_CLEAR(s->slot_info_type);
    Py_CLEAR(s->token_info_type);
    Py_CLEAR(s->session_info_type);
    Py_CLEAR(s->mechanism_info_type);
    Py_CLEAR(s->interface_type);
    Py_CLEAR(s->cryptoki_exception);
    Py_CLEAR(s->code_classes);
    Py_CLEAR(s->sensitive);
    Py_CLEAR(s->invalid);
    Py_CLEAR(s->unavailable);
    Py_CLEAR(s->infinite);
    Py_CLEAR(s->date_type);
    Py_CLEAR(s->mech_base);
    Py_CLEAR(s->mech_types);
    return 0;
}

// The comparison matters for a second module that ll_exec refused: freeing it must not forget the
// first one, which is still in use.
void ll_free(void *module) {
    ll_clear((PyObject *)module);
    if (g_module == module) g_module = nullptr;
}

PyModuleDef_Slot ll_slots[] = {{Py_mod_exec, (void *)ll_exec}, {0, nullptr}};

PyModuleDef ll_module = {
    PyModuleDef_HEAD_INIT,
    "tarnel.lowlevel",
    "Every function of PKCS#11 3.2 on Library objects, several providers at once,\n"
    "typed mechanisms and attributes, the interpreter lock released around\n"
    "provider calls.  Methods bear the standard's names without C_.",
    sizeof(LlState),
    nullptr,
    ll_slots,
    ll_traverse,
    ll_clear,
    ll_free,
};

} // namespace

std::atomic<unsigned long> ll_fork_generation{0};
std::atomic<bool> ll_exiting{false};

// Null before start-up has finished and after the module is freed, so callers have to allow for
// it.
LlState *ll_state() { return g_module ? (LlState *)PyModule_GetState(g_module) : nullptr; }

// Works for types created with their module; for others CPython returns null with an exception
// set.
LlState *ll_state_of(PyTypeObject *type) { return (LlState *)PyType_GetModuleState(type); }

// Hands back the definition only; the import machinery then creates the module and runs ll_exec
// through the slots.
extern "C" CK_EXPORT PyObject *PyInit_lowlevel(void) { return PyModuleDef_Init(&ll_module); }
