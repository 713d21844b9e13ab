/*
 * Serves a web folder on a loopback port and plays the part of a desktop web toolkit, with windows
 * that are state models and real pages connecting over a WebSocket. HTTP requests end in a file,
 * the state as JSON, or an upgrade that hands the socket to a BridgeSession bound to a named
 * window. Page calls go from there to the window's api, and answers and scripts come back through
 * the session's outbox. Socket work runs on one io_context, so calls from other threads are posted
 * to it. Closing the last window stops that loop after a short grace.
 */
#include "host_web_toolkit.hpp"

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "web_files.hpp"

namespace lirevo::page_host {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Json = nlohmann::ordered_json;

namespace {

constexpr const char* SERVER_NAME = "lirevo-page-host";
constexpr const char* STATE_PATH = "/__host/state";
constexpr const char* BRIDGE_PATH = "/bridge";
// 64 MiB, 67,108,864 bytes: a file of exactly this size is still sent, one byte more gets a 413.
constexpr std::size_t MAX_FILE_BYTES = 64u << 20;
constexpr std::size_t MAX_FRAME_BYTES = 16u << 20;
// How long the loop keeps running after the last window went, so close frames get out.
constexpr auto STOP_GRACE = std::chrono::milliseconds(200);

// Gives one line without indentation. Bytes that are not valid UTF-8 are replaced instead of
// making dump throw, so odd text in a recorded call cannot break the state reply.
std::string dump(const Json& value) {
    return value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

// The window name a page gets: the toolbar's page is "toolbar", others their file's stem.
std::string name_for_page(const std::string& page) {
    // "pages/settings.html" gives "settings", and an index.html in any folder gives "toolbar". An
    // empty page gives "window", although page_url() serves index.html for it.
    const std::filesystem::path path(page);
    if (path.filename() == "index.html") return "toolbar";
    std::string stem = path.stem().string();
    return stem.empty() ? std::string("window") : stem;
}

// A query parameter of a request target, percent-decoded; nullopt when absent or broken.
std::optional<std::string> query_param(std::string_view target, std::string_view name) {
    // For "/bridge?bridge=ws&window=settings-2" and "window", the first pair "bridge=ws" does not
    // match and is cut off with its '&'; the second gives "settings-2". The first match wins when
    // a name is repeated.
    const size_t question = target.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const size_t eq = pair.find('=');
        // Without an '=' eq is npos and substr takes the whole pair, so a bare "window" still
        // matches and yields an empty string, which differs from an absent parameter.
        if (pair.substr(0, eq) == name) {
            if (eq == std::string_view::npos) return std::string();
            return percent_decode(pair.substr(eq + 1));
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

// A window appears only by the show rule, also one not created hidden.
WindowOptions hidden_at_first(WindowOptions options) {
    // The argument is a copy, so the window's own options_ keep the caller's hidden flag, which
    // start() reads later.
    options.hidden = true;
    return options;
}

Json rect_json(const Rect& r) {
    return Json{{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
}

}  // namespace

// ---- toolkit state ----

struct HostWebToolkit::Impl {
    // Declared first and so destroyed last: the acceptor, signal set and timer below refer to it.
    // The hint of 1 tells Asio that one thread runs it.
    asio::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    asio::signal_set signals{ioc};
    asio::steady_timer stop_timer{ioc};
    std::filesystem::path root;  // canonical
    fake::FakeDesktop* desktop = nullptr;
    std::uint16_t port = 0;
    // Both lists are filled in the constructor once the port is known and then just read, so the
    // loop uses them without the mutex.
    std::vector<std::string> allowed_hosts;
    std::vector<std::string> allowed_origins;
    const std::vector<Screen> screen_list{{0, 0, 1920, 1080}};
    // Atomic because it lies outside the mutex, while describe() reads it on the loop and the
    // setter may run on another thread.
    std::atomic<bool> drag_self_only{false};
    std::function<void(int)> on_signal;

    mutable std::mutex mutex;  // everything below
    // Closed windows stay in this list, so the state still reports their calls and counters; live
    // counts those not yet closed.
    std::vector<std::shared_ptr<HostWebWindow>> windows;
    int live = 0;
    bool loop_running = false;
    bool stopping = false;
    // Meaningful while loop_running is true. run_on_loop() compares it with the calling thread to
    // tell whether waiting for the loop would block the loop itself.
    std::thread::id loop_thread;
    WindowHandle next_handle = 0x9000;
};

// ---- one bridge socket ----

class BridgeSession : public std::enable_shared_from_this<BridgeSession> {
  public:
    // The window is held weakly, and the window holds its sessions weakly too. What keeps a
    // session alive is the shared pointer inside its pending handlers, so it goes once no read,
    // write or close is outstanding.
    BridgeSession(HostWebToolkit& toolkit, std::shared_ptr<HostWebWindow> window,
                  tcp::socket socket)
        : toolkit_(toolkit), window_(window), ws_(std::move(socket)) {}

    void run(http::request<http::string_body> request) {
        request_ = std::move(request);
        // The websocket stream brings its own handshake and idle timeouts, so the deadline of the
        // TCP stream beneath it must be off or the two would interfere.
        beast::get_lowest_layer(ws_).expires_never();
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
            response.set(http::field::server, SERVER_NAME);
        }));
        ws_.read_message_max(MAX_FRAME_BYTES);
        ws_.async_accept(
            request_, [self = shared_from_this()](beast::error_code ec) { self->on_accept(ec); });
    }

    // From any thread: queue a text frame.
    void send(std::string text) {
        // The outbox and the flags have no lock; posting makes the loop thread the one place that
        // touches them. Posts from one thread keep their order.
        toolkit_.post([self = shared_from_this(), text = std::move(text)]() mutable {
            self->send_on_loop(std::move(text));
        });
    }

    // From any thread: send what is queued, then close.
    void close() {
        toolkit_.post([self = shared_from_this()] { self->close_on_loop(); });
    }

  private:
    void on_accept(beast::error_code ec) {
        if (ec) return;
        auto window = window_.lock();
        // attach() may make the window appear and so come before open_ is set. A script sent
        // meanwhile is posted, and its handler runs after this one returns, when open_ is already
        // true.
        if (!window || !window->attach(shared_from_this())) {
            closed_ = true;
            return;  // the window went during the handshake; the socket goes with this object
        }
        open_ = true;
        read();
    }

    void read() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->on_read(ec);
        });
    }

    void on_read(beast::error_code ec) {
        if (ec) {
            closed_ = true;
            // Removes this session from the window's list at once, so later scripts are not
            // counted as delivered to a page that has gone.
            if (auto window = window_.lock()) window->detach(this);
            return;
        }
        std::string text = beast::buffers_to_string(buffer_.data());
        // async_read appends to the buffer, so without emptying it the next message would arrive
        // glued to this one.
        buffer_.consume(buffer_.size());
        // Binary frames are dropped without an answer, and the connection stays open.
        if (ws_.got_text()) {
            if (auto window = window_.lock()) window->on_frame(shared_from_this(), text);
        }
        // The next read starts after on_frame() has returned, so the frames of one page are
        // handled one at a time in the order they came.
        read();
    }

    void send_on_loop(std::string text) {
        // Text arriving before the handshake, after an error or after close() is dropped silently;
        // send() gives its caller no sign of this.
        if (!open_ || closed_ || close_wanted_) return;
        outbox_.push_back(std::move(text));
        // A websocket stream allows one write at a time. While one runs, the text waits in the
        // outbox and on_write() picks it up.
        if (!writing_) write_next();
    }

    void write_next() {
        writing_ = true;
        ws_.text(true);
        // The buffer points into the front string, which must stay in place until on_write() pops
        // it. Adding to the back of a deque does not move its elements.
        ws_.async_write(
            asio::buffer(outbox_.front()),
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_write(ec); });
    }

    void on_write(beast::error_code ec) {
        writing_ = false;
        outbox_.pop_front();
        if (ec) {
            closed_ = true;
            outbox_.clear();
            return;
        }
        // Queued frames go before a wanted close: with two texts waiting when close() arrives,
        // both are written and then the close frame follows.
        if (!outbox_.empty()) {
            write_next();
        } else if (close_wanted_) {
            finish_close();
        }
    }

    void close_on_loop() {
        if (closed_ || close_wanted_) return;
        close_wanted_ = true;
        // With a write under way the close is left to on_write(), which calls finish_close() when
        // the outbox has run empty.
        if (open_ && !writing_) finish_close();
    }

    void finish_close() {
        if (closed_) return;
        // Set before the close frame is out, so nothing more is queued behind it and a second call
        // returns early.
        closed_ = true;
        ws_.async_close(websocket::close_code::going_away,
                        [self = shared_from_this()](beast::error_code) {});
    }

    HostWebToolkit& toolkit_;
    std::weak_ptr<HostWebWindow> window_;
    websocket::stream<beast::tcp_stream> ws_;
    http::request<http::string_body> request_;
    beast::flat_buffer buffer_;
    std::deque<std::string> outbox_;
    bool open_ = false;
    bool writing_ = false;
    bool close_wanted_ = false;
    bool closed_ = false;
};

// ---- plain HTTP: files, the state, and the bridge upgrade ----

namespace {

using Response = http::response<http::string_body>;

// One HTTP connection, serving its requests in turn: read() leads to on_read(), that to one
// reply(), and reply() back to read() while the connection is kept alive. As in BridgeSession, the
// pending handler owns the object, so a path that starts no new operation ends the connection.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
  public:
    HttpSession(HostWebToolkit& toolkit, tcp::socket socket)
        : toolkit_(toolkit), stream_(std::move(socket)) {}

    void start() { read(); }

  private:
    void read() {
        // A parser handles a single message, so each request gets a new one. buffer_ stays,
        // because it may already hold the start of the next request.
        parser_.emplace();
        parser_->header_limit(16 * 1024);
        parser_->body_limit(64 * 1024);
        // The 30 seconds also cover the wait for a further request on a kept-alive connection.
        // reply() sets no new deadline, so writing the answer counts against the same one.
        stream_.expires_after(std::chrono::seconds(30));
        http::async_read(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
    }

    void on_read(beast::error_code ec) {
        // Reached also when the peer closes, the deadline passes or a limit is exceeded. No reply
        // is sent and no read follows, so the session ends here.
        if (ec) {
            beast::error_code ignored;
            stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
            return;
        }
        http::request<http::string_body> request = parser_->release();
        auto& impl = toolkit_.impl();
        const std::string host(request[http::field::host]);
        // The match is exact and includes the port: "localhost:" with the server's port passes,
        // plain "localhost" gets a 403. It comes before the upgrade and the state, so it holds for
        // those as well.
        if (std::find(impl.allowed_hosts.begin(), impl.allowed_hosts.end(), host) ==
            impl.allowed_hosts.end()) {
            reply(plain(request, http::status::forbidden, "Forbidden host\n"));
            return;
        }
        // path is a view into this string, so target has to outlive it.
        const std::string target(request.target());
        const std::string_view path = target_path(target);
        if (websocket::is_upgrade(request)) {
            upgrade(std::move(request), target);
            return;
        }
        if (request.method() != http::verb::get && request.method() != http::verb::head) {
            auto response =
                plain(request, http::status::method_not_allowed, "Method not allowed\n");
            response->set(http::field::allow, "GET, HEAD");
            reply(response);
            return;
        }
        if (path == STATE_PATH) {
            // Built on the loop thread. describe() takes the toolkit's lock and then those of the
            // windows, so no handler may hold one of them while waiting for this reply.
            auto response = plain(request, http::status::ok, dump(toolkit_.describe()) + "\n");
            response->set(http::field::content_type, "application/json");
            reply(response, request.method() == http::verb::head);
            return;
        }
        if (path == BRIDGE_PATH) {
            reply(plain(request, http::status::upgrade_required, "WebSocket only\n"));
            return;
        }
        serve_file(request, target);
    }

    void serve_file(const http::request<http::string_body>& request, const std::string& target) {
        const WebFile file = resolve_web_file(toolkit_.impl().root, target);
        switch (file.outcome) {
            case WebFile::Outcome::bad:
                reply(plain(request, http::status::bad_request, "Bad path\n"));
                return;
            case WebFile::Outcome::forbidden:
                reply(plain(request, http::status::forbidden, "Outside the web folder\n"));
                return;
            case WebFile::Outcome::missing:
                reply(plain(request, http::status::not_found, "Not found\n"));
                return;
            case WebFile::Outcome::found:
                break;
        }
        std::ifstream in(file.path, std::ios::binary);
        std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A file that could not be opened has its fail bit set without end-of-file, so it gives a
        // 500 instead of an empty 200.
        if (!in.good() && !in.eof()) {
            reply(plain(request, http::status::internal_server_error, "Cannot read the file\n"));
            return;
        }
        if (body.size() > MAX_FILE_BYTES) {
            reply(plain(request, http::status::payload_too_large, "File too large\n"));
            return;
        }
        auto response = plain(request, http::status::ok, std::move(body));
        // Replaces the text/plain type that plain() put on the response; the other headers stay.
        response->set(http::field::content_type, mime_type(file.path));
        reply(response, request.method() == http::verb::head);
    }

    void upgrade(http::request<http::string_body> request, const std::string& target) {
        auto& impl = toolkit_.impl();
        if (target_path(target) != BRIDGE_PATH) {
            reply(plain(request, http::status::not_found, "Not found\n"));
            return;
        }
        // Only the pages this server serves may drive the program: another site open in the
        // same browser sends its own origin (or none, from outside a browser).
        const std::string origin(request[http::field::origin]);
        if (std::find(impl.allowed_origins.begin(), impl.allowed_origins.end(), origin) ==
            impl.allowed_origins.end()) {
            reply(plain(request, http::status::forbidden, "Forbidden origin\n"));
            return;
        }
        // The window parameter is the one page_url() writes into the address. A missing one, a
        // broken one, an unknown name and a closed window all end in the same 404.
        const auto name = query_param(target, "window");
        auto window = name ? toolkit_.window_named(*name) : nullptr;
        if (!window || !window->alive()) {
            reply(plain(request, http::status::not_found, "No such window\n"));
            return;
        }
        // The socket moves out of this session, which starts no further operation and goes when
        // the handler returns. From here the BridgeSession owns the connection.
        auto session = std::make_shared<BridgeSession>(toolkit_, window, stream_.release_socket());
        session->run(std::move(request));
    }

    std::shared_ptr<Response> plain(const http::request<http::string_body>& request,
                                    http::status status, std::string body) {
        auto response = std::make_shared<Response>(status, request.version());
        response->set(http::field::server, SERVER_NAME);
        response->set(http::field::content_type, "text/plain; charset=utf-8");
        response->set(http::field::cache_control, "no-store");
        response->set("X-Content-Type-Options", "nosniff");
        // Follows the client's wish, and reply() reads it back through need_eof() to decide
        // between another read and a shutdown.
        response->keep_alive(request.keep_alive());
        response->body() = std::move(body);
        // Sets Content-Length from the body, so it has to come after the body is in place.
        response->prepare_payload();
        return response;
    }

    void reply(const std::shared_ptr<Response>& response, bool head = false) {
        if (head) {
            // A HEAD answer carries the length GET would give but no body. The size is taken
            // before clearing: a 120-byte page still reports 120 while nothing of it is sent.
            const auto length = response->body().size();
            response->body().clear();
            response->content_length(length);
        }
        const bool close = response->need_eof();
        auto self = shared_from_this();
        // The handler holds the response, because async_write takes it by reference and reads it
        // until the write is done.
        http::async_write(
            stream_, *response, [self, response, close](beast::error_code ec, std::size_t) {
                if (ec) return;
                if (close) {
                    beast::error_code ignored;
                    self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                    return;
                }
                self->read();
            });
    }

    HostWebToolkit& toolkit_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
};

// Accepts one connection and then arms itself again, also after a failed accept. The chain ends
// when window_gone() closes the acceptor.
void accept_next(HostWebToolkit& toolkit) {
    auto& impl = toolkit.impl();
    impl.acceptor.async_accept([&toolkit](beast::error_code ec, tcp::socket socket) {
        auto& impl = toolkit.impl();
        if (!ec) std::make_shared<HttpSession>(toolkit, std::move(socket))->start();
        if (impl.acceptor.is_open()) accept_next(toolkit);
    });
}

}  // namespace

// ---- windows ----

HostWebWindow::HostWebWindow(HostWebToolkit& toolkit, std::string name, WindowOptions options,
                             WindowHandle handle)
    : toolkit_(toolkit),
      name_(std::move(name)),
      options_(std::move(options)),
      handle_(handle),
      model_(hidden_at_first(options_), toolkit_.impl().screen_list),
      gate_(options_.api != nullptr) {}

// Kept out of the constructor because showing may arm the patience timer through weak_from_this(),
// which is empty until a shared pointer owns the window.
void HostWebWindow::start() {
    if (!options_.hidden) (void)show();
}

// A path without scheme and host, such as "/settings.html?bridge=ws&window=settings-2". The window
// value is what upgrade() looks up when the page connects.
std::string HostWebWindow::page_url() const {
    std::string page = options_.page.empty() ? std::string("index.html") : options_.page;
    return "/" + page + "?bridge=ws&window=" + name_;
}

Json HostWebWindow::describe() const {
    std::lock_guard lock(mutex_);
    Json calls = Json::array();
    for (const auto& call : calls_) {
        Json record{{"method", call.method}, {"args", call.args}, {"result", call.result}};
        // The error key is present for failed calls alone, while result is there in both cases and
        // is null on failure.
        if (!call.error.is_null()) record["error"] = call.error;
        calls.push_back(std::move(record));
    }
    int connected = 0;
    // connected counts sessions that still exist, whereas connections_ counts successful attaches
    // since the window was made. After a page reload they may read 1 and 2.
    for (const auto& weak : sessions_) connected += weak.expired() ? 0 : 1;
    return Json{
        {"name", name_},
        {"title", options_.title},
        {"page", options_.page},
        {"url", page_url()},
        {"handle", handle_},
        {"alive", model_.alive()},
        {"visible", model_.visible()},
        {"minimized", model_.minimized()},
        {"on_top", model_.on_top()},
        {"dark_title_bar",
         model_.dark_title_bar() ? Json(*model_.dark_title_bar()) : Json(nullptr)},
        {"frameless", options_.frameless},
        {"resizable", options_.resizable},
        {"rect", rect_json(model_.last_rect())},
        {"shows", model_.show_count()},
        {"resizes", model_.resize_count()},
        {"connections", connections_},
        {"connected", connected},
        {"drag_requests", drag_requests_},
        {"ambient_scenes", ambient_scenes_},
        {"scripts_evaluated", scripts_evaluated_},
        {"scripts_delivered", scripts_delivered_},
        {"calls", std::move(calls)},
    };
}

bool HostWebWindow::attach(const std::shared_ptr<BridgeSession>& session) {
    std::lock_guard lock(mutex_);
    // Checked under the same lock under which close_on_loop() marks the window gone and collects
    // its sessions, so a late page is either refused here or closed there.
    if (!model_.alive() || closing_begun()) return false;
    std::erase_if(sessions_, [](const auto& weak) { return weak.expired(); });
    sessions_.push_back(session);
    ++connections_;
    take(gate_.loaded());  // the page has loaded far enough to connect
    return true;
}

void HostWebWindow::detach(const BridgeSession* session) {
    std::lock_guard lock(mutex_);
    // Drops sessions that have already expired along with the given one.
    std::erase_if(sessions_, [session](const auto& weak) {
        auto strong = weak.lock();
        return !strong || strong.get() == session;
    });
}

void HostWebWindow::record_call(CallRecord record) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(record));
    while (calls_.size() > CALL_LOG_MAX) calls_.pop_front();
}

// Runs on the loop thread for each text frame. Drags and ambient scenes are just counted; a call
// goes to the api, which may answer later and from another thread, so the answer carries weak
// pointers and keeps neither window nor socket alive.
void HostWebWindow::on_frame(const std::shared_ptr<BridgeSession>& session,
                             const std::string& text) {
    const bridge_protocol::PageMessage message = bridge_protocol::read_page_message(text);
    if (std::holds_alternative<bridge_protocol::Drag>(message)) {
        std::lock_guard lock(mutex_);
        ++drag_requests_;
        return;
    }
    if (std::holds_alternative<bridge_protocol::Ambient>(message)) {
        std::lock_guard lock(mutex_);
        ++ambient_scenes_;
        return;
    }
    const auto* call = std::get_if<bridge_protocol::Call>(&message);
    if (call == nullptr || !call->id_json) return;  // nobody to answer

    std::weak_ptr<BridgeSession> weak_session = session;
    std::weak_ptr<HostWebWindow> weak_window = weak_from_this();
    // Text that is not valid JSON yields a discarded value instead of an exception.
    const Json args = Json::parse(call->args_json, nullptr, /*allow_exceptions=*/false);
    const std::string name = call->method;
    auto replied = std::make_shared<std::atomic<bool>>(false);
    auto answer = [replied, weak_session, weak_window, id = *call->id_json, name,
                   args](CallAnswer result) {
        // The first answer wins: a second one for the same call is neither recorded nor sent.
        if (replied->exchange(true)) return;
        auto window = weak_window.lock();
        if (!window) return;
        CallRecord record{name, args, nullptr, nullptr};
        if (result) {
            record.result = Json::parse(*result, nullptr, /*allow_exceptions=*/false);
            if (record.result.is_discarded()) record.result = nullptr;
        } else {
            record.error = Json{{"kind", bridge_protocol::kind_name(result.error().kind)},
                                {"message", result.error().message}};
        }
        // Recorded before the checks that follow, so the log also has calls whose window closed or
        // whose page disconnected before the answer.
        window->record_call(std::move(record));
        if (!window->alive()) return;  // the window has gone: nothing to answer
        // Any answer to "ready" counts, an error too. The gate learns of it before the answer is
        // queued, and it may now let the window appear.
        if (name == "ready") {
            std::lock_guard lock(window->mutex_);
            window->take(window->gate_.ready_answered());
        }
        if (auto target = weak_session.lock())
            target->send(bridge_protocol::answer_frame(id, result));
    };
    // mutex_ is not held here, since the answer takes it itself and may run before dispatch
    // returns. A window that has gone passes a null api.
    bridge_protocol::dispatch(*call, alive() ? options_.api.get() : nullptr, std::move(answer));
}

bool HostWebWindow::show() {
    std::lock_guard lock(mutex_);
    if (!model_.alive()) return false;
    // The gate decides from the current visibility whether to show now or wait for the page, so
    // true means the request was accepted, not that the window is visible.
    take(gate_.show(model_.visible()));
    return true;
}

bool HostWebWindow::hide() {
    std::lock_guard lock(mutex_);
    // The gate is told as well as the model, so it knows of the hide when later steps are decided.
    gate_.hide();
    return model_.hide();
}

// Carries out a step of the show gate; callers hold mutex_. While the gate is still pending
// afterwards, it sees to it that a timer is running, so a page that stays silent cannot hold the
// window back without end.
void HostWebWindow::take(bridge_protocol::ShowGate::Step step) {
    using Step = bridge_protocol::ShowGate::Step;
    switch (step) {
        case Step::none:
        case Step::reveal:
            break;
        case Step::raise:
            (void)model_.show();
            break;
        case Step::map:
        case Step::map_opaque:
            // Nothing here is drawn see-through: the window shows as the page is.
            (void)model_.show();
            gate_.mapped(/*see_through=*/false);
            break;
    }
    // One timer at a time: further steps during the wait arm no second one, until patience_over()
    // clears the flag.
    if (!gate_.pending() || patience_armed_) return;
    patience_armed_ = true;
    std::weak_ptr<HostWebWindow> weak = weak_from_this();
    // The timer is made on the loop thread, and its own handler holds it, as destroying it earlier
    // would cancel the wait. A window that goes meanwhile makes the handler do nothing.
    toolkit_.post([weak, &toolkit = toolkit_] {
        auto timer = std::make_shared<asio::steady_timer>(
            toolkit.impl().ioc, std::chrono::milliseconds(bridge_protocol::ShowGate::PATIENCE_MS));
        timer->async_wait([weak, timer](beast::error_code) {
            if (auto window = weak.lock()) window->patience_over();
        });
    });
}

void HostWebWindow::patience_over() {
    std::lock_guard lock(mutex_);
    // Cleared before take(), so that a gate still pending after this step can arm a new timer.
    patience_armed_ = false;
    if (!model_.alive()) return;
    take(gate_.patience_over());
}

bool HostWebWindow::minimize() { return model_.minimize(); }
bool HostWebWindow::resize(int width, int height) { return model_.resize(width, height); }
bool HostWebWindow::move(int x, int y) { return model_.move(x, y); }
bool HostWebWindow::set_on_top(bool on_top) { return model_.set_on_top(on_top); }
bool HostWebWindow::set_dark_title_bar(bool dark) { return model_.set_dark_title_bar(dark); }
std::optional<Rect> HostWebWindow::rect() { return model_.rect(); }

// True means queued for at least one connected page, not that the script has run. With two pages
// connected the frame goes to both, yet scripts_delivered_ rises by one.
bool HostWebWindow::evaluate_script(const std::string& script) {
    std::lock_guard lock(mutex_);
    if (!model_.alive()) return false;
    ++scripts_evaluated_;
    std::vector<std::shared_ptr<BridgeSession>> targets;
    for (const auto& weak : sessions_) {
        if (auto session = weak.lock()) targets.push_back(std::move(session));
    }
    // No page connected: the script is lost, as in a page that has not loaded yet.
    if (targets.empty()) return false;
    ++scripts_delivered_;
    // Queued under the lock, so every socket gets the window's scripts in one order.
    const std::string frame = bridge_protocol::script_frame(script);
    for (const auto& session : targets) session->send(frame);
    return true;
}

// May be called from any thread and returns when the closing is done or refused. self keeps the
// window alive while the work waits on the loop.
void HostWebWindow::destroy() {
    if (!alive()) return;
    auto self = shared_from_this();
    toolkit_.run_on_loop([self] { self->close_on_loop(); });
}

// The closing handler may refuse by returning false, and the window then stays as it was. It runs
// without mutex_ held, so it can call the window's own methods.
void HostWebWindow::close_on_loop() {
    // The closing handler sees the window still alive, as a desktop toolkit's closing event.
    if (!model_.alive() || !run_closing()) return;
    std::vector<std::shared_ptr<BridgeSession>> open;
    {
        std::lock_guard lock(mutex_);
        // Marking and collecting happen in one locked step; the sessions are then closed outside
        // it. window_gone() comes last because it may begin stopping the loop, and the close
        // frames should be queued by then.
        model_.mark_gone();
        for (const auto& weak : sessions_) {
            if (auto session = weak.lock()) open.push_back(std::move(session));
        }
        sessions_.clear();
    }
    for (const auto& session : open) session->close();
    toolkit_.window_gone(handle_);
}

bool HostWebWindow::alive() { return model_.alive(); }

std::optional<WindowHandle> HostWebWindow::handle() {
    if (!model_.alive()) return std::nullopt;
    return handle_;
}

std::optional<std::vector<std::string>> HostWebWindow::open_file_dialog(
    const std::vector<FileFilter>&) {
    return std::nullopt;  // a page test has no one to choose: cancelled
}

std::optional<std::string> HostWebWindow::save_file_dialog(const std::string&,
                                                           const std::vector<FileFilter>&) {
    return std::nullopt;
}

// ---- the toolkit ----

HostWebToolkit::HostWebToolkit(std::filesystem::path web_root, fake::FakeDesktop* desktop)
    : impl_(std::make_unique<Impl>()) {
    std::error_code ec;
    // canonical() needs an existing path and resolves symlinks, so resolve_web_file() gets a root
    // in its final form.
    impl_->root = std::filesystem::canonical(web_root, ec);
    if (ec || !std::filesystem::is_directory(impl_->root, ec)) {
        throw std::runtime_error("not a folder: " + web_root.string());
    }
    impl_->desktop = desktop;

    // Port 0 lets the system choose a free port, so several hosts can run side by side. It is read
    // back after bind, and the host and origin lists are built from it.
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen(asio::socket_base::max_listen_connections);
    impl_->port = impl_->acceptor.local_endpoint().port();
    const std::string port = std::to_string(impl_->port);
    impl_->allowed_hosts = {"127.0.0.1:" + port, "localhost:" + port};
    impl_->allowed_origins = {"http://127.0.0.1:" + port, "http://localhost:" + port};
    // Just queues the first accept. Clients connecting before run_event_loop() wait in the listen
    // backlog.
    accept_next(*this);

    impl_->signals.add(SIGINT);
    impl_->signals.add(SIGTERM);
    impl_->signals.async_wait([this](beast::error_code ec, int signal) {
        if (ec) return;
        // Looked up when the signal arrives, so the handler can be set after construction. Without
        // one the signal is taken and nothing happens.
        if (impl_->on_signal) impl_->on_signal(signal);
    });
}

HostWebToolkit::~HostWebToolkit() = default;

std::uint16_t HostWebToolkit::port() const { return impl_->port; }

void HostWebToolkit::set_signal_handler(std::function<void(int)> handler) {
    impl_->on_signal = std::move(handler);
}

void HostWebToolkit::set_drag_region_self_only(bool self_only) {
    impl_->drag_self_only = self_only;
}

std::shared_ptr<WebWindow> HostWebToolkit::create_window(const WindowOptions& options) {
    std::lock_guard lock(impl_->mutex);
    // Two live windows of one page get distinct names: "settings", "settings-2", ...
    const std::string base = name_for_page(options.page);
    std::string name = base;
    for (int n = 2;; ++n) {
        // Closed windows do not hold their names: after "settings" closes while "settings-2" is
        // open, the next one is "settings" again.
        const bool taken =
            std::any_of(impl_->windows.begin(), impl_->windows.end(),
                        [&](const auto& w) { return w->name() == name && w->alive(); });
        if (!taken) break;
        name = base + "-" + std::to_string(n);
    }
    WindowHandle handle = impl_->next_handle++;
    // With a fake desktop its handle replaces the counter's, so the desktop and the toolkit know
    // the window by the same number.
    if (impl_->desktop) {
        handle = impl_->desktop->add_window(options.title, {0, 0, options.width, options.height});
    }
    auto window = std::make_shared<HostWebWindow>(*this, name, options, handle);
    impl_->windows.push_back(window);
    ++impl_->live;
    window->start();
    return window;
}

std::optional<std::vector<Screen>> HostWebToolkit::screens() { return impl_->screen_list; }

// Blocks until the last window has closed; with no live window at the start it returns at once.
// The calling thread becomes the loop thread.
bool HostWebToolkit::run_event_loop(bool) {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->live == 0) return true;
        impl_->loop_running = true;
        impl_->loop_thread = std::this_thread::get_id();
    }
    // An exception from a handler leaves run() but does not stop the context, so calling run()
    // again goes on with the remaining work. A normal return ends the loop.
    for (;;) {
        try {
            impl_->ioc.run();
            break;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "page host: error in the event loop: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "page host: error in the event loop\n");
        }
    }
    {
        std::lock_guard lock(impl_->mutex);
        // From here run_on_loop() runs work on the caller's thread. Work it posted before this
        // point was posted under the same mutex, so the poll() below finds it.
        impl_->loop_running = false;
        impl_->loop_thread = {};
    }
    // Work handed to the loop while it was stopping still runs, so nobody waits forever.
    impl_->ioc.restart();
    try {
        impl_->ioc.poll();
    } catch (...) {
    }
    return true;
}

// Runs work on the loop thread and waits for it. If the caller is the loop thread, or no loop is
// running, work runs right here, since waiting would then block for good.
void HostWebToolkit::run_on_loop(const std::function<void()>& work) {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->loop_running && impl_->loop_thread != std::this_thread::get_id()) {
            // The references stay valid because the caller waits until set_value(). An exception
            // from work is swallowed so that set_value() is still reached.
            asio::post(impl_->ioc, [&work, &done] {
                try {
                    work();
                } catch (...) {
                }
                done.set_value();
            });
        } else {
            // An emptied future marks the direct case. work() then runs after the lock is
            // released, because closing a window takes the same mutex in window_gone().
            finished = {};
        }
    }
    if (!finished.valid()) {
        work();
        return;
    }
    finished.wait();
}

void HostWebToolkit::post(std::function<void()> work) { asio::post(impl_->ioc, std::move(work)); }

void HostWebToolkit::window_gone(WindowHandle handle) {
    if (impl_->desktop) impl_->desktop->remove_window(handle);
    std::lock_guard lock(impl_->mutex);
    // With two live windows the first closing leaves 1 and returns, the second leaves 0 and starts
    // the stop; stopping keeps that from being done twice.
    if (--impl_->live > 0 || impl_->stopping) return;
    impl_->stopping = true;
    if (!impl_->loop_running) return;  // run_event_loop returns at once when it starts
    // The acceptor and the timer belong to the loop thread, so they are touched there. Until the
    // timer ends, handlers still run and queued frames can go out.
    asio::post(impl_->ioc, [this] {
        beast::error_code ignored;
        impl_->acceptor.close(ignored);
        impl_->stop_timer.expires_after(STOP_GRACE);
        impl_->stop_timer.async_wait([this](beast::error_code) { impl_->ioc.stop(); });
    });
}

std::shared_ptr<HostWebWindow> HostWebToolkit::window_named(const std::string& name) const {
    std::lock_guard lock(impl_->mutex);
    std::shared_ptr<HostWebWindow> found;
    for (const auto& window : impl_->windows) {
        if (window->name() != name) continue;
        if (!found || window->alive()) found = window;  // the live one, else the latest
    }
    return found;
}

Json HostWebToolkit::describe() const {
    std::vector<std::shared_ptr<HostWebWindow>> windows;
    {
        std::lock_guard lock(impl_->mutex);
        // The list is copied so that the toolkit's lock is free again before the windows take
        // theirs in describe().
        windows = impl_->windows;
    }
    Json list = Json::array();
    for (const auto& window : windows) list.push_back(window->describe());
    return Json{
        {"port", impl_->port},
        {"drag_region_self_only", impl_->drag_self_only.load()},
        {"windows", std::move(list)},
    };
}

}  // namespace lirevo::page_host
