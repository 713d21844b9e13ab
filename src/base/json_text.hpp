#pragma once
// A fast reader and writer of JSON text for documents of type Json (nlohmann::ordered_json).
//
// Both do what the JSON library does, byte for byte and value for value, in a fraction of its
// time: the library builds an ordered object member by member (copying every member, key and
// value alike, each time the object grows), reads strings one character at a time, and escapes
// them one code point at a time. The settings file is read and written whole on every change,
// so these two are on the program's busiest path.

#include <string>
#include <string_view>

#include "base/settings_store.hpp"

namespace lirevo {

// Reads one JSON value from `text` into `out`, as Json::parse(text) would: the same texts are
// accepted (an optional UTF-8 byte order mark, strict JSON, well-formed UTF-8 in strings,
// after the value only white space, or a NUL byte, which the library takes for the end of the
// text whatever follows it), numbers get the same kinds (unsigned, signed, floating) and
// values, and a key that appears twice in an object keeps its first place and takes its last
// value. Two things of valid JSON that the library refuses are read as well: a number too
// large for a double (1e400) is the largest double of its sign (a number beyond every
// setting's range, written back as 1.7976931348623157e+308), and a \u escape of half a
// surrogate pair without its other half is U+FFFD. A number too small for a double (1e-400)
// is zero of its sign, as the library reads it. False when the text is not JSON; `out` is
// unspecified then, and the library tells why.
bool read_json_text(std::string_view text, Json& out);

// `document` as the text of document.dump(2, ' ', true, Json::error_handler_t::replace):
// 2-space indent, members in their order, pure ASCII with every other character as a \u
// escape (lower-case hexadecimal, surrogate pairs beyond the Basic Multilingual Plane), and
// U+FFFD in place of what is not UTF-8. Nesting of any depth is written without recursion.
std::string write_json_text(const Json& document);

}  // namespace lirevo
