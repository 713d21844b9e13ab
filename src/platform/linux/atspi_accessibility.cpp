#include "platform/linux/atspi_accessibility.hpp"

#include <atspi/atspi-constants.h>
#include <gio/gio.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/settings_store.hpp"

namespace lirevo::linux_backend {
namespace {

// An accessible object: the bus name of its application and its object path.
struct ObjectRef {
    std::string name;
    std::string path;
};

struct VariantDeleter {
    void operator()(GVariant* v) const {
        if (v) g_variant_unref(v);
    }
};
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;

bool has_state(const std::vector<std::uint32_t>& words, AtspiStateType state) {
    const auto index = static_cast<std::size_t>(state);
    return index / 32 < words.size() && (words[index / 32] >> (index % 32)) & 1u;
}

class AtspiAccessibility final : public Accessibility {
  public:
    explicit AtspiAccessibility(std::chrono::milliseconds call_wait)
        : timeout_ms_(static_cast<int>(call_wait.count())) {}

    ~AtspiAccessibility() override {
        if (bus_) g_object_unref(bus_);
    }

    std::optional<bool> is_focused_field_password() override {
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
                if (!focused) return false;
                auto role = role_of(*focused);
                return role && *role == ATSPI_ROLE_PASSWORD_TEXT;
            }
        }
        return false;
    }

    std::optional<SelectedText> selection_in_window(WindowHandle) override { return std::nullopt; }
    std::vector<TextElement> text_elements(WindowHandle) override { return {}; }
    std::optional<RectF> range_rect(const TextRange&, int, int) override { return std::nullopt; }
    bool select_range(const TextRange&) override { return false; }

  private:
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
        g_object_unref(session);
        if (!reply) {
            report("the accessibility bus is not running", error);
            return false;
        }
        const gchar* address = nullptr;
        g_variant_get(reply, "(&s)", &address);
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
        if (error) g_error_free(error);
    }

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

    static std::vector<ObjectRef> refs_of(GVariant* array) {
        std::vector<ObjectRef> refs;
        GVariantIter iter;
        g_variant_iter_init(&iter, array);
        const gchar* name = nullptr;
        const gchar* path = nullptr;
        while (g_variant_iter_next(&iter, "(&s&o)", &name, &path)) refs.push_back({name, path});
        return refs;
    }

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
        gint32 states[2] = {0, 0};
        states[focused / 32] = static_cast<gint32>(1u << (focused % 32));
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("(aiia{ss}iaiiasib)"));
        g_variant_builder_add_value(
            &builder, g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, states, 2, sizeof(gint32)));
        g_variant_builder_add(&builder, "i", static_cast<gint32>(ATSPI_Collection_MATCH_ALL));
        g_variant_builder_add_value(&builder,
                                    g_variant_new_array(G_VARIANT_TYPE("{ss}"), nullptr, 0));
        g_variant_builder_add(&builder, "i", static_cast<gint32>(ATSPI_Collection_MATCH_ALL));
        g_variant_builder_add_value(
            &builder, g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, nullptr, 0, sizeof(gint32)));
        g_variant_builder_add(&builder, "i", static_cast<gint32>(ATSPI_Collection_MATCH_ALL));
        g_variant_builder_add_value(&builder, g_variant_new_strv(nullptr, 0));
        g_variant_builder_add(&builder, "i", static_cast<gint32>(ATSPI_Collection_MATCH_ALL));
        g_variant_builder_add(&builder, "b", FALSE);
        GVariant* rule = g_variant_builder_end(&builder);
        auto reply = call(
            root.name, root.path, ATSPI_DBUS_INTERFACE_COLLECTION, "GetMatches",
            g_variant_new("(@(aiia{ss}iaiiasib)uib)", rule,
                          static_cast<guint32>(ATSPI_Collection_SORT_ORDER_CANONICAL), 1, TRUE),
            "(a(so))");
        if (!reply) return std::nullopt;
        VariantPtr array(g_variant_get_child_value(reply.get(), 0));
        auto refs = refs_of(array.get());
        if (refs.empty()) return std::nullopt;
        return refs.front();
    }

    std::mutex mutex_;
    GDBusConnection* bus_ = nullptr;
    int timeout_ms_;
    bool reported_ = false;
};

}  // namespace

std::unique_ptr<Accessibility> make_atspi_accessibility(std::chrono::milliseconds call_wait) {
    return std::make_unique<AtspiAccessibility>(call_wait);
}

}  // namespace lirevo::linux_backend
