#pragma once
// What the fuzz targets share: the entry point's signature, a check that stops the run with
// the broken promise named, and a scratch folder of the process's own.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace lirevo::fuzz {

// Stops the run when a promise of the code under test is broken; libFuzzer then keeps the
// input that did it.
#define LIREVO_FUZZ_CHECK(condition)                                                             \
    do {                                                                                         \
        if (!(condition)) {                                                                      \
            std::fprintf(stderr, "%s:%d: broken promise: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                        \
        }                                                                                        \
    } while (0)

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A folder for this process alone, made on first use and removed at exit.
const std::filesystem::path& scratch_dir();

// Splits an input at the first occurrence of `separator`: (before, after); without one,
// (the whole input, empty).
std::pair<std::string_view, std::string_view> split_once(std::string_view input,
                                                         std::string_view separator);

}  // namespace lirevo::fuzz
