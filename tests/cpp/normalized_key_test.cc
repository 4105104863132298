// The normalized key kinds against Unicode's definitions computed naively
// (naive::comparable, from the decomposition and folding mappings one code
// point at a time): every code point's key, hash and lead classes, and its
// equality with its own decomposed and folded forms; hashes and equality
// of random segments against the written key; long runs of marks; and
// named cases through a matcher of each option.
#include "normalized/normalized_key.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine/byte_hash.h"
#include "engine/match_options.h"
#include "engine/utf8.h"
#include "found.h"
#include "naive_matcher.h"
#include "named_matcher.h"

namespace libloom {
namespace {

using engine::Normalization;
using testing::Found;
using unicode::Form;

std::string utf8_of(const std::u32string& code_points) {
  std::string out;
  for (const char32_t c : code_points) {
    char bytes[4];
    out.append(bytes, utf8::encode(c, bytes));
  }
  return out;
}

std::string hex(char32_t c) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(c));
  return buffer;
}

template <class Key>
constexpr MatchOptions options_of() {
  if constexpr (std::is_same_v<Key, normalized::CanonicalKey>)
    return {.case_sensitive = true, .normalize = Normalization::kNFC};
  if constexpr (std::is_same_v<Key, normalized::CompatibilityKey>)
    return {.case_sensitive = true, .normalize = Normalization::kNFKC};
  if constexpr (std::is_same_v<Key, normalized::CanonicalCaselessKey>)
    return {.case_sensitive = false, .normalize = Normalization::kNFC};
  return {.case_sensitive = false, .normalize = Normalization::kNFKC};
}

template <class Key>
class NormalizedKeyTest : public ::testing::Test {};
using KeyKinds = ::testing::Types<normalized::CanonicalKey, normalized::CompatibilityKey,
                                  normalized::CanonicalCaselessKey,
                                  normalized::CompatibilityCaselessKey>;
TYPED_TEST_SUITE(NormalizedKeyTest, KeyKinds);

// Every code point as a one-character segment: its key is the model's, its
// hash that of the key's bytes, its stored lead class the key's first
// character (0x80 unless ASCII), its text lead class that or "cannot
// tell"; and it equals each of its decomposed and folded forms exactly when
// the model says so, with the same hash when it does.
TYPED_TEST(NormalizedKeyTest, EveryCodePointAgreesWithTheModel) {
  using Key = TypeParam;
  const MatchOptions options = options_of<Key>();
  const Form form = options.normalize == Normalization::kNFC ? Form::kCanonical
                                                             : Form::kCompatibility;
  std::string key;
  for (char32_t c = 0; c < 0x110000; ++c) {
    if (c - 0xD800 < 0x800) continue;  // surrogates are not text
    const std::string segment = utf8_of(std::u32string(1, c));
    const std::u32string model = naive::comparable(segment, options);
    const std::string expected = utf8_of(model);
    normalized::write_key(segment, form, !options.case_sensitive, &key);
    ASSERT_EQ(key, expected) << hex(c);
    ASSERT_EQ(Key::hash_of(segment), engine::hash_bytes(expected.data(), expected.size()))
        << hex(c);
    const unsigned lead = model[0] < 0x80 ? static_cast<unsigned>(model[0]) : 0x80;
    ASSERT_EQ(Key::stored_lead(segment), lead) << hex(c);
    const int text_lead = Key::text_lead(static_cast<unsigned char>(segment[0]));
    ASSERT_TRUE(text_lead < 0 || static_cast<unsigned>(text_lead) == lead) << hex(c);
    const std::u32string alone(1, c);
    for (const std::u32string& other :
         {naive::decomposed(alone, Form::kCanonical), naive::decomposed(alone, Form::kCompatibility),
          naive::folded(alone), naive::decomposed(naive::folded(alone), Form::kCompatibility),
          model}) {
      if (other == alone) continue;
      const std::string other_segment = utf8_of(other);
      const bool same = naive::comparable(other_segment, options) == model;
      ASSERT_EQ(Key::equal(segment, other_segment), same) << hex(c);
      ASSERT_EQ(Key::equal(other_segment, segment), same) << hex(c);
      if (same) {
        ASSERT_EQ(Key::hash_of(other_segment), Key::hash_of(segment)) << hex(c);
      }
    }
  }
}

// A segment with a run of thousands of marks, in and out of canonical
// order (U+0323 below, class 220; U+0307 above, 230; U+0345, 240, which
// folds to a starter): keyed exactly, as the model keys it.
TYPED_TEST(NormalizedKeyTest, LongRunsOfMarksAreKeyedWhole) {
  using Key = TypeParam;
  const MatchOptions options = options_of<Key>();
  std::string ordered = "a", shuffled = "a", truncated = "a";
  for (const char* mark : {"\u0323", "\u0307", "\u0345"}) {
    for (int i = 0; i < 1500; ++i) {
      ordered += mark;
      if (i > 0 || std::string_view(mark) != "\u0307") truncated += mark;  // one U+0307 fewer
    }
  }
  for (int i = 0; i < 1500; ++i) shuffled += "\u0345\u0307\u0323";
  std::string key;
  for (const std::string* segment : {&ordered, &shuffled, &truncated}) {
    normalized::write_key(*segment,
                          options.normalize == Normalization::kNFC ? Form::kCanonical
                                                                   : Form::kCompatibility,
                          !options.case_sensitive, &key);
    EXPECT_EQ(key, utf8_of(naive::comparable(*segment, options)));
  }
  EXPECT_TRUE(Key::equal(ordered, shuffled));
  EXPECT_EQ(Key::hash_of(ordered), Key::hash_of(shuffled));
  EXPECT_FALSE(Key::equal(ordered, truncated));
  EXPECT_FALSE(Key::equal(truncated, shuffled));

  testing::NamedMatcher matcher(options);
  matcher.add(ordered, "marks");
  const std::string text = "x " + shuffled + " " + truncated + " " + ordered;
  EXPECT_EQ(matcher.extract(text),
            (std::vector<Found>{{"marks", 2, 2 + shuffled.size()},
                                {"marks", text.size() - ordered.size(), text.size()}}));
}

// Random segments of letters, marks in every order (U+0345 among them,
// which folds to a starter), precomposed and compatibility characters and
// malformed bytes: the hash is that of the written key, whichever path
// computes it, for every kind in turn on one thread (the thread keeps
// recent hashes by their bytes, the kind among them), and equal() agrees
// with the written keys.
TEST(NormalizedMatchingTest, HashesAndEqualityFollowTheWrittenKey) {
  static const char* const kPieces[] = {
      "a",      "A",      "e\u0301", "\u00e9", "\u00c9", "\u0323",  "\u0307", "\u0345",
      "\u1fb3", "\u037a", "\u0130", "\ufb01", "\uff21", "\u2460", "\u212b", "\u00df",
      "\u1e9e", "\ud55c", "\u1100", "\u0f73", "\u0344", "\u03c2", "\xff",   "\xcc"};
  std::mt19937 rng(31);
  std::vector<std::string> segments;
  for (int i = 0; i < 3000; ++i) {
    std::string segment;
    for (size_t n = 1 + rng() % 12; n > 0; --n) segment += kPieces[rng() % std::size(kPieces)];
    segments.push_back(segment);
  }
  std::string key, other_key;
  for (int round = 0; round < 2; ++round) {  // the second round meets the kept hashes
    for (size_t i = 0; i < segments.size(); ++i) {
      const std::string& segment = segments[i];
      const std::string& other = segments[(i * 7 + 1) % segments.size()];
      const auto check = [&]<class Key>(Key, Form form, bool caseless) {
        normalized::write_key(segment, form, caseless, &key);
        normalized::write_key(other, form, caseless, &other_key);
        ASSERT_EQ(Key::hash_of(segment), engine::hash_bytes(key.data(), key.size()));
        ASSERT_EQ(Key::equal(segment, other), key == other_key);
      };
      SCOPED_TRACE(segment);
      ASSERT_NO_FATAL_FAILURE(check(normalized::CanonicalKey(""), Form::kCanonical, false));
      ASSERT_NO_FATAL_FAILURE(check(normalized::CompatibilityKey(""), Form::kCompatibility, false));
      ASSERT_NO_FATAL_FAILURE(check(normalized::CanonicalCaselessKey(""), Form::kCanonical, true));
      ASSERT_NO_FATAL_FAILURE(
          check(normalized::CompatibilityCaselessKey(""), Form::kCompatibility, true));
    }
  }
}

// Named cases through a matcher of each option: which keyword finds which
// text, and where (spans index the text as it is).
TEST(NormalizedMatchingTest, NamedCases) {
  struct Case {
    const char* keyword;
    const char* text;
    // Whether the keyword finds the text: case-sensitive NFC, NFKC, then
    // case-insensitive NFC, NFKC, then the plain kinds (exact, folded).
    bool found[6];
  };
  const Case cases[] = {
      {"caf\u00e9", "cafe\u0301", {true, true, true, true, false, false}},
      {"cafe\u0301", "caf\u00e9", {true, true, true, true, false, false}},
      {"\u00c5", "\u212b", {true, true, true, true, false, true}},
      {"\u212b", "A\u030a", {true, true, true, true, false, false}},
      {"\u00e5", "\u212b", {false, false, true, true, false, true}},
      {"q\u0323\u0307", "q\u0307\u0323", {true, true, true, true, false, false}},
      {"\u1e0d\u0307", "d\u0307\u0323", {true, true, true, true, false, false}},
      {"\ufb01le", "file", {false, true, true, true, false, true}},
      {"\ufb01le", "FILE", {false, false, true, true, false, true}},
      {"\uff21\uff22\uff23", "abc", {false, false, false, true, false, false}},
      {"\uff21\uff22\uff23", "ABC", {false, true, false, true, false, false}},
      {"\u2460", "1", {false, true, false, true, false, false}},
      {"\u2460", "\u24f5", {false, false, false, false, false, false}},
      {"K", "\u212a", {true, true, true, true, false, true}},
      {"k", "\u212a", {false, false, true, true, false, true}},
      {"stra\u00dfe", "STRASSE", {false, false, true, true, false, true}},
      {"\u1e9e", "ss", {false, false, true, true, false, true}},
      {"\u03bf\u03b4\u03cc\u03c2", "\u039f\u0394\u038c\u03a3",
       {false, false, true, true, false, true}},
      {"\ud55c", "\u1112\u1161\u11ab", {true, true, true, true, false, false}},
      {"\u3131", "\u1100", {false, true, false, true, false, false}},
      // U+0345 folds to a starter, U+03B9.
      {"\u1fb3", "\u03b1\u0345", {true, true, true, true, false, true}},
      {"\u1fb3", "\u03b1\u03b9", {false, false, true, true, false, true}},
      {"e", "\u00e9", {false, false, false, false, false, false}},
  };
  const MatchOptions options[] = {
      {.case_sensitive = true, .normalize = Normalization::kNFC},
      {.case_sensitive = true, .normalize = Normalization::kNFKC},
      {.case_sensitive = false, .normalize = Normalization::kNFC},
      {.case_sensitive = false, .normalize = Normalization::kNFKC},
      {.case_sensitive = true},
      {.case_sensitive = false},
  };
  for (const Case& c : cases) {
    for (size_t o = 0; o < std::size(options); ++o) {
      SCOPED_TRACE(std::string(c.keyword) + " in " + c.text + ", options " + std::to_string(o));
      testing::NamedMatcher matcher(options[o]);
      matcher.add(c.keyword, "hit");
      const std::string text = std::string("<") + c.text + "> " + c.text;
      const size_t size = std::string_view(c.text).size();
      std::vector<Found> expected;
      if (c.found[o]) expected = {{"hit", 1, 1 + size}, {"hit", 3 + size, 3 + 2 * size}};
      EXPECT_EQ(matcher.extract(text), expected);
      EXPECT_EQ(matcher.get(c.text).has_value(), c.found[o]);
    }
  }
}

}  // namespace
}  // namespace libloom
