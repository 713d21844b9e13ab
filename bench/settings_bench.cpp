// The settings store's unit of work on a large document: every change the program makes is one
// load_settings of the whole file and one save_settings of the whole document. The argument is
// the length of each long text in code points (2000, and 20000, the most the program keeps).
//
// Each case works in a folder of its own under $TMPDIR (default /tmp), removed at the end.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include "base/json_text.hpp"
#include "settings_document.hpp"

namespace {

namespace fs = std::filesystem;
using lirevo::Json;

struct Store {
    fs::path dir;
    Json document;
    std::size_t file_bytes = 0;
};

std::map<std::size_t, Store>& stores() {
    static std::map<std::size_t, Store> all;
    return all;
}

// The store for documents with `chars`-long texts: a fresh folder holding the document's file,
// and the persistence layer pointed at it.
Store& store_for(std::size_t chars) {
    auto& all = stores();
    auto found = all.find(chars);
    if (found == all.end()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp && *tmp ? tmp : "/tmp") + "/lirevo-settings-bench.XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        Store store;
        store.dir = pattern;
        store.document = lirevo::bench::make_large_settings_document(chars);
        found = all.emplace(chars, std::move(store)).first;
        lirevo::configure_persistence(found->second.dir, nullptr, {});
        lirevo::save_settings(found->second.document);
        found->second.file_bytes = fs::file_size(lirevo::settings_file_path());
    }
    lirevo::configure_persistence(found->second.dir, nullptr, {});
    return found->second;
}

void finish(benchmark::State& state, const Store& store) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(store.file_bytes));
    state.counters["file_bytes"] = static_cast<double>(store.file_bytes);
}

void BM_LoadAndSave(benchmark::State& state) {
    Store& store = store_for(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        Json document = lirevo::load_settings();
        lirevo::save_settings(document);
        benchmark::DoNotOptimize(document);
    }
    finish(state, store);
}

void BM_Load(benchmark::State& state) {
    Store& store = store_for(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        Json document = lirevo::load_settings();
        benchmark::DoNotOptimize(document);
    }
    finish(state, store);
}

void BM_Save(benchmark::State& state) {
    Store& store = store_for(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) lirevo::save_settings(store.document);
    finish(state, store);
}

void BM_Serialize(benchmark::State& state) {
    Store& store = store_for(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::string text = lirevo::serialize_settings(store.document);
        benchmark::DoNotOptimize(text);
    }
    finish(state, store);
}

// For reference: the JSON library's dump with UTF-8 left as it is (the store's writer before it
// had its own was this and a pass that escaped what it wrote).
void BM_SerializeUtf8(benchmark::State& state) {
    Store& store = store_for(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::string text =
            store.document.dump(2, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
        benchmark::DoNotOptimize(text);
    }
    finish(state, store);
}

// The store's reader, the parse of every load.
void BM_Parse(benchmark::State& state) {
    Store& store = store_for(static_cast<std::size_t>(state.range(0)));
    const std::string text = lirevo::serialize_settings(store.document);
    for (auto _ : state) {
        Json document;
        if (!lirevo::read_json_text(text, document)) state.SkipWithError("not read");
        benchmark::DoNotOptimize(document);
    }
    finish(state, store);
}

// For reference: the JSON library's parser, which loads used before the store had its own.
void BM_ParseLibrary(benchmark::State& state) {
    Store& store = store_for(static_cast<std::size_t>(state.range(0)));
    const std::string text = lirevo::serialize_settings(store.document);
    for (auto _ : state) {
        Json document = Json::parse(text);
        benchmark::DoNotOptimize(document);
    }
    finish(state, store);
}

#define LIREVO_SETTINGS_CASE(fn)                                      \
    BENCHMARK(fn)                                                     \
        ->ArgName("text_chars")                                       \
        ->Arg(static_cast<int64_t>(lirevo::bench::MEDIUM_TEXT_CHARS)) \
        ->Arg(static_cast<int64_t>(lirevo::bench::LONG_TEXT_CHARS))   \
        ->Unit(benchmark::kMicrosecond)

LIREVO_SETTINGS_CASE(BM_LoadAndSave);
LIREVO_SETTINGS_CASE(BM_Load);
LIREVO_SETTINGS_CASE(BM_Save);
LIREVO_SETTINGS_CASE(BM_Serialize);
LIREVO_SETTINGS_CASE(BM_SerializeUtf8);
LIREVO_SETTINGS_CASE(BM_Parse);
LIREVO_SETTINGS_CASE(BM_ParseLibrary);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (auto& [chars, store] : stores()) {
        std::error_code ec;
        fs::remove_all(store.dir, ec);
    }
    return 0;
}
