/*
 * Checks where WordSegmenter cuts text, running each input through both its SIMD path and its
 * scanner and demanding the same result. Expected cuts come from WordBreakTest.txt, from a table
 * of written-out segments, and from reference_boundaries, which is itself held against the first
 * two before random text relies on it. Boundaries are compared as byte offsets without the start
 * and end of the text, so lists from all sources have one form. A segmenter is read once from
 * front to back: next() returns segments in order until it returns an empty optional.
 */
#include "engine/segmenter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/unicode_tables.h"
#include "engine/utf8.h"
#include "reference_segmenter.h"

namespace libloom {
namespace {

using testing::reference_boundaries;
using unicode::WordBreak;

// Both ways the segmenter can cut text; each test runs with both.
enum class Path { kSimd, kScanner };
// The tests that loop over this array pick up an added path by themselves; the one on
// WordBreakTest.txt names its paths one by one and would have to be extended. make_segmenter
// treats whatever is not kSimd as the scanner.
constexpr Path kPaths[] = {Path::kSimd, Path::kScanner};

// Segments point into the caller's text, so its bytes must stay alive for as long as the segmenter
// or a segment is in use.
WordSegmenter make_segmenter(std::string_view text, Path path) {
  return path == Path::kSimd ? WordSegmenter(text) : WordSegmenterTestPeer::without_simd(text);
}

// Copies the segments into strings, so the result does not depend on the lifetime of text. It
// checks nothing about offsets; inner_boundaries does that.
std::vector<std::string> segments_of(std::string_view text, Path path) {
  std::vector<std::string> out;
  WordSegmenter segmenter = make_segmenter(text, path);
  while (std::optional<Segment> segment = segmenter.next()) out.emplace_back(segment->text);
  return out;
}

// Byte offsets of the boundaries inside the text (neither 0 nor the size),
// checking on the way that the segments are non-empty, contiguous and cover it.
// The segmenter gets a copy of exactly the text's size on the heap, so that a
// build with AddressSanitizer sees any read past its end.
std::vector<size_t> inner_boundaries(std::string_view original, Path path) {
  const std::unique_ptr<char[]> copy(new char[original.size()]);
  std::memcpy(copy.get(), original.data(), original.size());
  const std::string_view text(copy.get(), original.size());
  std::vector<size_t> out;
  WordSegmenter segmenter = make_segmenter(text, path);
  size_t expected_offset = 0;
  while (std::optional<Segment> segment = segmenter.next()) {
    EXPECT_EQ(segment->offset, expected_offset);
    // An empty segment would pass the offset check and leave expected_offset where it was, so it
    // needs a check of its own.
    EXPECT_FALSE(segment->text.empty());
    // Compares addresses, not characters: a segment has to be a view into the given text at its
    // offset, not an equal string elsewhere.
    EXPECT_EQ(segment->text.data(), text.data() + segment->offset);
    if (segment->offset > 0) out.push_back(segment->offset);
    expected_offset = segment->offset + segment->text.size();
  }
  // Catches a segmenter that stops early, which the checks inside the loop cannot see.
  EXPECT_EQ(expected_offset, text.size());
  // The end has to be stable: another call after the last segment still returns nothing.
  EXPECT_FALSE(segmenter.next().has_value());
  return out;
}

std::string hex_of(std::string_view text) {
  std::string out;
  // Two hex digits, a space and the terminating zero fill the four bytes exactly.
  char buf[4];
  // The loop variable is unsigned because a plain char may be signed; 0xC3 would then be widened
  // to a negative int and not print as two digits.
  for (unsigned char c : text) {
    std::snprintf(buf, sizeof buf, "%02X ", c);
    out += buf;
  }
  return out;
}

TEST(WordSegmenterTest, PassesEveryLineOfWordBreakTest) {
  const std::string path = std::string(LOOM_SOURCE_DIR) + "/data/ucd/" +
                           unicode::kUnicodeVersion + "/auxiliary/WordBreakTest.txt";
  std::ifstream file(path);
  ASSERT_TRUE(file) << path;
  int checked = 0, failed = 0;
  std::string line;
  while (std::getline(file, line)) {
    const std::string data = line.substr(0, line.find('#'));
    std::istringstream tokens(data);
    std::string token, text;
    std::vector<size_t> expected;
    while (tokens >> token) {
      if (token == "\xC3\xB7") {  // ÷
        // The size of the text so far is the byte offset of the boundary. For "÷ 0061 × 0308 ÷
        // 0020 ÷" the offsets are 3 and 4, as U+0308 takes two bytes; the last is the end of the
        // text and is popped below, which leaves 3.
        if (!text.empty()) expected.push_back(text.size());
      } else if (token != "\xC3\x97") {  // ×
        char buf[4];
        text.append(buf, utf8::encode(char32_t(std::stoul(token, nullptr, 16)), buf));
      }
    }
    if (text.empty()) continue;
    ++checked;
    if (!expected.empty() && expected.back() == text.size()) expected.pop_back();
    const std::vector<size_t> simd = inner_boundaries(text, Path::kSimd);
    const std::vector<size_t> scanner = inner_boundaries(text, Path::kScanner);
    const std::vector<size_t> reference = reference_boundaries(text);
    // The reference is judged here too. The random test has no other source of truth, so an error
    // in the reference should show up in this test first.
    if (simd != expected || scanner != expected || reference != expected) {
      if (++failed <= 10) {
        ADD_FAILURE() << "line: " << line << "\nbytes: " << hex_of(text)
                      << "\nexpected: " << ::testing::PrintToString(expected)
                      << "\nsegmenter: " << ::testing::PrintToString(simd)
                      << "\nwithout SIMD: " << ::testing::PrintToString(scanner)
                      << "\nreference: " << ::testing::PrintToString(reference);
      }
    }
  }
  std::printf("WordBreakTest.txt: %d lines checked, %d failed\n", checked, failed);
  EXPECT_EQ(checked, 1944);  // the data lines of WordBreakTest.txt 17.0.0
  EXPECT_EQ(failed, 0);
}

TEST(WordSegmenterTest, CutsNamedCases) {
  using V = std::vector<std::string>;
  // Some rules are easy to misread. Spaces join into one segment but tabs do not, so "\t\t" gives
  // two. Regional indicators pair from the left, so five of them give 2, 2 and 1. Each byte of a
  // malformed or truncated sequence stands alone. In the window cases the full stop is at byte 61
  // and then at byte 62, and the CR is at byte 62 with its LF at 63.
  const struct {
    const char* name;
    std::string text;
    V segments;
  } cases[] = {
      {"empty", "", {}},
      {"apostrophe", "can't stop", {"can't", " ", "stop"}},
      {"trailing apostrophe", "dogs' ", {"dogs", "'", " "}},
      {"decimal", "pi=3.14.", {"pi", "=", "3.14", "."}},
      {"thousands", "1,000,000", {"1,000,000"}},
      {"abbreviation", "e.g., U.S.", {"e.g", ".", ",", " ", "U.S", "."}},
      {"two words", "New York", {"New", " ", "York"}},
      {"spaces", "a  b\t\tc", {"a", "  ", "b", "\t", "\t", "c"}},
      {"underscores", "_snake_case_ x_1", {"_snake_case_", " ", "x_1"}},
      {"colon", "a:b :c", {"a:b", " ", ":", "c"}},
      {"letters then digits", "abc123def", {"abc123def"}},
      {"accented", "caf\u00e9s na\u00efve", {"caf\u00e9s", " ", "na\u00efve"}},
      {"cedilla, a letter from Unicode 17.0", "fa\u00b8on 1\u00b8", {"fa\u00b8on", " ", "1\u00b8"}},
      {"combining after ASCII", "e\u0301t\u00e9", {"e\u0301t\u00e9"}},
      {"combining after space", "a \u0308b", {"a", " \u0308", "b"}},
      {"space run then combining", "a  \u0308", {"a", "  \u0308"}},
      {"ideographic spaces", " \u3000 x", {" \u3000 ", "x"}},
      {"combining after punctuation", "!\u0301?", {"!\u0301", "?"}},
      {"format inside a word", "ab\u00adcd", {"ab\u00adcd"}},
      {"mid then combining then letter", "can\u2019\u0301t", {"can\u2019\u0301t"}},
      {"mid at end", "ab.", {"ab", "."}},
      {"Cyrillic and Greek",
       "\u043f\u0440\u0438\u0432\u0435\u0442 \u03ba\u03cc\u03c3\u03bc\u03b5",
       {"\u043f\u0440\u0438\u0432\u0435\u0442", " ", "\u03ba\u03cc\u03c3\u03bc\u03b5"}},
      {"Han", "\u4e2d\u6587", {"\u4e2d", "\u6587"}},
      {"katakana", "\u30ab\u30bf\u30ab\u30ca", {"\u30ab\u30bf\u30ab\u30ca"}},
      {"Hebrew quote", "\u05e6\u05d4\"\u05dc", {"\u05e6\u05d4\"\u05dc"}},
      {"regional indicators",
       "\U0001F1FA\U0001F1F8\U0001F1EB\U0001F1F7\U0001F1E9",
       {"\U0001F1FA\U0001F1F8", "\U0001F1EB\U0001F1F7", "\U0001F1E9"}},
      {"emoji ZWJ sequence", "\U0001F469\u200D\U0001F4BB!", {"\U0001F469\u200D\U0001F4BB", "!"}},
      {"CRLF", "a\r\n\r\rb\n\n", {"a", "\r\n", "\r", "\r", "b", "\n", "\n"}},
      {"combining after LF", "\n\u0308\u0308a", {"\n", "\u0308\u0308", "a"}},
      {"malformed bytes", "ab\xFF\xC3x\x80", {"ab", "\xFF", "\xC3", "x", "\x80"}},
      {"truncated sequence at end", "a\xE2\x82", {"a", "\xE2", "\x82"}},
      // Segments that end at or beyond byte 62 of a 64-byte window.
      {"long word", std::string(100, 'x') + " y", {std::string(100, 'x'), " ", "y"}},
      {"mid joined at the window's edge",
       std::string(61, 'a') + ".b c",
       {std::string(61, 'a') + ".b", " ", "c"}},
      {"mid past the window's edge", std::string(62, 'a') + ".b", {std::string(62, 'a') + ".b"}},
      {"CRLF across the window's edge",
       std::string(62, ' ') + "\r\n",
       {std::string(62, ' '), "\r\n"}},
  };
  for (const auto& c : cases) {
    for (Path path : kPaths) {
      EXPECT_EQ(segments_of(c.text, path), c.segments) << c.name;
      // Compares the table with the reference as well, and adds the checks on contiguity and on
      // reads past the end that segments_of lacks.
      EXPECT_EQ(inner_boundaries(c.text, path), reference_boundaries(c.text)) << c.name;
    }
  }
}

TEST(WordSegmenterTest, AgreesWithTheReferenceOnRandomText) {
  // Pieces chosen to meet every rule, malformed UTF-8 and the edges of the
  // windows.
  const std::vector<std::string> pool = {
      "a", "Z", "7", "_", " ", "  ", ".", ",", ";", ":", "'", "\"", "!", "\t", "\r", "\n", "\v",
      "\r\n", "\u00e9", "\u0436", "\u03c9", "\u05d0", "\u4e2d", "\u30ab", "\u0301", "\u0308",
      "\u00ad", "\u200D", "\u2019", "\u3000", "\u0085", "\u2028", "\u0663", "\u066C", "\uFF0E",
      "\U0001F1E6", "\U0001F1FA", "\U0001F600", "\u2764", "\U0001F3FB", "can't", "3.14", "1,000",
      "word",
      // malformed: stray, truncated, overlong, surrogate, above U+10FFFF
      "\xFF", "\x80", "\xC3", "\xE2\x82", "\xF0\x9F", "\xC1\xBF", "\xE0\x9F\xBF", "\xED\xA0\x80",
      "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80"};
  // Long ASCII stretches, with now and then something else, meet the edges
  // of the 64-byte windows.
  const std::vector<std::string> ascii_pool = {"a",
                                               "Z",
                                               "7",
                                               "_",
                                               " ",
                                               ".",
                                               ",",
                                               ";",
                                               ":",
                                               "'",
                                               "\"",
                                               "!",
                                               "\r",
                                               "\n",
                                               "\r\n",
                                               "can't",
                                               "3.14",
                                               "1,000",
                                               "word",
                                               "Word",
                                               "a.b",
                                               "                ",
                                               "abcdefghijklmnopqrstuvwxyz0123456789"};
  // The seed is fixed, but the standard leaves the algorithm of uniform_int_distribution open, so
  // another standard library may draw other texts from it.
  std::mt19937 rng(29);
  // Both bounds of the distribution are inclusive, hence the size minus one.
  std::uniform_int_distribution<size_t> pick(0, pool.size() - 1);
  std::uniform_int_distribution<size_t> pick_ascii(0, ascii_pool.size() - 1);
  std::uniform_int_distribution<int> short_length(1, 40), long_length(10, 80), one_in(0, 19);
  for (int round = 0; round < 20000; ++round) {
    const bool mostly_ascii = round % 2 == 1;
    std::string text;
    // Lengths count pieces, not bytes. A piece of ascii_pool has up to 36 bytes, so the 10 to 80
    // pieces of an odd round often span several windows.
    for (int k = mostly_ascii ? long_length(rng) : short_length(rng); k > 0; --k) {
      // In odd rounds one_in gives 0 once in twenty, and that piece comes from the general pool,
      // which breaks up the ASCII stretch. Even rounds draw from the general pool alone.
      text += mostly_ascii && one_in(rng) != 0 ? ascii_pool[pick_ascii(rng)] : pool[pick(rng)];
    }
    const std::vector<size_t> reference = reference_boundaries(text);
    for (Path path : kPaths) {
      // Stops at the first text that differs and prints it as hex, because it may hold control
      // characters and malformed UTF-8.
      ASSERT_EQ(inner_boundaries(text, path), reference) << "bytes: " << hex_of(text);
    }
  }
}

}  // namespace
}  // namespace libloom
