#pragma once
// The X11 CLIPBOARD selection as the platform's clipboard, and the PRIMARY selection as the
// text marked in an application.

#include <chrono>
#include <memory>
#include <string>

#include "platform/api/clipboard.hpp"

namespace lirevo::linux_backend {

struct X11ClipboardLimits {
    // How long the owner of the CLIPBOARD may take to answer a request, and to hand over
    // each further piece of a large (INCR) transfer.
    std::chrono::milliseconds answer_wait{1000};
    // The longest a whole transfer may take.
    std::chrono::milliseconds transfer_wait{10000};
    // Larger texts are refused (a read gives nullopt).
    std::size_t max_bytes = 64u << 20;
};

// The clipboard on a connection and thread of its own, which also answers other applications'
// requests while this program owns the CLIPBOARD. The sequence number moves when another
// application takes the CLIPBOARD (XFixes owner events); this program's own set_text and
// clear leave it alone. Text that is not valid UTF-8 is repaired: every byte that does not
// belong to a valid sequence becomes U+FFFD (logged once per content). Without the XFixes
// extension the sequence number cannot be read (nullopt). The marked text of a window is the
// PRIMARY selection when a window of the same X client (or of the same process, by
// _NET_WM_PID) owns it, read with the same limits. nullptr when there is no display.
std::unique_ptr<Clipboard> make_x11_clipboard(X11ClipboardLimits limits = {});

// The text with every byte outside a valid UTF-8 sequence (stray or missing continuation
// bytes, overlong forms, surrogates, code points above U+10FFFF) replaced by U+FFFD.
std::string repair_utf8(const std::string& text, bool& was_valid);

}  // namespace lirevo::linux_backend
