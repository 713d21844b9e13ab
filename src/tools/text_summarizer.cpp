/*
 * Shortens a text by picking some of its own sentences, without writing new ones. The text is
 * folded and split into sentences, whose words without stopwords become numbered tokens and then
 * weighted vectors. Similarities between the vectors feed a PageRank-style scoring, early
 * sentences get a bonus, and a greedy selection trades score against likeness to what is already
 * chosen. The chosen sentences are joined in text order. The steps pass word numbers and sentence
 * positions along, so the vectors, the matrix and the scores must all refer to the same leading
 * sentences.
 */
#include "tools/text_summarizer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>

#include "base/utf8.hpp"
#include "tools/text_words.hpp"

namespace lirevo {

namespace detail {

// Entries are in lower case and lack their last full stop, because protect_abbreviation_dots looks
// for that stop itself: "e.g" matches "e.g." in a text. Each must begin with a letter from a to z,
// since AbbreviationTable turns the first byte into an index from 0 to 25.
const std::vector<std::string_view> ABBREVIATIONS = {
    "mr",    "mrs",  "ms",   "dr",   "prof", "sr",   "jr",   "vs",   "etc", "e.g", "i.e",
    "st",    "gen",  "sen",  "rep",  "col",  "gov",  "assn", "corp", "inc", "ltd", "co",
    "f.eks", "bl.a", "o.a",  "m.fl", "jf",   "ca",   "nr",   "hr",   "fru", "dvs", "mv",
    "hhv",   "evt",  "iflg", "vha",  "osv",  "pga",  "kl",   "kr",   "tlf", "m.m", "z.b",
    "bzw",   "u.a",  "usw",  "ggf",  "d.h",  "p.ex", "cf",   "env",  "n.b"};

// Words are compared with lower-cased tokens, so a new entry must be in lower case, with other
// than ASCII letters written as UTF-8 bytes. Its place in the list does not matter, as the list is
// sorted below. The views point at string literals, which last as long as the program.
const std::vector<std::string_view> STOPWORDS = [] {
    std::vector<std::string_view> words = {"a",
                                           "aber",
                                           "all",
                                           "alle",
                                           "als",
                                           "also",
                                           "an",
                                           "and",
                                           "any",
                                           "are",
                                           "as",
                                           "at",
                                           "avec",
                                           "avoir",
                                           "be",
                                           "been",
                                           "being",
                                           "blive",
                                           "both",
                                           "but",
                                           "by",
                                           "can",
                                           "ce",
                                           "ces",
                                           "cette",
                                           "comment",
                                           "con",
                                           "could",
                                           "c\xC3\xB3mo",
                                           "dans",
                                           "das",
                                           "de",
                                           "dem",
                                           "den",
                                           "denne",
                                           "der",
                                           "deres",
                                           "des",
                                           "det",
                                           "dette",
                                           "did",
                                           "die",
                                           "dies",
                                           "diese",
                                           "dig",
                                           "din",
                                           "disse",
                                           "do",
                                           "does",
                                           "donde",
                                           "du",
                                           "each",
                                           "el",
                                           "ella",
                                           "ellas",
                                           "elle",
                                           "eller",
                                           "elles",
                                           "ellos",
                                           "en",
                                           "er",
                                           "era",
                                           "eran",
                                           "es",
                                           "est",
                                           "esta",
                                           "estas",
                                           "este",
                                           "estos",
                                           "et",
                                           "few",
                                           "for",
                                           "fra",
                                           "from",
                                           "f\xC3\xBCr",
                                           "ha",
                                           "haben",
                                           "haber",
                                           "had",
                                           "han",
                                           "hans",
                                           "har",
                                           "has",
                                           "hat",
                                           "hatte",
                                           "havde",
                                           "have",
                                           "he",
                                           "hendes",
                                           "her",
                                           "here",
                                           "him",
                                           "his",
                                           "how",
                                           "hun",
                                           "hvad",
                                           "hvem",
                                           "hvis",
                                           "hvor",
                                           "hvordan",
                                           "hvorfor",
                                           "i",
                                           "ich",
                                           "if",
                                           "ihr",
                                           "ihre",
                                           "ikke",
                                           "il",
                                           "ils",
                                           "in",
                                           "is",
                                           "ist",
                                           "it",
                                           "its",
                                           "je",
                                           "jeg",
                                           "just",
                                           "kan",
                                           "kann",
                                           "kun",
                                           "kunne",
                                           "k\xC3\xB6nnen",
                                           "la",
                                           "las",
                                           "le",
                                           "les",
                                           "leur",
                                           "los",
                                           "ma",
                                           "mais",
                                           "may",
                                           "me",
                                           "med",
                                           "meget",
                                           "men",
                                           "mi",
                                           "mig",
                                           "might",
                                           "min",
                                           "mit",
                                           "mon",
                                           "more",
                                           "most",
                                           "muss",
                                           "must",
                                           "my",
                                           "m\xC3\xA5",
                                           "ne",
                                           "nicht",
                                           "no",
                                           "nosotros",
                                           "not",
                                           "notre",
                                           "nous",
                                           "nuestro",
                                           "o",
                                           "oder",
                                           "of",
                                           "og",
                                           "ogs\xC3\xA5",
                                           "ohne",
                                           "on",
                                           "only",
                                           "ont",
                                           "or",
                                           "os",
                                           "other",
                                           "ou",
                                           "our",
                                           "own",
                                           "o\xC3\xB9",
                                           "par",
                                           "para",
                                           "pas",
                                           "pero",
                                           "peut",
                                           "peuvent",
                                           "por",
                                           "pour",
                                           "pourquoi",
                                           "puede",
                                           "pueden",
                                           "p\xC3\xA5",
                                           "que",
                                           "qui",
                                           "qui\xC3\xA9n",
                                           "quoi",
                                           "qu\xC3\xA9",
                                           "same",
                                           "sans",
                                           "sein",
                                           "seine",
                                           "sera",
                                           "seront",
                                           "ser\xC3\xA1",
                                           "shall",
                                           "she",
                                           "should",
                                           "si",
                                           "sie",
                                           "sin",
                                           "sind",
                                           "skal",
                                           "skulle",
                                           "so",
                                           "som",
                                           "some",
                                           "son",
                                           "sont",
                                           "su",
                                           "such",
                                           "sur",
                                           "sus",
                                           "s\xC3\xA5",
                                           "than",
                                           "that",
                                           "the",
                                           "their",
                                           "them",
                                           "then",
                                           "there",
                                           "these",
                                           "they",
                                           "this",
                                           "those",
                                           "til",
                                           "to",
                                           "too",
                                           "tu",
                                           "t\xC3\xBA",
                                           "uden",
                                           "un",
                                           "una",
                                           "unas",
                                           "und",
                                           "une",
                                           "unos",
                                           "unser",
                                           "us",
                                           "var",
                                           "very",
                                           "vi",
                                           "vil",
                                           "ville",
                                           "von",
                                           "vores",
                                           "vosotros",
                                           "votre",
                                           "vous",
                                           "vuestro",
                                           "v\xC3\xA6re",
                                           "war",
                                           "waren",
                                           "warum",
                                           "was",
                                           "we",
                                           "wenn",
                                           "wer",
                                           "werden",
                                           "were",
                                           "what",
                                           "when",
                                           "where",
                                           "which",
                                           "who",
                                           "whom",
                                           "why",
                                           "wie",
                                           "will",
                                           "wir",
                                           "wird",
                                           "with",
                                           "without",
                                           "wo",
                                           "would",
                                           "y",
                                           "yo",
                                           "you",
                                           "your",
                                           "\xC3\xA9l",
                                           "\xC3\xA9taient",
                                           "\xC3\xA9tait"};
    // _is_stopword uses a binary search, which needs exactly this order. Both compare bytes as
    // unsigned values, so words starting with a byte such as 0xC3 come after all those starting
    // with an ASCII letter.
    std::sort(words.begin(), words.end());
    return words;
}();

}  // namespace detail

namespace {

// Setting bit 0x20 moves A to Z onto a to z, so one range test covers both cases: 'Q' (0x51)
// becomes 'q' (0x71). Bytes from 0x80 up stay above 'z', so no part of a multi-byte character
// passes as a letter.
bool is_ascii_letter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
// Changes only A to Z, whatever the locale, so the bytes of multi-byte characters come through
// untouched.
unsigned char ascii_lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 0x20 : c; }

// Abbreviations by their first letter, longest first.
struct AbbreviationTable {
    std::vector<std::string_view> by_letter[26];
    AbbreviationTable() {
        for (std::string_view a : detail::ABBREVIATIONS) by_letter[a[0] - 'a'].push_back(a);
        for (auto& list : by_letter) {
            // The scan takes the first abbreviation that fits, so a longer one must be tried
            // before a shorter one with the same start. The stable sort keeps entries of equal
            // length in the order of the table.
            std::stable_sort(list.begin(), list.end(), [](std::string_view x, std::string_view y) {
                return x.size() > y.size();
            });
        }
    }
};

const AbbreviationTable& abbreviation_table() {
    // Built on the first call, not at program start, and the language lets only one thread build
    // it while others wait. After that it is only read.
    static const AbbreviationTable table;
    return table;
}

// The code point that ends right before byte `end` (end > 0) of valid or invalid UTF-8.
char32_t code_before(std::string_view text, std::size_t end) {
    std::size_t start = end - 1;
    // A UTF-8 sequence has at most three continuation bytes (10xxxxxx), so stepping back three
    // times is enough to reach its lead byte; on broken input the limit keeps the walk short.
    for (std::size_t back = 0;
         back < 3 && start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80;
         ++back) {
        --start;
    }
    const utf8::Sequence sequence = utf8::decode_at(text, start);
    // The sequence found must end exactly at `end`. For "a" followed by a stray 0x80 the walk goes
    // back to "a", whose length 1 stops one byte short, so the stray byte is reported as the
    // replacement character and not as "a".
    if (start + sequence.length != end) return utf8::REPLACEMENT;
    return sequence.valid ? sequence.code : utf8::REPLACEMENT;
}

// The text trimmed, every white-space run one blank.
std::string fold_white_space(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // A blank is held back here and written only when more text follows. White space at the end is
    // therefore never written, and a run of any length gives one blank: "  a \n b " becomes "a b".
    bool pending = false;
    const auto ascii_space = [](unsigned char byte) {
        // Covers the blank, 0x09 to 0x0D and the separators 0x1C to 0x1F; white space outside
        // ASCII is left to utf8::is_space below.
        return byte == ' ' || (byte >= 0x09 && byte <= 0x0D) || (byte >= 0x1C && byte <= 0x1F);
    };
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        // A run of ASCII that is not white space goes over in one piece.
        if (byte < 0x80 && !ascii_space(byte)) {
            std::size_t end = i + 1;
            while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x80 &&
                   !ascii_space(static_cast<unsigned char>(text[end]))) {
                ++end;
            }
            if (pending) out.push_back(' ');
            pending = false;
            out.append(text.data() + i, end - i);
            i = end;
            continue;
        }
        std::size_t length = 1;
        bool space;
        if (byte < 0x80) {
            space = true;
        } else {
            const utf8::Sequence sequence = utf8::decode_at(text, i);
            length = sequence.length;
            // An invalid sequence is not white space, so its bytes are copied unchanged and not
            // dropped.
            space = sequence.valid && utf8::is_space(sequence.code);
        }
        if (space) {
            // White space before the first visible character sets nothing, which trims the start.
            pending = !out.empty();
        } else {
            if (pending) out.push_back(' ');
            pending = false;
            out.append(text.data() + i, length);
        }
        i += length;
    }
    return out;
}

// Replaces the full stop after every abbreviation by the marker, scanning left to right as
// a regular expression replacement would (a match resumes the scan after its full stop).
void protect_abbreviation_dots(std::string& text) {
    const AbbreviationTable& table = abbreviation_table();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!is_ascii_letter(c)) continue;
        // An abbreviation counts only at the start of a word. In "disco." the ending "co" follows
        // a letter and is passed over, so the full stop there can still end a sentence.
        if (i > 0) {
            const unsigned char prev = static_cast<unsigned char>(text[i - 1]);
            if (prev < 0x80) {
                if (is_ascii_letter(prev) || (prev >= '0' && prev <= '9')) continue;
            } else {
                // `prev` may be just the last byte of a longer character, so the whole code point
                // is decoded before asking whether it belongs to a word.
                const char32_t code = code_before(text, i);
                if (is_word_char(code) || is_decimal_digit(code)) continue;
            }
        }
        for (std::string_view abbreviation : table.by_letter[ascii_lower(c) - 'a']) {
            const std::size_t dot = i + abbreviation.size();
            // Testing the full stop first rules out most candidates cheaply and also bounds the
            // comparison below. For "Dr. Ray" at position 0, the three-byte entries look at
            // position 3, a blank, while "dr" finds its stop at position 2.
            if (dot >= text.size() || text[dot] != '.') continue;
            bool same = true;
            // Starts at 1 because the list was chosen by the first letter, which therefore already
            // matches.
            for (std::size_t k = 1; k < abbreviation.size() && same; ++k) {
                same = ascii_lower(static_cast<unsigned char>(text[i + k])) ==
                       static_cast<unsigned char>(abbreviation[k]);
            }
            if (!same) continue;
            // One byte replaces one byte, so positions in the text stay valid during the scan.
            // Only the last stop is replaced; the inner one of "e.g." has no blank after it and
            // cannot cause a split.
            text[dot] = detail::PROTECTED_DOT;
            i = dot;  // the loop's step moves past the full stop
            break;
        }
    }
}

// Word ids of each sentence's tokens, interned in order of first appearance.
struct Tokens {
    // Repeated words stay in the list, since _tfidf_vector needs their counts.
    std::vector<std::vector<int>> sentences;
    std::size_t vocabulary = 0;
};

Tokens tokenize_all(const std::vector<std::string>& sentences, std::size_t count) {
    Tokens tokens;
    std::unordered_map<std::string, int> ids;
    tokens.sentences.reserve(count);
    for (std::size_t s = 0; s < count; ++s) {
        std::vector<int> list;
        for (std::string& word : _tokenize(sentences[s])) {
            // The id is the map's size before the insertion, so ids run from 0 without gaps and
            // can index plain vectors. A known word keeps its first id: "cat dog" and "dog bird"
            // give {0, 1} and {1, 2}, with a vocabulary of 3.
            const auto [it, added] = ids.try_emplace(std::move(word), static_cast<int>(ids.size()));
            list.push_back(it->second);
        }
        // A sentence without tokens still adds an empty list, so that list number s always belongs
        // to sentence s.
        tokens.sentences.push_back(std::move(list));
    }
    tokens.vocabulary = ids.size();
    return tokens;
}

std::string join(const std::vector<std::string>& sentences, const std::vector<std::size_t>& which) {
    std::string out;
    for (std::size_t k = 0; k < which.size(); ++k) {
        if (k) out.push_back(' ');
        out += sentences[which[k]];
    }
    return out;
}

}  // namespace

std::vector<std::string> _split_sentences(std::string_view text) {
    // Folding has to come first: the split below looks only for the plain blank, so a line break
    // after a full stop must have become one by then.
    std::string folded = fold_white_space(text);
    std::vector<std::string> sentences;
    if (folded.empty()) return sentences;
    // Hides the stops of abbreviations from the split; `take` turns the markers back into full
    // stops in each piece.
    protect_abbreviation_dots(folded);
    std::size_t start = 0;
    const auto take = [&](std::size_t end) {
        std::string piece = folded.substr(start, end - start);
        std::replace(piece.begin(), piece.end(), detail::PROTECTED_DOT, '.');
        // The pieces of folded text carry no white space at their ends but the one that
        // the cut left (none) and a protected dot may now end one; only blanks can remain.
        const auto first = piece.find_first_not_of(' ');
        if (first == std::string::npos) return;
        piece = piece.substr(first, piece.find_last_not_of(' ') - first + 1);
        sentences.push_back(std::move(piece));
    };
    for (std::size_t i = 1; i < folded.size(); ++i) {
        // A sentence ends where a blank follows '.', '!' or '?'. "It costs 3.5 now. Dr. Ray paid!"
        // gives two sentences: the stop in 3.5 has no blank after it, and the one after "Dr" is
        // hidden. Starting at 1 is enough, because folded text does not begin with a blank and the
        // test looks one byte back.
        if (folded[i] == ' ' &&
            (folded[i - 1] == '.' || folded[i - 1] == '!' || folded[i - 1] == '?')) {
            take(i);
            start = i + 1;
        }
    }
    // The rest after the last break is a sentence too, so a text without any end mark comes back
    // as one piece.
    take(folded.size());
    return sentences;
}

// Expects a word already in lower case, since the search compares exact bytes; "The" would not be
// found.
bool _is_stopword(std::string_view word) {
    return std::binary_search(detail::STOPWORDS.begin(), detail::STOPWORDS.end(), word);
}

// The words must be lowered before the stopword test. A sentence made only of stopwords gives an
// empty list, and later an empty vector that is similar to no other.
std::vector<std::string> _tokenize(std::string_view sentence) {
    std::vector<std::string> words = lower_words(sentence);
    std::erase_if(words, [](const std::string& word) { return _is_stopword(word); });
    return words;
}

// Gives each word a weight that falls as more sentences hold it. Each id must be at least 0 and
// below `vocabulary_size`, because ids index the arrays directly.
std::vector<double> _compute_idf(const std::vector<std::vector<int>>& sentence_tokens,
                                 std::size_t vocabulary_size) {
    std::vector<int> df(vocabulary_size, 0);
    // Holds for each word the last sentence that counted it, starting at a value no sentence has.
    // A word repeated within a sentence thus raises its count once, without a set to be cleared
    // for each sentence.
    std::vector<std::size_t> seen_in(vocabulary_size, static_cast<std::size_t>(-1));
    for (std::size_t s = 0; s < sentence_tokens.size(); ++s) {
        for (int word : sentence_tokens[s]) {
            if (seen_in[word] != s) {
                seen_in[word] = s;
                ++df[word];
            }
        }
    }
    const double n = static_cast<double>(sentence_tokens.size());
    std::vector<double> idf(vocabulary_size);
    for (std::size_t w = 0; w < vocabulary_size; ++w) {
        // Adding 1 on both sides of the division keeps it defined for a count of 0. With 3
        // sentences, a word in one of them gets ln(4/2) + 1, about 1.69, and a word in all three
        // gets ln(4/4) + 1 = 1. As no count exceeds n, a weight never falls below 1.
        idf[w] = std::log((n + 1) / (df[w] + 1)) + 1;
    }
    return idf;
}

// Turns a sentence's token list into one weight per distinct word, its share of the tokens times
// its idf. The length of the vector is worked out once here, so that similarities can be computed
// without adding up the squares again.
SparseVector _tfidf_vector(const std::vector<int>& tokens, const std::vector<double>& idf) {
    SparseVector vector;
    if (tokens.empty()) return vector;
    // Counts in order of first appearance.
    std::unordered_map<int, std::size_t> slot;
    std::vector<std::pair<int, int>> counts;
    for (int word : tokens) {
        // `slot` maps a word to its place in `counts`, so the order does not depend on the hash
        // map. For {5, 7, 5} the counts are {5, 2} and {7, 1}.
        const auto [it, added] = slot.try_emplace(word, counts.size());
        if (added) counts.push_back({word, 0});
        ++counts[it->second].second;
    }
    const double total = static_cast<double>(tokens.size());
    double squares = 0;
    for (const auto& [word, count] : counts) {
        // `total` is a double, which keeps this from being an integer division. For {5, 7, 5} the
        // shares are 2/3 and 1/3, each then multiplied by the word's idf.
        const double weight = (count / total) * idf[word];
        vector.entries.push_back({word, weight});
        squares += weight * weight;
    }
    vector.norm = std::sqrt(squares);
    return vector;
}

// The dot product over the shared words divided by both lengths. With {0: 3, 1: 4} of length 5 and
// {1: 2} of length 2 it is 4 * 2 / (5 * 2) = 0.8. _build_similarity_matrix computes the same
// figure for all pairs in its own way, so a change to the formula belongs in both.
double _cosine_similarity(const SparseVector& a, const SparseVector& b) {
    // An empty vector or one of length 0 has no direction; returning 0 here avoids a division by
    // zero below.
    if (a.entries.empty() || b.entries.empty() || a.norm == 0 || b.norm == 0) return 0.0;
    std::unordered_map<int, double> other(b.entries.begin(), b.entries.end());
    double dot = 0;
    for (const auto& [word, weight] : a.entries) {
        if (const auto it = other.find(word); it != other.end()) dot += weight * it->second;
    }
    return dot / (a.norm * b.norm);
}

// Computes the pairwise cosines by walking only the words that sentences share, so pairs with
// nothing in common cost nothing beyond their zero in the matrix. The full square is stored, so
// memory grows with the square of the sentence count. The diagonal stays 0, which keeps a sentence
// from supporting itself in _pagerank.
SimilarityMatrix _build_similarity_matrix(const std::vector<SparseVector>& vectors) {
    const std::size_t n = vectors.size();
    SimilarityMatrix matrix{n, std::vector<double>(n * n, 0.0)};
    // Postings: for each word, the sentences holding it (ascending) with its weight there.
    int vocabulary = 0;
    for (const SparseVector& v : vectors) {
        // Ids start at 0, so the size needed is the highest id plus one.
        for (const auto& entry : v.entries) vocabulary = std::max(vocabulary, entry.first + 1);
    }
    std::vector<std::vector<std::pair<std::size_t, double>>> postings(vocabulary);
    for (std::size_t s = 0; s < n; ++s) {
        for (const auto& [word, weight] : vectors[s].entries) postings[word].push_back({s, weight});
    }
    // For sentence i, each shared word's product is added in the order of i's entries, as
    // the pairwise cosine adds them; the cursor of a word points at sentence i's posting.
    std::vector<std::size_t> cursor(vocabulary, 0);
    std::vector<double> dot(n, 0.0);
    std::vector<std::size_t> touched;
    for (std::size_t i = 0; i < n; ++i) {
        touched.clear();
        for (const auto& [word, weight] : vectors[i].entries) {
            const auto& list = postings[word];
            // Starting one past the sentence's own posting visits only later sentences. With word
            // 1 in sentences 0, 1 and 2, sentence 0 meets 1 and 2, sentence 1 meets 2, and each
            // pair is handled once.
            for (std::size_t p = cursor[word] + 1; p < list.size(); ++p) {
                const std::size_t j = list[p].first;
                // A sum of 0 marks a sentence not met yet, which relies on weights being positive,
                // as _compute_idf and _tfidf_vector make them. With zero weights a sentence could
                // be listed twice, and its second turn below would overwrite the similarity with
                // 0.
                if (dot[j] == 0.0) touched.push_back(j);
                dot[j] += weight * list[p].second;
            }
            // Sentences are handled in ascending order and hold each word once, so one step moves
            // the cursor to the next sentence with this word.
            ++cursor[word];
        }
        if (vectors[i].norm == 0) {
            // The sums are shared by all rounds, so they must go back to 0 even when the sentence
            // is skipped. The cursors have already moved on by this point.
            for (std::size_t j : touched) dot[j] = 0.0;
            continue;
        }
        for (std::size_t j : touched) {
            if (vectors[j].norm != 0) {
                const double similarity = dot[j] / (vectors[i].norm * vectors[j].norm);
                matrix.values[i * n + j] = similarity;
                // Cosine similarity is symmetric, so the mirrored cell is filled from the same
                // figure; _pagerank reads by row and _select_sentences_mmr by column.
                matrix.values[j * n + i] = similarity;
            }
            // Clearing only the touched cells leaves the array ready for the next sentence without
            // a pass over all n.
            dot[j] = 0.0;
        }
    }
    return matrix;
}

// Scores sentences by how much similar sentences support them, repeating the exchange of scores
// until it settles or the round limit is reached. The result has one score per row of the matrix,
// and is empty for an empty matrix.
std::vector<double> _pagerank(const SimilarityMatrix& matrix) {
    const std::size_t n = matrix.n;
    if (n == 0) return {};
    const double d = detail::PAGERANK_DAMPING;
    // Row j divided by its sum r(j): what sentence j passes to each other sentence per unit
    // of its score. Rows summing to 0 pass nothing.
    std::vector<double> share(n * n, 0.0);
    std::vector<bool> passes(n, false);
    for (std::size_t j = 0; j < n; ++j) {
        const double* row = &matrix.values[j * n];
        double sum = 0;
        for (std::size_t i = 0; i < n; ++i) sum += row[i];
        // Written as a negated test so that a sum that is not a number is skipped along with 0.
        // Such a row has nothing to divide by and stays marked as passing nothing.
        if (!(sum > 0)) continue;
        passes[j] = true;
        double* out = &share[j * n];
        // A row of similarities 0, 0.6, 0.2, 0 has the sum 0.8 and passes on 0, 0.75, 0.25, 0. A
        // sentence thus hands out its score once in total, however many neighbours it has.
        for (std::size_t i = 0; i < n; ++i) out[i] = row[i] / sum;
    }
    // Everyone starts equal: with 4 sentences each score is 0.25.
    std::vector<double> scores(n, 1.0 / static_cast<double>(n)), incoming(n);
    // The part of a score that does not depend on others. A sentence that shares no word with
    // another gets nothing incoming and settles at exactly this value.
    const double base = (1 - d) / static_cast<double>(n);
    for (int round = 0; round < detail::PAGERANK_ITERATIONS; ++round) {
        // Each sentence's incoming sum is added up over j in ascending order; the loop over i
        // inside keeps the sums apart, so that order holds.
        std::fill(incoming.begin(), incoming.end(), 0.0);
        for (std::size_t j = 0; j < n; ++j) {
            if (!passes[j]) continue;
            const double score = scores[j];
            const double* row = &share[j * n];
            for (std::size_t i = 0; i < n; ++i) incoming[i] += row[i] * score;
        }
        double change = 0;
        for (std::size_t i = 0; i < n; ++i) {
            // `incoming` was completed from the old scores before this loop, so overwriting them
            // one by one does not mix two rounds.
            const double next = base + d * incoming[i];
            change += std::fabs(next - scores[i]);
            scores[i] = next;
        }
        // `change` is the sum over all sentences, not the largest single step, so the same
        // tolerance is stricter for long texts.
        if (change < detail::PAGERANK_TOLERANCE) break;
    }
    return scores;
}

// Favours early sentences, falling in even steps. With 4 sentences the first gets the full
// strength, the second three quarters of it and the last one quarter. A lone sentence has nothing
// to be ranked against and gets 0.
double _position_bonus(std::size_t index, std::size_t count) {
    if (count <= 1) return 0.0;
    return detail::POSITION_BONUS_STRENGTH *
           (1 - static_cast<double>(index) / static_cast<double>(count));
}

// Picks sentences one at a time, weighing a high score against likeness to those already picked.
// The indices come back in the order of picking, except when all are taken, so a caller that wants
// text order must sort them. A count of 0 or less gives one sentence.
std::vector<std::size_t> _select_sentences_mmr(const std::vector<double>& scores,
                                               const SimilarityMatrix& matrix, int count) {
    const std::size_t n = scores.size();
    std::vector<std::size_t> chosen;
    if (n == 0) return chosen;
    // The test for a positive count must come before the cast, which would turn a negative count
    // into a huge number and select everything.
    if (count > 0 && n <= static_cast<std::size_t>(count)) {
        for (std::size_t i = 0; i < n; ++i) chosen.push_back(i);
        return chosen;
    }
    const double lambda = detail::MMR_DIVERSITY;
    std::vector<bool> taken(n, false);
    // Holds each sentence's highest similarity to any chosen one. Negative infinity lets the first
    // real similarity replace it; the formula below must not see it, which is why the best
    // sentence is taken before the loop.
    std::vector<double> redundancy(n, -std::numeric_limits<double>::infinity());
    std::size_t best = 0;
    for (std::size_t i = 1; i < n; ++i) {
        // The strict comparison leaves a tie with the earlier sentence.
        if (scores[i] > scores[best]) best = i;
    }
    const auto take = [&](std::size_t index) {
        chosen.push_back(index);
        taken[index] = true;
        for (std::size_t i = 0; i < n; ++i) {
            // Only the sentence just added can raise the maximum, so one comparison per candidate
            // is enough and earlier picks need not be looked at again.
            redundancy[i] = std::max(redundancy[i], matrix.values[i * n + index]);
        }
    };
    take(best);
    const std::size_t wanted = count > 0 ? static_cast<std::size_t>(count) : 1;
    // The second condition guarantees that an untaken sentence is left, so `pick` is a valid index
    // when it is taken.
    while (chosen.size() < wanted && chosen.size() < n) {
        std::size_t pick = n;
        double pick_value = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (taken[i]) continue;
            // For a lambda of 0.5, a sentence scoring 0.30 with redundancy 0.5 gets 0.15 - 0.25 =
            // -0.10, while one scoring 0.20 with redundancy 0 gets 0.10 and wins in spite of its
            // lower score.
            const double value = (1 - lambda) * scores[i] - lambda * redundancy[i];
            // `pick == n` means no candidate yet. The first one is accepted whatever its value,
            // because values can be negative and would lose against the starting 0.
            if (pick == n || value > pick_value) {
                pick = i;
                pick_value = value;
            }
        }
        take(pick);
    }
    return chosen;
}

// Gives the summary, or an empty text when there is no sentence or any step throws, so a caller
// cannot tell these cases apart. With a count of 0 or less, one sentence is still chosen from a
// text that has more.
std::string summarize_text(std::string_view text, int num_sentences) {
    try {
        const std::vector<std::string> sentences = _split_sentences(text);
        if (sentences.empty()) return {};
        // When no sentence has to go, ranking is skipped and all are joined. The result can still
        // differ from the input, as its white space has been folded.
        if (num_sentences > 0 && sentences.size() <= static_cast<std::size_t>(num_sentences)) {
            std::vector<std::size_t> all(sentences.size());
            for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
            return join(sentences, all);
        }
        // The matrix holds n * n values, so the ranking is limited to the leading sentences. Those
        // beyond the limit are neither scored nor able to appear in the summary.
        const std::size_t n = std::min(sentences.size(), detail::MAX_SENTENCES_FOR_RANKING);
        const Tokens tokens = tokenize_all(sentences, n);
        const std::vector<double> idf = _compute_idf(tokens.sentences, tokens.vocabulary);
        std::vector<SparseVector> vectors;
        vectors.reserve(n);
        for (const auto& list : tokens.sentences) vectors.push_back(_tfidf_vector(list, idf));
        const SimilarityMatrix matrix = _build_similarity_matrix(vectors);
        std::vector<double> scores = _pagerank(matrix);
        // The bonus scales the score instead of adding to it, so it stays in proportion however
        // small the scores get with many sentences. It has to be applied before the selection,
        // which reads the final scores.
        for (std::size_t i = 0; i < n; ++i) scores[i] *= 1 + _position_bonus(i, n);
        std::vector<std::size_t> chosen = _select_sentences_mmr(scores, matrix, num_sentences);
        // The selection returns the best sentence first; sorting the indices puts the summary back
        // into the order of the text.
        std::sort(chosen.begin(), chosen.end());
        return join(sentences, chosen);
    } catch (...) {
        return {};
    }
}

}  // namespace lirevo
