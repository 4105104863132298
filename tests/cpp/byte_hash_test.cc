#include "engine/byte_hash.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_set>

namespace libloom::engine {
namespace {

// The children maps accept a match on equal hashes and equal short sizes
// alone, so for each length up to 8 the hash must be injective.
TEST(ByteHashTest, ShortStringsOfOneLengthNeverShareAHash) {
  std::unordered_set<uint64_t> one, two;
  for (int a = 0; a < 256; ++a) {
    const char s1[1] = {char(a)};
    EXPECT_TRUE(one.insert(hash_bytes(s1, 1).value).second) << a;
    for (int b = 0; b < 256; ++b) {
      const char s2[2] = {char(a), char(b)};
      EXPECT_TRUE(two.insert(hash_bytes(s2, 2).value).second) << a << " " << b;
    }
  }
  std::mt19937_64 rng(3);
  std::unordered_set<uint64_t> words, hashes;
  for (int i = 0; i < 200000; ++i) {
    const uint64_t word = rng();
    if (!words.insert(word).second) continue;
    char s[8];
    std::memcpy(s, &word, 8);
    ASSERT_TRUE(hashes.insert(hash_bytes(s, 8).value).second);
  }
}

TEST(ByteHashTest, ShortSizeIsTheLengthUpToEight) {
  const std::string text = "abcdefghijklmnop";
  for (size_t n = 1; n <= text.size(); ++n) {
    EXPECT_EQ(hash_bytes(text.data(), n).short_size, n <= 8 ? n : 0u) << n;
  }
}

// However the bytes are fed, the hash is the same.
TEST(ByteHashTest, FeedingBytesWordsOrTailsAgrees) {
  std::mt19937 rng(5);
  for (size_t n = 1; n <= 40; ++n) {
    std::string s(n, '\0');
    for (char& c : s) c = char(rng());
    const SegmentHash expected = hash_bytes(s.data(), n);
    ByteHasher bytes;
    for (char c : s) bytes.add_byte(static_cast<unsigned char>(c));
    EXPECT_EQ(bytes.finish(), expected) << n;
    // Words while whole words remain, then a tail or single bytes.
    for (bool tail : {true, false}) {
      ByteHasher mixed;
      size_t i = 0;
      for (; n - i >= 8; i += 8) mixed.add_word(load_word(s.data() + i));
      if (i < n) {
        if (tail) {
          mixed.add_tail(load_short(s.data() + i, n - i), n - i);
        } else {
          for (; i < n; ++i) mixed.add_byte(static_cast<unsigned char>(s[i]));
        }
      }
      EXPECT_EQ(mixed.finish(), expected) << n << " " << tail;
    }
  }
}

TEST(ByteHashTest, LoadsReadExactlyTheirBytes) {
  const std::string text = "0123456789abcdef";
  for (size_t n = 1; n <= 8; ++n) {
    uint64_t expected = 0;
    std::memcpy(&expected, text.data() + 8, n);
    EXPECT_EQ(load_short(text.data() + 8, n), expected) << n;
    EXPECT_EQ(load_ending_at(text.data() + 8 + n, n), expected) << n;
    for (size_t m = 0; m <= 16 - 8; ++m) {
      EXPECT_EQ(equal_bytes(text.data(), text.data(), n), true);
      EXPECT_EQ(equal_bytes(text.data() + m, text.data() + 8, n), m == 8) << n << " " << m;
    }
  }
}

}  // namespace
}  // namespace libloom::engine
