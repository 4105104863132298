// Checksum64: the SSE2 and plain forms agree; bytes summed in pieces of any
// size, or in stripes out of order, give the checksum of the whole; and the
// kinds of damage it is there to show change it.
#include "engine/saved/checksum.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace libloom::engine::saved {
namespace {

std::vector<unsigned char> random_bytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<unsigned char> bytes(size);
  for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(random());
  return bytes;
}

template <bool kSse2>
uint64_t whole(const std::vector<unsigned char>& bytes) {
  BasicChecksum64<kSse2> sum;
  sum.update(bytes.data(), bytes.size());
  return sum.digest();
}

TEST(ChecksumTest, BothFormsAgree) {
  for (size_t size : {0, 1, 63, 64, 65, 200, 4096, 100003}) {
    const auto bytes = random_bytes(size, static_cast<unsigned>(size));
    EXPECT_EQ(whole<true>(bytes), whole<false>(bytes)) << size;
  }
}

TEST(ChecksumTest, PiecesInAnyOrderGiveTheWhole) {
  const auto bytes = random_bytes(10000, 1);
  const uint64_t expected = whole<LIBLOOM_CHECKSUM_SSE2 != 0>(bytes);
  std::mt19937 random(2);

  Checksum64 streamed;  // pieces of any size, in order
  for (size_t at = 0; at < bytes.size();) {
    const size_t size = std::min<size_t>(random() % 150, bytes.size() - at);
    streamed.update(bytes.data() + at, size);
    at += size;
  }
  EXPECT_EQ(streamed.digest(), expected);

  Checksum64 scattered;  // whole stripes, last to first; the cut-off end first
  const size_t whole_stripes = bytes.size() / 64 * 64;
  scattered.add_at(whole_stripes, bytes.data() + whole_stripes, bytes.size() - whole_stripes);
  for (size_t at = whole_stripes; at > 0;) {
    const size_t size = std::min<size_t>(64 * (1 + random() % 5), at);
    at -= size;
    scattered.add_at(at, bytes.data() + at, size);
  }
  EXPECT_EQ(scattered.digest(), expected);
}

TEST(ChecksumTest, DamageChangesIt) {
  const auto bytes = random_bytes(1 << 16, 3);
  const uint64_t original = whole<LIBLOOM_CHECKSUM_SSE2 != 0>(bytes);
  auto flipped = bytes;
  flipped[12345] ^= 0x10;
  auto zeroed = bytes;
  std::memset(zeroed.data() + 8192, 0, 4096);
  auto moved = bytes;  // two stripes swapped: the same words, elsewhere
  std::memcpy(moved.data() + 640, bytes.data() + 1280, 64);
  std::memcpy(moved.data() + 1280, bytes.data() + 640, 64);
  auto words_swapped = bytes;  // two words of one stripe swapped
  std::memcpy(words_swapped.data() + 0, bytes.data() + 8, 8);
  std::memcpy(words_swapped.data() + 8, bytes.data() + 0, 8);
  auto longer = bytes;
  longer.push_back(0);
  for (const auto* damaged : {&flipped, &zeroed, &moved, &words_swapped, &longer})
    EXPECT_NE(whole<LIBLOOM_CHECKSUM_SSE2 != 0>(*damaged), original);
}

}  // namespace
}  // namespace libloom::engine::saved
