/*
 * Builds canned replies for the version manifest and hands them to the loopback HTTP server
 * through its request handler. A new instance already serves a small manifest, and each later call
 * of serve replaces the handler, so requests that pick up their handler afterwards get the new
 * reply.
 */
#include "fake_manifest_service.hpp"

#include <nlohmann/json.hpp>

namespace lirevo::testing {

FakeManifestService::FakeManifestService() { serve(manifest("3.2.2", "https://lirevo.test/")); }

std::string FakeManifestService::manifest_url() const { return http_.url() + MANIFEST_PATH; }

void FakeManifestService::serve(FakeReply reply) {
    // The handler holds its own copy of the reply. It compares the path without the query, so
    // "/version.json?x=1" matches too.
    http_.set_handler([reply](const HttpRequest& request) {
        if (request.path() != MANIFEST_PATH) return FakeReply::json("{}", 404);
        return reply;
    });
}

FakeReply FakeManifestService::manifest(const std::string& version, const std::string& url,
                                        const std::vector<std::string>& highlights) {
    nlohmann::json body = {{"version", version}, {"url", url}};
    if (!highlights.empty()) body["highlights"] = highlights;
    return FakeReply::json(body.dump());
}

FakeReply FakeManifestService::huge(std::size_t bytes, bool chunked) {
    std::string body = R"({"version": "9.9.9", "url": "https://lirevo.test/", "pad": ")";
    const std::string end = "\"}";
    // The blanks go inside the still open "pad" string, so the body stays valid JSON. The fixed
    // text takes 62 bytes: asking for 100 adds 38 blanks, asking for 62 or fewer adds none.
    if (bytes > body.size() + end.size()) body.append(bytes - body.size() - end.size(), ' ');
    body += end;
    FakeReply reply = FakeReply::json(std::move(body));
    reply.chunked = chunked;
    return reply;
}

FakeReply FakeManifestService::stall() {
    FakeReply reply;
    reply.mode = FakeReply::Mode::stall;
    return reply;
}

FakeReply FakeManifestService::reset() {
    FakeReply reply;
    reply.mode = FakeReply::Mode::reset;
    return reply;
}

}  // namespace lirevo::testing
