/*
 * Runs the file helpers on real files, with a temporary folder for each test, and reads the disk
 * back instead of relying on the returned result alone. Results come in three forms: an open FILE
 * pointer that the caller must close, or null on failure; a bool that is true on success; and,
 * from replace_file, a value that is true when the replacement failed. Many checks use a name with
 * non-Latin letters, to show that paths reach the system unchanged. Permission and symbolic link
 * checks are compiled only outside Windows.
 */
#include "base/file_io.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"

namespace lirevo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A name with letters outside every narrow code page: a path narrowed on its way to the C
// runtime would name another file, or none.
const fs::path WIDE_NAME = fs::path(u8"Übung-ñ-文字-\u263A.mp3");

// Buffered bytes may reach the disk only at fclose, so a full fwrite is not enough and the close
// must succeed too. fclose stands first in the && so that the file is closed even after a short
// write.
bool write_and_close(std::FILE* file, const std::string& text) {
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}

TEST(CreateNewFile, CreatesAnEmptyFileOpenForWriting) {
    TempDir dir;
    for (const fs::path& name : {fs::path("plain.mp3"), WIDE_NAME}) {
        std::FILE* file = create_new_file(dir.path() / name);
        ASSERT_NE(file, nullptr) << name;
        EXPECT_EQ(fs::file_size(dir.path() / name), 0u) << name;
        EXPECT_TRUE(write_and_close(file, "ID3 audio")) << name;
        EXPECT_EQ(read_file(dir.path() / name), "ID3 audio") << name;
    }
    // Listed under the very name it was asked for.
    bool listed = false;
    // Reads and writes that mangled the name in the same way would still agree with each other;
    // the folder listing shows the name that was really stored.
    for (const auto& entry : fs::directory_iterator(dir.path()))
        listed = listed || entry.path().filename() == WIDE_NAME;
    EXPECT_TRUE(listed);
#ifndef _WIN32
    // Mode 0600: others on the machine can neither read nor write the new file.
    EXPECT_EQ(fs::status(dir.path() / "plain.mp3").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
#endif
}

TEST(CreateNewFile, RefusesEveryNameThatIsTakenAndLeavesItAlone) {
    struct Case {
        const char* what;
        // Puts something at name before the call under test. The folder is passed as well, so that
        // a link's target can be placed beside it.
        std::function<void(const fs::path& name, const fs::path& dir)> plant;
    };
    const Case cases[] = {
        {"a file", [](const fs::path& name, const fs::path&) { write_file(name, "planted"); }},
        {"a folder", [](const fs::path& name, const fs::path&) { fs::create_directory(name); }},
#ifndef _WIN32
        {"a link to a file",
         [](const fs::path& name, const fs::path& dir) {
             write_file(dir / "target", "planted");
             fs::create_symlink(dir / "target", name);
         }},
        {"a link to nowhere",
         [](const fs::path& name, const fs::path& dir) {
             // The target is deliberately not made. An open that followed the link would create
             // it, which the last check in the loop would notice.
             fs::create_symlink(dir / "target", name);
         }},
#endif
    };
    for (const Case& c : cases) {
        TempDir dir;
        const fs::path name = dir.path() / "lirevo-0123456789abcdef.mp3";
        c.plant(name, dir.path());
        std::FILE* file = create_new_file(name);
        EXPECT_EQ(file, nullptr) << c.what;
        // Reached with an open file only when the expectation above has failed; closing it lets
        // the remaining cases run without a leak.
        if (file != nullptr) std::fclose(file);
        // This test follows links, so it covers both the planted file and the link to a file. The
        // folder and the link to nowhere skip it.
        if (fs::is_regular_file(name)) {
            EXPECT_EQ(read_file(name), "planted") << c.what;
        }
        // A link is not followed: what it points to is neither made nor written.
        if (fs::exists(dir.path() / "target")) {
            EXPECT_EQ(read_file(dir.path() / "target"), "planted") << c.what;
        } else {
            // symlink_status does not follow links, so even a broken link at the target's place
            // would count as existing.
            EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "target"))) << c.what;
        }
    }
}

TEST(CreateNewFile, FailsWhereTheFolderIsMissing) {
    TempDir dir;
    EXPECT_EQ(create_new_file(dir.path() / "missing" / "a.mp3"), nullptr);
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST(OpenFile, ReadsAppendsAndWritesByWidePath) {
    TempDir dir;
    const fs::path path = dir.path() / WIDE_NAME;
    write_file(path, "one");
    // Append mode starts at the end of the file, so "one" stays and the result is "one two", 7
    // bytes, well within the buffer of 16.
    std::FILE* append = open_file(path, "ab");
    ASSERT_NE(append, nullptr);
    EXPECT_TRUE(write_and_close(append, " two"));
    std::FILE* in = open_file(path, "rb");
    ASSERT_NE(in, nullptr);
    char buffer[16] = {};
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, in);
    std::fclose(in);
    EXPECT_EQ(std::string(buffer, got), "one two");
    // Opening for reading creates nothing, so a missing file gives null.
    EXPECT_EQ(open_file(dir.path() / "missing.json", "rb"), nullptr);
}

TEST(AppendToFile, EveryAppendFromManyThreadsLandsWholeAfterTheOthers) {
    TempDir dir;
    const fs::path path = dir.path() / WIDE_NAME;
    write_file(path, "first\n");
    constexpr int THREADS = 8, APPENDS = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // t is captured by value because the loop goes on changing it. path may be a reference
        // since the threads are joined before it goes away.
        threads.emplace_back([&path, t] {
            // One digit, 300 letters and a line feed make 302 bytes, and the digit tells the
            // threads apart.
            const std::string line = std::to_string(t) + std::string(300, 'x') + "\n";
            for (int i = 0; i < APPENDS; ++i) ASSERT_TRUE(append_to_file(path, line));
        });
    }
    for (auto& thread : threads) thread.join();
    std::istringstream in(read_file(path));
    std::string line;
    // The line written before the threads began comes off first; it must have survived at the
    // start of the file.
    std::getline(in, line);
    EXPECT_EQ(line, "first");
    std::map<std::string, int> counts;
    while (std::getline(in, line)) ++counts[line];
    // The map is keyed by whole lines. Intact appends leave exactly 8 different lines, 400 times
    // each; a torn or mixed line would add a key, and a lost one would lower a count.
    ASSERT_EQ(counts.size(), std::size_t{THREADS}) << "a line was split or overwritten";
    for (const auto& [text, count] : counts) EXPECT_EQ(count, APPENDS) << text.substr(0, 4);
}

TEST(AppendToFile, CreatesAMissingFileButNoFolder) {
    TempDir dir;
    EXPECT_TRUE(append_to_file(dir.path() / "log.txt", "one"));
    // Appending nothing is a success and leaves the contents as they were.
    EXPECT_TRUE(append_to_file(dir.path() / "log.txt", ""));
    EXPECT_EQ(read_file(dir.path() / "log.txt"), "one");
    EXPECT_FALSE(append_to_file(dir.path() / "missing" / "log.txt", "one"));
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST(WriteNewFileFlushed, WritesANewFileAndNeverReusesAName) {
    TempDir dir;
    for (const fs::path& name : {fs::path("plain.json"), WIDE_NAME}) {
        EXPECT_TRUE(write_new_file_flushed(dir.path() / name, "new text")) << name;
        EXPECT_EQ(read_file(dir.path() / name), "new text") << name;
        // The name is taken now, so the second write must fail and the first text must stay.
        EXPECT_FALSE(write_new_file_flushed(dir.path() / name, "again")) << name;
        EXPECT_EQ(read_file(dir.path() / name), "new text") << name;
#ifndef _WIN32
        EXPECT_EQ(fs::status(dir.path() / name).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
#endif
    }
    EXPECT_FALSE(write_new_file_flushed(dir.path() / "missing" / "file", "x"));
}

TEST(ReplaceFile, ReplacesTheTargetInOneStepOrReportsWhyNot) {
    TempDir dir;
    const fs::path from = dir.path() / WIDE_NAME;
    write_file(from, "new text");
    write_file(dir.path() / "target", "old text");
    // False means success here, as with an error code that is not set. The source name is gone
    // afterwards, because the file was moved and not copied.
    EXPECT_FALSE(replace_file(from, dir.path() / "target"));
    EXPECT_EQ(read_file(dir.path() / "target"), "new text");
    EXPECT_FALSE(fs::exists(from));

    write_file(from, "newer text");
    EXPECT_FALSE(replace_file(from, dir.path() / "free")) << "a rename to a free name";
    EXPECT_EQ(read_file(dir.path() / "free"), "newer text");

    write_file(from, "newest text");
    // Counts on write_file to make the missing parent folder. The file inside keeps that folder
    // from being empty.
    write_file(dir.path() / "folder" / "inside", "x");
    EXPECT_TRUE(replace_file(from, dir.path() / "folder")) << "a folder is not replaced";
    // A failed replacement must leave the source in place, so the new text is not lost.
    EXPECT_EQ(read_file(from), "newest text");
    EXPECT_TRUE(replace_file(dir.path() / "missing", dir.path() / "free"));
    EXPECT_EQ(read_file(dir.path() / "free"), "newer text");
}

TEST(CreatePrivateFolder, MakesMissingFoldersAndLeavesExistingOnesAsTheyAre) {
    TempDir dir;
    // Both levels are missing at first, so one call has to make the parent as well.
    const fs::path nested = dir.path() / WIDE_NAME / "cfg";
    EXPECT_TRUE(create_private_folder(nested));
    EXPECT_TRUE(fs::is_directory(nested));
    // True means that the folder is there, not that this call made it.
    EXPECT_TRUE(create_private_folder(nested)) << "a second call finds it there";
#ifndef _WIN32
    EXPECT_EQ(fs::status(nested).permissions() & fs::perms::all, fs::perms::owner_all);
    // A folder the user made with other rights is theirs to keep.
    const fs::path shared = dir.path() / "shared";
    fs::create_directory(shared);
    // Sets mode 0750 explicitly, since what create_directory gives depends on the process's umask.
    // A call that tightened existing folders to 0700 would fail the check below.
    fs::permissions(shared, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_TRUE(create_private_folder(shared));
    EXPECT_EQ(fs::status(shared).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
#endif
    write_file(dir.path() / "file", "x");
    EXPECT_FALSE(create_private_folder(dir.path() / "file")) << "a file is no folder";
    EXPECT_FALSE(create_private_folder(dir.path() / "file" / "below"));
}

}  // namespace
}  // namespace lirevo
