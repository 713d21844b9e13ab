/*
 * Offers and reads text on the X11 CLIPBOARD selection, and reads PRIMARY when it belongs to the
 * application of a given window. Reads and writes are queued as closures, with the caller waiting
 * on a future while one worker thread runs them. The same worker serves other applications'
 * requests for the text held here and counts changes of owner. While a closure waits for one
 * particular event, the other events are still dispatched, so requests are answered in the middle
 * of a read. The connection is set up before the worker starts and closed after it is joined.
 */
#include "platform/linux/x11_clipboard.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
// Xlib's Status macro would shadow lirevo::Status.
#undef Status

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/settings_store.hpp"
#include "base/trace.hpp"

namespace lirevo::linux_backend {

// Copies valid sequences as they are and puts U+FFFD for the bytes that fit none. For the bytes 61
// E2 82 62, E2 asks for three bytes but 62 is no continuation, so E2 is replaced; 82 cannot start
// a sequence and is replaced too; the result is "a", two replacements, "b".
std::string repair_utf8(const std::string& text, bool& was_valid) {
    static const char REPLACEMENT[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    was_valid = true;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        std::size_t length = 0;
        // The smallest code point that needs this length; a smaller one was encoded with more
        // bytes than necessary (C0 80 decodes to 0, below 0x80) and is refused.
        char32_t least = 0;
        char32_t code = 0;
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2, least = 0x80, code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3, least = 0x800, code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4, least = 0x10000, code = c & 0x07;
        }
        // The length is still 0 for a stray continuation byte or a lead byte of F8 and up. The
        // comparison with n keeps the loop below from reading past a sequence cut off at the end.
        bool valid = length != 0 && i + length <= n;
        for (std::size_t k = 1; valid && k < length; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) valid = false;
            code = (code << 6) | (s[i + k] & 0x3F);
        }
        // Surrogates are refused as well: ED A0 80 decodes to 0xD800, which is no character of its
        // own.
        if (valid && (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)))
            valid = false;
        if (valid) {
            out.append(text, i, length);
            i += length;
        } else {
            // One replacement per byte that starts no valid sequence; the next byte is read
            // afresh, so a truncated sequence does not swallow the character after it.
            out += REPLACEMENT;
            was_valid = false;
            ++i;
        }
    }
    return out;
}

namespace {

using Clock = std::chrono::steady_clock;

std::string hex_window(unsigned long window) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "0x%lx", window);
    return buffer;
}

// A Latin-1 byte is its own code point, so those from 0x80 up become two bytes: E9 gives C0 | 3 =
// C3 and 80 | 29 (hex) = A9.
std::string latin1_to_utf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The outcome of asking the owner for one target.
struct Transfer {
    // Refused lets read_text try its next target; Failed ends the read, so an owner that does not
    // answer is waited for once, not once per target.
    enum Kind { Text, Refused, Failed } kind = Failed;
    std::string data;
};

// Owns the display connection handed to it and closes it in the destructor. Public methods may
// wait for the worker, so they must not be called from a task that runs on it.
class X11Clipboard final : public Clipboard {
  public:
    X11Clipboard(Display* display, X11ClipboardLimits limits) : d_(display), limits_(limits) {
        Window root = DefaultRootWindow(d_);
        XSetWindowAttributes attributes{};
        // PropertyNotify events of this window are needed in two places: server_time takes the
        // server's clock from them, and read_incremental learns from them that a piece has
        // arrived.
        attributes.event_mask = PropertyChangeMask;
        window_ = XCreateWindow(d_, root, -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                                CopyFromParent, CWEventMask, &attributes);
        clipboard_ = atom("CLIPBOARD");
        primary_ = XA_PRIMARY;
        wm_state_ = atom("WM_STATE");
        wm_pid_ = atom("_NET_WM_PID");
        client_leader_ = atom("WM_CLIENT_LEADER");
        // The connection's resource-id mask (Xlibint's resource_mask, the fourth private
        // field of the display that Xlib shows): the bits of an id the server leaves to the
        // client that made it.
        resource_mask_ = reinterpret_cast<_XPrivDisplay>(d_)->private4;
        utf8_ = atom("UTF8_STRING");
        text_ = atom("TEXT");
        targets_ = atom("TARGETS");
        timestamp_ = atom("TIMESTAMP");
        incr_ = atom("INCR");
        property_ = atom("LIREVO_CLIPBOARD");
        time_probe_ = atom("LIREVO_TIME");
        int error_base = 0;
        int res_event_base = 0;
        has_xres_ = XResQueryExtension(d_, &res_event_base, &error_base);
        if (XFixesQueryExtension(d_, &xfixes_event_base_, &error_base)) {
            // These notifications are what moves sequence_; without the extension sequence_number
            // has nothing to report and returns nullopt.
            XFixesSelectSelectionInput(d_, window_, clipboard_, XFixesSetSelectionOwnerNotifyMask);
            has_xfixes_ = true;
        }
        // The extended size is 0 when the server has no big requests. Both sizes count units of
        // four bytes: 65535 units give 262140 bytes, less 64 for the header, so 262076 bytes of
        // text can be served.
        long units = XExtendedMaxRequestSize(d_);
        if (units == 0) units = XMaxRequestSize(d_);
        // Room for the ChangeProperty request's own header.
        max_serve_bytes_ = static_cast<std::size_t>(units) * 4 - 64;
        XSync(d_, False);
        // Without a pipe the worker still runs, but notices a queued task only when its poll ends,
        // after 200 ms at the latest or at the next X event.
        if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
        // Started last, because run uses the window, the atoms and the pipe from its first round.
        worker_ = std::thread([this] { run(); });
    }

    ~X11Clipboard() override {
        // The flag is set before the wake, so the worker sees it when its poll returns. The join
        // must come before the window and the connection go, since a task may still be using both.
        stop_ = true;
        wake();
        if (worker_.joinable()) worker_.join();
        XDestroyWindow(d_, window_);
        XCloseDisplay(d_);
        for (int fd : wake_)
            if (fd >= 0) close(fd);
    }

    X11Clipboard(const X11Clipboard&) = delete;
    X11Clipboard& operator=(const X11Clipboard&) = delete;

    std::optional<std::uint64_t> sequence_number() override {
        // Read straight from the atomic, without a task, so it does not wait for the worker.
        // Taking or clearing the clipboard through this object does not change the number; it
        // moves when dispatch sees another application's change.
        if (!has_xfixes_) return std::nullopt;
        return sequence_.load();
    }

    std::optional<std::string> get_text() override {
        return call<std::optional<std::string>>([this] { return read_text(clipboard_); },
                                                std::nullopt);
    }

    std::optional<std::string> marked_text_in(WindowHandle window) override {
        return call<std::optional<std::string>>(
            [this, window]() -> std::optional<std::string> {
                // A caller can tell the cases apart: nullopt when PRIMARY is not that
                // application's or cannot be read, an empty string when the application holds it
                // with no text.
                if (!owned_by_client_of(static_cast<Window>(window))) {
                    trace_event("primary", "held by another application or none");
                    return std::nullopt;
                }
                auto text = read_text(primary_);
                trace_event("primary", !text ? "unreadable" : text->empty() ? "empty" : "text");
                return text;
            },
            std::nullopt);
    }

    bool set_text(const std::string& text) override {
        // The text is captured by value because the task can outlive this call when the wait for
        // it is given up.
        return call<bool>([this, text] { return take_ownership(text); }, false);
    }

    bool clear() override {
        return call<bool>([this] { return give_up_clipboard(); }, false);
    }

  private:
    Atom atom(const char* name) { return XInternAtom(d_, name, False); }

    // ---- the worker thread: every X call on this connection happens there ----

    template <typename R>
    R call(std::function<R()> work, R fallback) {
        // Shared between caller and task: if the caller gives up waiting, the task still has a
        // promise to fulfil when it gets to run.
        auto promise = std::make_shared<std::promise<R>>();
        auto future = promise->get_future();
        {
            std::lock_guard lock(tasks_mutex_);
            tasks_.push_back([promise, work, fallback] {
                // An exception that left the task would end the worker thread and the program with
                // it, so the caller gets the fallback instead.
                try {
                    promise->set_value(work());
                } catch (...) {
                    promise->set_value(fallback);
                }
            });
        }
        wake();
        // The worker bounds every wait itself; this bound only guards against a stuck server.
        if (future.wait_for(limits_.transfer_wait + limits_.answer_wait * 2 +
                            std::chrono::seconds(2)) != std::future_status::ready) {
            // The task is not withdrawn here: it can still run later, and its effect then comes
            // after the fallback was returned.
            log_error("Clipboard: the X connection did not respond");
            return fallback;
        }
        try {
            return future.get();
        } catch (...) {
            return fallback;
        }
    }

    // The result of the write does not matter: the pipe is non-blocking, and if it is full, the
    // bytes already in it will wake the worker.
    void wake() {
        if (wake_[1] >= 0) {
            char byte = 1;
            (void)!write(wake_[1], &byte, 1);
        }
    }

    void run() {
        while (!stop_) {
            for (;;) {
                std::function<void()> task;
                {
                    // The lock covers only taking the task out. It is free while the task runs, so
                    // other threads can queue work during a long transfer.
                    std::lock_guard lock(tasks_mutex_);
                    if (tasks_.empty()) break;
                    task = std::move(tasks_.front());
                    tasks_.pop_front();
                }
                task();
            }
            // Must come before the poll: Xlib may already have read events into its own queue, and
            // the socket does not become readable for those. XPending also flushes requests not
            // yet sent.
            handle_pending_events();
            pollfd fds[2] = {{ConnectionNumber(d_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
            // With no pipe only the first entry is polled and the second keeps its revents of 0.
            // The 200 ms limit makes the loop look at stop_ and the task queue even when nothing
            // wakes it.
            if (poll(fds, wake_[0] >= 0 ? 2 : 1, 200) > 0 && (fds[1].revents & POLLIN)) {
                char buffer[64];
                // Empties the pipe, so several wakes cost one round; being non-blocking, the read
                // fails once nothing is left.
                while (read(wake_[0], buffer, sizeof buffer) > 0) {
                }
            }
        }
    }

    void handle_pending_events() {
        while (XPending(d_) > 0) {
            XEvent event;
            XNextEvent(d_, &event);
            dispatch(event);
        }
    }

    // Waits for the first event that satisfies `wanted`, handling every other event meanwhile;
    // nullopt at the deadline.
    std::optional<XEvent> wait_for(const std::function<bool(const XEvent&)>& wanted,
                                   Clock::time_point deadline) {
        for (;;) {
            // Events are looked at before the clock, so an answer that has already arrived is
            // accepted even when the deadline has just passed. A wanted event is handed to the
            // caller and not dispatched.
            while (XPending(d_) > 0) {
                XEvent event;
                XNextEvent(d_, &event);
                if (wanted(event)) return event;
                dispatch(event);
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd fd{ConnectionNumber(d_), POLLIN, 0};
            // The result is not needed, since the next round checks both the event queue and the
            // deadline again.
            poll(&fd, 1, static_cast<int>(std::max<long long>(1, left.count())));
        }
    }

    void dispatch(XEvent& event) {
        if (has_xfixes_ && event.type == xfixes_event_base_ + XFixesSelectionNotify) {
            const auto& note = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
            if (note.selection != clipboard_ || note.subtype != XFixesSetSelectionOwnerNotify)
                return;
            // Our own take-over is not a change that callers should react to.
            if (note.owner == window_) return;
            // After a clear the owner is None, just as when another application gives the
            // clipboard up; only the timestamp tells the two apart.
            if (note.owner == None && is_own_clear(note.selection_timestamp)) return;
            ++sequence_;
            return;
        }
        switch (event.type) {
            case SelectionRequest:
                serve(event.xselectionrequest);
                break;
            case SelectionClear:
                // Another owner has taken over or the selection was cleared; with own_text_ gone,
                // serve refuses any request that still comes in.
                if (event.xselectionclear.selection == clipboard_) own_text_.reset();
                break;
            default:
                break;
        }
    }

    bool is_own_clear(Time time) const {
        for (Time own : own_clears_)
            if (own == time) return true;
        return false;
    }

    // A timestamp of the server, from a zero-length change of a property of our window.
    Time server_time() {
        XChangeProperty(d_, window_, time_probe_, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
        XFlush(d_);
        auto event = wait_for(
            [this](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.window == window_ &&
                       e.xproperty.atom == time_probe_;
            },
            Clock::now() + limits_.answer_wait);
        // CurrentTime is the fallback when the event does not come within answer_wait; requests
        // then go out without a real timestamp.
        return event ? event->xproperty.time : CurrentTime;
    }

    // ---- this program as the owner ----

    bool take_ownership(const std::string& text) {
        // A SelectionClear still waiting from an earlier loss has to be handled before own_text_
        // is set; handled afterwards, it would wipe the new text.
        handle_pending_events();
        const Time now = server_time();
        own_text_ = text;
        own_since_ = now;
        XSetSelectionOwner(d_, clipboard_, window_, now);
        // Setting the owner reports no result, and the server ignores it when the timestamp is
        // older than the last change, so the owner is asked back.
        if (XGetSelectionOwner(d_, clipboard_) != window_) {
            own_text_.reset();
            log_error("Clipboard: another application kept the clipboard");
            return false;
        }
        return true;
    }

    bool give_up_clipboard() {
        handle_pending_events();
        const Time now = server_time();
        own_text_.reset();
        // Noted before the request, so that dispatch recognises the notification it causes. The
        // slots are used in a ring: the ninth clear (8 % 8 = 0) overwrites the first.
        own_clears_[next_clear_++ % own_clears_.size()] = now;
        XSetSelectionOwner(d_, clipboard_, None, now);
        return XGetSelectionOwner(d_, clipboard_) == None;
    }

    void serve(const XSelectionRequestEvent& request) {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = d_;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        // None tells the requestor that it was refused. It stays so unless a branch below has
        // stored the data, so each request gets an answer either way.
        reply.xselection.property = None;
        reply.xselection.time = request.time;
        // Obsolete requestors name no property: the target's name is used instead.
        const Atom property = request.property == None ? request.target : request.property;
        // Requests stamped before we became the owner were meant for the previous one: with
        // own_since_ at 5000, a request of time 4990 is refused and one of 5000 is served.
        const bool current = request.selection == clipboard_ && own_text_ &&
                             (request.time == CurrentTime || request.time >= own_since_);
        if (current) {
            if (request.target == targets_) {
                // Xlib takes items of format 32 as an array of long, also where a long has 64
                // bits; an array of 32-bit integers would be misread there.
                const long targets[] = {static_cast<long>(targets_), static_cast<long>(utf8_),
                                        static_cast<long>(text_), static_cast<long>(timestamp_)};
                XChangeProperty(d_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(targets), 4);
                reply.xselection.property = property;
            } else if (request.target == utf8_ || request.target == text_) {
                // The text goes out in a single request, so a larger one is refused rather than
                // sent in pieces.
                if (own_text_->size() <= max_serve_bytes_) {
                    // The type is UTF8_STRING even when TEXT was asked for, which tells the
                    // requestor the encoding it got.
                    XChangeProperty(d_, request.requestor, property, utf8_, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(own_text_->data()),
                                    static_cast<int>(own_text_->size()));
                    reply.xselection.property = property;
                } else {
                    log_error("Clipboard: the text is too large to hand over (" +
                              std::to_string(own_text_->size()) + " bytes)");
                }
            } else if (request.target == timestamp_) {
                const long since = static_cast<long>(own_since_);
                XChangeProperty(d_, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&since), 1);
                reply.xselection.property = property;
            }
        }
        // Sent after the property is written, because the requestor reads the property as soon as
        // this event arrives.
        XSendEvent(d_, request.requestor, False, NoEventMask, &reply);
        XFlush(d_);
    }

    // ---- reading another application's text ----

    std::optional<std::string> read_text(Atom selection) {
        handle_pending_events();
        const Window owner = XGetSelectionOwner(d_, selection);
        if (owner == None) return std::nullopt;
        // Our own text needs no transfer and is returned unchanged, without the UTF-8 repair
        // below.
        if (owner == window_) return own_text_;
        const Time when = server_time();
        // UTF8_STRING comes first because it can carry any character; STRING is Latin-1 and is
        // asked for only when the owner refuses the first.
        for (Atom target : {utf8_, static_cast<Atom>(XA_STRING)}) {
            Transfer transfer = convert(selection, owner, target, when);
            if (transfer.kind == Transfer::Refused) continue;
            if (transfer.kind == Transfer::Failed) return std::nullopt;
            // A terminating zero byte sent along is not part of the text, so trailing ones are cut
            // off before either form is decoded.
            std::string text = std::move(transfer.data);
            while (!text.empty() && text.back() == '\0') text.pop_back();
            if (target == XA_STRING) return latin1_to_utf8(text);
            bool valid = true;
            std::string repaired = repair_utf8(text, valid);
            // Logged once per clipboard state, so that polling the same broken text does not fill
            // the log. Without XFixes the sequence stays at 1 and the message appears once.
            if (!valid && logged_invalid_at_ != sequence_.load()) {
                logged_invalid_at_ = sequence_.load();
                log_error(std::string("Clipboard: the ") + selection_name(selection) +
                          " text of window " + hex_window(owner) +
                          " is not valid UTF-8; the invalid bytes were replaced");
            }
            return repaired;
        }
        return std::nullopt;
    }

    // Logs a failed transfer unless it repeats the one logged last, so that polling an owner
    // that never answers does not fill the log.
    Transfer failed(Window owner, const std::string& why) {
        std::string message = "Clipboard: window " + hex_window(owner) + " " + why;
        if (message != last_failure_) {
            log_error(message);
            last_failure_ = std::move(message);
        }
        return Transfer{Transfer::Failed, {}};
    }

    Transfer convert(Atom selection, Window owner, Atom target, Time when) {
        // A value left over from an earlier transfer must not be taken for the answer to this one.
        XDeleteProperty(d_, window_, property_);
        XConvertSelection(d_, selection, target, property_, window_, when);
        XFlush(d_);
        const auto start = Clock::now();
        auto answer = wait_for(
            [this, selection, when](const XEvent& e) {
                // An answer to an earlier request that timed out carries that request's time.
                return e.type == SelectionNotify && e.xselection.requestor == window_ &&
                       e.xselection.selection == selection &&
                       (e.xselection.time == when || e.xselection.time == CurrentTime);
            },
            start + limits_.answer_wait);
        if (!answer) {
            return failed(owner, std::string("did not answer a ") + selection_name(selection) +
                                     " request within " +
                                     std::to_string(limits_.answer_wait.count()) + " ms");
        }
        if (answer->xselection.property == None) return Transfer{Transfer::Refused, {}};
        Atom type = None;
        int format = 0;
        std::string data;
        // This also deletes the property, which for an INCR answer is the signal that makes the
        // owner send the first piece; reading and deleting therefore come before the type is
        // looked at.
        if (!take_property(type, format, data)) return failed(owner, "left no clipboard data");
        if (type == incr_) return read_incremental(owner, start);
        // Data that does not come as bytes is no text; counting it as a refusal gives the next
        // target a chance.
        if (format != 8) return Transfer{Transfer::Refused, {}};
        if (data.size() > limits_.max_bytes) return failed(owner, "offered too large a text");
        return Transfer{Transfer::Text, std::move(data)};
    }

    // The pieces of an INCR transfer: each one arrives as a new value of the property, which
    // is deleted to ask for the next; an empty piece ends the transfer.
    Transfer read_incremental(Window owner, Clock::time_point start) {
        std::string text;
        const auto end = start + limits_.transfer_wait;
        for (;;) {
            // Each piece gets a fresh answer_wait, but never beyond the end of the whole transfer:
            // with 500 ms per piece and 3000 ms in all, a piece awaited from 2800 ms on has 200
            // ms.
            auto piece_deadline = std::min(end, Clock::now() + limits_.answer_wait);
            auto event = wait_for(
                [this](const XEvent& e) {
                    // Our own deletion of the property raises PropertyNotify too, with another
                    // state; only a new value announces a piece.
                    return e.type == PropertyNotify && e.xproperty.window == window_ &&
                           e.xproperty.atom == property_ && e.xproperty.state == PropertyNewValue;
                },
                piece_deadline);
            if (!event) {
                return failed(owner, "stopped sending a large clipboard text after " +
                                         std::to_string(text.size()) + " bytes");
            }
            Atom type = None;
            int format = 0;
            std::string piece;
            if (!take_property(type, format, piece)) {
                return failed(owner, "lost a piece of a large clipboard text");
            }
            if (piece.empty()) break;
            text += piece;
            // Checked after each piece, so an owner that keeps sending cannot make the text grow
            // without bound.
            if (text.size() > limits_.max_bytes) {
                return failed(owner, "offered too large a text (over " +
                                         std::to_string(limits_.max_bytes) + " bytes)");
            }
        }
        return Transfer{Transfer::Text, std::move(text)};
    }

    // Reads the whole property of our window and deletes it.
    bool take_property(Atom& type, int& format, std::string& data) {
        data.clear();
        long offset = 0;
        for (;;) {
            unsigned long items = 0, after = 0;
            unsigned char* bytes = nullptr;
            // The length is in units of four bytes, so one call brings at most 4 MiB. The property
            // is not deleted by the call, since a longer value is read in several rounds.
            if (XGetWindowProperty(d_, window_, property_, offset, 1 << 20, False, AnyPropertyType,
                                   &type, &format, &items, &after, &bytes) != Success) {
                return false;
            }
            // The property does not exist. An existing but empty one has a type and succeeds with
            // empty data, which is how the end of an INCR transfer is recognised.
            if (type == None) {
                if (bytes) XFree(bytes);
                return false;
            }
            if (format == 8) {
                data.append(reinterpret_cast<const char*>(bytes), items);
            }
            if (bytes) XFree(bytes);
            if (after == 0 || format != 8) break;
            // Items are bytes here while the offset counts units of four: a full round of 4194304
            // bytes moves it by 1048576.
            offset += static_cast<long>(items / 4);
        }
        XDeleteProperty(d_, window_, property_);
        XFlush(d_);
        return true;
    }

    const char* selection_name(Atom selection) const {
        return selection == primary_ ? "PRIMARY" : "clipboard";
    }

    // ---- which application holds PRIMARY ----

    // The client that created a window: the window id without the bits the server leaves to
    // each client (one mask for every client of the server).
    unsigned long client_of(Window window) const { return window & ~resource_mask_; }

    // The first 32-bit item of a property, or nullopt when the property is missing, empty or of
    // another type.
    std::optional<unsigned long> cardinal(Window window, Atom property, Atom type) {
        Atom actual = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        std::optional<unsigned long> value;
        if (XGetWindowProperty(d_, window, property, 0, 1, False, type, &actual, &format, &items,
                               &after, &data) == Success &&
            data && format == 32 && items >= 1) {
            // Xlib returns items of format 32 as unsigned longs, whatever the size of a long.
            value = *reinterpret_cast<unsigned long*>(data);
        }
        if (data) XFree(data);
        return value;
    }

    bool has_property(Window window, Atom property) {
        int count = 0;
        Atom* atoms = XListProperties(d_, window, &count);
        bool found = false;
        for (int i = 0; i < count && !found; ++i) found = atoms[i] == property;
        if (atoms) XFree(atoms);
        return found;
    }

    // The application's own window under a window manager's frame: the window itself when
    // it carries WM_STATE, else the first descendant (two levels down) that does.
    Window client_window(Window window) {
        if (has_property(window, wm_state_)) return window;
        // Searched level by level, so a child that carries WM_STATE is found before any
        // grandchild.
        std::vector<Window> level{window};
        for (int depth = 0; depth < 2; ++depth) {
            std::vector<Window> next;
            for (Window parent : level) {
                Window root = None, up = None, *children = nullptr;
                unsigned int count = 0;
                if (!XQueryTree(d_, parent, &root, &up, &children, &count)) continue;
                for (unsigned int i = 0; i < count; ++i) {
                    if (has_property(children[i], wm_state_)) {
                        const Window found = children[i];
                        XFree(children);
                        return found;
                    }
                    next.push_back(children[i]);
                }
                if (children) XFree(children);
            }
            level.swap(next);
        }
        // Nothing below carries WM_STATE, so the caller goes on with the window it gave.
        return window;
    }

    // The process of the client that made the window, as the server knows it (X-Resource);
    // else the process that says it made the window, directly or through its client leader.
    std::optional<unsigned long> process_of(Window window) {
        if (has_xres_) {
            XResClientIdSpec asked{window, XRES_CLIENT_ID_PID_MASK};
            long count = 0;
            XResClientIdValue* ids = nullptr;
            std::optional<unsigned long> pid;
            if (XResQueryClientIds(d_, 1, &asked, &count, &ids) == Success) {
                for (long i = 0; i < count && !pid; ++i) {
                    const pid_t found = XResGetClientPid(&ids[i]);
                    if (found > 0) pid = static_cast<unsigned long>(found);
                }
            }
            if (ids) XResClientIdsDestroy(count, ids);
            // With no process id from the server, the window's properties below are tried instead.
            if (pid) return pid;
        }
        if (auto pid = cardinal(window, wm_pid_, XA_CARDINAL); pid && *pid != 0) return pid;
        if (auto leader = cardinal(window, client_leader_, XA_WINDOW); leader && *leader != 0) {
            if (auto pid = cardinal(static_cast<Window>(*leader), wm_pid_, XA_CARDINAL);
                pid && *pid != 0)
                return pid;
        }
        return std::nullopt;
    }

    // Whether PRIMARY belongs to the application of `window`. The owner is often a hidden
    // window of that application rather than the focused one: they share the client that
    // created them, or, for an application with a connection of its own for its selections
    // (LibreOffice), the process.
    bool owned_by_client_of(Window window) {
        handle_pending_events();
        if (window == None) return false;
        const Window owner = XGetSelectionOwner(d_, primary_);
        if (owner == None || owner == window_) return false;
        XWindowAttributes attributes;
        // Only a check that the window can still be queried; the attributes themselves are not
        // used.
        if (!XGetWindowAttributes(d_, window, &attributes)) return false;
        const Window client = client_window(window);
        // With a mask of 0x1fffff, windows 0x3a00007 and 0x3a0001c both reduce to 0x3a00000 and so
        // come from one client. This needs no round trip, so it is tried before the process
        // lookup.
        if (client_of(owner) == client_of(client) || client_of(owner) == client_of(window))
            return true;
        const auto owner_pid = process_of(owner);
        // The owner's process must be known: two unknown ones would compare equal and make
        // unrelated windows match.
        return owner_pid && owner_pid == process_of(client);
    }

    Display* d_;
    X11ClipboardLimits limits_;
    Window window_ = None;
    Atom primary_ = None, wm_state_ = None, wm_pid_ = None, client_leader_ = None;
    unsigned long resource_mask_ = 0;
    Atom clipboard_ = None, utf8_ = None, text_ = None, targets_ = None, timestamp_ = None,
         incr_ = None, property_ = None, time_probe_ = None;
    bool has_xfixes_ = false;
    bool has_xres_ = false;
    int xfixes_event_base_ = 0;
    std::size_t max_serve_bytes_ = 0;
    // Atomic because the worker raises it while callers read it from their own threads. It starts
    // at 1 so that it differs from the initial logged_invalid_at_ of 0 and the first invalid text
    // is logged.
    std::atomic<std::uint64_t> sequence_{1};

    // Worker thread only.
    std::optional<std::string> own_text_;
    Time own_since_ = CurrentTime;
    // Several are kept because more than one clear can happen before its notification is handled.
    std::array<Time, 8> own_clears_{};
    std::size_t next_clear_ = 0;
    std::string last_failure_;
    std::uint64_t logged_invalid_at_ = 0;

    // Guards tasks_ alone; the fields above it are either fixed before the worker starts, atomic,
    // or used by the worker only.
    std::mutex tasks_mutex_;
    std::deque<std::function<void()>> tasks_;
    // The worker reads from the first and wake writes to the second; both are -1 when the pipe
    // could not be made.
    int wake_[2] = {-1, -1};
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

}  // namespace

std::unique_ptr<Clipboard> make_x11_clipboard(X11ClipboardLimits limits) {
    Display* display = XOpenDisplay(nullptr);
    // Null when no X server can be reached, so callers must check the result.
    if (!display) return nullptr;
    return std::make_unique<X11Clipboard>(display, limits);
}

}  // namespace lirevo::linux_backend
