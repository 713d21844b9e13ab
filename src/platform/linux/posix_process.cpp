#include "platform/linux/posix_process.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <malloc.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/file_io.hpp"

namespace lirevo {

namespace {

int open_lock_file(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// flock has no timeout, and trying without waiting in a loop starves the waiter when the holder
// takes the lock again at once (the kernel queues only blocked waiters). So a contended lock is
// waited for by a helper thread blocked in flock, on the same open file (flock locks belong to
// it, not to a thread); when the patience runs out the helper is left to let go of the lock
// it may still get, by closing that file, and the next lock opens the file anew.
class FlockFileLock final : public FileLock {
  public:
    explicit FlockFileLock(std::filesystem::path path) : path_(std::move(path)) {}
    ~FlockFileLock() override {
        if (fd_ >= 0) ::close(fd_);
    }

    bool lock(std::chrono::milliseconds patience) override {
        if (fd_ < 0) fd_ = open_lock_file(path_);
        if (fd_ < 0) return false;
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK) return false;
        auto wait = std::make_shared<Wait>();
        wait->fd = fd_;
        try {
            std::thread([wait] {
                int result = 0;
                do {
                    result = ::flock(wait->fd, LOCK_EX);
                } while (result != 0 && errno == EINTR);
                std::lock_guard lock(wait->mutex);
                if (wait->abandoned) {
                    ::close(wait->fd);  // lets go of the lock if it was taken
                    return;
                }
                wait->taken = result == 0;
                wait->finished = true;
                wait->changed.notify_all();
            }).detach();
        } catch (...) {
            return false;
        }
        std::unique_lock lock(wait->mutex);
        if (wait->changed.wait_for(lock, patience, [&] { return wait->finished; }))
            return wait->taken;
        wait->abandoned = true;
        fd_ = -1;  // the helper closes it
        return false;
    }
    void unlock() override {
        if (fd_ >= 0) (void)::flock(fd_, LOCK_UN);
    }

  private:
    struct Wait {
        std::mutex mutex;
        std::condition_variable changed;
        int fd = -1;
        bool finished = false;
        bool taken = false;
        bool abandoned = false;
    };
    std::filesystem::path path_;
    int fd_ = -1;
};

}  // namespace

std::unique_ptr<FileLock> make_file_lock(const std::filesystem::path& lock_file) {
    return std::make_unique<FlockFileLock>(lock_file);
}

namespace linux_backend {
namespace {

constexpr const char* LOCK_NAME = "lirevo.lock";
constexpr const char* SOCKET_NAME = "lirevo.sock";
constexpr const char* RAISE_REQUEST = "raise\n";
constexpr const char* RAISE_ANSWER = "ok\n";

bool socket_address(const std::filesystem::path& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

// Reads up to `limit` bytes until a line feed, waiting at most `timeout_ms` in all.
std::string read_line(int fd, size_t limit, int timeout_ms) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (text.size() < limit && text.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char buffer[64];
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - text.size()));
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

bool write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Blocks of this size or more are mapped from the system for each allocation and unmapped
// when freed, and a heap whose free top is larger than this gives it back at once: glibc's own
// starting values, held fixed. By default glibc raises both after a large mapped block is freed
// (up to 32 MB, and twice that for the top), so that once a read's text or a picture had come
// and gone, every later block up to that size came from the heap of the thread that asked,
// and each heap kept a free top of up to twice that resident; the trim below does not reach
// the tops of the threads' heaps. A read of a million characters left 15 to 30 MB that way.
constexpr int ALLOCATOR_THRESHOLD_BYTES = 128 * 1024;

void fix_allocator_thresholds() {
    (void)mallopt(M_MMAP_THRESHOLD, ALLOCATOR_THRESHOLD_BYTES);
    (void)mallopt(M_TRIM_THRESHOLD, ALLOCATOR_THRESHOLD_BYTES);
}

class PosixProcessControl final : public ProcessControl {
  public:
    explicit PosixProcessControl(std::filesystem::path dir) : dir_(std::move(dir)) {
        fix_allocator_thresholds();
    }

    // glibc keeps what is freed in the heap of the thread that freed it (one arena per thread
    // at a time, up to eight per core) until something there is allocated again; this hands
    // back the free pages inside every heap.
    void release_free_memory() override { malloc_trim(0); }

    Claim claim_single_instance(std::string& error) override {
        (void)create_private_folder(dir_);  // the user's alone, as the settings store makes it
        // Kept open (and locked) until the process ends; never inherited by the web processes.
        lock_fd_ = open_lock_file(dir_ / LOCK_NAME);
        if (lock_fd_ < 0) {
            error = errno_text(("cannot open " + (dir_ / LOCK_NAME).string()).c_str());
            return Claim::failed;
        }
        if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) return Claim::already_running;
            error = errno_text("flock");
            return Claim::failed;
        }
        // Only the lock's holder touches the socket's name, so removing a stale one is safe.
        (void)listen_for_raises(error);  // without it the copy runs but cannot be raised
        return Claim::first;
    }

    bool raise_running_instance() override {
        sockaddr_un address{};
        if (!socket_address(dir_ / SOCKET_NAME, address)) return false;
        // The running copy may hold the lock but not listen yet: try for a little while.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (true) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) return false;
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                const bool ok =
                    write_all(fd, RAISE_REQUEST) && read_line(fd, 16, 3000) == RAISE_ANSWER;
                ::close(fd);
                return ok;
            }
            ::close(fd);
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    void on_raise_request(std::function<void()> on_raise) override {
        std::lock_guard lock(mutex_);
        on_raise_ = std::move(on_raise);
    }

    void on_end_request(std::function<void()> on_end) override {
        {
            std::lock_guard lock(mutex_);
            on_end_ = std::move(on_end);
        }
        if (signals_installed_) return;
        signals_installed_ = true;
        // GLib turns the signal into an event of the main loop: the handler runs there, not
        // inside the signal handler.
        for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, on_signal, this);
    }

  private:
    static gboolean on_signal(gpointer data) {
        auto* self = static_cast<PosixProcessControl*>(data);
        std::function<void()> handler;
        {
            std::lock_guard lock(self->mutex_);
            handler = self->on_end_;
        }
        if (handler) {
            try {
                handler();
            } catch (...) {
            }
        }
        return G_SOURCE_CONTINUE;
    }

    bool listen_for_raises(std::string& error) {
        const std::filesystem::path path = dir_ / SOCKET_NAME;
        sockaddr_un address{};
        if (!socket_address(path, address)) {
            error = "socket path too long: " + path.string();
            return false;
        }
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            error = errno_text("socket");
            return false;
        }
        ::unlink(path.c_str());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0) {
            error = errno_text(("cannot listen on " + path.string()).c_str());
            ::close(fd);
            return false;
        }
        // A background thread the process does not wait for.
        std::thread([this, fd] { serve(fd); }).detach();
        return true;
    }

    // One caller of the socket: what it sent so far and until when it may finish its line.
    struct Caller {
        int fd = -1;
        std::chrono::steady_clock::time_point deadline;
        std::string line;
    };

    // Reads what the caller has sent without waiting. True when it is done with (its line is
    // complete and answered, it hung up, or it sent too much): its connection is to be closed.
    bool take_input(Caller& caller) {
        char buffer[64];
        while (true) {
            const ssize_t n = ::recv(caller.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
            if (n == 0) return true;
            caller.line.append(buffer, static_cast<size_t>(n));
            if (caller.line.find('\n') != std::string::npos) {
                if (caller.line == RAISE_REQUEST) answer_raise(caller.fd);
                return true;
            }
            if (caller.line.size() >= std::strlen(RAISE_REQUEST)) return true;
        }
    }

    void answer_raise(int fd) {
        std::function<void()> handler;
        {
            std::lock_guard lock(mutex_);
            handler = on_raise_;
        }
        if (handler) {
            try {
                handler();
            } catch (...) {
            }
        }
        (void)write_all(fd, RAISE_ANSWER);
    }

    // Every caller is served at once by this one thread: a caller that stays silent holds only
    // its own place, until its deadline, and never keeps the others waiting; a flood of them
    // holds at most RAISE_CLIENTS_MAX descriptors, the longest-waiting given up first.
    void serve(int listen_fd) {
        std::vector<Caller> callers;  // oldest first
        std::vector<pollfd> watched;
        while (true) {
            const auto now = std::chrono::steady_clock::now();
            std::erase_if(callers, [&](const Caller& caller) {
                if (caller.deadline > now) return false;
                ::close(caller.fd);
                return true;
            });
            int timeout = -1;
            if (!callers.empty()) {
                timeout = static_cast<int>(
                    std::chrono::ceil<std::chrono::milliseconds>(callers.front().deadline - now)
                        .count());
            }
            watched.assign(1, pollfd{listen_fd, POLLIN, 0});
            for (const Caller& caller : callers) watched.push_back(pollfd{caller.fd, POLLIN, 0});
            if (::poll(watched.data(), watched.size(), timeout) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Callers that spoke are served before new ones are let in.
            std::vector<Caller> kept;
            for (size_t i = 0; i < callers.size(); ++i) {
                if (watched[i + 1].revents != 0 && take_input(callers[i])) {
                    ::close(callers[i].fd);
                } else {
                    kept.push_back(std::move(callers[i]));
                }
            }
            callers = std::move(kept);
            if ((watched[0].revents & POLLIN) != 0 && !accept_callers(listen_fd, callers)) return;
        }
    }

    // Takes the waiting connections, at most RAISE_CLIENTS_MAX at a time so that a flood of
    // them never keeps the callers already in from being served. A caller that already sent
    // its line is served at once; the others join `callers`. False when the socket failed.
    bool accept_callers(int listen_fd, std::vector<Caller>& callers) {
        for (int taken = 0; taken < RAISE_CLIENTS_MAX; ++taken) {
            const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
                // Out of descriptors or memory: the connection stays queued; a pause instead
                // of a busy loop on the socket that stays readable.
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    return true;
                }
                return false;
            }
            ucred peer{};
            socklen_t size = sizeof peer;
            const bool own_user = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
                                  peer.uid == ::getuid();
            Caller caller{fd,
                          std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(RAISE_CLIENT_PATIENCE_MS),
                          {}};
            if (!own_user || take_input(caller)) {
                ::close(fd);
                continue;
            }
            if (callers.size() >= static_cast<size_t>(RAISE_CLIENTS_MAX)) {
                ::close(callers.front().fd);
                callers.erase(callers.begin());
            }
            callers.push_back(std::move(caller));
        }
        return true;
    }

    std::filesystem::path dir_;
    int lock_fd_ = -1;
    bool signals_installed_ = false;
    std::mutex mutex_;
    std::function<void()> on_raise_;
    std::function<void()> on_end_;
};

}  // namespace

std::unique_ptr<ProcessControl> make_posix_process_control(std::filesystem::path dir) {
    return std::make_unique<PosixProcessControl>(std::move(dir));
}

}  // namespace linux_backend
}  // namespace lirevo
