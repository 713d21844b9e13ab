/*
 * Gives the fuzz targets a temporary folder named after the process id, and cuts input text in two
 * without copying it.
 */
#include "fuzz_support.hpp"

#include <unistd.h>

#include <system_error>

namespace lirevo::fuzz {

namespace {

struct Scratch {
    std::filesystem::path path;
    Scratch() {
        std::error_code ec;
        path = std::filesystem::temp_directory_path(ec) /
               ("lirevo-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path, ec);
    }
    // Skipped when LIREVO_FUZZ_CHECK aborts, since abort runs no static destructors; the folder
    // then stays on disk.
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

const std::filesystem::path& scratch_dir() {
    static Scratch scratch;
    return scratch.path;
}

std::pair<std::string_view, std::string_view> split_once(std::string_view input,
                                                         std::string_view separator) {
    const auto at = input.find(separator);
    if (at == std::string_view::npos) return {input, {}};
    // "a=b=c" split at "=" gives "a" and "b=c"; both view the caller's text, which must outlive
    // them.
    return {input.substr(0, at), input.substr(at + separator.size())};
}

}  // namespace lirevo::fuzz
