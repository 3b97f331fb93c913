/*
 * Wraps the platform's library loader in four functions chosen at compile time.
 */
#include "core/loader.h"

#if defined(_WIN32)
#include <windows.h>
void *ck_loader_open(const char *path) { return (void *)LoadLibraryA(path); }
const char *ck_loader_error() { return nullptr; }
void *ck_loader_symbol(void *library, const char *name) {
    return (void *)GetProcAddress((HMODULE)library, name);
}
void ck_loader_close(void *library) { FreeLibrary((HMODULE)library); }
#else
#include <dlfcn.h>
// RTLD_NOW makes a library with unresolved symbols fail here and not at a later call.
void *ck_loader_open(const char *path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
// dlerror clears what it reports, so a second call gives null.
const char *ck_loader_error() { return dlerror(); }
void *ck_loader_symbol(void *library, const char *name) { return dlsym(library, name); }
void ck_loader_close(void *library) { dlclose(library); }
#endif
