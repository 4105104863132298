// The two options that change how keywords and texts are cut: break_at (the
// listed characters are given Word_Break=Other) and WhiteSpace::kAny (a run
// of white-space segments is one segment, equal to every other run). The
// segmenter is checked against the reference reading of the rules over the
// tailored classes, on WordBreakTest.txt and on random text; the matcher
// against the naive model, which cuts by the definitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/break_at.h"
#include "engine/keyword_cutter.h"
#include "engine/keyword_rules.h"
#include "engine/match_options.h"
#include "engine/segment_rules.h"
#include "engine/segmenter.h"
#include "engine/unicode_tables.h"
#include "engine/utf8.h"
#include "matcher.h"
#include "naive_matcher.h"
#include "named_matcher.h"
#include "reference_segmenter.h"

namespace libloom {
namespace {

using engine::BreakAt;
using engine::Normalization;
using engine::WhiteSpace;
using testing::Found;
using testing::NamedMatcher;
using testing::reference_boundaries;
using unicode::WordBreak;

// The directory name carries kUnicodeVersion, so the data read belongs to the version the engine's
// tables name. A missing file shows only in the state of the stream opened on it, which each
// caller asserts before reading.
std::string data_path(const char* file) {
  return std::string(LOOM_SOURCE_DIR) + "/data/ucd/" + unicode::kUnicodeVersion + "/" + file;
}

std::string utf8_of(std::u32string_view code_points) {
  std::string out;
  // Four bytes hold the longest UTF-8 sequence. encode returns how many it wrote, and only those
  // are appended: U+2019 adds three bytes, an apostrophe one.
  char buffer[4];
  for (const char32_t c : code_points) out.append(buffer, utf8::encode(c, buffer));
  return out;
}

// The class lookup handed to the reference. It searches the plain list and never touches BreakAt,
// so an error in BreakAt cannot hide by appearing on both sides of a comparison.
WordBreak tailored(const std::u32string& listed, char32_t c) {
  return listed.find(c) != std::u32string::npos ? WordBreak::kOther : unicode::word_break(c);
}

// The inner boundaries the segmenter finds with break_at, by the SIMD
// windows or the scanner alone, on a heap copy of exactly the text's size
// (so that AddressSanitizer sees a read past its end).
std::vector<size_t> tailored_boundaries(std::string_view original, const BreakAt& break_at,
                                        bool simd) {
  const std::unique_ptr<char[]> copy(new char[original.size()]);
  std::memcpy(copy.get(), original.data(), original.size());
  const std::string_view text(copy.get(), original.size());
  // The segmenter reads from copy and is given a pointer to break_at, so both have to outlive it.
  WordSegmenter segmenter = simd ? WordSegmenter(text, &break_at)
                                 : WordSegmenterTestPeer::without_simd(text, &break_at);
  std::vector<size_t> out;
  size_t expected_offset = 0;
  while (std::optional<Segment> segment = segmenter.next()) {
    EXPECT_EQ(segment->offset, expected_offset);
    // The start of the text is not an inner boundary. Leaving out offset 0 gives the list the same
    // form as the one from reference_boundaries, so the two compare directly.
    if (segment->offset > 0) out.push_back(segment->offset);
    expected_offset = segment->offset + segment->text.size();
  }
  // The loop proves that each segment starts where the last one ended; this proves that the last
  // one reaches the end. An empty text passes with no segment at all.
  EXPECT_EQ(expected_offset, text.size());
  return out;
}

TEST(BreakAtTest, MayBreakAtAcceptsExactlyTheFourClasses) {
  std::ifstream file(data_path("auxiliary/WordBreakProperty.txt"));
  ASSERT_TRUE(file);
  // One flag for each code point up to U+10FFFF, indexed by the code point itself.
  std::vector<bool> listable(0x110000, false);
  int ranges = 0;
  for (std::string line; std::getline(file, line);) {
    const std::string data = line.substr(0, line.find('#'));
    const size_t semicolon = data.find(';');
    // Blank lines and pure comment lines have no semicolon left once the part from '#' on is cut
    // off.
    if (semicolon == std::string::npos) continue;
    std::istringstream value(data.substr(semicolon + 1));
    std::string name;
    value >> name;
    if (name != "MidLetter" && name != "MidNum" && name != "MidNumLet" && name != "Single_Quote")
      continue;
    const std::string range = data.substr(0, semicolon);
    const size_t dots = range.find("..");
    // stoul stops at the first character that is no hex digit, so neither the dots nor the padding
    // before the semicolon needs trimming. "0041..005A" gives 0x41 here and 0x5A from the part
    // after the dots; a line with a single code point is a range of one.
    const unsigned long first = std::stoul(range, nullptr, 16);
    const unsigned long last =
        dots == std::string::npos ? first : std::stoul(range.substr(dots + 2), nullptr, 16);
    for (unsigned long c = first; c <= last; ++c) listable[c] = true;
    ++ranges;
  }
  // Counts lines of the file, not characters. It fails if the parser stops recognising the class
  // names or the layout of the file.
  EXPECT_GT(ranges, 20);
  int wrong = 0;
  for (char32_t c = 0; c < 0x110000; ++c) {
    // The second operand runs only on a mismatch, so wrong counts every mismatch while only the
    // first ten are printed. The check after the loop reports the total.
    if (engine::may_break_at(c) != listable[c] && ++wrong <= 10) {
      ADD_FAILURE() << "U+" << std::hex << uint32_t(c) << ": may_break_at is "
                    << engine::may_break_at(c);
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_FALSE(engine::may_break_at(U'\u02BC'));  // MODIFIER LETTER APOSTROPHE is a letter
}

TEST(BreakAtTest, EveryLineOfWordBreakTestWithItsMidCharactersListed) {
  std::ifstream file(data_path("auxiliary/WordBreakTest.txt"));
  ASSERT_TRUE(file);
  int checked = 0, tailored_lines = 0, changed = 0, failed = 0;
  for (std::string line; std::getline(file, line);) {
    std::istringstream tokens(line.substr(0, line.find('#')));
    std::u32string code_points;
    std::string text;
    std::vector<size_t> expected;
    for (std::string token; tokens >> token;) {
      if (token == "\xC3\xB7") {  // ÷
        // A boundary is the number of bytes encoded so far. The mark that opens each line comes
        // before any character and is dropped here, since text is still empty.
        if (!text.empty()) expected.push_back(text.size());
      } else if (token != "\xC3\x97") {  // ×
        code_points.push_back(char32_t(std::stoul(token, nullptr, 16)));
        text = utf8_of(code_points);
      }
    }
    if (text.empty()) continue;
    ++checked;
    // The mark that closes the line stands at the end of the text, which is no inner boundary. For
    // "÷ 0061 ÷ 0020 ÷" the offsets gathered are 1 and 2, and 1 remains.
    if (!expected.empty() && expected.back() == text.size()) expected.pop_back();
    // The default lookup reproduces the file.
    ASSERT_EQ(reference_boundaries(text), expected) << line;
    // Filled in the order of the line, and a character that occurs twice is listed twice, so
    // BreakAt meets unsorted lists with duplicates here.
    std::u32string listed;
    for (const char32_t c : code_points)
      if (engine::may_break_at(c)) listed.push_back(c);
    if (listed.empty()) continue;
    ++tailored_lines;
    const BreakAt break_at(listed);
    const std::vector<size_t> reference =
        reference_boundaries(text, [&](char32_t c) { return tailored(listed, c); });
    // Counts the lines where listing the characters moves a boundary. Without the lower bound on
    // this count at the end, a segmenter that ignored break_at could pass on lines that are cut
    // the same either way.
    if (reference != expected) ++changed;
    const std::vector<size_t> simd = tailored_boundaries(text, break_at, true);
    const std::vector<size_t> scanner = tailored_boundaries(text, break_at, false);
    if ((simd != reference || scanner != reference) && ++failed <= 10) {
      ADD_FAILURE() << "line: " << line << "\nreference: " << ::testing::PrintToString(reference)
                    << "\nsegmenter: " << ::testing::PrintToString(simd)
                    << "\nwithout SIMD: " << ::testing::PrintToString(scanner);
    }
  }
  std::printf("WordBreakTest.txt: %d lines, %d with Mid characters listed, %d cut otherwise\n",
              checked, tailored_lines, changed);
  // Pins the number of data lines, so a parser that skips some of them cannot pass unnoticed.
  EXPECT_EQ(checked, 1944);
  EXPECT_GT(changed, 50);
  EXPECT_EQ(failed, 0);
}

// Every character of the four classes, for random lists.
std::u32string all_listable() {
  std::u32string out;
  for (char32_t c = 0; c < 0x110000; ++c)
    if (engine::may_break_at(c)) out.push_back(c);
  return out;
}

TEST(BreakAtTest, AgreesWithTheTailoredReferenceOnRandomText) {
  // Letters, digits and Mid characters of every class, with what WB4 folds
  // and what ends a SIMD window, in long ASCII stretches now and then.
  const std::vector<std::string> pool = {
      "a", "Z", "7", "_", " ", "'", ".", ":", ",", ";", "\u2019", "\uFF07", "\u02BC", "\u00B7",
      "\u2018", "\u066C", "\uFE52", "\u0301", "\u00AD", "\u200D", "\u05D0", "\u05D1", "\"",
      "\u00e9", "\u0436", "\u4e2d", "\u30ab", "\r\n", "\n", "\u3000", "\U0001F600", "\xFF",
      "can't", "3.14", "1,000", "rock'n'roll", "l\u2019Italia", "abcdefghijklmnopqrstuvwxyz"};
  const std::u32string listable = all_listable();
  // A fixed seed, used only through %, gives the same lists and texts on every run and with every
  // standard library, because the output of mt19937 is set by the C++ standard.
  std::mt19937 rng(2029);
  for (int round = 0; round < 6000; ++round) {
    std::u32string listed;
    // ASCII characters and the three named ones are considered in every round, the others in one
    // of eight. Each one considered is then kept half the time, so a common character is listed
    // with chance 1/2 and a rare one with 1/16.
    for (const char32_t c : listable)
      if (c < 0x80 || c == U'\u2019' || c == U'\uFF07' || c == U'\u00B7' || rng() % 8 == 0)
        if (rng() % 2 == 0) listed.push_back(c);
    const BreakAt break_at(listed);
    std::string text;
    const bool mostly_ascii = round % 2 == 1;
    for (int k = 1 + int(rng() % (mostly_ascii ? 80 : 40)); k > 0; --k) {
      // The first eleven entries of pool are ten single ASCII characters and U+2019, so the order
      // of the pool matters: an entry put among them changes what the mostly ASCII rounds are made
      // of. One piece in ten there comes from the whole pool.
      text += mostly_ascii && rng() % 10 != 0 ? pool[rng() % 11] : pool[rng() % pool.size()];
    }
    const std::vector<size_t> reference =
        reference_boundaries(text, [&](char32_t c) { return tailored(listed, c); });
    ASSERT_EQ(tailored_boundaries(text, break_at, true), reference) << text;
    ASSERT_EQ(tailored_boundaries(text, break_at, false), reference) << text;
  }
}

TEST(WhiteSpaceRunsTest, JoinsRunsOfWhiteSpaceSegmentsOnly) {
  using V = std::vector<std::string>;
  const struct {
    std::string text;
    V segments;
  } cases[] = {
      {"", {}},
      {"new  york", {"new", "  ", "york"}},
      {"new \r\n york", {"new", " \r\n ", "york"}},
      {"\t\n\u00a0\u2028\u3000\v\f\u0085x", {"\t\n\u00a0\u2028\u3000\v\f\u0085", "x"}},
      {"a \u0301 b", {"a", " \u0301", " ", "b"}},  // a space with a mark is no white space
      {"a\u200b b", {"a", "\u200b", " ", "b"}},    // nor is ZERO WIDTH SPACE
      {"a\xE3 \xC2", {"a", "\xE3", " ", "\xC2"}},  // nor a lone byte that may lead one
      {"  ", {"  "}},
  };
  for (const auto& c : cases) {
    V got;
    // WhiteSpaceRuns wraps a segmenter over the same text. In "new \r\n york" the segmenter alone
    // gives " ", "\r\n" and " ", which must come out as one segment of four bytes.
    engine::WhiteSpaceRuns segments(c.text, WordSegmenter(c.text));
    while (std::optional<Segment> segment = segments.next()) {
      got.emplace_back(segment->text);
      // run() speaks of the segment that next() has just returned, so it is asked inside the loop,
      // before the next call.
      EXPECT_EQ(segments.run(), engine::is_white_space_segment(segment->text)) << segment->text;
    }
    EXPECT_EQ(got, c.segments) << c.text;
    // A keyword is cut the same way, on the fast path or not.
    const engine::SegmentRules rules(MatchOptions{.white_space = WhiteSpace::kAny});
    engine::KeywordCutter cutter(c.text, rules);
    V cut;
    while (std::optional<Segment> segment = cutter.next()) cut.emplace_back(segment->text);
    EXPECT_EQ(cut, c.segments) << c.text;
  }
}

struct MatchCase {
  const char* name;
  MatchOptions options;
  std::vector<std::string> keywords;
  std::string text;
  std::vector<Found> found;  // every match; clean names are the keywords
};

TEST(SegmentOptionsTest, FindsNamedCases) {
  const MatchOptions plain;
  const MatchOptions apostrophes{.break_at = U"'\u2019"};
  const MatchOptions punctuation{.break_at = U"'.:\u2019"};
  const MatchOptions any_space{.white_space = WhiteSpace::kAny};
  const MatchOptions both{.break_at = U"'\u2019", .white_space = WhiteSpace::kAny};
  // Matches are listed by start, then by end, and the vectors are compared in order. By default an
  // apostrophe between letters joins them, so "York's" is one segment and "New York" is not found;
  // once the apostrophe is listed, the text is cut into "York", "'" and "s".
  const MatchCase cases[] = {
      {"possessive, default", plain, {"New York"}, "New York's", {}},
      {"possessive", apostrophes, {"New York"}, "New York's", {{"New York", 0, 8}}},
      {"elision", apostrophes, {"Italia"}, "l'Italia dell\u2019Italia",
       {{"Italia", 2, 8}, {"Italia", 16, 22}}},
      {"mark after a listed character", apostrophes, {"italia"}, "l'\u0301Italia",
       {{"italia", 4, 10}}},
      {"not listed", apostrophes, {"Paris"}, "Paris:Lyon Paris.Lyon", {}},
      {"colon and full stop", punctuation, {"Paris", "Lyon"}, "Paris:Lyon Paris.Lyon",
       {{"Paris", 0, 5}, {"Lyon", 6, 10}, {"Paris", 11, 16}, {"Lyon", 17, 21}}},
      {"digits too", punctuation, {"3"}, "3.14", {{"3", 0, 1}}},
      {"a keyword is cut alike", apostrophes, {"rock'n'roll", "n"}, "ROCK'N'ROLL",
       {{"rock'n'roll", 0, 11}, {"n", 5, 6}}},
      {"runs, default", plain, {"new york"}, "new  york", {}},
      {"runs", any_space, {"new york"}, "new  york new\nyork new \r\n york new\u00a0york",
       {{"new york", 0, 9}, {"new york", 10, 18}, {"new york", 19, 30}, {"new york", 31, 40}}},
      {"a run is never split", any_space, {"a  b", "a"}, "a b a \n b",
       {{"a", 0, 1}, {"a  b", 0, 3}, {"a", 4, 5}, {"a  b", 4, 9}}},
      {"white space with a mark is no run", any_space, {"new york"}, "new \u0301york", {}},
      {"a keyword that starts with white space", any_space, {"\tnew"}, "a  new", {{"\tnew", 1, 6}}},
      {"both", both, {"new york"}, "New\u3000York\u2019s", {{"new york", 0, 10}}},
  };
  for (const MatchCase& c : cases) {
    NamedMatcher matcher(c.options);
    for (const std::string& keyword : c.keywords) matcher.add(keyword, keyword);
    EXPECT_EQ(matcher.extract(c.text), c.found) << c.name;
  }
  // find() cuts by the same rules.
  NamedMatcher matcher(both);
  // The keyword becomes "new", a white-space run, "york", "'" and "s". A lookup has to yield equal
  // segments in that order, so a tab followed by U+2028 may stand for the space.
  matcher.add("new york's", "NY");
  EXPECT_EQ(matcher.get("NEW\t\u2028YORK'S"), "NY");
  // Listing both apostrophes decides only where text is cut; it does not make them equal.
  EXPECT_EQ(matcher.get("NEW YORK\u2019S"), std::nullopt);  // another apostrophe
  EXPECT_EQ(matcher.get("NEW YORKS"), std::nullopt);
}

// The model-based differential test: random text over a small alphabet
// that meets every listed character and every kind of white space, keywords
// cut from it, added (some removed again) and searched, the engine against
// the naive model for each option alone and combined (normalization
// too), in both case modes.
const std::vector<std::string> kAlphabet = {
    "é", "é", "Å", "Å", "ﬁ", "fi", "Ａ", "①", "1", "ß",
    "a", "B", "ab", "New", "new", "york", "\u0436", "\u05d0", "\u4e2d", "3", "42", "'", "\u2019",
    "\uFF07", "\u02BC", ":", ".", ",", ";", "\u00B7", "\u0301", "\u200d", "-", " ", " ", " ",
    "  ", "\t", "\r", "\n", "\r\n", "\u00a0", "\u2028", "\u3000", "\u0085", "\v", "\xff", "\xe3", "\xc2"};

// The number of pieces runs from 0 to max_pieces, so the empty text comes up too. Entries repeated
// in kAlphabet, such as the single space, are drawn more often.
std::string random_text(std::mt19937& rng, size_t max_pieces) {
  std::string text;
  for (size_t n = rng() % (max_pieces + 1); n > 0; --n) text += kAlphabet[rng() % kAlphabet.size()];
  return text;
}

std::string shuffle_case(std::string text, std::mt19937& rng) {
  for (char& c : text)
    if (((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && rng() % 3 == 0) c ^= 0x20;
  // Flipping bit 0x20 turns 'N' (0x4E) into 'n' (0x6E) and back. Bytes of multi-byte sequences are
  // 0x80 or above and fail the range tests, so UTF-8 stays intact and the length never changes.
  return text;
}

// Plays one random round on both matchers, which get the same additions and removals in the same
// order. The ASSERT macros leave only this function, so the caller has to check for fatal failures
// itself.
void compare_round(const MatchOptions& options, std::mt19937& rng, const std::string& where) {
  const bool fold = !options.case_sensitive;
  naive::NaiveMatcher naive(fold, options);
  NamedMatcher engine(options);
  const std::string text = random_text(rng, 30);
  // Keywords: runs of the model's segments of the text (so they occur),
  // some case-shuffled, and random ones; searches between additions leave
  // some waiting in the recent trie.
  const auto segments = naive::keyed_segments(
      text, options, [fold](std::string_view segment) { return naive::comparable(segment, fold); });
  std::vector<std::string> keywords;
  for (size_t n = 1 + rng() % 8; n > 0; --n) {
    std::string keyword;
    if (!segments.empty() && rng() % 4 != 0) {
      const size_t first = rng() % segments.size();
      // last is exclusive and takes in one to four segments, capped at the end. With 6 segments,
      // first = 4 and a draw of 3, the sum is 8, last becomes 6, and the keyword spans segments 4
      // and 5.
      const size_t last = std::min(segments.size(), first + 1 + rng() % 4);
      const size_t begin = segments[first].first.offset;
      const Segment& end = segments[last - 1].first;
      // Taken from the raw text, not from the model's keys, so the keyword keeps the spelling,
      // white space and malformed bytes found there.
      keyword = text.substr(begin, end.offset + end.text.size() - begin);
      if (rng() % 2 == 0) keyword = shuffle_case(keyword, rng);
    } else {
      keyword = random_text(rng, 4);
    }
    // Candidates that are not valid are dropped, so a round may have fewer keywords than were
    // drawn, or none; the searches are then still compared.
    if (engine::is_valid_keyword(keyword)) keywords.push_back(keyword);
  }
  SCOPED_TRACE(std::string(where)
                   .append(" text ")
                   .append(::testing::PrintToString(text))
                   .append(" keywords ")
                   .append(::testing::PrintToString(keywords)));
  if (rng() % 2 == 0) {
    // Only the engine gets these. No piece of the alphabet holds a z or a q, so the fillers can
    // neither match the text nor equal a keyword, and the model gives the same results without
    // them.
    for (int i = 0; i < 100; ++i) engine.add(std::string("zq").append(std::to_string(i)), "filler");
    (void)engine.extract(text);
  }
  for (size_t i = 0; i < keywords.size(); ++i) {
    if (rng() % 3 == 0) (void)engine.extract(text);
    // (append, not "literal" + std::string: GCC 12 warns falsely on that.)
    const std::string name = std::string("<").append(std::to_string(i)).append(">");
    engine.add(keywords[i], name);
    // The same keyword may be drawn twice, or two may be equal under the options, each with its
    // own name. The matchers then have to agree on what becomes of the earlier name.
    naive.add(keywords[i], name);
    if (rng() % 4 == 0) {
      // A removal, in another case and with its white space changed,
      // which the options may ignore.
      std::string gone = shuffle_case(keywords[rng() % (i + 1)], rng);
      std::replace(gone.begin(), gone.end(), ' ', '\t');
      // The draw covers only keywords added so far, and one may be removed twice or not be found
      // in its changed spelling. The returned values are compared, so both must agree on whether
      // anything was removed.
      ASSERT_EQ(engine.remove(gone), naive.remove(gone)) << gone;
    }
  }
  ASSERT_EQ(engine.extract(text), naive.extract(text));
  ASSERT_EQ(engine.extract_longest(text), naive.extract_longest(text));
  ASSERT_EQ(engine.replace(text), naive.replace(text));
  for (const std::string& keyword : keywords) {
    // Removed keywords are asked for as well, so agreement on absence is tested along with
    // agreement on the name.
    ASSERT_EQ(engine.get(keyword), naive.get(keyword)) << keyword;
    const std::string other = shuffle_case(keyword, rng);
    ASSERT_EQ(engine.get(other), naive.get(other)) << other;
  }
}

TEST(SegmentOptionsTest, AgreesWithTheNaiveModel) {
  const std::u32string lists[] = {U"", U"'\u2019", U"'\u2019\uFF07:.,;\u00B7"};
  // One generator serves all combinations, so the input of a round depends on all the draws before
  // it. A failing round cannot be started alone; the trace therefore prints its text and keywords.
  std::mt19937 rng(1729);
  int combination = 0;
  for (const std::u32string& listed : lists) {
    for (const WhiteSpace white_space : {WhiteSpace::kExact, WhiteSpace::kAny}) {
      for (const bool case_sensitive : {false, true}) {
        for (const Normalization normalize :
             {Normalization::kNone, Normalization::kNFC, Normalization::kNFKC}) {
          std::u32string sorted = listed;
          // Both matchers get the characters in ascending order; the last list above is not
          // written that way.
          std::sort(sorted.begin(), sorted.end());
          const MatchOptions options{.case_sensitive = case_sensitive,
                                     .break_at = sorted,
                                     .normalize = normalize,
                                     .white_space = white_space};
          ++combination;
          // Of the 36 combinations, 12 do not normalize and run 300 rounds each, and 24 run 100
          // each: 3600 + 2400 = 6000 rounds.
          const int rounds = normalize == Normalization::kNone ? 300 : 100;
          for (int round = 0; round < rounds; ++round) {
            // A failed ASSERT inside compare_round returns only from there. This macro notices it
            // and ends the test, so later rounds do not bury the first difference.
            ASSERT_NO_FATAL_FAILURE(compare_round(
                options, rng,
                std::string("combination ")
                    .append(std::to_string(combination))
                    .append(" round ")
                    .append(std::to_string(round))));
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace libloom
