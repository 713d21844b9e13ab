#!/usr/bin/env python3
"""The summarizer's rules written out plainly in Python: the reference the summary benchmark
(summary.py) runs beside the C++ summarizer. Dictionaries keyed by words, lists of lists, one
loop per rule; nothing is tuned for speed. The summary it gives is the C++ one, character for
character, on the benchmark's text.

    python3 bench/summary_reference.py N < text    prints the summary
"""
import math
import sys
import unicodedata

MAX_SENTENCES_FOR_RANKING = 400
DAMPING = 0.85
ITERATIONS = 60
TOLERANCE = 0.00001
POSITION_BONUS = 0.15
DIVERSITY = 0.35
MARKER = "\0"

ABBREVIATIONS = [
    'mr', 'mrs', 'ms', 'dr', 'prof', 'sr', 'jr', 'vs', 'etc', 'e.g', 'i.e', 'st', 'gen', 'sen',
    'rep', 'col', 'gov', 'assn', 'corp', 'inc', 'ltd', 'co', 'f.eks', 'bl.a', 'o.a', 'm.fl', 'jf',
    'ca', 'nr', 'hr', 'fru', 'dvs', 'mv', 'hhv', 'evt', 'iflg', 'vha', 'osv', 'pga', 'kl', 'kr',
    'tlf', 'm.m', 'z.b', 'bzw', 'u.a', 'usw', 'ggf', 'd.h', 'p.ex', 'cf', 'env', 'n.b',
]

STOPWORDS = {
    'a', 'aber', 'all', 'alle', 'als', 'also', 'an', 'and', 'any', 'are', 'as', 'at', 'avec',
    'avoir', 'be', 'been', 'being', 'blive', 'both', 'but', 'by', 'can', 'ce', 'ces', 'cette',
    'comment', 'con', 'could', 'cómo', 'dans', 'das', 'de', 'dem', 'den', 'denne', 'der', 'deres',
    'des', 'det', 'dette', 'did', 'die', 'dies', 'diese', 'dig', 'din', 'disse', 'do', 'does',
    'donde', 'du', 'each', 'el', 'ella', 'ellas', 'elle', 'eller', 'elles', 'ellos', 'en', 'er',
    'era', 'eran', 'es', 'est', 'esta', 'estas', 'este', 'estos', 'et', 'few', 'for', 'fra',
    'from', 'für', 'ha', 'haben', 'haber', 'had', 'han', 'hans', 'har', 'has', 'hat', 'hatte',
    'havde', 'have', 'he', 'hendes', 'her', 'here', 'him', 'his', 'how', 'hun', 'hvad', 'hvem',
    'hvis', 'hvor', 'hvordan', 'hvorfor', 'i', 'ich', 'if', 'ihr', 'ihre', 'ikke', 'il', 'ils',
    'in', 'is', 'ist', 'it', 'its', 'je', 'jeg', 'just', 'kan', 'kann', 'kun', 'kunne', 'können',
    'la', 'las', 'le', 'les', 'leur', 'los', 'ma', 'mais', 'may', 'me', 'med', 'meget', 'men',
    'mi', 'mig', 'might', 'min', 'mit', 'mon', 'more', 'most', 'muss', 'must', 'my', 'må', 'ne',
    'nicht', 'no', 'nosotros', 'not', 'notre', 'nous', 'nuestro', 'o', 'oder', 'of', 'og', 'også',
    'ohne', 'on', 'only', 'ont', 'or', 'os', 'other', 'ou', 'our', 'own', 'où', 'par', 'para',
    'pas', 'pero', 'peut', 'peuvent', 'por', 'pour', 'pourquoi', 'puede', 'pueden', 'på', 'que',
    'qui', 'quién', 'quoi', 'qué', 'same', 'sans', 'sein', 'seine', 'sera', 'seront', 'será',
    'shall', 'she', 'should', 'si', 'sie', 'sin', 'sind', 'skal', 'skulle', 'so', 'som', 'some',
    'son', 'sont', 'su', 'such', 'sur', 'sus', 'så', 'than', 'that', 'the', 'their', 'them',
    'then', 'there', 'these', 'they', 'this', 'those', 'til', 'to', 'too', 'tu', 'tú', 'uden',
    'un', 'una', 'unas', 'und', 'une', 'unos', 'unser', 'us', 'var', 'very', 'vi', 'vil', 'ville',
    'von', 'vores', 'vosotros', 'votre', 'vous', 'vuestro', 'være', 'war', 'waren', 'warum',
    'was', 'we', 'wenn', 'wer', 'werden', 'were', 'what', 'when', 'where', 'which', 'who', 'whom',
    'why', 'wie', 'will', 'wir', 'wird', 'with', 'without', 'wo', 'would', 'y', 'yo', 'you',
    'your', 'él', 'étaient', 'était',
}

SPACES = set(" \t\n\r\v\f\x1c\x1d\x1e\x1f\x85\xa0\u1680\u2028\u2029\u202f\u205f\u3000")
SPACES.update(chr(c) for c in range(0x2000, 0x200B))


def is_letter(ch):
    return unicodedata.category(ch)[0] in "LM"


def is_digit(ch):
    return unicodedata.category(ch) == "Nd"


def lower(ch):
    low = ch.lower()
    return low[0] if low else ch


def split_sentences(text):
    words = []
    current = ""
    for ch in text:
        if ch in SPACES:
            if current:
                words.append(current)
                current = ""
        else:
            current += ch
    if current:
        words.append(current)
    text = " ".join(words)
    if not text:
        return []
    by_length = sorted(ABBREVIATIONS, key=len, reverse=True)
    chars = list(text)
    i = 0
    while i < len(chars):
        if i == 0 or not (is_letter(chars[i - 1]) or is_digit(chars[i - 1])):
            for abbreviation in by_length:
                end = i + len(abbreviation)
                if end < len(chars) and chars[end] == "." and \
                        "".join(chars[i:end]).lower() == abbreviation:
                    chars[end] = MARKER
                    i = end
                    break
        i += 1
    text = "".join(chars)
    pieces = []
    start = 0
    for i in range(1, len(text)):
        if text[i] == " " and text[i - 1] in ".!?":
            pieces.append(text[start:i])
            start = i + 1
    pieces.append(text[start:])
    sentences = []
    for piece in pieces:
        piece = piece.replace(MARKER, ".").strip()
        if piece:
            sentences.append(piece)
    return sentences


def tokenize(sentence):
    tokens = []
    current = ""
    for ch in sentence:
        if is_letter(ch):
            current += lower(ch)
        else:
            if current and current not in STOPWORDS:
                tokens.append(current)
            current = ""
    if current and current not in STOPWORDS:
        tokens.append(current)
    return tokens


def compute_idf(token_lists):
    n = len(token_lists)
    df = {}
    for tokens in token_lists:
        for word in set(tokens):
            df[word] = df.get(word, 0) + 1
    return {word: math.log((n + 1) / (count + 1)) + 1 for word, count in df.items()}


def tfidf_vector(tokens, idf):
    vector = {}
    if not tokens:
        return vector
    counts = {}
    for word in tokens:
        counts[word] = counts.get(word, 0) + 1
    for word, count in counts.items():
        vector[word] = (count / len(tokens)) * idf[word]
    return vector


def norm(vector):
    total = 0.0
    for weight in vector.values():
        total += weight * weight
    return math.sqrt(total)


def cosine_similarity(a, b):
    if not a or not b:
        return 0.0
    na = norm(a)
    nb = norm(b)
    if na == 0 or nb == 0:
        return 0.0
    dot = 0.0
    for word, weight in a.items():
        if word in b:
            dot += weight * b[word]
    return dot / (na * nb)


def build_similarity_matrix(vectors):
    n = len(vectors)
    matrix = [[0.0] * n for _ in range(n)]
    for i in range(n):
        for j in range(i + 1, n):
            similarity = cosine_similarity(vectors[i], vectors[j])
            matrix[i][j] = similarity
            matrix[j][i] = similarity
    return matrix


def pagerank(matrix):
    n = len(matrix)
    row_sums = []
    for row in matrix:
        total = 0.0
        for value in row:
            total += value
        row_sums.append(total)
    scores = [1.0 / n] * n
    for _ in range(ITERATIONS):
        new = []
        for i in range(n):
            total = 0.0
            for j in range(n):
                if row_sums[j] > 0 and matrix[j][i] != 0.0:
                    total += (matrix[j][i] / row_sums[j]) * scores[j]
            new.append((1 - DAMPING) / n + DAMPING * total)
        change = 0.0
        for i in range(n):
            change += abs(new[i] - scores[i])
        scores = new
        if change < TOLERANCE:
            break
    return scores


def position_bonus(i, n):
    return POSITION_BONUS * (1 - i / n) if n > 1 else 0.0


def select_sentences_mmr(scores, matrix, k):
    n = len(scores)
    if n <= k:
        return list(range(n))
    best = 0
    for i in range(1, n):
        if scores[i] > scores[best]:
            best = i
    chosen = [best]
    while len(chosen) < k and len(chosen) < n:
        pick = None
        pick_value = 0.0
        for i in range(n):
            if i in chosen:
                continue
            redundancy = max(matrix[i][j] for j in chosen)
            value = (1 - DIVERSITY) * scores[i] - DIVERSITY * redundancy
            if pick is None or value > pick_value:
                pick = i
                pick_value = value
        chosen.append(pick)
    return chosen


def summarize_text(text, num_sentences=4):
    sentences = split_sentences(text)
    if not sentences:
        return ""
    if len(sentences) <= num_sentences:
        return " ".join(sentences)
    sentences = sentences[:MAX_SENTENCES_FOR_RANKING]
    n = len(sentences)
    token_lists = [tokenize(s) for s in sentences]
    idf = compute_idf(token_lists)
    vectors = [tfidf_vector(tokens, idf) for tokens in token_lists]
    matrix = build_similarity_matrix(vectors)
    centrality = pagerank(matrix)
    scores = [centrality[i] * (1 + position_bonus(i, n)) for i in range(n)]
    chosen = select_sentences_mmr(scores, matrix, num_sentences)
    return " ".join(sentences[i] for i in sorted(chosen))


if __name__ == "__main__":
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 4
    sys.stdout.write(summarize_text(sys.stdin.read(), count) + "\n")
