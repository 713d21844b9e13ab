#pragma once
// Helpers of the tests and benchmarks that run inside the private X session (scripts/xsession):
// the platform with settings of the program's own, shell commands, waiting for a condition,
// and a gedit of their own.

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/settings_store.hpp"
#include "platform/api/desktop.hpp"
#include "platform/api/platform.hpp"
#include "test_support.hpp"

extern char** environ;

namespace lirevo::testing {

// The settings file and the log go to a folder of the program's own, set up on first use.
inline TempDir& own_settings_dir() {
    static TempDir dir;
    static bool configured = [] {
        configure_persistence(dir.path(), nullptr, {});
        return true;
    }();
    (void)configured;
    return dir;
}

// The real platform, made once, after own_settings_dir.
inline Platform& platform_with_own_settings() {
    own_settings_dir();
    static Platform p = make_platform();
    return p;
}

inline int run(const std::string& command) { return std::system(command.c_str()); }

// What the command wrote to its standard output, trailing line breaks and blanks removed.
inline std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// Asks the condition every 20 ms until it holds or the limit has passed; its last answer.
template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// Activates the window with xdotool and waits until the desktop reports it in the foreground.
inline bool activate(WindowHandle window, Desktop& desktop) {
    const std::string id = std::to_string(window);
    return eventually(
               [&] { return run("xdotool windowactivate --sync " + id + " 2>/dev/null") == 0; }) &&
           eventually([&] { return desktop.foreground_window() == window; });
}

// A standalone gedit showing `text` from the file `file_name` in a folder of its own, killed
// when the object goes. `window` is its first visible window, 0 when none came within 20 s
// (or gedit did not start: `started()`).
class GeditProcess {
  public:
    GeditProcess(const std::string& text, const std::string& file_name) {
        const std::string path = (folder_.path() / file_name).string();
        {
            std::ofstream out(path, std::ios::binary);
            out << text;
        }
        std::vector<std::string> args = {"gedit", "--standalone", path};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        started_ = posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) == 0;
        if (!started_) return;
        eventually(
            [&] {
                auto id = output_of("xdotool search --onlyvisible --pid " + std::to_string(pid_) +
                                    " 2>/dev/null | head -n 1");
                if (!id.empty()) window = std::stoul(id);
                return window != 0;
            },
            std::chrono::seconds(20));
    }
    ~GeditProcess() {
        if (!started_) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    GeditProcess(const GeditProcess&) = delete;
    GeditProcess& operator=(const GeditProcess&) = delete;

    bool started() const { return started_; }
    pid_t pid() const { return pid_; }
    unsigned long window = 0;

  private:
    TempDir folder_;
    pid_t pid_ = 0;
    bool started_ = false;
};

}  // namespace lirevo::testing
