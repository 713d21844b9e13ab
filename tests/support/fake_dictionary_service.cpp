/*
 * Plays three dictionary web services on one local HTTP server and answers each request from
 * tables that a test fills. Each request goes to handle(), which finds the service and the word
 * through route() and then picks the reply: a failure set for the whole service first, then the
 * answer stored for that word, then the service's own "nothing found" reply. answer() and fail()
 * change the tables under the same mutex that handle() holds while it reads them, so a test can
 * change replies while the server is running. requests_to() sorts the server's recorded requests
 * with the same route(), and the remaining functions build reply bodies in the shape of each
 * service.
 */
#include "fake_dictionary_service.hpp"

#include <nlohmann/json.hpp>

namespace lirevo::testing {

namespace {

// All three services share one base URL, so the path alone tells them apart. No path here may be
// the beginning of another.
constexpr const char* COMPLETIONS_PATH = "/w/api.php";
constexpr const char* FREE_DICT_PATH = "/api/v2/entries/en/";
constexpr const char* WIKTIONARY_PATH = "/api/rest_v1/page/definition/";

// The enum value is the index into the answer and failure tables, so the enumerators must stay
// within their size.
std::size_t index_of(DictionaryService service) { return static_cast<std::size_t>(service); }

// The service a path belongs to and the word after its prefix.
std::optional<std::pair<DictionaryService, std::string>> route(const std::string& path) {
    // Compared as a whole, because this service carries its word in the query; the empty word is
    // filled in by handle().
    if (path == COMPLETIONS_PATH) return std::pair{DictionaryService::completions, std::string()};
    for (const auto& [prefix, service] :
         {std::pair{FREE_DICT_PATH, DictionaryService::free_dict},
          std::pair{WIKTIONARY_PATH, DictionaryService::wiktionary}}) {
        const std::string p = prefix;
        // rfind with position 0 tests only the start of the path. "/api/v2/entries/en/hello" gives
        // free_dict and "hello", with the word still encoded.
        if (path.rfind(p, 0) == 0) return std::pair{service, path.substr(p.size())};
    }
    return std::nullopt;
}

// The value of one query field, still encoded.
std::string query_field(const std::string& query, const std::string& name) {
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string pair = query.substr(start, end - start);
        // The "=" is part of the comparison, so a longer field name that begins the same way does
        // not match. In "action=opensearch&search=hel" the first pair fails and the second gives
        // "hel". The first match wins, and a missing field looks the same as an empty one.
        if (pair.rfind(name + "=", 0) == 0) return pair.substr(name.size() + 1);
        start = end + 1;
    }
    return {};
}

}  // namespace

FakeDictionaryService::FakeDictionaryService() {
    // The handler keeps `this`, so the object must stay at its address for as long as the server
    // can call it.
    server_.set_handler([this](const HttpRequest& request) { return handle(request); });
}

std::string FakeDictionaryService::services_section() const {
    return nlohmann::json{
        {"completions_url", url()}, {"free_dictionary_url", url()}, {"wiktionary_url", url()}}
        .dump();
}

void FakeDictionaryService::answer(DictionaryService service, const std::string& word,
                                   FakeReply reply) {
    std::lock_guard lock(mutex_);
    // Keyed by the plain, decoded word. A second answer for the same word replaces the first.
    answers_[index_of(service)][word] = std::move(reply);
}

void FakeDictionaryService::fail(DictionaryService service, std::optional<FakeReply> reply) {
    std::lock_guard lock(mutex_);
    // Passing nullopt ends the failure. The stored answers were not touched and apply again.
    failures_[index_of(service)] = std::move(reply);
}

// Keeps the server's order and leaves out requests on unknown paths. The method is not looked at,
// so a request refused for not being a GET is still listed.
std::vector<HttpRequest> FakeDictionaryService::requests_to(DictionaryService service) const {
    std::vector<HttpRequest> out;
    for (const auto& request : server_.requests()) {
        const auto found = route(request.path());
        if (found && found->first == service) out.push_back(request);
    }
    return out;
}

std::string FakeDictionaryService::decoded(const std::string& text) {
    return percent_decoded(text, false);
}

FakeReply FakeDictionaryService::handle(const HttpRequest& request) {
    const auto found = route(request.path());
    // Decided before the tables are read, so a failure set for the service does not change this
    // reply.
    if (!found || request.method != "GET") return FakeReply::json(R"({"error": "no route"})", 400);
    const auto [service, raw_word] = *found;
    // Both ways end in decoded text, because the lookup below compares it with the word as given
    // to answer().
    const std::string word = service == DictionaryService::completions
                                 ? decoded(query_field(request.query(), "search"))
                                 : decoded(raw_word);
    std::lock_guard lock(mutex_);
    // Returns a copy, as the stored answers do below, so the same reply can be served any number
    // of times.
    if (const auto& failure = failures_[index_of(service)]) return *failure;
    const auto& table = answers_[index_of(service)];
    if (auto it = table.find(word); it != table.end()) return it->second;
    switch (service) {
        case DictionaryService::completions:
            // An unknown word is no error for completions: it gets a normal reply with an empty
            // title list, where the other two services answer 404.
            return titles(word, {});
        case DictionaryService::free_dict:
            return free_dict_not_found();
        case DictionaryService::wiktionary:
            return wiktionary_not_found();
    }
    // Reached only by a value that is none of the enumerators above.
    return wiktionary_not_found();
}

FakeReply FakeDictionaryService::hello_entries() {
    // The entries differ on purpose-relevant points: one audio address has no scheme, one phonetic
    // has no audio, and the noun meaning lacks the example and the synonym lists.
    return FakeReply::json(R"([{
      "word": "hello",
      "phonetic": "həˈləʊ",
      "phonetics": [
        {"text": "həˈləʊ", "audio": "//ssl.gstatic.com/dictionary/static/sounds/20200429/hello--_gb_1.mp3"},
        {"text": "hɛˈləʊ"},
        {"text": "/həˈloʊ/", "audio": "https://api.dictionaryapi.dev/media/pronunciations/en/hello-us.mp3",
         "sourceUrl": "https://commons.wikimedia.org/w/index.php?curid=75797336",
         "license": {"name": "BY-SA 4.0", "url": "https://creativecommons.org/licenses/by-sa/4.0"}}
      ],
      "origin": "early 19th century: variant of earlier hollo.",
      "meanings": [
        {"partOfSpeech": "exclamation",
         "definitions": [{"definition": "used as a greeting or to begin a phone conversation.",
                          "example": "hello there, Katie!", "synonyms": [], "antonyms": []}],
         "synonyms": [], "antonyms": []},
        {"partOfSpeech": "noun", "definitions": [{"definition": "an utterance of 'hello'; a greeting."}]}
      ],
      "license": {"name": "CC BY-SA 3.0", "url": "https://creativecommons.org/licenses/by-sa/3.0"},
      "sourceUrls": ["https://en.wiktionary.org/wiki/hello"]
    }])");
}

FakeReply FakeDictionaryService::wiktionary_hello() {
    // Definitions here contain HTML, one of them is empty, and a second language stands next to
    // English. In the raw string the backslashes reach the JSON text and escape the quotes there.
    return FakeReply::json(R"({"en": [
       {"partOfSpeech": "Interjection", "language": "English",
        "definitions": [
          {"definition": "A <a rel=\"mw:WikiLink\" href=\"/wiki/greeting\" title=\"greeting\">greeting</a> (salutation) said when meeting someone.",
           "parsedExamples": [{"example": "<b>Hello</b>, everyone."}],
           "examples": ["<b>Hello</b>, everyone."]}]},
       {"partOfSpeech": "Noun", "language": "English",
        "definitions": [{"definition": ""}, {"definition": "\"Hello!\" or an equivalent greeting."}]}],
     "fr": [{"partOfSpeech": "Interjection", "language": "French",
             "definitions": [{"definition": "<i>hello</i>"}]}]})");
}

FakeReply FakeDictionaryService::free_dict_not_found() {
    return FakeReply::json(
        R"({"title": "No Definitions Found", "message": "Sorry pal, we couldn't find definitions for the word you were looking for.", "resolution": "You can try the search again at later time or head to the web instead."})",
        404);
}

FakeReply FakeDictionaryService::wiktionary_not_found() {
    // The body is fixed: it names the same word in `uri` whatever was asked for.
    return FakeReply::json(
        R"({"type": "https://mediawiki.org/wiki/HyperSwitch/errors/not_found", "title": "Not found.", "method": "get", "detail": "Page or revision not found.", "uri": "/en.wiktionary.org/v1/page/definition/zzqx"})",
        404);
}

FakeReply FakeDictionaryService::titles(const std::string& query,
                                        const std::vector<std::string>& titles) {
    // The reply is an array of four: the query, the titles, and two lists that run parallel to the
    // titles. For "hel" with "hello" and "help" both lists get two elements, the descriptions
    // being empty strings.
    nlohmann::json descriptions = nlohmann::json::array();
    nlohmann::json pages = nlohmann::json::array();
    for (const auto& title : titles) {
        descriptions.push_back("");
        pages.push_back("https://en.wiktionary.org/wiki/" + title);
    }
    return FakeReply::json(nlohmann::json::array({query, titles, descriptions, pages}).dump());
}

}  // namespace lirevo::testing
