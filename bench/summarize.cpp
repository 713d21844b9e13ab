// summarize [N]: the summary of the text on standard input, with N sentences (4 when not
// given), as UTF-8 with one trailing newline. Exit status 2 for a bad N.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>

#include "tools/text_summarizer.hpp"

int main(int argc, char** argv) {
    int count = lirevo::DEFAULT_SUMMARY_SENTENCES;
    if (argc > 2) {
        std::fprintf(stderr, "usage: summarize [N] < text\n");
        return 2;
    }
    if (argc == 2) {
        char* end = nullptr;
        const long value = std::strtol(argv[1], &end, 10);
        if (end == argv[1] || *end != '\0' || value < -1000000 || value > 1000000) {
            std::fprintf(stderr, "summarize: N must be a whole number\n");
            return 2;
        }
        count = static_cast<int>(value);
    }
    std::ios::sync_with_stdio(false);
    const std::string text{std::istreambuf_iterator<char>(std::cin),
                           std::istreambuf_iterator<char>()};
    const std::string summary = lirevo::summarize_text(text, count);
    std::fwrite(summary.data(), 1, summary.size(), stdout);
    std::fputc('\n', stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
