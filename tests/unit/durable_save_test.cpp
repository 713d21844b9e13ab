// Saves that survive a power loss: each save's new file is flushed to the disk before it is
// renamed into place, and its folder after the rename. Seen from the calls themselves: this
// binary puts its own fsync and rename in front of the C library's and records them.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/file_io.hpp"
#include "base/settings_store.hpp"
#include "language/localization.hpp"
#include "language/online_translation_client.hpp"
#include "platform/linux/file_user_store.hpp"
#include "test_support.hpp"

namespace {

// The fsync and rename below run on whichever thread calls them, so the flag and the list are read
// and changed only under this lock.
std::mutex calls_mutex;
bool recording = false;
std::vector<std::string> calls;

// Asks the kernel which file an open descriptor stands for, through its link in /proc. It has to
// run while the descriptor is still open. readlink writes no terminating zero, so its return value
// serves as the length; a failed read gives "?", which equals no path the test looks for.
std::string path_of(int fd) {
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : "?";
}

void record(const std::string& call) {
    std::lock_guard lock(calls_mutex);
    if (recording) calls.push_back(call);
}

}  // namespace

// C linkage gives this the plain name fsync, so calls bind to it. RTLD_NEXT then finds the next
// definition in lookup order; calling fsync by name here would recurse forever. The real flush
// still happens after the record.
extern "C" int fsync(int fd) {
    static auto* real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    record("fsync " + path_of(fd));
    return real(fd);
}

// glibc declares rename as non-throwing, and a definition in C++ must carry the same
// specification.
extern "C" int rename(const char* from, const char* to) noexcept {
    static auto* real =
        reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
    // Tabs separate the two paths, so spaces in them do no harm. The call is noted before it runs,
    // so a rename that fails is in the list too.
    record(std::string("rename\t") + from + "\t" + to);
    return real(from, to);
}

namespace lirevo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::vector<std::string> recorded(const std::function<void()>& action) {
    {
        std::lock_guard lock(calls_mutex);
        calls.clear();
        recording = true;
    }
    // The action runs with the lock released: its own fsync and rename calls take the same
    // non-recursive mutex in record and would deadlock otherwise.
    action();
    std::lock_guard lock(calls_mutex);
    recording = false;
    return calls;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += "  " + line + "\n";
    return text;
}

TEST(DurableSaves, TheNewFileIsFlushedBeforeTheRenameAndTheFolderAfterIt) {
    // One way of saving. prepare runs before recording starts, so its own file calls are not
    // counted; only those made during save are judged.
    struct Saver {
        const char* what;
        std::function<void(const fs::path& dir)> prepare;
        std::function<void()> save;
    };
    // Static, so that the captureless lambdas below can reach it, and so that the store made in
    // prepare is still there in save.
    static std::unique_ptr<UserStore> user_store;
    const Saver savers[] = {
        {"the settings", [](const fs::path& dir) { configure_persistence(dir, nullptr, {}); },
         [] {
             Json document = default_settings();
             document["speed"] = 231;
             (void)save_settings(document);
         }},
        {"the translation cache",
         [](const fs::path& dir) {
             configure_persistence(dir, nullptr, {});
             configure_localization(dir);
             // Answers locally, so the translation needs no network and there is a result to keep.
             set_online_translator(
                 [](const std::string& text, const std::string&, const std::string&) {
                     return OnlineTranslation{"übersetzt: " + text, "en"};
                 });
         },
         [] { (void)translate_text("a text to keep", "de"); }},
        {"a value of the user store",
         [](const fs::path& dir) {
             user_store = linux_backend::make_file_user_store(dir / "store", dir);
         },
         [] { (void)user_store->write_value("Software\\Lirevo\\ExamLock", "state", "{}"); }},
    };
    for (const Saver& saver : savers) {
        SCOPED_TRACE(saver.what);
        TempDir dir;
        // The links in /proc hold resolved paths. If the temporary folder were reached through a
        // symbolic link, the text comparisons below would fail without this.
        const fs::path folder = fs::canonical(dir.path());
        saver.prepare(folder);
        const auto seen = recorded(saver.save);

        // The last rename put the saved file in place. Before it, what it renamed was flushed;
        // after it, the folder that holds the file.
        size_t rename_at = seen.size();
        fs::path from, to;
        for (size_t i = 0; i < seen.size(); ++i) {
            if (seen[i].rfind("rename\t", 0) != 0) continue;
            rename_at = i;
            // Position 7 is just past "rename" and its tab. With the paths /d/a.tmp and /d/a the
            // second tab is at 15, so from takes 8 characters and to starts at 16.
            const size_t tab = seen[i].find('\t', 7);
            from = seen[i].substr(7, tab - 7);
            to = seen[i].substr(tab + 1);
        }
        // An index still equal to the size means no rename was seen; from and to would be empty,
        // so the test stops here.
        ASSERT_LT(rename_at, seen.size()) << "no rename:\n" << joined(seen);
        EXPECT_TRUE(fs::exists(to)) << to;
        EXPECT_EQ(to.string().rfind(folder.string(), 0), 0u) << to;
        bool file_flushed = false, folder_flushed = false;
        // Compares whole strings, so the path given to rename must be the absolute one that /proc
        // reports.
        for (size_t i = 0; i < rename_at; ++i) file_flushed |= seen[i] == "fsync " + from.string();
        for (size_t i = rename_at + 1; i < seen.size(); ++i)
            folder_flushed |= seen[i] == "fsync " + to.parent_path().string();
        EXPECT_TRUE(file_flushed) << "the new file is renamed unflushed:\n" << joined(seen);
        EXPECT_TRUE(folder_flushed) << "the folder is not flushed after the rename:\n"
                                    << joined(seen);
    }
    user_store.reset();
}

}  // namespace
}  // namespace lirevo
