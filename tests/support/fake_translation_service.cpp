/*
 * Runs a small HTTP server on the loopback address: one thread accepts connections and gives each
 * its own worker thread, which reads one request, records it, asks the handler for a reply, acts
 * on the reply's mode and closes the connection. The mutex guards the handler, the recorded
 * requests, the open client descriptors, the worker list and the stop flag. Shutdown depends on
 * that shared state: the destructor sets the flag, then wakes every place where a thread may be
 * blocked, and joins the acceptor before the workers.
 */
#include "fake_translation_service.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace lirevo::testing {

namespace {

// 16 MiB, applied to the announced body length and, before each append, to the bytes gathered
// while looking for the end of the head.
constexpr std::size_t REQUEST_MAX_BYTES = 16u << 20;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool send_all(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that
        // has already gone into an error return instead of a SIGPIPE that would end the test
        // process.
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

const char* reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 302:
            return "Found";
        case 400:
            return "Bad Request";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// Reads one request: head up to the blank line, then Content-Length bytes of body.
bool read_request(int fd, HttpRequest& request) {
    std::string data;
    char buffer[8192];
    std::size_t head_end = std::string::npos;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0 || data.size() > REQUEST_MAX_BYTES) return false;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string head = data.substr(0, head_end);
    std::size_t line_end = head.find("\r\n");
    const std::string first = head.substr(0, line_end);
    const std::size_t space1 = first.find(' ');
    const std::size_t space2 = first.find(' ', space1 + 1);
    if (space1 == std::string::npos || space2 == std::string::npos) return false;
    request.method = first.substr(0, space1);
    request.target = first.substr(space1 + 1, space2 - space1 - 1);
    while (line_end != std::string::npos && line_end < head.size()) {
        const std::size_t start = line_end + 2;
        // line_end is the end of the line just handled, so the next starts two bytes on, past the
        // CRLF. The last header has no CRLF within head; npos then takes the rest and ends the
        // loop.
        line_end = head.find("\r\n", start);
        const std::string line = head.substr(
            start, line_end == std::string::npos ? std::string::npos : line_end - start);
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        // Lower-case names make the lookup below independent of the client's spelling. A repeated
        // header keeps its last value.
        request.headers[lower(line.substr(0, colon))] = value;
    }
    std::size_t length = 0;
    if (auto it = request.headers.find("content-length"); it != request.headers.end()) {
        length = std::stoul(it->second);
    }
    if (length > REQUEST_MAX_BYTES) return false;
    // The reads above may already have fetched part or all of the body, so those bytes are kept
    // and only the remainder is received.
    request.body = data.substr(head_end + 4);
    while (request.body.size() < length) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        request.body.append(buffer, static_cast<std::size_t>(n));
    }
    // Drops anything past the announced length; without a Content-Length the body ends up empty.
    request.body.resize(length);
    return true;
}

std::string render(const FakeReply& reply) {
    std::string out =
        "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    out += "Content-Type: " + reply.content_type + "\r\n";
    out += "Connection: close\r\n";
    if (reply.status == 302) out += "Location: http://127.0.0.1:1/elsewhere\r\n";
    if (reply.chunked) {
        out += "Transfer-Encoding: chunked\r\n\r\n";
        const std::size_t piece = 4096;
        // A body of 5000 bytes goes out as chunks of 4096 and 904 bytes, with the sizes written in
        // hex as "1000" and "388". An empty body sends just the closing zero chunk, since an empty
        // piece here would end the body early.
        for (std::size_t at = 0; at < reply.body.size(); at += piece) {
            const std::string part = reply.body.substr(at, piece);
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", part.size());
            out += size + part + "\r\n";
        }
        out += "0\r\n\r\n";
    } else {
        out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
    }
    return out;
}

}  // namespace

std::string percent_decoded(const std::string& text, bool plus_is_space) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (plus_is_space && text[i] == '+') {
            // With plus_is_space, "a+b%21" becomes "a b!". A "%" without two hex digits after it,
            // as in "100%", is copied unchanged.
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string HttpRequest::path() const { return target.substr(0, target.find('?')); }

std::string HttpRequest::query() const {
    const std::size_t mark = target.find('?');
    return mark == std::string::npos ? std::string() : target.substr(mark + 1);
}

std::map<std::string, std::string> HttpRequest::form() const {
    std::map<std::string, std::string> fields;
    std::size_t start = 0;
    // Splits at "&" and "=" before decoding, so an encoded %26 or %3D stays part of its value. For
    // "tl=de&q=a+b" the pairs start at 0 and 6, then start becomes 12, past the size of 11, and
    // the loop ends.
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string::npos) end = body.size();
        const std::string pair = body.substr(start, end - start);
        const std::size_t equals = pair.find('=');
        if (!pair.empty()) {
            // A pair without "=" becomes a name with an empty value; a repeated name keeps the
            // last one.
            fields[percent_decoded(pair.substr(0, equals), true)] =
                equals == std::string::npos ? std::string()
                                            : percent_decoded(pair.substr(equals + 1), true);
        }
        start = end + 1;
    }
    return fields;
}

FakeReply FakeReply::sentences(const std::vector<std::string>& pieces, const std::string& src) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& piece : pieces)
        list.push_back({{"trans", piece}, {"orig", piece}, {"backend", 10}});
    return json(nlohmann::json{{"sentences", list}, {"src", src}, {"confidence", 1.0}}.dump());
}

FakeReply FakeReply::json(std::string body, int status) {
    FakeReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

FakeReply FakeTranslationService::echo(const HttpRequest& request) {
    const auto form = request.form();
    const auto tl = form.count("tl") ? form.at("tl") : std::string();
    const auto q = form.count("q") ? form.at("q") : std::string();
    return FakeReply::sentences({tl + ":" + q});
}

FakeTranslationService::FakeTranslationService() : handler_(&FakeTranslationService::echo) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0 || ::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname reads back below, so several
    // services can run side by side.
    address.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0) {
        throw std::runtime_error("bind");
    }
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    // Started last, once the listener is ready and port_ is set.
    acceptor_ = std::thread([this] { accept_loop(); });
}

FakeTranslationService::~FakeTranslationService() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Shutting down unblocks workers waiting in recv or send. Closing is left to the workers,
        // which own the descriptors.
        for (int client : clients_) ::shutdown(client, SHUT_RDWR);
    }
    stopping_cv_.notify_all();
    const char wake = 1;
    (void)!::write(wake_[1], &wake, 1);
    // Only the acceptor adds workers, so once it has ended the list can be walked without the
    // lock.
    acceptor_.join();
    for (auto& worker : workers_) worker.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

std::string FakeTranslationService::url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeTranslationService::set_handler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

std::vector<HttpRequest> FakeTranslationService::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t FakeTranslationService::request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

void FakeTranslationService::accept_loop() {
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        // Checked before accepting, so a stop wins over connections still waiting in the queue.
        if (fds[1].revents) return;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        std::lock_guard lock(mutex_);
        // The destructor may have gone through clients_ between poll and this lock. A client added
        // now would never be shut down, and joining its worker could hang.
        if (stopping_) {
            ::close(client);
            return;
        }
        clients_.push_back(client);
        workers_.emplace_back([this, client] { serve(client); });
    }
}

void FakeTranslationService::serve(int client) {
    HttpRequest request;
    if (read_request(client, request)) {
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            // Recorded before the handler runs, so delayed, stalled and reset requests count too.
            requests_.push_back(request);
            // Works on a copy outside the lock, so a slow handler holds up neither other
            // connections nor the accessors.
            handler = handler_;
        }
        const FakeReply reply = handler(request);
        switch (reply.mode) {
            case FakeReply::Mode::answer:
                (void)send_all(client, render(reply));
                break;
            case FakeReply::Mode::raw:
                (void)send_all(client, reply.raw);
                break;
            case FakeReply::Mode::stall: {
                std::unique_lock lock(mutex_);
                stopping_cv_.wait(lock, [this] { return stopping_; });
                break;
            }
            case FakeReply::Mode::close:
                break;
            case FakeReply::Mode::reset: {
                // Closing with a zero linger time sends RST instead of FIN.
                const linger abort{1, 0};
                (void)::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                std::lock_guard lock(mutex_);
                // Removal and close happen under one lock; otherwise the destructor could shut
                // down a descriptor number already reused elsewhere.
                std::erase(clients_, client);
                ::close(client);
                return;
            }
        }
    }
    std::lock_guard lock(mutex_);
    std::erase(clients_, client);
    ::shutdown(client, SHUT_RDWR);
    ::close(client);
}

}  // namespace lirevo::testing
