#pragma once
// Synthetic key input through the XTest extension.

#include <utility>
#include <vector>

// Xlib's Display, declared here so that callers need not include Xlib.
struct _XDisplay;

namespace lirevo::linux_backend {

// One key going down (true) or up (false), named by its X key symbol.
using SyntheticKey = std::pair<unsigned long, bool>;

// Sends the key events in order as if typed and waits until the server has taken them in, so
// that whatever they cause (a copy) happens after this returns. False when the XTest extension
// is missing, a key symbol is not on the keyboard map, or the server refused an event; nothing
// is sent when a key is unknown, and after a refusal every key this call pressed is released.
bool send_synthetic_keys(_XDisplay* display, const std::vector<SyntheticKey>& keys);

}  // namespace lirevo::linux_backend
