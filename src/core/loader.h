/* The platform's dynamic loader behind one small interface:
 * dlopen(RTLD_NOW | RTLD_LOCAL) / dlsym / dlclose on POSIX, LoadLibraryA /
 * GetProcAddress / FreeLibrary on Windows.  RTLD_LOCAL keeps each provider's
 * symbols to itself, so several providers load side by side. */
#ifndef CORE_LOADER_H
#define CORE_LOADER_H

#include <cstring>

/* A handle, or null; then ck_loader_error() may say why. */
void *ck_loader_open(const char *path);
/* The loader's reason for the last failure, or null where it keeps none. */
const char *ck_loader_error();
void *ck_loader_symbol(void *library, const char *name);
void ck_loader_close(void *library);

/* An exported function of the library, or null. */
template <typename F>
F ck_loader_function(void *library, const char *name) {
    void *symbol = ck_loader_symbol(library, name);
    static_assert(sizeof(symbol) == sizeof(F), "function and data pointers have one width");
    F function;
    std::memcpy(&function, &symbol, sizeof function);
    return function;
}

#endif /* CORE_LOADER_H */
