// JSON readers and writers side by side on the text of the large settings document, to choose
// the settings store's: the JSON library (nlohmann) the program uses everywhere, the store's own
// reader and writer (base/json_text), RapidJSON and simdjson.
//
// A reader's work is the store's: from the file's text to the Json document (members in order,
// a repeated key keeping its first place). RapidJSON (SAX) and simdjson (DOM) build it through
// the same builder; their own documents alone (BM_Parse_*Native) show what the building costs.
// A writer's work is the file's text; only the library and the store's writer give the same
// bytes (RapidJSON writes upper-case hexadecimal and other number forms: for reference only).
//
//   build/default/bench/json_candidates [--benchmark_filter=...]

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <simdjson.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/json_text.hpp"
#include "settings_document.hpp"

namespace {

using lirevo::Json;

// The text of the large document, and the document, for `chars`-long texts.
struct Input {
    Json document;
    std::string text;
};

// Builds each size once and keeps it for the whole run. The returned reference stays valid when
// other sizes are added, because a std::map does not move its elements. The static map has no
// lock, so this relies on the benchmarks running on one thread, as they are registered below.
const Input& input_for(std::size_t chars) {
    static std::map<std::size_t, Input> all;
    auto found = all.find(chars);
    if (found == all.end()) {
        Input input;
        input.document = lirevo::bench::make_large_settings_document(chars);
        // The text is made from the document, so parsing it must give back an equal one; the
        // checks before the loops compare against that.
        input.text = lirevo::serialize_settings(input.document);
        found = all.emplace(chars, std::move(input)).first;
    }
    return found->second;
}

// Builds a Json document from a reader's events, as the store's reader does: members gathered
// and put in their map once at its final size, a repeated key keeping its first place.
class Builder {
  public:
    // Puts a finished value where it belongs: the root when nothing is open, else the innermost
    // container. In an object the earlier members are searched for the key, so {"a":1,"b":2,"a":3}
    // ends as a = 3, b = 2. The key is moved out only when it is new, and the next key() call
    // fills it again.
    void value(Json&& v) {
        if (open_.empty()) {
            root_ = std::move(v);
            return;
        }
        Open& top = open_.back();
        if (!top.is_object) {
            top.items.push_back(std::move(v));
            return;
        }
        for (auto& member : top.members) {
            if (member.first == top.key) {
                member.second = std::move(v);
                return;
            }
        }
        top.members.emplace_back(std::move(top.key), std::move(v));
    }
    void start(bool is_object) { open_.push_back({is_object, {}, {}, {}}); }
    void key(const char* text, std::size_t size) { open_.back().key.assign(text, size); }
    // The container is taken off the stack before value() runs, so it lands in its parent and not
    // in itself. For [[1]], the inner end() appends [1] to the outer array; the outer one finds
    // the stack empty and sets the root.
    void end() {
        Open top = std::move(open_.back());
        open_.pop_back();
        if (top.is_object) {
            Json object(Json::value_t::object);
            auto& map = object.get_ref<Json::object_t&>();
            map.reserve(top.members.size());
            // value() has already merged repeated keys, so the members can be appended in order as
            // they stand.
            for (auto& m : top.members) map.emplace_back(std::move(m.first), std::move(m.second));
            value(std::move(object));
        } else {
            Json array(Json::value_t::array);
            array.get_ref<Json::array_t&>() = std::move(top.items);
            value(std::move(array));
        }
    }
    // Empties the root, so it is to be called once, after the last container has ended.
    Json take() { return std::move(root_); }

  private:
    struct Open {
        bool is_object;
        std::vector<std::pair<std::string, Json>> members;
        std::vector<Json> items;
        // The name waiting for its value. Each open object has its own, so a parent's key survives
        // while a nested container is being built.
        std::string key;
    };
    std::vector<Open> open_;
    Json root_;
};

// Passes RapidJSON's events on to the builder. The reader stops as soon as a handler returns
// false; the comma expressions return true because value(), key(), start() and end() return
// nothing.
struct RapidHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, RapidHandler> {
    Builder builder;
    bool Null() { return builder.value(nullptr), true; }
    bool Bool(bool b) { return builder.value(b), true; }
    bool Int(int i) { return builder.value(static_cast<Json::number_integer_t>(i)), true; }
    bool Uint(unsigned u) { return builder.value(static_cast<Json::number_unsigned_t>(u)), true; }
    bool Int64(int64_t i) { return builder.value(static_cast<Json::number_integer_t>(i)), true; }
    bool Uint64(uint64_t u) { return builder.value(static_cast<Json::number_unsigned_t>(u)), true; }
    bool Double(double d) { return builder.value(d), true; }
    bool String(const char* s, rapidjson::SizeType n, bool) {
        return builder.value(Json(std::string(s, n))), true;
    }
    bool StartObject() { return builder.start(true), true; }
    bool Key(const char* s, rapidjson::SizeType n, bool) { return builder.key(s, n), true; }
    bool EndObject(rapidjson::SizeType) { return builder.end(), true; }
    bool StartArray() { return builder.start(false), true; }
    bool EndArray(rapidjson::SizeType) { return builder.end(), true; }
};

// Without full precision RapidJSON may be off in the last digits of a double, and the comparison
// with the document could fail. Validation makes it refuse malformed UTF-8, as nlohmann and
// simdjson do.
constexpr unsigned RAPID_FLAGS =
    rapidjson::kParseFullPrecisionFlag | rapidjson::kParseValidateEncodingFlag;

// Walks the parsed tree depth first and sends the builder the same events a streaming reader
// would. It recurses once per nesting level.
void from_simdjson(simdjson::dom::element element, Builder& builder) {
    using Type = simdjson::dom::element_type;
    switch (element.type()) {
        case Type::OBJECT:
            builder.start(true);
            for (auto [key, value] : simdjson::dom::object(element)) {
                builder.key(key.data(), key.size());
                from_simdjson(value, builder);
            }
            builder.end();
            break;
        case Type::ARRAY:
            builder.start(false);
            for (auto value : simdjson::dom::array(element)) from_simdjson(value, builder);
            builder.end();
            break;
        case Type::STRING:
            builder.value(Json(std::string(std::string_view(element))));
            break;
        // simdjson reports 5 as INT64 and keeps UINT64 for values above the signed range, while
        // RapidJSON reports 5 as unsigned. The check still passes, as Json compares integers by
        // value.
        case Type::INT64:
            builder.value(static_cast<Json::number_integer_t>(int64_t(element)));
            break;
        case Type::UINT64:
            builder.value(static_cast<Json::number_unsigned_t>(uint64_t(element)));
            break;
        case Type::DOUBLE:
            builder.value(double(element));
            break;
        case Type::BOOL:
            builder.value(bool(element));
            break;
        case Type::NULL_VALUE:
            builder.value(nullptr);
            break;
    }
}

// Called after the loop, when the iteration count is final. Writers are rated by the length of the
// input text as well, even where their own output differs in length.
void finish(benchmark::State& state, const Input& input) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(input.text.size()));
}

const Input& input(const benchmark::State& state) {
    return input_for(static_cast<std::size_t>(state.range(0)));
}

// Called before the timing loop: after SkipWithError the loop runs no pass, and the benchmark is
// reported as failed instead of timed.
void check(bool same, benchmark::State& state, const char* what) {
    if (!same) state.SkipWithError(what);
}

void BM_Parse_Nlohmann(benchmark::State& state) {
    const Input& in = input(state);
    for (auto _ : state) {
        // The document dies at the end of each pass, so freeing it is part of the measured time.
        Json document = Json::parse(in.text);
        benchmark::DoNotOptimize(document);
    }
    finish(state, in);
}

void BM_Parse_Store(benchmark::State& state) {
    const Input& in = input(state);
    Json first;
    check(lirevo::read_json_text(in.text, first) && first == in.document, state, "differs");
    for (auto _ : state) {
        Json document;
        lirevo::read_json_text(in.text, document);
        benchmark::DoNotOptimize(document);
    }
    finish(state, in);
}

// The stream reads up to the terminating zero, not by length. A failed parse gives a discarded
// value, which is unequal to the document and so fails the check.
Json parse_rapidjson(const std::string& text) {
    RapidHandler handler;
    rapidjson::Reader reader;
    rapidjson::StringStream stream(text.c_str());
    if (reader.Parse<RAPID_FLAGS>(stream, handler).IsError()) return Json(Json::value_t::discarded);
    return handler.builder.take();
}

void BM_Parse_RapidJsonToJson(benchmark::State& state) {
    const Input& in = input(state);
    check(parse_rapidjson(in.text) == in.document, state, "differs");
    for (auto _ : state) {
        Json document = parse_rapidjson(in.text);
        benchmark::DoNotOptimize(document);
    }
    finish(state, in);
}

void BM_Parse_RapidJsonNative(benchmark::State& state) {
    const Input& in = input(state);
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse<RAPID_FLAGS>(in.text.c_str(), in.text.size());
        benchmark::DoNotOptimize(document);
    }
    finish(state, in);
}

// The text is copied into simdjson's padded buffer in each parse, as a load would read the
// file into one.
Json parse_simdjson(simdjson::dom::parser& parser, const std::string& text) {
    // simdjson reads in blocks that may pass the end of the text, hence the padded buffer. root
    // points into the parser and holds only until its next parse, so the builder copies everything
    // out before returning.
    simdjson::padded_string padded(text);
    simdjson::dom::element root;
    if (parser.parse(padded).get(root) != simdjson::SUCCESS) return Json(Json::value_t::discarded);
    Builder builder;
    from_simdjson(root, builder);
    return builder.take();
}

void BM_Parse_SimdjsonToJson(benchmark::State& state) {
    const Input& in = input(state);
    simdjson::dom::parser parser;
    // This call also lets the reused parser grow its buffers before the timing starts.
    check(parse_simdjson(parser, in.text) == in.document, state, "differs");
    for (auto _ : state) {
        Json document = parse_simdjson(parser, in.text);
        benchmark::DoNotOptimize(document);
    }
    finish(state, in);
}

void BM_Parse_SimdjsonNative(benchmark::State& state) {
    const Input& in = input(state);
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::padded_string padded(in.text);
        simdjson::dom::element root;
        if (parser.parse(padded).get(root) != simdjson::SUCCESS) {
            // SkipWithError does not leave a running loop by itself, so the break is needed.
            state.SkipWithError("simdjson failed");
            break;
        }
        benchmark::DoNotOptimize(root);
    }
    finish(state, in);
}

void BM_Write_NlohmannAscii(benchmark::State& state) {
    const Input& in = input(state);
    for (auto _ : state) {
        std::string text = in.document.dump(2, ' ', true, Json::error_handler_t::replace);
        benchmark::DoNotOptimize(text);
    }
    finish(state, in);
}

void BM_Write_Store(benchmark::State& state) {
    const Input& in = input(state);
    check(lirevo::write_json_text(in.document) ==
              in.document.dump(2, ' ', true, Json::error_handler_t::replace),
          state, "differs");
    for (auto _ : state) {
        std::string text = lirevo::write_json_text(in.document);
        benchmark::DoNotOptimize(text);
    }
    finish(state, in);
}

// Mirrors from_simdjson in the other direction: one recursion per nesting level, from Json to
// writer events. Unsigned and signed integers take separate calls so that values above the signed
// 64-bit range survive. Binary and discarded values fall to the default and are written as null.
template <typename Writer>
void write_rapid(const Json& value, Writer& writer) {
    switch (value.type()) {
        case Json::value_t::object:
            writer.StartObject();
            for (const auto& [key, member] : value.items()) {
                writer.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
                write_rapid(member, writer);
            }
            writer.EndObject();
            break;
        case Json::value_t::array:
            writer.StartArray();
            for (const auto& item : value) write_rapid(item, writer);
            writer.EndArray();
            break;
        case Json::value_t::string: {
            const auto& text = value.get_ref<const std::string&>();
            writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
            break;
        }
        case Json::value_t::number_unsigned:
            writer.Uint64(value.get<std::uint64_t>());
            break;
        case Json::value_t::number_integer:
            writer.Int64(value.get<std::int64_t>());
            break;
        case Json::value_t::number_float:
            writer.Double(value.get<double>());
            break;
        case Json::value_t::boolean:
            writer.Bool(value.get<bool>());
            break;
        default:
            writer.Null();
            break;
    }
}

// For reference only: not the same bytes.
void BM_Write_RapidJsonAscii(benchmark::State& state) {
    const Input& in = input(state);
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        rapidjson::PrettyWriter<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::ASCII<>>
            writer(buffer);
        writer.SetIndent(' ', 2);
        write_rapid(in.document, writer);
        // Copied out so that this benchmark, like the other writers, ends with a std::string.
        std::string text(buffer.GetString(), buffer.GetSize());
        benchmark::DoNotOptimize(text);
    }
    finish(state, in);
}

// Registers fn for two text lengths; input() reads the length as range(0).
#define JSON_CANDIDATE(fn)                                            \
    BENCHMARK(fn)                                                     \
        ->ArgName("text_chars")                                       \
        ->Arg(static_cast<int64_t>(lirevo::bench::MEDIUM_TEXT_CHARS)) \
        ->Arg(static_cast<int64_t>(lirevo::bench::LONG_TEXT_CHARS))   \
        ->Unit(benchmark::kMicrosecond)

JSON_CANDIDATE(BM_Parse_Nlohmann);
JSON_CANDIDATE(BM_Parse_Store);
JSON_CANDIDATE(BM_Parse_RapidJsonToJson);
JSON_CANDIDATE(BM_Parse_RapidJsonNative);
JSON_CANDIDATE(BM_Parse_SimdjsonToJson);
JSON_CANDIDATE(BM_Parse_SimdjsonNative);
JSON_CANDIDATE(BM_Write_NlohmannAscii);
JSON_CANDIDATE(BM_Write_Store);
JSON_CANDIDATE(BM_Write_RapidJsonAscii);

}  // namespace

BENCHMARK_MAIN();
