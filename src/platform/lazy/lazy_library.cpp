#include "platform/lazy/lazy_library.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace lirevo::lazy {

void* symbol(const char* soname, const char* name) {
    // dlopen counts references: opening a library again returns the same loaded copy, so no
    // table of handles is needed; the lock keeps the loader's error text with its own call.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    void* found = library != nullptr ? dlsym(library, name) : nullptr;
    if (found == nullptr) {
        const char* why = dlerror();
        std::fprintf(stderr, "lirevo: cannot load %s from %s: %s\n", name, soname,
                     why != nullptr ? why : "not found");
        std::abort();
    }
    return found;
}

}  // namespace lirevo::lazy
