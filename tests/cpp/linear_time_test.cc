// A search is linear in the text plus the matches, whatever the keywords:
// the work it counts (edges looked up, failure links followed) must grow no
// faster than the text on the shapes that make a walk from every start
// quadratic. Work is counted, not time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_insensitive/folded_key.h"
#include "case_sensitive/exact_key.h"
#include "engine/keyword_index.h"
#include "engine/segment_trie.h"
#include "engine/text_scan.h"

namespace libloom::engine {
namespace {

std::string repeated(const std::string& word, size_t times, const std::string& last = "") {
  std::string out;
  for (size_t i = 0; i < times; ++i) out.append(i > 0 ? " " : "").append(word);
  if (!last.empty()) out.append(" ").append(last);
  return out;
}

struct Work {
  size_t probes;
  size_t matches;
};

// Scans text over `main` (linked here) and, if given, the unlinked `recent`.
template <class KeyKind>
Work scan(SegmentTrie<KeyKind>& main, const SegmentTrie<KeyKind>* recent, const std::string& text) {
  main.link();
  TextScan<KeyKind> scan(main, recent);
  size_t matches = 0;
  scan.run(
      text, [&](const KeywordMatch&) { ++matches; }, [] {});
  return {scan.probes(), matches};
}

// Work at n and at 8n words (of the keyword and the text) must differ by
// about 8 (a walk from every start would make it 64), and stay within
// `per_word` probes a word of text.
template <class Measure>
void expect_linear(Measure&& measure, const char* shape, size_t text_words_per_n, size_t per_word) {
  const size_t n = 2000;
  const Work small = measure(n), large = measure(8 * n);
  EXPECT_LE(large.probes, 9 * small.probes)
      << shape << ": " << small.probes << " then " << large.probes;
  EXPECT_LE(large.probes, per_word * text_words_per_n * 8 * n) << shape;
  EXPECT_GT(large.matches, 0u) << shape;
}

template <class KeyKind>
class LinearTimeTest : public ::testing::Test {};
using KeyKinds = ::testing::Types<case_sensitive::ExactKey, case_insensitive::FoldedKey>;
TYPED_TEST_SUITE(LinearTimeTest, KeyKinds);

TYPED_TEST(LinearTimeTest, OneKeywordOfRepeatedWordsInTheSameText) {
  expect_linear(
      [](size_t n) {
        SegmentTrie<TypeParam> trie;
        trie.add(repeated("word", n), 1);
        return scan<TypeParam>(trie, nullptr, repeated("word", n));
      },
      "n repeated words", 1, 4);
}

TYPED_TEST(LinearTimeTest, TextRepeatsAPrefixOfAKeywordThatNeverCompletes) {
  expect_linear(
      [](size_t n) {
        SegmentTrie<TypeParam> trie;
        trie.add(repeated("a", n, "b"), 1);
        trie.add("a a", 2);  // a suffix of every prefix: reported all along
        return scan<TypeParam>(trie, nullptr, repeated("a", 2 * n));
      },
      "repeated prefix", 2, 4);
}

TYPED_TEST(LinearTimeTest, KeywordsThatArePrefixesAndSuffixesOfEachOther) {
  expect_linear(
      [](size_t n) {
        SegmentTrie<TypeParam> trie;
        KeywordId id = 0;
        for (size_t k = 1; k <= 64; k *= 2) {
          trie.add(repeated("ho", k), id++);
          trie.add(repeated("ho", k, "hey"), id++);
        }
        return scan<TypeParam>(trie, nullptr, repeated("ho", n, "hey"));
      },
      "prefixes and suffixes", 1, 4);
}

// Recent keywords are walked from every start; their depth is bounded by
// their owner (64 segments), so the walks too are linear in the text.
TYPED_TEST(LinearTimeTest, WalksOfRecentKeywordsAreBoundedByTheirDepth) {
  expect_linear(
      [](size_t n) {
        SegmentTrie<TypeParam> main, recent;
        main.add("unrelated", 1);
        recent.add(repeated("a", 31, "b"), 2);  // 64 segments
        recent.add("a", 3);
        return scan<TypeParam>(main, &recent, repeated("a", 2 * n));
      },
      "recent keywords", 2, 2 * 64);
}

// Keywords "a", "a a", ... up to 300 words, all but the longest removed
// after the link: without a relink, each segment of a text of "a"s would
// step over every removed node on its output chain, some 300 of them.
// Fillers keep the removals below the share of the trie that makes the
// next search relink anyway, so the bound must come from relinking at once
// for a removed keyword deeper than the walks are bounded to.
TYPED_TEST(LinearTimeTest, RemovedKeywordsOnOutputChainsAreBounded) {
  constexpr size_t kLongest = 300;
  KeywordIndex<TypeParam> index;
  KeywordId id = 0;
  for (size_t i = 0; i < 8 * kLongest; ++i) {
    std::string filler = "f";
    filler += std::to_string(i);
    index.add(filler, id++);
  }
  for (size_t words = 1; words <= kLongest; ++words) index.add(repeated("a", words), id++);
  index.link([] {});
  for (size_t words = 1; words < kLongest; ++words) index.remove(repeated("a", words));
  index.link([] {});
  expect_linear(
      [&](size_t n) {
        TextScan<TypeParam> scan(index.main_trie(), nullptr);
        size_t matches = 0;
        scan.run(
            repeated("a", 2 * n), [&](const KeywordMatch&) { ++matches; }, [] {});
        return Work{scan.probes(), matches};
      },
      "removed keywords", 2, 2 * KeywordIndex<TypeParam>::kMaxWalkDepth);
}

}  // namespace
}  // namespace libloom::engine
