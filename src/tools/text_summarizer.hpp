#pragma once
// The extractive summarizer: picks the requested number of the text's own sentences and
// returns them unchanged, in text order, joined by single blanks.
//
// Sentences are compared by TF-IDF cosine similarity, scored by weighted PageRank over the
// similarity graph with a bonus for being early in the text, and chosen greedily by Maximal
// Marginal Relevance so that near-duplicates are not picked together. Only the first
// MAX_SENTENCES_FOR_RANKING sentences take part. No state, no side effects; any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lirevo {

inline constexpr int DEFAULT_SUMMARY_SENTENCES = 4;

namespace detail {
inline constexpr std::size_t MAX_SENTENCES_FOR_RANKING = 400;
inline constexpr double PAGERANK_DAMPING = 0.85;
inline constexpr int PAGERANK_ITERATIONS = 60;
inline constexpr double PAGERANK_TOLERANCE = 0.00001;
inline constexpr double POSITION_BONUS_STRENGTH = 0.15;
inline constexpr double MMR_DIVERSITY = 0.35;
// Stands in for the full stop of an abbreviation while sentences are split.
inline constexpr char PROTECTED_DOT = '\0';
// Lower case; a full stop right after one does not end a sentence.
extern const std::vector<std::string_view> ABBREVIATIONS;
// Lower case, sorted; a word in this set carries no weight.
extern const std::vector<std::string_view> STOPWORDS;
}  // namespace detail

// The summary of `text` with `num_sentences` sentences (at least one when the text holds a
// sentence); the empty text when it holds none. Never throws on string input.
std::string summarize_text(std::string_view text, int num_sentences = DEFAULT_SUMMARY_SENTENCES);

// ---- the steps, for their tests ----

// A sparse TF-IDF vector: (word id, weight) in the order of each word's first token, and its
// Euclidean length.
struct SparseVector {
    std::vector<std::pair<int, double>> entries;
    double norm = 0;
};

// Symmetric n x n similarities, row-major, zero diagonal.
struct SimilarityMatrix {
    std::size_t n = 0;
    std::vector<double> values;
    double at(std::size_t i, std::size_t j) const { return values[i * n + j]; }
};

// White space folded, abbreviations' full stops protected, cut at every blank after ".",
// "!" or "?".
std::vector<std::string> _split_sentences(std::string_view text);
// Lower-cased words without the stop words.
std::vector<std::string> _tokenize(std::string_view sentence);
bool _is_stopword(std::string_view word);
// idf(w) = ln((n + 1) / (df(w) + 1)) + 1 per word id, over the sentences' token ids.
std::vector<double> _compute_idf(const std::vector<std::vector<int>>& sentence_tokens,
                                 std::size_t vocabulary_size);
SparseVector _tfidf_vector(const std::vector<int>& tokens, const std::vector<double>& idf);
double _cosine_similarity(const SparseVector& a, const SparseVector& b);
SimilarityMatrix _build_similarity_matrix(const std::vector<SparseVector>& vectors);
std::vector<double> _pagerank(const SimilarityMatrix& matrix);
double _position_bonus(std::size_t index, std::size_t count);
// Indexes of the chosen sentences, in the order they were chosen.
std::vector<std::size_t> _select_sentences_mmr(const std::vector<double>& scores,
                                               const SimilarityMatrix& matrix, int count);

}  // namespace lirevo
