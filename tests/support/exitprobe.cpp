// libexitprobe: what the fake provider saw, written down once the interpreter
// has finished.
//
// exitprobe_watch(fake, out) registers a handler with the C library's atexit:
// it runs after Py_Finalize has returned, so after the interpreter's last
// collections, and writes to `out` how many C_Initialize and C_Finalize calls
// the fake at path `fake` has counted, or "unloaded" if no one holds it any
// more.  The fake must be loaded when the handler runs for the counts to be
// read: its state lives in its image.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

char g_fake[4096];
char g_out[4096];

void report() {
    std::FILE *out = std::fopen(g_out, "w");
    if (!out) return;
    void *fake = dlopen(g_fake, RTLD_NOW | RTLD_NOLOAD);
    auto calls = fake ? reinterpret_cast<long (*)(const char *)>(dlsym(fake, "fake_calls")) : nullptr;
    if (calls)
        std::fprintf(out, "initialize=%ld finalize=%ld\n", calls("C_Initialize"), calls("C_Finalize"));
    else
        std::fprintf(out, "unloaded\n");
    std::fclose(out);
    if (fake) dlclose(fake);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int exitprobe_watch(const char *fake, const char *out) {
    if (!fake || !out || std::strlen(fake) >= sizeof g_fake || std::strlen(out) >= sizeof g_out) return -1;
    std::strcpy(g_fake, fake);
    std::strcpy(g_out, out);
    return std::atexit(report);
}
