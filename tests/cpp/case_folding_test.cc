#include "case_insensitive/case_folding.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/unicode_tables.h"

namespace libloom::case_insensitive {
namespace {

std::u32string fold(char32_t c) {
  char32_t out[3];
  const size_t n = full_case_fold(c, out);
  return std::u32string(out, n);
}

std::u32string fold(std::u32string_view text) {
  std::u32string folded;
  for (char32_t c : text) folded += fold(c);
  return folded;
}

std::string hex(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%sU+%04X", out.empty() ? "" : " ", unsigned(c));
    out += buf;
  }
  return out;
}

struct CaseFoldingData {
  std::map<char32_t, std::u32string> full;  // the C and F entries
  size_t lines = 0;                         // C and F lines read
  size_t ignored_lines = 0;  // S and T lines, each for a code point with a C or F line
};

// Reads "code; status; mapping; # name" lines of CaseFolding.txt, from the
// folder the tables were generated from.
CaseFoldingData read_case_folding() {
  CaseFoldingData data;
  std::ifstream in(std::string(LOOM_SOURCE_DIR) + "/data/ucd/" + unicode::kUnicodeVersion +
                   "/CaseFolding.txt");
  EXPECT_TRUE(in) << "cannot open CaseFolding.txt";
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string code, status, mapping;
    std::getline(fields, code, ';');
    std::getline(fields, status, ';');
    std::getline(fields, mapping, ';');
    const char32_t c = char32_t(std::stoul(code, nullptr, 16));
    status = status.substr(status.find_first_not_of(' '));
    if (status == "C" || status == "F") {
      std::istringstream parts(mapping);
      std::u32string folded;
      std::string part;
      while (parts >> part) folded += char32_t(std::stoul(part, nullptr, 16));
      data.full[c] = folded;
      ++data.lines;
    } else {
      ++data.ignored_lines;
    }
  }
  return data;
}

TEST(CaseFoldingTest, EveryCodePointFoldsAsCaseFoldingTxtSays) {
  const CaseFoldingData data = read_case_folding();
  ASSERT_GT(data.lines, 1400u);
  size_t mismatches = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    const auto entry = data.full.find(c);
    const std::u32string expected = entry != data.full.end() ? entry->second : std::u32string(1, c);
    const std::u32string actual = fold(c);
    if (actual != expected && ++mismatches <= 20) {
      ADD_FAILURE() << hex(std::u32string(1, c)) << " folds to " << hex(actual) << ", expected "
                    << hex(expected);
    }
  }
  EXPECT_EQ(mismatches, 0u);
  for (char32_t c : {char32_t(0x110000), char32_t(0x7FFFFFFF), char32_t(0xFFFFFFFF)}) {
    EXPECT_EQ(fold(c), std::u32string(1, c)) << unsigned(c);
  }
  std::printf("checked %zu C and F lines of CaseFolding.txt (%zu S and T lines ignored)\n",
              data.lines, data.ignored_lines);
}

// The entries where picking the wrong status (S or T instead of C and F) or
// missing the ASCII path would show.
TEST(CaseFoldingTest, StatusEdgeCases) {
  const struct {
    char32_t c;
    std::u32string folded;
  } cases[] = {
      {U'A', U"a"},
      {U'Z', U"z"},
      {U'@', U"@"},
      {U'[', U"["},
      {U'I', U"i"},          // not U+0131: T entries are not used
      {0x0130, U"i\u0307"},  // F, not T
      {0x0131, U"\u0131"},   // only a T entry
      {0x1E9E, U"ss"},       // F wins over S
      {0x00DF, U"ss"},
      {0xFB03, U"ffi"},
      {0x0390, U"\u03B9\u0308\u0301"},
      {0xAB70, U"\u13A0"},  // Cherokee folds to upper case
      {0x13A0, U"\u13A0"},
      {0x10400, U"\U00010428"},             // beyond the BMP
      {0xD800, std::u32string(1, 0xD800)},  // surrogates fold to themselves
  };
  for (const auto& [c, folded] : cases) {
    EXPECT_EQ(hex(fold(c)), hex(folded)) << hex(std::u32string(1, c));
  }
}

TEST(CaseFoldingTest, FoldedStringsCompareAsExpected) {
  const struct {
    std::u32string a, b;
    bool equal;
  } cases[] = {
      {U"Apple", U"APPLE", true},
      {U"Apple", U"aPPle", true},
      {U"stra\u00DFe", U"STRASSE", true},
      {U"stra\u00DFe", U"strasse", true},
      {U"stra\u00DFe", U"STRA\u1E9EE", true},
      {U"\u212A", U"k", true},
      {U"\u212A", U"K", true},
      {U"\u017F", U"s", true},
      {U"\uFB03", U"ffi", true},
      {U"\u03A3", U"\u03C3", true},
      {U"\u03A3", U"\u03C2", true},
      {U"\u0390", U"\u03B9\u0308\u0301", true},
      {U"\u00B5", U"\u03BC", true},
      {U"\u2126", U"\u03C9", true},
      {U"\u212B", U"\u00E5", true},
      {U"\uAB70", U"\u13A0", true},
      {U"\u0130", U"i\u0307", true},
      {U"\u0130", U"i", false},
      {U"\u0131", U"i", false},
      {U"\u0131", U"I", false},
      {U"\u00E9", U"e\u0301", false},  // folding does not normalise
  };
  for (const auto& [a, b, equal] : cases) {
    EXPECT_EQ(fold(a) == fold(b), equal) << hex(a) << " vs " << hex(b);
  }
}

}  // namespace
}  // namespace libloom::case_insensitive
