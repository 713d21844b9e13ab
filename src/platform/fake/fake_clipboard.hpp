#pragma once
// A clipboard a test fills as another application would.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/api/clipboard.hpp"

namespace lirevo::fake {

// Clipboard: text with a sequence number that moves on every change, and the text marked in an
// application apart from it, held by one window.
class FakeClipboard final : public Clipboard {
  public:
    // Puts text on the clipboard as another application would (the number moves).
    void put(const std::optional<std::string>& text);
    std::optional<std::string> text() const;
    // The text marked apart from the clipboard and the windows of the application holding
    // it (none: nothing is held). `marked_text_in` answers it for those windows only.
    void mark(std::vector<WindowHandle> holders, const std::optional<std::string>& text);
    // How many times the marked text was asked for.
    int marked_reads() const;
    bool fail_sequence = false;
    bool fail_read = false;
    bool fail_set = false;
    bool fail_clear = false;
    // Called with the combination ("ctrl+c") when the platform's keyboard sends one: lets a
    // test model an application that copies. Set it before the code under test runs.
    std::function<void(const std::string& combination)> on_copy_shortcut;

    std::optional<std::uint64_t> sequence_number() override;
    std::optional<std::string> get_text() override;
    bool set_text(const std::string& text) override;
    bool clear() override;
    std::optional<std::string> marked_text_in(WindowHandle window) override;

  private:
    mutable std::mutex mutex_;
    std::optional<std::string> text_;
    std::uint64_t sequence_ = 1;
    std::vector<WindowHandle> marked_holders_;
    std::optional<std::string> marked_;
    int marked_reads_ = 0;
};

}  // namespace lirevo::fake
