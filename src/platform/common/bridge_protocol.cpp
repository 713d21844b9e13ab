#include "platform/common/bridge_protocol.hpp"

#include <nlohmann/json.hpp>
#include <utility>

namespace lirevo::bridge_protocol {
namespace {

// Ordered: the members of the page's arguments reach the API in the page's order.
using json = nlohmann::ordered_json;

constexpr const char* APPLY_STATE_PREFIX = "window.__lirevo_apply_state(";

std::string dump(const json& value) {
    return value.dump(-1, ' ', /*ensure_ascii=*/true, json::error_handler_t::replace);
}

// The answer's members as JSON text, without the braces around them.
std::string answer_members(const CallAnswer& answer) {
    if (answer.ok()) return "\"result\":" + (answer->empty() ? std::string("null") : *answer);
    const CallError& error = answer.error();
    return "\"error\":" + dump(json{{"kind", kind_name(error.kind)}, {"message", error.message}});
}

}  // namespace

PageMessage read_page_message(const std::string& text) {
    const json message = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (message.is_discarded() || !message.is_object()) return Unreadable{};
    if (const auto kind = message.find("kind"); kind != message.end()) {
        if (*kind == "drag") return Drag{};
        if (*kind == "painted") return Painted{};
        if (*kind == "ambient") return Ambient{parse_ambient_scene(text)};
        return Unreadable{};
    }
    Call call;
    if (const auto id = message.find("id"); id != message.end() && id->is_number()) {
        call.id_json = dump(*id);
    }
    if (const auto method = message.find("method");
        method != message.end() && method->is_string()) {
        call.method = method->get<std::string>();
    }
    if (const auto args = message.find("args"); args != message.end()) call.args_json = dump(*args);
    return call;
}

void dispatch(const Call& call, ScriptReceiver* api, std::function<void(CallAnswer)> reply) {
    if (call.method.empty()) {
        reply(CallError{CallErrorKind::unknown_method, "the call names no operation"});
        return;
    }
    if (api == nullptr) {
        reply(CallError{CallErrorKind::unknown_method, "this window's page has no operations"});
        return;
    }
    api->call(call.method, call.args_json, std::move(reply));
}

const char* kind_name(CallErrorKind kind) {
    switch (kind) {
        case CallErrorKind::unknown_method:
            return "unknown_method";
        case CallErrorKind::bad_arguments:
            return "bad_arguments";
        case CallErrorKind::failed:
            return "failed";
    }
    return "failed";
}

std::string answer_text(const CallAnswer& answer) { return "{" + answer_members(answer) + "}"; }

std::string answer_frame(const std::string& id_json, const CallAnswer& answer) {
    const std::string id = json::accept(id_json) ? id_json : std::string("null");
    return "{\"id\":" + id + "," + answer_members(answer) + "}";
}

std::string acknowledgement() { return answer_text(std::string("null")); }

std::string script_frame(const std::string& script) { return dump(json{{"eval", script}}); }

std::string apply_state_script(const std::string& patch_json) {
    return APPLY_STATE_PREFIX + patch_json + ")";
}

std::optional<std::string> patch_of_script(const std::string& script) {
    const std::string prefix = APPLY_STATE_PREFIX;
    if (script.size() <= prefix.size() + 1 || script.rfind(prefix, 0) != 0 ||
        script.back() != ')') {
        return std::nullopt;
    }
    return script.substr(prefix.size(), script.size() - prefix.size() - 1);
}

std::string page_flags_script(bool drag_self_only, bool native_ambient) {
    return std::string("window.__lirevo_drag_self_only = ") + (drag_self_only ? "true" : "false") +
           ";" + (native_ambient ? "window.__lirevo_native_ambient = true;" : "");
}

std::string paint_probe_script(const std::string& send) {
    return "requestAnimationFrame(function () { requestAnimationFrame(function () { (" + send +
           ")('{\"kind\":\"painted\"}'); }); });";
}

// ---- ShowGate ----

ShowGate::Step ShowGate::next() const {
    const bool built = loaded_ && (ready_ || !waits_for_ready_);
    if (!wanted_ || revealing_ || !built) return Step::none;
    return Step::map;
}

ShowGate::Step ShowGate::show(bool on_screen) {
    if (on_screen && !revealing_) return Step::raise;
    if (wanted_) return Step::none;
    wanted_ = true;
    return next();
}

ShowGate::Step ShowGate::loaded() {
    loaded_ = true;
    return next();
}

ShowGate::Step ShowGate::ready_answered() {
    ready_ = true;
    return next();
}

void ShowGate::mapped(bool see_through) {
    revealing_ = see_through;
    if (!see_through) wanted_ = false;
}

ShowGate::Step ShowGate::painted() {
    if (!revealing_) return Step::none;
    revealing_ = false;
    wanted_ = false;
    return Step::reveal;
}

ShowGate::Step ShowGate::patience_over() {
    if (revealing_) {
        revealing_ = false;
        wanted_ = false;
        return Step::reveal;
    }
    return wanted_ ? Step::map_opaque : Step::none;
}

void ShowGate::hide() {
    wanted_ = false;
    revealing_ = false;
}

}  // namespace lirevo::bridge_protocol
