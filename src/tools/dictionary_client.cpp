/*
 * Fetches word completions and dictionary entries over HTTP. Both client calls build a path and
 * pass it to fetch, which turns the outcome into a body or a failure kind; the parsers then check
 * the shape of the body before anything is used. A lookup asks the free dictionary first and
 * Wiktionary only if that gave no usable entry. An exception during the work becomes an empty list
 * or a plain not-found answer.
 */
#include "tools/dictionary_client.hpp"

#include <algorithm>

#include "base/service_config.hpp"
#include "base/utf8.hpp"
#include "language/localization.hpp"

namespace lirevo {

namespace {

// Strips every trailing slash, so the path joined on in fetch has to bring its own leading one.
std::string trimmed_base(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

bool has_web_scheme(const std::string& url) {
    // Searching backwards from position 0 can match only at the start; the comparison is
    // case-sensitive, so an upper-case scheme is refused.
    return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

// A member that is a non-empty text, or "".
std::string text_member(const Json& record, const char* name) {
    // A wrong shape, a missing member and an empty text all come back as "", which spares the
    // callers separate checks.
    if (!record.is_object()) return {};
    const auto it = record.find(name);
    if (it == record.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

std::optional<Json> parse_json(const std::string& body) {
    // The last argument turns parse exceptions off, so malformed text arrives as a discarded
    // value. A body of just null is valid and gives a null Json, not nullopt.
    Json parsed = Json::parse(body, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

}  // namespace

DictionaryConfig dictionary_config_from_services() {
    // Only the three addresses are set here; the timeouts and the answer cap keep the defaults of
    // the struct.
    DictionaryConfig config;
    config.completions_url = service_setting(detail::DICTIONARY_SECTION, "completions_url");
    config.free_dict_url = service_setting(detail::DICTIONARY_SECTION, "free_dictionary_url");
    config.wiktionary_url = service_setting(detail::DICTIONARY_SECTION, "wiktionary_url");
    return config;
}

std::string normalize_word(const std::string& word) {
    // The trim counts code points while substr counts bytes, hence the conversion below. In " été
    // " the points 1 to 4 are kept, which are bytes 1 to 6, so five bytes remain.
    const std::u32string codes = utf8::decode(word);
    std::size_t begin = 0, end = codes.size();
    while (begin < end && utf8::is_space(codes[begin])) ++begin;
    while (end > begin && utf8::is_space(codes[end - 1])) --end;
    if (begin == end) return {};
    // Cut on the bytes, so that what lies inside stays byte for byte as it was.
    const std::size_t from = utf8::byte_offset(word, begin);
    const std::size_t to = utf8::byte_offset(word, end);
    return detail::lower_text(word.substr(from, to - from));
}

std::vector<std::string> parse_suggestions(const std::string& body, std::size_t max_results) {
    std::vector<std::string> result;
    const auto answer = parse_json(body);
    // The size test has to precede the index below, because reading past the end of a const array
    // is undefined. With a limit of 1, ["ca", ["cat", "car"]] gives just "cat".
    if (!answer || !answer->is_array() || answer->size() < 2) return result;
    const Json& titles = (*answer)[1];
    if (!titles.is_array()) return result;
    for (const Json& title : titles) {
        // The limit is tested before the type, so a wrong item beyond the limit does not void the
        // answer.
        if (result.size() >= max_results) break;
        // Anything but a text makes the whole answer one of another shape.
        if (!title.is_string()) return {};
        result.push_back(title.get<std::string>());
    }
    return result;
}

PhoneticChoice choose_phonetic(const Json& entry) {
    const std::string own = text_member(entry, "phonetic");
    const Json* phonetics = nullptr;
    if (entry.is_object()) {
        if (auto it = entry.find("phonetics"); it != entry.end() && it->is_array()) {
            phonetics = &*it;
        }
    }
    // The first pass looks for one record with both text and audio, so that the two belong
    // together. The entry's own phonetic still takes precedence over that record's text.
    if (phonetics) {
        for (const Json& record : *phonetics) {
            const std::string text = text_member(record, "text");
            const std::string audio = text_member(record, "audio");
            if (!text.empty() && !audio.empty()) return {own.empty() ? text : own, audio};
        }
    }
    // With no complete record, each half is filled from the first record that has it, possibly two
    // different ones. Text in the first and audio in the second are combined; a half found nowhere
    // stays empty.
    PhoneticChoice choice{own, {}};
    if (phonetics) {
        for (const Json& record : *phonetics) {
            if (choice.phonetic.empty()) choice.phonetic = text_member(record, "text");
            if (choice.audio.empty()) choice.audio = text_member(record, "audio");
        }
    }
    return choice;
}

std::optional<Json> free_dict_data(const Json& answer) {
    if (!answer.is_array() || answer.empty()) return std::nullopt;
    Json entries = Json::array();
    for (const Json& entry : answer) {
        if (!entry.is_object()) continue;
        const auto meanings = entry.find("meanings");
        // An entry without meanings has nothing to show and is dropped; if none is left, lookup
        // moves on to the next service.
        if (meanings == entry.end() || !meanings->is_array() || meanings->empty()) continue;
        const PhoneticChoice choice = choose_phonetic(entry);
        entries.push_back(
            Json{{"phonetic", choice.phonetic}, {"audio", choice.audio}, {"meanings", *meanings}});
    }
    if (entries.empty()) return std::nullopt;
    return Json{{"entries", std::move(entries)}};
}

bool is_empty_data(const Json& data) {
    if (data.is_null()) return true;
    if (data.is_string()) return data.get_ref<const std::string&>().empty();
    if (data.is_object() || data.is_array()) return data.empty();
    // Numbers and booleans count as data, even 0 and false.
    return false;
}

const char* lookup_failure_name(LookupFailure failure) {
    switch (failure) {
        case LookupFailure::not_found:
            // A plain miss has no name, as lookup reports it without a failure member.
            return nullptr;
        case LookupFailure::service_error:
            return "service_error";
        case LookupFailure::no_connection:
            return "no_connection";
    }
    return nullptr;
}

DictionaryClient::DictionaryClient(std::shared_ptr<HttpClient> http, DictionaryConfig config)
    : http_(std::move(http)), config_(std::move(config)) {}

DictionaryClient::Reply DictionaryClient::fetch(const std::string& base,
                                                const std::string& path_and_query,
                                                const char* user_agent,
                                                std::chrono::milliseconds timeout) {
    // An unusable address gives a reply with neither body nor failure, so lookup treats that
    // service as never asked.
    if (!http_ || base.empty() || !has_web_scheme(base)) return {};
    HttpRequest request;
    request.method = "GET";
    request.url = trimmed_base(base) + path_and_query;
    request.headers = {{"User-Agent", user_agent}};
    request.accept_encoding = "";  // any the client can decode
    // The same figure limits the connection and the whole exchange, so slow connecting leaves less
    // time for the answer.
    request.connect_timeout = timeout;
    request.total_timeout = timeout;
    request.max_body_bytes = config_.max_answer_bytes;
    request.max_redirects = detail::DICTIONARY_MAX_REDIRECTS;
    request.keep_connection = true;
    const NetResult<HttpResponse> answer = http_->send(request);
    if (!answer) {
        // An answer over its cap came from a service that was reached.
        const bool reached = answer.error().kind == NetErrorKind::too_large;
        return {std::nullopt,
                reached ? LookupFailure::service_error : LookupFailure::no_connection};
    }
    // These two statuses mean that the word is absent, not that the service is in trouble, so they
    // are picked out before the general range test.
    if (answer->status == 404 || answer->status == 410)
        return {std::nullopt, LookupFailure::not_found};
    // A 3xx status that still arrives here counts as a service error too.
    if (answer->status < 200 || answer->status > 299) {
        return {std::nullopt, LookupFailure::service_error};
    }
    return {answer->body, std::nullopt};
}

std::vector<std::string> DictionaryClient::get_suggestions_from_datamuse(const std::string& query,
                                                                         int max_results) {
    try {
        const std::u32string codes = utf8::decode(query);
        const bool blank =
            std::all_of(codes.begin(), codes.end(), [](char32_t c) { return utf8::is_space(c); });
        // An empty query counts as blank, since all_of holds for an empty range. Refusing a
        // negative limit here matters because the cast below would turn it into a huge one.
        if (blank || max_results <= 0) return {};
        // The service is asked for a fixed number of titles; max_results only trims the parsed
        // list, so it cannot raise the count above SUGGESTION_LIMIT.
        const std::string path = std::string(detail::COMPLETIONS_PATH) +
                                 "?action=opensearch&search=" + percent_encode(query, "/") +
                                 "&limit=" + std::to_string(detail::SUGGESTION_LIMIT) +
                                 "&namespace=0&format=json";
        const Reply reply = fetch(config_.completions_url, path, detail::COMPLETIONS_USER_AGENT,
                                  config_.completions_timeout);
        if (!reply.body) return {};
        return parse_suggestions(*reply.body, static_cast<std::size_t>(max_results));
    } catch (...) {
        return {};
    }
}

Json DictionaryClient::lookup(const std::string& raw_word) {
    // Built outside the try block so that the handler at the end can return it as well.
    const Json not_found = Json{{"found", false}};
    try {
        const std::string word = normalize_word(raw_word);
        if (word.empty()) return not_found;
        const std::string encoded = percent_encode(word, "/");

        // The best outcome of the services asked so far; none asked: not found.
        std::optional<LookupFailure> failure;
        const auto settle = [&failure](LookupFailure outcome) {
            // The smaller enumerator wins, so the declaration order of LookupFailure is the
            // ranking, and reordering it would change which failure is reported.
            if (!failure || outcome < *failure) failure = outcome;
        };
        std::string source;
        Json data;
        const Reply first = fetch(config_.free_dict_url, detail::FREE_DICT_PATH + encoded,
                                  detail::FREE_DICT_USER_AGENT, config_.lookup_timeout);
        if (first.failure) settle(*first.failure);
        if (first.body) {
            const auto answer = parse_json(*first.body);
            if (!answer || !answer->is_array()) {
                // A body that is not a JSON array is blamed on the service, while an array without
                // usable entries counts as a miss.
                settle(LookupFailure::service_error);
            } else if (auto kept = free_dict_data(*answer)) {
                source = FREE_DICT_SOURCE;
                data = std::move(*kept);
            } else {
                settle(LookupFailure::not_found);
            }
        }
        // An empty source means that no service has delivered yet; it decides here on the second
        // request and below on the final answer.
        if (source.empty()) {
            const Reply second = fetch(config_.wiktionary_url, detail::WIKTIONARY_PATH + encoded,
                                       detail::WIKTIONARY_USER_AGENT, config_.lookup_timeout);
            if (second.failure) settle(*second.failure);
            if (second.body) {
                auto answer = parse_json(*second.body);
                if (!answer) {
                    settle(LookupFailure::service_error);
                } else if (is_empty_data(*answer)) {
                    settle(LookupFailure::not_found);
                } else {
                    source = WIKTIONARY_SOURCE;
                    // This answer is passed on whole, without the filtering the first service's
                    // entries get, so the page must tell the two shapes apart by source.
                    data = std::move(*answer);
                }
            }
        }
        if (source.empty()) {
            // No failure at all means that neither address could be used. Plain misses also leave
            // here, so the name looked up below is never null for the listed kinds.
            if (!failure || *failure == LookupFailure::not_found) return not_found;
            return Json{{"found", false}, {"failure", lookup_failure_name(*failure)}};
        }
        // The word returned is the trimmed, normalized form that was looked up, not the caller's
        // text.
        return Json{{"found", true}, {"word", word}, {"source", source}, {"data", std::move(data)}};
    } catch (...) {
        return not_found;
    }
}

}  // namespace lirevo
