// The extractive summarizer: splitting, tokens, the TF-IDF and PageRank arithmetic, the
// position bonus, the redundancy-aware choice and the whole summary, as tables of cases.

#include "tools/text_summarizer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "tools/text_words.hpp"

namespace lirevo {
namespace {

using Strings = std::vector<std::string>;

// Checks the summarizer stage by stage against values worked out by hand, then as a whole. The
// stage tests follow the data: text becomes sentences, sentences become tokens, token ids give IDF
// weights and sparse vectors, and pairs of vectors give a similarity matrix. The ranking and
// selection tests start from small hand-written matrices instead, so a fault in the vectors can't
// hide one in the ranking. The last three tests call only summarize_text and the splitter, with
// ordinary, oversized and odd texts. No test depends on state left by another.
TEST(TextSummarizerSplit, SentenceEndsAbbreviationsAndWhiteSpace) {
    struct Case {
        const char* name;
        std::string text;
        Strings sentences;
    };
    // A stop ends a sentence only when a blank or the end of the text follows: "3.14" and
    // "End.Start." stay whole, and so does a stop with a closing quote behind it. Text left over
    // without an end mark still counts as a sentence. Some literals are cut in two after a hex
    // escape because C++ reads every following hex digit into the escape, so the "co" after \xA9
    // would otherwise lose its c.
    const Case cases[] = {
        {"empty", "", {}},
        {"only white space", " \n\t\r\n \xE2\x80\x83 ", {}},
        {"three ends", "One here. Two there! Three?", {"One here.", "Two there!", "Three?"}},
        {"line breaks are blanks",
         "Heading\n\nBody text.\r\nNext one.",
         {"Heading Body text.", "Next one."}},
        {"title Dr in any case",
         "DR. Jones came. dr. Who left.",
         {"DR. Jones came.", "dr. Who left."}},
        {"kr keeps two sentences one",
         "It costs 5 kr. Then we pay.",
         {"It costs 5 kr. Then we pay."}},
        {"dotted abbreviations",
         "See e.g. this, i.e. that, z.B. jenes. Done.",
         {"See e.g. this, i.e. that, z.B. jenes.", "Done."}},
        {"longest first: m.fl before m", "Hunde m.fl. spiste. Ja.", {"Hunde m.fl. spiste.", "Ja."}},
        {"letter before blocks the match",
         "The pr. is dr. Who? Yes.",
         {"The pr.", "is dr. Who?", "Yes."}},
        {"word ending in an abbreviation",
         "Send it to Intercorp. Now.",
         {"Send it to Intercorp.", "Now."}},
        {"digit before blocks the match", "Room 4st. Next.", {"Room 4st.", "Next."}},
        {"punctuation before allows it", "(Dr. Hansen) came.", {"(Dr. Hansen) came."}},
        {"closing quote before the blank",
         "He said \"stop.\" Then left.",
         {"He said \"stop.\" Then left."}},
        {"decimal point", "Pi is 3.14 exactly. Yes.", {"Pi is 3.14 exactly.", "Yes."}},
        {"no blank after the stop", "End.Start. Next", {"End.Start.", "Next"}},
        {"punctuation only", ". ! ? ...", {".", "!", "?", "..."}},
        {"no sentence end at all", "a heading\nand more words", {"a heading and more words"}},
        {"non-ASCII letter before an abbreviation",
         "\xC3\xA9"
         "co. x. Y.",
         {"\xC3\xA9"
          "co.",
          "x.", "Y."}},
    };
    // The whole list is compared, so a wrong cut, a lost remainder or a line break that was kept
    // all fail the row. EXPECT lets the later rows run, and the name tells which one failed.
    for (const Case& c : cases) EXPECT_EQ(_split_sentences(c.text), c.sentences) << c.name;
}

TEST(TextSummarizerTokens, LettersOfAnyScriptLowerCasedWithoutStopWords) {
    struct Case {
        std::string sentence;
        Strings tokens;
    };
    // Digits and underscores separate words just as blanks do, so "snake_case2words x1q" gives
    // five tokens. A sentence may end up with no tokens at all, as "og ikke" does, and the later
    // stages have to accept that.
    const Case cases[] = {
        {"The Quick brown fox, and THE dog.", {"quick", "brown", "fox", "dog"}},
        {"snake_case2words x1q", {"snake", "case", "words", "x", "q"}},
        {"\xC3\x9C"
         "BER f\xC3\xBCr Stra\xC3\x9F"
         "e",
         {"\xC3\xBC"
          "ber",
          "stra\xC3\x9F"
          "e"}},
        {"\xD0\x9C\xD0\x98\xD0\xA0 \xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1",
         {"\xD0\xBC\xD0\xB8\xD1\x80", "\xCF\x89\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1"}},
        {"e\xCC\x81t\xC3\xA9", {"e\xCC\x81t\xC3\xA9"}},  // a combining accent stays in the word
        {"\xE6\xBC\xA2\xE5\xAD\x97 123 !?", {"\xE6\xBC\xA2\xE5\xAD\x97"}},
        {"og ikke", {}},
        {"\xFF"
         "ab\xC3"
         "cd",
         {"ab", "cd"}},  // invalid bytes separate words
    };
    for (const Case& c : cases) EXPECT_EQ(_tokenize(c.sentence), c.tokens) << c.sentence;
    // The two sizes are pinned, so adding or dropping a table entry means changing the number here
    // as well.
    EXPECT_EQ(detail::STOPWORDS.size(), 282u);
    EXPECT_EQ(detail::ABBREVIATIONS.size(), 53u);
    // The accented words check that the stop word table holds the same UTF-8 bytes, in lower case,
    // that the tokenizer produces.
    for (const char* word : {"the", "og", "f\xC3\xBCr", "\xC3\xA9tait", "c\xC3\xB3mo"}) {
        EXPECT_TRUE(_is_stopword(word)) << word;
    }
    EXPECT_EQ(to_lower(U'\u0130'), U'i');
    EXPECT_EQ(to_lower(U'\u00C5'), U'\u00E5');
}

// Word ids of each sentence, interned in order.
std::vector<std::vector<int>> ids_of(const std::vector<Strings>& sentences,
                                     std::map<std::string, int>& ids) {
    std::vector<std::vector<int>> out;
    for (const Strings& words : sentences) {
        std::vector<int> list;
        for (const std::string& w : words) {
            // The size is read before the insertion, so a new word gets the next free id and a
            // known word keeps its own: {cat, dog, cat} and {dog, bird} become {0, 1, 0} and {1,
            // 2}. The ids must stay dense because they index the IDF list.
            list.push_back(ids.try_emplace(w, static_cast<int>(ids.size())).first->second);
        }
        // A sentence without words still adds its empty list; leaving it out would shift the later
        // indexes and lower the sentence count n.
        out.push_back(list);
    }
    return out;
}

TEST(TextSummarizerScores, IdfTfidfAndCosineFollowTheirFormulas) {
    std::map<std::string, int> ids;
    const auto tokens = ids_of({{"cat", "dog", "cat"}, {"dog", "bird"}, {}}, ids);
    // The number of ids is read only after ids_of has filled the map, three at this point.
    const auto idf = _compute_idf(tokens, ids.size());
    // n = 3: cat in 1, dog in 2, bird in 1 sentence.
    EXPECT_DOUBLE_EQ(idf[ids["cat"]], std::log(4.0 / 2.0) + 1);
    // The weight is ln((n + 1) / (df + 1)) + 1, where df counts sentences and not occurrences. Cat
    // stands twice in one sentence and still has df 1, giving about 1.693; dog with df 2 gets
    // about 1.288.
    EXPECT_DOUBLE_EQ(idf[ids["dog"]], std::log(4.0 / 3.0) + 1);
    const SparseVector a = _tfidf_vector(tokens[0], idf);
    ASSERT_EQ(a.entries.size(), 2u);
    EXPECT_EQ(a.entries[0].first, ids["cat"]) << "entries keep the order of first appearance";
    // The term frequency is the count divided by the sentence's length: cat fills two of three
    // places, dog one.
    EXPECT_DOUBLE_EQ(a.entries[0].second, 2.0 / 3.0 * idf[ids["cat"]]);
    EXPECT_DOUBLE_EQ(a.entries[1].second, 1.0 / 3.0 * idf[ids["dog"]]);
    const SparseVector b = _tfidf_vector(tokens[1], idf);
    const SparseVector empty = _tfidf_vector(tokens[2], idf);
    EXPECT_TRUE(empty.entries.empty());
    // Dog is the only shared word, so the dot product has a single term. It is the second entry of
    // a but the first of b, which follows from the order of first appearance.
    const double expected = a.entries[1].second * b.entries[0].second / (a.norm * b.norm);
    EXPECT_DOUBLE_EQ(_cosine_similarity(a, b), expected);
    EXPECT_DOUBLE_EQ(_cosine_similarity(a, a), 1.0);
    // An empty vector has norm 0, and dividing by it would give NaN; the result has to be a plain
    // zero, also for two empty vectors.
    EXPECT_EQ(_cosine_similarity(a, empty), 0.0);
    EXPECT_EQ(_cosine_similarity(empty, empty), 0.0);

    // Every entry of the matrix is exactly the pairwise cosine; the diagonal is zero.
    const auto more =
        ids_of({{"cat", "dog"}, {"dog", "fish", "dog"}, {"fish", "cat", "owl"}, {"owl"}, {}}, ids);
    std::vector<SparseVector> vectors;
    // The id map is carried over from the first set, so bird keeps id 2 although no sentence here
    // uses it. The weights must cover all five ids, including one whose df is 0.
    const auto idf2 = _compute_idf(more, ids.size());
    for (const auto& t : more) vectors.push_back(_tfidf_vector(t, idf2));
    const SimilarityMatrix m = _build_similarity_matrix(vectors);
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        // A sentence's cosine with itself would be 1, but the matrix holds 0 there, so no sentence
        // can pass score to itself in the ranking.
        EXPECT_EQ(m.at(i, i), 0.0);
        for (std::size_t j = i + 1; j < vectors.size(); ++j) {
            // The comparison is exact and not approximate: a matrix built by another route must
            // still round to the same bits as the pairwise function.
            EXPECT_EQ(m.at(i, j), _cosine_similarity(vectors[i], vectors[j])) << i << "," << j;
            EXPECT_EQ(m.at(j, i), m.at(i, j));
        }
    }
}

SimilarityMatrix matrix_of(std::vector<std::vector<double>> rows) {
    // The size comes from the number of rows alone, so each row must have that many values. They
    // are laid end to end, row by row.
    SimilarityMatrix m{rows.size(), {}};
    for (const auto& row : rows) m.values.insert(m.values.end(), row.begin(), row.end());
    return m;
}

TEST(TextSummarizerScores, PageRankAndThePositionBonus) {
    // No edges: every sentence keeps (1 - d) / n after the first round, nothing is shared.
    const auto isolated = _pagerank(matrix_of({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}));
    for (double score : isolated) EXPECT_DOUBLE_EQ(score, 0.15 / 3);

    // One edge between 0 and 1, sentence 2 alone: 0 and 1 converge to (1-d)/n / (1-d) = 1/n.
    const auto pair = _pagerank(matrix_of({{0, 0.5, 0}, {0.5, 0, 0}, {0, 0, 0}}));
    // A sentence hands out its score in proportion to its edges, so the weight 0.5 of a single
    // edge cancels out. Each of the two then satisfies x = 0.05 + 0.85 x, which gives 0.05 / 0.15.
    EXPECT_NEAR(pair[0], 1.0 / 3, 1e-12);
    EXPECT_NEAR(pair[1], 1.0 / 3, 1e-12);
    EXPECT_DOUBLE_EQ(pair[2], 0.05);

    // A star: the centre collects from every leaf, a leaf only from the centre.
    const auto star =
        _pagerank(matrix_of({{0, 1, 1, 1}, {1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}}));
    EXPECT_GT(star[0], star[1]);
    EXPECT_DOUBLE_EQ(star[1], star[3]);
    // The fixed point: c = 0.15/4 + 0.85 * 3 l, l = 0.15/4 + 0.85 * c / 3.
    const double leaf = (0.0375 + 0.85 * 0.0375 / 3) / (1 - 0.85 * 0.85);
    // Putting the first equation into the second gives a leaf of about 0.1734 and a centre of
    // about 0.4797, and together the four scores make 1. The tolerance allows for the iteration
    // ending just short of the fixed point.
    EXPECT_NEAR(star[1], leaf, 1e-5);
    // No sentences, no scores.
    EXPECT_EQ(_pagerank(matrix_of({})).size(), 0u);

    struct Bonus {
        std::size_t index, count;
        double bonus;
    };
    // The bonus is 0.15 * (1 - index / count), so the last of ten gets 0.15 * 0.1 = 0.015. A
    // single sentence is the exception and gets 0, having nothing to compete with.
    for (const Bonus& b : {Bonus{0, 1, 0.0}, Bonus{0, 2, 0.15}, Bonus{1, 2, 0.075},
                           Bonus{0, 10, 0.15}, Bonus{9, 10, 0.015}, Bonus{5, 10, 0.075}}) {
        EXPECT_DOUBLE_EQ(_position_bonus(b.index, b.count), b.bonus) << b.index << "/" << b.count;
    }
}

TEST(TextSummarizerSelection, MaximalMarginalRelevance) {
    struct Case {
        const char* name;
        std::vector<double> scores;
        std::vector<std::vector<double>> matrix;
        int count;
        // The indexes come back in text order, not in order of score: the first row scores 0.1 and
        // 0.3 and still expects {0, 1}.
        std::vector<std::size_t> chosen;
    };
    const std::vector<std::vector<double>> none(4, std::vector<double>(4, 0.0));
    // In the last row 0 is taken first, then 1 with 0.65 * 0.45 - 0.35 * 0.1 = 0.2575. Sentence 2
    // now carries its similarity 0.9 to 1 and drops to -0.12, below the 0.065 of sentence 3.
    // Measured against sentence 0 alone it would have had 0.125 and won.
    const Case cases[] = {
        {"all when there are no more than asked", {0.1, 0.3}, {{0, 0}, {0, 0}}, 2, {0, 1}},
        {"highest first, then by score", {0.1, 0.4, 0.3, 0.2}, none, 3, {1, 2, 3}},
        {"ties go to the earlier sentence", {0.2, 0.2, 0.2, 0.2}, none, 2, {0, 1}},
        {"zero or less asks for one", {0.1, 0.4, 0.3, 0.2}, none, 0, {1}},
        {"negative count", {0.1, 0.4, 0.3, 0.2}, none, -5, {1}},
        // 1 and 2 are near-duplicates: after 1, sentence 2 scores
        // 0.65 * 0.39 - 0.35 * 0.95 < 0.65 * 0.2, so the unrelated 3 comes next.
        {"a near-duplicate is passed over",
         {0.1, 0.4, 0.39, 0.2},
         {{0, 0, 0, 0}, {0, 0, 0.95, 0}, {0, 0.95, 0, 0}, {0, 0, 0, 0}},
         2,
         {1, 3}},
        // The penalty is the largest similarity to any chosen sentence.
        {"largest similarity counts",
         {0.5, 0.45, 0.3, 0.1},
         {{0, 0.1, 0.2, 0}, {0.1, 0, 0.9, 0}, {0.2, 0.9, 0, 0}, {0, 0, 0, 0}},
         3,
         {0, 1, 3}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_select_sentences_mmr(c.scores, matrix_of(c.matrix), c.count), c.chosen)
            << c.name;
    }
}

TEST(TextSummarizer, WholeSummaries) {
    struct Case {
        const char* name;
        std::string text;
        int count;
        std::string summary;
    };
    // A text short enough to be returned whole is still rebuilt from its sentences, so line breaks
    // and double blanks come out as one blank. In the four-sentence row the bonuses are 0.15,
    // 0.1125, 0.075 and 0.0375, which is why the first two are taken.
    const Case cases[] = {
        {"empty", "", 4, ""},
        {"white space", "  \n\t ", 4, ""},
        {"fewer sentences than asked", "One cat.\nTwo\r\ndogs here.  Three birds!", 4,
         "One cat. Two dogs here. Three birds!"},
        {"exactly as many", "A b. C d.", 2, "A b. C d."},
        // Nothing shared: equal centralities, the position bonus decides; text order kept.
        {"all alike: the earliest win", "Apples grow. Rivers flow. Clouds drift. Stones sit.", 2,
         "Apples grow. Rivers flow."},
        {"zero still gives one", "Apples grow. Rivers flow. Clouds drift.", 0, "Apples grow."},
        // The two copies of the first sentence score highest; once one is chosen, the other
        // (similarity 1) and the sentence sharing two of its words (0.44) lose to sentences
        // that share nothing, however low their scores.
        {"duplicates and near-duplicates are passed over",
         "Weather today. Reading tools help readers. Reading tools help readers. Tools for "
         "readers matter. Cats sleep.",
         3, "Weather today. Reading tools help readers. Cats sleep."},
    };
    for (const Case& c : cases) EXPECT_EQ(summarize_text(c.text, c.count), c.summary) << c.name;
}

TEST(TextSummarizer, OnlyTheFirstFourHundredSentencesAreRanked) {
    std::string text;
    // The digit makes the sentences differ as text, but the tokenizer drops it, so all the fillers
    // look the same to the ranking.
    for (int i = 0; i < 400; ++i) text += "Filler" + std::to_string(i % 10) + " item. ";
    // After the cap: sentences that share everything with each other would be central.
    for (int i = 0; i < 50; ++i) text += "Central shared important words here. ";
    const std::string summary = summarize_text(text, 5);
    EXPECT_EQ(summary.find("Central"), std::string::npos) << summary;
    EXPECT_FALSE(summary.empty());
    // Asking for more than the ranked ones (but fewer than the text has) gives all 400, still
    // none past the cap.
    const std::string all = summarize_text(text, 420);
    EXPECT_EQ(all.find("Central"), std::string::npos);
    EXPECT_EQ(_split_sentences(all).size(), 400u);
}

TEST(TextSummarizer, LargeAndOddTextsGiveASaneResult) {
    struct Case {
        const char* name;
        std::string unit;
        std::size_t repeat;
    };
    // The three texts load different stages: one sentence of 4.6 million bytes, 500000 sentences
    // without any token, and 400000 short sentences in several scripts.
    const Case cases[] = {
        {"no sentence end", "words without end \xCE\xA9\xCE\xBC ", 200000},
        {"only punctuation", ".,;!? ", 500000},
        {"mixed scripts",
         "\xE6\xBC\xA2\xE5\xAD\x97. \xD0\xA1\xD0\xBB\xD0\xBE\xD0\xB2\xD0\xBE! "
         "\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x89? word. ",
         100000},
    };
    for (const Case& c : cases) {
        std::string text;
        text.reserve(c.unit.size() * c.repeat);
        for (std::size_t i = 0; i < c.repeat; ++i) text += c.unit;
        const std::string summary = summarize_text(text, 4);
        EXPECT_FALSE(summary.empty()) << c.name;
        EXPECT_LE(summary.size(), text.size()) << c.name;
        // Four is an upper bound and not the expected number, since the first text holds only one
        // sentence.
        EXPECT_LE(_split_sentences(summary).size(), 4u) << c.name;
    }
}

}  // namespace
}  // namespace lirevo
