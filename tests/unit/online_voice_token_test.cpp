// The online voice service's access token and identifiers, made with the Linux backend's
// SHA-256 and random source: known times give known tokens.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/linux/openssl_digest.hpp"
#include "speech/online_voice_protocol.hpp"

namespace lirevo {
namespace {

namespace vp = voice_protocol;

constexpr const char* TOKEN = "0123456789ABCDEF0123456789ABCDEF";
constexpr std::int64_t NEW_YEAR_NOON = 1767268800;  // Thu 2026-01-01 12:00:00 UTC

const Digest& digest() {
    static const auto instance = linux_backend::make_openssl_digest();
    return *instance;
}

TEST(OnlineVoiceToken, KnownTimesGiveKnownHashesWithinOneFiveMinutePeriod) {
    struct Case {
        std::int64_t unix_seconds;
        const char* gec;
    };
    const Case cases[] = {
        {NEW_YEAR_NOON, "26110500C541AF8039901BADB907FB523C839150EB98200E99F73D77EF1C0C72"},
        // The last second of the same five minutes rounds down to the same token.
        {NEW_YEAR_NOON + 299, "26110500C541AF8039901BADB907FB523C839150EB98200E99F73D77EF1C0C72"},
        {NEW_YEAR_NOON + 300, "9BA27CA72D1846CEA6417EA7E2CFD20206A6EBF4C6803BCD54B5E7844B71D599"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vp::sec_ms_gec(c.unix_seconds, TOKEN, digest()), c.gec) << c.unix_seconds;
    }
}

TEST(OnlineVoiceIds, RandomHexAndVersionFourUuids) {
    const std::string muid = vp::random_hex(32, true, digest());
    EXPECT_EQ(muid.find_first_not_of("0123456789ABCDEF"), std::string::npos) << muid;
    EXPECT_EQ(muid.size(), 32u);
    EXPECT_EQ(vp::random_hex(7, false, digest()).size(), 7u);
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        const std::string id = vp::random_uuid_hex(digest());
        ASSERT_EQ(id.size(), 32u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        EXPECT_EQ(id[12], '4') << id;
        EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 8u);
}

}  // namespace
}  // namespace lirevo
