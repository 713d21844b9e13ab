#pragma once
// Which file below the web folder an HTTP request names, and how it is served.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lirevo::page_host {

// What a request target resolves to.
struct WebFile {
    enum class Outcome {
        found,      // `path` is a regular file inside the web folder
        bad,        // malformed target (bad escapes, "..", empty segments, control bytes)
        forbidden,  // the name leads outside the web folder (a link pointing out)
        missing,    // no such file
    };
    Outcome outcome = Outcome::missing;
    std::filesystem::path path;
};

// Decodes %XX escapes; nullopt when an escape is malformed or the result holds a NUL byte.
std::optional<std::string> percent_decode(std::string_view text);

// The path part of a request target, without its query.
std::string_view target_path(std::string_view target);

// Resolves a request target ("/css/toolbar.css?x=1") against the canonical web folder.
// A target ending in "/" names that folder's index.html.
WebFile resolve_web_file(const std::filesystem::path& canonical_root, std::string_view target);

// The Content-Type of a file, by its extension; unknown ones are application/octet-stream.
std::string mime_type(const std::filesystem::path& path);

}  // namespace lirevo::page_host
