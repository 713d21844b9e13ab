// Libraries opened on first use instead of at process start. A library the program links in
// the ordinary way is loaded, relocated and initialised (with everything it depends on) before
// `main` runs; the audio, speech and HTTP libraries bring about forty more shared objects that
// the toolbar does not need before the first read. Their calls go through small forwarding
// functions of the same name (the `*_lazy.cpp` files), which open the library on the first
// call and look the real function up once.

#pragma once

namespace lirevo::lazy {

// The function `name` of the library `soname`, which is opened on the first call for it. A
// library or function that cannot be found ends the program with the loader's message, as a
// missing library did at start before.
void* symbol(const char* soname, const char* name);

}  // namespace lirevo::lazy

// Defines the C function `name` (as its header declares it: result `result`, parameters
// `params`) to call the library's own function with `args`.
#define LIREVO_LAZY_FORWARD(soname, result, name, params, args)                         \
    extern "C" result name params {                                                     \
        static const auto real =                                                        \
            reinterpret_cast<decltype(&::name)>(::lirevo::lazy::symbol(soname, #name)); \
        return real args;                                                               \
    }
