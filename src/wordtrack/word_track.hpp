#pragma once
// The word track: the spoken word marked inside the application the text came from.
//
// At the start of a read `setup_word_track` sizes one overlay window over every located word,
// renders the base layer and shows it. Each chunk's word timings are matched to the captured
// words and walked by one thread per chunk, which makes each word active when it is due; the
// active word's frame is rendered and pushed. The track hides itself when it would point at
// the wrong place: the source window closed, was minimised, moved or resized (for the rest of
// the read), or another application is in front (until the next word finds the source back).
//
// Nothing here throws to its caller; a failure only means fewer marks. With the timing trace
// on, the set-up ("word_track_setup"), each word drawn ("word_active" and its index) and each
// hiding for a stale source or another application in front are traced.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/shared_types.hpp"
#include "base/worker.hpp"
#include "platform/api/desktop.hpp"
#include "platform/api/overlay.hpp"
#include "platform/api/platform.hpp"
#include "platform/api/text_raster.hpp"
#include "reading/toolbar_api.hpp"
#include "wordtrack/frame_renderer.hpp"
#include "wordtrack/word_locator.hpp"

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
inline constexpr std::chrono::milliseconds WALKER_STEP{100};
inline constexpr const char* HIGHLIGHT_MATCH_STRIP_CHARS = ".,;:!?()[]\"'";
inline constexpr const char* DEFAULT_TRACK_ACCENT = "#FFC93C";
inline constexpr const char* DEFAULT_TRACK_ACCENT_HOVER = "#FFDD70";
}  // namespace detail

// The Bionic lead-in's share of a word by its length in characters: none 0.5, up to 3 0.6,
// 4 to 6 0.5, longer 0.4.
double _bionic_lead_in_ratio(const std::string& text);

// The word with the match-strip characters removed from both ends (inner ones and letter case
// kept).
std::string _highlight_match_key(const std::string& text);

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

class WordTrack {
  public:
    explicit WordTrack(WordTrackServices services);
    ~WordTrack();
    WordTrack(const WordTrack&) = delete;
    WordTrack& operator=(const WordTrack&) = delete;

    // ---- the picture of a read ----
    // True when an overlay shows the read's base layer. `texts` (may be empty) runs beside
    // the rectangles. `colours`: the theme's accent colours when the caller has them in hand
    // (else the services are asked), as accent_colors gives them.
    bool setup_word_track(
        const std::vector<WordRect>& rects, bool bionic,
        std::optional<WindowHandle> source_window = std::nullopt,
        const std::vector<std::string>& texts = {}, bool dyslexia = false, bool show_line = true,
        bool show_chip = true, const std::string& chip_size = "medium",
        const std::optional<std::pair<std::string, std::string>>& colours = std::nullopt);
    void set_active_word(int index, std::optional<WindowHandle> source_window = std::nullopt);
    void hide_external_highlight();
    // While paused, on a change of the foreground window: hides the track when another
    // application is in front. Never shows it.
    void check_paused_external_highlight();
    // The theme's new accent colours on the running track.
    void _refresh_word_track_theme();
    bool has_overlay();

    // ---- scheduling a chunk's words ----
    // Matches the chunk's spoken words to the read's tokens and starts one walker for them
    // (after stopping the previous chunk's).
    void _schedule_external_highlight_words(const std::vector<WordTiming>& words,
                                            double chunk_start_ms,
                                            const std::vector<WordToken>& tokens,
                                            std::optional<WindowHandle> source_window);
    void _cancel_pending_external_highlight_timers();
    // A new read: walkers stopped, occurrence counts emptied.
    void begin_read();
    // Paused walkers wait; resumed ones go on with their delays shifted by the pause.
    void set_paused(bool paused);

    // ---- what a test looks at ----
    std::optional<int> active_index();
    bool stale();
    bool hidden();
    std::vector<WordMark> marks();
    std::pair<int, int> origin();
    std::optional<Rect> overlay_rect();
    // The (delay, index) pairs of the latest schedule.
    std::vector<std::pair<double, int>> last_schedule();
    // Waits for the walkers started so far to end; true when they all did.
    bool wait_for_walkers(std::chrono::milliseconds limit);

    bool _source_window_still_valid(WindowHandle window);
    bool _foreground_matches(WindowHandle window);
    bool _foreground_is_other_process(WindowHandle window);

  private:
    struct Walker {
        std::atomic<bool> stop{false};
    };
    void render_active_locked(int index);
    void hide_locked();
    void walk(std::shared_ptr<Walker> walker, std::vector<std::pair<double, int>> schedule,
              std::optional<WindowHandle> source_window);
    // Waits while paused; the time waited; nullopt when stopped meanwhile.
    std::optional<std::chrono::nanoseconds> wait_while_paused(const Walker& walker);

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

    std::mutex schedule_mutex_;
    std::map<std::string, int> _ext_highlight_used_occurrences;
    std::vector<std::shared_ptr<Walker>> _ext_highlight_timers;
    std::vector<std::shared_ptr<Worker>> walker_threads_;
    std::vector<std::pair<double, int>> last_schedule_;

    // The resume event: set while not paused.
    std::mutex resume_mutex_;
    std::condition_variable resume_changed_;
    bool resume_set_ = true;
    std::uint64_t resume_generation_ = 0;  // bumped by every cancel, so waiters look again
};

// The marks and the caption bar of reads, as the reading controller uses them: the capture
// and location of the source's selection, the track, and the caption window.
class SourceHighlight final : public ReadHighlight {
  public:
    SourceHighlight(Accessibility& accessibility, std::shared_ptr<WordTrack> track,
                    WindowManager& manager);
    void begin_read() override;
    bool show_captions() override;
    bool setup_marks(std::optional<WindowHandle> source_window, const Json& settings,
                     bool& collapse) override;
    void chunk_words(const std::vector<WordTiming>& words, double chunk_start_ms, bool captions,
                     bool marks) override;
    void set_paused(bool paused) override;
    void end_read() override;
    void foreground_changed_while_paused() override;

    WordTrack& track() { return *track_; }
    std::vector<WordToken> tokens();

  private:
    Accessibility& accessibility_;
    std::shared_ptr<WordTrack> track_;
    WindowManager& manager_;
    std::mutex mutex_;
    std::vector<WordToken> tokens_;
    std::optional<WindowHandle> source_;
    std::shared_ptr<WebWindow> caption_;
    // The selection last used for marks in each source window, to select it again.
    std::map<WindowHandle, std::shared_ptr<TextRange>> _last_uia_selection_by_hwnd;
};

// The toolbar's script API with the word track and the caption bar wired to it: the reading
// controller of the platform, its reads marked in the source application.
ToolbarApiFactory word_track_toolbar_api_factory(Platform& platform);

}  // namespace lirevo
