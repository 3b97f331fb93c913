// libfailalloc: makes one chosen calloc of the module under test fail.
//
// Preloaded into a child interpreter (LD_PRELOAD, first in the list), it
// stands in front of the real calloc (the C library's, or the sanitizer's when
// that one is preloaded after it).  Only calls whose return address lies in
// the target's code range count, so the interpreter's own allocations never
// fail.  failalloc_arm(k) lets k counted calls through and fails the next one,
// then disarms itself; failalloc_failed() tells whether that happened.
//
// It also watches free: with failalloc_watch(mark, n) set, every block freed
// is searched for those bytes first, and failalloc_marked() counts the blocks
// that still held them, so a test sees a secret freed without being wiped
// (without reading memory after it was freed).
#include <dlfcn.h>
#include <malloc.h>
#include <string.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void __libc_free(void *);
// A sanitizer runtime preloaded after us allocates and frees during its own
// start-up, before our constructor has found the next calloc and free: those
// blocks are the sanitizer's and must go back to it, never to the C library.
extern "C" void *__interceptor_calloc(size_t, size_t) __attribute__((weak));
extern "C" void __interceptor_free(void *) __attribute__((weak));

namespace {

using CallocFn = void *(*)(size_t, size_t);
using FreeFn = void (*)(void *);
CallocFn g_next = nullptr;
FreeFn g_free_next = nullptr;
char g_mark[64];
size_t g_mark_len = 0;
long g_marked = 0;
long g_countdown = -1;  // -1: disarmed
long g_seen = 0;
int g_failed = 0;
uintptr_t g_lo = 0, g_hi = 0;

// dlsym may allocate on its first use; until it has answered, the C library's
// own calloc serves (nothing but the loader runs that early).
__attribute__((constructor)) void resolve() {
    void *next = dlsym(RTLD_NEXT, "calloc");
    g_next = reinterpret_cast<CallocFn>(next);
    g_free_next = reinterpret_cast<FreeFn>(dlsym(RTLD_NEXT, "free"));
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void *calloc(size_t n, size_t size) {
    if (g_countdown >= 0) {
        uintptr_t from = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
        if (from >= g_lo && from < g_hi) {
            ++g_seen;
            if (g_countdown-- == 0) {
                g_failed = 1;
                errno = ENOMEM;
                return nullptr;
            }
        }
    }
    if (g_next) return g_next(n, size);
    return __interceptor_calloc ? __interceptor_calloc(n, size) : __libc_calloc(n, size);
}

__attribute__((visibility("default"))) void free(void *p) {
    if (p && g_mark_len && memmem(p, malloc_usable_size(p), g_mark, g_mark_len)) ++g_marked;
    if (g_free_next) g_free_next(p);
    else if (__interceptor_free) __interceptor_free(p);
    else __libc_free(p);  // before the constructor: only the loader frees that early
}

__attribute__((visibility("default"))) void failalloc_watch(const char *mark, size_t n) {
    g_mark_len = 0;
    if (n > sizeof g_mark) return;
    memcpy(g_mark, mark, n);
    g_marked = 0;
    g_mark_len = n;
}

__attribute__((visibility("default"))) long failalloc_marked(void) { return g_marked; }

__attribute__((visibility("default"))) void failalloc_target(uintptr_t lo, uintptr_t hi) {
    g_lo = lo;
    g_hi = hi;
}

__attribute__((visibility("default"))) void failalloc_arm(long skip) {
    g_countdown = skip;
    g_seen = 0;
    g_failed = 0;
}

__attribute__((visibility("default"))) void failalloc_disarm(void) { g_countdown = -1; }

__attribute__((visibility("default"))) int failalloc_failed(void) { return g_failed; }

__attribute__((visibility("default"))) long failalloc_seen(void) { return g_seen; }

}  // extern "C"
