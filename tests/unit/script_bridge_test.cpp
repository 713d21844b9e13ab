#include "core/bridge/script_bridge.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "test_support.hpp"

namespace lirevo {
namespace {

class SampleApi : public ScriptApi {
  public:
    SampleApi() : ScriptApi("sample") {
        expose("add", {Arg::integer, Arg::integer},
               [](const Json& a) { return Json(a[0].get<long>() + a[1].get<long>()); });
        expose(
            "greet", {Arg::text, Arg::text_or_null},
            [](const Json& a) {
                return Json(a[0].get<std::string>() +
                            (a.size() > 1 && a[1].is_string() ? a[1].get<std::string>() : "!"));
            },
            1);
        expose("record", {Arg::object}, [](const Json& a) { return a[0]; });
        expose("throws", {}, [](const Json&) -> Json { throw std::runtime_error("boom"); });
        expose("_secret", {}, [](const Json&) { return Json("leaked"); });
        expose("wait_for_other", {}, [this](const Json&) {
            std::unique_lock lock(mutex);
            bool got = cv.wait_for(lock, std::chrono::seconds(10), [this] { return other_ran; });
            return Json(got);
        });
        expose("other", {}, [this](const Json&) {
            {
                std::lock_guard lock(mutex);
                other_ran = true;
            }
            cv.notify_all();
            return Json(true);
        });
    }
    std::mutex mutex;
    std::condition_variable cv;
    bool other_ran = false;
};

class Bridge : public ::testing::Test {
  protected:
    void SetUp() override { configure_persistence(dir.path(), nullptr, {}); }
    std::string log() const { return testing::read_file(dir.path() / LOG_FILE); }
    testing::TempDir dir;
    std::shared_ptr<SampleApi> api = std::make_shared<SampleApi>();
};

TEST_F(Bridge, GoodCallsAnswerJsonText) {
    EXPECT_EQ(api->invoke_text("add", "[2, 3]"), "5");
    EXPECT_EQ(api->invoke_text("add", "[2.0, 3]"), "5") << "a whole number sent as 2.0";
    EXPECT_EQ(api->invoke_text("greet", "[\"hi\"]"), "\"hi!\"");
    EXPECT_EQ(api->invoke_text("greet", "[\"hi\", null]"), "\"hi!\"");
    EXPECT_EQ(api->invoke_text("greet", "[\"hi\", \"?\"]"), "\"hi?\"");
    EXPECT_EQ(api->invoke_text("record", R"([{"b":1,"a":"\u00e9"}])"), R"({"b":1,"a":"\u00e9"})")
        << "member order kept, non-ASCII escaped";
    EXPECT_EQ(api->invoke_text("add", ""), "null") << "no arguments text at all";
}

TEST_F(Bridge, BadCallsAnswerNullAndAreLoggedOncePerKind) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"missing", "[]"},     {"_secret", "[]"},     {"add", "[1]"},   {"add", "[1, 2, 3]"},
        {"add", "[1, \"2\"]"}, {"add", "[1.5, 2]"},   {"greet", "[]"},  {"greet", "[\"a\", 5]"},
        {"record", "[[1]]"},   {"add", "{\"a\": 1}"}, {"add", "[1, 2"}, {"throws", "[]"},
    };
    for (const auto& [method, args] : cases) {
        EXPECT_EQ(api->invoke_text(method, args), "null") << method << " " << args;
        EXPECT_EQ(api->invoke_text(method, args), "null") << method << " " << args;
    }
    EXPECT_FALSE(api->has_method("_secret"));
    const std::string text = log();
    size_t refused = 0;
    for (size_t at = text.find("Refused call"); at != std::string::npos;
         at = text.find("Refused call", at + 1))
        ++refused;
    EXPECT_EQ(refused, 11u) << text;
    EXPECT_NE(text.find("ERROR: Refused call from the sample page: missing: no such operation"),
              std::string::npos);
    EXPECT_NE(text.find("ERROR: Error in sample operation throws: boom"), std::string::npos);
}

TEST_F(Bridge, EachCallRunsOnAThreadOfItsOwn) {
    std::promise<std::string> first, second;
    // The first call blocks until the second one has run: with a shared thread it would not.
    api->call("wait_for_other", "[]", [&](std::string r) { first.set_value(r); });
    api->call("other", "[]", [&](std::string r) { second.set_value(r); });
    auto a = first.get_future(), b = second.get_future();
    ASSERT_EQ(a.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    EXPECT_EQ(a.get(), "true");
    EXPECT_EQ(b.get(), "true");
}

}  // namespace
}  // namespace lirevo
