// The engine against a deliberately naive matcher: every keyword tried at
// every segment of the text, segment sequences compared whole (bytes, or
// folded forms written out in full). Random texts mix scripts and the
// characters whose folding is special; keywords are runs of the text's own
// segments (so they occur), case-shuffled, plus random ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "case_insensitive/keyword_processor.h"
#include "case_sensitive/keyword_processor.h"
#include "naive_matcher.h"
#include "shared/segmenter.h"

namespace libloom {
namespace {

using naive::Found;
using naive::NaiveMatcher;
using naive::segments_of;

const std::vector<std::string> kPieces = {
    "new", "New", "NEW", "york", "York", "ho", "HO", "a", "A", "the", "The",
    "stra\u00dfe", "STRASSE", "Strasse", "\u1e9e", "ss", "SS", "\u017f", "s", "\u212a", "k", "K",
    "\u03a3", "\u03c3", "\u03c2", "\u03bf\u03b4\u03cc\u03c2", "\u0130", "\u0131", "i", "I",
    "\ufb03", "ffi", "FFI", "\u00e9", "e\u0301", "\u00c9", "\u0390", "\u03b9\u0308\u0301",
    "\u6771\u4eac", "\u3067\u3059", "\u0645\u0631\u062d\u0628\u0627", "\U0001F600", "\u200d",
    "3", "3.14", "1,000", "don't", "U.S.", ".", ",", "-", "'", "\"", "!", "?", "(", ")",
    " ", " ", " ", "  ", "\n", "\r\n", "\t", "\u00a0", "\u3000", "\xff",
};

std::string random_text(std::mt19937& rng, size_t max_pieces) {
  std::uniform_int_distribution<size_t> count(0, max_pieces), piece(0, kPieces.size() - 1);
  std::string text;
  for (size_t n = count(rng); n > 0; --n) text += kPieces[piece(rng)];
  return text;
}

// Swaps the case of some ASCII letters.
std::string shuffle_case(std::string text, std::mt19937& rng) {
  for (char& c : text) {
    if (((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && rng() % 3 == 0) c ^= 0x20;
  }
  return text;
}

// Keywords: runs of up to four consecutive segments of the text, some
// case-shuffled, plus a few random ones; each with a clean name of its own
// (some empty), some added twice.
std::vector<std::pair<std::string, std::string>> random_keywords(std::string_view text, std::mt19937& rng) {
  const std::vector<Segment> segments = segments_of(text);
  std::vector<std::pair<std::string, std::string>> out;
  const size_t n = 1 + rng() % 12;
  for (size_t i = 0; i < n; ++i) {
    std::string keyword;
    if (!segments.empty() && rng() % 5 != 0) {
      const size_t first = rng() % segments.size();
      const size_t last = std::min(segments.size(), first + 1 + rng() % 4);
      const size_t begin = segments[first].offset;
      keyword = std::string(text.substr(begin, segments[last - 1].offset + segments[last - 1].text.size() - begin));
      if (rng() % 2) keyword = shuffle_case(keyword, rng);
    } else {
      keyword = random_text(rng, 3);
    }
    if (!case_sensitive::is_valid_keyword(keyword)) continue;
    // (append, not "literal" + std::string: GCC 12 warns falsely on that.)
    std::string clean_name = rng() % 8 == 0 ? "" : std::string("<").append(std::to_string(i)).append(">");
    out.emplace_back(keyword, clean_name);
    if (rng() % 8 == 0) out.emplace_back(keyword, clean_name.append("again"));
  }
  return out;
}

template <class Trie>
std::vector<Found> extract(const Trie& trie, std::string_view text) {
  std::vector<Found> out;
  auto extractor = trie.extract_keywords(text);
  while (std::optional<KeywordMatch> match = extractor.next()) {
    out.push_back({std::string(match->clean_name), match->start, match->end});
  }
  return out;
}

template <class Trie>
void run_differential(bool fold, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int round = 0; round < 1500; ++round) {
    // Now and then a text of thousands of segments, so that walks cross the
    // extractor's refills of its segment window.
    const std::string text = random_text(rng, round % 50 == 0 ? 3000 : 40);
    const auto keywords = random_keywords(rng() % 4 == 0 ? random_text(rng, 40) : text, rng);
    NaiveMatcher naive(fold);
    Trie trie;
    // Built in two steps: the engine must not care.
    const size_t split = keywords.empty() ? 0 : rng() % (keywords.size() + 1);
    for (size_t i = 0; i < split; ++i) trie.add_keyword_with_clean_name(keywords[i].first, keywords[i].second);
    // A search between the steps must leave nothing behind that changes the
    // results of the extended trie.
    (void)extract(trie, text);
    for (size_t i = split; i < keywords.size(); ++i) {
      trie.add_keyword_with_clean_name(keywords[i].first, keywords[i].second);
    }
    for (const auto& [keyword, clean_name] : keywords) naive.add(keyword, clean_name);
    ASSERT_EQ(extract(trie, text), naive.extract(text)) << "seed " << seed << " round " << round;
    ASSERT_EQ(trie.replace_keywords(text), naive.replace(text)) << "seed " << seed << " round " << round;
  }
}

TEST(EngineDifferentialTest, ExactKeysAgreeWithNaiveMatcher) {
  run_differential<case_sensitive::KeywordProcessor>(false, 20240601);
}

TEST(EngineDifferentialTest, FoldedKeysAgreeWithNaiveMatcher) {
  run_differential<case_insensitive::KeywordProcessor>(true, 20240602);
}

}  // namespace
}  // namespace libloom
