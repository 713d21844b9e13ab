#pragma once
// The word track: the spoken word marked inside the application the text came from.
//
// At the start of a read `setup_word_track` sizes one overlay window over every located word,
// renders the base layer and shows it. Each chunk's word timings are matched to the captured
// words and walked by one thread per chunk (wordtrack/word_walker.hpp), which makes each word
// active when it is due; the active word's frame is rendered and pushed. The track hides itself
// when it would point at the wrong place: the source window closed, was minimised, moved or resized
// (for the rest of the read), or another application is in front (until the next word finds the
// source back).
//
// Nothing here throws to its caller; a failure only means fewer marks. With the timing trace
// on, the set-up ("word_track_setup"), each word drawn ("word_active" and its index), each word
// without a rectangle that hides the marks ("word_unlocated") and each
// hiding for a stale source or another application in front are traced.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/shared_types.hpp"
#include "platform/api/desktop.hpp"
#include "platform/api/overlay.hpp"
#include "platform/api/platform.hpp"
#include "platform/api/text_raster.hpp"
#include "wordtrack/frame_renderer.hpp"
#include "wordtrack/word_locator.hpp"
#include "wordtrack/word_walker.hpp"

namespace lirevo {

namespace detail {
inline constexpr int EXTERNAL_HIGHLIGHT_BAR_HEIGHT = 2;
inline constexpr int EXTERNAL_HIGHLIGHT_MIN_WIDTH = 16;
inline constexpr int EXTERNAL_HIGHLIGHT_MARGIN = 6;
inline constexpr int EXTERNAL_HIGHLIGHT_CHIP_HEADROOM = 60;
inline constexpr int WORD_TRACK_DRIFT_TOLERANCE = 32;
inline constexpr std::chrono::milliseconds WORD_TRACK_GRACE{500};
inline constexpr double CHIP_BACK_STEP_TOLERANCE = 5;
inline constexpr double FIRST_LINE_FACTOR = 0.9;
inline constexpr const char* DEFAULT_TRACK_ACCENT = "#FFC93C";
inline constexpr const char* DEFAULT_TRACK_ACCENT_HOVER = "#FFDD70";
}  // namespace detail

// The Bionic lead-in's share of a word by its length in characters: none 0.5, up to 3 0.6,
// 4 to 6 0.5, longer 0.4.
double _bionic_lead_in_ratio(const std::string& text);

// Draws the read's pictures; the real one is the frame renderer.
class WordTrackRenderer {
  public:
    virtual ~WordTrackRenderer() = default;
    virtual Image base_layer(int width, int height, const std::vector<WordMark>& marks, bool bionic,
                             const std::string& accent, const std::string& accent_hover,
                             bool underline) = 0;
    virtual Image active_frame(const Image& base, const WordMark& mark,
                               const ActiveFrameOptions& options) = 0;
};

// The frame renderer with the chip's fonts from `raster` (`font_folder` searched first).
std::unique_ptr<WordTrackRenderer> make_frame_renderer(std::shared_ptr<TextRaster> raster,
                                                       std::filesystem::path font_folder = {});

// What the track needs of the rest of the program.
struct WordTrackServices {
    Desktop& desktop;
    std::function<std::unique_ptr<OverlayWindow>()> make_overlay;
    std::shared_ptr<WordTrackRenderer> renderer;
    Clock& clock;
    // The theme's "accent" and "accent_hover" (empty: the default colours).
    std::function<std::pair<std::string, std::string>()> accent_colors;
    // This program's process (nullopt when unknown): its windows in front never hide the
    // track.
    std::function<std::optional<int>()> own_process_id;
};

// What a read's track shows: the located words and the read's options.
struct WordTrackSetup {
    // One rectangle per captured word, in word order; a word that was not located has none.
    std::vector<WordRect> rects{};
    // The words' texts beside the rectangles (may be empty: no chips, no width estimates).
    std::vector<std::string> texts{};
    // The window the words are in; without one the track never hides for it.
    std::optional<WindowHandle> source_window{};
    bool bionic = false;
    bool dyslexia = false;
    bool show_line = true;
    bool show_chip = true;
    std::string chip_size = "medium";
    // The theme's accent colours when the caller has them in hand (as accent_colors gives
    // them); nullopt: the services are asked.
    std::optional<std::pair<std::string, std::string>> colours{};
};

class WordTrack {
  public:
    explicit WordTrack(WordTrackServices services);
    ~WordTrack();
    WordTrack(const WordTrack&) = delete;
    WordTrack& operator=(const WordTrack&) = delete;

    // ---- the picture of a read ----
    // True when an overlay shows the read's base layer.
    bool setup_word_track(const WordTrackSetup& setup);
    void set_active_word(int index, std::optional<WindowHandle> source_window = std::nullopt);
    void hide_external_highlight();
    // While paused, on a change of the foreground window: hides the track when another
    // application is in front. Never shows it.
    void check_paused_external_highlight();
    // The theme's new accent colours on the running track.
    void _refresh_word_track_theme();
    bool has_overlay();

    // The walkers of the read's chunks; they make the words active on this track.
    WordWalkers& walkers() { return walkers_; }

    // ---- what a test looks at ----
    std::optional<int> active_index();
    bool stale();
    bool hidden();
    std::vector<WordMark> marks();
    std::pair<int, int> origin();
    std::optional<Rect> overlay_rect();

    bool _source_window_still_valid(WindowHandle window);
    bool _foreground_matches(WindowHandle window);
    bool _foreground_is_other_process(WindowHandle window);

  private:
    // ---- the steps of the set-up ----
    // The overlay's rectangle around the located words, with room for the chips above and
    // kept on the screen; nullopt when no word was located.
    std::optional<Rect> overlay_area(const WordTrackSetup& setup);
    // Notes the source window as it is now, for the checks of each word.
    void record_source_locked(std::optional<WindowHandle> source_window);
    // Destroys the previous read's overlay and creates one over `area`; null (logged) when
    // that fails.
    std::unique_ptr<OverlayWindow> replace_overlay_locked(const Rect& area);
    // The theme's accent colours, or the defaults.
    std::pair<std::string, std::string> read_accent_colors(
        const std::optional<std::pair<std::string, std::string>>& given = std::nullopt);
    // Renders the base layer and shows it; false (logged) when that fails.
    bool show_base_layer_locked(const Rect& area, std::size_t located);

    void render_active_locked(int index);
    void hide_locked();

    WordTrackServices services_;

    std::mutex mutex_;  // the track's fields below
    std::unique_ptr<OverlayWindow> _word_track_overlay;
    std::vector<WordMark> _word_track_words;
    bool _word_track_bionic = false;
    bool _word_track_dyslexia = false;
    bool _word_track_show_line = true;
    bool _word_track_show_chip = true;
    std::string _word_track_chip_size = "medium";
    std::string _word_track_accent = detail::DEFAULT_TRACK_ACCENT;
    std::string _word_track_accent_hover = detail::DEFAULT_TRACK_ACCENT_HOVER;
    std::pair<int, int> _word_track_origin{0, 0};
    std::optional<Image> _word_track_base_layer;
    std::optional<int> _word_track_active_index;
    std::optional<double> _word_track_max_chip_bottom_seen;
    std::optional<WindowHandle> _word_track_source_hwnd;
    std::optional<Rect> _word_track_source_rect;
    bool _word_track_stale = false;
    std::optional<std::chrono::steady_clock::time_point> _word_track_setup_at;
    bool _ext_highlight_hidden = false;

    // Last: the walkers stop before the track they draw on goes.
    WordWalkers walkers_;
};

}  // namespace lirevo
