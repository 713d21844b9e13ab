/*
 * Holds the clipboard text and the marked text separately under one mutex. Successful changes to
 * the clipboard move the sequence number, while a call refused by a fail_ switch leaves both text
 * and number alone.
 */
#include "platform/fake/fake_clipboard.hpp"

namespace lirevo::fake {

void FakeClipboard::put(const std::optional<std::string>& text) {
    std::lock_guard lock(mutex_);
    text_ = text;
    // Moves even when the text is the same or absent, and no fail_ switch stops it.
    ++sequence_;
}

std::optional<std::string> FakeClipboard::text() const {
    std::lock_guard lock(mutex_);
    return text_;
}

std::optional<std::uint64_t> FakeClipboard::sequence_number() {
    std::lock_guard lock(mutex_);
    if (fail_sequence) return std::nullopt;
    return sequence_;
}

std::optional<std::string> FakeClipboard::get_text() {
    std::lock_guard lock(mutex_);
    if (fail_read) return std::nullopt;
    return text_;
}

bool FakeClipboard::set_text(const std::string& text) {
    std::lock_guard lock(mutex_);
    if (fail_set) return false;
    text_ = text;
    ++sequence_;
    return true;
}

bool FakeClipboard::clear() {
    std::lock_guard lock(mutex_);
    if (fail_clear) return false;
    text_.reset();
    // Clearing an already empty clipboard still counts as a change.
    ++sequence_;
    return true;
}

void FakeClipboard::mark(std::vector<WindowHandle> holders,
                         const std::optional<std::string>& text) {
    // Leaves the sequence number alone, since marking does not touch the clipboard.
    std::lock_guard lock(mutex_);
    marked_holders_ = std::move(holders);
    marked_ = text;
}

int FakeClipboard::marked_reads() const {
    std::lock_guard lock(mutex_);
    return marked_reads_;
}

std::optional<std::string> FakeClipboard::marked_text_in(WindowHandle window) {
    std::lock_guard lock(mutex_);
    // Counted first, so failed reads and windows that hold nothing are included.
    ++marked_reads_;
    if (fail_read) return std::nullopt;
    for (WindowHandle holder : marked_holders_) {
        if (holder == window) return marked_;
    }
    return std::nullopt;
}

}  // namespace lirevo::fake
