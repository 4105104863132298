// The engine against a deliberately naive matcher: every keyword tried at
// every segment of the text, segment sequences compared whole (bytes, or
// folded forms written out in full). Random texts mix scripts and the
// characters whose folding is special; keywords are runs of the text's own
// segments (so they occur), case-shuffled, plus random ones. A second family
// is deep and repetitive: keywords of many repeated segments, keywords that
// are prefixes or suffixes of others, texts that repeat a keyword's prefix,
// with keywords added between searches (so some wait in the second trie and
// some are folded into a relinked automaton). A third family matches up to
// normalization, over an alphabet of the characters it equates: the naive
// matcher compares the normalized forms of Unicode's definitions, computed
// one code point at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/keyword_rules.h"
#include "engine/segmenter.h"
#include "matcher.h"
#include "naive_matcher.h"
#include "named_matcher.h"

namespace libloom {
namespace {

using naive::NaiveMatcher;
using naive::segments_of;
using testing::Found;
using testing::NamedMatcher;

const std::vector<std::string> kPieces = {
    "new",
    "New",
    "NEW",
    "york",
    "York",
    "ho",
    "HO",
    "a",
    "A",
    "the",
    "The",
    "stra\u00dfe",
    "STRASSE",
    "Strasse",
    "\u1e9e",
    "ss",
    "SS",
    "\u017f",
    "s",
    "\u212a",
    "k",
    "K",
    "\u03a3",
    "\u03c3",
    "\u03c2",
    "\u03bf\u03b4\u03cc\u03c2",
    "\u0130",
    "\u0131",
    "i",
    "I",
    "\ufb03",
    "ffi",
    "FFI",
    "\u00e9",
    "e\u0301",
    "\u00c9",
    "\u0390",
    "\u03b9\u0308\u0301",
    "\u6771\u4eac",
    "\u3067\u3059",
    "\u0645\u0631\u062d\u0628\u0627",
    "\U0001F600",
    "\u200d",
    "3",
    "3.14",
    "1,000",
    "don't",
    "U.S.",
    ".",
    ",",
    "-",
    "'",
    "\"",
    "!",
    "?",
    "(",
    ")",
    " ",
    " ",
    " ",
    "  ",
    "\n",
    "\r\n",
    "\t",
    "\u00a0",
    "\u3000",
    "\xff",
};

// Precomposed and decomposed letters, marks in both orders, ligatures,
// full-width letters, circled digits, sharp s, Kelvin, final sigma, Hangul
// syllables and jamo, and the spaces and punctuation between them.
const std::vector<std::string> kNormalizationPieces = {
    "caf\u00e9",
    "cafe\u0301",
    "CAF\u00c9",
    "CAFE\u0301",
    "\u00e9",
    "e\u0301",
    "e",
    "\u00c5",
    "\u212b",
    "A\u030a",
    "\u00e5",
    "q\u0323\u0307",
    "q\u0307\u0323",
    "\u1e0d\u0307",
    "\u1e0b\u0323",
    "\u0323",
    "\u0307",
    "\ufb01",
    "\ufb01le",
    "fi",
    "FI",
    "le",
    "\uff21\uff22\uff23",
    "\uff41",
    "abc",
    "ABC",
    "a",
    "\u2460",
    "\u2461",
    "1",
    "2",
    "\u24f5",
    "stra\u00dfe",
    "STRASSE",
    "\u1e9e",
    "ss",
    "\u212a",
    "k",
    "K",
    "\u03c2",
    "\u03c3",
    "\u03a3",
    "\u03bf\u03b4\u03cc\u03c2",
    "\u039f\u0394\u038c\u03a3",
    "\u1fb3",
    "\u03b1\u0345",
    "\u0345",
    "\u0130",
    "i\u0307",
    "\ud55c",
    "\u1112\u1161\u11ab",
    "\u1112\u1161",
    "\u11ab",
    "\u3131",
    " ",
    " ",
    " ",
    "\u00a0",
    "\u3000",
    ",",
    ".",
    "-",
    "'",
    "\n",
    "\xff",
};

std::string random_text(std::mt19937& rng, size_t max_pieces,
                        const std::vector<std::string>& pieces = kPieces) {
  std::uniform_int_distribution<size_t> count(0, max_pieces), piece(0, pieces.size() - 1);
  std::string text;
  for (size_t n = count(rng); n > 0; --n) text += pieces[piece(rng)];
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
std::vector<std::pair<std::string, std::string>> random_keywords(
    std::string_view text, std::mt19937& rng, const std::vector<std::string>& pieces = kPieces) {
  const std::vector<Segment> segments = segments_of(text);
  std::vector<std::pair<std::string, std::string>> out;
  const size_t n = 1 + rng() % 12;
  for (size_t i = 0; i < n; ++i) {
    std::string keyword;
    if (!segments.empty() && rng() % 5 != 0) {
      const size_t first = rng() % segments.size();
      const size_t last = std::min(segments.size(), first + 1 + rng() % 4);
      const size_t begin = segments[first].offset;
      keyword = std::string(
          text.substr(begin, segments[last - 1].offset + segments[last - 1].text.size() - begin));
      if (rng() % 2) keyword = shuffle_case(keyword, rng);
    } else {
      keyword = random_text(rng, 3, pieces);
    }
    if (!engine::is_valid_keyword(keyword)) continue;
    // (append, not "literal" + std::string: GCC 12 warns falsely on that.)
    std::string clean_name =
        rng() % 8 == 0 ? "" : std::string("<").append(std::to_string(i)).append(">");
    out.emplace_back(keyword, clean_name);
    if (rng() % 8 == 0) out.emplace_back(keyword, clean_name.append("again"));
  }
  return out;
}

using Keywords = std::vector<std::pair<std::string, std::string>>;

// A C++ literal of the bytes, to paste into a test.
std::string literal(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  bool after_escape = false;  // a hex digit next would extend the escape
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\') {
      if (after_escape && std::isxdigit(byte)) out += "\"\"";
      out += c;
      after_escape = false;
    } else {
      out.append("\\x").append(1, kHex[byte >> 4]).append(1, kHex[byte & 15]);
      after_escape = true;
    }
  }
  return out.append("\"");
}

// The whole case of a round, as a failure prints it.
std::string case_of(const MatchOptions& options, const Keywords& keywords,
                    const std::string& text) {
  std::string out = options.case_sensitive ? "exact keys" : "folded keys";
  if (options.normalize != engine::Normalization::kNone)
    out += options.normalize == engine::Normalization::kNFC ? " up to NFC" : " up to NFKC";
  out.append("\n  text ").append(literal(text)).append("\n  keywords {");
  for (const auto& [keyword, clean_name] : keywords) {
    out.append("{").append(literal(keyword)).append(", ").append(literal(clean_name)).append("}, ");
  }
  return out.append("}");
}

// Adds the keywords to both matchers in order, searching the text with the
// engine at random points in between (a search links the automaton, and the
// keywords after it wait in the second trie), and removing one of those
// added so far now and then (in another case, which folding ignores), and
// once in a while many at once (past the point where the next search
// relinks); then compares every answer.
// A failure is fatal and prints the case: callers wrap the call in
// ASSERT_NO_FATAL_FAILURE, so that a run stops at its first failing round.
void add_and_compare(const MatchOptions& options, const Keywords& keywords,
                     const std::string& text, std::mt19937& rng, const std::string& where) {
  SCOPED_TRACE(where + ": " + case_of(options, keywords, text));
  const bool case_sensitive = options.case_sensitive;
  NaiveMatcher naive(options);
  NamedMatcher engine(options);
  size_t fillers = 0;
  if (rng() % 2 == 0) {
    // Keywords that never occur, and a search: the automaton is linked and
    // big enough that the keywords below wait in the second trie, walked
    // from every start, rather than being folded in.
    for (int i = 0; i < 300; ++i) engine.add(std::string("zq").append(std::to_string(i)), "filler");
    fillers = 300;
    (void)engine.extract(text);
  }
  const bool removes = rng() % 2 == 0;
  for (size_t i = 0; i < keywords.size(); ++i) {
    const auto& [keyword, clean_name] = keywords[i];
    if (rng() % 4 == 0) (void)engine.extract(text);
    const std::optional<KeywordId> before = engine.matcher().find(keyword);
    ASSERT_EQ(engine.add(keyword, clean_name), before.value_or(kNoKeyword)) << literal(keyword);
    naive.add(keyword, clean_name);
    if (removes && rng() % 3 == 0) {
      const std::string& added = keywords[rng() % (i + 1)].first;
      const std::string gone = case_sensitive ? added : shuffle_case(added, rng);
      ASSERT_EQ(engine.remove(gone), naive.remove(gone)) << literal(gone);
      if (rng() % 2 == 0) {
        ASSERT_EQ(engine.extract(text), naive.extract(text));
      }
    }
  }
  if (removes && rng() % 4 == 0) {
    (void)engine.extract(text);
    for (size_t i = 0; i < keywords.size(); i += 2) {
      ASSERT_EQ(engine.remove(keywords[i].first), naive.remove(keywords[i].first));
    }
  }
  ASSERT_EQ(engine.matcher().keyword_count(), naive.size() + fillers);
  ASSERT_EQ(engine.extract(text), naive.extract(text));
  ASSERT_EQ(engine.extract_longest(text), naive.extract_longest(text));
  ASSERT_EQ(engine.replace(text), naive.replace(text));
  for (const auto& [keyword, clean_name] : keywords)
    ASSERT_EQ(engine.get(keyword), naive.get(keyword)) << literal(keyword);
  const std::string other =
      keywords.empty() ? text : shuffle_case(keywords[rng() % keywords.size()].first, rng);
  ASSERT_EQ(engine.get(other), naive.get(other)) << literal(other);
}

void run_differential(const MatchOptions& options, uint32_t seed, int rounds = 1500,
                      const std::vector<std::string>& pieces = kPieces) {
  std::mt19937 rng(seed);
  for (int round = 0; round < rounds; ++round) {
    // Now and then a text of thousands of segments.
    const std::string text = random_text(rng, round % 50 == 0 ? 3000 : 40, pieces);
    const Keywords keywords =
        random_keywords(rng() % 4 == 0 ? random_text(rng, 40, pieces) : text, rng, pieces);
    ASSERT_NO_FATAL_FAILURE(
        add_and_compare(options, keywords, text, rng,
                        "seed " + std::to_string(seed) + " round " + std::to_string(round)));
  }
}

// Words of a tiny alphabet joined by a random separator, so that keywords
// repeat, nest and overlap in many ways.
std::string repetitive(std::mt19937& rng, size_t words) {
  static const char* const kWords[] = {"a", "A", "b", "ab", "a"};
  static const char* const kSeparators[] = {" ", " ", " ", ", ", "-"};
  std::string out;
  for (size_t i = 0; i < words; ++i) {
    if (i > 0) out += kSeparators[rng() % 5];
    out += kWords[rng() % 5];
  }
  return out;
}

void run_repetitive(bool case_sensitive, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int round = 0; round < 400; ++round) {
    Keywords keywords;
    const std::string base = repetitive(rng, 1 + rng() % 40);
    // Prefixes and suffixes of one long keyword, and the keyword repeated.
    const std::vector<Segment> segments = segments_of(base);
    for (size_t n = 1 + rng() % 6; n > 0; --n) {
      const size_t cut = segments[rng() % segments.size()].offset;
      const std::string piece =
          rng() % 2 ? base.substr(0, cut == 0 ? base.size() : cut) : base.substr(cut);
      if (engine::is_valid_keyword(piece))
        keywords.emplace_back(piece, std::string("p").append(std::to_string(keywords.size())));
    }
    keywords.emplace_back(base, "base");
    if (rng() % 3 == 0) keywords.emplace_back(base + " " + base, "twice");
    for (size_t n = rng() % 8; n > 0; --n) {
      const std::string word = repetitive(rng, 1 + rng() % 3);
      if (engine::is_valid_keyword(word))
        keywords.emplace_back(word, std::string("w").append(std::to_string(n)));
    }
    std::shuffle(keywords.begin(), keywords.end(), rng);
    // A text that repeats the keyword's prefix over and over, with the odd
    // full keyword and other words between.
    std::string text;
    for (size_t n = rng() % 30; n > 0; --n) {
      text += rng() % 4 == 0 ? base : base.substr(0, segments[rng() % segments.size()].offset);
      text += rng() % 3 == 0 ? repetitive(rng, 2) : " ";
    }
    ASSERT_NO_FATAL_FAILURE(
        add_and_compare(MatchOptions{.case_sensitive = case_sensitive}, keywords, text, rng,
                        "seed " + std::to_string(seed) + " round " + std::to_string(round)));
  }
}

TEST(EngineDifferentialTest, ExactKeysAgreeWithNaiveMatcher) {
  run_differential(MatchOptions{.case_sensitive = true}, 20240601);
}

TEST(EngineDifferentialTest, FoldedKeysAgreeWithNaiveMatcher) {
  run_differential(MatchOptions{.case_sensitive = false}, 20240602);
}

// Both case modes up to NFC and NFKC, over the alphabet of the characters
// normalization equates.
TEST(EngineDifferentialTest, NormalizedKeysAgreeWithNaiveMatcher) {
  using engine::Normalization;
  uint32_t seed = 20261231;
  for (const bool case_sensitive : {true, false}) {
    for (const Normalization normalize : {Normalization::kNFC, Normalization::kNFKC}) {
      ASSERT_NO_FATAL_FAILURE(run_differential(
          MatchOptions{.case_sensitive = case_sensitive, .normalize = normalize}, seed++, 500,
          kNormalizationPieces));
    }
  }
}

TEST(EngineDifferentialTest, DeepAndRepetitiveKeywordsAgreeWithNaiveMatcher) {
  ASSERT_NO_FATAL_FAILURE(run_repetitive(true, 20261215));
  run_repetitive(false, 20261216);
}

}  // namespace
}  // namespace libloom
