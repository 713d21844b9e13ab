// Saves from several processes at once: two real processes run load-change-save cycles on one
// settings file while this one reads it. Every read must find a complete document, and with
// whole cycles under the shared lock no process's change may be lost.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <thread>
#include <vector>

#include "base/settings_store.hpp"
#include "platform/api/file_lock.hpp"
#include "test_support.hpp"

extern char** environ;

namespace lirevo {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr int WORDS = 2000;
constexpr int CYCLES = 500;

pid_t start(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

bool exited(pid_t pid, int& code) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != pid) return false;
    code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

// What one read of the file found.
struct Seen {
    bool complete = false;  // a JSON object with every saved word
    std::string what;
};

Seen look(const std::filesystem::path& path) {
    const Json document = Json::parse(read_file(path), nullptr, false);
    if (document.is_discarded() || !document.is_object()) return {false, "not a JSON object"};
    const auto words = document.find("saved_words");
    if (words == document.end() || !words->is_array() || words->size() != WORDS)
        return {false, "saved_words has " +
                           std::to_string(words == document.end() ? 0 : words->size()) +
                           " entries"};
    return {true, ""};
}

class SettingsFromTwoProcesses : public ::testing::TestWithParam<const char*> {};

TEST_P(SettingsFromTwoProcesses, EveryReadFindsAWholeFile) {
    const bool whole_cycles = std::string(GetParam()) == "cycles";
    TempDir dir;
    configure_persistence(dir.path(), nullptr, {});
    Json document = default_settings();
    for (int i = 0; i < WORDS; ++i)
        document["saved_words"].push_back(
            {{"word", "w\u00f6rd " + std::to_string(i)}, {"at", 1766000000.5 + i}});
    save_settings(document);
    const auto path = settings_file_path();

    std::vector<std::string> args = {SETTINGS_CYCLES, dir.path().string(), "a",
                                     std::to_string(CYCLES)};
    if (!whole_cycles) args.push_back("plain");
    const pid_t a = start(args);
    args[2] = "b";
    const pid_t b = start(args);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);

    int reads = 0, incomplete = 0, code_a = -1, code_b = -1;
    bool done_a = false, done_b = false;
    std::string first_problem;
    while (!(done_a && done_b)) {
        const Seen seen = look(path);
        ++reads;
        if (!seen.complete && incomplete++ == 0) first_problem = seen.what;
        done_a = done_a || exited(a, code_a);
        done_b = done_b || exited(b, code_b);
    }
    EXPECT_EQ(code_a, 0);
    EXPECT_EQ(code_b, 0);
    EXPECT_EQ(incomplete, 0) << incomplete << " of " << reads
                             << " reads found an incomplete file; the first: " << first_problem;
    const Seen last = look(path);
    EXPECT_TRUE(last.complete) << last.what;
    const Json final_document = Json::parse(read_file(path), nullptr, false);
    if (whole_cycles) {
        EXPECT_EQ(final_document.value("count_a", 0), CYCLES) << "cycles of a were lost";
        EXPECT_EQ(final_document.value("count_b", 0), CYCLES) << "cycles of b were lost";
    }
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path(), ec)) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(name.rfind(SETTINGS_TEMP_PREFIX, 0), std::string::npos)
            << "temporary file left: " << name;
        EXPECT_EQ(name.rfind(DAMAGED_SETTINGS_PREFIX, 0), std::string::npos)
            << "a process found the file damaged: " << name;
    }
    std::cout << reads << " reads during the run\n";
}

TEST(SharedFileLock, WaitsForTheHolderAndGivesUpAfterItsPatience) {
    TempDir dir;
    const auto path = dir.path() / "test.lock";
    // Two opens of the lock file are two holders, as two processes would be.
    auto holder = make_file_lock(path);
    auto waiter = make_file_lock(path);
    ASSERT_TRUE(holder->lock(std::chrono::milliseconds(100)));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(waiter->lock(std::chrono::milliseconds(200)));
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200));
    // A waiter that gave up must not keep the lock it gets later.
    holder->unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(holder->lock(std::chrono::milliseconds(1000)));

    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        holder->unlock();
    });
    EXPECT_TRUE(waiter->lock(std::chrono::seconds(5))) << "the lock must pass on when let go";
    release.join();
    EXPECT_FALSE(holder->lock(std::chrono::milliseconds(50)));
    waiter->unlock();
    EXPECT_TRUE(holder->lock(std::chrono::milliseconds(50)));
    EXPECT_TRUE(std::filesystem::exists(path));
}

// "plain": load_settings and save_settings as separate calls (changes may be lost, the file
// never breaks); "cycles": update_settings (nothing is lost either).
INSTANTIATE_TEST_SUITE_P(Saves, SettingsFromTwoProcesses, ::testing::Values("plain", "cycles"));

}  // namespace
}  // namespace lirevo
