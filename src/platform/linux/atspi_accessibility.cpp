#include "platform/linux/atspi_accessibility.hpp"

#include <atspi/atspi-constants.h>
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/settings_store.hpp"
#include "base/utf8.hpp"
#include "platform/api/desktop.hpp"
#include "platform/common/embedded_text.hpp"
#include "platform/linux/atspi_geometry.hpp"

namespace lirevo::linux_backend {
namespace {

// An accessible object: the bus name of its application and its object path.
struct ObjectRef {
    std::string name;
    std::string path;
};

// Gives back exactly one reference, so a VariantPtr must be built from a reference the code owns,
// such as a call's reply or the result of g_variant_get_child_value. Strings unpacked with "&s"
// point into the variant and die with it.
struct VariantDeleter {
    void operator()(GVariant* v) const {
        if (v) g_variant_unref(v);
    }
};
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;

// How an application's text is measured, found once per window with its first measurement:
// the coordinates it answers in, whether it measures stretches or only single characters, and
// the shift that puts its rectangles on the screen.
struct Placement {
    AtspiCoordType coords = ATSPI_COORD_TYPE_SCREEN;
    bool by_characters = false;
    int dx = 0;
    int dy = 0;
};

// The window a capture's ranges came from: its accessible frame and X window, and their
// placement once known. Shared by the ranges of one capture.
struct RangeWindow {
    std::optional<ObjectRef> frame;
    std::optional<WindowHandle> window;
    bool known = false;
    Placement placement;
};

// A stretch of text in another application: the text object, where the stretch starts and
// ends in it (characters), and the object's own rectangle on screen, asked once and used to
// clip the stretches measured in it (text scrolled out of view still reports coordinates).
class AtspiRange final : public TextRange {
  public:
    AtspiRange(ObjectRef object, int start, int end,
               std::shared_ptr<RangeWindow> place = std::make_shared<RangeWindow>())
        : object(std::move(object)), start(start), end(end), place(std::move(place)) {}
    ObjectRef object;
    int start;
    int end;
    std::shared_ptr<RangeWindow> place;
    bool clip_known = false;
    std::optional<Rect> clip;
};

// The roles of objects whose text may hold a selection (a document viewer keeps it on the
// page).
constexpr AtspiRole SELECTABLE_TEXT_ROLES[] = {
    ATSPI_ROLE_TEXT,           ATSPI_ROLE_ENTRY,    ATSPI_ROLE_DOCUMENT_TEXT, ATSPI_ROLE_PARAGRAPH,
    ATSPI_ROLE_DOCUMENT_FRAME, ATSPI_ROLE_TERMINAL, ATSPI_ROLE_HEADING,       ATSPI_ROLE_SECTION,
    ATSPI_ROLE_DOCUMENT_WEB,   ATSPI_ROLE_PAGE,
};
// Focused objects looked at for a selection: the focus runs from a document's frame down to
// the object that holds the text (a viewer's document view, then its page).
constexpr int FOCUSED_CANDIDATES = 8;
// Levels climbed from an object to the nearest ancestor with a box on screen.
constexpr int VIEW_LEVELS = 8;
// The roles of text elements: static text that is shown, not edited.
constexpr AtspiRole TEXT_ELEMENT_ROLES[] = {
    ATSPI_ROLE_LABEL,   ATSPI_ROLE_STATIC,  ATSPI_ROLE_PARAGRAPH,
    ATSPI_ROLE_HEADING, ATSPI_ROLE_CAPTION, ATSPI_ROLE_TEXT,
};
// Requests in flight at once when many stretches are measured.
constexpr int MEASURE_WINDOW = 48;

// Cuts a rectangle to the clip and turns position and size into edges. With x 90, width 30 and a
// clip from 0 to 100, the result runs from 90 to 100. A rectangle without area gives nullopt.
std::optional<RectF> clipped(int x, int y, int width, int height, const std::optional<Rect>& clip) {
    if (width <= 0 || height <= 0) return std::nullopt;
    double left = x, top = y, right = x + width, bottom = y + height;
    // A clip without area is treated like no clip; otherwise an object that reports a size of zero
    // would lose all its stretches.
    if (clip && clip->width > 0 && clip->height > 0) {
        left = std::max(left, static_cast<double>(clip->x));
        top = std::max(top, static_cast<double>(clip->y));
        right = std::min(right, static_cast<double>(clip->x + clip->width));
        bottom = std::min(bottom, static_cast<double>(clip->y + clip->height));
    }
    // Merely touching the clip leaves nothing: x 100 against a right edge of 100 gives left 100
    // and right 100.
    if (right <= left || bottom <= top) return std::nullopt;
    return RectF{left, top, right, bottom};
}

// True for an empty text too, since nothing is found in it. Only ASCII white space counts as
// blank; a no-break space makes the text non-blank.
bool blank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

// State n is bit n % 32 of word n / 32, so state 40 is bit 8 of word 1. A state beyond the words
// that were sent counts as not set, which also covers an empty list.
bool has_state(const std::vector<std::uint32_t>& words, AtspiStateType state) {
    const auto index = static_cast<std::size_t>(state);
    return index / 32 < words.size() && (words[index / 32] >> (index % 32)) & 1u;
}

bool usable(const std::optional<Rect>& rect) { return rect && rect->width > 0 && rect->height > 0; }

// Tells the desktop's toolkits that an assistive technology runs, as screen readers do: the
// accessibility bus's status "IsEnabled". Chromium (and other toolkits that build their
// accessible tree only for assistive technology) looks at it when it starts, and registers
// none of its windows while it is false.
void announce_assistive_technology(int timeout_ms) {
    GError* error = nullptr;
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!session) {
        if (error) g_error_free(error);
        return;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        session, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)),
        nullptr, G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &error);
    if (reply) {
        g_variant_unref(reply);
    } else if (error) {
        log_info(std::string("Accessibility: could not announce an assistive technology: ") +
                 error->message);
    }
    if (error) g_error_free(error);
    g_object_unref(session);
}

class AtspiAccessibility final : public Accessibility {
  public:
    AtspiAccessibility(std::chrono::milliseconds call_wait, Desktop* desktop)
        : desktop_(desktop), timeout_ms_(static_cast<int>(call_wait.count())) {
        announce_assistive_technology(timeout_ms_);
    }

    ~AtspiAccessibility() override {
        if (bus_) g_object_unref(bus_);
    }

    std::optional<bool> is_focused_field_password() override {
        const auto role = focused_role();
        if (!role) return std::nullopt;
        return *role == ATSPI_ROLE_PASSWORD_TEXT;
    }

    std::optional<bool> is_focused_element_terminal() override {
        const auto role = focused_role();
        if (!role) return std::nullopt;
        return *role == ATSPI_ROLE_TERMINAL;
    }

    // The role of the focused element of the active frame of another application;
    // ATSPI_ROLE_INVALID when no frame is active or nothing in it has the focus, nullopt
    // when the bus cannot answer.
    std::optional<std::uint32_t> focused_role() {
        std::lock_guard lock(mutex_);
        if (!connect()) return std::nullopt;
        auto apps = children({ATSPI_DBUS_NAME_REGISTRY, ATSPI_DBUS_PATH_ROOT});
        if (!apps) {
            drop_connection();
            return std::nullopt;
        }
        const auto self = static_cast<std::uint32_t>(getpid());
        for (const auto& app : *apps) {
            if (process_of(app.name) == self) continue;
            auto frames = children(app);
            if (!frames) continue;
            for (const auto& frame : *frames) {
                auto states = state_of(frame);
                if (!states || !has_state(*states, ATSPI_STATE_ACTIVE)) continue;
                auto focused = first_focused(frame);
                if (!focused) return ATSPI_ROLE_INVALID;
                return role_of(*focused).value_or(ATSPI_ROLE_INVALID);
            }
        }
        return ATSPI_ROLE_INVALID;
    }

    std::optional<SelectedText> selection_in_window(WindowHandle window) override {
        std::lock_guard lock(mutex_);
        if (!connect()) return std::nullopt;
        auto frame = frame_of(window);
        if (!frame) return std::nullopt;
        auto candidates = selection_candidates(*frame);
        // Without the collection interface (GTK 4) nothing above is found: the focused
        // object is looked for by a walk.
        if (candidates.empty() && !has_interface(*frame, ATSPI_DBUS_INTERFACE_COLLECTION)) {
            candidates = focused_by_walk(*frame);
        }
        const auto place = range_window(*frame, window);
        for (const auto& object : candidates) {
            if (auto selection = selection_of(object, place)) return selection;
        }
        return std::nullopt;
    }

    std::vector<TextElement> text_elements(WindowHandle window) override {
        std::lock_guard lock(mutex_);
        std::vector<TextElement> elements;
        if (!connect()) return elements;
        auto frame = frame_of(window);
        if (!frame) return elements;
        const auto place = range_window(*frame, window);
        for (const auto& object : matches_by_role(*frame, TEXT_ELEMENT_ROLES, 0)) {
            auto text = text_of(object, 0, -1);
            if (!text || blank(*text)) continue;
            const int length = static_cast<int>(g_utf8_strlen(text->c_str(), -1));
            elements.push_back({*text, std::make_shared<AtspiRange>(object, 0, length, place)});
        }
        return elements;
    }

    // Must not lock the mutex itself: `range_rects` does so, and a std::mutex cannot be taken
    // twice by one thread.
    std::optional<RectF> range_rect(const TextRange& range, int offset, int length) override {
        auto rects = range_rects(range, {{offset, length}});
        return rects.empty() ? std::nullopt : rects.front();
    }

    std::vector<std::optional<RectF>> range_rects(
        const TextRange& range, const std::vector<std::pair<int, int>>& stretches) override {
        std::vector<std::optional<RectF>> rects(stretches.size());
        auto* atspi = dynamic_cast<const AtspiRange*>(&range);
        if (atspi == nullptr || stretches.empty()) return rects;
        std::lock_guard lock(mutex_);
        if (!connect()) return rects;
        auto& mutable_range = const_cast<AtspiRange&>(*atspi);
        const Placement& placement = placement_of(mutable_range);
        if (!mutable_range.clip_known) {
            mutable_range.clip_known = true;
            mutable_range.clip = shifted(extents_of(atspi->object, placement.coords), placement);
        }
        measure(*atspi, stretches, rects);
        return rects;
    }

    std::optional<std::pair<int, int>> visible_stretch(const TextRange& range) override {
        auto* atspi = dynamic_cast<const AtspiRange*>(&range);
        if (atspi == nullptr) return std::nullopt;
        std::lock_guard lock(mutex_);
        if (!connect()) return std::nullopt;
        // An application that answers only in window coordinates finds no character at a
        // point either (GTK 4 leaves the question unanswered): every stretch is measured and
        // clipped to the view instead.
        if (placement_of(const_cast<AtspiRange&>(*atspi)).coords != ATSPI_COORD_TYPE_SCREEN) {
            return std::nullopt;
        }
        const std::optional<Rect> view = extents_of(atspi->object);
        if (!view || view->width <= 0 || view->height <= 0) return std::nullopt;
        // The characters at the view's top-left and bottom-right corners bound what shows
        // (a text view lays its characters out in order, line by line).
        const auto first = character_at(atspi->object, view->x, view->y);
        const auto last =
            character_at(atspi->object, view->x + view->width - 1, view->y + view->height - 1);
        if (!first && !last) return std::nullopt;
        // A corner outside any character: the text begins below it, or ends above it.
        const int from = std::max(first.value_or(atspi->start), atspi->start);
        const int to = std::min(last ? *last + 1 : atspi->end, atspi->end);
        if (to <= from) return std::pair<int, int>{0, 0};
        return std::pair<int, int>{from - atspi->start, to - atspi->start};
    }

    // Makes the range the selection in the other application; true only when the application
    // confirms it.
    bool select_range(const TextRange& range) override {
        auto* atspi = dynamic_cast<const AtspiRange*>(&range);
        if (atspi == nullptr) return false;
        std::lock_guard lock(mutex_);
        if (!connect()) return false;
        const ObjectRef& object = atspi->object;
        auto count = int_call(object, "GetNSelections", nullptr);
        // SetSelection changes an existing selection, number 0, and so needs one to be there;
        // otherwise one is added. A count that could not be read is handled like zero. The
        // parameters below must follow the same choice, as the two methods have different
        // signatures.
        const char* method = count && *count > 0 ? "SetSelection" : "AddSelection";
        GVariant* parameters = count && *count > 0
                                   ? g_variant_new("(iii)", 0, atspi->start, atspi->end)
                                   : g_variant_new("(ii)", atspi->start, atspi->end);
        auto reply =
            call(object.name, object.path, ATSPI_DBUS_INTERFACE_TEXT, method, parameters, "(b)");
        if (!reply) return false;
        // The "b" format writes a gboolean, which is as wide as an int, so a C++ bool must not be
        // passed in its place.
        gboolean done = FALSE;
        g_variant_get(reply.get(), "(b)", &done);
        return done;
    }

    bool collapse_to_start(const TextRange& range) override {
        auto* atspi = dynamic_cast<const AtspiRange*>(&range);
        if (atspi == nullptr) return false;
        std::lock_guard lock(mutex_);
        if (!connect()) return false;
        const ObjectRef& object = atspi->object;
        // Moving the caret ends the selection in most toolkits; where it does not, the
        // selection is removed as well.
        (void)call(object.name, object.path, ATSPI_DBUS_INTERFACE_TEXT, "SetCaretOffset",
                   g_variant_new("(i)", atspi->start), "(b)");
        auto count = int_call(object, "GetNSelections", nullptr);
        if (count && *count > 0) {
            (void)call(object.name, object.path, ATSPI_DBUS_INTERFACE_TEXT, "RemoveSelection",
                       g_variant_new("(i)", 0), "(b)");
            count = int_call(object, "GetNSelections", nullptr);
        }
        return count && *count == 0;
    }

    std::optional<std::string> word_at_point(ScreenPoint at) override {
        std::lock_guard lock(mutex_);
        if (!connect()) return std::nullopt;
        auto frame = frame_at(at);
        if (!frame) return std::nullopt;
        for (const auto& object : objects_at(*frame, at)) {
            // An object without text leaves it to its container.
            if (!has_interface(object, ATSPI_DBUS_INTERFACE_TEXT)) continue;
            auto role = role_of(object);
            if (role && *role == ATSPI_ROLE_PASSWORD_TEXT) return std::nullopt;
            auto offset = int_call(
                object, "GetOffsetAtPoint",
                g_variant_new("(iiu)", at.x, at.y, static_cast<guint32>(ATSPI_COORD_TYPE_SCREEN)));
            if (!offset) continue;
            if (*offset < 0) return std::nullopt;  // beside the text
            return word_at_offset(object, *offset);
        }
        return std::nullopt;
    }

  private:
    // ---- the word under a point ----

    bool has_interface(const ObjectRef& object, const char* interface) {
        auto reply = call(object.name, object.path, ATSPI_DBUS_INTERFACE_ACCESSIBLE,
                          "GetInterfaces", nullptr, "(as)");
        if (!reply) return false;
        GVariantIter* iter = nullptr;
        g_variant_get(reply.get(), "(as)", &iter);
        bool found = false;
        const gchar* name = nullptr;
        while (g_variant_iter_next(iter, "&s", &name))
            found = found || std::strcmp(name, interface) == 0;
        g_variant_iter_free(iter);
        return found;
    }

    static bool holds(const std::optional<Rect>& rect, ScreenPoint at) {
        return rect && rect->width > 0 && rect->height > 0 && at.x >= rect->x && at.y >= rect->y &&
               at.x < rect->x + rect->width && at.y < rect->y + rect->height;
    }

    // The frame under the point: the foreground window's when it holds the point (a click
    // makes its window the foreground one), else an active frame of another application
    // that holds it.
    std::optional<ObjectRef> frame_at(ScreenPoint at) {
        if (desktop_) {
            if (auto window = desktop_->foreground_window()) {
                if (auto frame = frame_of(*window); frame && holds(extents_of(*frame), at))
                    return frame;
            }
        }
        auto apps = children({ATSPI_DBUS_NAME_REGISTRY, ATSPI_DBUS_PATH_ROOT});
        if (!apps) {
            drop_connection();
            return std::nullopt;
        }
        const auto self = static_cast<std::uint32_t>(getpid());
        for (const auto& app : *apps) {
            const auto app_pid = process_of(app.name);
            if (!app_pid || *app_pid == self) continue;
            auto frames = children(app);
            if (!frames) continue;
            for (const auto& frame : *frames) {
                auto states = state_of(frame);
                if (states && has_state(*states, ATSPI_STATE_ACTIVE) &&
                    holds(extents_of(frame), at))
                    return frame;
            }
        }
        return std::nullopt;
    }

    // The objects under the point inside the frame, the innermost first (each asked for its
    // child at the point until none is left), then the focused object when it holds the
    // point (an application may not hit-test every container).
    std::vector<ObjectRef> objects_at(const ObjectRef& frame, ScreenPoint at) {
        std::vector<ObjectRef> path{frame};
        constexpr int MOST_LEVELS = 64;
        for (int level = 0; level < MOST_LEVELS; ++level) {
            const ObjectRef& inner = path.back();
            auto reply = call(
                inner.name, inner.path, ATSPI_DBUS_INTERFACE_COMPONENT, "GetAccessibleAtPoint",
                g_variant_new("(iiu)", at.x, at.y, static_cast<guint32>(ATSPI_COORD_TYPE_SCREEN)),
                "((so))");
            if (!reply) break;
            const gchar* name = nullptr;
            const gchar* object_path = nullptr;
            g_variant_get(reply.get(), "((&s&o))", &name, &object_path);
            const std::string child_path = object_path ? object_path : "";
            if (child_path.empty() || child_path == ATSPI_DBUS_PATH_NULL ||
                (child_path == inner.path && std::string(name ? name : "") == inner.name))
                break;
            path.push_back({name && *name ? std::string(name) : inner.name, child_path});
        }
        std::reverse(path.begin(), path.end());
        if (auto focused = first_focused(frame); focused && holds(extents_of(*focused), at)) {
            if (std::none_of(path.begin(), path.end(), [&](const ObjectRef& known) {
                    return known.name == focused->name && known.path == focused->path;
                }))
                path.insert(path.end() - 1, *focused);  // before the frame itself
        }
        return path;
    }

    // The stretch [start, end) the application gives for the boundary at the offset.
    std::optional<std::pair<int, int>> boundary_at(const ObjectRef& object, int offset,
                                                   AtspiTextBoundaryType boundary) {
        auto reply = call(object.name, object.path, ATSPI_DBUS_INTERFACE_TEXT, "GetTextAtOffset",
                          g_variant_new("(iu)", offset, static_cast<guint32>(boundary)), "(sii)");
        if (!reply) return std::nullopt;
        const gchar* text = nullptr;
        gint32 start = 0, end = 0;
        g_variant_get(reply.get(), "(&sii)", &text, &start, &end);
        if (start < 0 || end <= start) return std::nullopt;
        return std::pair<int, int>{start, end};
    }

    // The word at the offset by the application's word boundaries. From a word's start it
    // runs to the next word's start (the white space and punctuation after it included), to
    // its end from the previous word's end: where both are known, the word is what they share.
    std::optional<std::string> word_at_offset(const ObjectRef& object, int offset) {
        const auto from_start = boundary_at(object, offset, ATSPI_TEXT_BOUNDARY_WORD_START);
        const auto to_end = boundary_at(object, offset, ATSPI_TEXT_BOUNDARY_WORD_END);
        std::optional<std::pair<int, int>> word = from_start ? from_start : to_end;
        if (from_start && to_end) {
            const int start = std::max(from_start->first, to_end->first);
            const int end = std::min(from_start->second, to_end->second);
            if (start < end) word = std::pair<int, int>{start, end};
        }
        if (!word) return std::nullopt;
        auto text = text_of(object, word->first, word->second);
        if (!text || blank(*text)) return std::nullopt;
        return text;
    }

  private:
    // Keeps an open connection, else builds a new one in two steps: the session bus is asked for
    // the address of the accessibility bus, which is a bus of its own, and then that address is
    // connected to.
    bool connect() {
        if (bus_ && !g_dbus_connection_is_closed(bus_)) return true;
        drop_connection();
        GError* error = nullptr;
        GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!session) {
            report("no session bus", error);
            return false;
        }
        GVariant* reply = g_dbus_connection_call_sync(
            session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
            G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, timeout_ms_, nullptr, &error);
        // The session connection is shared within the process; this releases only the reference
        // taken above. It was needed just for the address.
        g_object_unref(session);
        if (!reply) {
            report("the accessibility bus is not running", error);
            return false;
        }
        // The address is borrowed from the reply, which therefore may be released only after the
        // connection attempt.
        const gchar* address = nullptr;
        g_variant_get(reply, "(&s)", &address);
        // The message bus flag makes GDBus register with the bus daemon and get a unique name,
        // without which calls to other bus names would not be delivered.
        bus_ = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_variant_unref(reply);
        if (!bus_) {
            report("cannot connect to the accessibility bus", error);
            return false;
        }
        // A working connection arms the log again, so the next outage is reported once more.
        reported_ = false;
        return true;
    }

    void drop_connection() {
        if (bus_) g_object_unref(bus_);
        bus_ = nullptr;
    }

    // Logs why the accessibility bus cannot be used, once until it can be used again.
    void report(const char* what, GError* error) {
        if (!reported_) {
            log_error(std::string("Accessibility: ") + what +
                      (error ? std::string(": ") + error->message : std::string()));
            reported_ = true;
        }
        // The error is freed whether or not it was logged: `report` takes it over, and callers
        // must not touch it afterwards.
        if (error) g_error_free(error);
    }

    // Sends one request and waits for the answer, at most `timeout_ms_`. Null stands for any
    // failure, with the reason discarded. GDBus rejects a reply that is not of `reply_type`, so
    // callers can unpack it in that format without checking. A freshly made `parameters` is
    // floating and is consumed by the call, so callers do not release it.
    VariantPtr call(const std::string& name, const std::string& path, const char* interface,
                    const char* method, GVariant* parameters, const char* reply_type) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, name.c_str(), path.c_str(), interface, method, parameters,
            G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms_, nullptr,
            &error);
        if (error) g_error_free(error);
        return VariantPtr(reply);
    }

    // The two strings are borrowed from the array on each step and copied into the ObjectRef, so
    // the result outlives the reply.
    static std::vector<ObjectRef> refs_of(GVariant* array) {
        std::vector<ObjectRef> refs;
        GVariantIter iter;
        g_variant_iter_init(&iter, array);
        const gchar* name = nullptr;
        const gchar* path = nullptr;
        while (g_variant_iter_next(&iter, "(&s&o)", &name, &path)) refs.push_back({name, path});
        return refs;
    }

    // Nullopt means that the object did not answer, an empty list that it has no children; the
    // registry check in the callers relies on the difference.
    std::optional<std::vector<ObjectRef>> children(const ObjectRef& object) {
        auto reply = call(object.name, object.path, ATSPI_DBUS_INTERFACE_ACCESSIBLE, "GetChildren",
                          nullptr, "(a(so))");
        if (!reply) return std::nullopt;
        VariantPtr array(g_variant_get_child_value(reply.get(), 0));
        return refs_of(array.get());
    }

    std::optional<std::vector<std::uint32_t>> state_of(const ObjectRef& object) {
        auto reply = call(object.name, object.path, ATSPI_DBUS_INTERFACE_ACCESSIBLE, "GetState",
                          nullptr, "(au)");
        if (!reply) return std::nullopt;
        std::vector<std::uint32_t> words;
        GVariantIter* iter = nullptr;
        g_variant_get(reply.get(), "(au)", &iter);
        guint32 word = 0;
        while (g_variant_iter_next(iter, "u", &word)) words.push_back(word);
        // The "au" format allocated this iterator, so it has to be freed here, unlike the one on
        // the stack in `refs_of`.
        g_variant_iter_free(iter);
        return words;
    }

    std::optional<std::uint32_t> role_of(const ObjectRef& object) {
        auto reply = call(object.name, object.path, ATSPI_DBUS_INTERFACE_ACCESSIBLE, "GetRole",
                          nullptr, "(u)");
        if (!reply) return std::nullopt;
        guint32 role = 0;
        g_variant_get(reply.get(), "(u)", &role);
        return role;
    }

    // The bus daemon answers this, not the application, so it works even for an application that
    // hangs.
    std::optional<std::uint32_t> process_of(const std::string& name) {
        auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()), "(u)");
        if (!reply) return std::nullopt;
        guint32 pid = 0;
        g_variant_get(reply.get(), "(u)", &pid);
        return pid;
    }

    // The first descendant of `root` in the focused state, found by the application itself
    // (one call instead of a walk over the whole tree).
    std::optional<ObjectRef> first_focused(const ObjectRef& root) {
        const auto focused = static_cast<unsigned>(ATSPI_STATE_FOCUSED);
        // Two words hold the states 0 to 63, laid out as `has_state` reads them.
        std::vector<gint32> states = {0, 0};
        states[focused / 32] = static_cast<gint32>(1u << (focused % 32));
        // The empty role set sets no condition under MATCH_ALL, and the limit of 1 lets the
        // application stop at its first hit.
        auto refs = matches(root, states, {}, ATSPI_Collection_MATCH_ALL, 1);
        if (refs.empty()) return std::nullopt;
        return refs.front();
    }

    // The descendants of `root` that the application finds for one rule, in tree order (at
    // most `limit`; 0 for all): every state of the bit set `states` (empty: any states), and
    // the roles of the bit set `roles` matched as `role_match` says.
    std::vector<ObjectRef> matches(const ObjectRef& root, const std::vector<gint32>& states,
                                   const std::vector<gint32>& roles,
                                   AtspiCollectionMatchType role_match, int limit) {
        GVariantBuilder builder;
        // The rule is a fixed sequence: states, attributes, roles and interfaces, each followed by
        // how it is matched, and last whether the rule is inverted. The values must be added in
        // just this order to fit the signature.
        g_variant_builder_init(&builder, G_VARIANT_TYPE("(aiia{ss}iaiiasib)"));
        g_variant_builder_add_value(
            &builder, g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, states.data(), states.size(),
                                                sizeof(gint32)));
        g_variant_builder_add(&builder, "i", static_cast<gint32>(ATSPI_Collection_MATCH_ALL));
        // An empty array has no element to take its type from, so the type is given explicitly.
        g_variant_builder_add_value(&builder,
                                    g_variant_new_array(G_VARIANT_TYPE("{ss}"), nullptr, 0));
        g_variant_builder_add(&builder, "i", static_cast<gint32>(ATSPI_Collection_MATCH_ALL));
        g_variant_builder_add_value(
            &builder, g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, roles.data(), roles.size(),
                                                sizeof(gint32)));
        g_variant_builder_add(&builder, "i", static_cast<gint32>(role_match));
        g_variant_builder_add_value(&builder, g_variant_new_strv(nullptr, 0));
        g_variant_builder_add(&builder, "i", static_cast<gint32>(ATSPI_Collection_MATCH_ALL));
        g_variant_builder_add(&builder, "b", FALSE);
        GVariant* rule = g_variant_builder_end(&builder);
        // The rule is floating; "@" hands it to the outer tuple, which the call consumes in turn,
        // so neither is released here. Canonical order is what makes the result follow the tree,
        // and callers that take the first hit depend on it.
        auto reply = call(
            root.name, root.path, ATSPI_DBUS_INTERFACE_COLLECTION, "GetMatches",
            g_variant_new("(@(aiia{ss}iaiiasib)uib)", rule,
                          static_cast<guint32>(ATSPI_Collection_SORT_ORDER_CANONICAL), limit, TRUE),
            "(a(so))");
        // An application that does not support such searches looks the same as one without a
        // match.
        if (!reply) return {};
        VariantPtr array(g_variant_get_child_value(reply.get(), 0));
        return refs_of(array.get());
    }

    // ---- the selection ----

    // Where a selection may be, in this order: the focused objects (outermost first), then
    // the objects whose role may hold one, in tree order.
    std::vector<ObjectRef> selection_candidates(const ObjectRef& frame) {
        const auto focused = static_cast<unsigned>(ATSPI_STATE_FOCUSED);
        std::vector<gint32> states = {0, 0};
        states[focused / 32] = static_cast<gint32>(1u << (focused % 32));
        std::vector<ObjectRef> candidates =
            matches(frame, states, {}, ATSPI_Collection_MATCH_ALL, FOCUSED_CANDIDATES);
        for (auto& object : matches_by_role(frame, SELECTABLE_TEXT_ROLES, 256)) {
            if (std::none_of(candidates.begin(), candidates.end(), [&](const ObjectRef& known) {
                    return known.name == object.name && known.path == object.path;
                })) {
                candidates.push_back(std::move(object));
            }
        }
        return candidates;
    }

    std::optional<std::pair<int, int>> first_selection(const ObjectRef& object) {
        auto count = int_call(object, "GetNSelections", nullptr);
        if (!count || *count < 1) return std::nullopt;
        auto bounds = call(object.name, object.path, ATSPI_DBUS_INTERFACE_TEXT, "GetSelection",
                           g_variant_new("(i)", 0), "(ii)");
        if (!bounds) return std::nullopt;
        gint32 start = 0, end = 0;
        g_variant_get(bounds.get(), "(ii)", &start, &end);
        if (end <= start) return std::nullopt;
        return std::pair<int, int>{start, end};
    }

    // The object's selection; nullopt when it has none with text (or is a password field).
    std::optional<SelectedText> selection_of(const ObjectRef& object,
                                             const std::shared_ptr<RangeWindow>& place) {
        auto role = role_of(object);
        if (!role || *role == ATSPI_ROLE_PASSWORD_TEXT) return std::nullopt;
        const auto bounds = first_selection(object);
        if (!bounds) return std::nullopt;
        auto text = text_of(object, bounds->first, bounds->second);
        if (!text || blank(*text)) return std::nullopt;
        auto range = std::make_shared<AtspiRange>(object, bounds->first, bounds->second, place);
        if (*role == ATSPI_ROLE_PAGE) {
            // A page's own box is not where it shows (a viewer reports it in other terms):
            // its words are clipped by the view that holds the page.
            range->clip_known = true;
            range->clip = view_of(parent_of(object));
        }
        const std::u32string characters = utf8::decode(*text);
        if (!has_embedded_objects(characters)) return SelectedText{*text, range, {}};
        return embedded_selection(object, *bounds, range, place);
    }

    // The objects under a selection that reads as placeholders (a browser's document: one
    // per paragraph), each as an AT-SPI object with its text and its own selection.
    class Embedding final : public EmbeddingTree<ObjectRef> {
      public:
        explicit Embedding(AtspiAccessibility& atspi) : atspi_(atspi) {}
        std::optional<std::u32string> text(const ObjectRef& node) override {
            auto text = atspi_.text_of(node, 0, -1);
            if (!text) return std::nullopt;
            return utf8::decode(*text);
        }
        std::optional<std::pair<int, int>> selection(const ObjectRef& node) override {
            return atspi_.first_selection(node);
        }
        std::optional<ObjectRef> embedded_at(const ObjectRef& node, int offset) override {
            return atspi_.embedded_child(node, offset);
        }

      private:
        AtspiAccessibility& atspi_;
    };

    // The child object a placeholder of the text stands for: the hyperlink at the offset,
    // and the object it leads to.
    std::optional<ObjectRef> embedded_child(const ObjectRef& node, int offset) {
        auto index = call(node.name, node.path, ATSPI_DBUS_INTERFACE_HYPERTEXT, "GetLinkIndex",
                          g_variant_new("(i)", offset), "(i)");
        if (!index) return std::nullopt;
        gint32 link_index = -1;
        g_variant_get(index.get(), "(i)", &link_index);
        if (link_index < 0) return std::nullopt;
        auto link = call(node.name, node.path, ATSPI_DBUS_INTERFACE_HYPERTEXT, "GetLink",
                         g_variant_new("(i)", link_index), "((so))");
        auto link_ref = link ? ref_in(link.get(), node) : std::nullopt;
        if (!link_ref) return std::nullopt;
        auto object = call(link_ref->name, link_ref->path, ATSPI_DBUS_INTERFACE_HYPERLINK,
                           "GetObject", g_variant_new("(i)", 0), "((so))");
        return object ? ref_in(object.get(), *link_ref) : std::nullopt;
    }

    // The object reference of a "((so))" reply; nullopt for the null object. A reply without
    // a bus name means an object of `beside`'s application.
    static std::optional<ObjectRef> ref_in(GVariant* reply, const ObjectRef& beside) {
        const gchar* name = nullptr;
        const gchar* path = nullptr;
        g_variant_get(reply, "((&s&o))", &name, &path);
        if (!path || std::strcmp(path, ATSPI_DBUS_PATH_NULL) == 0) return std::nullopt;
        return ObjectRef{name && *name ? std::string(name) : beside.name, path};
    }

    std::optional<ObjectRef> parent_of(const ObjectRef& object) {
        auto reply = call(object.name, object.path, "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", ATSPI_DBUS_INTERFACE_ACCESSIBLE, "Parent"), "(v)");
        if (!reply) return std::nullopt;
        VariantPtr boxed(g_variant_get_child_value(reply.get(), 0));
        VariantPtr value(g_variant_get_variant(boxed.get()));
        if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE("(so)"))) return std::nullopt;
        const gchar* name = nullptr;
        const gchar* path = nullptr;
        g_variant_get(value.get(), "(&s&o)", &name, &path);
        if (!path || std::strcmp(path, ATSPI_DBUS_PATH_NULL) == 0) return std::nullopt;
        return ObjectRef{name && *name ? std::string(name) : object.name, path};
    }

    // The box on screen of the object, or of its nearest ancestor that has one (a browser's
    // document may report none while the frame that shows it does).
    std::optional<Rect> view_of(std::optional<ObjectRef> object) {
        for (int level = 0; object && level < VIEW_LEVELS; ++level) {
            if (auto box = extents_of(*object); usable(box)) return box;
            object = parent_of(*object);
        }
        return std::nullopt;
    }

    // A selection whose text stands for embedded objects: what those objects hold of it, one
    // part per object, each measured in its own text and clipped by the document's view (a
    // paragraph's box runs on past what shows). Nothing when they hold no text.
    std::optional<SelectedText> embedded_selection(const ObjectRef& object,
                                                   std::pair<int, int> bounds,
                                                   std::shared_ptr<AtspiRange> range,
                                                   const std::shared_ptr<RangeWindow>& place) {
        auto whole = text_of(object, 0, -1);
        if (!whole) return std::nullopt;
        Embedding tree(*this);
        auto found = selected_parts<ObjectRef>(tree, object, utf8::decode(*whole), bounds.first,
                                               bounds.second);
        if (found.parts.empty() || blank(found.text)) return std::nullopt;
        const std::optional<Rect> view = view_of(object);
        SelectedText selection{std::move(found.text), std::move(range), {}};
        for (auto& part : found.parts) {
            auto part_range = std::make_shared<AtspiRange>(part.node, part.start, part.end, place);
            part_range->clip_known = true;
            part_range->clip = view;
            selection.parts.push_back({part.from, part.to, std::move(part_range)});
        }
        return selection;
    }

    // ---- the frame of a window ----

    // The accessible frame of an X window: a frame of the application that owns the
    // application's own top-level window (the one a window manager's frame holds), picked by
    // that window's title, then by extents, then by being active.
    std::optional<ObjectRef> frame_of(WindowHandle window) {
        std::optional<int> pid;
        std::optional<std::string> title;
        std::optional<Rect> rect;
        if (desktop_) {
            const WindowHandle own = desktop_->client_window(window).value_or(window);
            pid = desktop_->window_process_id(own);
            title = desktop_->window_title(own);
            rect = desktop_->window_rect(own);
        }
        auto apps = children({ATSPI_DBUS_NAME_REGISTRY, ATSPI_DBUS_PATH_ROOT});
        if (!apps) {
            drop_connection();
            return std::nullopt;
        }
        const auto self = static_cast<std::uint32_t>(getpid());
        std::vector<ObjectRef> frames;
        for (const auto& app : *apps) {
            const auto app_pid = process_of(app.name);
            if (!app_pid || *app_pid == self) continue;
            if (pid && static_cast<std::uint32_t>(*pid) != *app_pid) continue;
            if (auto list = children(app)) frames.insert(frames.end(), list->begin(), list->end());
        }
        if (frames.empty()) return std::nullopt;
        if (frames.size() == 1 && pid) return frames.front();
        if (title && !title->empty()) {
            // (An untitled window says nothing: an application's popups are untitled frames.)
            for (const auto& frame : frames) {
                if (name_of(frame) == *title) return frame;
            }
        }
        if (rect) {
            // GTK reports the frame without the window manager's decoration.
            std::optional<ObjectRef> best;
            long best_distance = 0;
            for (const auto& frame : frames) {
                auto extents = extents_of(frame);
                if (!extents) continue;
                const long distance = std::labs(extents->x - rect->x) +
                                      std::labs(extents->y - rect->y) +
                                      std::labs(extents->width - rect->width) +
                                      std::labs(extents->height - rect->height);
                if (!best || distance < best_distance) {
                    best = frame;
                    best_distance = distance;
                }
            }
            if (best && best_distance < 200) return best;
        }
        for (const auto& frame : frames) {
            auto states = state_of(frame);
            if (states && has_state(*states, ATSPI_STATE_ACTIVE)) return frame;
        }
        if (pid) return frames.front();
        return std::nullopt;
    }

    // A property arrives as a variant inside the reply tuple, so it is unwrapped twice: first the
    // tuple's child, then the value in it. The type is checked because the reply type "(v)" says
    // nothing about the content.
    std::optional<std::string> name_of(const ObjectRef& object) {
        auto reply = call(object.name, object.path, "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", ATSPI_DBUS_INTERFACE_ACCESSIBLE, "Name"), "(v)");
        if (!reply) return std::nullopt;
        VariantPtr boxed(g_variant_get_child_value(reply.get(), 0));
        VariantPtr value(g_variant_get_variant(boxed.get()));
        if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) return std::nullopt;
        return std::string(g_variant_get_string(value.get(), nullptr));
    }

    std::optional<int> int_call(const ObjectRef& object, const char* method, GVariant* parameters) {
        auto reply =
            call(object.name, object.path, ATSPI_DBUS_INTERFACE_TEXT, method, parameters, "(i)");
        if (!reply) return std::nullopt;
        gint32 value = 0;
        g_variant_get(reply.get(), "(i)", &value);
        return value;
    }

    // Takes character offsets with an exclusive end. The text is copied before the reply that
    // holds it is released.
    std::optional<std::string> text_of(const ObjectRef& object, int start, int end) {
        auto reply = call(object.name, object.path, ATSPI_DBUS_INTERFACE_TEXT, "GetText",
                          g_variant_new("(ii)", start, end), "(s)");
        if (!reply) return std::nullopt;
        const gchar* text = nullptr;
        g_variant_get(reply.get(), "(&s)", &text);
        return std::string(text ? text : "");
    }

    // The offset of the character at a screen point of the text object; nullopt when no
    // character is there.
    std::optional<int> character_at(const ObjectRef& object, int x, int y) {
        const auto offset =
            int_call(object, "GetOffsetAtPoint",
                     g_variant_new("(iiu)", x, y, static_cast<guint32>(ATSPI_COORD_TYPE_SCREEN)));
        if (!offset || *offset < 0) return std::nullopt;
        return offset;
    }

    std::optional<Rect> extents_of(const ObjectRef& object,
                                   AtspiCoordType coords = ATSPI_COORD_TYPE_SCREEN) {
        auto reply = call(object.name, object.path, ATSPI_DBUS_INTERFACE_COMPONENT, "GetExtents",
                          g_variant_new("(u)", static_cast<guint32>(coords)), "((iiii))");
        if (!reply) return std::nullopt;
        gint32 x = 0, y = 0, w = 0, h = 0;
        g_variant_get(reply.get(), "((iiii))", &x, &y, &w, &h);
        return Rect{x, y, w, h};
    }

    // The descendants of `root` with one of the roles, in tree order (at most `limit`; 0 for
    // all), found by the application itself.
    template <std::size_t N>
    std::vector<ObjectRef> matches_by_role(const ObjectRef& root, const AtspiRole (&roles)[N],
                                           int limit) {
        // Four words give room for roles 0 to 127: role 70 would be bit 6 of word 2. A higher
        // number is left out of the search, since it would index past the words.
        std::vector<gint32> role_bits = {0, 0, 0, 0};
        for (AtspiRole role : roles) {
            const auto index = static_cast<unsigned>(role);
            if (index < 128) role_bits[index / 32] |= static_cast<gint32>(1u << (index % 32));
        }
        // MATCH_ANY is essential, as an object has a single role and could not meet several at
        // once.
        return matches(root, {}, role_bits, ATSPI_Collection_MATCH_ANY, limit);
    }

    // ---- the focused object without the Collection interface ----

    // The focused objects under `root`, found by walking its tree breadth first, for an
    // application without the Collection interface to ask (GTK 4). Bounded: at most
    // WALK_MOST_OBJECTS objects are looked at, and nothing deeper than WALK_MOST_LEVELS;
    // an object that is neither showing, visible nor focused is not entered (a hidden page's
    // tree; GTK 4 marks only its frames as showing).
    std::vector<ObjectRef> focused_by_walk(const ObjectRef& root) {
        constexpr std::size_t WALK_MOST_OBJECTS = 4000;
        constexpr int WALK_MOST_LEVELS = 64;
        std::vector<ObjectRef> found;
        std::vector<std::pair<ObjectRef, int>> queue{{root, 0}};
        for (std::size_t next = 0; next < queue.size() && next < WALK_MOST_OBJECTS; ++next) {
            const auto [object, level] = queue[next];
            if (next > 0) {
                const auto states = state_of(object);
                if (!states) continue;
                if (has_state(*states, ATSPI_STATE_FOCUSED)) {
                    found.push_back(object);
                    if (found.size() >= 4) break;
                }
                if (!has_state(*states, ATSPI_STATE_SHOWING) &&
                    !has_state(*states, ATSPI_STATE_VISIBLE) &&
                    !has_state(*states, ATSPI_STATE_FOCUSED))
                    continue;
            }
            if (level >= WALK_MOST_LEVELS) continue;
            auto kids = children(object);
            if (!kids) continue;
            for (auto& kid : *kids) {
                if (queue.size() >= WALK_MOST_OBJECTS) break;
                queue.emplace_back(std::move(kid), level + 1);
            }
        }
        return found;
    }

    // ---- where the words are ----

    std::shared_ptr<RangeWindow> range_window(const ObjectRef& frame, WindowHandle window) {
        auto place = std::make_shared<RangeWindow>();
        place->frame = frame;
        place->window = window;
        return place;
    }

    // Whether the text object answers the extents method (its answer may be an empty
    // rectangle; a refusal is an error).
    bool answers(const ObjectRef& object, const char* method, GVariant* parameters) {
        return static_cast<bool>(call(object.name, object.path, ATSPI_DBUS_INTERFACE_TEXT, method,
                                      parameters, "(iiii)"));
    }

    // How the range's application measures its text, asked with the range's first character
    // the first time one of the window's ranges is measured: stretches in screen coordinates,
    // else single characters in screen coordinates, else characters in window coordinates
    // (GTK 4 refuses both others), else stretches in window coordinates. Then the shift from
    // the accessible frame's extents in those coordinates against the X window's geometry.
    const Placement& placement_of(AtspiRange& range) {
        RangeWindow& place = *range.place;
        if (place.known) return place.placement;
        place.known = true;
        Placement& placement = place.placement;
        const auto screen = static_cast<guint32>(ATSPI_COORD_TYPE_SCREEN);
        const auto window = static_cast<guint32>(ATSPI_COORD_TYPE_WINDOW);
        const ObjectRef& object = range.object;
        const int first = range.start;
        if (answers(object, "GetRangeExtents", g_variant_new("(iiu)", first, first + 1, screen))) {
            placement.coords = ATSPI_COORD_TYPE_SCREEN;
        } else if (answers(object, "GetCharacterExtents", g_variant_new("(iu)", first, screen))) {
            placement.by_characters = true;
        } else if (answers(object, "GetCharacterExtents", g_variant_new("(iu)", first, window))) {
            placement.coords = ATSPI_COORD_TYPE_WINDOW;
            placement.by_characters = true;
        } else if (answers(object, "GetRangeExtents",
                           g_variant_new("(iiu)", first, first + 1, window))) {
            placement.coords = ATSPI_COORD_TYPE_WINDOW;
        }
        if (place.frame && place.window && desktop_) {
            const auto frame = extents_of(*place.frame, placement.coords);
            const auto on_screen = desktop_->window_rect(*place.window);
            if (frame && on_screen) {
                const auto [dx, dy] = reported_offset(*frame, *on_screen,
                                                      placement.coords == ATSPI_COORD_TYPE_WINDOW);
                placement.dx = dx;
                placement.dy = dy;
            }
            // The text's own top-level object, when it is not the window's frame.
            if (auto own = top_of(object);
                own && (own->name != place.frame->name || own->path != place.frame->path)) {
                const auto own_extents = extents_of(*own, placement.coords);
                if (frame && own_extents) {
                    const auto [dx, dy] = own_frame_offset(*frame, *own_extents);
                    placement.dx += dx;
                    placement.dy += dy;
                }
            }
        }
        return placement;
    }

    // The object's top-level ancestor: the last one before the application, or before no
    // parent at all (at most 64 up).
    std::optional<ObjectRef> top_of(const ObjectRef& object) {
        ObjectRef at = object;
        for (int level = 0; level < 64; ++level) {
            auto parent = parent_of(at);
            if (!parent) return level > 0 ? std::optional<ObjectRef>(at) : std::nullopt;
            auto role = role_of(*parent);
            if (!role) return std::nullopt;
            if (*role == ATSPI_ROLE_APPLICATION) return at;
            at = std::move(*parent);
        }
        return std::nullopt;
    }

    static std::optional<Rect> shifted(std::optional<Rect> rect, const Placement& placement) {
        if (rect) {
            rect->x += placement.dx;
            rect->y += placement.dy;
        }
        return rect;
    }

    // A stretch's rectangle from its first and last characters' (measured by characters):
    // both on one line, the box around them; else the first character's (a word broken over
    // two lines is located by its first part).
    static std::optional<Rect> joined(const std::optional<Rect>& first,
                                      const std::optional<Rect>& last) {
        if (!first || first->width <= 0 || first->height <= 0) return std::nullopt;
        if (!last || last->width <= 0 || last->height <= 0) return first;
        const bool one_line =
            last->y < first->y + first->height && first->y < last->y + last->height;
        if (!one_line || last->x + last->width <= first->x) return first;
        const int top = std::min(first->y, last->y);
        const int bottom = std::max(first->y + first->height, last->y + last->height);
        return Rect{first->x, top, last->x + last->width - first->x, bottom - top};
    }

    // Measures every stretch of the range, keeping up to MEASURE_WINDOW requests in flight
    // (the application answers them in order; the round trips overlap). A stretch is one
    // request, or two (its first and last characters) where the application measures only
    // characters.
    struct Pending {
        std::vector<std::optional<Rect>>* answers;
        // Raised before a request is sent and lowered in its callback. Both happen on the
        // measuring thread, so it needs no lock.
        int outstanding = 0;
    };
    struct Request {
        Pending* pending;
        std::size_t slot;
    };

    static void on_extents(GObject* source, GAsyncResult* result, gpointer data) {
        auto* request = static_cast<Request*>(data);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (error) g_error_free(error);
        if (reply) {
            gint32 x = 0, y = 0, w = 0, h = 0;
            g_variant_get(reply, "(iiii)", &x, &y, &w, &h);
            (*request->pending->answers)[request->slot] = Rect{x, y, w, h};
            g_variant_unref(reply);
        }
        --request->pending->outstanding;
        delete request;
    }

    void measure(const AtspiRange& range, const std::vector<std::pair<int, int>>& stretches,
                 std::vector<std::optional<RectF>>& rects) {
        const Placement& placement = range.place->placement;
        const std::size_t per = placement.by_characters ? 2 : 1;
        const auto coords = static_cast<guint32>(placement.coords);
        std::vector<std::optional<Rect>> answers(stretches.size() * per);
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        Pending pending{&answers, 0};
        std::size_t next = 0;  // the next slot to ask for
        const gint64 deadline_step = static_cast<gint64>(timeout_ms_) * 1000;
        gint64 deadline = g_get_monotonic_time() + deadline_step;
        while (next < answers.size() || pending.outstanding > 0) {
            while (next < answers.size() && pending.outstanding < MEASURE_WINDOW) {
                const std::size_t slot = next++;
                const auto [offset, length] = stretches[slot / per];
                if (offset < 0 || length <= 0) continue;
                const int from = range.start + offset;
                GVariant* parameters = nullptr;
                const char* method = "GetRangeExtents";
                if (!placement.by_characters) {
                    parameters = g_variant_new("(iiu)", from, from + length, coords);
                } else if (slot % 2 == 0) {
                    method = "GetCharacterExtents";
                    parameters = g_variant_new("(iu)", from, coords);
                } else if (length > 1) {
                    method = "GetCharacterExtents";
                    parameters = g_variant_new("(iu)", from + length - 1, coords);
                } else {
                    continue;  // one character: its first is its last
                }
                ++pending.outstanding;
                g_dbus_connection_call(bus_, range.object.name.c_str(), range.object.path.c_str(),
                                       ATSPI_DBUS_INTERFACE_TEXT, method, parameters,
                                       G_VARIANT_TYPE("(iiii)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                       timeout_ms_, nullptr, &AtspiAccessibility::on_extents,
                                       new Request{&pending, slot});
            }
            if (pending.outstanding == 0) continue;
            const int before = pending.outstanding;
            g_main_context_iteration(context, TRUE);
            if (pending.outstanding < before) {
                deadline = g_get_monotonic_time() + deadline_step;
            } else if (g_get_monotonic_time() > deadline + deadline_step) {
                break;  // GDBus ends every call by its own timeout; this is only a guard
            }
        }
        // Calls still out finish with their own time-out; their results are dropped.
        while (pending.outstanding > 0) g_main_context_iteration(context, TRUE);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
        for (std::size_t i = 0; i < stretches.size(); ++i) {
            const auto rect = shifted(
                per == 2 ? joined(answers[2 * i], answers[2 * i + 1]) : answers[i], placement);
            if (rect) rects[i] = clipped(rect->x, rect->y, rect->width, rect->height, range.clip);
        }
    }

    // Not owned and may be null; it has to outlive this object.
    Desktop* desktop_;
    std::mutex mutex_;
    GDBusConnection* bus_ = nullptr;
    int timeout_ms_;
    bool reported_ = false;
};

}  // namespace

// Makes no contact with the bus: the first query connects, so this succeeds even where
// accessibility is switched off.
std::unique_ptr<Accessibility> make_atspi_accessibility(std::chrono::milliseconds call_wait,
                                                        Desktop* desktop) {
    return std::make_unique<AtspiAccessibility>(call_wait, desktop);
}

}  // namespace lirevo::linux_backend
