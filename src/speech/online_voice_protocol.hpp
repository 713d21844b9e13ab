#pragma once
// What the online neural voice service speaks: every fixed constant of its protocol, and the
// helpers that build and take apart its messages. When the service changes, this file and
// online_voice_protocol.cpp are the places to update.
//
// The service's host, the trusted client token and the browser version sent are configuration
// (the "voice" section of the services file), never constants here.
//
// Synthesis is one WebSocket connection per request:
//   ws(s)://HOST/SYNTHESIS_PATH?TrustedClientToken=T&Sec-MS-GEC=G&Sec-MS-GEC-Version=V&ConnectionId=I
// with the browser headers below. The client sends two text messages (the configuration, then
// the SSML); the service answers with text messages (turn.start, response, audio.metadata,
// turn.end) and binary audio messages. The voice list is an HTTP GET of VOICE_LIST_PATH on the
// same host with the same browser headers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/shared_types.hpp"
#include "platform/api/digest.hpp"

namespace lirevo::voice_protocol {

// Addresses.
inline constexpr std::string_view SYNTHESIS_PATH = "/consumer/speech/synthesize/readaloud/edge/v1";
inline constexpr std::string_view VOICE_LIST_PATH =
    "/consumer/speech/synthesize/readaloud/voices/list";
// Query parameters. The voice list spells the token's name in lower case.
inline constexpr std::string_view SYNTHESIS_TOKEN_PARAM = "TrustedClientToken";
inline constexpr std::string_view VOICE_LIST_TOKEN_PARAM = "trustedclienttoken";
inline constexpr std::string_view GEC_PARAM = "Sec-MS-GEC";
inline constexpr std::string_view GEC_VERSION_PARAM = "Sec-MS-GEC-Version";
inline constexpr std::string_view CONNECTION_ID_PARAM = "ConnectionId";

// The audio asked for.
inline constexpr std::string_view OUTPUT_FORMAT = "audio-24khz-48kbitrate-mono-mp3";

// Browser headers of every request (the WebSocket upgrade and the voice list).
inline constexpr std::string_view PRAGMA = "no-cache";
inline constexpr std::string_view CACHE_CONTROL = "no-cache";
inline constexpr std::string_view ORIGIN = "chrome-extension://jdiccldimpdaibmpdkjnbmckianbfold";
// What current browsers and clients send; part of the request's browser identity, like the
// User-Agent.
inline constexpr std::string_view ACCEPT_ENCODING = "gzip, deflate, br, zstd";
inline constexpr std::string_view ACCEPT_LANGUAGE = "en-US,en;q=0.9";
// "{major}" is the browser's major version.
inline constexpr std::string_view USER_AGENT_TEMPLATE =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/{major}.0.0.0 Safari/537.36 Edg/{major}.0.0.0";
// "{muid}" is 32 random upper-case hex digits, new for every request.
inline constexpr std::string_view COOKIE_TEMPLATE = "muid={muid};";
inline constexpr std::size_t MUID_DIGITS = 32;

// The access token (Sec-MS-GEC): the time in 100 ns ticks since 1601-01-01, rounded down to
// five minutes, followed by the trusted client token, hashed with SHA-256, upper-case hex.
inline constexpr std::int64_t WINDOWS_EPOCH_OFFSET_SECONDS = 11644473600;
inline constexpr std::int64_t TOKEN_PERIOD_SECONDS = 300;
inline constexpr std::int64_t TICKS_PER_SECOND = 10000000;
// Sec-MS-GEC-Version is this prefix and the full browser version.
inline constexpr std::string_view GEC_VERSION_PREFIX = "1-";
// A 403 on the upgrade (or on the voice list) usually means the local clock is off: the
// answer's Date header gives the correction, and the request is made this many times more.
inline constexpr int RETRIES_AFTER_403 = 1;
inline constexpr int HTTP_FORBIDDEN = 403;

// Message paths (the "Path" header).
inline constexpr std::string_view PATH_HEADER = "Path";
inline constexpr std::string_view PATH_CONFIG = "speech.config";
inline constexpr std::string_view PATH_SSML = "ssml";
inline constexpr std::string_view PATH_TURN_START = "turn.start";
inline constexpr std::string_view PATH_RESPONSE = "response";
inline constexpr std::string_view PATH_METADATA = "audio.metadata";
inline constexpr std::string_view PATH_TURN_END = "turn.end";
inline constexpr std::string_view PATH_AUDIO = "audio";
inline constexpr std::string_view TIMESTAMP_HEADER = "X-Timestamp";
inline constexpr std::string_view REQUEST_ID_HEADER = "X-RequestId";
inline constexpr std::string_view CONTENT_TYPE_HEADER = "Content-Type";
inline constexpr std::string_view CONFIG_CONTENT_TYPE = "application/json; charset=utf-8";
inline constexpr std::string_view SSML_CONTENT_TYPE = "application/ssml+xml";
inline constexpr std::string_view AUDIO_CONTENT_TYPE = "audio/mpeg";
// Text messages: header lines ending in CR LF, an empty line, the body.
inline constexpr std::string_view LINE_END = "\r\n";
inline constexpr std::string_view HEADERS_END = "\r\n\r\n";
// The SSML message's timestamp is the date text with this appended.
inline constexpr std::string_view SSML_TIMESTAMP_SUFFIX = "Z";

// The configuration message's body; "{word_boundaries}" is "true" or "false".
inline constexpr std::string_view CONFIG_BODY_TEMPLATE =
    R"({"context":{"synthesis":{"audio":{"metadataoptions":{"sentenceBoundaryEnabled":"false",)"
    R"("wordBoundaryEnabled":"{word_boundaries}"},"outputFormat":"{format}"}}}})";
// The SSML body. "{voice}" is a checked voice name (is_valid_voice_name), "{text}" the text
// of xml_escape_for_ssml, "{rate}" a signed percentage.
inline constexpr std::string_view SSML_TEMPLATE =
    "<speak version='1.0' xmlns='http://www.w3.org/2001/10/synthesis' xml:lang='en-US'>"
    "<voice name='{voice}'><prosody pitch='+0Hz' rate='{rate}' volume='+0%'>{text}</prosody>"
    "</voice></speak>";
// Long voice names, made from the short name "en-US-AriaNeural": "{locale}" is "en-US",
// "{name}" is "AriaNeural". The service takes either form; the client sends the short name.
inline constexpr std::string_view LONG_VOICE_NAME_TEMPLATE =
    "Microsoft Server Speech Text to Speech Voice ({locale}, {name})";

// audio.metadata: {"Metadata":[{"Type":"WordBoundary","Data":{"Offset":T,"Duration":T,
// "text":{"Text":"word",...}}},...]}; other Types are ignored.
inline constexpr std::string_view WORD_BOUNDARY_TYPE = "WordBoundary";

// Every placeholder "{name}" of the template replaced by its value.
std::string fill_template(std::string_view text,
                          const std::vector<std::pair<std::string_view, std::string_view>>& values);

// The access token for a time (Unix seconds) and the trusted client token.
std::string sec_ms_gec(std::int64_t unix_seconds, std::string_view trusted_client_token,
                       const Digest& digest);
std::string sec_ms_gec_version(std::string_view browser_version);
// The User-Agent for a full browser version ("143.0.3650.75" gives major 143).
std::string user_agent(std::string_view browser_version);
std::string cookie_header(std::string_view muid);

// The JavaScript-style date text of a time, in UTC:
// "Thu Jan 01 2026 12:00:00 GMT+0000 (Coordinated Universal Time)".
std::string javascript_date(std::int64_t unix_seconds);
// An HTTP date (IMF-fixdate), "Thu, 01 Jan 2026 12:00:00 GMT", and its parsing; nullopt for
// anything else.
std::string http_date(std::int64_t unix_seconds);
std::optional<std::int64_t> parse_http_date(std::string_view text);

// The encodings of ACCEPT_ENCODING that a decoder can undo, in the same order and form
// ("gzip, deflate, br" for one without zstd).
std::string accept_encoding_within(const std::vector<std::string_view>& decodable);

// Text for the SSML body (element text). Only "&", "<" and ">" become entities: quotes and
// apostrophes are legal there and stay, since the service speaks "&apos;" and "&#39;" aloud.
// Characters the service rejects become one space each: control characters other than tab,
// line feed and carriage return (C0, DEL, and C1 written as UTF-8), and whatever is not a
// character of XML in UTF-8 (a stray or missing continuation byte, an overlong form, an
// encoded surrogate from damaged UTF-16, U+FFFE, U+FFFF, anything past U+10FFFF).
std::string xml_escape_for_ssml(std::string_view text);
// The five XML entities and numeric character references ("&#39;", "&#x27;") replaced by
// their characters (UTF-8); anything else, such as an unknown entity or a reference to a code
// point that is not a character, is kept as written.
std::string xml_unescape(std::string_view text);
// Whether a voice name can stand in the SSML's voice attribute, quoted with "'": not empty,
// and no quote, "<", ">", "&" or control character. Names from the voice list always can.
bool is_valid_voice_name(std::string_view voice);
// Whether a rate is a signed percentage such as "+25%", "-37%", "+0%".
bool is_valid_rate(std::string_view rate);
// "Microsoft Server Speech Text to Speech Voice (en-US, AriaNeural)" for "en-US-AriaNeural";
// nullopt when the short name has no locale part.
std::optional<std::string> long_voice_name(std::string_view short_name);

// The two messages the client sends, headers and body, at the time given (Unix seconds).
// build_ssml_message throws std::invalid_argument for a voice that is not a valid name or a
// rate that is not a signed percentage.
std::string build_config_message(bool word_boundaries, std::int64_t unix_seconds);
std::string build_ssml_message(std::string_view request_id, std::string_view voice,
                               std::string_view rate, std::string_view text,
                               std::int64_t unix_seconds);
// Any text message: the headers in order, then the empty line and the body.
std::string build_text_message(const std::vector<std::pair<std::string, std::string>>& headers,
                               std::string_view body);
// A binary message: the header block's length (2 bytes, big-endian), the header lines (each
// ending in CR LF), the payload. The header block must stay under 65536 bytes.
std::string build_binary_message(const std::vector<std::pair<std::string, std::string>>& headers,
                                 std::string_view payload);

struct VoiceMessage {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // the body of a text message, the payload of a binary one
    // The first header of that name (case does not matter), or null.
    const std::string* header(std::string_view name) const;
    // The "Path" header, or an empty text.
    std::string path() const;
};

// A text message: header lines "Name:Value" (split at the first colon, blanks around the
// value dropped) up to the empty line, then the body. nullopt when there is no empty line or
// a header line has no colon or no name.
std::optional<VoiceMessage> parse_text_message(std::string_view message);
// A binary message. nullopt when it is shorter than its two length bytes, when the header
// block would run past the end, or when a header line is malformed. Header lines inside the
// block are separated by CR LF; a trailing CR LF is allowed.
std::optional<VoiceMessage> parse_binary_message(std::string_view message);

// The word boundaries of an audio.metadata body, in order: text, offset and duration in
// seconds (ticks / TICKS_PER_SECOND). The service sends each word's text XML-escaped
// ("AT&amp;T", "it&apos;s") even inside JSON: it is unescaped (xml_unescape). Entries of other
// Types are skipped. nullopt when the body is not JSON of that shape or a WordBoundary entry lacks
// its offset, duration or text.
std::optional<std::vector<WordTiming>> parse_word_boundaries(std::string_view json);

// Digits of a cryptographically strong random source, as hex.
std::string random_hex(std::size_t digits, bool upper_case, const Digest& random);
// A random (version 4) UUID as 32 lower-case hex digits without dashes.
std::string random_uuid_hex(const Digest& random);

}  // namespace lirevo::voice_protocol
