#pragma once
// A loopback stand-in for the dictionary's three services on one plain-HTTP port (the
// loopback server of fake_translation_service): Wiktionary's opensearch completions
// (/w/api.php), the free dictionary's entries (/api/v2/entries/en/WORD) and Wiktionary's
// definitions (/api/rest_v1/page/definition/WORD), answering as the public services do.
//
// Each service answers from its own table, keyed by the decoded word or query; a word not in
// a table gets that service's "not found" (404 and its object; completions: no titles). A
// service can instead be switched to one failure for every request.

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "fake_translation_service.hpp"

namespace lirevo::testing {

enum class DictionaryService { completions, free_dict, wiktionary };

class FakeDictionaryService {
  public:
    FakeDictionaryService();

    // "http://127.0.0.1:<port>", the host of all three services.
    std::string url() const { return server_.url(); }
    // A "dictionary" section naming this host for all three.
    std::string services_section() const;

    // The answer to one word (completions: one query as sent), replacing any earlier one.
    void answer(DictionaryService service, const std::string& word, FakeReply reply);
    // Every request to the service gets this reply (stall, close, raw, an error status), until
    // cleared with nullopt.
    void fail(DictionaryService service, std::optional<FakeReply> reply);

    std::vector<HttpRequest> requests() const { return server_.requests(); }
    // The requests that reached one service.
    std::vector<HttpRequest> requests_to(DictionaryService service) const;

    // The decoded word (or query) of a request; "%XX" decoded, "+" kept.
    static std::string decoded(const std::string& text);

    // Answers as the public services give them.
    static FakeReply hello_entries();         // first service: "hello", as documented
    static FakeReply wiktionary_hello();      // second service: "hello", HTML fragments
    static FakeReply free_dict_not_found();   // 404 {"title": "No Definitions Found", ...}
    static FakeReply wiktionary_not_found();  // 404 problem object
    static FakeReply titles(const std::string& query, const std::vector<std::string>& titles);

  private:
    FakeReply handle(const HttpRequest& request);

    mutable std::mutex mutex_;
    std::map<std::string, FakeReply> answers_[3];
    std::optional<FakeReply> failures_[3];
    // Last, so that it goes first: its threads, which read the tables above, end before them.
    FakeTranslationService server_;
};

}  // namespace lirevo::testing
