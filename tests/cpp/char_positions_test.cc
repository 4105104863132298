#include "lib/char_positions.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace libloom {
namespace {

TEST(CharPositionsTest, CountsCodePoints) {
  EXPECT_EQ(count_characters(""), 0u);
  EXPECT_EQ(count_characters("New York"), 8u);
  EXPECT_EQ(count_characters("caf\u00e9"), 4u);     // two-byte
  EXPECT_EQ(count_characters("\u65e5\u672c"), 2u);  // three-byte
  EXPECT_EQ(count_characters("\U0001F600 x"), 3u);  // four-byte
}

TEST(CharPositionsTest, CountsAtEveryLengthAndAlignment) {
  // Eight bytes at a time and the rest one by one: every split of a text
  // that mixes one- to four-byte characters.
  const std::string text =
      "a\u00e9\u65e5\U0001F600bc d\u00df\u0436 \u65e5\u672c\U0001F600\U0001F600xyz\u00e9";
  for (size_t from = 0; from <= text.size(); ++from) {
    for (size_t to = from; to <= text.size(); ++to) {
      size_t expected = 0;
      for (size_t i = from; i < to; ++i)
        expected += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
      ASSERT_EQ(count_characters(std::string_view(text).substr(from, to - from)), expected)
          << from << " " << to;
    }
  }
}

TEST(CharPositionsTest, CursorWalksNondecreasingOffsets) {
  // "Straße in Köln": ß and ö take two bytes each.
  const std::string_view text = "Stra\u00dfe in K\u00f6ln";
  CharacterCursor cursor(text);
  EXPECT_EQ(cursor.position_of(0), 0u);
  EXPECT_EQ(cursor.position_of(0), 0u);
  EXPECT_EQ(cursor.position_of(7), 6u);    // the space after "Straße"
  EXPECT_EQ(cursor.position_of(11), 10u);  // "Köln"
  EXPECT_EQ(cursor.position_of(text.size()), 14u);
}

TEST(CharPositionsTest, ConvertsNestedSpansAndPacesTheCheckpoint) {
  // Spans that share a start and nest, as every occurrence gives them; an
  // end is counted from its own start. Then 2^16 + 1 matches: one
  // checkpoint, at the 2^16th.
  const std::string_view text = "Stra\u00dfe in K\u00f6ln";
  std::vector<KeywordMatch> matches = {{1, 0, 7}, {2, 0, 16}, {3, 11, 16}};
  size_t checkpoints = 0;
  to_character_positions(text, matches, [&] { ++checkpoints; });
  EXPECT_EQ(matches, (std::vector<KeywordMatch>{{1, 0, 6}, {2, 0, 14}, {3, 10, 14}}));
  EXPECT_EQ(checkpoints, 0u);

  matches.assign((size_t{1} << 16) + 1, KeywordMatch{3, 11, 16});
  to_character_positions(text, matches, [&] { ++checkpoints; });
  EXPECT_EQ(checkpoints, 1u);
  EXPECT_EQ(matches.back(), (KeywordMatch{3, 10, 14}));
}

}  // namespace
}  // namespace libloom
