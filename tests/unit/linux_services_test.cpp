#include "platform/linux/linux_services.hpp"

#include <gtest/gtest.h>

#include "platform/linux/x11_keyboard.hpp"
#include "test_support.hpp"

namespace lirevo::linux_backend {
namespace {

using testing::read_file;
using testing::TempDir;

TEST(AutostartEntry, ExecIsTheQuotedAbsolutePath) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/usr/bin/lirevo", "Exec=\"/usr/bin/lirevo\""},
        {"/opt/my apps/lirevo", "Exec=\"/opt/my apps/lirevo\""},
        {"/opt/a\"b/lirevo", "Exec=\"/opt/a\\\\\"b/lirevo\""},
        {"/opt/$HOME/lirevo", "Exec=\"/opt/\\\\$HOME/lirevo\""},
        {"/opt/100%/lirevo", "Exec=\"/opt/100%%/lirevo\""},
    };
    for (const auto& [path, exec] : cases) {
        const std::string text = autostart_entry_text("Lirevo", path);
        EXPECT_NE(text.find("\n" + exec + "\n"), std::string::npos) << path << "\n" << text;
        EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    }
}

TEST(FileUserStore, LoginStartWritesAndRemovesTheAutostartFile) {
    TempDir dir;
    auto store = make_file_user_store(dir / "store", dir.path());
    const auto file = dir.path() / "autostart" / "lirevo.desktop";
    EXPECT_FALSE(store->has_login_start("Lirevo"));
    ASSERT_TRUE(store->set_login_start("Lirevo", "/usr/bin/lirevo", true).ok);
    ASSERT_TRUE(store->set_login_start("Lirevo", "/usr/bin/lirevo", true).ok);
    EXPECT_TRUE(store->has_login_start("Lirevo"));
    EXPECT_NE(read_file(file).find("Exec=\"/usr/bin/lirevo\"\n"), std::string::npos);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "autostart"), {}), 1)
        << "enabling twice leaves one entry and no temporary file";
    EXPECT_TRUE(store->set_login_start("Lirevo", "", false).ok);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(store->set_login_start("Lirevo", "", false).ok) << "removing an absent entry";
    EXPECT_FALSE(store->set_login_start("Lirevo", "relative/lirevo", true).ok);
}

TEST(FileUserStore, ValuesRoundTripAndKeysCannotLeaveTheStore) {
    TempDir dir;
    auto store = make_file_user_store(dir / "store", dir.path());
    std::string value, error;
    EXPECT_EQ(store->read_value("Software\\Lirevo\\ExamLock", "state", value, error),
              UserStore::Read::missing);
    ASSERT_TRUE(store->write_value("Software\\Lirevo\\ExamLock", "state", "{\"a\":1}").ok);
    EXPECT_EQ(store->read_value("Software\\Lirevo\\ExamLock", "state", value, error),
              UserStore::Read::found);
    EXPECT_EQ(value, "{\"a\":1}");
    EXPECT_TRUE(store->delete_value("Software\\Lirevo\\ExamLock", "state").ok);
    EXPECT_TRUE(store->delete_value("Software\\Lirevo\\ExamLock", "state").ok);
    for (const auto& [key, name] :
         std::vector<std::pair<std::string, std::string>>{{"..\\..\\etc", "passwd"},
                                                          {"Software", "../escape"},
                                                          {"Software\\\\x", "v"},
                                                          {"Software", ".."}}) {
        EXPECT_FALSE(store->write_value(key, name, "x").ok) << key << " " << name;
        EXPECT_EQ(store->read_value(key, name, value, error), UserStore::Read::failed)
            << key << " " << name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "escape"));
}

TEST(KeyCombinations, CanonicalFormPutsModifiersFirst) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"f8", "f8"},
        {"F8", "f8"},
        {"shift+ctrl+p", "ctrl+shift+p"},
        {"alt+ctrl+f9", "ctrl+alt+f9"},
        {"Control+Return", "ctrl+enter"},
        {"ctrl+insert", "ctrl+insert"},
        {"ctrl+page up", "ctrl+page up"},
        {"ctrl+ctrl+c", "ctrl+c"},
        {"f25", std::nullopt},
        {"ctrl+nosuchkey", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(canonical_combination(text), expected) << text;
    EXPECT_EQ(keysyms_for_combination("ctrl+c").size(), 2u);
    EXPECT_TRUE(keysyms_for_combination("ctrl+bogus").empty());
}

}  // namespace
}  // namespace lirevo::linux_backend
