// What a stream relies on: the boundaries a text settles (settled_boundary_limit)
// are those of every longer text, a text cut at a true boundary segments as
// the whole does on either side (checked against the reference segmenter),
// and Matcher::for_each_settled_match over held text, fed piece by piece,
// gives what one search of the whole gives, under every option.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/segmenter.h"
#include "matcher.h"
#include "reference_segmenter.h"

namespace libloom {
namespace {

using testing::reference_boundaries;

// Well-formed pieces that meet every rule with look-ahead or look-back:
// MidLetter and MidNum between letters and digits, Extend, Format and ZWJ
// runs, emoji sequences, regional indicators, CR LF, white space.
const std::vector<std::string> kPieces = {
    "a",      "Z",      "7",      "_",      " ",      "  ",     ".",      ",",      ":",
    "'",      "\"",     "\t",     "\r",     "\n",     "\r\n",   "\u00e9", "\u0436", "\u05d0",
    "\u4e2d", "\u30ab", "\u0301", "\u0308", "\u00ad", "\u200D", "\u2019", "\u3000", "\u0085",
    "\u00a0", "\u0663", "\u066C", "\U0001F1E6", "\U0001F1FA", "\U0001F600", "\u2764",
    "\U0001F3FB", "can't", "3.14", "1,000", "word", "new", "york"};

std::string random_text(std::mt19937& rng, int pieces) {
  std::uniform_int_distribution<size_t> pick(0, kPieces.size() - 1);
  std::string text;
  for (int k = 0; k < pieces; ++k) text += kPieces[pick(rng)];
  return text;
}

// The character boundaries of well-formed UTF-8, 0 and the size included.
std::vector<size_t> character_starts(std::string_view text) {
  std::vector<size_t> starts;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
      starts.push_back(i);
  }
  return starts;
}

std::vector<size_t> at_most(const std::vector<size_t>& boundaries, size_t limit) {
  std::vector<size_t> kept;
  for (size_t b : boundaries)
    if (b <= limit) kept.push_back(b);
  return kept;
}

TEST(SettledScanTest, SettledBoundariesAreThoseOfEveryLongerText) {
  std::mt19937 rng(31);
  for (int round = 0; round < 3000; ++round) {
    const std::string text = random_text(rng, 1 + round % 24);
    const std::vector<size_t> whole = reference_boundaries(text);
    for (size_t cut : character_starts(text)) {
      const std::string_view prefix = std::string_view(text).substr(0, cut);
      const size_t limit = settled_boundary_limit(prefix);
      ASSERT_LE(limit, prefix.size());
      ASSERT_EQ(at_most(reference_boundaries(prefix), limit), at_most(whole, limit))
          << "text: " << text << " cut at " << cut;
    }
  }
}

TEST(SettledScanTest, LimitIsTheStartOfTheSecondLastCharacterThatCounts) {
  EXPECT_EQ(settled_boundary_limit(""), 0u);
  EXPECT_EQ(settled_boundary_limit("a"), 0u);
  EXPECT_EQ(settled_boundary_limit("a\u0301\u200D"), 0u);  // one, and what WB4 skips
  EXPECT_EQ(settled_boundary_limit("ab"), 0u);
  EXPECT_EQ(settled_boundary_limit("abc"), 1u);
  EXPECT_EQ(settled_boundary_limit("ab\u0301c\u00ad\u200D"), 1u);
  EXPECT_EQ(settled_boundary_limit("x\u00e9\U0001F600"), 1u);
}

TEST(SettledScanTest, TextCutAtATrueBoundarySegmentsAsTheWholeOnEitherSide) {
  std::mt19937 rng(37);
  for (int round = 0; round < 3000; ++round) {
    const std::string text = random_text(rng, 2 + round % 24);
    const std::vector<size_t> whole = reference_boundaries(text);
    for (size_t cut : whole) {
      std::vector<size_t> before, after;
      for (size_t b : whole) (b < cut ? before : after).push_back(b);
      after.erase(after.begin());  // the cut itself
      std::vector<size_t> rest = reference_boundaries(std::string_view(text).substr(cut));
      for (size_t& b : rest) b += cut;
      ASSERT_EQ(reference_boundaries(std::string_view(text).substr(0, cut)), before) << text;
      ASSERT_EQ(rest, after) << text;
    }
  }
}

// The matches of `text` as a stream gives them, fed in pieces cut at the
// given character offsets.
std::vector<KeywordMatch> fed_in_pieces(const Matcher& matcher, std::string_view text,
                                        const std::vector<size_t>& cuts) {
  std::vector<KeywordMatch> found;
  std::string held;
  size_t held_from = 0, fed = 0;
  const auto keep = [&](const KeywordMatch& m) {
    found.push_back(KeywordMatch{m.id, m.start + held_from, m.end + held_from});
  };
  for (size_t cut : cuts) {
    held.append(text.substr(fed, cut - fed));
    fed = cut;
    const size_t settled = matcher.for_each_settled_match(held, keep, [] {});
    EXPECT_LE(settled, held.size());
    held.erase(0, settled);
    held_from += settled;
  }
  held.append(text.substr(fed));
  matcher.for_each_match(held, keep, [] {});
  return found;
}

TEST(SettledScanTest, PiecesGiveWhatTheWholeTextGivesUnderEveryOption) {
  using engine::Normalization;
  using engine::WhiteSpace;
  const std::vector<MatchOptions> options = {
      MatchOptions{},
      MatchOptions{.case_sensitive = true},
      MatchOptions{.break_at = U"'\u2019"},
      MatchOptions{.normalize = Normalization::kNFC},
      MatchOptions{.white_space = WhiteSpace::kAny},
      MatchOptions{.case_sensitive = true, .white_space = WhiteSpace::kAny},
  };
  std::mt19937 rng(41);
  for (const MatchOptions& option : options) {
    for (int round = 0; round < 400; ++round) {
      const std::string text = random_text(rng, 4 + round % 40);
      // Keywords made of pieces of the text, some added after the link (the
      // recent trie's walks), some of them long.
      Matcher matcher(option);
      const std::vector<size_t> starts = character_starts(text);
      std::uniform_int_distribution<size_t> pick(0, starts.size() - 1);
      KeywordId id = 0;
      for (int k = 0; k < 12; ++k) {
        size_t a = starts[pick(rng)], b = starts[pick(rng)];
        if (a > b) std::swap(a, b);
        const std::string keyword = text.substr(a, b - a);
        if (!engine::is_valid_keyword(keyword)) continue;
        matcher.add(keyword, id++);
        if (k == 6) matcher.for_each_match("x", [](const KeywordMatch&) {});  // links
      }
      std::vector<KeywordMatch> whole;
      matcher.for_each_match(text, [&](const KeywordMatch& m) { whole.push_back(m); });
      for (int cutting = 0; cutting < 6; ++cutting) {
        std::vector<size_t> cuts;
        for (size_t s : starts)
          if (rng() % (cutting + 2) == 0) cuts.push_back(s);  // every one, down to a few
        ASSERT_EQ(fed_in_pieces(matcher, text, cuts), whole) << "text: " << text;
      }
    }
  }
}

}  // namespace
}  // namespace libloom
