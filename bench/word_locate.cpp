// Locating the words of a selection in gedit: the word locator (capture excluded) beside a
// bare loop of libatspi's atspi_text_get_range_extents over the same ranges, one call per
// word. Run inside an X session with an accessibility bus (scripts/xsession):
//
//   scripts/xsession -- build/default/bench/word_locate [--words N] [--runs R]
//
// Starts gedit on a file of N words (200), selects everything, and alternates the two, R
// times each (15) after one warm-up of each. Prints the median and p95 of each in ms, and the
// ratio of the medians, one line each, and the same as one JSON line.

#include <atspi/atspi.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/utf8.hpp"
#include "platform/platform.hpp"
#include "wordtrack/word_locator.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const double at = p * double(values.size() - 1);
    const auto low = static_cast<std::size_t>(at);
    const auto high = std::min(low + 1, values.size() - 1);
    return values[low] + (values[high] - values[low]) * (at - double(low));
}

// gedit's text view with a selection, found through libatspi.
AtspiText* find_text_view(AtspiAccessible* node, int depth = 0) {
    if (node == nullptr || depth > 40) return nullptr;
    if (atspi_accessible_get_role(node, nullptr) == ATSPI_ROLE_TEXT) {
        if (AtspiText* text = atspi_accessible_get_text_iface(node)) {
            if (atspi_text_get_n_selections(text, nullptr) > 0) return text;
            g_object_unref(text);
        }
    }
    const int children = atspi_accessible_get_child_count(node, nullptr);
    for (int i = 0; i < children; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
        AtspiText* found = find_text_view(child, depth + 1);
        if (child) g_object_unref(child);
        if (found) return found;
    }
    return nullptr;
}

AtspiText* gedit_text_view(pid_t gedit) {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    AtspiText* found = nullptr;
    const int apps = atspi_accessible_get_child_count(desktop, nullptr);
    for (int i = 0; i < apps && !found; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (app && atspi_accessible_get_process_id(app, nullptr) == static_cast<guint>(gedit)) {
            found = find_text_view(app);
        }
        if (app) g_object_unref(app);
    }
    g_object_unref(desktop);
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    int words = 200;
    int runs = 15;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--words") words = std::max(1, std::atoi(argv[i + 1]));
        if (arg == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    }
    const auto folder =
        std::filesystem::temp_directory_path() / ("lirevo-word-locate-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const auto file = folder / "words.txt";
    {
        std::ofstream out(file);
        for (int i = 0; i < words; ++i) out << "word" << i << ((i % 10 == 9) ? "\n" : " ");
    }

    lirevo::Platform platform = lirevo::make_platform();
    pid_t gedit = 0;
    std::string path = file.string();
    std::vector<char*> args = {const_cast<char*>("gedit"), const_cast<char*>("--standalone"),
                               path.data(), nullptr};
    if (posix_spawnp(&gedit, "gedit", nullptr, nullptr, args.data(), environ) != 0) {
        std::fprintf(stderr, "word_locate: cannot start gedit\n");
        return 1;
    }
    std::string window_id;
    for (int i = 0; i < 200 && window_id.empty(); ++i) {
        std::this_thread::sleep_for(100ms);
        window_id = output_of("xdotool search --onlyvisible --pid " + std::to_string(gedit) +
                              " 2>/dev/null | head -n 1");
    }
    int code = 1;
    if (!window_id.empty()) {
        const lirevo::WindowHandle window = std::stoul(window_id);
        std::system(("xdotool windowactivate --sync " + window_id + " 2>/dev/null").c_str());
        std::this_thread::sleep_for(500ms);
        std::system("xdotool key --clearmodifiers ctrl+a");
        std::this_thread::sleep_for(300ms);

        auto capture = lirevo::capture_selection_range(*platform.accessibility, window);
        atspi_init();
        AtspiText* text = gedit_text_view(gedit);
        if (!capture || !text) {
            std::fprintf(stderr, "word_locate: no selection found in gedit\n");
        } else {
            const auto tokens = lirevo::tokenize_words(capture->text);
            std::vector<std::pair<int, int>> stretches;
            for (const auto& token : tokens) {
                stretches.emplace_back(token.offset,
                                       static_cast<int>(lirevo::utf8::count(token.text)));
            }
            GError* error = nullptr;
            AtspiRange* selected = atspi_text_get_selection(text, 0, &error);
            const int base = selected ? selected->start_offset : 0;
            if (selected) g_free(selected);

            std::size_t located = 0;
            auto locator = [&] {
                const auto rects =
                    lirevo::bounding_rects_for_words(*platform.accessibility, *capture, stretches);
                located = static_cast<std::size_t>(
                    std::count_if(rects.begin(), rects.end(), [](const auto& r) { return r; }));
            };
            std::size_t bare_located = 0;
            auto bare = [&] {
                bare_located = 0;
                for (const auto& [offset, length] : stretches) {
                    AtspiRect* rect =
                        atspi_text_get_range_extents(text, base + offset, base + offset + length,
                                                     ATSPI_COORD_TYPE_SCREEN, nullptr);
                    if (rect) {
                        bare_located += rect->width > 0 ? 1 : 0;
                        g_free(rect);
                    }
                }
            };
            auto time = [](auto& work) {
                const auto start = SteadyClock::now();
                work();
                return std::chrono::duration<double, std::milli>(SteadyClock::now() - start)
                    .count();
            };
            (void)time(locator);
            (void)time(bare);
            std::vector<double> ours, reference;
            for (int r = 0; r < runs; ++r) {
                ours.push_back(time(locator));
                reference.push_back(time(bare));
            }
            const double median = percentile(ours, 0.5);
            const double bare_median = percentile(reference, 0.5);
            std::printf("words %zu (located %zu, bare loop %zu)\n", stretches.size(), located,
                        bare_located);
            std::printf("locator   median %.2f ms  p95 %.2f ms\n", median, percentile(ours, 0.95));
            std::printf("bare loop median %.2f ms  p95 %.2f ms\n", bare_median,
                        percentile(reference, 0.95));
            std::printf("ratio %.3f\n", median / bare_median);
            std::printf(
                "{\"words\": %zu, \"locator_median_ms\": %.3f, \"locator_p95_ms\": %.3f, "
                "\"bare_median_ms\": %.3f, \"bare_p95_ms\": %.3f, \"ratio\": %.3f}\n",
                stretches.size(), median, percentile(ours, 0.95), bare_median,
                percentile(reference, 0.95), median / bare_median);
            code = 0;
        }
        if (text) g_object_unref(text);
    }
    kill(gedit, SIGKILL);
    waitpid(gedit, nullptr, 0);
    std::filesystem::remove_all(folder);
    std::fflush(nullptr);
    std::_Exit(code);
}
