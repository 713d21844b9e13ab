/*
 * Builds a settings document in memory by taking the default record and overwriting keys with
 * multilingual sample data. One Lcg is created per call and passed by reference through
 * make_layout and make_text, so an added, removed or reordered draw changes what is drawn after
 * it. make_text strings sentences together and trims them with cut, and make_label derives the
 * short list name from the finished text. Lengths are counted in UTF-8 code points rather than
 * bytes, which is why cut and code_points share is_continuation.
 */
#include "settings_document.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace lirevo::bench {
namespace {

// Sentences in many scripts; some carry quotes, backslashes, tabs and line breaks, which the
// file writes as escapes too.
constexpr std::array<std::string_view, 24> SENTENCES = {
    "Le café de la gare ouvre à sept heures, même le dimanche.",
    "Über den Wolken muss die Freiheit wohl grenzenlos sein; süße Grüße aus Köln.",
    "Съешь же ещё этих мягких французских булок, да выпей чаю.",
    "Ξεσκεπάζω την ψυχοφθόρα βδελυγμία και τη γλυκιά μελωδία.",
    "東京の春は桜が咲いて、人々は公園で花見を楽しみます。",
    "我们今天下午在图书馆里一起读了三章历史书。",
    "그는 아침마다 한강을 따라 천천히 산책을 합니다.",
    "القراءة غذاء العقل، والكتاب خير جليس في الزمان.",
    "हिंदी एक सुंदर भाषा है और इसकी लिपि देवनागरी है।",
    "The quick brown fox jumps over the lazy dog.",
    "She said \"read it aloud\" and pointed at C:\\Users\\notes.txt.",
    "Emoji count too: 📚 reading, 🔊 speaking, 🌍 translating, 🧠 summarising.",
    "Çà et là, l'œuvre d'Æsop reste façonnée par des siècles de récits.",
    "Zażółć gęślą jaźń — polskie znaki też się liczą.",
    "Příliš žluťoučký kůň úpěl ďábelské ódy.",
    "Árvíztűrő tükörfúrógép a magyar ékezetekért.",
    "Tabs\tand\tbreaks\nsplit this line into pieces.",
    "Mathematics: ∑ xᵢ² ≥ 0, π ≈ 3.14159, ∞ ≠ ∅.",
    "ไก่จิกเด็กตายบนปากโอ่ง ภาษาไทยไม่มีช่องว่างระหว่างคำ",
    "Đây là một câu tiếng Việt có nhiều dấu thanh.",
    "עברית נכתבת מימין לשמאל, כמו ערבית.",
    "Plain ASCII sentences are common in real texts as well, and they need no escape at all.",
    "Musical symbols lie beyond the plane: 𝄞 𝄢 and old scripts: 𐌰𐌱𐌲.",
    "Ünïcödé everywhere: naïve coöperation, jalapeño, São Paulo, Reykjavík.",
};

// The entries are distinct, which the saved words rely on: a numeric suffix per round is enough to
// keep all of them different.
constexpr std::array<std::string_view, 30> WORDS = {
    "café",   "über",        "straße",  "книга", "слово", "λόγος", "θάλασσα",  "言葉",
    "読書",   "图书馆",      "학교",    "كتاب",  "पुस्तक",  "naïve", "jalapeño", "œuvre",
    "façade", "smörgåsbord", "zażółć",  "kůň",   "tükör", "việt",  "עברית",    "ภาษา",
    "résumé", "déjà",        "fiancée", "crème", "𝄞clef", "📚book",
};

constexpr std::array<std::string_view, 11> BUTTONS = {
    "play",      "stop",      "pause", "speed", "voice",   "dictionary",
    "translate", "summarize", "ocr",   "write", "settings"};

constexpr std::array<std::string_view, 10> PROFILE_NAMES = {
    "Lecture du soir", "Übersetzen", "Чтение",     "Μελέτη", "勉強", "Exam",
    "Résumés 📝",       "مراجعة",     "Quick read", "Zażółć"};

// The translation loop indexes this table directly with 0 to 7, so it must not shrink below eight
// entries; the profile loop wraps its index instead.
constexpr std::array<std::string_view, 8> LANGUAGES = {"fr", "de", "ru", "el",
                                                       "ja", "zh", "ar", "hi"};

// A small deterministic generator, so that every run writes the same document.
struct Lcg {
    std::uint64_t state;
    std::uint32_t next() {
        // Unsigned arithmetic wraps modulo 2^64 by definition, so the sequence is the same on each
        // platform.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // Both constants are odd, so the lowest bit of the state merely alternates. The shift
        // drops the 33 weakest bits and leaves a 31-bit value.
        return static_cast<std::uint32_t>(state >> 33);
    }
    // n must not be zero. The result lies in 0 to n - 1.
    std::size_t below(std::size_t n) { return next() % n; }
};

// UTF-8 bytes after the first of a code point have the form 10xxxxxx. In é (C3 A9), A9 masks to 80
// and matches, while C3 masks to C0 and does not.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The first `chars` code points of `text`.
std::string cut(const std::string& text, std::size_t chars) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!is_continuation(static_cast<unsigned char>(text[i]))) {
            // The test runs on a lead byte before it is counted, so the previous code point keeps
            // its continuation bytes. Cutting "café!" at 4 stops at the "!", byte 5, and returns
            // "café" whole.
            if (count == chars) return text.substr(0, i);
            ++count;
        }
    }
    // Reached when the text has no more than chars code points.
    return text;
}

std::size_t code_points(const std::string& text) {
    std::size_t count = 0;
    for (unsigned char c : text) count += is_continuation(c) ? 0 : 1;
    return count;
}

// Overshoots by up to a sentence and a gap, then trims, so the result has exactly chars code
// points and may end mid-sentence. Zero gives an empty text and draws nothing.
std::string make_text(Lcg& random, std::size_t chars) {
    std::string text;
    std::size_t count = 0;
    while (count < chars) {
        const std::string_view sentence = SENTENCES[random.below(SENTENCES.size())];
        text += sentence;
        count += code_points(std::string(sentence));
        // About one gap in ten becomes a paragraph break, and the count below must match what is
        // appended or the loop could stop short.
        const std::size_t gap = random.below(10);
        text += gap == 0 ? "\n\n" : " ";
        count += gap == 0 ? 2 : 1;
    }
    return cut(text, chars);
}

// The list name of a text: white space runs as one blank, ends trimmed, at most 70 characters
// and then "...".
std::string make_label(const std::string& text) {
    std::string collapsed;
    bool blank = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            // A blank is only noted here and written before the next visible character, so leading
            // and trailing white space vanish: "  a \n b " becomes "a b".
            blank = !collapsed.empty();
            continue;
        }
        if (blank) collapsed += ' ';
        blank = false;
        collapsed += c;
    }
    // Exactly 70 code points stay as they are; 71 or more become 70 plus the dots, 73 in all.
    return code_points(collapsed) > 70 ? cut(collapsed, 70) + "..." : collapsed;
}

// Seconds since the epoch with a fraction, in steps of a quarter second: values whose shortest
// decimal form every JSON writer agrees on.
double moment(std::size_t step) { return 1766230000.25 - static_cast<double>(step) * 3613.75; }

// Takes one draw per button, in table order, and hides about one button in four.
Json make_layout(Lcg& random) {
    Json layout = Json::array();
    for (std::string_view id : BUTTONS) {
        layout.push_back(Json{{"id", std::string(id)}, {"hidden", random.below(4) == 0}});
    }
    return layout;
}

}  // namespace

// At full length this holds 40 texts of text_chars code points (8 read, 16 for translations, 8
// summarized, 8 from ocr) plus 8 summaries of a fifth of that.
Json make_large_settings_document(std::size_t text_chars) {
    Lcg random{20261220};
    // Keys not assigned below keep their default values.
    Json document = default_settings();
    document["voice"] = "fr-FR-DeniseNeural";
    document["webview_voice_key"] = "online:fr-FR-DeniseNeural";
    document["app_language"] = "fr";
    document["translate_source_lang"] = "ja";
    document["translate_target_lang"] = "fr";
    document["theme"] = "aurora";
    document["theme_variant"] = "light";
    document["theme_accent"] = "#3a7bd5";
    document["dismissed_update_version"] = "1.4.2";
    document["toolbar_layout"] = make_layout(random);
    document["toolbar_x"] = 412;
    document["toolbar_y"] = 37;
    // A braced list of pairs that each start with a string becomes a JSON object, not an array of
    // arrays.
    document["hotkeys"] = Json{{"play_stop", "f8"},
                               {"pause", "f9"},
                               {"dictionary", "ctrl+shift+d"},
                               {"translate", "ctrl+shift+t"},
                               {"summarize", ""},
                               {"ocr", "ctrl+shift+o"},
                               {"write", ""},
                               {"settings", ""},
                               {"toggle_toolbar", "ctrl+alt+l"},
                               {"next_profile", "ctrl+shift+p"}};
    document["settings_active_category"] = "general";
    document["daily_word_goal"] = 2500;

    Json profiles = Json::array();
    for (std::size_t i = 0; i < PROFILE_NAMES.size(); ++i) {
        Json apps = Json::array();
        // The profiles get 1, 2, 3, 4, 1, 2, 3, 4, 1 and 2 apps, 23 in total, with names that do
        // not repeat.
        for (std::size_t a = 0; a < 1 + i % 4; ++a) {
            apps.push_back("app-" + std::to_string(i) + "-" + std::to_string(a) + "-éditeur");
        }
        // Speeds run from 120 to 255 in steps of 15. With ten profiles and eight languages, the
        // last two reuse "fr" and "de".
        profiles.push_back(Json{{"name", std::string(PROFILE_NAMES[i])},
                                {"layout", make_layout(random)},
                                {"speed", 120 + static_cast<int>(i) * 15},
                                {"voice_key", "online:" + std::string(LANGUAGES[i % 8]) + "-Voice"},
                                {"auto_apps", apps}});
    }
    document["toolbar_profiles"] = profiles;
    // Read from the same table as the profiles, so the active name matches one of them.
    document["active_toolbar_profile"] = std::string(PROFILE_NAMES[2]);

    Json reading = Json::array();
    for (std::size_t i = 0; i < 8; ++i) {
        // Drawn once and kept, so that the label and the stored text come from the same string.
        // Times fall as i grows, which puts the newest entry first.
        const std::string text = make_text(random, text_chars);
        reading.push_back(Json{{"label", make_label(text)}, {"text", text}, {"at", moment(i)}});
    }
    document["reading_history"] = reading;

    // The fractions .875 and .75 are exact in binary, so they print the same way each time.
    document["reading_stats"] = Json{{"week_start", "2026-12-14"},
                                     {"week_words", 48213},
                                     {"week_seconds", 18079.875},
                                     {"total_words", 3917442},
                                     {"total_seconds", 1469040.75},
                                     {"today_date", "2026-12-20"},
                                     {"today_words", 1904},
                                     {"last_read_date", "2026-12-20"},
                                     {"streak_days", 37}};

    Json words = Json::array();
    for (std::size_t i = 0; i < 300; ++i) {
        std::string word(WORDS[i % WORDS.size()]);
        // The first 30 words stay bare and later rounds get a number: index 30 is "café-1" and
        // index 299 is "📚book-9".
        if (i >= WORDS.size()) word += "-" + std::to_string(i / WORDS.size());
        words.push_back(Json{{"word", word}, {"at", moment(i)}});
    }
    document["saved_words"] = words;

    Json translations = Json::array();
    for (std::size_t i = 0; i < 8; ++i) {
        // The source is drawn before the translation, which is an independent text of the same
        // length, not a rendering of the source.
        const std::string source = make_text(random, text_chars);
        translations.push_back(Json{{"label", make_label(source)},
                                    {"source", source},
                                    {"translated", make_text(random, text_chars)},
                                    {"source_lang", std::string(LANGUAGES[i])},
                                    {"target_lang", "fr"},
                                    {"at", moment(i + 1)}});
    }
    document["translate_history"] = translations;

    Json summaries = Json::array();
    for (std::size_t i = 0; i < 8; ++i) {
        const std::string source = make_text(random, text_chars);
        summaries.push_back(Json{{"label", make_label(source)},
                                 {"source", source},
                                 {"summary", make_text(random, text_chars / 5)},
                                 {"at", moment(i + 2)}});
    }
    document["summary_history"] = summaries;

    Json ocr = Json::array();
    for (std::size_t i = 0; i < 8; ++i) {
        const std::string text = make_text(random, text_chars);
        ocr.push_back(Json{{"label", make_label(text)}, {"text", text}, {"at", moment(i + 3)}});
    }
    document["ocr_history"] = ocr;

    document["toolbar_compact"] = true;
    document["show_captions"] = true;
    document["dyslexia_font"] = true;
    return document;
}

}  // namespace lirevo::bench
