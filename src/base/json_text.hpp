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

// Reads one JSON value from `text` into `out`, exactly as Json::parse(text) would: the same
// texts are accepted (an optional UTF-8 byte order mark, strict JSON, well-formed UTF-8 in
// strings, after the value only white space, or a NUL byte, which the library takes for the
// end of the text whatever follows it), numbers get the same kinds (unsigned, signed,
// floating) and values, and a key that appears twice in an object keeps its first place and
// takes its last value. False when it does not read the text: the text is not JSON, or it
// holds a number whose value lies beyond the range of a double either way (1e400, 1e-400),
// which this reader leaves to the library. `out` is unspecified then; the caller asks the
// library, which also tells why a text is not JSON.
bool read_json_text(std::string_view text, Json& out);

// `document` as the text of document.dump(2, ' ', true, Json::error_handler_t::replace):
// 2-space indent, members in their order, pure ASCII with every other character as a \u
// escape (lower-case hexadecimal, surrogate pairs beyond the Basic Multilingual Plane), and
// U+FFFD in place of what is not UTF-8. Nesting of any depth is written without recursion.
std::string write_json_text(const Json& document);

}  // namespace lirevo
