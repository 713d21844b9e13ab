#include "speech/online_voice_client.hpp"

namespace lirevo {

struct OnlineVoiceClient::Impl {
    OnlineVoiceConfig config;
};

OnlineVoiceConfig online_voice_config_from_services() { return {}; }

OnlineVoiceClient::OnlineVoiceClient(OnlineVoiceConfig config)
    : impl_(std::make_unique<Impl>(Impl{std::move(config)})) {}
OnlineVoiceClient::~OnlineVoiceClient() = default;

void OnlineVoiceClient::synthesize(const std::string&, const std::string&, const std::string&,
                                   const std::filesystem::path&, std::vector<WordTiming>*) {
    throw OnlineVoiceError("not implemented yet");
}

std::vector<std::string> OnlineVoiceClient::voice_list() {
    throw OnlineVoiceError("not implemented yet");
}

}  // namespace lirevo
