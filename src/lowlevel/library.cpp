/* The Library type: loading a provider, its interfaces and function list,
 * initialisation and the locking that follows from it, the sessions it
 * opened, and entering a call. */
#include "lowlevel/lowlevel.h"
#include "lowlevel/method_docs.h"

#include <cstddef>
#include <new>

#include "core/loader.h"
#include "structmember.h"

const char *const ll_function_names[LL_FUNCTION_COUNT] = {
#define LL_FUNCTION_NAME(name, params) "C_" #name,
    CK_ALL_FUNCTIONS(LL_FUNCTION_NAME)
#undef LL_FUNCTION_NAME
};

namespace {

/* Where each function's member sits in a 3.2 list. */
const size_t ll_member_offsets[LL_FUNCTION_COUNT] = {
#define LL_MEMBER_OFFSET(name, params) offsetof(CK_FUNCTION_LIST_3_2, C_##name),
    CK_ALL_FUNCTIONS(LL_MEMBER_OFFSET)
#undef LL_MEMBER_OFFSET
};

constexpr int LL_MEMBERS_2_40 = LL_GetInterfaceList;  /* the first member of 3.0 */
constexpr int LL_MEMBERS_3_0 = LL_EncapsulateKey;     /* the first member of 3.2 */

void *ll_member(const CK_FUNCTION_LIST_3_2 &f, int index) {
    void *p;
    std::memcpy(&p, (const char *)&f + ll_member_offsets[index], sizeof p);
    return p;
}

/* ---- the images loaded, one record each ---------------------------------------
 * Keyed by loader handle: every Library of one path reaches one provider, so
 * they share its serial lock, the locks of sessions none of them opened and
 * its gate, and one that finds the provider initialised by another learns how. */
LlImage *g_images = nullptr;
std::mutex g_images_mutex;

LlImage *ll_image_acquire(void *handle) {
    std::lock_guard<std::mutex> hold(g_images_mutex);
    for (LlImage *i = g_images; i; i = i->next)
        if (i->handle == handle) {
            ++i->users;
            return i;
        }
    LlImage *image = new (std::nothrow) LlImage;
    if (!image) return nullptr;
    image->handle = handle;
    image->users = 1;
    image->initialized_as = -1;
    image->next = g_images;
    g_images = image;
    return image;
}

void ll_image_release(LlImage *image) {
    std::lock_guard<std::mutex> hold(g_images_mutex);
    if (--image->users > 0) return;
    for (LlImage **p = &g_images; *p; p = &(*p)->next)
        if (*p == image) {
            *p = image->next;
            break;
        }
    delete image;
}

} // namespace

void ll_images_before_fork() { g_images_mutex.lock(); }

void ll_images_after_fork_in_parent() { g_images_mutex.unlock(); }

/* New objects in the old ones' storage: their owners are gone, and a
 * mutex another thread held can be neither unlocked nor destroyed here. */
void ll_images_after_fork_in_child() {
    for (LlImage *i = g_images; i; i = i->next) {
        new (&i->serial) std::recursive_mutex;
        for (std::recursive_mutex &m : i->strays) new (&m) std::recursive_mutex;
        new (&i->gate) LlGate;
    }
    g_images_mutex.unlock(); /* this thread took it before the fork */
}

namespace {

/* ---- notifications -----------------------------------------------------------
 * The provider holds a record's number, never an address: a notification
 * that comes late finds nothing, or at worst nothing freed.  The list is
 * read and written with the interpreter lock held. */
struct LlNotified {
    LlNotified *next;
    LlSession *session;
};
LlNotified *g_notified = nullptr;
uintptr_t g_session_numbers = 0;

CK_RV CK_CALL ll_notify(CK_SESSION_HANDLE handle, CK_NOTIFICATION event, CK_VOID_PTR application) {
    if (!application) return CKR_OK;
    PyGILState_STATE gil = PyGILState_Ensure();
    LlNotified *n = g_notified;
    while (n && n->session->number != (uintptr_t)application) n = n->next;
    if (n && n->session->notify) {
        PyRef callback(Py_NewRef(n->session->notify));
        PyRef session(PyLong_FromUnsignedLong(handle)), code(PyLong_FromUnsignedLong(event));
        PyRef done(session && code ? PyObject_CallFunctionObjArgs(callback.get(), session.get(),
                                                                  code.get(), nullptr)
                                   : nullptr);
        if (!done) PyErr_WriteUnraisable(callback.get());
    }
    PyGILState_Release(gil);
    return CKR_OK; /* the callback cannot cancel anything */
}

void ll_notified_remove(LlSession *s) {
    for (LlNotified **p = &g_notified; *p; p = &(*p)->next)
        if ((*p)->session == s) {
            LlNotified *gone = *p;
            *p = gone->next;
            std::free(gone);
            return;
        }
}

/* ---- the session table ------------------------------------------------------ */

size_t ll_bucket(const Library *lib, CK_SESSION_HANDLE handle) {
    return (size_t)(handle * 0x9E3779B97F4A7C15ULL >> 7) & (lib->bucket_count - 1);
}

bool ll_table_grow(Library *lib) {
    size_t count = lib->bucket_count ? lib->bucket_count * 2 : 16;
    LlSession **buckets = (LlSession **)std::calloc(count, sizeof(LlSession *));
    if (!buckets) return false;
    LlSession **old = lib->buckets;
    size_t old_count = lib->bucket_count;
    lib->buckets = buckets;
    lib->bucket_count = count;
    for (size_t i = 0; i < old_count; ++i)
        for (LlSession *s = old[i], *next; s; s = next) {
            next = s->next;
            size_t b = ll_bucket(lib, s->handle);
            s->next = buckets[b];
            buckets[b] = s;
        }
    std::free(old);
    return true;
}

/* Takes the records `match` selects out of the table, then lets them go: a
 * release may run any code, so the table is consistent first. */
template <typename Match>
void ll_sessions_take(Library *lib, Match match) {
    LlSession *chain = nullptr;
    for (size_t i = 0; i < lib->bucket_count; ++i)
        for (LlSession **p = &lib->buckets[i]; *p;) {
            LlSession *s = *p;
            if (s->open && match(s)) {
                *p = s->next;
                s->next = chain;
                chain = s;
                --lib->session_count;
            } else {
                p = &s->next;
            }
        }
    while (chain) {
        LlSession *next = chain->next;
        chain->next = nullptr;
        chain->open = false;
        ll_notified_remove(chain);
        ll_session_release(chain);
        chain = next;
    }
}

/* ---- loading ---------------------------------------------------------------- */

PyObject *ll_load_error(PyObject *path, const char *what, const char *reason) {
    PyErr_Format(PyExc_OSError, "cannot load the PKCS#11 provider %R: %s%s%s", path, what,
                 reason ? ": " : "", reason ? reason : "");
    return nullptr;
}

/* How many members a list of version `v` holds: 3.0 and 3.1 share a list, and
 * a later 3.x list begins with 3.2's. */
int ll_members_of(CK_VERSION v) {
    if (v.major < 3) return LL_MEMBERS_2_40;
    if (v.major == 3 && v.minor < 2) return LL_MEMBERS_3_0;
    return LL_FUNCTION_COUNT;
}

CK_VERSION ll_older(CK_VERSION a, CK_VERSION b) {
    if (a.major != b.major) return a.major < b.major ? a : b;
    return a.minor < b.minor ? a : b;
}

CK_VERSION ll_version_of(const void *list) {
    CK_VERSION v;
    std::memcpy(&v, list, sizeof v);
    return v;
}

/* The members of a record holding those of `version`, copied: a provider that
 * edits its record later cannot make us call through a stale or foreign
 * pointer, and a member the version lacks stays null. */
void ll_copy_members(LlCore *core, const void *list, CK_VERSION version) {
    core->version = version;
    std::memset(&core->f, 0, sizeof core->f);
    core->f.version = version;
    for (int i = 0; i < ll_members_of(version); ++i)
        std::memcpy((char *)&core->f + ll_member_offsets[i],
                    (const char *)list + ll_member_offsets[i], sizeof(void *));
}

/* The newest "PKCS 11" interface of a major version this module knows; else
 * the list of C_GetFunctionList.  A record's own version may claim more than
 * its layout holds, so no member is read past what both the record and the
 * way it was found promise. */
bool ll_bind(LlCore *core, PyObject *path) {
    auto get_interface = ck_loader_function<CK_C_GetInterface>(core->handle, "C_GetInterface");
    if (get_interface) {
        static CK_UTF8CHAR standard[] = "PKCS 11";
        auto ask = [&](const CK_VERSION *version) -> const void * {
            CK_VERSION asked = version ? *version : CK_VERSION{};
            CK_INTERFACE_PTR iface = nullptr;
            if (get_interface(standard, version ? &asked : nullptr, &iface, 0) != CKR_OK || !iface)
                return nullptr;
            return iface->pFunctionList;
        };
        /* The newest, at the version its record states, if the provider also
         * offers that very record at that version. */
        if (const void *newest = ask(nullptr)) {
            CK_VERSION v = ll_version_of(newest);
            if (v.major == 2 || (v.major == 3 && ask(&v) == newest)) {
                ll_copy_members(core, newest, v);
                return true;
            }
        }
        /* Else the versions we know, newest first, each taken at no more than
         * was asked for. */
        static const CK_VERSION ours[] = {{3, 2}, {3, 1}, {3, 0}};
        for (const CK_VERSION &want : ours)
            if (const void *list = ask(&want)) {
                ll_copy_members(core, list, ll_older(want, ll_version_of(list)));
                return true;
            }
    }
    auto get_list = ck_loader_function<CK_C_GetFunctionList>(core->handle, "C_GetFunctionList");
    if (!get_list) {
        ll_load_error(path, "it exports neither C_GetInterface nor C_GetFunctionList", nullptr);
        return false;
    }
    CK_FUNCTION_LIST_PTR list = nullptr;
    CK_RV rv = get_list(&list);
    if (rv != CKR_OK) {
        ll_raise(rv, LL_GetFunctionList);
        return false;
    }
    if (!list) {
        ll_load_error(path, "C_GetFunctionList gave no function list", nullptr);
        return false;
    }
    /* Its type holds the members of 2.x, whatever its version says. */
    CK_VERSION v = list->version;
    ll_copy_members(core, list, v.major < 3 ? v : CK_VERSION{2, 40});
    return true;
}

/* (name, version, flags) of every interface the provider offers. */
PyObject *ll_interfaces(LlCore *core) {
    PyRef list(PyList_New(0));
    if (!list) return nullptr;
    auto get_list = ck_loader_function<CK_C_GetInterfaceList>(core->handle, "C_GetInterfaceList");
    if (!get_list) return list.release();
    CK_ULONG count = 0;
    if (get_list(nullptr, &count) != CKR_OK || count == 0) return list.release();
    if (count > 4096) count = 4096; /* no provider offers that many: a garbage count */
    CkBlock<CK_INTERFACE> ifaces(count);
    if (!ifaces) return ll_no_memory("interface records", count);
    CK_ULONG room = count;
    if (get_list(ifaces.data(), &count) != CKR_OK) return list.release();
    if (count > room) count = room;
    for (CK_ULONG i = 0; i < count; ++i) {
        PyRef record(ll_interface(ifaces[i]));
        if (!record || PyList_Append(list.get(), record.get()) < 0) return nullptr;
    }
    return list.release();
}

/* ---- the type ---------------------------------------------------------------- */

PyObject *Library_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) {
    static const char *keywords[] = {"path", "locking", nullptr};
    PyObject *path_bytes = nullptr;
    const char *locking = "os";
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O&|$s", (char **)keywords,
                                     PyUnicode_FSConverter, &path_bytes, &locking))
        return nullptr;
    PyRef path_owner(path_bytes);
    LlLocking mode;
    if (std::strcmp(locking, "os") == 0) {
        mode = LlLocking::parallel;
    } else if (std::strcmp(locking, "none") == 0) {
        mode = LlLocking::serial;
    } else {
        PyErr_Format(PyExc_ValueError, "locking must be \"os\" or \"none\", not \"%s\"", locking);
        return nullptr;
    }
    PyRef path(PyUnicode_DecodeFSDefault(PyBytes_AsString(path_bytes)));
    if (!path) return nullptr;

    PyRef self(PyType_GenericAlloc(type, 0));
    if (!self) return nullptr;
    Library *lib = (Library *)self.get();
    lib->path = Py_NewRef(path.get());

    LlCore *core = new (std::nothrow) LlCore;
    if (!core) return PyErr_NoMemory();
    core->requested = core->locking = mode;
    core->fork_generation = ll_fork_generation.load();
    /* The loader may run the provider's constructors, which may take long. */
    const char *where = PyBytes_AsString(path_bytes);
    const char *reason = nullptr;
    Py_BEGIN_ALLOW_THREADS
    core->handle = ck_loader_open(where);
    if (!core->handle) reason = ck_loader_error();
    Py_END_ALLOW_THREADS
    if (!core->handle) {
        delete core;
        return ll_load_error(path.get(), "the loader refused it", reason);
    }
    lib->core = core;
    if (!(core->image = ll_image_acquire(core->handle))) return PyErr_NoMemory();
    if (!ll_bind(core, path.get())) return nullptr; /* dealloc unloads */
    lib->interfaces = ll_interfaces(core);
    if (!lib->interfaces) return nullptr;
    return self.release();
}

bool ll_close(Library *lib, bool finalize, bool may_raise);

void Library_dealloc(PyObject *self) {
    Library *lib = (Library *)self;
    PyTypeObject *type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    if (lib->weakrefs) PyObject_ClearWeakRefs(self);
    if (ll_exiting.load()) lib->core = nullptr; /* leave the provider as it is */
    ll_close(lib, true, false);
    std::free(lib->buckets);
    lib->buckets = nullptr;
    Py_CLEAR(lib->path);
    Py_CLEAR(lib->interfaces);
    PyObject_GC_Del(self);
    Py_DECREF(type);
}

int Library_traverse(PyObject *self, visitproc visit, void *arg) {
    Library *lib = (Library *)self;
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(lib->interfaces);
    for (size_t i = 0; i < lib->bucket_count; ++i)
        for (LlSession *s = lib->buckets[i]; s; s = s->next) {
            Py_VISIT(s->notify);
            for (PyObject *o : s->operation) Py_VISIT(o);
        }
    return 0;
}

PyObject *Library_close(PyObject *self, PyObject *) {
    if (!ll_close((Library *)self, true, true)) return nullptr;
    Py_RETURN_NONE;
}

PyObject *Library_enter(PyObject *self, PyObject *) { return Py_NewRef(self); }

PyObject *Library_exit(PyObject *self, PyObject *) {
    if (!ll_close((Library *)self, true, true)) return nullptr;
    Py_RETURN_NONE;
}

PyObject *Library_get_version(PyObject *self, void *) {
    Library *lib = (Library *)self;
    if (!lib->core) {
        PyErr_SetString(PyExc_ValueError, "the library is closed");
        return nullptr;
    }
    return ll_version(lib->core->version);
}

PyObject *Library_get_closed(PyObject *self, void *) {
    return PyBool_FromLong(((Library *)self)->core == nullptr);
}

PyObject *Library_get_initialized(PyObject *self, void *) {
    Library *lib = (Library *)self;
    return PyBool_FromLong(lib->core && lib->core->initialized_here);
}

PyObject *Library_get_locking(PyObject *self, void *) {
    Library *lib = (Library *)self;
    if (!lib->core) Py_RETURN_NONE;
    switch (lib->core->locking) {
    case LlLocking::parallel: /* serial all the same if another Library set it up so */
        return PyUnicode_FromString(lib->core->serial_lock() ? "serial" : "os");
    case LlLocking::serial: return PyUnicode_FromString("serial");
    case LlLocking::interpreter: return PyUnicode_FromString("interpreter");
    }
    Py_RETURN_NONE;
}

PyObject *Library_repr(PyObject *self) {
    Library *lib = (Library *)self;
    if (!lib->core) return PyUnicode_FromFormat("<tarnel.lowlevel.Library %R (closed)>", lib->path);
    return PyUnicode_FromFormat("<tarnel.lowlevel.Library %R, version %d.%d>", lib->path,
                                (int)lib->core->version.major, (int)lib->core->version.minor);
}

PyMemberDef Library_members[] = {
    {"path", T_OBJECT_EX, offsetof(Library, path), READONLY, "The provider's path."},
    {"interfaces", T_OBJECT_EX, offsetof(Library, interfaces), READONLY,
     "The interfaces the provider offers (C_GetInterfaceList), as Interface records."},
    {"__weaklistoffset__", T_PYSSIZET, offsetof(Library, weakrefs), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyGetSetDef Library_getset[] = {
    {"version", Library_get_version, nullptr,
     "The version of the function list in use, as (major, minor).", nullptr},
    {"closed", Library_get_closed, nullptr, "True once close() unloaded the provider.", nullptr},
    {"initialized", Library_get_initialized, nullptr,
     "True while this library's Initialize() holds the provider initialised.", nullptr},
    {"locking", Library_get_locking, nullptr,
     "How calls are kept apart: \"os\" (the provider locks; sessions run in parallel), "
     "\"serial\" (one call at a time) or \"interpreter\" (the provider was initialised by "
     "someone else; the interpreter lock stays held during calls).",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

#define LL_METHOD_ROW(name) \
    {#name, (PyCFunction)(void (*)(void))ll_##name, METH_FASTCALL | METH_KEYWORDS, \
     ll_doc_##name},
PyMethodDef Library_methods[] = {
    LL_METHODS(LL_METHOD_ROW)
    {"close", Library_close, METH_NOARGS,
     "close($self, /)\n--\n\n"
     "Unloads the provider, finalising it first if this library initialised it."},
    {"__enter__", Library_enter, METH_NOARGS, nullptr},
    {"__exit__", Library_exit, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};
#undef LL_METHOD_ROW

PyType_Slot Library_slots[] = {
    {Py_tp_new, (void *)Library_new},
    {Py_tp_dealloc, (void *)Library_dealloc},
    {Py_tp_traverse, (void *)Library_traverse},
    {Py_tp_repr, (void *)Library_repr},
    {Py_tp_methods, Library_methods},
    {Py_tp_members, Library_members},
    {Py_tp_getset, Library_getset},
    {Py_tp_doc, (void *)
     "Library(path, *, locking=\"os\")\n\n"
     "A PKCS#11 provider loaded from `path` with a loader handle of its own.  Its\n"
     "methods bear the standard's names without C_; handles and types are ints,\n"
     "byte inputs any bytes-like object, outputs bytes.  locking=\"none\" initialises\n"
     "the provider without OS locking and serialises every call into it."},
    {0, nullptr},
};

PyType_Spec Library_spec = {
    "tarnel.lowlevel.Library",
    sizeof(Library),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    Library_slots,
};

} // namespace

/* ---- closing ------------------------------------------------------------------ */

namespace {
/* Unloads (once no call is inside), finalising first what this library
 * initialised.  `may_raise`: close() refuses to finalise from inside a call
 * into the provider (a notification), which it would wait for; the
 * collector's dealloc then leaves the provider initialised instead. */
bool ll_close(Library *lib, bool finalize, bool may_raise) {
    LlCore *core = lib->core;
    if (!core) {
        ll_session_forget_all(lib);
        return true;
    }
    finalize = finalize && core->initialized_here && !core->shared && core->f.C_Finalize &&
               core->fork_generation == ll_fork_generation.load();
    if (finalize && core->image->gate.inside_here()) {
        if (may_raise) return ll_may_run_alone(core, "close()");
        finalize = false;
    }
    lib->core = nullptr; /* no new call from here on */
    if (core->waiter) ll_waiter_close(core->waiter);
    if (finalize) {
        CK_C_Finalize fn = core->f.C_Finalize;
        Py_BEGIN_ALLOW_THREADS
        core->alone([&] { return fn(nullptr); });
        Py_END_ALLOW_THREADS
        core->initialized_here = false;
        core->image->initialized_as = -1;
    }
    ll_session_forget_all(lib);
    core->release();
    return true;
}
} // namespace

void ll_waiter_free(LlWaiter *w);

void LlCore::release() {
    if (refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (handle) ck_loader_close(handle);
    if (image) ll_image_release(image);
    if (waiter) ll_waiter_free(waiter);
    delete this;
}

int ll_library_init(PyObject *module, LlState *state) {
    state->library_type = (PyTypeObject *)PyType_FromModuleAndSpec(module, &Library_spec, nullptr);
    if (!state->library_type) return -1;
    return PyModule_AddObjectRef(module, "Library", (PyObject *)state->library_type);
}

/* ---- sessions -------------------------------------------------------------------- */

void ll_session_release(LlSession *s) {
    if (--s->refs > 0) return;
    Py_CLEAR(s->notify);
    for (PyObject *&o : s->operation) Py_CLEAR(o);
    delete s;
}

LlSession *ll_session_find(Library *lib, CK_SESSION_HANDLE handle) {
    if (!lib->bucket_count) return nullptr;
    for (LlSession *s = lib->buckets[ll_bucket(lib, handle)]; s; s = s->next)
        if (s->handle == handle && s->open) {
            ++s->refs;
            return s;
        }
    return nullptr;
}

LlSession *ll_session_new(CK_SLOT_ID slot, PyObject *notify) {
    LlSession *s = new (std::nothrow) LlSession;
    LlNotified *n = notify ? (LlNotified *)std::calloc(1, sizeof(LlNotified)) : nullptr;
    if (!s || (notify && !n)) {
        delete s;
        std::free(n);
        PyErr_NoMemory();
        return nullptr;
    }
    s->next = nullptr;
    s->refs = 1; /* the table's, or the caller's until it is inserted */
    s->handle = 0;
    s->slot = slot;
    s->number = ++g_session_numbers;
    s->notify = notify ? Py_NewRef(notify) : nullptr;
    for (PyObject *&o : s->operation) o = nullptr;
    s->open = false;
    if (n) {
        n->session = s;
        n->next = g_notified;
        g_notified = n;
    }
    return s;
}

bool ll_session_insert(Library *lib, LlSession *s, CK_SESSION_HANDLE handle) {
    if (lib->session_count >= lib->bucket_count && !ll_table_grow(lib)) {
        PyErr_NoMemory();
        return false;
    }
    /* A record left under the same handle (a close we never saw) is dead. */
    ll_session_forget(lib, handle);
    s->handle = handle;
    s->open = true;
    size_t b = ll_bucket(lib, handle);
    s->next = lib->buckets[b];
    lib->buckets[b] = s;
    ++lib->session_count;
    return true;
}

void ll_session_discard(LlSession *s) {
    ll_notified_remove(s);
    ll_session_release(s);
}

void ll_session_forget(Library *lib, CK_SESSION_HANDLE handle) {
    ll_sessions_take(lib, [handle](const LlSession *s) { return s->handle == handle; });
}

void ll_session_forget_slot(Library *lib, CK_SLOT_ID slot) {
    ll_sessions_take(lib, [slot](const LlSession *s) { return s->slot == slot; });
}

void ll_session_forget_all(Library *lib) {
    ll_sessions_take(lib, [](const LlSession *) { return true; });
}

void ll_session_keep(Library *lib, CK_SESSION_HANDLE handle, LlOperation op, PyObject *owner) {
    LlSession *s = ll_session_find(lib, handle);
    if (!s) {
        if (!owner) return;
        /* A session we did not open (from _ck, or another Library) that the
         * provider just accepted an operation on: a record of its own, so the
         * parameter record outlives the caller's object as it must.  Its slot
         * is unknown; Finalize and closing it forget it. */
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        LlSession *fresh = ll_session_new(CK_UNAVAILABLE_INFORMATION, nullptr);
        if (fresh && !ll_session_insert(lib, fresh, handle)) {
            ll_session_discard(fresh);
            fresh = nullptr;
        }
        if (!fresh) {
            /* Out of memory: the best left is to keep the object forever
             * rather than free what the provider may still use. */
            PyErr_Clear();
            Py_INCREF(owner);
            PyErr_Restore(type, value, traceback);
            return;
        }
        PyErr_Restore(type, value, traceback);
        ++fresh->refs;
        s = fresh;
    }
    PyObject *old = s->operation[op];
    s->operation[op] = owner ? Py_NewRef(owner) : nullptr;
    Py_XDECREF(old);
    ll_session_release(s);
}

/* The record a notification finds, before OpenSession's call: the provider
 * may notify during it.  Exposed to session.cpp through these two. */
CK_NOTIFY ll_notify_function() { return ll_notify; }

/* ---- entering a call ----------------------------------------------------------------- */

bool LlCall::enter() { return enter({}); }

bool LlCall::enter(std::initializer_list<LlFunction> others) {
    LlCore *core = lib_->core;
    if (!core) {
        PyErr_SetString(PyExc_ValueError, "the library is closed");
        return false;
    }
    if (core->fork_generation != ll_fork_generation.load() && function_ != LL_Initialize) {
        PyErr_Format(PyExc_RuntimeError,
                     "%s: this process is a fork of the one that loaded the provider; the "
                     "provider must be initialised again here (Initialize) before use",
                     ll_function_names[function_]);
        return false;
    }
    if (!ll_member(core->f, function_)) {
        ll_raise(CKR_FUNCTION_NOT_SUPPORTED, function_);
        return false;
    }
    for (LlFunction other : others)
        if (!ll_member(core->f, other)) {
            ll_raise(CKR_FUNCTION_NOT_SUPPORTED, other);
            return false;
        }
    core->acquire();
    core_ = core;
    return true;
}

void LlCall::on_session(CK_SESSION_HANDLE handle) {
    session_ = ll_session_find(lib_, handle);
    if (!session_) stray_ = core_->stray_lock(handle);
}

LlCall::~LlCall() {
    if (session_) ll_session_release(session_);
    if (core_) core_->release();
}

/* The gate first: a call that runs alone holds no other lock while it waits. */
LlCall::Locks::Locks(LlCall &c) : gate(c.core_->image->gate) {
    gate.enter(entered);
    session = c.session_ ? &c.session_->lock : c.stray_;
    serial = c.core_->serial_lock();
    if (session) session->lock();
    if (serial) serial->lock();
}

LlCall::Locks::~Locks() {
    if (serial) serial->unlock();
    if (session) session->unlock();
    gate.leave(entered);
}

/* ---- the gate ------------------------------------------------------------------------
 * Entering is two atomic operations while nothing runs alone; the mutex is
 * for waiting only. */

namespace {
thread_local LlEntered *ll_entered = nullptr;
}

bool LlGate::inside_here() const {
    for (const LlEntered *e = ll_entered; e; e = e->outer)
        if (e->gate == this) return true;
    return false;
}

void LlGate::enter(LlEntered &here) {
    bool again = inside_here();
    for (;;) {
        inside_.fetch_add(1);
        if (again || !alone_.load()) break;
        leave_count(); /* back off until the call that runs alone is over */
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait(hold, [this] { return !alone_.load(); });
    }
    here.gate = this;
    here.outer = ll_entered;
    ll_entered = &here;
}

void LlGate::leave(LlEntered &here) {
    ll_entered = here.outer;
    leave_count();
}

void LlGate::leave_count() {
    if (inside_.fetch_sub(1) == 1 && alone_.load()) {
        std::lock_guard<std::mutex> hold(mutex_); /* no wake-up lost between test and wait */
        changed_.notify_all();
    }
}

void LlGate::enter_alone(LlEntered &here) {
    {
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait(hold, [this] {
            bool expected = false;
            return alone_.compare_exchange_strong(expected, true);
        });
        changed_.wait(hold, [this] { return inside_.load() == 0; });
    }
    /* Counted inside, so a notification it causes may call again. */
    inside_.fetch_add(1);
    here.gate = this;
    here.outer = ll_entered;
    ll_entered = &here;
}

void LlGate::leave_alone(LlEntered &here) {
    ll_entered = here.outer;
    inside_.fetch_sub(1);
    std::lock_guard<std::mutex> hold(mutex_);
    alone_.store(false);
    changed_.notify_all();
}

bool ll_may_run_alone(const LlCore *core, const char *what) {
    if (!core->image->gate.inside_here()) return true;
    PyErr_Format(PyExc_RuntimeError,
                 "%s cannot run inside a call into this provider (from a notification): it "
                 "waits for every call inside the provider to end", what);
    return false;
}

/* ---- Initialize and Finalize --------------------------------------------------------- */

PyObject *ll_Initialize(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                        PyObject *kwnames) {
    (void)args;
    if (!ll_no_arguments("Initialize", nargs, kwnames)) return nullptr;
    Library *lib = (Library *)self;
    LlCall call(lib, LL_Initialize);
    if (!call.enter()) return nullptr;
    LlCore *core = call.core();
    if (core->fork_generation != ll_fork_generation.load()) {
        /* A child of fork(): the parent's sessions are not ours, and a
         * waiting thread of the parent's is not here to answer (its record
         * is left as it is: its mutex may be held by that thread). */
        ll_session_forget_all(lib);
        core->initialized_here = false;
        core->shared = false;
        core->waiter = nullptr;
        ++core->epoch;
        core->fork_generation = ll_fork_generation.load();
    }
    if (!ll_may_run_alone(core, "Initialize()")) return nullptr;
    /* Whatever an earlier initialisation by someone else made of it. */
    if (!core->initialized_here) core->locking = core->requested;
    CK_C_Initialize fn = core->f.C_Initialize;
    bool os_locking = core->requested == LlLocking::parallel;
    std::memset(&core->init_args, 0, sizeof core->init_args);
    core->init_args.flags = CKF_OS_LOCKING_OK;
    bool cannot_lock = false;
    CK_RV rv = call.run_alone([&] {
        CK_RV r = fn(os_locking ? &core->init_args : nullptr);
        if (r == CKR_CANT_LOCK && os_locking) {
            cannot_lock = true;
            r = fn(nullptr);
        }
        return r;
    });
    LlImage *image = core->image;
    if (rv == CKR_CRYPTOKI_ALREADY_INITIALIZED) {
        if (core->initialized_here) Py_RETURN_NONE; /* by this library, earlier */
        /* Shared with _ck or another Library of this path: Finalize is theirs.
         * Another tarnel library says how it initialised it; else we cannot
         * tell whether the provider may be entered by two threads at once, so
         * the interpreter lock stays held, which keeps _ck's calls apart too. */
        core->shared = true;
        int as = image->initialized_as.load();
        core->locking = as < 0 ? LlLocking::interpreter : (LlLocking)as;
        Py_RETURN_NONE;
    }
    if (rv != CKR_OK) return call.raise(rv);
    core->initialized_here = true;
    core->shared = false;
    ++core->epoch;
    if (cannot_lock) core->locking = LlLocking::serial;
    image->initialized_as = (int)core->locking;
    Py_RETURN_NONE;
}

/* Waits for the calls inside the provider to end (but a blocked
 * WaitForSlotEvent, which C_Finalize releases), then finalises it. */
PyObject *ll_Finalize(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    (void)args;
    if (!ll_no_arguments("Finalize", nargs, kwnames)) return nullptr;
    Library *lib = (Library *)self;
    LlCall call(lib, LL_Finalize);
    if (!call.enter()) return nullptr;
    LlCore *core = call.core();
    if (core->shared) Py_RETURN_NONE; /* left to whoever initialised it */
    if (!ll_may_run_alone(core, "Finalize()")) return nullptr;
    CK_RV rv = call.run_alone([&] { return core->f.C_Finalize(nullptr); });
    if (rv != CKR_OK) return call.raise(rv);
    core->image->initialized_as = -1;
    core->initialized_here = false;
    ++core->epoch;
    ll_session_forget_all(lib); /* the provider closed every session */
    Py_RETURN_NONE;
}
