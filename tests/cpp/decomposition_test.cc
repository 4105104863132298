/*
 * Checks decomposition to NFD and NFKD, combining classes and the quick check against the Unicode
 * data files, then against a small model on random text. The readers turn those files into tables
 * indexed by code point or into lines of UTF-8 columns, and the tests compare the engine with
 * them. The per-code-point results are verified first, because the random test builds its expected
 * text from decompose() and combining_class() and so only adds evidence about ordering, malformed
 * bytes and the quick check.
 */
#include "engine/decomposition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/unicode_tables.h"
#include "engine/utf8.h"

namespace libloom::unicode {
namespace {

// The folder is chosen by kUnicodeVersion, so the expectations come from the same Unicode version
// that the engine's tables name.
std::string ucd_path(const std::string& name) {
  return std::string(LOOM_SOURCE_DIR) + "/data/ucd/" + kUnicodeVersion + "/" + name;
}

std::string utf8_of(std::u32string_view code_points) {
  std::string out;
  char bytes[4];
  for (char32_t c : code_points) out.append(bytes, utf8::encode(c, bytes));
  return out;
}

// Reads hexadecimal numbers separated by blanks: "0044 0307" gives two code points. An empty or
// blank field gives an empty string, which read_unicode_data relies on to mean "no mapping".
std::u32string parse_code_points(const std::string& field) {
  std::istringstream parts(field);
  std::u32string out;
  std::string number;
  while (parts >> number) out += char32_t(std::stoul(number, nullptr, 16));
  return out;
}

// Shows text as code points, so that strings which look alike when printed can be told apart. "a"
// followed by U+0301 gives "[U+0061 U+0301]".
std::string hex(std::string_view text) {
  std::string out;
  for (size_t pos = 0; pos < text.size();) {
    const utf8::Decoded decoded = utf8::decode(text, pos);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%sU+%04X", out.empty() ? "" : " ",
                  unsigned(decoded.code_point));
    out += buf;
    pos += decoded.length;
  }
  return "[" + out + "]";
}

std::string decomposed(std::string_view text, Form form) {
  std::string out = "left over";  // decompose_text replaces it
  decompose_text(text, form, &out);
  return out;
}

// The quick check must be exact: "decomposed" for a text that decomposing
// changes would let a caller skip work it needs.
void expect_quick_check_agrees(std::string_view text) {
  for (Form form : {Form::kCanonical, Form::kCompatibility}) {
    EXPECT_EQ(is_decomposed(text, form), decomposed(text, form) == text)
        << hex(text) << (form == Form::kCanonical ? " NFD" : " NFKD");
  }
}

struct NormalizationTestData {
  std::vector<std::array<std::string, 5>> lines;  // the five columns in UTF-8
  std::vector<bool> tested_alone;  // the code points of the character-by-character section
};

NormalizationTestData read_normalization_test() {
  NormalizationTestData data;
  // One flag for each value from 0 to 0x10FFFF, so a code point serves directly as the index.
  data.tested_alone.assign(0x110000, false);
  std::ifstream in(ucd_path("NormalizationTest.txt"));
  EXPECT_TRUE(in) << "cannot open NormalizationTest.txt";
  std::string line;
  // The file's sections each open with an '@' line; the second tests the
  // code points with a decomposition, one per line.
  int section = -1;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '@') {
      // Counting starts at -1, so the first '@' line makes the section 0 and the second makes it
      // 1, the one tested below.
      ++section;
      continue;
    }
    std::istringstream fields(line);
    std::array<std::string, 5> columns;
    for (std::string& column : columns) {
      std::string field;
      std::getline(fields, field, ';');
      const std::u32string code_points = parse_code_points(field);
      // Comparing addresses picks out the first column, the source character; the other four hold
      // its normalized forms and must not be marked as listed.
      if (section == 1 && &column == &columns[0]) {
        EXPECT_EQ(code_points.size(), 1u) << line;
        data.tested_alone[code_points[0]] = true;
      }
      column = utf8_of(code_points);
    }
    data.lines.push_back(columns);
  }
  return data;
}

// The decomposition invariants of NormalizationTest.txt, for every line:
// c3 == toNFD(c1) == toNFD(c2) == toNFD(c3), c5 == toNFD(c4) == toNFD(c5),
// c5 == toNFKD(c1) == ... == toNFKD(c5).
TEST(DecompositionTest, PassesEveryLineOfNormalizationTest) {
  const NormalizationTestData data = read_normalization_test();
  // A file that failed to open or was cut short would leave the loop little to check; the lower
  // bound keeps that from passing.
  ASSERT_GT(data.lines.size(), 19000u);
  size_t failures = 0;
  for (const auto& c : data.lines) {
    // Indices are one less than the column numbers: c1 to c3 must give c3, which is c[2], and c4
    // and c5 must give c5, which is c[4]. NFKD gives c[4] for all five.
    const std::string expected_nfd[5] = {c[2], c[2], c[2], c[4], c[4]};
    for (size_t i = 0; i < 5; ++i) {
      const std::string nfd = decomposed(c[i], Form::kCanonical);
      const std::string nfkd = decomposed(c[i], Form::kCompatibility);
      // The counter moves only on a mismatch, as && stops earlier otherwise. The first 20 are
      // printed in full and the rest only counted, so a broken table does not flood the log.
      if ((nfd != expected_nfd[i] || nfkd != c[4]) && ++failures <= 20) {
        ADD_FAILURE() << "column " << i + 1 << " " << hex(c[i]) << ": NFD " << hex(nfd)
                      << " (expected " << hex(expected_nfd[i]) << "), NFKD " << hex(nfkd)
                      << " (expected " << hex(c[4]) << ")";
      }
      expect_quick_check_agrees(c[i]);
    }
  }
  EXPECT_EQ(failures, 0u);
  std::printf("checked %zu lines of NormalizationTest.txt\n", data.lines.size());
}

// The file's promise: a code point its character-by-character section does
// not list decomposes to itself, in both forms.
TEST(DecompositionTest, CodePointsTheFileDoesNotListDecomposeToThemselves) {
  const NormalizationTestData data = read_normalization_test();
  ASSERT_GT(std::count(data.tested_alone.begin(), data.tested_alone.end(), true), 17000);
  size_t failures = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are left out because they have no valid UTF-8 form to pass through the text
    // functions.
    if (data.tested_alone[c] || (c >= 0xD800 && c <= 0xDFFF)) continue;
    const std::string text = utf8_of(std::u32string(1, c));
    for (Form form : {Form::kCanonical, Form::kCompatibility}) {
      if ((decomposed(text, form) != text || !is_decomposed(text, form)) && ++failures <= 20) {
        ADD_FAILURE() << hex(text) << " changes";
      }
    }
  }
  EXPECT_EQ(failures, 0u);
}

struct UnicodeDataEntry {
  bool compatibility = false;  // the mapping has a <tag>
  std::u32string mapping;      // empty: none
  int combining_class = 0;
};

// Fields 0, 3 and 5 of a line are the code point, its combining class and its one-step mapping.
// Large blocks such as the Hangul syllables appear only as a first and a last line, so the code
// points between them keep the defaults: no mapping and class 0.
std::vector<UnicodeDataEntry> read_unicode_data() {
  std::vector<UnicodeDataEntry> entries(0x110000);
  std::ifstream in(ucd_path("UnicodeData.txt"));
  EXPECT_TRUE(in) << "cannot open UnicodeData.txt";
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, ';');) fields.push_back(field);
    if (fields.size() < 6) {
      ADD_FAILURE() << line;
      continue;
    }
    UnicodeDataEntry& entry = entries[std::stoul(fields[0], nullptr, 16)];
    entry.combining_class = std::stoi(fields[3]);
    std::string mapping = fields[5];
    if (mapping.starts_with("<")) {
      entry.compatibility = true;
      // Drops the tag up to and including '>': "<compat> 0020 0308" leaves " 0020 0308", and the
      // leading blank is skipped when the numbers are parsed.
      mapping.erase(0, mapping.find('>') + 1);
    }
    entry.mapping = parse_code_points(mapping);
  }
  return entries;
}

// The full decomposition as Unicode's D62 and D65 define it, Hangul
// syllables by the arithmetic of chapter 3.12.
std::u32string model_decomposition(const std::vector<UnicodeDataEntry>& entries, char32_t c,
                                   Form form) {
  // Each leading consonant covers 588 syllables, 21 vowels times 28 trailing choices, the first of
  // which is no trailing consonant. U+AC00 has s = 0 and gives U+1100 U+1161 only; U+AC01 has s =
  // 1 and adds 0x11A7 + 1 = U+11A8.
  if (c >= 0xAC00 && c <= 0xD7A3) {
    const char32_t s = c - 0xAC00;
    std::u32string jamo = {char32_t(0x1100 + s / 588), char32_t(0x1161 + s % 588 / 28)};
    if (s % 28 != 0) jamo += char32_t(0x11A7 + s % 28);
    return jamo;
  }
  const UnicodeDataEntry& entry = entries[c];
  // A tagged mapping counts only for the compatibility form; in the canonical form such a code
  // point stays as it is.
  if (entry.mapping.empty() || (entry.compatibility && form == Form::kCanonical)) {
    return std::u32string(1, c);
  }
  std::u32string out;
  // The file's mappings go one step at a time, so each result is expanded again. U+1E9B maps to
  // U+017F U+0307; under NFKD U+017F then becomes "s", while under NFD it stays, its own mapping
  // being tagged.
  for (char32_t mapped : entry.mapping) out += model_decomposition(entries, mapped, form);
  return out;
}

// Code points whose NFD_QC (or NFKD_QC) is No in DerivedNormalizationProps.txt.
std::vector<bool> quick_check_no(const std::string& property) {
  std::vector<bool> no(0x110000);
  std::ifstream in(ucd_path("DerivedNormalizationProps.txt"));
  EXPECT_TRUE(in) << "cannot open DerivedNormalizationProps.txt";
  std::string line;
  while (std::getline(in, line)) {
    // Without a '#' find returns npos, and erase throws for a position past the end; the minimum
    // turns that case into erasing nothing.
    line.erase(std::min(line.find('#'), line.size()));
    std::istringstream fields(line);
    std::string range, name, value;
    std::getline(fields, range, ';');
    std::getline(fields, name, ';');
    std::getline(fields, value, ';');
    // Blank and comment-only lines have no name. They must be skipped before the trimming below,
    // where substr would throw on npos.
    if (name.find_first_not_of(' ') == std::string::npos) continue;
    name = name.substr(name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    if (name != property) continue;
    EXPECT_NE(value.find('N'), std::string::npos) << line;  // these two have only No
    const size_t dots = range.find("..");
    // stoul stops at the first character that is not a hexadecimal digit, so for "00C0..00C5" it
    // reads 00C0 here. The end of the range is read from after the two dots and is inclusive.
    const char32_t first = char32_t(std::stoul(range, nullptr, 16));
    const char32_t last = dots == std::string::npos
                              ? first
                              : char32_t(std::stoul(range.substr(dots + 2), nullptr, 16));
    for (char32_t c = first; c <= last; ++c) no[c] = true;
  }
  return no;
}

// Every code point's decomposition in both forms and its combining class
// against UnicodeData.txt, and which code points decompose at all against
// the NFD_QC and NFKD_QC properties.
TEST(DecompositionTest, EveryCodePointMatchesUnicodeData) {
  const std::vector<UnicodeDataEntry> entries = read_unicode_data();
  const struct {
    Form form;
    const char* name;
    std::vector<bool> decomposes;
  } forms[] = {
      {Form::kCanonical, "NFD", quick_check_no("NFD_QC")},
      {Form::kCompatibility, "NFKD", quick_check_no("NFKD_QC")},
  };
  size_t failures = 0, decomposing = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (combining_class(c) != entries[c].combining_class && ++failures <= 20) {
      ADD_FAILURE() << std::hex << "U+" << unsigned(c) << " has class " << std::dec
                    << int(combining_class(c)) << ", expected " << entries[c].combining_class;
    }
    for (const auto& [form, name, decomposes] : forms) {
      char32_t out[kMaxDecompositionLength];
      // Both constructor arguments are evaluated before any character is copied, so decompose has
      // already filled out when the string reads it.
      const std::u32string actual(out, decompose(c, form, out));
      const std::u32string expected = model_decomposition(entries, c, form);
      // Counts once per form, so a code point that decomposes in both adds two to the total.
      decomposing += expected != std::u32string(1, c);
      // Three sources must agree: decompose with the model, has_decomposition with the property
      // file, and the property file with the model. The last also catches data files that do not
      // belong together.
      if ((actual != expected || has_decomposition(c, form) != decomposes[c] ||
           decomposes[c] != (expected != std::u32string(1, c))) &&
          ++failures <= 20) {
        ADD_FAILURE() << name << " of U+" << std::hex << unsigned(c) << ": "
                      << hex(utf8_of(actual)) << ", expected " << hex(utf8_of(expected));
      }
    }
  }
  EXPECT_EQ(failures, 0u);
  // The bound includes 11172 twice because each Hangul syllable, U+AC00 to U+D7A3, decomposes in
  // both forms.
  EXPECT_GT(decomposing, 2000u + 11172 + 5000 + 11172);
  // Values beyond the last code point must come back unchanged with class 0, rather than index
  // past the tables.
  for (char32_t c : {char32_t(0x110000), char32_t(0xFFFFFFFF)}) {
    char32_t out[kMaxDecompositionLength];
    EXPECT_EQ(decompose(c, Form::kCompatibility, out), 1u);
    EXPECT_EQ(out[0], c);
    EXPECT_EQ(combining_class(c), 0);
  }
}

TEST(DecompositionTest, OrdersMarksAndPassesMalformedBytesThrough) {
  std::string long_run_in = "a", long_run_out = "a";  // 40 marks: past the inline run
  for (int i = 0; i < 20; ++i) long_run_in += utf8_of(U"\u0301\u0316");
  // U+0316 has class 220 and U+0301 has 230, so sorting the alternating run puts the 20
  // lower-class marks first.
  for (int i = 0; i < 20; ++i) long_run_out += utf8_of(U"\u0316");
  for (int i = 0; i < 20; ++i) long_run_out += utf8_of(U"\u0301");
  // The mark cases cover sorting by class, equal classes keeping their order, and a starter such
  // as "b" ending a run. U+1E0B U+0323 shows that sorting follows decomposition: it expands to d,
  // U+0307, U+0323, and the dot below (220) then moves ahead of the dot above (230).
  const struct {
    std::string text, nfd, nfkd;
  } cases[] = {
      {"", "", ""},
      {"plain ASCII, longer than eight bytes", "plain ASCII, longer than eight bytes",
       "plain ASCII, longer than eight bytes"},
      {utf8_of(U"a\u0301\u0316"), utf8_of(U"a\u0316\u0301"), utf8_of(U"a\u0316\u0301")},
      {utf8_of(U"a\u0301\u0300"), utf8_of(U"a\u0301\u0300"), utf8_of(U"a\u0301\u0300")},
      {utf8_of(U"a\u0301b\u0316"), utf8_of(U"a\u0301b\u0316"), utf8_of(U"a\u0301b\u0316")},
      {utf8_of(U"\u1E0B\u0323"), utf8_of(U"d\u0323\u0307"), utf8_of(U"d\u0323\u0307")},
      {utf8_of(U"\u0344\u0316"), utf8_of(U"\u0316\u0308\u0301"), utf8_of(U"\u0316\u0308\u0301")},
      {utf8_of(U"\uAC00\uAC01"), utf8_of(U"\u1100\u1161\u1100\u1161\u11A8"),
       utf8_of(U"\u1100\u1161\u1100\u1161\u11A8")},
      {utf8_of(U"\uFB01\u1E9B"), utf8_of(U"\uFB01\u017F\u0307"), utf8_of(U"fis\u0307")},
      {utf8_of(U"\U0001D15E"), utf8_of(U"\U0001D157\U0001D165"),
       utf8_of(U"\U0001D157\U0001D165")},
      {long_run_in, long_run_out, long_run_out},
      // A malformed byte is a starter: the marks on either side stay apart.
      {"\xFF\xCC\x81\xCC", "\xFF\xCC\x81\xCC", "\xFF\xCC\x81\xCC"},  // U+0301 and a lone lead
      // U+0301, a malformed byte, U+0316
      {"a\xCC\x81\xFF\xCC\x96", "a\xCC\x81\xFF\xCC\x96", "a\xCC\x81\xFF\xCC\x96"},
      {"\xC3\xA9\xE2\x82", "e\xCC\x81\xE2\x82", "e\xCC\x81\xE2\x82"},  // U+00E9, a cut-off sequence
  };
  for (const auto& [text, nfd, nfkd] : cases) {
    std::string out;
    to_nfd(text, &out);
    EXPECT_EQ(hex(out), hex(nfd)) << hex(text);
    // The string still holds the NFD result, so this also requires to_nfkd to replace its output
    // and not append to it.
    to_nfkd(text, &out);
    EXPECT_EQ(hex(out), hex(nfkd)) << hex(text);
    expect_quick_check_agrees(text);
  }
}

// decompose_text against a model made of the parts: decompose() per code
// point (checked above against UnicodeData.txt), then a stable sort of each
// run of marks by class, on random text from characters that exercise
// reordering, Hangul, the compatibility mappings and malformed bytes.
TEST(DecompositionTest, AgreesWithAModelOnRandomText) {
  // 0 stands for a malformed byte.
  const std::u32string alphabet = std::u32string(
      U"ab \u00E9\u00C5\u212B\u1E08\u1E9B\u0344\u0F73\u0F75\uFB01\uFDFA\u01C4\u2460"
      U"\u0301\u0300\u0316\u0323\u0327\u0345\u05B0\u0F71\u0F72\u0F74\u0E38\u302A\u1DFA"
      U"\uAC00\uAC01\uD7A3\u1100\u1161\u11A8\U0001D15E\U0001D165\U0002F800\U0001F600") +
      char32_t(0);
  std::mt19937 random(20260101);
  std::string text, expected, out;
  for (int round = 0; round < 4000; ++round) {
    // Drawn outside the loop over forms, so both see the same length. One round in fifty may reach
    // 199 characters, the others at most 23, and zero is possible.
    const size_t length = random() % (round % 50 == 0 ? 200 : 24);
    for (Form form : {Form::kCanonical, Form::kCompatibility}) {
      std::mt19937 same(round);  // the same text for both forms
      text.clear();
      expected.clear();
      std::vector<std::pair<uint8_t, char32_t>> marks;
      // Writes out the pending run of marks. The sort must be stable, since marks of equal class
      // have to keep their order in the text.
      auto flush = [&] {
        std::stable_sort(marks.begin(), marks.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& mark : marks) expected += utf8_of(std::u32string(1, mark.second));
        marks.clear();
      };
      for (size_t i = 0; i < length; ++i) {
        const char32_t c = alphabet[same() % alphabet.size()];
        if (c == 0) {
          // 0xFF never occurs in UTF-8, and 0xC3 and 0xE2 are lead bytes. Nothing in the alphabet
          // starts with a continuation byte, so whatever follows cannot complete them.
          const char byte = "\xFF\xC3\xE2"[same() % 3];
          text += byte;
          // The marks collected so far belong before the malformed byte, so they are written
          // first; the byte then separates them from later marks.
          flush();
          expected += byte;
          continue;
        }
        text += utf8_of(std::u32string(1, c));
        char32_t parts[kMaxDecompositionLength];
        for (size_t j = 0, n = decompose(c, form, parts); j < n; ++j) {
          if (combining_class(parts[j]) == 0) {
            // A starter closes the run. Appending it before the flush would put earlier marks
            // behind it.
            flush();
            expected += utf8_of(std::u32string(1, parts[j]));
          } else {
            marks.push_back({combining_class(parts[j]), parts[j]});
          }
        }
      }
      // Marks at the end of the text have no starter after them to trigger the flush.
      flush();
      decompose_text(text, form, &out);
      ASSERT_EQ(hex(out), hex(expected)) << hex(text);
      ASSERT_EQ(is_decomposed(text, form), out == text) << hex(text);
      // Decomposed output must itself pass the quick check, whatever the input was.
      ASSERT_TRUE(is_decomposed(out, form)) << hex(out);
    }
  }
}

}  // namespace
}  // namespace libloom::unicode
