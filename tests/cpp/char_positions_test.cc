#include "lib/char_positions.h"

#include <gtest/gtest.h>

#include <string_view>

namespace libloom {
namespace {

TEST(CharPositionsTest, CountsCodePoints) {
  EXPECT_EQ(count_characters(""), 0u);
  EXPECT_EQ(count_characters("New York"), 8u);
  EXPECT_EQ(count_characters("caf\u00e9"), 4u);          // two-byte
  EXPECT_EQ(count_characters("\u65e5\u672c"), 2u);       // three-byte
  EXPECT_EQ(count_characters("\U0001F600 x"), 3u);       // four-byte
}

TEST(CharPositionsTest, CursorWalksNondecreasingOffsets) {
  // "Straße in Köln": ß and ö take two bytes each.
  const std::string_view text = "Stra\u00dfe in K\u00f6ln";
  CharacterCursor cursor(text);
  EXPECT_EQ(cursor.position_of(0), 0u);
  EXPECT_EQ(cursor.position_of(0), 0u);
  EXPECT_EQ(cursor.position_of(7), 6u);     // the space after "Straße"
  EXPECT_EQ(cursor.position_of(11), 10u);   // "Köln"
  EXPECT_EQ(cursor.position_of(text.size()), 14u);
}

}  // namespace
}  // namespace libloom
