/*
 * Compares KeywordCutter with WordSegmenter, which serves as the reference: both cut the same
 * random keywords, and the lists of byte offsets and segment texts must be equal. One template
 * drives either class through next(), and a fixed example pins the expected cuts.
 */
#include "engine/keyword_cutter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/segmenter.h"

namespace libloom::engine {
namespace {

template <class Cutter>
std::vector<std::pair<size_t, std::string>> segments_of(std::string_view text) {
  std::vector<std::pair<size_t, std::string>> out;
  Cutter cutter(text);
  while (std::optional<Segment> segment = cutter.next())
    out.emplace_back(segment->offset, segment->text);
  // A cutter that has run out must stay that way when asked once more.
  EXPECT_FALSE(cutter.next().has_value());
  return out;
}

// The fast path must cut exactly as the segmenter: random keywords over its
// alphabet, and over it plus bytes that send a keyword to the segmenter.
TEST(KeywordCutterTest, CutsAsTheSegmenterDoes) {
  const std::string simple = "aZ9_ ";
  const std::vector<std::string> others = {".",  "'",      ",",      "-",   ":",
                                           "\t", "\u00e9", "\u3000", "\r\n"};
  std::mt19937 rng(11);
  for (int round = 0; round < 20000; ++round) {
    std::string keyword;
    const bool mixed = round % 2 == 1;
    // Lengths run from 0 to 11 pieces, so the empty keyword is covered. Odd rounds draw about one
    // piece in four from the other bytes.
    for (int n = int(rng() % 12); n > 0; --n) {
      if (mixed && rng() % 4 == 0) {
        keyword += others[rng() % others.size()];
      } else {
        keyword += simple[rng() % simple.size()];
      }
    }
    ASSERT_EQ(segments_of<KeywordCutter>(keyword), segments_of<WordSegmenter>(keyword)) << keyword;
  }
}

TEST(KeywordCutterTest, RunsOfWordBytesAndOfSpaces) {
  EXPECT_EQ(segments_of<KeywordCutter>("New  York_2 x"),
            (std::vector<std::pair<size_t, std::string>>{
                {0, "New"}, {3, "  "}, {5, "York_2"}, {11, " "}, {12, "x"}}));
  EXPECT_TRUE(segments_of<KeywordCutter>("").empty());
}

}  // namespace
}  // namespace libloom::engine
