// summary_timing FILE N ROUNDS: times summarize_text on the file's text in this process and
// prints one JSON object {"rounds_ms": [...], "summary": "..."} (the summarizer benchmark,
// summary.py, runs it beside the Python reference).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "tools/text_summarizer.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: summary_timing FILE N ROUNDS\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const int count = std::atoi(argv[2]);
    const int rounds = std::atoi(argv[3]);
    nlohmann::json times = nlohmann::json::array();
    std::string summary;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        summary = lirevo::summarize_text(text, count);
        const auto end = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    const nlohmann::json out = {{"rounds_ms", times}, {"summary", summary}};
    std::puts(out.dump().c_str());
    return 0;
}
