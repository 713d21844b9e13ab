#include "platform/api/result.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/api/net_result.hpp"

namespace lirevo {
namespace {

// Reading the value of a failed result is a caller's fault: it must stop the caller, with the
// failure's reason in the message, whichever accessor and error kind it used.
TEST(ResultTest, ReadingTheValueOfAFailedResultFailsLoudly) {
    const Result<std::string> failed(Failure{"no such window"});
    const Result<int, NetError> net_failed(NetError(NetErrorKind::failed, "connection reset"));
#ifdef NDEBUG
    try {
        (void)failed.value();
        FAIL() << "value() of a failed result returned";
    } catch (const bad_result_access& e) {
        EXPECT_NE(std::string(e.what()).find("no such window"), std::string::npos) << e.what();
    }
    EXPECT_THROW((void)failed->size(), bad_result_access);
    EXPECT_THROW((void)*net_failed, bad_result_access);
#else
    EXPECT_DEATH((void)failed.value(), "no such window");
    EXPECT_DEATH((void)failed->size(), "no such window");
    EXPECT_DEATH((void)*net_failed, "connection reset");
#endif
}

TEST(ResultTest, AGoodResultGivesItsValue) {
    Result<std::string> good(std::string("42"));
    ASSERT_TRUE(good);
    EXPECT_EQ(good.value(), "42");
    EXPECT_EQ(good->size(), 2u);
    EXPECT_EQ(std::move(good).value(), "42");
}

}  // namespace
}  // namespace lirevo
