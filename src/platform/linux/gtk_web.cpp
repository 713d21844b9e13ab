#include "platform/linux/gtk_web.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/api/ambient.hpp"
#include "platform/common/bridge_protocol.hpp"
#include "platform/common/web_window_base.hpp"
#include "platform/linux/cairo_ambient.hpp"
#include "platform/linux/main_thread.hpp"

namespace lirevo::linux_backend {
namespace {

using bridge_protocol::ShowGate;

// ---- announcements: labels of the window's own that screen readers speak ----
//
// WebKitGTK raises no accessibility event when a page's live region changes, so a window has
// two labels of its own beside its web view, never drawn and taking no room: one with the
// notification role for news, one with the alert role for errors. Both report themselves as
// live regions ("live", "container-live": polite or assertive). An announcement hides its
// label, gives it the text and shows it again: listeners see the text and the name change,
// and a screen reader speaks a notification or an alert that becomes showing (Orca does so
// whichever application is active; it speaks neither a name nor a text change of an object
// that does not have the focus).

struct LirevoAnnouncer {
    GtkLabel parent;
};
struct LirevoAnnouncerClass {
    GtkLabelClass parent_class;
};
struct LirevoAnnouncerAccessible {
    GtkLabelAccessible parent;
};
struct LirevoAnnouncerAccessibleClass {
    GtkLabelAccessibleClass parent_class;
};

G_DEFINE_TYPE(LirevoAnnouncerAccessible, lirevo_announcer_accessible, GTK_TYPE_LABEL_ACCESSIBLE)
G_DEFINE_TYPE(LirevoAnnouncer, lirevo_announcer, GTK_TYPE_LABEL)

namespace detail {
// Set on an announcer label that speaks errors.
inline constexpr const char* URGENT_KEY = "lirevo-announce-urgent";
}  // namespace detail

bool announcer_urgent(AtkObject* object) {
    GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(object));
    return widget != nullptr && g_object_get_data(G_OBJECT(widget), detail::URGENT_KEY) != nullptr;
}

AtkAttributeSet* add_attribute(AtkAttributeSet* set, const char* name, const char* value) {
    auto* attribute = g_new(AtkAttribute, 1);
    attribute->name = g_strdup(name);
    attribute->value = g_strdup(value);
    return g_slist_append(set, attribute);
}

void lirevo_announcer_accessible_initialize(AtkObject* object, gpointer data) {
    ATK_OBJECT_CLASS(lirevo_announcer_accessible_parent_class)->initialize(object, data);
    atk_object_set_role(object, announcer_urgent(object) ? ATK_ROLE_ALERT : ATK_ROLE_NOTIFICATION);
}

AtkAttributeSet* lirevo_announcer_accessible_get_attributes(AtkObject* object) {
    AtkAttributeSet* set =
        ATK_OBJECT_CLASS(lirevo_announcer_accessible_parent_class)->get_attributes(object);
    const char* live = announcer_urgent(object) ? "assertive" : "polite";
    set = add_attribute(set, "live", live);
    set = add_attribute(set, "container-live", live);
    set = add_attribute(set, "atomic", "true");
    set = add_attribute(set, "container-atomic", "true");
    return set;
}

void lirevo_announcer_accessible_class_init(LirevoAnnouncerAccessibleClass* klass) {
    AtkObjectClass* object_class = ATK_OBJECT_CLASS(klass);
    object_class->initialize = lirevo_announcer_accessible_initialize;
    object_class->get_attributes = lirevo_announcer_accessible_get_attributes;
}

void lirevo_announcer_accessible_init(LirevoAnnouncerAccessible*) {}

// Never drawn, and no room asked for: the text is for screen readers only.
gboolean announcer_draw(GtkWidget*, cairo_t*) { return FALSE; }
void announcer_no_size(GtkWidget*, gint* least, gint* natural) { *least = *natural = 0; }
void announcer_no_size_for(GtkWidget*, gint, gint* least, gint* natural) { *least = *natural = 0; }

void lirevo_announcer_class_init(LirevoAnnouncerClass* klass) {
    GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
    widget_class->draw = announcer_draw;
    widget_class->get_preferred_width = announcer_no_size;
    widget_class->get_preferred_height = announcer_no_size;
    widget_class->get_preferred_width_for_height = announcer_no_size_for;
    widget_class->get_preferred_height_for_width = announcer_no_size_for;
    gtk_widget_class_set_accessible_type(widget_class, lirevo_announcer_accessible_get_type());
}

void lirevo_announcer_init(LirevoAnnouncer*) {}

// A hidden announcer label laid over the overlay's content (show_all leaves it hidden).
GtkWidget* add_announcer(GtkOverlay* overlay, bool urgent) {
    GtkWidget* label = GTK_WIDGET(g_object_new(lirevo_announcer_get_type(), nullptr));
    if (urgent) g_object_set_data(G_OBJECT(label), detail::URGENT_KEY, GINT_TO_POINTER(1));
    gtk_widget_set_halign(label, GTK_ALIGN_START);
    gtk_widget_set_valign(label, GTK_ALIGN_START);
    gtk_widget_set_no_show_all(label, TRUE);
    gtk_overlay_add_overlay(overlay, label);
    gtk_overlay_set_overlay_pass_through(overlay, label, TRUE);
    return label;
}

// Has the label's text said: shown afresh with it, so that it becomes showing again.
void announce_with(GtkWidget* label, const std::string& text) {
    gtk_widget_hide(label);
    gtk_label_set_text(GTK_LABEL(label), text.c_str());
    gtk_widget_show(label);
}

class GtkToolkit;

class GtkWebWindow final : public common::WebWindowBase,
                           public std::enable_shared_from_this<GtkWebWindow> {
  public:
    GtkWebWindow(GtkToolkit& toolkit, WindowOptions options)
        : toolkit_(toolkit), options_(std::move(options)), gate_(options_.api != nullptr) {}
    ~GtkWebWindow() override = default;

    // Builds the widgets; on the GTK thread.
    bool build(const std::filesystem::path& web_root, WebKitWebView* related,
               WebKitWebContext* context, bool drag_self_only);

    bool show() override {
        return main([this] {
            show_when_painted();
            return true;
        });
    }
    bool hide() override {
        return main([this] {
            gate_.hide();
            stop_patience();
            // Keep the place the window had, so showing it again puts it back there.
            int x = 0, y = 0;
            gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
            options_.x = x;
            options_.y = y;
            gtk_widget_hide(window_);
            return true;
        });
    }
    bool minimize() override {
        return main([this] {
            gtk_window_iconify(GTK_WINDOW(window_));
            return true;
        });
    }
    bool resize(int width, int height) override {
        return main([this, width, height] {
            if (!options_.resizable) fix_size(width, height);
            gtk_window_resize(GTK_WINDOW(window_), width, height);
            return true;
        });
    }
    bool move(int x, int y) override {
        return main([this, x, y] {
            options_.x = x;
            options_.y = y;
            gtk_window_move(GTK_WINDOW(window_), x, y);
            return true;
        });
    }
    bool set_on_top(bool on_top) override {
        return main([this, on_top] {
            gtk_window_set_keep_above(GTK_WINDOW(window_), on_top);
            return true;
        });
    }
    bool set_dark_title_bar(bool dark) override {
        return main([this, dark] {
            gtk_widget_realize(window_);
            GdkWindow* gdk_window = gtk_widget_get_window(window_);
            if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window)) return false;
            Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
            const char* variant = dark ? "dark" : "light";
            XChangeProperty(display, GDK_WINDOW_XID(gdk_window),
                            XInternAtom(display, "_GTK_THEME_VARIANT", False),
                            XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(variant),
                            static_cast<int>(strlen(variant)));
            return true;
        });
    }
    std::optional<Rect> rect() override {
        std::optional<Rect> none;
        if (!alive_) return none;
        return run_on_main([this]() -> std::optional<Rect> {
            if (!alive_) return std::nullopt;
            Rect r;
            gtk_window_get_position(GTK_WINDOW(window_), &r.x, &r.y);
            gtk_window_get_size(GTK_WINDOW(window_), &r.width, &r.height);
            return r;
        });
    }
    bool announce(const std::string& text, bool urgent) override {
        if (!alive_) return false;
        auto self = shared_from_this();
        post_to_main([self, text, urgent] {
            GtkWidget* label = urgent ? self->alert_ : self->notice_;
            if (self->alive_ && label != nullptr) announce_with(label, text);
        });
        return true;
    }
    bool evaluate_script(const std::string& script) override {
        if (!alive_) return false;
        auto self = shared_from_this();
        post_to_main([self, script] {
            if (!self->alive_ || !self->loaded_) return;
            webkit_web_view_evaluate_javascript(self->view_, script.c_str(),
                                                static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        });
        return true;
    }
    void destroy() override {
        if (!alive_) return;
        auto self = shared_from_this();
        run_on_main([self] {
            if (!self->alive_) return 0;
            self->run_closing();
            gtk_widget_destroy(self->window_);
            return 0;
        });
    }
    bool alive() override { return alive_; }
    std::optional<WindowHandle> handle() override {
        if (!alive_) return std::nullopt;
        return run_on_main([this]() -> std::optional<WindowHandle> {
            if (!alive_) return std::nullopt;
            GdkWindow* gdk_window = gtk_widget_get_window(window_);
            if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window)) return std::nullopt;
            return static_cast<WindowHandle>(GDK_WINDOW_XID(gdk_window));
        });
    }
    std::optional<std::vector<std::string>> open_file_dialog(
        const std::vector<FileFilter>& filters) override {
        if (on_main_thread()) return std::nullopt;  // would block the event loop
        return run_on_main([this, filters]() -> std::optional<std::vector<std::string>> {
            if (!alive_) return std::nullopt;
            // The native chooser: a desktop portal's where one runs, else GTK's own.
            GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
                "Open", GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
            add_filters(GTK_FILE_CHOOSER(dialog), filters);
            std::optional<std::vector<std::string>> chosen;
            if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
                if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                    chosen = std::vector<std::string>{name};
                    g_free(name);
                }
            }
            g_object_unref(dialog);
            return chosen;
        });
    }
    std::optional<std::string> save_file_dialog(const std::string& proposed_name,
                                                const std::vector<FileFilter>& filters) override {
        if (on_main_thread()) return std::nullopt;
        return run_on_main([this, proposed_name, filters]() -> std::optional<std::string> {
            if (!alive_) return std::nullopt;
            GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
                "Save", GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
            gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
            gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), proposed_name.c_str());
            add_filters(GTK_FILE_CHOOSER(dialog), filters);
            std::optional<std::string> chosen;
            if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
                if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                    chosen = name;
                    g_free(name);
                }
            }
            g_object_unref(dialog);
            return chosen;
        });
    }

    WebKitWebView* view() const { return view_; }

  private:
    template <typename F>
    bool main(F work) {
        if (!alive_) return false;
        auto self = shared_from_this();
        return run_on_main([self, work]() mutable { return self->alive_ ? work() : false; });
    }

    static void add_filters(GtkFileChooser* dialog, const std::vector<FileFilter>& filters) {
        for (const auto& f : filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, f.label.c_str());
            for (const auto& pattern : f.patterns)
                gtk_file_filter_add_pattern(filter, pattern.c_str());
            gtk_file_chooser_add_filter(dialog, filter);
        }
    }

    // A window the user may not resize keeps one size through equal least and greatest
    // sizes; GTK's own non-resizable mode would size it from its content instead.
    void fix_size(int width, int height) {
        GdkGeometry hints{};
        hints.min_width = hints.max_width = width;
        hints.min_height = hints.max_height = height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints,
                                      GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
        gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
    }

    // Signals.
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        // The system closes the window: the closing handler runs while it still exists.
        static_cast<GtkWebWindow*>(data)->run_closing();
        return FALSE;
    }
    static void on_destroy(GtkWidget*, gpointer data);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<GtkWebWindow*>(data);
        // From the commit on, scripts run in the page's own document.
        if (event == WEBKIT_LOAD_COMMITTED) self->loaded_ = true;
        if (event == WEBKIT_LOAD_FINISHED) self->take(self->gate_.loaded());
    }

    // Showing, by the bridge's rule (ShowGate): the window is mapped fully transparent once
    // its page is built, and made opaque once the page reports it has painted. Without a
    // compositing manager windows cannot be transparent: the window is mapped once the page is
    // built, and its first frame follows within a few milliseconds (accelerated compositing
    // is off).
    void show_when_painted();
    void take(ShowGate::Step step);
    void stop_patience();
    static gboolean on_show_timeout(gpointer data);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data);
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer data);
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                    WebKitHitTestResult*, gpointer) {
        return TRUE;  // no browser context menu in the program's windows
    }

    void start_drag();
    guint32 server_time();

    GtkToolkit& toolkit_;
    WindowOptions options_;
    std::string root_uri_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkWidget* notice_ = nullptr;  // the announcers (GTK thread only)
    GtkWidget* alert_ = nullptr;
    std::atomic<bool> alive_{false};
    std::atomic<bool> loaded_{false};
    ShowGate gate_;  // GTK thread only
    guint show_timeout_ = 0;
    std::shared_ptr<GtkWebWindow> keep_alive_;  // the widgets hold the object until destroyed
    std::unique_ptr<AmbientLayer> ambient_;     // with WindowOptions::native_ambient
};

class GtkToolkit final : public WebToolkit {
  public:
    explicit GtkToolkit(std::filesystem::path web_root) : web_root_(std::move(web_root)) {
        context_ = webkit_web_context_new_ephemeral();
        // The pages' files stay in the memory cache for the few seconds a page loads: with the
        // document viewer model (no memory cache) the scripts the preload scanner has already
        // fetched are fetched again one after another as the parser reaches them, which made
        // the toolbar's page take tens of milliseconds longer to start. (The windows share one
        // web process through their related view, not through the cache model.)
        webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    }

    void set_drag_region_self_only(bool self_only) override { drag_self_only_ = self_only; }

    std::shared_ptr<WebWindow> create_window(const WindowOptions& options) override {
        return run_on_main([this, options]() -> std::shared_ptr<WebWindow> {
            auto window = std::make_shared<GtkWebWindow>(*this, options);
            if (!window->build(web_root_, first_view_, context_, drag_self_only_)) return nullptr;
            if (first_view_ == nullptr) first_view_ = WEBKIT_WEB_VIEW(g_object_ref(window->view()));
            ++open_windows_;
            return window;
        });
    }

    std::optional<std::vector<Screen>> screens() override {
        return run_on_main([]() -> std::optional<std::vector<Screen>> {
            GdkDisplay* display = gdk_display_get_default();
            if (display == nullptr) return std::nullopt;
            std::vector<Screen> result;
            const int count = gdk_display_get_n_monitors(display);
            for (int i = 0; i < count; ++i) {
                GdkMonitor* monitor = gdk_display_get_monitor(display, i);
                GdkRectangle g;
                gdk_monitor_get_geometry(monitor, &g);
                const int scale = gdk_monitor_get_scale_factor(monitor);
                result.push_back(
                    Screen{g.x * scale, g.y * scale, g.width * scale, g.height * scale});
            }
            if (result.empty()) return std::nullopt;
            return result;
        });
    }

    std::optional<std::vector<Rect>> work_areas() override {
        return run_on_main([]() -> std::optional<std::vector<Rect>> {
            GdkDisplay* display = gdk_display_get_default();
            if (display == nullptr) return std::nullopt;
            std::vector<Rect> result;
            const int count = gdk_display_get_n_monitors(display);
            for (int i = 0; i < count; ++i) {
                // In the toolkit's own pixels, as windows are moved and sized.
                GdkRectangle area;
                gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &area);
                result.push_back(Rect{area.x, area.y, area.width, area.height});
            }
            if (result.empty()) return std::nullopt;
            return result;
        });
    }

    double page_scale() override {
        return run_on_main([]() -> double {
            // WebKit zooms its pages by the screen's text resolution (GDK_DPI_SCALE, the
            // desktop's text scale) against the CSS 96 per inch; the window scale
            // (GDK_SCALE) is already in the toolkit's pixels.
            GdkScreen* screen = gdk_screen_get_default();
            const double dpi = screen ? gdk_screen_get_resolution(screen) : -1;
            return dpi > 0 ? dpi / 96.0 : 1.0;
        });
    }

    bool run_event_loop(bool developer_tools) override {
        developer_tools_ = developer_tools;
        if (open_windows_ == 0) return true;
        gtk_main();
        return true;
    }

    void window_destroyed() {
        if (--open_windows_ == 0) gtk_main_quit();
    }

    const std::filesystem::path& web_root() const { return web_root_; }

  private:
    std::filesystem::path web_root_;
    WebKitWebContext* context_ = nullptr;
    WebKitWebView* first_view_ = nullptr;
    bool drag_self_only_ = false;
    bool developer_tools_ = false;
    int open_windows_ = 0;
};

std::string file_uri(const std::filesystem::path& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string result = uri ? uri : "";
    g_free(uri);
    return result;
}

bool GtkWebWindow::build(const std::filesystem::path& web_root, WebKitWebView* related,
                         WebKitWebContext* context, bool drag_self_only) {
    root_uri_ = file_uri(web_root);
    if (root_uri_.empty()) return false;
    if (root_uri_.back() != '/') root_uri_ += '/';
    const std::filesystem::path page = web_root / options_.page;

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-with-reply-received::lirevo", G_CALLBACK(on_message),
                     this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "lirevo",
                                                                           nullptr);
    const std::string flags =
        bridge_protocol::page_flags_script(drag_self_only, options_.native_ambient);
    WebKitUserScript* script =
        webkit_user_script_new(flags.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    if (related != nullptr) {
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                             "user-content-manager", content, nullptr));
    } else {
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                             "user-content-manager", content, nullptr));
    }
    g_object_unref(content);

    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // The pages are small and flat (no WebGL, video or 3D): painted on the CPU they show at
    // once, while accelerated compositing first sets up GL in the web process, which left
    // windows one flat colour for seconds and costs over 100 MB per web process here; without
    // a GPU, compositing in GL goes through a software rasteriser that costs tens of
    // milliseconds a frame on every core while the toolbar's ambient canvas runs. GPU desktops
    // gain nothing on pages this size either, so the policy is the same everywhere.
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), options_.width, options_.height);
    gtk_window_set_decorated(GTK_WINDOW(window_), !options_.frameless);
    gtk_window_set_keep_above(GTK_WINDOW(window_), options_.on_top);
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), options_.take_focus);
    if (!options_.resizable) {
        fix_size(options_.width, options_.height);
    } else if (options_.min_width || options_.min_height) {
        GdkGeometry hints{};
        hints.min_width = options_.min_width.value_or(1);
        hints.min_height = options_.min_height.value_or(1);
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (options_.x && options_.y) {
        gtk_window_move(GTK_WINDOW(window_), *options_.x, *options_.y);
    } else {
        gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    }
    // The web view, and over it the announcers.
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view_));
    notice_ = add_announcer(GTK_OVERLAY(overlay), false);
    alert_ = add_announcer(GTK_OVERLAY(overlay), true);
    gtk_widget_show(overlay);
    gtk_container_add(GTK_CONTAINER(window_), overlay);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    if (options_.native_ambient) ambient_ = make_cairo_ambient(window_);

    keep_alive_ = shared_from_this();
    alive_ = true;
    webkit_web_view_load_uri(view_, file_uri(page).c_str());
    gtk_widget_realize(window_);
    // Laid out and loading while the window stays unmapped; a window not created hidden shows
    // as soon as its page has painted.
    gtk_widget_show(GTK_WIDGET(view_));
    if (!options_.hidden) show_when_painted();
    return true;
}

namespace detail {
// Sends a message of the page through the bridge's message handler (its acknowledgement is
// of no interest).
inline constexpr const char* PAGE_SEND =
    "function (text) { var reply = window.webkit.messageHandlers.lirevo.postMessage(text);"
    " if (reply && reply.then) reply.then(null, function () {}); }";
}  // namespace detail

void GtkWebWindow::show_when_painted() {
    if (options_.x && options_.y) gtk_window_move(GTK_WINDOW(window_), *options_.x, *options_.y);
    take(gate_.show(gtk_widget_get_visible(window_)));
    if (gate_.pending() && show_timeout_ == 0)
        show_timeout_ = g_timeout_add(ShowGate::PATIENCE_MS, on_show_timeout, this);
}

void GtkWebWindow::take(ShowGate::Step step) {
    if (!alive_) return;
    switch (step) {
        case ShowGate::Step::none:
            break;
        case ShowGate::Step::raise:
            if (options_.take_focus)
                gtk_window_present_with_time(GTK_WINDOW(window_), server_time());
            else
                gdk_window_raise(gtk_widget_get_window(window_));
            break;
        case ShowGate::Step::map:
        case ShowGate::Step::map_opaque: {
            const bool see_through = step == ShowGate::Step::map &&
                                     gdk_screen_is_composited(gtk_widget_get_screen(window_));
            gtk_widget_set_opacity(window_, see_through ? 0.0 : 1.0);
            gtk_widget_show_all(window_);
            if (options_.take_focus)
                gtk_window_present_with_time(GTK_WINDOW(window_), server_time());
            gate_.mapped(see_through);
            if (see_through) {
                const std::string probe = bridge_protocol::paint_probe_script(detail::PAGE_SEND);
                webkit_web_view_evaluate_javascript(view_, probe.c_str(), -1, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr);
            }
            break;
        }
        case ShowGate::Step::reveal:
            gtk_widget_set_opacity(window_, 1.0);
            break;
    }
    if (!gate_.pending()) stop_patience();
}

void GtkWebWindow::stop_patience() {
    if (show_timeout_ != 0) g_source_remove(show_timeout_);
    show_timeout_ = 0;
}

gboolean GtkWebWindow::on_show_timeout(gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    self->show_timeout_ = 0;
    // The page did not report in time: show what there is rather than nothing.
    if (self->alive_) self->take(self->gate_.patience_over());
    return G_SOURCE_REMOVE;
}

guint32 GtkWebWindow::server_time() {
    // A real timestamp lets the window manager give the window the focus it asks for (a
    // request without one may be refused as focus stealing).
    gtk_widget_realize(window_);
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    if (gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window))
        return gdk_x11_get_server_time(gdk_window);
    return GDK_CURRENT_TIME;
}

void GtkWebWindow::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    if (self->show_timeout_ != 0) g_source_remove(self->show_timeout_);
    self->show_timeout_ = 0;
    self->alive_ = false;
    self->notice_ = self->alert_ = nullptr;
    auto keep = std::move(self->keep_alive_);
    self->toolkit_.window_destroyed();
}

gboolean GtkWebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION ||
        type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const std::string uri = webkit_uri_request_get_uri(request);
        // Pages may only show files of the web folder; everything else is refused.
        const bool inside =
            uri.rfind(self->root_uri_, 0) == 0 && uri.find("/../") == std::string::npos;
        if (!inside || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

void GtkWebWindow::start_drag() {
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
}

gboolean GtkWebWindow::on_message(WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    std::string text;
    if (jsc_value_is_string(value)) {
        gchar* raw = jsc_value_to_string(value);
        text = raw ? raw : "";
        g_free(raw);
    }
    JSCContext* context = jsc_value_get_context(value);
    auto answer_now = [&](const std::string& answer) {
        JSCValue* result = jsc_value_new_string(context, answer.c_str());
        webkit_script_message_reply_return_value(reply, result);
        g_object_unref(result);
    };

    const bridge_protocol::PageMessage message = bridge_protocol::read_page_message(text);
    if (std::holds_alternative<bridge_protocol::Drag>(message)) {
        self->start_drag();
        answer_now(bridge_protocol::acknowledgement());
        return TRUE;
    }
    if (const auto* ambient = std::get_if<bridge_protocol::Ambient>(&message)) {
        if (self->ambient_ && ambient->scene) self->ambient_->show(*ambient->scene);
        answer_now(bridge_protocol::acknowledgement());
        return TRUE;
    }
    if (std::holds_alternative<bridge_protocol::Painted>(message)) {
        self->take(self->gate_.painted());
        answer_now(bridge_protocol::acknowledgement());
        return TRUE;
    }
    // A call, or a message nobody can answer otherwise (answered as a call naming nothing).
    bridge_protocol::Call call;
    if (const auto* sent = std::get_if<bridge_protocol::Call>(&message)) call = *sent;

    // The answer may come later from the call's own thread; it is handed back on this thread.
    webkit_script_message_reply_ref(reply);
    g_object_ref(context);
    auto window = self->shared_from_this();
    const bool is_ready = call.method == "ready";
    bridge_protocol::dispatch(
        call, self->options_.api.get(), [reply, context, window, is_ready](CallAnswer answer) {
            post_to_main(
                [reply, context, window, is_ready, text = bridge_protocol::answer_text(answer)] {
                    JSCValue* value = jsc_value_new_string(context, text.c_str());
                    webkit_script_message_reply_return_value(reply, value);
                    g_object_unref(value);
                    webkit_script_message_reply_unref(reply);
                    g_object_unref(context);
                    // The page builds itself from this answer: a waiting show may go on.
                    if (is_ready && window->alive_) window->take(window->gate_.ready_answered());
                });
        });
    return TRUE;
}

}  // namespace

void prepare_web_process_environment() {
    // JavaScriptCore marks the heap of a collection with a team of helper threads, about one
    // per core. A page at rest still collects now and then, and the team woke with every
    // collection: measured on the toolbar's page with nothing on screen moving, its web
    // process woke about 25 times a second, 22 of them the helpers' (at most 2 without them),
    // about half of what the ambient layer costs. The pages' heaps are a few
    // megabytes, which one thread marks at once, so the collector marks alone.
    setenv("JSC_numberOfGCMarkers", "1", 0);
}

std::unique_ptr<WebToolkit> make_gtk_web_toolkit(std::filesystem::path web_root) {
    return std::make_unique<GtkToolkit>(std::move(web_root));
}

}  // namespace lirevo::linux_backend
