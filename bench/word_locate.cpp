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
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/utf8.hpp"
#include "platform/api/platform.hpp"
#include "wordtrack/word_locator.hpp"
#include "x_session.hpp"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// The value at fraction p (0 to 1) of the sorted values, interpolated between neighbours. The
// vector is taken by value, so sorting leaves the caller's order alone. It must hold at least one
// value, because size() - 1 wraps around on an empty one.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    // For 15 runs, p = 0.95 gives position 13.3: the result lies 30% of the way from values[13] to
    // values[14]. The median falls exactly on values[7].
    const double at = p * double(values.size() - 1);
    const auto low = static_cast<std::size_t>(at);
    const auto high = std::min(low + 1, values.size() - 1);
    return values[low] + (values[high] - values[low]) * (at - double(low));
}

// gedit's text view with a selection, found through libatspi.
AtspiText* find_text_view(AtspiAccessible* node, int depth = 0) {
    // A depth-first search that stops at the first match. Null is accepted because a child lookup
    // may yield it, and the depth limit bounds the recursion. The caller owns the returned
    // reference.
    if (node == nullptr || depth > 40) return nullptr;
    if (atspi_accessible_get_role(node, nullptr) == ATSPI_ROLE_TEXT) {
        if (AtspiText* text = atspi_accessible_get_text_iface(node)) {
            if (atspi_text_get_n_selections(text, nullptr) > 0) return text;
            // The text interface comes with its own reference, so a view without a selection has
            // to give it back before the search goes on.
            g_object_unref(text);
        }
    }
    const int children = atspi_accessible_get_child_count(node, nullptr);
    for (int i = 0; i < children; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
        AtspiText* found = find_text_view(child, depth + 1);
        // Dropping the child here is fine even when something was found below it, since the result
        // holds its own reference.
        if (child) g_object_unref(child);
        if (found) return found;
    }
    return nullptr;
}

// Picks the application by process id, so another program with selected text is not measured.
// Returns null when nothing matches; otherwise the caller must unref the result.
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

// Selects everything in gedit's window and times the two ways of locating its words; the
// exit status.
int measure(lirevo::Platform& platform, pid_t gedit, lirevo::WindowHandle window, int runs) {
    // Stays 1 on every path that ends before the figures are printed, including a window handle of
    // 0.
    int code = 1;
    if (window != 0) {
        // xdotool sends the keys to the focused window, so gedit has to be active before ctrl+a.
        lirevo::testing::run("xdotool windowactivate --sync " + std::to_string(window) +
                             " 2>/dev/null");
        std::this_thread::sleep_for(500ms);
        lirevo::testing::run("xdotool key --clearmodifiers ctrl+a");
        std::this_thread::sleep_for(300ms);

        // Must follow ctrl+a: the capture needs a selection, and gedit_text_view accepts only a
        // view that has one. It is taken once, outside the timed work.
        auto capture = lirevo::capture_selection_range(*platform.accessibility, window);
        atspi_init();
        AtspiText* text = gedit_text_view(gedit);
        if (!capture || !text) {
            std::fprintf(stderr, "word_locate: no selection found in gedit\n");
        } else {
            const auto tokens = lirevo::tokenize_words(capture->text);
            std::vector<std::pair<int, int>> stretches;
            for (const auto& token : tokens) {
                // AT-SPI offsets count characters, not bytes, so the length cannot be
                // token.text.size(): "é" is one character but two bytes in UTF-8.
                stretches.emplace_back(token.offset,
                                       static_cast<int>(lirevo::utf8::count(token.text)));
            }
            GError* error = nullptr;
            AtspiRange* selected = atspi_text_get_selection(text, 0, &error);
            // Token offsets count from the start of the selection, AT-SPI's from the start of the
            // text. With a selection starting at 12, a token at offset 5 of length 4 is asked for
            // as 17 to 21.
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
                // Reset on each pass, so the printed count covers one pass and not the sum of all
                // runs.
                bare_located = 0;
                for (const auto& [offset, length] : stretches) {
                    AtspiRect* rect =
                        atspi_text_get_range_extents(text, base + offset, base + offset + length,
                                                     ATSPI_COORD_TYPE_SCREEN, nullptr);
                    if (rect) {
                        // An extent without width does not count as located, though its call is
                        // still part of the time.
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
            // Alternating the two spreads any drift in the machine's load over both series.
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
            // Above 1 the locator is slower than the bare loop: 3 ms against 2 ms prints 1.500.
            std::printf("ratio %.3f\n", median / bare_median);
            std::printf(
                "{\"words\": %zu, \"locator_median_ms\": %.3f, \"locator_p95_ms\": %.3f, "
                "\"bare_median_ms\": %.3f, \"bare_p95_ms\": %.3f, \"ratio\": %.3f}\n",
                stretches.size(), median, percentile(ours, 0.95), bare_median,
                percentile(reference, 0.95), median / bare_median);
            code = 0;
        }
        // Outside the else branch because the view may have been found even though the capture
        // failed.
        if (text) g_object_unref(text);
    }
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    int words = 200;
    int runs = 15;
    // Options are read in pairs. Unknown names are skipped with their value, and a last argument
    // without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--words") words = std::max(1, std::atoi(argv[i + 1]));
        // atoi gives 0 for text that is no number, which becomes 1 here, so percentile gets at
        // least one value.
        if (arg == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    }
    std::string words_text;
    for (int i = 0; i < words; ++i) {
        // Ten words to a line: word9, word19 and so on end in a newline, the others in a space.
        words_text += "word" + std::to_string(i) + ((i % 10 == 9) ? "\n" : " ");
    }

    lirevo::Platform platform = lirevo::make_platform();
    int code = 1;
    {
        // The inner block makes the gedit object's destructor run before _Exit, which would skip
        // it.
        lirevo::testing::GeditProcess gedit_process(words_text, "words.txt");
        if (!gedit_process.started()) {
            std::fprintf(stderr, "word_locate: cannot start gedit\n");
            return 1;
        }
        code = measure(platform, gedit_process.pid(), gedit_process.window, runs);
    }
    // _Exit does not flush stdio buffers, so without this the figures could be lost when output
    // goes to a pipe or file.
    std::fflush(nullptr);
    std::_Exit(code);
}
