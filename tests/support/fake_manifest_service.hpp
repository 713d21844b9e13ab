#pragma once
// A loopback stand-in for the maker's web site as the update check sees it: plain HTTP on
// 127.0.0.1 with the version manifest at /version.json (every other path: 404). What the
// manifest address answers is chosen per case: a manifest, any body, a stall, a reset.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fake_translation_service.hpp"

namespace lirevo::testing {

class FakeManifestService {
  public:
    static constexpr const char* MANIFEST_PATH = "/version.json";

    FakeManifestService();

    std::uint16_t port() const { return http_.port(); }
    // "http://127.0.0.1:<port>/version.json"
    std::string manifest_url() const;

    // What every request of the manifest address gets from now on.
    void serve(FakeReply reply);
    std::size_t request_count() const { return http_.request_count(); }

    // A manifest with these members.
    static FakeReply manifest(const std::string& version, const std::string& url,
                              const std::vector<std::string>& highlights = {});
    // A manifest padded with blanks to `bytes` bytes, sent with its length or chunked.
    static FakeReply huge(std::size_t bytes, bool chunked);
    // Nothing is sent until the service goes; the connection stays open.
    static FakeReply stall();
    // The connection is reset as soon as the request has arrived.
    static FakeReply reset();

  private:
    FakeTranslationService http_;
};

}  // namespace lirevo::testing
