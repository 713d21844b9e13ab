// The update check through the Linux backend's HTTP client against the loopback manifest
// site: a newer manifest is offered; a site that stalls, resets, sends too much, sends
// something else, or sends the check elsewhere offers nothing, within the check's bound.

#include "core/shell/update_check.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "fake_manifest_service.hpp"
#include "platform/linux/curl_http.hpp"

namespace lirevo {
namespace {

using namespace std::chrono_literals;
using testing::FakeManifestService;
using testing::FakeReply;

// One row of the table below. `offered` says whether the check should return a value at all, and a
// row that leaves out `at_least` gets zero, which makes its lower time limit hold trivially.
struct SiteCase {
    const char* what;
    FakeReply reply;
    bool offered;
    std::chrono::milliseconds at_least{0};  // the check may give up only after this long
};

// Builds a reply from literal bytes, so that a row can spell out a response that breaks off in the
// head or in the body.
FakeReply raw(std::string bytes) {
    FakeReply reply;
    reply.mode = FakeReply::Mode::raw;
    reply.raw = std::move(bytes);
    return reply;
}

TEST(UpdateCheckOverHttp, WhatTheSiteAnswers) {
    const auto bound = detail::UPDATE_CHECK_TIMEOUT;
    const SiteCase cases[] = {
        {"a newer manifest",
         FakeManifestService::manifest("3.3.0", "https://lirevo.test/dl", {"Faster"}), true},
        {"a newer manifest, chunked",
         [] {
             auto reply = FakeManifestService::manifest("3.3.0", "https://lirevo.test/dl");
             reply.chunked = true;
             return reply;
         }(),
         true},
        {"a manifest that is not newer", FakeManifestService::manifest("3.2.2", "https://x.test/"),
         false},
        {"a stall", FakeManifestService::stall(), false, bound - 500ms},
        {"a reset", FakeManifestService::reset(), false},
        {"a huge body with its length", FakeManifestService::huge(8u << 20, false), false},
        {"a huge body, chunked", FakeManifestService::huge(8u << 20, true), false},
        {"a body that is not JSON", FakeReply::json("<html><body>Moved</body></html>"), false},
        {"a redirect elsewhere",
         [] {
             FakeReply reply = FakeReply::json("", 302);
             return reply;
         }(),
         false},
        {"a head that never ends", raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n"), false},
        {"a body cut short",
         raw("HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n{\"version\": \"3.3.0\""), false},
    };
    // One site and one client serve all rows, so each row after the first also shows that the
    // client still works after the replies before it.
    FakeManifestService site;
    const auto http = linux_backend::make_curl_http_client();
    for (const SiteCase& c : cases) {
        SCOPED_TRACE(c.what);
        site.serve(c.reply);
        const auto started = std::chrono::steady_clock::now();
        const auto offer = check_for_update(*http, site.manifest_url());
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(offer.has_value(), c.offered);
        // A missing offer is already reported by the comparison above. The guard keeps the empty
        // optional from being dereferenced and lets the remaining rows run.
        if (offer) {
            EXPECT_EQ(offer->version, "3.3.0");
            EXPECT_EQ(offer->url, "https://lirevo.test/dl");
        }
        // Only the stall row sets a lower limit, 500ms under the bound: it shows that the check
        // really waited for the site instead of failing early for another reason.
        EXPECT_GE(took, c.at_least);
        EXPECT_LE(took, bound + 1500ms) << "the check gives up within its bound";
    }
}

TEST(UpdateCheckOverHttp, NobodyListening) {
    const auto http = linux_backend::make_curl_http_client();
    const auto started = std::chrono::steady_clock::now();
    // Relies on nothing listening on loopback port 1. The connection is then refused at once, so a
    // fixed limit of two seconds applies here instead of the check's timeout.
    EXPECT_FALSE(check_for_update(*http, "http://127.0.0.1:1/version.json"));
    EXPECT_LE(std::chrono::steady_clock::now() - started, 2s);
}

}  // namespace
}  // namespace lirevo
