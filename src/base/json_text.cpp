#include "base/json_text.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lirevo {
namespace {

// The word tricks below read and write text as little-endian words.
static_assert(std::endian::native == std::endian::little);

// Eight bytes at a time: whether any of them is below 0x20, above `high`, or one of two
// given bytes. (Bit tricks on a 64-bit word; `high` below 0x80.)
constexpr std::uint64_t ONES = 0x0101010101010101ULL;
constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;

inline std::uint64_t load8(const unsigned char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}
inline bool has_zero_byte(std::uint64_t word) { return ((word - ONES) & ~word & HIGHS) != 0; }
inline bool needs_care(std::uint64_t word, unsigned high, unsigned char a, unsigned char b) {
    const bool below = ((word - ONES * 0x20) & ~word & HIGHS) != 0;
    const bool above = (((word + ONES * (127 - high)) | word) & HIGHS) != 0;
    return below || above || has_zero_byte(word ^ (ONES * a)) || has_zero_byte(word ^ (ONES * b));
}

// ---------------------------------------------------------------------------------------------
// Reading

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An object being read: its members in order, and, once it has many, an index of its keys
// (a key read again keeps its place and takes the new value).
struct ObjectFrame {
    std::vector<std::pair<std::string, Json>> members;
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> index;

    static constexpr std::size_t INDEX_FROM = 32;

    void add(std::string&& key, Json&& value) {
        if (index) {
            const auto [at, fresh] = index->try_emplace(key, members.size());
            if (!fresh) {
                members[at->second].second = std::move(value);
                return;
            }
        } else {
            for (auto& member : members) {
                if (member.first == key) {
                    member.second = std::move(value);
                    return;
                }
            }
            if (members.size() + 1 >= INDEX_FROM) {
                index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
                index->reserve(members.size() * 2 + 2);
                for (std::size_t i = 0; i < members.size(); ++i)
                    index->emplace(members[i].first, i);
                index->emplace(key, members.size());
            }
        }
        members.emplace_back(std::move(key), std::move(value));
    }

    // The finished object. Its map is filled once, at its final size: growing an ordered
    // map copies every member, since its keys are const.
    Json take() {
        Json object(Json::value_t::object);
        auto& map = object.get_ref<Json::object_t&>();
        map.reserve(members.size());
        for (auto& member : members)
            map.emplace_back(std::move(member.first), std::move(member.second));
        members.clear();
        index.reset();
        return object;
    }
};

struct Frame {
    bool is_object = false;
    ObjectFrame object;
    std::vector<Json> items;
    std::string key;  // the key whose value is being read (objects)
};

class Reader {
  public:
    explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    bool read(Json& out) {
        // A byte order mark is allowed before the value, nothing else of it.
        if (end_ - p_ >= 1 && static_cast<unsigned char>(*p_) == 0xEF) {
            if (end_ - p_ < 3 || static_cast<unsigned char>(p_[1]) != 0xBB ||
                static_cast<unsigned char>(p_[2]) != 0xBF)
                return false;
            p_ += 3;
        }
        Json value;
        for (;;) {
            // A value starts here.
            skip_space();
            if (p_ == end_) return false;
            const char c = *p_;
            if (c == '{') {
                ++p_;
                Frame& frame = push(true);
                skip_space();
                if (p_ != end_ && *p_ == '}') {
                    ++p_;
                    value = frame.object.take();
                    pop();
                } else {
                    if (!read_key(frame)) return false;
                    continue;
                }
            } else if (c == '[') {
                ++p_;
                Frame& frame = push(false);
                skip_space();
                if (p_ != end_ && *p_ == ']') {
                    ++p_;
                    value = take_array(frame);
                    pop();
                } else {
                    continue;
                }
            } else if (c == '"') {
                ++p_;
                std::string text;
                if (!read_string(text)) return false;
                value = Json(std::move(text));
            } else if (c == '-' || is_digit(c)) {
                if (!read_number(value)) return false;
            } else if (c == 't') {
                if (!literal("true")) return false;
                value = true;
            } else if (c == 'f') {
                if (!literal("false")) return false;
                value = false;
            } else if (c == 'n') {
                if (!literal("null")) return false;
                value = nullptr;
            } else {
                return false;
            }

            // A value is complete: it goes into its container, and every container it
            // completes goes into the one around it.
            for (;;) {
                if (depth_ == 0) {
                    // The library ends the text at white space's end or at a NUL byte.
                    skip_space();
                    if (p_ != end_ && *p_ != '\0') return false;
                    out = std::move(value);
                    return true;
                }
                Frame& frame = stack_[depth_ - 1];
                if (frame.is_object) {
                    frame.object.add(std::move(frame.key), std::move(value));
                } else {
                    frame.items.push_back(std::move(value));
                }
                skip_space();
                if (p_ == end_) return false;
                const char next = *p_++;
                if (next == ',') {
                    if (frame.is_object && !read_key(frame)) return false;
                    break;  // the next value
                }
                if (frame.is_object ? next != '}' : next != ']') return false;
                value = frame.is_object ? frame.object.take() : take_array(frame);
                pop();
            }
        }
    }

  private:
    Frame& push(bool is_object) {
        // Frames are kept for reuse, with the room their vectors have grown to.
        if (depth_ == stack_.size()) stack_.emplace_back();
        Frame& frame = stack_[depth_++];
        frame.is_object = is_object;
        return frame;
    }
    void pop() { --depth_; }

    static Json take_array(Frame& frame) {
        Json array(Json::value_t::array);
        array.get_ref<Json::array_t&>() = std::move(frame.items);
        frame.items = {};
        return array;
    }

    void skip_space() {
        while (p_ != end_ && is_space(*p_)) ++p_;
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() ||
            std::memcmp(p_, word.data(), word.size()) != 0)
            return false;
        p_ += word.size();
        return true;
    }

    // `"key"` and the colon after it, white space allowed around them.
    bool read_key(Frame& frame) {
        skip_space();
        if (p_ == end_ || *p_ != '"') return false;
        ++p_;
        frame.key.clear();
        if (!read_string(frame.key)) return false;
        skip_space();
        if (p_ == end_ || *p_ != ':') return false;
        ++p_;
        return true;
    }

    // Four hexadecimal digits at `at` (either case), or -1. One byte a digit in a 32-bit
    // word: each must be 0-9, or a-f once bit 5 is set (which makes A-F a-f and nothing else).
    static long hex4(const char* at) {
        std::uint32_t word;
        std::memcpy(&word, at, sizeof word);
        constexpr std::uint32_t ones = 0x01010101u, highs = 0x80808080u;
        if ((word & highs) != 0) return -1;
        // With every byte below 0x80, adding (0x80 - n) sets a byte's high bit when it is n
        // or more, and carries into no other byte.
        const auto at_least = [](std::uint32_t w, std::uint32_t n) {
            return (w + ones * (0x80 - n)) & highs;
        };
        const std::uint32_t digit = at_least(word, '0') & ~at_least(word, '9' + 1);
        const std::uint32_t lower = word | (ones * 0x20);
        const std::uint32_t letter = at_least(lower, 'a') & ~at_least(lower, 'f' + 1);
        if ((digit | letter) != highs) return -1;
        const std::uint32_t nibbles = (word & (ones * 0x0F)) + (letter >> 7) * 9;
        return static_cast<long>(((nibbles & 0xFF) << 12) | (((nibbles >> 8) & 0xFF) << 8) |
                                 (((nibbles >> 16) & 0xFF) << 4) | (nibbles >> 24));
    }

    static char* put_utf8(char* w, unsigned code) {
        if (code < 0x80) {
            *w++ = static_cast<char>(code);
        } else if (code < 0x800) {
            *w++ = static_cast<char>(0xC0 | (code >> 6));
            *w++ = static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            *w++ = static_cast<char>(0xE0 | (code >> 12));
            *w++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *w++ = static_cast<char>(0x80 | (code & 0x3F));
        } else {
            *w++ = static_cast<char>(0xF0 | (code >> 18));
            *w++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            *w++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *w++ = static_cast<char>(0x80 | (code & 0x3F));
        }
        return w;
    }

    // Length of the well-formed UTF-8 sequence at `s` (lead byte 0x80 or above), which may
    // run to `limit`; 0 when it is not one.
    static int utf8_length(const unsigned char* s, const unsigned char* limit) {
        const auto cont = [&](int i, unsigned char lo, unsigned char hi) {
            return s + i < limit && s[i] >= lo && s[i] <= hi;
        };
        const unsigned char lead = s[0];
        if (lead >= 0xC2 && lead <= 0xDF) return cont(1, 0x80, 0xBF) ? 2 : 0;
        if (lead == 0xE0) return cont(1, 0xA0, 0xBF) && cont(2, 0x80, 0xBF) ? 3 : 0;
        if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF)
            return cont(1, 0x80, 0xBF) && cont(2, 0x80, 0xBF) ? 3 : 0;
        if (lead == 0xED) return cont(1, 0x80, 0x9F) && cont(2, 0x80, 0xBF) ? 3 : 0;
        if (lead == 0xF0)
            return cont(1, 0x90, 0xBF) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
        if (lead >= 0xF1 && lead <= 0xF3)
            return cont(1, 0x80, 0xBF) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
        if (lead == 0xF4)
            return cont(1, 0x80, 0x8F) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
        return 0;
    }

    // The rest of a string whose opening quote has been read, decoded into `out`.
    bool read_string(std::string& out) {
        // The closing quote is the first one after an even number of backslashes. The text
        // decodes to no more bytes than it spans: it is decoded into the reader's scratch room
        // of that size, and the string made once at its exact size (a string cut short would
        // keep the room of its escapes, up to six bytes for each of its own).
        const char* close = p_;
        for (;;) {
            close = static_cast<const char*>(
                std::memchr(close, '"', static_cast<std::size_t>(end_ - close)));
            if (close == nullptr) return false;
            const char* b = close;
            while (b != p_ && b[-1] == '\\') --b;
            if (((close - b) & 1) == 0) break;
            ++close;
        }
        const auto span = static_cast<std::size_t>(close - p_);
        if (scratch_.size() < span) scratch_.resize(std::max(span, 2 * scratch_.size()));
        char* const begin = scratch_.data();
        char* w = begin;
        const auto* s = reinterpret_cast<const unsigned char*>(p_);
        const auto* const limit = reinterpret_cast<const unsigned char*>(close);
        while (s != limit) {
            // Plain ASCII is copied eight bytes at a time, then byte by byte.
            while (limit - s >= 8) {
                const std::uint64_t word = load8(s);
                if (needs_care(word, 0x7F, '\\', '\\')) break;
                std::memcpy(w, &word, sizeof word);
                s += 8;
                w += 8;
            }
            while (s != limit && *s >= 0x20 && *s < 0x80 && *s != '\\')
                *w++ = static_cast<char>(*s++);
            if (s == limit) break;
            const unsigned char c = *s;
            if (c == '\\') {
                if (limit - s < 2) return false;
                const unsigned char e = s[1];
                s += 2;
                if (e == 'u') {
                    // The common escape, of every character beyond ASCII in a written file.
                    if (limit - s < 4) return false;
                    const long first = hex4(reinterpret_cast<const char*>(s));
                    if (first < 0) return false;
                    s += 4;
                    auto code = static_cast<unsigned>(first);
                    if (code >= 0xD800 && code <= 0xDFFF) {
                        // A high half followed at once by an escaped low half is one
                        // character. Any other half stands alone: it is U+FFFD, and what
                        // follows it is read as it is (the library refuses the whole text).
                        long second = -1;
                        if (code < 0xDC00 && limit - s >= 6 && s[0] == '\\' && s[1] == 'u')
                            second = hex4(reinterpret_cast<const char*>(s + 2));
                        if (second >= 0xDC00 && second <= 0xDFFF) {
                            s += 6;
                            code = 0x10000 + ((code - 0xD800) << 10) +
                                   (static_cast<unsigned>(second) - 0xDC00);
                        } else {
                            code = 0xFFFD;
                        }
                    }
                    w = put_utf8(w, code);
                    continue;
                }
                switch (e) {
                    case '"':
                        *w++ = '"';
                        break;
                    case '\\':
                        *w++ = '\\';
                        break;
                    case '/':
                        *w++ = '/';
                        break;
                    case 'b':
                        *w++ = '\b';
                        break;
                    case 'f':
                        *w++ = '\f';
                        break;
                    case 'n':
                        *w++ = '\n';
                        break;
                    case 'r':
                        *w++ = '\r';
                        break;
                    case 't':
                        *w++ = '\t';
                        break;
                    default:
                        return false;
                }
            } else if (c < 0x20) {
                return false;  // control characters must be escaped
            } else {
                const int length = utf8_length(s, limit);
                if (length == 0) return false;
                std::memcpy(w, s, static_cast<std::size_t>(length));
                w += length;
                s += length;
            }
        }
        out.assign(begin, static_cast<std::size_t>(w - begin));
        p_ = close + 1;
        return true;
    }

    // A number: unsigned when it has no sign, fraction or exponent and fits 64 bits; signed
    // when it has a minus sign and fits; floating otherwise.
    bool read_number(Json& value) {
        const char* start = p_;
        const bool negative = *p_ == '-';
        if (negative) ++p_;
        if (p_ == end_) return false;
        if (*p_ == '0') {
            ++p_;
        } else if (is_digit(*p_)) {
            while (p_ != end_ && is_digit(*p_)) ++p_;
        } else {
            return false;
        }
        bool floating = false;
        if (p_ != end_ && *p_ == '.') {
            ++p_;
            if (p_ == end_ || !is_digit(*p_)) return false;
            while (p_ != end_ && is_digit(*p_)) ++p_;
            floating = true;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || !is_digit(*p_)) return false;
            while (p_ != end_ && is_digit(*p_)) ++p_;
            floating = true;
        }
        if (!floating) {
            std::uint64_t magnitude = 0;
            bool fits = true;
            for (const char* d = start + (negative ? 1 : 0); d != p_; ++d) {
                const auto digit = static_cast<std::uint64_t>(*d - '0');
                if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                    fits = false;
                    break;
                }
                magnitude = magnitude * 10 + digit;
            }
            if (fits && !negative) {
                value = static_cast<Json::number_unsigned_t>(magnitude);
                return true;
            }
            constexpr auto most_negative =
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
            if (fits && magnitude <= most_negative) {
                value = magnitude == most_negative
                            ? std::numeric_limits<Json::number_integer_t>::min()
                            : -static_cast<Json::number_integer_t>(magnitude);
                return true;
            }
            // Too long for 64 bits: a floating number, as the library reads it.
        }
        double number = 0;
        const auto [rest, error] = std::from_chars(start, p_, number);
        if (error == std::errc::result_out_of_range && rest == p_) {
            // Beyond a double: one too small is zero of its sign, as the library reads it;
            // one too large (which the library refuses) is the largest double of its sign,
            // beyond the range of every setting and written back as a number that reads
            // the same again.
            number = magnitude_at_least_one(start, p_) ? std::numeric_limits<double>::max() : 0.0;
            value = negative ? -number : number;
            return true;
        }
        if (error != std::errc() || rest != p_) return false;
        value = number;
        return true;
    }

    // Whether the number written in [start, end) (JSON's form, its mantissa not zero) is 1 or
    // more in magnitude: whether its first significant digit stands at a power of ten of 0
    // or more.
    static bool magnitude_at_least_one(const char* start, const char* end) {
        const char* d = start;
        if (*d == '-') ++d;
        long long place = 0;  // the power of ten of the first significant digit
        bool found = false;
        const char* integer_end = d;
        while (integer_end != end && is_digit(*integer_end)) ++integer_end;
        for (const char* i = d; i != integer_end; ++i) {
            if (*i != '0') {
                place = integer_end - i - 1;
                found = true;
                break;
            }
        }
        const char* rest = integer_end;
        if (rest != end && *rest == '.') {
            ++rest;
            long long position = 0;
            for (; rest != end && is_digit(*rest); ++rest) {
                --position;
                if (!found && *rest != '0') {
                    place = position;
                    found = true;
                }
            }
        }
        long long exponent = 0;
        if (rest != end && (*rest == 'e' || *rest == 'E')) {
            ++rest;
            const bool minus = rest != end && *rest == '-';
            if (rest != end && (*rest == '+' || *rest == '-')) ++rest;
            // Far beyond any double's range either way: larger exponents change nothing.
            for (; rest != end && is_digit(*rest); ++rest)
                exponent = std::min<long long>(exponent * 10 + (*rest - '0'), 1'000'000'000);
            if (minus) exponent = -exponent;
        }
        return place + exponent >= 0;
    }

    const char* p_;
    const char* const end_;
    std::vector<Frame> stack_;
    std::string scratch_;
    std::size_t depth_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Writing

// The letter of a byte's two-character escape (\n), or 0 where it has none.
constexpr std::array<char, 256> make_named_escapes() {
    std::array<char, 256> named{};
    named['"'] = '"';
    named['\\'] = '\\';
    named['\b'] = 'b';
    named['\f'] = 'f';
    named['\n'] = 'n';
    named['\r'] = 'r';
    named['\t'] = 't';
    return named;
}
constexpr std::array<char, 256> NAMED_ESCAPES = make_named_escapes();

// What a byte needs in a written string: 0 nothing (printable ASCII), 1 an escape of its own,
// 2 the start of a multi-byte character.
constexpr std::array<std::uint8_t, 256> make_byte_kinds() {
    std::array<std::uint8_t, 256> kinds{};
    for (std::size_t c = 0; c < 256; ++c) {
        if (c < 0x20 || c == '"' || c == '\\' || c == 0x7F)
            kinds[c] = 1;
        else if (c >= 0x80)
            kinds[c] = 2;
    }
    return kinds;
}
constexpr std::array<std::uint8_t, 256> BYTE_KINDS = make_byte_kinds();

class Writer {
  public:
    explicit Writer(std::size_t expected_size)
        : out_(std::max<std::size_t>(expected_size, 4096), '\0') {}

    std::string finish() {
        out_.resize(used_);
        return std::move(out_);
    }

    void document(const Json& root) {
        struct Open {
            const Json* container;
            std::size_t next;
        };
        std::vector<Open> open;
        if (!begin_value(root, 0)) return;
        open.push_back({&root, 0});
        while (!open.empty()) {
            Open& top = open.back();
            const std::size_t depth = open.size();
            const bool is_object = top.container->is_object();
            const std::size_t size = is_object
                                         ? top.container->get_ref<const Json::object_t&>().size()
                                         : top.container->get_ref<const Json::array_t&>().size();
            if (top.next == size) {
                char* w = room(1 + 2 * (depth - 1) + 1);
                *w++ = '\n';
                w = spaces(w, 2 * (depth - 1));
                *w++ = is_object ? '}' : ']';
                done(w);
                open.pop_back();
                continue;
            }
            char* w = room(2 + 2 * depth);
            if (top.next > 0) *w++ = ',';
            *w++ = '\n';
            done(spaces(w, 2 * depth));
            const Json* child;
            if (is_object) {
                // (The ordered map's operator[] takes keys: its vector's elements by position.)
                const auto& member = *(top.container->get_ref<const Json::object_t&>().begin() +
                                       static_cast<std::ptrdiff_t>(top.next));
                string(member.first);
                append(": ", 2);
                child = &member.second;
            } else {
                child = &top.container->get_ref<const Json::array_t&>()[top.next];
            }
            ++top.next;
            if (begin_value(*child, depth)) open.push_back({child, 0});
        }
    }

  private:
    // Writes a value, or the opening of a container with members; true for the latter.
    bool begin_value(const Json& value, std::size_t depth) {
        switch (value.type()) {
            case Json::value_t::object:
                if (value.empty()) {
                    append("{}", 2);
                    return false;
                }
                append("{", 1);
                return true;
            case Json::value_t::array:
                if (value.empty()) {
                    append("[]", 2);
                    return false;
                }
                append("[", 1);
                return true;
            case Json::value_t::string:
                string(value.get_ref<const std::string&>());
                return false;
            case Json::value_t::boolean:
                if (value.get<bool>())
                    append("true", 4);
                else
                    append("false", 5);
                return false;
            case Json::value_t::null:
                append("null", 4);
                return false;
            case Json::value_t::number_unsigned:
                integer(value.get<Json::number_unsigned_t>());
                return false;
            case Json::value_t::number_integer:
                integer(value.get<Json::number_integer_t>());
                return false;
            case Json::value_t::number_float:
                floating(value.get<Json::number_float_t>());
                return false;
            case Json::value_t::binary:
            case Json::value_t::discarded:
            default:
                // Never read from a file; written as the library writes them, at this depth.
                library(value, depth);
                return false;
        }
    }

    template <typename Number>
    void integer(Number number) {
        char* w = room(24);
        done(std::to_chars(w, w + 24, number).ptr);
    }

    void floating(double number) {
        if (!std::isfinite(number)) {
            append("null", 4);
            return;
        }
        // The library's own shortest form (its Grisu2 digits and layout: "1.0", "-0.0",
        // "1e+300"), so that every number is written as before.
        char* w = room(64);
        done(nlohmann::detail::to_chars(w, w + 64, number));
    }

    void library(const Json& value, std::size_t depth) {
        const std::string text = value.dump(2, ' ', true, Json::error_handler_t::replace);
        for (char c : text) {
            append(&c, 1);
            if (c == '\n') done(spaces(room(2 * depth), 2 * depth));
        }
    }

    void string(const std::string& text) {
        // At most six bytes for each byte of text (a control character as \u00XX), the quotes,
        // and two that an escape's eight-byte store may cover past its six.
        const std::size_t start = used_;
        char* w = room(text.size() * 6 + 4);
        *w++ = '"';
        const auto* s = reinterpret_cast<const unsigned char*>(text.data());
        const auto* const end = s + text.size();
        while (s != end) {
            const unsigned char c = *s;
            // Characters of two and three bytes first: most of a long text beyond ASCII.
            if (c >= 0xC2 && c <= 0xDF && end - s >= 2 && (s[1] & 0xC0) == 0x80) {
                w = hex_escape(w, ((c & 0x1Fu) << 6) | (s[1] & 0x3Fu));
                s += 2;
                continue;
            }
            if (BYTE_KINDS[c] == 0) {
                // Printable ASCII, eight bytes at a time, then byte by byte.
                while (end - s >= 8) {
                    const std::uint64_t word = load8(s);
                    if (needs_care(word, 0x7E, '"', '\\')) break;
                    std::memcpy(w, &word, sizeof word);
                    s += 8;
                    w += 8;
                }
                while (s != end && BYTE_KINDS[*s] == 0) *w++ = static_cast<char>(*s++);
                continue;
            }
            if (BYTE_KINDS[c] == 1) {
                ++s;
                const char named = NAMED_ESCAPES[c];
                if (named != 0) {
                    w[0] = '\\';
                    w[1] = named;
                    w += 2;
                } else {
                    w = hex_escape(w, c);
                }
                continue;
            }
            unsigned code = 0;
            const int length = utf8_sequence(s, end, code);
            if (length == 0) {
                // Not UTF-8: the library writes this text, with U+FFFD for what it cannot
                // read, exactly as before.
                used_ = start;
                const std::string replaced =
                    Json(text).dump(-1, ' ', true, Json::error_handler_t::replace);
                append(replaced.data(), replaced.size());
                return;
            }
            s += length;
            if (code >= 0x10000) {
                code -= 0x10000;
                w = hex_escape(w, 0xD800 + (code >> 10));
                w = hex_escape(w, 0xDC00 + (code & 0x3FF));
            } else {
                w = hex_escape(w, code);
            }
        }
        *w++ = '"';
        done(w);
    }

    // A well-formed UTF-8 sequence of three or four bytes at `s` (or any other lead byte):
    // its length and code point, or 0.
    static int utf8_sequence(const unsigned char* s, const unsigned char* end, unsigned& code) {
        const unsigned char lead = s[0];
        const auto cont = [&](int i, unsigned char lo, unsigned char hi) {
            return s + i < end && s[i] >= lo && s[i] <= hi;
        };
        if (lead >= 0xE0 && lead <= 0xEF) {
            const unsigned char lo = lead == 0xE0 ? 0xA0 : 0x80;
            const unsigned char hi = lead == 0xED ? 0x9F : 0xBF;
            if (!cont(1, lo, hi) || !cont(2, 0x80, 0xBF)) return 0;
            code = ((lead & 0x0Fu) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu);
            return 3;
        }
        if (lead >= 0xF0 && lead <= 0xF4) {
            const unsigned char lo = lead == 0xF0 ? 0x90 : 0x80;
            const unsigned char hi = lead == 0xF4 ? 0x8F : 0xBF;
            if (!cont(1, lo, hi) || !cont(2, 0x80, 0xBF) || !cont(3, 0x80, 0xBF)) return 0;
            code = ((lead & 0x07u) << 18) | ((s[1] & 0x3Fu) << 12) | ((s[2] & 0x3Fu) << 6) |
                   (s[3] & 0x3Fu);
            return 4;
        }
        return 0;
    }

    // "\\u" and the four lower-case hexadecimal digits of `value` (below 0x10000), as one
    // eight-byte store of which the last two bytes are written over by what follows.
    static char* hex_escape(char* w, unsigned value) {
        // One nibble a byte, the highest first, then each nibble its digit: '0' + n, and 39
        // more for a letter (n + 6 reaches 16 exactly when n is 10 or more).
        const std::uint32_t nibbles = ((value >> 12) & 0xF) | (((value >> 8) & 0xF) << 8) |
                                      (((value >> 4) & 0xF) << 16) | ((value & 0xF) << 24);
        const std::uint32_t letters = ((nibbles + 0x06060606u) >> 4) & 0x01010101u;
        const std::uint32_t digits = nibbles + 0x30303030u + letters * 39;
        const std::uint64_t escape = 0x755Cu | (static_cast<std::uint64_t>(digits) << 16);
        std::memcpy(w, &escape, sizeof escape);
        return w + 6;
    }

    static char* spaces(char* w, std::size_t count) {
        std::memset(w, ' ', count);
        return w + count;
    }

    // Room for `size` more bytes at the end of what is written; done() marks how far the
    // writing went.
    char* room(std::size_t size) {
        if (out_.size() - used_ < size) out_.resize(std::max(out_.size() * 2, used_ + size));
        return out_.data() + used_;
    }
    void done(const char* w) { used_ = static_cast<std::size_t>(w - out_.data()); }
    void append(const char* data, std::size_t size) {
        char* w = room(size);
        std::memcpy(w, data, size);
        done(w + size);
    }

    std::string out_;
    std::size_t used_ = 0;
};

}  // namespace

bool read_json_text(std::string_view text, Json& out) {
    Reader reader(text);
    return reader.read(out);
}

std::string write_json_text(const Json& document) {
    // The program writes the same document again and again, a little changed each time: room
    // for the last text this thread wrote and an eighth more spares the writer growing its
    // buffer (a copy of all that is written, and the new room cleared) ten times or more.
    thread_local std::size_t last_size = 0;
    Writer writer(last_size + last_size / 8);
    writer.document(document);
    std::string text = writer.finish();
    last_size = text.size();
    return text;
}

}  // namespace lirevo
