// The update check on the fake platform's HTTP: which manifests announce an update (versions
// against the running one and the skipped one, manifest shapes), the notice's script API, and
// the one check of the start-up.

#include "core/shell/update_check.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "base/service_config.hpp"
#include "core/shell/window_lifecycle.hpp"
#include "fake_synthesizer.hpp"
#include "language/localization.hpp"
#include "language/online_translation_client.hpp"
#include "platform/fake/fake_platform.hpp"
#include "test_support.hpp"

namespace lirevo {
namespace {

using namespace std::chrono_literals;

// The one address the fake HTTP answers for; a request to another address looks like a lost
// connection.
constexpr const char* MANIFEST_URL = "https://updates.test/version.json";
// The notice's full title, with the dash as its UTF-8 bytes. The start-up tests find and count the
// notice by it.
constexpr const char* UPDATE_TITLE = "Lirevo (webview) \xE2\x80\x94 Update Available";

// Builds the answer of the fake server; the status can be changed to show that it does not matter.
NetResult<HttpResponse> answer_with(const std::string& body, int status = 200) {
    return HttpResponse{status, {{"Content-Type", "application/json"}}, body};
}

// Takes both members as JSON values instead of text, so a case can also send a number or null
// where a text belongs.
std::string manifest_of(const Json& version, const Json& url = "https://lirevo.test/download") {
    Json manifest = Json::object();
    manifest["version"] = version;
    manifest["url"] = url;
    return manifest.dump();
}

// The settings and the services file in a folder of the case's own; the manifest is at
// MANIFEST_URL on the fake HTTP.
class UpdateCheck : public ::testing::Test {
  protected:
    // The services file has to be loaded before a check runs, since the check takes the manifest's
    // address from there.
    void SetUp() override {
        configure_persistence(dir.path() / "config", nullptr, {});
        configure_localization(dir.path() / "data");
        services(MANIFEST_URL);
    }
    // Points the services at a file that was never written, so the manifest address of this test
    // does not carry over into the next one.
    void TearDown() override { configure_services(dir.path() / "none.json"); }

    // Writes the file and loads it again at once, so a test can change the address halfway
    // through.
    void services(const std::string& manifest_url) {
        const auto file = dir.path() / "services.json";
        testing::write_file(file, Json{{"update", {{"manifest_url", manifest_url}}}}.dump());
        configure_services(file);
    }
    // The body is captured by value because the answer is asked for later, in the start-up tests
    // from another thread.
    void serve(const std::string& body, int status = 200) {
        fake.http->answer = [body, status](const HttpRequest& request) -> NetResult<HttpResponse> {
            if (request.url != MANIFEST_URL) return NetError{NetErrorKind::connect, "refused"};
            return answer_with(body, status);
        };
    }
    // Reads the log from disk at each call, so it includes what the last check wrote.
    std::string log() const { return testing::read_file(dir.path() / "config" / LOG_FILE); }

    testing::TempDir dir;
    fake::FakePlatform fake{dir.path()};
};

// ---- versions and the skipped version ----

struct VersionCase {
    const char* what;
    Json version;    // the manifest's
    Json dismissed;  // dismissed_update_version; a discarded value: not in the settings
    bool shown;
};

// Runs the whole way from the manifest to an open window, with a real window manager over fake
// windows.
class UpdateVersions : public UpdateCheck {
  protected:
    void SetUp() override {
        UpdateCheck::SetUp();
        // The manager builds the notice through this factory, so it has to be registered before
        // the first check.
        manager.set_dialog_factory(DialogKind::update, update_api_factory(fake.browser));
    }
    // Open notices are closed while the settings and services they rest on are still in place.
    void TearDown() override {
        manager.close_all_dialogs();
        UpdateCheck::TearDown();
    }
    RuntimeState state;
    // The first getter gives no main window; the notice has to open without one.
    WindowManager manager{state, [] { return nullptr; }, fake.web};
};

TEST_F(UpdateVersions, NewerThanTheRunningVersionAndNotSkipped) {
    // A discarded value can never come from a settings file, so it is free to mean that the key is
    // missing. Null is a case of its own.
    const Json absent = Json::value_t::discarded;
    const VersionCase cases[] = {
        {"a greater last number, 10 > 2 although the text sorts lower", "3.2.10", absent, true},
        {"the running version itself", "3.2.2", absent, false},
        {"the running version with one more number", "3.2.2.1", absent, true},
        {"an older version", "3.2.1", absent, false},
        {"a prefix of the running version", "3.2", absent, false},
        {"a greater first number", "4", absent, true},
        {"letters between the numbers", "v3.3-beta1", absent, true},
        {"a suffix without digits adds nothing", "3.2.2-beta", absent, false},
        {"leading zeros", "03.02.002", absent, false},
        {"a number beyond 64 bits", "99999999999999999999", absent, true},
        {"a number that wraps to 1 in 64 bits", "3.2.18446744073709551617", absent, true},
        {"a number whose low 64 bits are 0", "3.18446744073709551616", absent, true},
        {"no digits at all", "latest", absent, false},
        {"an empty version", "", absent, false},
        {"the skipped version itself", "3.3.0", "3.3.0", false},
        {"newer than the skipped version", "3.3.0", "3.2.9", true},
        {"older than the skipped version", "3.3.0", "3.4", false},
        {"skipped with leading zeros", "3.3.0", "3.03.00", false},
        {"nothing skipped (null)", "3.3.0", nullptr, true},
        {"an empty skipped version", "3.3.0", "", true},
        {"two huge numbers, the manifest's greater", "100000000000000000000",
         "99999999999999999999", true},
        {"two equal huge numbers", "99999999999999999999", "99999999999999999999", false},
        {"a huge skipped number", "3.3.0", "99999999999999999999", false},
        {"a skipped version that is not a text", "3.3.0", 330, false},
        {"a version that is not a text", 4, absent, false},
    };
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(update_settings([&](Json& settings) {
            // The settings file is shared by the cases, so the previous skipped version is removed
            // first.
            settings.erase("dismissed_update_version");
            if (!c.dismissed.is_discarded()) settings["dismissed_update_version"] = c.dismissed;
        }));
        serve(manifest_of(c.version));
        // Called directly, so the check is finished when it returns and the window can be looked
        // up at once.
        _check_for_update_async(manager, *fake.http);
        // The dialog's window is empty when no notice was opened, and the cast keeps it empty.
        const auto window = std::static_pointer_cast<fake::FakeWebWindow>(
            manager.dialog_window(DialogKind::update).get());
        EXPECT_EQ(window != nullptr, c.shown);
        if (window) {
            // The notice shows the version as the manifest wrote it, "v3.3-beta1" included, not
            // the numbers taken from it.
            EXPECT_EQ(Json::parse(window->call("ready"))["new_version"], c.version);
        }
        // A notice left open would be found by the next case and taken for its own.
        manager.close_all_dialogs();
    }
    // The one case that failed after the check says so in the log.
    EXPECT_NE(log().find("Error checking for update: dismissed_update_version is not a text"),
              std::string::npos);
}

// The manifest is good and the version newer, so the window is the only thing that fails. The
// error ends in the log and does not reach the caller.
TEST_F(UpdateVersions, ANoticeThatCannotBeOpenedIsLogged) {
    serve(manifest_of("3.3.0"));
    fake.web->fail_create = true;
    _check_for_update_async(manager, *fake.http);
    EXPECT_EQ(manager.dialog_window(DialogKind::update).get(), nullptr);
    EXPECT_NE(log().find("Error checking for update: the update notice could not be opened"),
              std::string::npos)
        << log();
}

TEST(VersionValue, RunsOfDigitsKeptAsNumbers) {
    // Everything that is not a digit only separates, and a run of digits stays text so that its
    // length has no limit. Leading zeros go, but a run of zeros keeps one: "007.000.10x" gives 7,
    // 0, 10.
    EXPECT_EQ(version_value("v3.3-beta1"), (VersionValue{"3", "3", "1"}));
    EXPECT_EQ(version_value("007.000.10x"), (VersionValue{"7", "0", "10"}));
    EXPECT_EQ(version_value("none"), VersionValue{});
    // When all shared numbers are equal the shorter version is the lesser one, even if the extra
    // number is 0, so 3.2 comes before 3.2.0.
    EXPECT_EQ(compare_version_values({"3", "2"}, {"3", "2", "0"}), -1);
    // As text "10" would sort before "9"; as numbers it is greater.
    EXPECT_EQ(compare_version_values({"10"}, {"9"}), 1);
    EXPECT_EQ(compare_version_values({"3", "2", "2"}, version_value("3.2.2-beta")), 0);
}

// ---- manifest shapes ----

struct ManifestCase {
    const char* what;
    // A function instead of a finished answer, so errors and bodies fit the same table.
    std::function<NetResult<HttpResponse>()> answer;
    bool offered;
    // Stays an empty list in the cases that name none, which is also what the offer must hold when
    // highlights are missing, null or of the wrong kind.
    Json highlights = Json::array();  // of the offer
};

TEST_F(UpdateCheck, ManifestShapes) {
    const std::string url = "https://lirevo.test/download";
    // The text and the status are copied into the returned function, which runs long after this
    // call has ended.
    auto body = [](std::string text, int status = 200) {
        return [text, status] { return answer_with(text, status); };
    };
    auto error = [](NetErrorKind kind) {
        return [kind]() -> NetResult<HttpResponse> { return NetError{kind, "failed"}; };
    };
    // Writes the manifest as raw text, so the value can be any JSON. A member "highlights" with
    // the value null is added after version and url, just as a server would send it.
    auto with = [&](const char* member, const char* value) {
        return body(std::string(R"({"version": "3.3.0", "url": ")") + url + "\", \"" + member +
                    "\": " + value + "}");
    };
    // Extra or odd highlights never cost the offer, while a missing or unusable version or url
    // does. In the mixed list only "a" and "d" are texts and stay, in their order. The body over
    // the cap is valid JSON followed by 70,000 blanks, so its size is the only reason to refuse
    // it.
    const ManifestCase cases[] = {
        {"version and url", body(manifest_of("3.3.0")), true},
        {"highlights kept in order", with("highlights", R"(["Faster", "Fixes"])"), true,
         Json::array({"Faster", "Fixes"})},
        {"highlights null", with("highlights", "null"), true},
        {"highlights empty", with("highlights", "[]"), true},
        {"only the texts of highlights",
         with("highlights", R"(["a", 3, null, {"b": 1}, ["c"], "d"])"), true,
         Json::array({"a", "d"})},
        {"highlights that are not a sequence", with("highlights", R"("Faster")"), true},
        {"members the check does not know", with("channel", R"("stable")"), true},
        {"any status: only the body counts", body(manifest_of("3.3.0"), 404), true},
        {"no url", body(R"({"version": "3.3.0"})"), false},
        {"no version", body(R"({"url": "https://lirevo.test/download"})"), false},
        {"url null", body(manifest_of("3.3.0", nullptr)), false},
        {"url not a text", body(manifest_of("3.3.0", 42)), false},
        {"a file address", body(manifest_of("3.3.0", "file:///etc/passwd")), false},
        {"a script address", body(manifest_of("3.3.0", "javascript:alert(1)")), false},
        {"a script address in capitals", body(manifest_of("3.3.0", "JavaScript:alert(1)")), false},
        {"another scheme", body(manifest_of("3.3.0", "ftp://lirevo.test/x")), false},
        {"a scheme with nothing after it", body(manifest_of("3.3.0", "https://")), false},
        {"a blank inside the address", body(manifest_of("3.3.0", "https://a b/")), false},
        {"a line break inside the address", body(manifest_of("3.3.0", "https://a\n/")), false},
        {"not JSON", body("<html>Not found</html>"), false},
        {"cut-off JSON", body(R"({"version": "3.3.0", "url": "https://lir)"), false},
        {"an empty body", body(""), false},
        {"a JSON array", body(R"(["3.3.0", "https://lirevo.test/download"])"), false},
        {"JSON null", body("null"), false},
        {"a body over the cap", body(manifest_of("3.3.0") + std::string(70000, ' ')), false},
        {"the client's cap reached", error(NetErrorKind::too_large), false},
        {"a time-out", error(NetErrorKind::timeout), false},
        {"no connection", error(NetErrorKind::connect), false},
        {"the connection broke", error(NetErrorKind::closed), false},
    };
    for (const ManifestCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The case is captured by reference, which holds because the check runs within the same
        // turn of the loop.
        fake.http->answer = [&](const HttpRequest&) { return c.answer(); };
        const auto offer = check_for_update(*fake.http);
        // Stops at the first wrong case, because the offer is looked into below only when there is
        // one.
        ASSERT_EQ(offer.has_value(), c.offered);
        if (offer) {
            EXPECT_EQ(offer->version, "3.3.0");
            EXPECT_EQ(offer->url, url);
            EXPECT_EQ(offer->highlights, c.highlights);
        }
    }
}

TEST_F(UpdateCheck, OneBoundedGetOfTheConfiguredAddress) {
    serve(manifest_of("3.3.0"));
    ASSERT_TRUE(check_for_update(*fake.http));
    const auto requests = fake.http->requests();
    // One request means no retry and no second address.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].url, MANIFEST_URL);
    // The total limit is fixed exactly; the connect limit and the size limit only have to stay
    // within their bounds.
    EXPECT_EQ(requests[0].total_timeout, 10s);
    EXPECT_LE(requests[0].connect_timeout, 10s);
    EXPECT_LE(requests[0].max_body_bytes, detail::MANIFEST_MAX_BYTES);

    // No address, or one that is not a web address: nothing is asked at all.
    for (const char* address : {"", "file:///srv/version.json", "ftp://updates.test/v.json"}) {
        SCOPED_TRACE(address);
        // Replaces the address set up by the fixture. An empty one and the two other schemes must
        // be turned down before any request goes out.
        services(address);
        EXPECT_FALSE(check_for_update(*fake.http));
    }
    // Still the one request from the first check, so the three addresses added none.
    EXPECT_EQ(fake.http->requests().size(), 1u);
    EXPECT_EQ(log().find("ERROR"), std::string::npos) << "a failed check is not logged";
}

// ---- the notice's script API ----

class UpdateNotice : public UpdateCheck {
  protected:
    void SetUp() override {
        UpdateCheck::SetUp();
        manager.set_dialog_factory(DialogKind::update, update_api_factory(fake.browser));
    }
    // The notice is closed before the translator is removed, so no open dialog is left to ask for
    // a text without it.
    void TearDown() override {
        manager.close_all_dialogs();
        set_online_translator({});
        UpdateCheck::TearDown();
    }
    // Opens the notice past the manifest check, so a test can give it an address that the check
    // would have refused. The result is empty when no window was made.
    std::shared_ptr<fake::FakeWebWindow> open(const std::string& url = "https://lirevo.test/dl") {
        manager.open_update_available("3.3.0", url, Json::array({"Faster start", "Fixes"}));
        return std::static_pointer_cast<fake::FakeWebWindow>(
            manager.dialog_window(DialogKind::update).get());
    }
    // Waits for the closing event's close step, which runs on a thread of its own.
    bool forgotten() {
        // Up to 2000 turns of 1 ms. The return value looks once more, so a dialog that goes away
        // on the last turn still counts.
        for (int i = 0; i < 2000 && manager.dialog_window(DialogKind::update).get(); ++i)
            std::this_thread::sleep_for(1ms);
        return manager.dialog_window(DialogKind::update).get() == nullptr;
    }
    RuntimeState state;
    WindowManager manager{state, [] { return nullptr; }, fake.web};
};

TEST_F(UpdateNotice, ReadyGivesTheVersionsHighlightsThemeAndTextsInTheInterfaceLanguage) {
    // Marks its answers with the target language in brackets, so a text that came through the
    // translator instead of the table would be recognised.
    set_online_translator([](const std::string& text, const std::string&, const std::string& to) {
        return OnlineTranslation{"[" + to + "] " + text, "en"};
    });
    state.app_language.set("de");
    auto window = open();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->options().page, "dialogs/update.html");
    EXPECT_FALSE(window->options().resizable);
    const Json record = Json::parse(window->call("ready"));
    EXPECT_EQ(record["new_version"], "3.3.0");
    EXPECT_EQ(record["current_version"], APP_VERSION);
    EXPECT_EQ(record["highlights"], (Json::array({"Faster start", "Fixes"})));
    EXPECT_EQ(record["language"], "de");
    EXPECT_TRUE(record["theme"]["tokens"].contains("bg"));
    Json expected = Json::object();
    // The whole object is compared, so a missing text fails as much as one too many.
    for (const std::string& key : detail::UPDATE_TEXT_KEYS) expected[key] = get_text(key, "de");
    EXPECT_EQ(record["texts"], expected);
    // From the German table, without the translator.
    EXPECT_EQ(record["texts"]["download"], get_text("download", "de"));
    // Both sides of the check above come from the same lookup and would agree even if it fell back
    // to English; this line and the fixed German heading rule that out.
    EXPECT_NE(record["texts"]["download"], "Download") << record["texts"].dump();
    EXPECT_EQ(record["texts"]["whats_new_heading"], "Neuigkeiten:");
}

// The notice may open while another application has the focus: a screen reader is told what
// it says, once, in the interface language.
TEST_F(UpdateNotice, ItsOpeningIsAnnouncedOnceInTheInterfaceLanguage) {
    struct Case {
        const char* language;
    };
    for (const Case c : {Case{"en"}, Case{"de"}}) {
        SCOPED_TRACE(c.language);
        state.app_language.set(c.language);
        auto window = open();
        ASSERT_TRUE(window);
        (void)window->call("ready");
        std::string body = get_text("update_available_text", c.language);
        // 5 and 9 are the lengths of "{new}" and "{current}". Both have to occur in the text of
        // each language, or replace throws.
        body.replace(body.find("{new}"), 5, "3.3.0");
        body.replace(body.find("{current}"), 9, APP_VERSION);
        // The text has line breaks on the page; the announcement is spoken as one line.
        std::replace(body.begin(), body.end(), '\n', ' ');
        // One entry, title first, and not urgent, so it does not interrupt as a failure would.
        const std::vector<fake::FakeWebWindow::Announcement> expected = {
            {get_text("update_title", c.language) + ". " + body, false}};
        EXPECT_EQ(window->announcements(), expected);
        manager.close_all_dialogs();
        // A second open while the first notice is still known would keep the old one, with the
        // texts of the previous language.
        ASSERT_TRUE(forgotten());
    }
}

TEST_F(UpdateNotice, DownloadOpensTheWebPageAndStaysOpen) {
    auto window = open();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->call("download"), "null");
    // Exactly one address was opened, the one the notice was given.
    EXPECT_EQ(fake.browser->opened, std::vector<std::string>{"https://lirevo.test/dl"});
    EXPECT_TRUE(window->alive());
    EXPECT_EQ(manager.dialog_window(DialogKind::update).get(), window);
    // A missing key and a stored null both mean that nothing was skipped; downloading must not
    // count as skipping.
    EXPECT_TRUE(load_settings().value("dismissed_update_version", Json()).is_null());
}

// The notice checks the address itself and does not rely on the manifest check before it. The last
// address lacks a scheme, which is enough to refuse it.
TEST_F(UpdateNotice, AnAddressThatIsNotAWebPageIsNeverHandedOn) {
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "lirevo.test/dl"}) {
        SCOPED_TRACE(url);
        auto window = open(url);
        ASSERT_TRUE(window);
        (void)window->call("download");
        manager.close_all_dialogs();
    }
    EXPECT_TRUE(fake.browser->opened.empty());
}

TEST_F(UpdateNotice, SkipStoresTheVersionAndCloses) {
    // Another setting is stored first to show that skipping changes one key and does not write a
    // fresh file.
    ASSERT_TRUE(update_settings([](Json& settings) { settings["speed"] = 210; }));
    auto window = open();
    ASSERT_TRUE(window);
    (void)window->call("skip");
    EXPECT_FALSE(window->alive());
    // The window is gone at once, but the manager forgets it on another thread. The check further
    // down has to start after that, or it would still find the old notice.
    EXPECT_TRUE(forgotten());
    const Json settings = load_settings();
    EXPECT_EQ(settings["dismissed_update_version"], "3.3.0");
    EXPECT_EQ(settings["speed"], 210) << "the other settings stay";
    EXPECT_TRUE(fake.browser->opened.empty());
    // A later check of the same version announces nothing.
    serve(manifest_of("3.3.0"));
    _check_for_update_async(manager, *fake.http);
    // 3.3.0 is newer than the running version but not than the skipped one, so no notice opens.
    EXPECT_EQ(manager.dialog_window(DialogKind::update).get(), nullptr);
}

TEST_F(UpdateNotice, CloseIsNotRemembered) {
    auto window = open();
    ASSERT_TRUE(window);
    (void)window->call("close");
    EXPECT_FALSE(window->alive());
    // Without this wait the old notice could be mistaken for the new one expected at the end.
    EXPECT_TRUE(forgotten());
    EXPECT_TRUE(load_settings().value("dismissed_update_version", Json()).is_null());
    serve(manifest_of("3.3.0"));
    _check_for_update_async(manager, *fake.http);
    EXPECT_NE(manager.dialog_window(DialogKind::update).get(), nullptr)
        << "announced again at the next check";
}

TEST_F(UpdateNotice, ANoticeAlreadyOpenKeepsItsContent) {
    auto window = open();
    ASSERT_TRUE(window);
    // Even a newer version does not replace or refresh the open notice; the manager keeps the same
    // window and makes no second one.
    manager.open_update_available("3.4.0", "https://lirevo.test/other", Json::array());
    EXPECT_EQ(manager.dialog_window(DialogKind::update).get(), window);
    EXPECT_EQ(Json::parse(window->call("ready"))["new_version"], "3.3.0");
    EXPECT_EQ(fake.web->windows().size(), 1u);
}

// ---- the start-up ----

class StartupToolbar final : public ToolbarControl {
  public:
    using ToolbarControl::ToolbarControl;
    // Does nothing, so the start-up has a toolbar to work with while neither polling nor the
    // hotkey affects the test.
    bool track_last_external_window() override { return false; }
    void hotkey_fired() override {}
};

// Goes through the real start-up on a thread of its own, because running the lifecycle blocks
// until its windows are gone.
class StartupCheck : public UpdateCheck {
  protected:
    // Runs the start-up with the manifest served; returns once the update check has ended.
    void start(const std::string& manifest) {
        // The start-up finds its services file through this variable, so it has to be set before
        // the thread starts, as do the manifest and the dialog factory.
        fake.paths->environment[SERVICES_FILE_ENV] = (dir.path() / "services.json").string();
        serve(manifest);
        lifecycle.dialog_factories[DialogKind::update] = update_api_factory(fake.browser);
        runner = std::thread([this] {
            (void)lifecycle.run([](RuntimeState& state, ToolbarGetter getter,
                                   WindowManager& manager, SpeechServices&) {
                return std::make_shared<StartupToolbar>(state, std::move(getter), &manager);
            });
        });
        ASSERT_TRUE(fake.web->wait_for_window("Lirevo"));
        // The update thread appears some time after the main window, so its existence is awaited
        // first, up to 5000 turns of 1 ms, and then its end. Only after that is a count of windows
        // final.
        for (int i = 0; i < 5000 && !lifecycle.update_thread(); ++i)
            std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(lifecycle.update_thread());
        ASSERT_TRUE(lifecycle.update_thread()->wait_for(5s));
    }
    // Counts by title among all windows, since the main window is in the list too.
    int update_windows() {
        int count = 0;
        for (const auto& window : fake.web->windows())
            count += window->options().title == UPDATE_TITLE;
        return count;
    }
    // The order matters: polling is told to stop, destroying the windows lets the lifecycle
    // return, and only then can its thread be joined. A std::thread destroyed while still joinable
    // would end the whole program.
    void TearDown() override {
        lifecycle._poll_stop = true;
        for (auto& window : fake.web->windows()) window->destroy();
        if (runner.joinable()) runner.join();
        // The poll thread has to be over before the lifecycle and the platform it uses are
        // destroyed.
        if (auto poll = lifecycle.poll_thread()) {
            EXPECT_TRUE(poll->wait_for(5s));
        }
        UpdateCheck::TearDown();
    }
    testing::FakeClock clock{1ms};
    // Takes a function that makes the synthesizer, so the start-up speaks through a fake one that
    // it owns.
    WindowLifecycle lifecycle{fake.platform, clock,
                              [] { return std::make_unique<testing::FakeSynthesizer>(); }};
    std::thread runner;
};

TEST_F(StartupCheck, ANewerManifestOpensTheNoticeOnce) {
    start(R"({"version": "3.3.0", "url": "https://lirevo.test/dl", "highlights": ["Faster"]})");
    EXPECT_EQ(update_windows(), 1);
    // One request in the whole start-up, so the check is not repeated.
    EXPECT_EQ(fake.http->requests().size(), 1u);
    auto window = fake.web->window_titled(UPDATE_TITLE);
    ASSERT_TRUE(window);
    // The highlights have come from the served manifest through the offer to the page's record.
    EXPECT_EQ(Json::parse(window->call("ready"))["highlights"], Json::array({"Faster"}));
}

TEST_F(StartupCheck, AManifestThatIsNotNewerOpensNothing) {
    start(manifest_of(APP_VERSION));
    EXPECT_EQ(update_windows(), 0);
    // The manifest was fetched, so the missing notice is the result of comparing versions and not
    // of a check that never ran.
    EXPECT_EQ(fake.http->requests().size(), 1u);
}

}  // namespace
}  // namespace lirevo
