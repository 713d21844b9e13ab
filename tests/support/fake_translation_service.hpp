#pragma once
// A loopback stand-in for the machine-translation service: plain HTTP on 127.0.0.1, one
// request per connection, answers chosen by a handler. By default it "translates" the form
// field q into "<tl>:<q>" as one sentence of a dj=1 answer.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lirevo::testing {

// The text with every %XX decoded; with plus_is_space each "+" becomes a blank (form fields),
// else it stays.
std::string percent_decoded(const std::string& text, bool plus_is_space);

struct HttpRequest {
    std::string method;
    std::string target;                          // path and query as sent
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    std::string path() const;
    std::string query() const;
    // The body's form fields, decoded ("+" and %XX).
    std::map<std::string, std::string> form() const;
};

struct FakeReply {
    enum class Mode {
        answer,  // an HTTP answer built from the fields below
        raw,     // `raw` sent as it is, then the connection closed
        stall,   // nothing sent until the service is destroyed
        close,   // the connection closed at once
        reset,   // the connection reset at once (RST, not an orderly close)
    };
    Mode mode = Mode::answer;
    int status = 200;
    std::string content_type = "application/json; charset=UTF-8";
    std::string body;
    bool chunked = false;  // send the body chunked, without a length
    std::string raw;

    // A dj=1 answer whose sentences carry these pieces, in order.
    static FakeReply sentences(const std::vector<std::string>& pieces,
                               const std::string& src = "en");
    static FakeReply json(std::string body, int status = 200);
};

class FakeTranslationService {
  public:
    using Handler = std::function<FakeReply(const HttpRequest&)>;

    FakeTranslationService();
    ~FakeTranslationService();
    FakeTranslationService(const FakeTranslationService&) = delete;
    FakeTranslationService& operator=(const FakeTranslationService&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url() const;  // "http://127.0.0.1:<port>"

    void set_handler(Handler handler);
    std::vector<HttpRequest> requests() const;
    std::size_t request_count() const;

    // The default translation of the service: "<tl>:<q>".
    static FakeReply echo(const HttpRequest& request);

  private:
    void accept_loop();
    void serve(int client);

    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable stopping_cv_;
    bool stopping_ = false;
    Handler handler_;
    std::vector<HttpRequest> requests_;
    std::vector<int> clients_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace lirevo::testing
