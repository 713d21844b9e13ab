#pragma once
// The marks and the caption bar of reads, as the reading controller uses them: the capture
// of the source's selection through the accessibility service, its words located on the
// screen, the word track set up over them, and the caption window of the read.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/api/accessibility.hpp"
#include "reading/reading_controller.hpp"
#include "wordtrack/word_locator.hpp"
#include "wordtrack/word_track.hpp"

namespace lirevo {

class WindowManager;
class WebWindow;

// The "accent" and "accent_hover" tokens of the theme in force in the document (empty when
// the theme has none).
std::pair<std::string, std::string> theme_accent_colours(const Json& settings);

class SourceHighlight final : public ReadHighlight {
  public:
    SourceHighlight(Accessibility& accessibility, std::shared_ptr<WordTrack> track,
                    WindowManager& manager);
    void begin_read() override;
    bool show_captions() override;
    // Logs why when there are no marks for this read.
    bool setup_marks(std::optional<WindowHandle> source_window, const Json& settings,
                     std::shared_ptr<TextRange>& collapse) override;
    void chunk_words(const std::vector<WordTiming>& words, double chunk_start_ms, bool captions,
                     bool marks) override;
    void set_paused(bool paused) override;
    void end_read() override;
    void foreground_changed_while_paused() override;

    WordTrack& track() { return *track_; }
    std::vector<WordToken> tokens();

  private:
    // The chunk that started before the marks were ready.
    struct WaitingChunk {
        std::vector<WordTiming> words;
        double start_ms = 0;
    };
    Accessibility& accessibility_;
    std::shared_ptr<WordTrack> track_;
    WindowManager& manager_;
    // Held for a whole set-up: the set-up of a read that has ended finishes before the next
    // read's begins, so it never draws over it.
    std::mutex setup_mutex_;
    std::mutex mutex_;
    // Counts begin_read and end_read: a set-up that began under another value is out of date.
    std::uint64_t read_ = 0;
    bool marks_ready_ = false;
    std::optional<WaitingChunk> waiting_;
    std::vector<WordToken> tokens_;
    std::optional<WindowHandle> source_;
    std::shared_ptr<WebWindow> caption_;
    // The selection last used for marks in each source window, to select it again.
    std::map<WindowHandle, std::shared_ptr<TextRange>> _last_uia_selection_by_hwnd;
};

}  // namespace lirevo
