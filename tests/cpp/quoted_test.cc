/*
 * Pins the exact quoted form of single strings and of lists, whose elements follow the same
 * escaping rule inside brackets, parted by a comma and a space.
 */
#include "engine/quoted.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace libloom {
namespace {

TEST(QuotedTest, EscapesWhatCannotBeSeen) {
  // The NUL case passes its length, since a string built from the literal alone would end at the
  // NUL.
  const struct {
    std::string text, quoted;
  } cases[] = {
      {"", R"("")"},
      {" . ", R"(" . ")"},
      {"a\tb", R"("a\tb")"},
      {"\n\r", R"("\n\r")"},
      {std::string("a\0b", 3), R"("a\0b")"},
      {"a\\b", R"("a\\b")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"it's", R"("it's")"},
      {"caf\u00e9", "\"caf\u00e9\""},
      {"\U0001F600", "\"\U0001F600\""},
      {"\u00a0", R"("\u{a0}")"},        // Zs other than SPACE
      {"e\u0301", R"("e\u{301}")"},     // Grapheme_Extend
      {"a\u200bb", R"("a\u{200b}b")"},  // Cf
      {"\u2028", R"("\u{2028}")"},      // Zl
      {"\x01", R"("\u{1}")"},           // Cc
      {"\xff", R"("\u{dcff}")"},        // an invalid byte
  };
  for (const auto& c : cases) {
    // The qualified name keeps argument-dependent lookup from also considering std::quoted for a
    // std::string.
    EXPECT_EQ(libloom::quoted(c.text), c.quoted) << c.quoted;
  }
}

TEST(QuotedTest, ListJoinsQuotedForms) {
  EXPECT_EQ(quoted_list(std::vector<std::string>{"", " "}), R"(["", " "])");
  EXPECT_EQ(quoted_list(std::vector<std::string>{}), "[]");
  EXPECT_EQ(quoted_list(std::vector<std::string>{"a\"b"}), R"(["a\"b"])");
}

}  // namespace
}  // namespace libloom
