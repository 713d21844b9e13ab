/*
 * Turns the target of an HTTP request into a file below one folder and picks the content type to
 * serve it with. The target loses its query, is percent-decoded once, split at slashes and checked
 * segment by segment before the file system is touched. Only then is the joined path resolved
 * through its links and compared with the root, so both the spelling and the real location must
 * pass. Each refusal returns early with its own outcome, and the path is filled in only when a
 * file is found. Nothing is opened or read here.
 */
#include "web_files.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <system_error>
#include <vector>

namespace lirevo::page_host {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whether `inner` is `root` itself or lies below it, component by component.
bool is_within(const std::filesystem::path& root, const std::filesystem::path& inner) {
    // Comparing components rather than text keeps /srv/website from counting as inside /srv/web.
    auto r = root.begin();
    auto i = inner.begin();
    for (; r != root.end(); ++r, ++i) {
        if (i == inner.end() || *r != *i) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // Both digits must exist: "%4" at the end of the text fails, while "%41" just fits and
            // gives 'A'.
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            c = static_cast<char>(high * 16 + low);
            i += 2;
        }
        // Tested after decoding, so a raw NUL and "%00" are refused alike.
        if (c == '\0') return std::nullopt;
        out.push_back(c);
    }
    return out;
}

// Runs before decoding, so an escaped "%3F" stays part of the file name instead of starting a
// query.
std::string_view target_path(std::string_view target) {
    const size_t query = target.find_first_of("?#");
    return query == std::string_view::npos ? target : target.substr(0, query);
}

// The root must already be canonical: it is compared with a fully resolved path, so a root spelled
// through a link would make existing files come out as forbidden.
WebFile resolve_web_file(const std::filesystem::path& canonical_root, std::string_view target) {
    WebFile result;
    const std::string_view raw = target_path(target);
    // Only origin-form targets: an absolute URL or a bare name is refused.
    if (raw.empty() || raw.front() != '/') {
        result.outcome = WebFile::Outcome::bad;
        return result;
    }
    const auto decoded = percent_decode(raw);
    if (!decoded) {
        result.outcome = WebFile::Outcome::bad;
        return result;
    }
    std::string name = *decoded;
    // The decoded name holds at least its leading slash, so back() has a character to read; "/"
    // becomes "/index.html".
    if (name.back() == '/') name += "index.html";

    std::vector<std::string> segments;
    size_t start = 1;  // past the leading '/'
    // "/css/a.css" yields "css" and "a.css"; the last step puts start one past the size, which
    // ends the loop.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        segments.emplace_back(name.substr(start, end - start));
        start = end + 1;
    }
    std::filesystem::path relative;
    for (const auto& segment : segments) {
        // An empty segment ("//etc/passwd" after decoding) would make the rest an absolute
        // path; "." and ".." walk the tree. None of them is a file name.
        if (segment.empty() || segment == "." || segment == "..") {
            result.outcome = WebFile::Outcome::bad;
            return result;
        }
        const bool control = std::any_of(segment.begin(), segment.end(), [](char c) {
            // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed
            // and be taken for control characters.
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '\\';
        });
        if (control) {
            result.outcome = WebFile::Outcome::bad;
            return result;
        }
        relative /= segment;
    }

    const std::filesystem::path candidate = canonical_root / relative;
    std::error_code ec;
    // Follows every link and needs the file to exist; any failure, not just absence, is reported
    // as missing.
    const std::filesystem::path real = std::filesystem::canonical(candidate, ec);
    if (ec) {
        result.outcome = WebFile::Outcome::missing;
        return result;
    }
    // A link below the folder that points elsewhere resolves outside it.
    if (!is_within(canonical_root, real)) {
        result.outcome = WebFile::Outcome::forbidden;
        return result;
    }
    // A folder named without its final slash ends here as missing, since index.html is added only
    // after a slash.
    if (!std::filesystem::is_regular_file(real, ec)) {
        result.outcome = WebFile::Outcome::missing;
        return result;
    }
    result.outcome = WebFile::Outcome::found;
    result.path = real;
    return result;
}

std::string mime_type(const std::filesystem::path& path) {
    static const std::map<std::string, std::string> types = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".mp3", "audio/mpeg"},
        {".wav", "audio/wav"},
    };
    // Only the last extension counts, dot included: "app.min.JS" is looked up as ".js".
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto it = types.find(extension);
    return it == types.end() ? "application/octet-stream" : it->second;
}

}  // namespace lirevo::page_host
