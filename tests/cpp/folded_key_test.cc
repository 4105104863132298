/*
 * Holds FoldedKey to the meaning of full Unicode case folding: two keys are equal exactly when
 * their folded forms match byte for byte. The tests start from hand-picked groups and near misses,
 * then compare the key's hash with the byte hash of a folded form that folded_utf8 writes out
 * character by character. The last test feeds the segments of one text to hash_at and hash_of, for
 * folded and exact keys alike.
 */
#include "case_insensitive/folded_key.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_insensitive/case_folding.h"
#include "case_sensitive/exact_key.h"
#include "engine/byte_hash.h"
#include "engine/segmenter.h"
#include "engine/utf8.h"

namespace libloom::case_insensitive {
namespace {

// The folded form written out in full, the slow way.
std::string folded_utf8(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const utf8::Decoded decoded = utf8::decode(text, i);
    i += decoded.length;
    char32_t folded[3];
    const size_t n = full_case_fold(decoded.code_point, folded);
    for (size_t k = 0; k < n; ++k) {
      char bytes[4];
      out.append(bytes, utf8::encode(folded[k], bytes));
    }
  }
  return out;
}

TEST(FoldedKeyTest, EqualUnderFullCaseFolding) {
  const std::vector<std::vector<std::string>> groups = {
      {"Apple", "APPLE", "aPPle"},
      {"stra\u00dfe", "STRASSE", "strasse", "STRA\u1e9eE"},
      {"\u212a", "k", "K"},
      {"\u017f", "s", "S"},
      {"\ufb03", "ffi", "FFI", "fFi"},
      {"\u03a3", "\u03c3", "\u03c2"},
      {"\u0390", "\u03b9\u0308\u0301"},
      {"\u00b5", "\u03bc", "\u039c"},
      {"\u2126", "\u03c9", "\u03a9"},
      {"\u212b", "\u00e5", "\u00c5"},
      {"\uab70", "\u13a0"},
      {"\u0130", "i\u0307"},
      // Longer than a word, with the non-ASCII part on either side of 8 bytes.
      {"SCHLOSSSTRASSE", "schlo\u00dfstra\u00dfe", "Schlo\u00dfSTRASSE"},
      {"KELVIN-SCALE-\u212a", "kelvin-scale-k", "\u212aELVIN-scale-K"},
      {"abcdefghijklmnop", "ABCDEFGHIJKLMNOP"},
  };
  for (const auto& group : groups) {
    for (const std::string& a : group) {
      for (const std::string& b : group) {
        // The double loop takes each pair in both orders and each string with itself, so symmetry
        // is checked too. Keys that compare equal must also hash equal, or a hash look-up would
        // miss one spelling.
        EXPECT_TRUE(FoldedKey(a) == FoldedKey(b)) << a << " vs " << b;
        EXPECT_EQ(FoldedKey(a).hash(), FoldedKey(b).hash()) << a << " vs " << b;
      }
    }
  }
}

TEST(FoldedKeyTest, UnequalWhenFoldedFormsDiffer) {
  const std::pair<std::string, std::string> pairs[] = {
      {"\u0130", "i"},           {"\u0131", "i"},
      {"\u0131", "I"},           {"\u00e9", "e\u0301"},
      {"a b", "a  b"},           {"a.", "a,"},
      {"stra\u00dfe", "strase"}, {"ss", "s"},
      {"ffi", "\ufb00"},         {"abcdefgh", "abcdefghi"},
      {"abcdefgh", "abcdefgH."}, {"\xff", "\xfe"},
  };
  for (const auto& [a, b] : pairs) {
    EXPECT_FALSE(FoldedKey(a) == FoldedKey(b)) << a << " vs " << b;
    EXPECT_FALSE(FoldedKey(b) == FoldedKey(a)) << b << " vs " << a;
  }
}

TEST(FoldedKeyTest, HashIsTheByteHashOfTheFoldedForm) {
  // The word-at-a-time ASCII path, the per-character path and switches between
  // them at every alignment must all feed the same bytes.
  const std::string samples[] = {
      "K",
      "\u212a",
      "ss",
      "\u00df",
      "STRASSE",
      "stra\u00dfe",
      "a",
      "ABCDEFG",
      "ABCDEFGH",
      "ABCDEFGHI",
      "ABCDEFGH\u212a",
      "ABCDEFG\u212a",
      "\u212aABCDEFGHIJKLMNOPQ",
      "x\u0390yz",
      "\u1e9e\u1e9e\u1e9e\u1e9e\u1e9e",
      "\xff\xfe",
      "caf\u00e9 CAF\u00c9",
      "\U0001F600",
  };
  for (const std::string& sample : samples) {
    const std::string folded = folded_utf8(sample);
    EXPECT_EQ(FoldedKey(sample).hash(), engine::hash_bytes(folded.data(), folded.size())) << sample;
    EXPECT_EQ(FoldedKey(sample).hash(), case_sensitive::ExactKey(folded).hash()) << sample;
  }
}

TEST(FoldedKeyTest, HashInTextAgreesWithHashOfTheSegment) {
  // hash_at reads bytes before a short segment; the result must not depend
  // on them, nor on where in the text the segment sits.
  const std::string text =
      "a Ab, \u212a k-9 Stra\u00dfe STRASSE ABCDEFGH abcdefghi \u00e9\u00c9 x\xff. \t\n"
      "LONGERTHANEIGHT \u0130i\u0307 \U0001F600";
  WordSegmenter segmenter(text);
  size_t segments = 0;
  while (std::optional<Segment> segment = segmenter.next()) {
    ++segments;
    EXPECT_EQ(FoldedKey::hash_at(text, segment->offset, segment->text.size()),
              FoldedKey::hash_of(segment->text))
        << segment->text;
    EXPECT_EQ(case_sensitive::ExactKey::hash_at(text, segment->offset, segment->text.size()),
              case_sensitive::ExactKey::hash_of(segment->text))
        << segment->text;
  }
  // Keeps the loop from passing on too few segments, should the segmenter stop early.
  EXPECT_GT(segments, 20u);
}

}  // namespace
}  // namespace libloom::case_insensitive
