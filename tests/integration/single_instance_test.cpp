// The user's one running copy and a second start: the second start reaches the first over its
// socket however many other connections lie open there, saying nothing or half a request.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/posix_process.hpp"
#include "test_support.hpp"

namespace lirevo::linux_backend {
namespace {

using testing::TempDir;

// Opens a connection to the running copy's socket without waiting for it to be taken, and
// sends `said`. -1 when the connection could not even be queued.
int open_caller(const std::filesystem::path& socket_path, const std::string& said) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    if (!said.empty()) (void)::send(fd, said.data(), said.size(), MSG_NOSIGNAL);
    return fd;
}

// Whether the running copy has hung up on `fd`, waiting at most `wait_ms` for it.
bool hung_up(int fd, int wait_ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) <= 0) return false;
    char byte = 0;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    // A peer that closes with unread data in its queue resets the connection.
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

struct Case {
    const char* what;
    int callers;       // connections opened before the second start
    std::string said;  // what each of them sends, before falling silent
};

TEST(SingleInstance, ASecondStartReachesTheFirstPastCallersThatSaidNothing) {
    const Case cases[] = {
        {"no other caller", 0, ""},
        {"six silent callers", 6, ""},
        {"sixty silent callers", 60, ""},
        {"six callers with half a request", 6, "rai"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // The first copy's serving thread lives as long as the process, as in the program:
        // its control is never destroyed.
        ProcessControl* first = make_posix_process_control(dir.path()).release();
        std::string error;
        ASSERT_EQ(first->claim_single_instance(error), ProcessControl::Claim::first) << error;
        ASSERT_EQ(error, "");
        auto raised = std::make_shared<std::atomic<int>>(0);
        first->on_raise_request([raised] { ++*raised; });

        std::vector<int> callers;
        for (int i = 0; i < c.callers; ++i) {
            const int fd = open_caller(dir.path() / "lirevo.sock", c.said);
            if (fd >= 0) callers.push_back(fd);
        }
        EXPECT_EQ(callers.size(), static_cast<size_t>(c.callers)) << "connections refused";

        auto second = make_posix_process_control(dir.path());
        ASSERT_EQ(second->claim_single_instance(error), ProcessControl::Claim::already_running);
        EXPECT_TRUE(second->raise_running_instance()) << "the toolbar could not be reached";
        EXPECT_EQ(raised->load(), 1);

        // Connections are taken in the order they came, so every earlier caller has been
        // taken by now, and all but the newest few have been let go to make room.
        int let_go = 0;
        for (int fd : callers) let_go += hung_up(fd, 0) ? 1 : 0;
        EXPECT_GE(let_go, c.callers - RAISE_CLIENTS_MAX) << "callers held beyond the cap";
        // The rest are let go when their own time is up.
        for (int fd : callers) {
            EXPECT_TRUE(hung_up(fd, RAISE_CLIENT_PATIENCE_MS + 5000)) << "a caller held for ever";
            ::close(fd);
        }
    }
}

TEST(SingleInstance, ACallerThatSendsSomethingElseIsNotAnsweredAndRaisesNothing) {
    TempDir dir;
    ProcessControl* first = make_posix_process_control(dir.path()).release();
    std::string error;
    ASSERT_EQ(first->claim_single_instance(error), ProcessControl::Claim::first) << error;
    auto raised = std::make_shared<std::atomic<int>>(0);
    first->on_raise_request([raised] { ++*raised; });
    for (const std::string said : {"hello\n", "raise raise raise\n", "raise"}) {
        SCOPED_TRACE(said);
        const int fd = open_caller(dir.path() / "lirevo.sock", said);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(hung_up(fd, RAISE_CLIENT_PATIENCE_MS + 5000));
        ::close(fd);
    }
    EXPECT_EQ(raised->load(), 0);
    auto second = make_posix_process_control(dir.path());
    ASSERT_EQ(second->claim_single_instance(error), ProcessControl::Claim::already_running);
    EXPECT_TRUE(second->raise_running_instance());
    EXPECT_EQ(raised->load(), 1);
}

TEST(SingleInstance, AFolderTheClaimMakesIsTheUsersAlone) {
    TempDir dir;
    const mode_t saved = ::umask(022);
    ProcessControl* first = make_posix_process_control(dir.path() / "made").release();
    std::string error;
    EXPECT_EQ(first->claim_single_instance(error), ProcessControl::Claim::first) << error;
    ::umask(saved);
    EXPECT_EQ(
        std::filesystem::status(dir.path() / "made").permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_all);
}

}  // namespace
}  // namespace lirevo::linux_backend
