/*
 * Checks how a page's calls, a method name and a JSON text of arguments, become C++ calls and how
 * their results become JSON text again. Two small APIs expose operations: one for general
 * behaviour and threads, the other with a range of parameter and result kinds and a counter of
 * calls that ran. The tests go through answer(), which keeps the error, invoke_text(), which turns
 * a failure into null, and call(), which replies from another thread. Refused calls are also
 * checked in the log, which each test keeps in a directory of its own.
 */
#include "core/bridge/script_bridge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>

#include "test_support.hpp"

namespace lirevo {
namespace {

// Operations for the general tests: plain methods, a lambda that throws, a name with a leading
// underscore, and a pair in which one operation waits for the other. The pair shares the mutex,
// the condition variable and `other_ran`, so it completes early only when both run at the same
// time.
class SampleApi : public ScriptApi {
  public:
    SampleApi() : ScriptApi("sample") {
        expose("add", &SampleApi::add, this);
        expose("greet", &SampleApi::greet, this);
        expose("record", [](const JsonObject& record) { return record; });
        // The result type has to be spelled out: a lambda that only throws would otherwise be
        // deduced to return void.
        expose("throws", []() -> Json { throw std::runtime_error("boom"); });
        // Exposed on purpose, to show that a name with a leading underscore stays out of the
        // page's reach even so.
        expose("_secret", [] { return std::string("leaked"); });
        // Waits up to 10 seconds and returns whether `other` has run. The condition is checked
        // before waiting, so it does not matter if `other` gets there first.
        expose("wait_for_other", [this] {
            std::unique_lock lock(mutex);
            return cv.wait_for(lock, std::chrono::seconds(10), [this] { return other_ran; });
        });
        expose("other", [this] {
            {
                // The flag is set under the mutex, so the waiting operation cannot miss the change
                // between checking it and going to sleep.
                std::lock_guard lock(mutex);
                other_ran = true;
            }
            cv.notify_all();
            return true;
        });
    }
    long add(long a, long b) const { return a + b; }
    // The suffix may be left out or sent as null; both give the exclamation mark.
    std::string greet(const std::string& name, std::optional<std::string> suffix) {
        return name + suffix.value_or("!");
    }

    std::mutex mutex;
    std::condition_variable cv;
    bool other_ran = false;
};

// One operation per kind of parameter and result; `runs` counts the calls that got through.
class KindsApi : public ScriptApi {
  public:
    // Parameter kinds are never named here. They follow from the signature of each method or
    // lambda, so changing a signature changes what a page may send.
    KindsApi() : ScriptApi("kinds") {
        expose("flag", &KindsApi::flag, this);
        expose("level", &KindsApi::level, this);
        expose("whole", &KindsApi::whole, this);
        expose("half", &KindsApi::half, this);
        expose("shout", &KindsApi::shout, this);
        expose("keys", &KindsApi::keys, this);
        expose("count", &KindsApi::count, this);
        expose("echo", &KindsApi::echo, this);
        expose("maybe", &KindsApi::maybe, this);
        expose("middle", &KindsApi::middle, this);
        expose("touch", &KindsApi::touch, this);
        // A lambda with parameters is checked and converted just as a method is.
        expose("pair", [this](int a, const std::string& b) {
            ++runs;
            return Json::array({a, b});
        });
    }
    bool flag(bool on) {
        ++runs;
        return !on;
    }
    // The parameter type sets the range: 0 to 255 pass, while 256 and -1 are refused before the
    // method runs.
    int level(unsigned char value) {
        ++runs;
        return value;
    }
    // Whole numbers must not take a detour through double: -9007199254740993 is one step beyond
    // what a double holds exactly and still has to come back unchanged.
    long long whole(long long value) {
        ++runs;
        return value;
    }
    double half(double value) const {
        ++runs;
        return value / 2;
    }
    std::string shout(std::string text) {
        ++runs;
        return text + "!";
    }
    // The names come out in the order they were sent, so {"z": 1, "a": 2} gives z before a.
    std::vector<std::string> keys(const JsonObject& record) {
        ++runs;
        std::vector<std::string> names;
        for (const auto& [key, value] : record.value.items()) names.push_back(key);
        return names;
    }
    // An empty list gives no value, which the page sees as null. Otherwise the outer elements are
    // counted, so [1, [2], {}] gives 3.
    std::optional<size_t> count(const JsonArray& items) {
        ++runs;
        if (items.value.empty()) return std::nullopt;
        return items.value.size();
    }
    // A Json parameter takes a value of whatever kind, null included, but it still has to be sent.
    Json echo(Json value) {
        ++runs;
        return value;
    }
    std::string maybe(std::optional<int> number, const std::optional<std::string>& text) {
        ++runs;
        return (number ? std::to_string(*number) : "-") + "/" + text.value_or("-");
    }
    // An optional parameter before a required one may be null but not left out.
    JsonObject middle(std::optional<bool> first, bool second) {
        ++runs;
        return JsonObject{
            Json{{"first", first ? Json(*first) : Json(nullptr)}, {"second", second}}};
    }
    // An operation without a result answers null, and that counts as success.
    void touch() noexcept { ++runs; }

    // Mutable so that the const method half() can count too, and atomic because operations started
    // through call() run on other threads.
    mutable std::atomic<int> runs{0};
};

class Bridge : public ::testing::Test {
  protected:
    // The log starts afresh for each test, so counting its lines counts the lines of that test
    // alone.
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
    // An empty text is not a call with valid arguments for add, so it reads as null like other
    // failures.
    EXPECT_EQ(api->invoke_text("add", ""), "null") << "no arguments text at all";
}

TEST_F(Bridge, BadCallsFailWithTheirKindAndAreLoggedOncePerKind) {
    struct Case {
        const char* method;
        const char* args;
        CallErrorKind kind;
    };
    using K = CallErrorKind;
    const Case cases[] = {
        {"missing", "[]", K::unknown_method},    {"_secret", "[]", K::unknown_method},
        {"add", "[1]", K::bad_arguments},        {"add", "[1, 2, 3]", K::bad_arguments},
        {"add", "[1, \"2\"]", K::bad_arguments}, {"add", "[1.5, 2]", K::bad_arguments},
        {"greet", "[]", K::bad_arguments},       {"greet", "[\"a\", 5]", K::bad_arguments},
        {"record", "[[1]]", K::bad_arguments},   {"add", "{\"a\": 1}", K::bad_arguments},
        {"add", "[1, 2", K::bad_arguments},      {"throws", "[]", K::failed},
    };
    for (const auto& c : cases) {
        // Each case runs twice, and each run calls both answer() and invoke_text(). That makes
        // four identical failures, which must leave a single line in the log.
        for (int again = 0; again < 2; ++again) {
            const CallAnswer answer = api->answer(c.method, c.args);
            ASSERT_FALSE(answer.ok()) << c.method << " " << c.args;
            EXPECT_EQ(answer.error().kind, c.kind) << c.method << " " << c.args;
            EXPECT_FALSE(answer.error().message.empty()) << c.method << " " << c.args;
            // Where only the result counts, a failed call reads as null.
            EXPECT_EQ(api->invoke_text(c.method, c.args), "null") << c.method << " " << c.args;
        }
    }
    // The underscore name is hidden from the lookup as well, not just refused when called.
    EXPECT_FALSE(api->has_method("_secret"));
    const std::string text = log();
    size_t refused = 0;
    for (size_t at = text.find("Refused call"); at != std::string::npos;
         at = text.find("Refused call", at + 1))
        ++refused;
    // Of the twelve cases, `throws` is logged with a different wording, which leaves 11. The six
    // failures of add each have a reason of their own and so count separately.
    EXPECT_EQ(refused, 11u) << text;
    EXPECT_EQ(api->answer("throws", "[]").error().message, "boom") << "the failure's own text";
    EXPECT_NE(text.find("ERROR: Refused call from the sample page: missing: no such operation"),
              std::string::npos);
    EXPECT_NE(text.find("ERROR: Error in sample operation throws: boom"), std::string::npos);
}

// A page that makes up a new long name for every call: the record of what was logged, and
// the log, stay small however many names arrive.
TEST_F(Bridge, MadeUpNamesAreLoggedBoundedAndCut) {
    const std::string long_tail(1000, 'x');
    // Each name is new, so logging once per name would still write 3000 lines; an overall limit
    // has to stop it.
    for (int i = 0; i < 3000; ++i) {
        EXPECT_EQ(api->invoke_text("made_up_" + std::to_string(i) + long_tail, "[]"), "null");
    }
    EXPECT_EQ(api->invoke_text("add", "[1]"), "null") << "still answered once the record is full";
    const std::string text = log();
    size_t refused = 0;
    for (size_t at = text.find("Refused call from"); at != std::string::npos;
         at = text.find("Refused call from", at + 1))
        ++refused;
    EXPECT_EQ(refused, ScriptApi::REFUSALS_LOGGED_MAX);
    // "made_up_0" has 9 characters, so the name is kept up to exactly REFUSED_NAME_MAX_CHARS, and
    // the dots are added after that.
    EXPECT_NE(text.find("ERROR: Refused call from the sample page: made_up_0" +
                        std::string(ScriptApi::REFUSED_NAME_MAX_CHARS - 9, 'x') +
                        "...: no such operation"),
              std::string::npos)
        << "the name is cut";
    EXPECT_EQ(text.find(long_tail), std::string::npos);
    const std::string full_line = "too many kinds, further ones are not logged";
    size_t full = 0;
    for (size_t at = text.find(full_line); at != std::string::npos;
         at = text.find(full_line, at + 1))
        ++full;
    // The notice that the limit is reached comes once, not for each call refused after it.
    EXPECT_EQ(full, 1u);
    EXPECT_LT(text.size(), 32u * 1024) << "the log holds about a hundred short lines";
}

TEST_F(Bridge, EachCallRunsOnAThreadOfItsOwn) {
    // The replies come from other threads and fill these promises by reference, so the test must
    // not leave before both have arrived.
    std::promise<CallAnswer> first, second;
    // The first call blocks until the second one has run: with a shared thread it would not.
    api->call("wait_for_other", "[]", [&](CallAnswer r) { first.set_value(std::move(r)); });
    api->call("other", "[]", [&](CallAnswer r) { second.set_value(std::move(r)); });
    auto a = first.get_future(), b = second.get_future();
    // The 15 seconds are longer than the operation's own 10. If the calls ran one after the other,
    // the first would still answer, with false, and the test would fail on the value and not hang.
    ASSERT_EQ(a.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    const CallAnswer got_a = a.get(), got_b = b.get();
    ASSERT_TRUE(got_a.ok() && got_b.ok());
    EXPECT_EQ(*got_a, "true");
    EXPECT_EQ(*got_b, "true");
}

// The page's toolkit is given the failure, not a null that looks like a result.
TEST_F(Bridge, ACallThatFailsRepliesWithItsError) {
    // One case for each kind of error, all called with an empty list. add is refused for the count
    // alone, before any value is looked at.
    const std::pair<std::string, CallError> cases[] = {
        {"throws", {CallErrorKind::failed, "boom"}},
        {"nothing", {CallErrorKind::unknown_method, "no such operation"}},
        {"add", {CallErrorKind::bad_arguments, "takes 2 arguments, got 0"}},
    };
    for (const auto& [method, expected] : cases) {
        std::promise<CallAnswer> replied;
        api->call(method, "[]", [&](CallAnswer r) { replied.set_value(std::move(r)); });
        auto answer = replied.get_future();
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(15)), std::future_status::ready) << method;
        const CallAnswer got = answer.get();
        ASSERT_FALSE(got.ok()) << method;
        // Kind and message are compared together, so the reason has to reach the caller unchanged.
        EXPECT_EQ(got.error(), expected) << method;
    }
}

// Adds one KindsApi that lasts for the whole test, so its `runs` adds up over all the cases.
class TypedBridge : public Bridge {
  protected:
    KindsApi kinds;
};

TEST_F(TypedBridge, ArgumentsAreConvertedFromTheSignatureAndResultsToJson) {
    struct Case {
        const char* method;
        const char* args;
        const char* result;
    };
    // Numbers are judged by value, not by spelling: 0.0 and 18.0 pass as whole numbers, and 5
    // passes where a double is wanted.
    const Case cases[] = {
        {"flag", "[true]", "false"},
        {"level", "[255]", "255"},
        {"level", "[0.0]", "0"},
        {"whole", "[-9007199254740993]", "-9007199254740993"},
        {"whole", "[18.0]", "18"},
        {"half", "[5]", "2.5"},
        {"half", "[172.9]", "86.45"},
        {"shout", R"(["h\u00e9"])", R"("h\u00e9!")"},
        {"keys", R"([{"z": 1, "a": 2}])", R"(["z","a"])"},
        {"keys", "[{}]", "[]"},
        {"count", "[[1, [2], {}]]", "3"},
        {"count", "[[]]", "null"},
        {"echo", "[null]", "null"},
        {"echo", R"([{"k": [1, "x"]}])", R"({"k":[1,"x"]})"},
        {"maybe", "[]", R"("-/-")"},
        {"maybe", "[7]", R"("7/-")"},
        {"maybe", "[null, \"t\"]", R"("-/t")"},
        {"maybe", "[3, null]", R"("3/-")"},
        {"middle", "[null, true]", R"({"first":null,"second":true})"},
        {"middle", "[false, false]", R"({"first":false,"second":false})"},
        {"touch", "[]", "null"},
        {"pair", "[4, \"b\"]", R"([4,"b"])"},
    };
    int expected_runs = 0;
    for (const auto& c : cases) {
        // Null and false are results like any other: the call has not failed.
        const CallAnswer answer = kinds.answer(c.method, c.args);
        ASSERT_TRUE(answer.ok()) << c.method << " " << c.args;
        EXPECT_EQ(*answer, c.result) << c.method << " " << c.args;
        // The expected count rises by one per case, so a call that ran twice or not at all is
        // found at the case where it happened.
        EXPECT_EQ(kinds.runs, ++expected_runs) << c.method << " " << c.args;
    }
    EXPECT_EQ(log().find("Refused"), std::string::npos) << log();
}

// Covers refusals for the number of arguments, their kind, a text that is not a list or not JSON,
// and an unknown name. In each case the method itself must not run.
TEST_F(Bridge, WrongCountOrKindFailsWithOneLogLineAndDoesNotRun) {
    struct Case {
        const char* method;
        const char* args;
        const char* reason;
    };
    // Nothing is converted between kinds: 1 is no boolean, "3" no number, true no whole number.
    // 18446744073709551615 and 1e300 are whole but too large for long long. The two ways to miss
    // an argument also differ: middle needs two although its first may be null, and maybe can do
    // with none.
    const Case cases[] = {
        {"flag", "[]", "takes 1 arguments, got 0"},
        {"flag", "[true, false]", "takes 1 arguments, got 2"},
        {"flag", "[1]", "argument 1 has the wrong kind"},
        {"flag", "[\"true\"]", "argument 1 has the wrong kind"},
        {"flag", "[null]", "argument 1 has the wrong kind"},
        {"level", "[256]", "argument 1 has the wrong kind"},
        {"level", "[-1]", "argument 1 has the wrong kind"},
        {"level", "[2.5]", "argument 1 has the wrong kind"},
        {"level", "[true]", "argument 1 has the wrong kind"},
        {"whole", "[18446744073709551615]", "argument 1 has the wrong kind"},
        {"whole", "[1e300]", "argument 1 has the wrong kind"},
        {"whole", "[\"3\"]", "argument 1 has the wrong kind"},
        {"half", "[\"5\"]", "argument 1 has the wrong kind"},
        {"half", "[null]", "argument 1 has the wrong kind"},
        {"half", "[[5]]", "argument 1 has the wrong kind"},
        {"shout", "[5]", "argument 1 has the wrong kind"},
        {"shout", "[null]", "argument 1 has the wrong kind"},
        {"keys", "[[1]]", "argument 1 has the wrong kind"},
        {"keys", "[\"{}\"]", "argument 1 has the wrong kind"},
        {"count", "[{}]", "argument 1 has the wrong kind"},
        {"count", "[null]", "argument 1 has the wrong kind"},
        {"echo", "[]", "takes 1 arguments, got 0"},
        {"echo", "[1, 2]", "takes 1 arguments, got 2"},
        {"maybe", "[1, \"a\", 3]", "takes 0 to 2 arguments, got 3"},
        {"maybe", "[\"1\"]", "argument 1 has the wrong kind"},
        {"maybe", "[1, 2]", "argument 2 has the wrong kind"},
        {"middle", "[true]", "takes 2 arguments, got 1"},
        {"middle", "[true, null]", "argument 2 has the wrong kind"},
        {"touch", "[0]", "takes 0 arguments, got 1"},
        {"pair", "[1.5, \"b\"]", "argument 1 has the wrong kind"},
        {"pair", "[1, \"b\", \"c\"]", "takes 2 arguments, got 3"},
        {"touch", "{}", "arguments are not a list"},
        {"echo", "[1,", "arguments are not JSON"},
        {"nothing", "[]", "no such operation"},
    };
    for (const auto& c : cases) {
        // A fresh object each time: refusals are logged once per object, operation and reason.
        KindsApi api;
        // The log keeps growing over the cases, so the text before the call is set aside and just
        // what was added is examined.
        const std::string before = log();
        const CallAnswer answer = api.answer(c.method, c.args);
        ASSERT_FALSE(answer.ok()) << c.method << " " << c.args;
        const CallErrorKind kind = std::string(c.method) == "nothing"
                                       ? CallErrorKind::unknown_method
                                       : CallErrorKind::bad_arguments;
        EXPECT_EQ(answer.error(), (CallError{kind, c.reason})) << c.method << " " << c.args;
        const std::string added = log().substr(before.size());
        const std::string line =
            std::string("ERROR: Refused call from the kinds page: ") + c.method + ": " + c.reason;
        // Counting line ends shows that the refusal wrote exactly one line.
        EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 1) << c.args << " " << added;
        // The line end is part of the search, so a reason followed by further text would not
        // match.
        EXPECT_NE(added.find(line + "\n"), std::string::npos) << c.args << " " << added;
        // The same refusal again answers null without another line.
        EXPECT_EQ(api.invoke_text(c.method, c.args), "null") << c.method << " " << c.args;
        EXPECT_EQ(log().size(), before.size() + added.size()) << c.method << " " << c.args;
        // Both calls were refused before the method was entered; a check made too late, with the
        // method already running, would show here.
        EXPECT_EQ(api.runs, 0) << c.method << " " << c.args;
    }
}

}  // namespace
}  // namespace lirevo
