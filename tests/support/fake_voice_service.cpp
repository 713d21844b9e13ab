#include "fake_voice_service.hpp"

#include <expat.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cerrno>
#include <condition_variable>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include "platform/linux/openssl_digest.hpp"
#include "speech/online_voice_protocol.hpp"
#include "test_support.hpp"

// Handed to both spawn calls, so child programs inherit this process's environment, PATH included.
extern char** environ;

namespace lirevo::testing {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
namespace vp = voice_protocol;
using tcp = asio::ip::tcp;

// The service's addresses, written out from the protocol's description on its own (not taken
// from the client's constants), so that a wrong constant in the client shows here.
constexpr std::string_view SYNTHESIS_PATH = "/consumer/speech/synthesize/readaloud/edge/v1";
constexpr std::string_view VOICE_LIST_PATH = "/consumer/speech/synthesize/readaloud/voices/list";
// Needs a sign, one to three digits and a percent sign: "+50%" matches, "50%" and "+5.5%" do not.
// audio_for() speaks at normal speed when a rate does not match.
const std::regex RATE("[+-][0-9]{1,3}%");
// Captures the locale and the rest of the name, which short_voice_name() joins again with a dash.
const std::regex LONG_VOICE("Microsoft Server Speech Text to Speech Voice \\(([^,]+), ([^)]+)\\)");

// The largest share of MP3 data in one binary message. It also sets how finely faults and word
// boundaries can be placed within an answer.
constexpr std::size_t AUDIO_PIECE_BYTES = 4096;
// Offsets and durations on the wire count ticks of 100 nanoseconds, so 1.5 seconds is 15000000.
constexpr std::int64_t TICKS_PER_SECOND = 10000000;

std::int64_t real_unix_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Runs a program without a shell, its output discarded; true when it exited with 0.
bool run_program(const std::vector<std::string>& argv) {
    // The spawn call wants an array of non-const pointers ended by a null one. The pointers borrow
    // from argv, which outlives the call.
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // The "p" form searches PATH, so callers pass bare names such as "lame".
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // A program that cannot be started gives false here, or, where the failure shows up only in
    // the child, through its non-zero exit status below.
    if (rc != 0) return false;
    int status = 0;
    // A signal may interrupt the wait. Trying again keeps the child from being left unreaped and
    // its result from being lost.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    // A program killed by a signal has no exit status and so counts as failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Builds the number from its lowest byte up: the bytes 44 AC (hex) with width 2 give AC44, which
// is 44100. The caller must make sure that pos + width lies within the string, and width may be at
// most 4.
std::uint32_t little_endian(const std::string& bytes, std::size_t pos, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value |= std::uint32_t(static_cast<unsigned char>(bytes[pos + i])) << (8 * i);
    }
    return value;
}

// The length of a PCM WAV file's sound, in seconds.
double wav_seconds(const std::string& wav) {
    // Anything without the 12-byte RIFF/WAVE header has length 0; this check also makes the
    // compares below it meaningful for short input.
    if (wav.size() < 12 || wav.compare(0, 4, "RIFF") != 0 || wav.compare(8, 4, "WAVE") != 0) {
        return 0;
    }
    std::uint32_t rate = 0, channels = 0, bits = 0;
    std::size_t pos = 12;
    // Walks the chunks, each an id of 4 bytes and a size of 4 bytes followed by its content.
    // Unknown chunks are stepped over, so extra ones before the sound do no harm.
    while (pos + 8 <= wav.size()) {
        const std::string id = wav.substr(pos, 4);
        const std::size_t size = little_endian(wav, pos + 4, 4);
        const std::size_t start = pos + 8;
        if (id == "fmt " && size >= 16 && start + 16 <= wav.size()) {
            channels = little_endian(wav, start + 2, 2);
            rate = little_endian(wav, start + 4, 4);
            bits = little_endian(wav, start + 14, 2);
        } else if (id == "data") {
            // The format chunk has to come before the data chunk. If it did not, the frame size or
            // rate is still 0, and returning here avoids a division by zero.
            const std::size_t frame = std::size_t(channels) * (bits / 8);
            if (rate == 0 || frame == 0) return 0;
            // The header's size may be larger than what the file holds, so the bytes really
            // present set the limit. With 44100 bytes of 16-bit mono at 22050 Hz there are 22050
            // frames, or 1.0 second.
            const std::size_t bytes = std::min(size, wav.size() - start);
            return double(bytes / frame) / rate;
        }
        // Chunks start at even positions: a chunk of odd size is followed by one padding byte that
        // its size does not count.
        pos = start + size + (size & 1);
    }
    return 0;
}

// Names from expat's namespace processing are "URI NAME" or "NAME": the local part.
std::string_view local_name(const XML_Char* name) {
    const std::string_view full(name);
    const std::size_t space = full.rfind(' ');
    return space == std::string_view::npos ? full : full.substr(space + 1);
}

// Collects what the fake needs from an SSML document while expat calls the three static handlers,
// each getting this object through the user data pointer. Elements are matched by local name,
// whatever their namespace.
struct SsmlReader {
    int depth = 0;
    int voice_depth = 0;  // how many voice elements are open
    bool root_is_speak = false;
    bool has_voice = false;
    bool has_prosody = false;
    FakeSsml ssml;

    static void on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
        auto& self = *static_cast<SsmlReader*>(data);
        const std::string_view element = local_name(name);
        // Depth is 0 only when the root element opens, so this judges the root and leaves the
        // result alone for elements inside it.
        if (self.depth++ == 0) self.root_is_speak = element == "speak";
        const auto attribute = [&](std::string_view wanted) -> const XML_Char* {
            // Expat passes attributes as a flat list of name, value, name, value, ended by a null
            // pointer, hence the step of two.
            for (const XML_Char** a = attributes; *a != nullptr; a += 2) {
                if (local_name(a[0]) == wanted) return a[1];
            }
            return nullptr;
        };
        if (element == "voice") {
            ++self.voice_depth;
            const XML_Char* voice = attribute("name");
            // The first voice element with a non-empty name decides the voice. Later ones still
            // count for voice_depth, so their text is collected too.
            if (!self.has_voice && voice != nullptr && *voice != '\0') {
                self.has_voice = true;
                self.ssml.voice = voice;
            }
        } else if (element == "prosody" && !self.has_prosody) {
            // Set even when the element has no rate, so a second prosody element cannot supply
            // one; ssml.rate then keeps its default.
            self.has_prosody = true;
            const XML_Char* rate = attribute("rate");
            if (rate != nullptr) self.ssml.rate = rate;
        }
    }
    static void on_end(void* data, const XML_Char* name) {
        auto& self = *static_cast<SsmlReader*>(data);
        --self.depth;
        if (local_name(name) == "voice") --self.voice_depth;
    }
    static void on_text(void* data, const XML_Char* text, int length) {
        auto& self = *static_cast<SsmlReader*>(data);
        // Expat may deliver one run of text in several calls, so pieces are appended. Text outside
        // a voice element is not spoken and is left out.
        if (self.voice_depth > 0) self.ssml.text.append(text, std::size_t(length));
    }
};

// Turns "%20" into a space and leaves "+" as it stands. A percent sign with fewer than two
// characters after it is kept literally; one followed by something that is not hexadecimal makes
// std::stoi throw, which query_of() handles.
std::string percent_decode(std::string_view text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            result += char(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            result += text[i];
        }
    }
    return result;
}

// Splits the part after "?" into decoded names and values. From "/p?a=1&b&c=%20" come a with "1"
// and c with a space; b has no "=" and is skipped. Names keep their case, and when one is repeated
// the last value stays.
std::map<std::string, std::string> query_of(std::string_view target) {
    std::map<std::string, std::string> query;
    const std::size_t mark = target.find('?');
    if (mark == std::string_view::npos) return query;
    std::string_view rest = target.substr(mark + 1);
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
        const std::size_t eq = pair.find('=');
        if (eq == std::string_view::npos) continue;
        try {
            // Both halves are decoded before anything is stored under the name; a pair that cannot
            // be decoded is dropped without losing the others.
            query[percent_decode(pair.substr(0, eq))] = percent_decode(pair.substr(eq + 1));
        } catch (const std::exception&) {
        }
    }
    return query;
}

// Copies the request into plain types that outlive the connection. The headers stay a list in the
// order received, so repeated fields remain visible to a test.
FakeHttpRequest record(const http::request<http::string_body>& request) {
    FakeHttpRequest seen;
    const std::string target(request.target());
    seen.path = target.substr(0, target.find('?'));
    seen.query = query_of(target);
    for (const auto& field : request) {
        seen.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    return seen;
}

FakeHeaders headers_of(const vp::VoiceMessage& message) {
    return FakeHeaders(message.headers.begin(), message.headers.end());
}

// Word texts go out XML-escaped, the way the service sends them.
std::string xml_escape(std::string_view text) {
    std::string result;
    for (char c : text) {
        switch (c) {
            case '&':
                result += "&amp;";
                break;
            case '<':
                result += "&lt;";
                break;
            case '>':
                result += "&gt;";
                break;
            case '"':
                result += "&quot;";
                break;
            case '\'':
                result += "&apos;";
                break;
            default:
                result += c;
        }
    }
    return result;
}

// What the setters can change, guarded by Impl::mutex. Workers take a copy through snapshot() and
// decide from that, so no lock is held while they write to a client.
struct Settings {
    bool refuse = false;
    std::chrono::seconds clock_offset{0};
    std::optional<int> close_after;
    FakeVoiceStall stall = FakeVoiceStall::none;
    FakeVoiceGarbage garbage = FakeVoiceGarbage::none;
    bool word_boundaries = true;
    std::chrono::milliseconds latency{0};
    std::optional<FakeVoiceFaults> faults;
    int voice_list_status = 200;
    std::string voice_list_body = default_voice_list_json();
};

// What one connection of the random fault mode does.
struct FaultPlan {
    enum class Kind { none, drop, stall, garbage } kind = Kind::none;
    bool at_accept = false;  // before the TLS handshake and the upgrade
    double where = 0;        // the point within the audio pieces, 0 to 1
    bool abrupt = false;     // a drop without a close frame
    int garbage = 0;         // 0 to 2: FakeVoiceGarbage's kinds; 3: random bytes
    std::uint32_t bytes_seed = 0;
};

// The plan of the connection this thread serves.
thread_local FaultPlan connection_plan;

// Why check_request() turned a request down. The reason serves twice: as the response's body and
// as last_rejection().
struct Refusal {
    unsigned status;
    std::string reason;
};

std::vector<std::pair<std::string, std::string>> json_headers(const std::string& request_id,
                                                              std::string_view path) {
    return {{"X-RequestId", request_id},
            {"Content-Type", "application/json; charset=utf-8"},
            {"Path", std::string(path)}};
}

std::string word_boundary_json(const std::string& word, std::int64_t offset,
                               std::int64_t duration) {
    // Length counts the bytes of the word before escaping: "AT&T" goes out as "AT&amp;T" with
    // Length 4. The ordered JSON type keeps the fields in the order written here.
    nlohmann::ordered_json entry = {
        {"Type", "WordBoundary"},
        {"Data",
         {{"Offset", offset},
          {"Duration", duration},
          {"text", {{"Text", xml_escape(word)}, {"Length", word.size()}, {"BoxType", "Word"}}}}}};
    return nlohmann::ordered_json{{"Metadata", {entry}}}.dump();
}

// The short name of a voice given either way the service accepts.
std::string short_voice_name(const std::string& voice) {
    std::smatch match;
    // "Microsoft Server Speech Text to Speech Voice (en-US, AriaNeural)" becomes
    // "en-US-AriaNeural". Any other text is returned unchanged and is then looked up as a short
    // name.
    if (std::regex_match(voice, match, LONG_VOICE)) return match[1].str() + "-" + match[2].str();
    return voice;
}

}  // namespace

// The server's state and threads. The options, the certificate and the port are set in start()
// before the accept thread exists and are only read afterwards; what changes later, apart from the
// worker list, is under the mutex. The io_context is declared before the acceptor because the
// acceptor uses it and must be destroyed first.
struct FakeVoiceService::Impl {
    FakeVoiceServiceOptions options;
    TempDir dir;
    std::filesystem::path cert_file;
    std::optional<ssl::context> tls;
    asio::io_context ioc;
    tcp::acceptor acceptor{ioc};
    unsigned short port = 0;

    mutable std::mutex mutex;
    std::condition_variable stop_cv;
    bool stopping = false;
    Settings settings;
    // Descriptors of connections now being served. stop() shuts them down to wake workers that are
    // blocked in a read or write.
    std::set<int> open_sockets;
    int upgrade_requests = 0;
    int syntheses = 0;
    int voice_list_requests = 0;
    std::optional<FakeVoiceRequest> last_request;
    std::optional<FakeHttpRequest> last_voice_list_request;
    std::string last_rejection;
    // Present only while random faults are on. All connections draw from this one generator, so
    // the order in which they arrive decides which plan each gets.
    std::optional<std::mt19937> fault_random;
    FakeVoiceFaultCounts fault_counts;

    struct Worker {
        std::thread thread;
        // Set by the worker as its last act, so the accept loop can tell which threads can be
        // joined without waiting on a client.
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::list<Worker> workers;  // the accept thread's, then the destructor's
    std::thread accept_thread;

    Settings snapshot() const {
        std::lock_guard lock(mutex);
        return settings;
    }
    void reject(std::string reason) {
        std::lock_guard lock(mutex);
        last_rejection = std::move(reason);
    }
    std::int64_t service_time() const {
        return real_unix_seconds() + snapshot().clock_offset.count();
    }
    // Waits until the service stops or the time has passed; false when it stopped.
    bool pause(std::chrono::milliseconds duration) {
        std::unique_lock lock(mutex);
        // wait_for() returns the predicate's value, which is true only when the service is
        // stopping; the negation makes true mean that the full time has passed.
        return !stop_cv.wait_for(lock, duration, [this] { return stopping; });
    }
    void wait_until_stopped() {
        std::unique_lock lock(mutex);
        stop_cv.wait(lock, [this] { return stopping; });
    }

    FaultPlan draw_plan() {
        std::lock_guard lock(mutex);
        // The default plan has kind none, so a connection runs without a fault while the mode is
        // off, and nothing is counted.
        if (!settings.faults || !fault_random) return {};
        const FakeVoiceFaults& faults = *settings.faults;
        std::mt19937& random = *fault_random;
        // Drawn for each served connection, before it is known what the client wants. A voice list
        // request therefore uses up a draw and shows in the counts as well.
        ++fault_counts.connections;
        FaultPlan plan;
        // One roll is cut into bands. With 10 percent drops, 5 stalls and 5 garbage, rolls 0 to 9
        // drop, 10 to 14 stall, 15 to 19 send garbage and 20 to 99 do nothing.
        const int roll = std::uniform_int_distribution<int>(0, 99)(random);
        if (roll < faults.drop_percent) {
            plan.kind = FaultPlan::Kind::drop;
            ++fault_counts.drops;
        } else if (roll < faults.drop_percent + faults.stall_percent) {
            plan.kind = FaultPlan::Kind::stall;
            ++fault_counts.stalls;
        } else if (roll < faults.drop_percent + faults.stall_percent + faults.garbage_percent) {
            plan.kind = FaultPlan::Kind::garbage;
            ++fault_counts.garbage;
        } else {
            return plan;
        }
        // One drop or stall in five happens before the handshake. Garbage is left out because it
        // needs an open websocket to travel on. Adding or moving a draw in this function changes
        // what a given seed produces.
        plan.at_accept = plan.kind != FaultPlan::Kind::garbage &&
                         std::uniform_int_distribution<int>(0, 4)(random) == 0;
        plan.where = std::uniform_real_distribution<double>(0, 1)(random);
        plan.abrupt = std::uniform_int_distribution<int>(0, 1)(random) == 1;
        plan.garbage = std::uniform_int_distribution<int>(0, 3)(random);
        plan.bytes_seed = static_cast<std::uint32_t>(random());
        return plan;
    }

    // Reads the raw socket until the client goes (or the service stops and shuts it).
    static void wait_for_client_to_leave(tcp::socket& socket) {
        char sink[512];
        beast::error_code ec;
        while (!ec) socket.read_some(asio::buffer(sink), ec);
    }

    void make_certificate() {
        std::string alt_names;
        for (const std::string& name : options.certificate_names) {
            beast::error_code not_ip;
            asio::ip::make_address(name, not_ip);
            if (!alt_names.empty()) alt_names += ',';
            alt_names += (not_ip ? "DNS:" : "IP:") + name;
        }
        const std::string common_name =
            options.certificate_names.empty() ? "localhost" : options.certificate_names.front();
        cert_file = dir / "cert.pem";
        const std::filesystem::path key_file = dir / "key.pem";
        // Self-signed, so the same file serves as the server's certificate and as the authority a
        // client trusts through ca_file(). The key is written without a passphrase, which lets the
        // TLS context load it without asking for one.
        std::vector<std::string> argv = {"openssl",
                                         "req",
                                         "-x509",
                                         "-newkey",
                                         "ec",
                                         "-pkeyopt",
                                         "ec_paramgen_curve:prime256v1",
                                         "-nodes",
                                         "-keyout",
                                         key_file.string(),
                                         "-out",
                                         cert_file.string(),
                                         "-days",
                                         "2",
                                         "-subj",
                                         "/CN=" + common_name};
        if (!alt_names.empty()) {
            argv.push_back("-addext");
            argv.push_back("subjectAltName=" + alt_names);
        }
        if (!run_program(argv)) throw std::runtime_error("openssl could not make a certificate");
        // Built once and then shared by all workers, each of which makes its own stream from it.
        tls.emplace(ssl::context::tls_server);
        tls->use_certificate_chain_file(cert_file.string());
        tls->use_private_key_file(key_file.string(), ssl::context::pem);
    }

    // Each step relies on the one before: the certificate must be ready before a client can
    // connect, and the thread starts last because it reads what the other steps set up. A failing
    // step throws with no thread running.
    void start() {
        if (options.tls) make_certificate();
        const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), options.port);
        acceptor.open(endpoint.protocol());
        acceptor.set_option(asio::socket_base::reuse_address(true));
        acceptor.bind(endpoint);
        acceptor.listen(asio::socket_base::max_listen_connections);
        // With port 0 in the options the system picks a free port, so the real number is read back
        // from the socket.
        port = acceptor.local_endpoint().port();
        accept_thread = std::thread([this] { accept_loop(); });
    }

    void stop() {
        {
            // The flag and the shutdowns share one lock with the registration in
            // serve_connection(). A connection is thus either already listed and gets shut here,
            // or finds the flag set and leaves at once.
            std::lock_guard lock(mutex);
            stopping = true;
            for (int fd : open_sockets) ::shutdown(fd, SHUT_RDWR);
        }
        // Wakes the workers that sleep in pause() or wait_until_stopped(), which a socket shutdown
        // alone would not reach.
        stop_cv.notify_all();
        ::shutdown(acceptor.native_handle(), SHUT_RDWR);
        // The accept thread must be gone before the worker list is touched, since that thread adds
        // and removes entries without a lock.
        if (accept_thread.joinable()) accept_thread.join();
        for (Worker& worker : workers) worker.thread.join();
        workers.clear();
        beast::error_code ignored;
        acceptor.close(ignored);
    }

    void accept_loop() {
        for (;;) {
            tcp::socket socket(ioc);
            beast::error_code ec;
            acceptor.accept(socket, ec);
            {
                // Checked before the accept error, because stop() shuts the listening socket and
                // so makes accept return, possibly with an error that would otherwise lead to
                // another round.
                std::lock_guard lock(mutex);
                if (stopping) return;
            }
            for (auto it = workers.begin(); it != workers.end();) {
                // Finished workers are cleared away whenever accept returns, so a long test run
                // does not pile up threads. The flag is already set, so the join takes hardly any
                // time.
                if (it->done->load()) {
                    it->thread.join();
                    it = workers.erase(it);
                } else {
                    ++it;
                }
            }
            if (ec) {
                // An error such as running out of descriptors can repeat at once; the short sleep
                // keeps the loop from spinning.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            // Small messages such as word boundaries are sent right away instead of being held
            // back to be joined with later ones.
            socket.set_option(tcp::no_delay(true), ec);
            auto done = std::make_shared<std::atomic<bool>>(false);
            workers.push_back({std::thread([this, s = std::move(socket), done]() mutable {
                                   serve_connection(std::move(s));
                                   done->store(true);
                               }),
                               done});
        }
    }

    void serve_connection(tcp::socket socket) {
        // Taken before the socket may move into the TLS stream. The descriptor stays the same
        // there, so the entry in open_sockets remains right.
        const int fd = socket.native_handle();
        {
            std::lock_guard lock(mutex);
            if (stopping) return;
            open_sockets.insert(fd);
        }
        // Forgotten before the socket closes, so that stop() never shuts a reused descriptor.
        const auto forget = [&] {
            std::lock_guard lock(mutex);
            open_sockets.erase(fd);
        };
        connection_plan = draw_plan();
        try {
            if (connection_plan.at_accept) {
                // Dropped or stalled before the handshake: the client sees a connection that
                // closes at once or never answers.
                if (connection_plan.kind == FaultPlan::Kind::stall) {
                    // A plan of kind drop does nothing here and falls through to the shutdown and
                    // close at the end. A stall holds the connection until the client gives up.
                    wait_for_client_to_leave(socket);
                }
            } else if (snapshot().stall == FakeVoiceStall::before_answer) {
                // Comes before the TLS handshake, so a client connects but receives no byte at
                // all. stop() ends the wait.
                wait_until_stopped();
            } else if (tls) {
                ssl::stream<tcp::socket> stream(std::move(socket), *tls);
                // Caught here rather than outside, so that forget() runs while the stream still
                // owns the open descriptor.
                try {
                    stream.handshake(ssl::stream_base::server);
                    serve(stream);
                } catch (const std::exception&) {
                }
                forget();
                return;  // the stream closes its socket
            } else {
                serve(socket);
            }
        } catch (const std::exception&) {
            // The client went away or sent something unreadable; nothing to answer.
        }
        forget();
        beast::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }

    template <class Stream>
    void respond(Stream& stream, const http::request<http::string_body>& request, unsigned status,
                 const std::string& body, const char* content_type = "text/plain") {
        // Used for the answers that stay plain HTTP: the voice list, refusals and the 404.
        http::response<http::string_body> response{http::int_to_status(status), request.version()};
        response.set(http::field::content_type, content_type);
        // The date follows the shifted clock that check_request() uses, so a client refused
        // because of its clock can work out the difference from the response.
        response.set(http::field::date, vp::http_date(service_time()));
        // serve() reads one request per connection and then returns, so the client is told not to
        // send another.
        response.keep_alive(false);
        response.body() = body;
        response.prepare_payload();
        http::write(stream, response);
    }

    // What decides whether the service answers a request: the token and the access token for
    // its clock (this five minutes or the last). Every other part of the request's form is
    // taken as it comes.
    std::optional<Refusal> check_request(const FakeHttpRequest& request, const char* token_param) {
        // The checks go from the general to the particular: refusing everything, then the client
        // token, then the value that depends on the time. The first that fails gives the reason.
        const Settings now = snapshot();
        if (now.refuse) return Refusal{403, "refusing every request"};
        const auto param = [&](const char* name) {
            const auto it = request.query.find(name);
            return it == request.query.end() ? std::string() : it->second;
        };
        // The caller names the parameter because the two addresses spell it differently, and the
        // query map is case-sensitive.
        if (param(token_param) != options.trusted_client_token) {
            return Refusal{403, "wrong trusted client token"};
        }
        const std::int64_t time = real_unix_seconds() + now.clock_offset.count();
        const std::string gec = param("Sec-MS-GEC");
        static const auto digest = linux_backend::make_openssl_digest();
        // Also accepting the value for 300 seconds earlier keeps a client from failing when a
        // five-minute window ends between its computing the value and this check.
        if (gec != vp::sec_ms_gec(time, options.trusted_client_token, *digest) &&
            gec != vp::sec_ms_gec(time - 300, options.trusted_client_token, *digest)) {
            return Refusal{403, "Sec-MS-GEC does not match the time"};
        }
        return std::nullopt;
    }

    // Handles one request and picks one of three ways: the voice list, a 404, or an upgrade
    // followed by a synthesis. Stream is either a plain socket or a TLS stream. Read and write
    // errors leave as exceptions, which serve_connection() takes as the end of the connection.
    template <class Stream>
    void serve(Stream& stream) {
        beast::flat_buffer buffer;
        http::request_parser<http::string_body> parser;
        // A request with a body above 64 KiB makes the read throw, which ends the connection
        // without a response.
        parser.body_limit(64 * 1024);
        http::read(stream, buffer, parser);
        const http::request<http::string_body> request = parser.release();
        const FakeHttpRequest seen = record(request);

        if (seen.path == VOICE_LIST_PATH && request.method() == http::verb::get &&
            !websocket::is_upgrade(request)) {
            {
                // Counted and stored before the check, so refused requests are visible to tests as
                // well.
                std::lock_guard lock(mutex);
                ++voice_list_requests;
                last_voice_list_request = seen;
            }
            if (auto refusal = check_request(seen, "trustedclienttoken")) {
                reject(refusal->reason);
                respond(stream, request, refusal->status, refusal->reason);
                return;
            }
            const Settings now = snapshot();
            // The latency comes after the check: refusals are sent at once, and a service that
            // stops during the pause sends nothing.
            if (now.latency.count() > 0 && !pause(now.latency)) return;
            respond(stream, request, unsigned(now.voice_list_status), now.voice_list_body,
                    "application/json; charset=utf-8");
            return;
        }
        if (seen.path != SYNTHESIS_PATH || !websocket::is_upgrade(request)) {
            respond(stream, request, 404, "not found");
            return;
        }
        // Starts with the upgrade request alone; synthesize() fills in the rest and stores it
        // again as messages arrive.
        FakeVoiceRequest synthesis;
        synthesis.upgrade = seen;
        {
            std::lock_guard lock(mutex);
            ++upgrade_requests;
            last_request = synthesis;
        }
        if (auto refusal = check_request(seen, "TrustedClientToken")) {
            reject(refusal->reason);
            respond(stream, request, refusal->status, refusal->reason);
            return;
        }
        // Borrows the stream by reference, so ownership and closing stay with serve_connection().
        websocket::stream<Stream&> ws(stream);
        // A client message above 1 MiB makes the read fail and ends the connection.
        ws.read_message_max(1u << 20);
        // The upgrade request was already read as ordinary HTTP, so it is passed in here instead
        // of being read again from the socket.
        ws.accept(request);
        synthesize(ws, std::move(synthesis));
    }

    // Gives nothing for a binary message or a text that does not parse, and the caller turns both
    // into a refusal. A client that closes shows up as an exception instead.
    template <class Ws>
    std::optional<vp::VoiceMessage> read_text(Ws& ws, beast::flat_buffer& buffer) {
        // A read appends to the buffer, so what is left of the previous message must be cleared
        // first.
        buffer.clear();
        ws.read(buffer);
        if (!ws.got_text()) return std::nullopt;
        return vp::parse_text_message(beast::buffers_to_string(buffer.data()));
    }

    // The reason goes to last_rejection(); the client itself sees only a close with the policy
    // error code.
    template <class Ws>
    void refuse_message(Ws& ws, const std::string& reason) {
        reject(reason);
        ws.close(websocket::close_reason(websocket::close_code::policy_error));
    }

    // Keeps the connection open after an answer, ignoring what the client still sends. It leaves
    // only by an exception, when the client closes or stop() shuts the socket, so code after a
    // call to it does not run.
    template <class Ws>
    void drain(Ws& ws) {
        beast::flat_buffer buffer;
        for (;;) {
            buffer.clear();
            ws.read(buffer);  // throws when the client closes
        }
    }

    // The frame type is a setting of the stream that stays until changed. Text and binary messages
    // alternate in an answer, so it is set before each write.
    template <class Ws>
    void send_text(Ws& ws, const std::string& message) {
        ws.text(true);
        ws.write(asio::buffer(message));
    }

    template <class Ws>
    void send_binary(Ws& ws, const std::string& message) {
        ws.binary(true);
        ws.write(asio::buffer(message));
    }

    // The fault a connection drew, at its point of the answer.
    template <class Ws>
    void random_fault(Ws& ws, const FaultPlan& plan, const std::string& id) {
        switch (plan.kind) {
            case FaultPlan::Kind::none:
                return;
            case FaultPlan::Kind::drop:
                reject("random drop");
                // Without a close frame the socket closes as the connection's stream goes.
                if (plan.abrupt) throw std::runtime_error("dropped");
                ws.close(websocket::close_code::normal);
                return;
            case FaultPlan::Kind::stall:
                reject("random stall");
                return drain(ws);
            case FaultPlan::Kind::garbage:
                reject("random garbage");
                // Values 0 to 2 send the same messages as set_garbage(), and 3 sends random bytes.
                if (plan.garbage == 0) {
                    send_binary(ws, std::string("\x7F\xFFPath:audio", 12));
                } else if (plan.garbage == 1) {
                    send_text(ws, "Path:turn.end but no empty line");
                } else if (plan.garbage == 2) {
                    send_text(ws, vp::build_text_message(json_headers(id, "audio.metadata"),
                                                         "{\"Metadata\":[{not json"));
                } else {
                    // Seeded from the plan instead of the shared generator, so the 1 to 64 bytes
                    // depend only on the plan and no lock is needed here.
                    std::mt19937 random(plan.bytes_seed);
                    std::string bytes(std::uniform_int_distribution<int>(1, 64)(random), '\0');
                    for (char& c : bytes) c = static_cast<char>(random());
                    send_binary(ws, bytes);
                }
                return drain(ws);
        }
    }

    // Called at each stage of synthesize(), so last_request() shows how far an exchange got even
    // when it was refused halfway.
    void remember(const FakeVoiceRequest& seen) {
        std::lock_guard lock(mutex);
        last_request = seen;
    }

    template <class Ws>
    void synthesize(Ws& ws, FakeVoiceRequest seen) {
        beast::flat_buffer buffer;

        // The configuration message: its path decides, and its body is JSON whose
        // wordBoundaryEnabled asks for word boundaries.
        const auto config = read_text(ws, buffer);
        if (!config || config->path() != "speech.config") {
            return refuse_message(ws, "the first message is not speech.config");
        }
        seen.config_headers = headers_of(*config);
        seen.config_body = config->body;
        remember(seen);
        // With exceptions off, a bad body gives a discarded value that can be refused with a
        // reason instead of ending the connection.
        const nlohmann::json body = nlohmann::json::parse(config->body, nullptr, false);
        if (body.is_discarded()) return refuse_message(ws, "speech.config body is not JSON");
        const nlohmann::json::json_pointer words_ptr(
            "/context/synthesis/audio/metadataoptions/wordBoundaryEnabled");
        if (body.contains(words_ptr)) {
            // Both the string "true" and the JSON value true switch the boundaries on; any other
            // value switches them off. If a part of the path is missing, the default stays.
            const nlohmann::json& wanted = body[words_ptr];
            seen.word_boundaries = wanted == "true" || wanted == true;
        }

        // The SSML message.
        const auto ssml = read_text(ws, buffer);
        if (!ssml || ssml->path() != "ssml") {
            // The word boundary choice was read after the last call to remember(), so it is stored
            // before the refusal.
            remember(seen);
            return refuse_message(ws, "the second message is not ssml");
        }
        seen.ssml_headers = headers_of(*ssml);
        seen.ssml_body = ssml->body;
        const std::optional<FakeSsml> read = read_fake_ssml(ssml->body);
        if (read) {
            // Set only when the SSML could be read, which tells a test whether voice, rate and
            // text below were filled in.
            seen.ssml_read = true;
            seen.voice = read->voice;
            seen.rate = read->rate;
            seen.text = read->text;
        }
        remember(seen);
        if (!read) {
            return refuse_message(ws, "SSML is not well-formed XML with a speak root and a voice");
        }
        const std::string* request_id = ssml->header("X-RequestId");

        // One copy serves the rest of the turn. A setter called while an answer is under way
        // affects later syntheses, not this one.
        const Settings now = snapshot();
        if (now.latency.count() > 0 && !pause(now.latency)) return;

        // The answer carries the client's own request id, so it can match messages to its request.
        // If there is none, a random one keeps the messages well formed.
        const std::string id = request_id != nullptr && !request_id->empty()
                                   ? *request_id
                                   : vp::random_uuid_hex(*linux_backend::make_openssl_digest());
        send_text(ws, vp::build_text_message(json_headers(id, "turn.start"),
                                             R"({"context":{"serviceTag":"fake"}})"));
        const std::string voice = short_voice_name(seen.voice);
        // Checked against the built-in voices, whatever body set_voice_list() has been given.
        const std::vector<std::string> known = default_voice_names();
        if (std::find(known.begin(), known.end(), voice) == known.end()) {
            // The service answers an unknown voice with an empty turn.
            reject("unknown voice " + voice);
            send_text(ws, vp::build_text_message(json_headers(id, "turn.end"), "{}"));
            return drain(ws);
        }
        send_text(ws,
                  vp::build_text_message(
                      json_headers(id, "response"),
                      R"({"context":{"serviceTag":"fake"},"audio":{"type":"inline","streamId":")" +
                          id + R"("}})"));

        // May run external programs the first time a text is asked for. If they fail, it throws,
        // and the client sees the connection end after the response message without any audio.
        const auto audio = audio_for(seen.text, voice, seen.rate);
        const std::vector<std::pair<std::string, std::string>> audio_headers = {
            {"X-RequestId", id},
            {"Content-Type", "audio/mpeg"},
            {"X-StreamId", id},
            {"Path", "audio"}};

        // Word boundaries spread over the audio, each word's share as long as the word.
        struct Boundary {
            std::string word;
            std::int64_t offset, duration;
        };
        std::vector<Boundary> boundaries;
        if (seen.word_boundaries && now.word_boundaries) {
            const std::vector<std::string> words = words_of(seen.text);
            std::size_t total = 0;
            // The extra 1 stands for the gap after a word. "Hello big world" gives 6 + 4 + 6 = 16
            // shares; over 1.6 seconds the offsets are 0, 6000000 and 10000000 ticks, and the
            // durations 5000000, 3000000 and 5000000.
            for (const std::string& w : words) total += w.size() + 1;
            const double ticks = audio->seconds * TICKS_PER_SECOND;
            std::size_t before = 0;
            for (const std::string& w : words) {
                boundaries.push_back({w, std::int64_t(ticks * double(before) / double(total)),
                                      std::int64_t(ticks * double(w.size()) / double(total))});
                before += w.size() + 1;
            }
        }

        bool cut = false;
        {
            std::lock_guard lock(mutex);
            // Compares with the syntheses finished so far by the whole service. With a limit of 2,
            // two answers run to the end and the third is cut after its first audio piece.
            cut = now.close_after && syntheses >= *now.close_after;
        }
        // Rounds up, so 10000 bytes make 3 pieces of 4096, 4096 and 1808 bytes. At least one piece
        // is sent, which the checks tied to the first piece count on.
        const std::size_t pieces = std::max<std::size_t>(
            1, (audio->mp3.size() + AUDIO_PIECE_BYTES - 1) / AUDIO_PIECE_BYTES);
        std::size_t words_sent = 0;
        const FaultPlan plan = connection_plan;
        // The number of pieces sent before the fault. With 4 pieces, a point of 0.5 gives 2, so
        // two pieces go out first; 0.9 gives 4, which is after all audio but before the closing
        // messages. Without a fault the value is one that is never reached.
        const std::size_t fault_at =
            plan.kind == FaultPlan::Kind::none
                ? pieces + 1
                : std::min(pieces, static_cast<std::size_t>(plan.where * double(pieces + 1)));
        for (std::size_t piece = 0; piece < pieces; ++piece) {
            if (piece == fault_at) return random_fault(ws, plan, id);
            send_binary(
                ws, vp::build_binary_message(
                        audio_headers, std::string_view(audio->mp3)
                                           .substr(piece * AUDIO_PIECE_BYTES, AUDIO_PIECE_BYTES)));
            // The fixed faults strike after the first piece, so the client already holds some
            // audio when the answer breaks off. If several are set, the stall goes before the cut
            // and the cut before the garbage.
            if (piece == 0) {
                if (now.stall == FakeVoiceStall::after_audio) {
                    reject("stalled after audio");
                    return wait_until_stopped();
                }
                if (cut) {
                    reject("closing after " + std::to_string(*now.close_after) + " syntheses");
                    ws.close(websocket::close_code::normal);
                    return;
                }
                if (now.garbage != FakeVoiceGarbage::none) {
                    reject("sending garbage");
                    if (now.garbage == FakeVoiceGarbage::binary_frame) {
                        send_binary(ws, std::string("\x7F\xFFPath:audio", 12));
                    } else if (now.garbage == FakeVoiceGarbage::text_message) {
                        send_text(ws, "Path:turn.end but no empty line");
                    } else {
                        send_text(ws, vp::build_text_message(json_headers(id, "audio.metadata"),
                                                             "{\"Metadata\":[{not json"));
                    }
                    return drain(ws);
                }
            }
            // Spreads the boundaries evenly over the pieces: 10 words over 4 pieces have 2, 5, 7
            // and 10 sent after each. The last piece brings the total to all of them.
            const std::size_t due = boundaries.size() * (piece + 1) / pieces;
            for (; words_sent < due; ++words_sent) {
                const Boundary& b = boundaries[words_sent];
                send_text(ws,
                          vp::build_text_message(json_headers(id, "audio.metadata"),
                                                 word_boundary_json(b.word, b.offset, b.duration)));
            }
        }
        // The loop ends before it can reach this value, so a fault placed after the last piece is
        // played here, and the turn is left without its end.
        if (fault_at == pieces) return random_fault(ws, plan, id);
        // The service ends the audio with an audio message without audio or Content-Type.
        send_binary(ws, vp::build_binary_message(
                            {{"X-RequestId", id}, {"X-StreamId", id}, {"Path", "audio"}}, ""));
        if (seen.word_boundaries && now.word_boundaries) {
            send_text(ws, vp::build_text_message(
                              json_headers(id, "audio.metadata"),
                              R"({"Metadata":[{"Type":"SessionEnd","Data":{"Offset":)" +
                                  std::to_string(std::int64_t(audio->seconds * TICKS_PER_SECOND)) +
                                  "}}]}"));
        }
        send_text(ws, vp::build_text_message(json_headers(id, "turn.end"), "{}"));
        {
            std::lock_guard lock(mutex);
            // Only a turn sent through to its end counts. Cut, stalled and garbled answers and
            // unknown voices do not, so they do not move the service closer to the close_after
            // limit.
            ++syntheses;
        }
        drain(ws);
    }
};

FakeVoiceService::FakeVoiceService(FakeVoiceServiceOptions options)
    : impl_(std::make_unique<Impl>()) {
    // The service accepts connections once the constructor returns. If start() throws, the
    // destructor does not run, which is fine because no thread has been started by then.
    impl_->options = std::move(options);
    impl_->start();
}

// Blocks until the accept thread and all workers have ended, so none of them outlives the state
// they use.
FakeVoiceService::~FakeVoiceService() { impl_->stop(); }

unsigned short FakeVoiceService::port() const { return impl_->port; }

// Uses the host name from the options rather than the address listened on. Over TLS it has to be
// one of the certificate's names for a client that checks them, and it must lead to 127.0.0.1.
std::string FakeVoiceService::url() const {
    return std::string(impl_->options.tls ? "wss://" : "ws://") + impl_->options.host + ":" +
           std::to_string(impl_->port);
}

// Empty when the service runs without TLS, as no certificate is made then.
std::filesystem::path FakeVoiceService::ca_file() const { return impl_->cert_file; }

OnlineVoiceConfig FakeVoiceService::client_config() const {
    OnlineVoiceConfig config;
    config.url = url();
    config.trusted_client_token = impl_->options.trusted_client_token;
    config.browser_version = impl_->options.browser_version;
    config.ca_file = impl_->cert_file;
    return config;
}

// Like the other setters, it can be called while clients are connected. A worker sees the change
// the next time it copies the settings.
void FakeVoiceService::set_refuse(bool refuse) {
    std::lock_guard lock(impl_->mutex);
    impl_->settings.refuse = refuse;
}
// Moves both the clock used to check the time-based token and the Date header of HTTP answers. The
// machine's own clock is not touched.
void FakeVoiceService::set_clock_offset(std::chrono::seconds offset) {
    std::lock_guard lock(impl_->mutex);
    impl_->settings.clock_offset = offset;
}
// The limit is compared with the count since the service started, not since this call. To allow
// two more answers, pass syntheses() + 2; an empty value removes the limit.
void FakeVoiceService::set_close_after(std::optional<int> syntheses) {
    std::lock_guard lock(impl_->mutex);
    impl_->settings.close_after = syntheses;
}
// A stall before the answer is looked up as soon as a connection is accepted, one after the audio
// when the SSML has been read. Connections already past that point are not affected.
void FakeVoiceService::set_stall(FakeVoiceStall stall) {
    std::lock_guard lock(impl_->mutex);
    impl_->settings.stall = stall;
}
void FakeVoiceService::set_random_faults(std::optional<FakeVoiceFaults> faults) {
    std::lock_guard lock(impl_->mutex);
    impl_->settings.faults = faults;
    if (faults) {
        // Starting from the seed again repeats the sequence of draws, even when the same faults
        // are set twice. The counts carry on and are not reset here.
        impl_->fault_random.emplace(faults->seed);
    } else {
        impl_->fault_random.reset();
    }
}
FakeVoiceFaultCounts FakeVoiceService::fault_counts() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->fault_counts;
}
void FakeVoiceService::set_garbage(FakeVoiceGarbage garbage) {
    std::lock_guard lock(impl_->mutex);
    impl_->settings.garbage = garbage;
}
// Boundaries go out only when this is on and the client asked for them in its configuration
// message.
void FakeVoiceService::set_word_boundaries(bool send) {
    std::lock_guard lock(impl_->mutex);
    impl_->settings.word_boundaries = send;
}
void FakeVoiceService::set_latency(std::chrono::milliseconds latency) {
    std::lock_guard lock(impl_->mutex);
    impl_->settings.latency = latency;
}
// The body is sent as given, so a test can pass broken JSON as well. A request that fails the
// token check gets its refusal instead.
void FakeVoiceService::set_voice_list(int status, std::string body) {
    std::lock_guard lock(impl_->mutex);
    impl_->settings.voice_list_status = status;
    impl_->settings.voice_list_body = std::move(body);
}

// Counts refused upgrades too, as the count is raised before the tokens are checked.
int FakeVoiceService::upgrade_requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->upgrade_requests;
}
int FakeVoiceService::syntheses() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->syntheses;
}
int FakeVoiceService::voice_list_requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->voice_list_requests;
}
std::optional<FakeVoiceRequest> FakeVoiceService::last_request() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->last_request;
}
std::optional<FakeHttpRequest> FakeVoiceService::last_voice_list_request() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->last_voice_list_request;
}
// Holds the latest reason until another replaces it. Injected faults and unknown voices are noted
// here as well as refusals, so a successful request does not clear it.
std::string FakeVoiceService::last_rejection() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->last_rejection;
}

std::shared_ptr<const FakeVoiceAudio> FakeVoiceService::audio_for(const std::string& text,
                                                                  const std::string& voice,
                                                                  const std::string& rate) {
    // Shared by all services in the process and held while the programs run. Two connections
    // wanting the same audio make it once, while requests for different audio wait for each other.
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const FakeVoiceAudio>> cache;
    static TempDir work;
    static int serial = 0;

    // The zero characters keep the parts apart; without them, text "ab" with voice "c" would share
    // a key with text "a" and voice "bc".
    const std::string key = text + '\0' + voice + '\0' + rate;
    std::lock_guard lock(mutex);
    if (auto it = cache.find(key); it != cache.end()) return it->second;

    int percent = 0;
    if (std::regex_match(rate, RATE)) percent = std::stoi(rate.substr(0, rate.size() - 1));
    // Normal speed is 175 words a minute. "+50%" gives 262 in whole numbers; "-100%" would give 0
    // and is raised to 80, and "+999%" would give 1923 and is lowered to 450.
    const int speed = std::clamp(175 * (100 + percent) / 100, 80, 450);
    // Takes "en" from "en-US-AriaNeural". A name without a dash is taken whole and, unless it has
    // two or three characters, is replaced by English.
    std::string language = voice.substr(0, voice.find('-'));
    if (language.size() < 2 || language.size() > 3) language = "en";

    const std::string base = (work / ("speech-" + std::to_string(++serial))).string();
    // The text goes through a file instead of the command line, so its length is not bound by
    // argument limits and a leading dash is not taken for an option.
    write_file(base + ".txt", text);
    const auto speak = [&](const std::string& espeak_voice) {
        return run_program({"espeak-ng", "-v", espeak_voice, "-s", std::to_string(speed), "-w",
                            base + ".wav", "-f", base + ".txt"});
    };
    // A language espeak-ng does not have falls back to English, since the tests need sound of a
    // plausible length more than the right accent.
    if (!speak(language) && !speak("en")) throw std::runtime_error("espeak-ng failed");
    // Mono at 48 kbit/s and 24 kHz, matching the codec named in default_voice_list_json().
    if (!run_program({"lame", "--quiet", "-m", "m", "-b", "48", "--resample", "24", base + ".wav",
                      base + ".mp3"})) {
        throw std::runtime_error("lame failed");
    }
    auto audio = std::make_shared<FakeVoiceAudio>();
    audio->mp3 = read_file(base + ".mp3");
    // Measured on the WAV file, where the length follows from the frame count, rather than worked
    // out from the compressed data.
    audio->seconds = wav_seconds(read_file(base + ".wav"));
    std::error_code ignored;
    for (const char* ext : {".txt", ".wav", ".mp3"}) std::filesystem::remove(base + ext, ignored);
    if (audio->mp3.empty()) throw std::runtime_error("lame wrote no audio");
    // Reached only after every step succeeded, so a failure is not remembered and the next call
    // tries again.
    cache.emplace(key, audio);
    return audio;
}

// Splits at white space and trims punctuation at both ends of a part: "Hello, 3.5 ... world!"
// gives "Hello", "3.5" and "world". Marks inside a word stay, and a part made only of marks yields
// no word.
std::vector<std::string> FakeVoiceService::words_of(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    std::string part;
    const auto mark = [](char c) {
        return std::string_view(".,;:!?").find(c) != std::string::npos;
    };
    while (in >> part) {
        std::size_t begin = 0, end = part.size();
        while (begin < end && mark(part[begin])) ++begin;
        while (end > begin && mark(part[end - 1])) --end;
        if (end > begin) words.push_back(part.substr(begin, end - begin));
    }
    return words;
}

std::optional<std::string> FakeHttpRequest::header(std::string_view name) const {
    const auto lower = [](std::string_view text) {
        std::string result(text);
        for (char& c : result) c = char(std::tolower(static_cast<unsigned char>(c)));
        return result;
    };
    // Header names are compared without regard to case, as HTTP requires. When a field is
    // repeated, the first one is returned.
    for (const auto& [key, value] : headers) {
        if (lower(key) == lower(name)) return value;
    }
    return std::nullopt;
}

std::optional<FakeSsml> read_fake_ssml(std::string_view body) {
    // The space is the separator that local_name() looks for, so the two must change together. The
    // smart pointer frees the parser on each way out.
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
        XML_ParserCreateNS("UTF-8", ' '), &XML_ParserFree);
    if (!parser) throw std::runtime_error("expat: out of memory");
    SsmlReader reader;
    XML_SetUserData(parser.get(), &reader);
    XML_SetElementHandler(parser.get(), &SsmlReader::on_start, &SsmlReader::on_end);
    XML_SetCharacterDataHandler(parser.get(), &SsmlReader::on_text);
    // XML_Parse takes its length as an int, so a longer body is refused rather than cut short by
    // the conversion.
    if (body.size() > std::size_t(std::numeric_limits<int>::max())) return std::nullopt;
    // The body is passed as the complete document, so an element left open is an error here
    // instead of a wait for more input.
    if (XML_Parse(parser.get(), body.data(), int(body.size()), XML_TRUE) != XML_STATUS_OK) {
        return std::nullopt;
    }
    // Well-formed XML is not enough: the root must be speak and some voice must have a non-empty
    // name. A missing prosody element or rate is accepted.
    if (!reader.root_is_speak || !reader.has_voice) return std::nullopt;
    return reader.ssml;
}

// Connects to a fake, sends the given messages unchanged and gathers what comes back, so a test
// can send exchanges a proper client would not. After connecting, a failure returns what has been
// gathered so far, with turn_end left unset.
RawSynthesisAnswer raw_synthesis(unsigned short port, const RawSynthesisRequest& request) {
    RawSynthesisAnswer answer;
    asio::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    // A fake that never answers fails the exchange instead of hanging it.
    const timeval limit{10, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    websocket::stream<tcp::socket> ws(std::move(socket));
    ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& upgrade) {
        // Setting a field replaces one of the same name, so a test can override the headers the
        // websocket library fills in itself.
        for (const auto& [name, value] : request.headers) upgrade.set(name, value);
    }));
    websocket::response_type response;
    beast::error_code ec;
    ws.handshake(response, "127.0.0.1:" + std::to_string(port), request.target, ec);
    // Read before the error is looked at, because a refused upgrade such as a 403 arrives as an
    // error together with a response.
    answer.status = response.result_int();
    if (ec) return answer;
    ws.text(true);
    // Everything is sent before anything is read, whatever the service answers in between.
    for (const std::string& message : request.messages) {
        ws.write(asio::buffer(message), ec);
        if (ec) return answer;
    }
    for (;;) {
        beast::flat_buffer buffer;
        ws.read(buffer, ec);
        if (ec) return answer;
        RawSynthesisAnswer::Message message{ws.got_binary(),
                                            beast::buffers_to_string(buffer.data())};
        // Worked out before the message is moved into the answer. A text that does not parse is
        // kept like the others but does not count as the end.
        const bool text_end = !message.binary && [&] {
            const auto parsed = vp::parse_text_message(message.data);
            return parsed && parsed->path() == "turn.end";
        }();
        answer.messages.push_back(std::move(message));
        if (text_end) {
            answer.turn_end = true;
            ws.close(websocket::close_code::normal, ec);
            return answer;
        }
    }
}

// Starts the fake as a separate process and returns once it has announced its port. The child's
// standard output is a pipe, and its first line must have the form "PORT 40123".
FakeVoiceProgram::FakeVoiceProgram(const std::vector<std::string>& arguments) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("no pipe for the fake voice program");
    std::vector<std::string> argv = {LIREVO_FAKE_VOICE_PROGRAM};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child writes its standard output into the pipe and closes the reading end, which belongs
    // to this process.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        throw std::runtime_error("cannot start " + argv[0]);
    }
    pid_ = pid;
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    output_ = out[0];  // open until the program ends, so that its later lines cannot fail
    // Also catches a child that ended early, which leaves the line empty or incomplete. The
    // destructor does not run when a constructor throws, so the pipe and the process are cleaned
    // up right here.
    if (!line.starts_with("PORT ")) {
        ::close(output_);
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        throw std::runtime_error("the fake voice program did not start: " + line);
    }
    // Skips the five characters of "PORT " and reads the rest as a number.
    port_ = static_cast<unsigned short>(std::stoul(line.substr(5)));
}

FakeVoiceProgram::~FakeVoiceProgram() {
    ::kill(pid_, SIGTERM);
    // Waits until the process is really gone, so its port is released and no zombie stays behind.
    // An interrupted wait is taken up again.
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    ::close(output_);
}

std::filesystem::path shipped_services_file() { return LIREVO_SHIPPED_SERVICES_FILE; }

// The voice list served unless set_voice_list() replaces it, and the source of the names
// synthesize() accepts.
std::string default_voice_list_json() {
    struct Voice {
        const char *short_name, *gender, *locale, *friendly;
    };
    static constexpr Voice VOICES[] = {
        {"en-US-AriaNeural", "Female", "en-US",
         "Microsoft Aria Online (Natural) - English (United States)"},
        {"en-US-GuyNeural", "Male", "en-US",
         "Microsoft Guy Online (Natural) - English (United States)"},
        {"en-GB-LibbyNeural", "Female", "en-GB",
         "Microsoft Libby Online (Natural) - English (United Kingdom)"},
        {"de-DE-KatjaNeural", "Female", "de-DE",
         "Microsoft Katja Online (Natural) - German (Germany)"},
        {"fr-FR-DeniseNeural", "Female", "fr-FR",
         "Microsoft Denise Online (Natural) - French (France)"},
        {"da-DK-ChristelNeural", "Female", "da-DK",
         "Microsoft Christel Online (Natural) - Danish (Denmark)"},
        {"es-ES-ElviraNeural", "Female", "es-ES",
         "Microsoft Elvira Online (Natural) - Spanish (Spain)"},
    };
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Voice& v : VOICES) {
        const std::string short_name = v.short_name;
        const std::string locale = v.locale;
        list.push_back({{"Name", "Microsoft Server Speech Text to Speech Voice (" + locale + ", " +
                                     short_name.substr(locale.size() + 1) + ")"},
                        {"ShortName", short_name},
                        {"Gender", v.gender},
                        {"Locale", locale},
                        {"SuggestedCodec", "audio-24khz-48kbitrate-mono-mp3"},
                        {"FriendlyName", v.friendly},
                        {"Status", "GA"}});
    }
    // The last two records are unusable on purpose: one has no short name and the other has a
    // number there. They show whether a reader skips bad records and still keeps the good ones.
    list.push_back({{"Name", "A record without a short name"}, {"Locale", "en-US"}});
    list.push_back({{"Name", "A record whose short name is a number"}, {"ShortName", 42}});
    return list.dump();
}

std::vector<std::string> default_voice_names() {
    std::vector<std::string> names;
    for (const auto& record : nlohmann::json::parse(default_voice_list_json())) {
        // Leaves out the two unusable records, so only the names that are strings come back.
        // Asking for a string without this check would throw on the number.
        if (record.contains("ShortName") && record["ShortName"].is_string()) {
            names.push_back(record["ShortName"].get<std::string>());
        }
    }
    return names;
}

}  // namespace lirevo::testing
