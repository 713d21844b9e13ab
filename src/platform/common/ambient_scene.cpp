#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/api/ambient.hpp"

namespace lirevo {

namespace {
bool finite_number(const nlohmann::json& value) {
    return value.is_number() && std::isfinite(value.get<double>());
}
}  // namespace

std::optional<AmbientScene> parse_ambient_scene(const std::string& json_text) {
    // With exceptions switched off, malformed text gives a discarded value, which the object test
    // below turns away.
    const auto message = nlohmann::json::parse(json_text, nullptr, false);
    if (!message.is_object() || message.value("kind", "") != "ambient") return std::nullopt;
    AmbientScene scene;
    const auto fx = message.find("fx");
    if (fx != message.end() && fx->is_string()) scene.fx = fx->get<std::string>();
    const auto running = message.find("running");
    scene.running = running != message.end() && running->is_boolean() && running->get<bool>();
    const auto box = message.find("box");
    if (box != message.end() && box->is_array() && box->size() == 4) {
        double v[4];
        for (int i = 0; i < 4; ++i) {
            if (!finite_number((*box)[i])) return std::nullopt;
            v[i] = (*box)[i].get<double>();
        }
        if (v[2] < 0 || v[3] < 0) return std::nullopt;
        scene.x = v[0];
        scene.y = v[1];
        scene.width = v[2];
        scene.height = v[3];
    } else {
        scene.running = false;  // nowhere to draw
    }
    const auto radius = message.find("radius");
    if (radius != message.end() && finite_number(*radius))
        scene.radius = std::max(0.0, radius->get<double>());
    const auto colours = message.find("colours");
    if (colours != message.end() && colours->is_object()) {
        for (const auto& [token, value] : colours->items()) {
            // An entry whose value is not a string is dropped alone; the other colours stay.
            if (value.is_string()) scene.colours[token] = value.get<std::string>();
        }
    }
    return scene;
}

}  // namespace lirevo
