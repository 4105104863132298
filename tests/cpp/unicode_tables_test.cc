/*
 * Checks the Unicode look-ups over the whole code space against the data files, and against
 * hand-written expectations that need no file. Lines of a file become ranges with a value, which
 * the tests spread over arrays of 0x110000 entries, indexed by code point, and then compare with
 * the look-up entry by entry. Code points that a file leaves out keep the array's default, so a
 * table that claims too much fails just like one that claims too little. The tests share no state
 * and can run in any order.
 */
#include "engine/unicode_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace libloom::unicode {
namespace {

struct DataLine {
  // Both ends are inclusive; a line that names a single code point has first equal to last.
  char32_t first, last;
  std::string value;
};

// Reads the "code point or range ; value" lines of a data file in the folder
// the tables were generated from, data/ucd/<kUnicodeVersion>/; comments (from
// '#' to the end of the line) are dropped.
std::vector<DataLine> read_ucd(const std::string& name) {
  std::vector<DataLine> lines;
  std::ifstream in(std::string(LOOM_SOURCE_DIR) + "/data/ucd/" + kUnicodeVersion + "/" + name);
  // EXPECT and not ASSERT, since ASSERT needs a function returning void. If the file can't be
  // opened, the loop reads nothing, the emptiness check below fails too, and the caller goes on
  // with an empty list.
  EXPECT_TRUE(in) << "cannot open " << name;
  std::string line;
  while (std::getline(in, line)) {
    // Without a '#', find gives npos, and erase(npos) would throw; the minimum turns it into an
    // erase at the end, which removes nothing.
    line.erase(std::min(line.find('#'), line.size()));
    // Blank and comment-only lines must go before the parsing, as stoul throws on a field without
    // digits.
    if (line.find_first_not_of(' ') == std::string::npos) continue;
    std::istringstream fields(line);
    std::string range, value;
    std::getline(fields, range, ';');
    // Reads up to a second ';' if there is one, so later fields of the line are ignored.
    std::getline(fields, value, ';');
    const size_t dots = range.find("..");
    // stoul stops at the first character that isn't a hex digit, so the dots and trailing blanks
    // do no harm: "000A..000D " gives 0xA here and 0xD below.
    const char32_t first = char32_t(std::stoul(range, nullptr, 16));
    const char32_t last = dots == std::string::npos
                              ? first
                              : char32_t(std::stoul(range.substr(dots + 2), nullptr, 16));
    value.erase(0, value.find_first_not_of(' '));
    // For a value of blanks alone, the erase above has emptied the string, and npos + 1 wraps to 0
    // here, so the result is empty and nothing throws.
    value.erase(value.find_last_not_of(' ') + 1);
    lines.push_back({first, last, value});
  }
  EXPECT_FALSE(lines.empty()) << name;
  return lines;
}

// One flag per code point, indexed by its number, set where a line's value equals `value` exactly.
// The index isn't checked, so ranges must end at 0x10FFFF or below.
std::vector<bool> code_points_with(const std::string& file, const std::string& value) {
  std::vector<bool> has(0x110000);
  for (const DataLine& line : read_ucd(file)) {
    if (line.value != value) continue;
    for (char32_t c = line.first; c <= line.last; ++c) has[c] = true;
  }
  return has;
}

TEST(UnicodeTablesTest, WhiteSpaceIsExactlyThe25CodePoints) {
  const std::set<char32_t> expected = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                       0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                       0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                       0x2029, 0x202F, 0x205F, 0x3000};
  // A set drops duplicates, so a value typed twice above would show here as a smaller size.
  ASSERT_EQ(expected.size(), 25u);
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    ASSERT_EQ(is_white_space(c), expected.contains(c)) << std::hex << unsigned(c);
  }
  // One past the last code point: the look-up must answer false for it.
  EXPECT_FALSE(is_white_space(0x110000));
}

TEST(UnicodeTablesTest, WordBreakMatchesWordBreakPropertyTxt) {
  const std::map<std::string, WordBreak> values = {
      {"CR", WordBreak::kCR},
      {"LF", WordBreak::kLF},
      {"Newline", WordBreak::kNewline},
      {"Extend", WordBreak::kExtend},
      {"ZWJ", WordBreak::kZWJ},
      {"Regional_Indicator", WordBreak::kRegionalIndicator},
      {"Format", WordBreak::kFormat},
      {"Katakana", WordBreak::kKatakana},
      {"Hebrew_Letter", WordBreak::kHebrewLetter},
      {"ALetter", WordBreak::kALetter},
      {"Single_Quote", WordBreak::kSingleQuote},
      {"Double_Quote", WordBreak::kDoubleQuote},
      {"MidNumLet", WordBreak::kMidNumLet},
      {"MidLetter", WordBreak::kMidLetter},
      {"MidNum", WordBreak::kMidNum},
      {"Numeric", WordBreak::kNumeric},
      {"ExtendNumLet", WordBreak::kExtendNumLet},
      {"WSegSpace", WordBreak::kWSegSpace},
  };
  // Code points the file doesn't list must be kOther, which is why the map above has no entry for
  // it.
  std::vector<WordBreak> expected(0x110000, WordBreak::kOther);
  std::set<std::string> seen;
  for (const DataLine& line : read_ucd("auxiliary/WordBreakProperty.txt")) {
    // Stops with the unknown name before values.at below would throw on it.
    ASSERT_TRUE(values.contains(line.value)) << line.value;
    seen.insert(line.value);
    for (char32_t c = line.first; c <= line.last; ++c) expected[c] = values.at(line.value);
  }
  // The other direction: each name in the map must also occur in the file, so a misspelt or
  // outdated entry doesn't go unnoticed.
  EXPECT_EQ(seen.size(), values.size());
  size_t mismatches = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // The count goes up only on a mismatch and goes on past 20, so the total below is right while
    // the log gets the first 20 alone.
    if (word_break(c) != expected[c] && ++mismatches <= 20) {
      ADD_FAILURE() << std::hex << "U+" << unsigned(c) << ": " << int(word_break(c))
                    << ", expected " << int(expected[c]);
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

// Each flag, and White_Space, against the file it comes from, over every code
// point both ways.
TEST(UnicodeTablesTest, FlagsMatchTheDataFiles) {
  std::vector<bool> printable(0x110000);  // unlisted code points are Cn
  const std::set<std::string> not_printable = {"Cc", "Cf", "Cs", "Co", "Cn", "Zl", "Zp"};
  for (const DataLine& line : read_ucd("extracted/DerivedGeneralCategory.txt")) {
    for (char32_t c = line.first; c <= line.last; ++c) {
      // The rule of Python's str.isprintable: of the space separators only U+0020 is printable, so
      // U+0020 gives true and U+00A0, also Zs, gives false.
      printable[c] = !not_printable.contains(line.value) && (line.value != "Zs" || c == U' ');
    }
  }
  // Pairs each look-up with its expected flags, so one loop checks them all; a new flag needs only
  // a new row.
  const struct {
    const char* name;
    bool (*function)(char32_t);
    std::vector<bool> expected;
  } flags[] = {
      {"Extended_Pictographic", is_extended_pictographic,
       code_points_with("emoji/emoji-data.txt", "Extended_Pictographic")},
      {"Grapheme_Extend", is_grapheme_extend,
       code_points_with("DerivedCoreProperties.txt", "Grapheme_Extend")},
      {"printable", is_printable, printable},
      {"White_Space", is_white_space, code_points_with("PropList.txt", "White_Space")},
  };
  for (const auto& flag : flags) {
    size_t mismatches = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
      if (flag.function(c) != flag.expected[c] && ++mismatches <= 20) {
        ADD_FAILURE() << flag.name << std::hex << " U+" << unsigned(c);
      }
    }
    EXPECT_EQ(mismatches, 0u) << flag.name;
  }
}

TEST(UnicodeTablesTest, SpotChecks) {
  // Expected values are written by hand, so they would catch a mistake that the data file parsing
  // hides. The last two rows lie beyond 0x10FFFF and must get kOther and no flags.
  const struct {
    char32_t c;
    WordBreak word_break;
    bool pictographic, grapheme_extend, printable;
  } cases[] = {
      {U'a', WordBreak::kALetter, false, false, true},
      {U'0', WordBreak::kNumeric, false, false, true},
      {U' ', WordBreak::kWSegSpace, false, false, true},
      {U'\'', WordBreak::kSingleQuote, false, false, true},
      {U'"', WordBreak::kDoubleQuote, false, false, true},
      {U'.', WordBreak::kMidNumLet, false, false, true},
      {U':', WordBreak::kMidLetter, false, false, true},
      {U',', WordBreak::kMidNum, false, false, true},
      {U'_', WordBreak::kExtendNumLet, false, false, true},
      {U'\r', WordBreak::kCR, false, false, false},
      {U'\n', WordBreak::kLF, false, false, false},
      {0x0085, WordBreak::kNewline, false, false, false},
      {0x00A0, WordBreak::kOther, false, false, false},   // Zs other than SPACE
      {0x00A9, WordBreak::kOther, true, false, true},     // ©
      {0x00AD, WordBreak::kFormat, false, false, false},  // soft hyphen, Cf
      {0x00B8, WordBreak::kALetter, false, false, true},  // cedilla, Sk: a letter from 17.0
      {0x00E9, WordBreak::kALetter, false, false, true},
      {0x0301, WordBreak::kExtend, false, true, true},
      {0x05D0, WordBreak::kHebrewLetter, false, false, true},
      {0x0378, WordBreak::kOther, false, false, false},  // unassigned
      {0x200B, WordBreak::kOther, false, false, false},  // ZWSP, Cf
      {0x200C, WordBreak::kExtend, false, true, false},  // ZWNJ: Cf yet Grapheme_Extend
      {0x200D, WordBreak::kZWJ, false, false, false},
      {0x2028, WordBreak::kNewline, false, false, false},  // Zl
      {0x2701, WordBreak::kOther, false, false, true},     // not pictographic from 17.0
      {0x3000, WordBreak::kWSegSpace, false, false, false},
      {0x30A2, WordBreak::kKatakana, false, false, true},
      {0x4E00, WordBreak::kOther, false, false, true},   // ideographs are Other
      {0xD800, WordBreak::kOther, false, false, false},  // surrogate
      {0xDCFF, WordBreak::kOther, false, false, false},  // what invalid byte 0xFF decodes to
      {0xE000, WordBreak::kOther, false, false, false},  // private use
      {0xFE0F, WordBreak::kExtend, false, true, true},
      {0x1F1E6, WordBreak::kRegionalIndicator, false, false, true},
      {0x1F3FB, WordBreak::kExtend, false, false, true},  // skin tone: Sk, yet Extend
      {0x1F600, WordBreak::kOther, true, false, true},
      {0x1FFFD, WordBreak::kOther, true, false, false},   // reserved, yet pictographic
      {0xE0020, WordBreak::kExtend, false, true, false},  // tag space
      {0x10FFFF, WordBreak::kOther, false, false, false},
      {0x110000, WordBreak::kOther, false, false, false},
      {0xFFFFFFFF, WordBreak::kOther, false, false, false},
  };
  for (const auto& c : cases) {
    // Adds the code point to any failure below, which would otherwise show only the two differing
    // values.
    SCOPED_TRACE(testing::Message() << std::hex << "U+" << unsigned(c.c));
    EXPECT_EQ(word_break(c.c), c.word_break);
    EXPECT_EQ(is_extended_pictographic(c.c), c.pictographic);
    EXPECT_EQ(is_grapheme_extend(c.c), c.grapheme_extend);
    EXPECT_EQ(is_printable(c.c), c.printable);
  }
}

}  // namespace
}  // namespace libloom::unicode
