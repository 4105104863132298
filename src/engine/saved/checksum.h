// Checksum64 is the 64-bit checksum of a saved file (docs/FILE_FORMAT.md).
// It runs over a file of a hundred megabytes on every load, so it is built
// to go as fast as memory: the bytes are read as 64-byte stripes of eight
// little-endian words, and each word adds to one of eight lanes, with no
// chain between stripes:
//
//   keyed      = word ^ (lane key + stripe number * step)
//   product    += low half of keyed * high half of keyed
//   sum        += word
//
// The plain sum keeps every bit of every word, so a flipped bit or a zeroed
// page changes it; the keyed products depend on where a stripe lies, so a
// stripe moved elsewhere changes them. The input is padded with zeros to a
// whole stripe, and the digest mixes the lanes with the input's length.
//
// Stripes add up in any order, so a reader may sum a file piece by piece
// while it checks each piece, and pieces need not come in order:
//
//   Checksum64 sum;
//   sum.update(bytes, size);              // in order, pieces of any size
//   sum.add_at(offset, bytes, size);      // or anywhere: offset a multiple of
//                                         // 64, size too unless it ends the input
//   uint64_t value = sum.digest();
//
// It guards against damage, not against an attacker, who can recompute it:
// the loader checks every index as well.
#ifndef LIBLOOM_ENGINE_SAVED_CHECKSUM_H_
#define LIBLOOM_ENGINE_SAVED_CHECKSUM_H_

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && (defined(__x86_64__) || defined(_M_X64))
#include <emmintrin.h>
#define LIBLOOM_CHECKSUM_SSE2 1
#else
#define LIBLOOM_CHECKSUM_SSE2 0
#endif

namespace libloom::engine::saved {

// kSse2: sum with SSE2 (every x86-64 has it; two lanes per instruction,
// which keeps up with memory) or in plain C++. Both give the same sums;
// Checksum64 is the fastest the machine has, and tests compare the two.
template <bool kSse2>
class BasicChecksum64 {
 public:
  static constexpr size_t kStripe = 64;

  // Adds the next bytes of the input, in order.
  void update(const void* data, size_t size) {
    if (size == 0) return;  // data may be null then
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (buffered_ != 0) {
      const size_t take = size < kStripe - buffered_ ? size : kStripe - buffered_;
      std::memcpy(buffer_ + buffered_, bytes, take);
      buffered_ += take;
      bytes += take;
      size -= take;
      if (buffered_ < kStripe) return;
      add_at(streamed_, buffer_, kStripe);
      streamed_ += kStripe;
      buffered_ = 0;
    }
    const size_t whole = size / kStripe * kStripe;
    add_at(streamed_, bytes, whole);
    streamed_ += whole;
    std::memcpy(buffer_, bytes + whole, size - whole);
    buffered_ = size - whole;
  }

  // Adds the bytes at `offset` of the input (a multiple of kStripe). Their
  // size is a multiple of kStripe too, unless they end the input. Each byte
  // of the input is added once, by update() or by add_at(), not both.
  void add_at(uint64_t offset, const void* data, size_t size) {
    assert(offset % kStripe == 0);
    const auto* bytes = static_cast<const unsigned char*>(data);
    const size_t whole = size / kStripe;
    stripes(bytes, whole, offset / kStripe);
    if (const size_t rest = size % kStripe; rest != 0) {
      unsigned char last[kStripe] = {};
      std::memcpy(last, bytes + whole * kStripe, rest);
      stripes(last, 1, offset / kStripe + whole);
    }
    size_ += size;
  }

  // Adds what another sum holds, as if its bytes had been added here (each
  // byte of the input still once, in one of the two). Neither may hold
  // bytes update() has buffered.
  void absorb(const BasicChecksum64& other) {
    assert(buffered_ == 0 && other.buffered_ == 0);
    for (int i = 0; i < kLanes; ++i) {
      products_[i] += other.products_[i];
      sums_[i] += other.sums_[i];
    }
    size_ += other.size_;
  }

  uint64_t digest() const {
    BasicChecksum64 all = *this;
    if (buffered_ != 0) all.add_at(streamed_, buffer_, buffered_);
    uint64_t hash = all.size_ * kPrime1;
    for (int i = 0; i < kLanes; ++i) {
      hash = (hash ^ mix(all.products_[i] + i * kPrime2)) * kPrime1;
      hash = (hash ^ mix(all.sums_[i] + i * kPrime3)) * kPrime1;
    }
    return mix(hash ^ all.size_);
  }

 private:
  static constexpr int kLanes = 8;
  // Reading ahead of the stripe at hand: without it a cold file is summed at
  // half the speed memory allows (measured over 100 MB in the page cache).
  static constexpr size_t kPrefetchAhead = 1024;
  static constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
  static constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
  static constexpr uint64_t kPrime3 = 0x165667B19E3779F9ULL;
  static constexpr uint64_t kLaneKeys[kLanes] = {
      0x243F6A8885A308D3ULL, 0x13198A2E03707344ULL, 0xA4093822299F31D0ULL, 0x082EFA98EC4E6C89ULL,
      0x452821E638D01377ULL, 0xBE5466CF34E90C6CULL, 0xC0AC29B7C97C50DDULL, 0x3F84D5B5B5470917ULL};

  static uint64_t mix(uint64_t x) {
    x ^= x >> 33;
    x *= kPrime2;
    x ^= x >> 29;
    x *= kPrime3;
    return x ^ (x >> 32);
  }

  static uint64_t load(const unsigned char* p) {
    uint64_t value;
    std::memcpy(&value, p, sizeof value);
    if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
    return value;  // little-endian on any machine
  }

  // `count` stripes from stripe number `first` on, into the lanes.
  void stripes(const unsigned char* p, size_t count, uint64_t first) {
#if LIBLOOM_CHECKSUM_SSE2
    if constexpr (kSse2) {
      __m128i products[kLanes / 2], sums[kLanes / 2], keys[kLanes / 2];
      for (int v = 0; v < kLanes / 2; ++v) {
        products[v] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(products_ + 2 * v));
        sums[v] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums_ + 2 * v));
        keys[v] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLaneKeys + 2 * v));
      }
      __m128i step = _mm_set1_epi64x(static_cast<long long>(first * kPrime3));
      const __m128i next = _mm_set1_epi64x(static_cast<long long>(kPrime3));
      for (size_t s = 0; s < count; ++s, p += kStripe) {
        __builtin_prefetch(p + kPrefetchAhead);
        for (int v = 0; v < kLanes / 2; ++v) {
          const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * v));
          const __m128i keyed = _mm_xor_si128(words, _mm_add_epi64(keys[v], step));
          products[v] = _mm_add_epi64(products[v], _mm_mul_epu32(keyed, _mm_srli_epi64(keyed, 32)));
          sums[v] = _mm_add_epi64(sums[v], words);
        }
        step = _mm_add_epi64(step, next);
      }
      for (int v = 0; v < kLanes / 2; ++v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(products_ + 2 * v), products[v]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sums_ + 2 * v), sums[v]);
      }
      return;
    }
#endif
    for (size_t s = 0; s < count; ++s, p += kStripe) {
      __builtin_prefetch(p + kPrefetchAhead);
      const uint64_t step = (first + s) * kPrime3;
      for (int i = 0; i < kLanes; ++i) {
        const uint64_t word = load(p + 8 * i);
        const uint64_t keyed = word ^ (kLaneKeys[i] + step);
        products_[i] += uint64_t{static_cast<uint32_t>(keyed)} * static_cast<uint32_t>(keyed >> 32);
        sums_[i] += word;
      }
    }
  }

  uint64_t products_[kLanes] = {};
  uint64_t sums_[kLanes] = {};
  uint64_t size_ = 0;      // bytes added
  uint64_t streamed_ = 0;  // bytes update() has passed on, in whole stripes
  unsigned char buffer_[kStripe] = {};
  size_t buffered_ = 0;
};

using Checksum64 = BasicChecksum64<LIBLOOM_CHECKSUM_SSE2 != 0>;

}  // namespace libloom::engine::saved

#endif  // LIBLOOM_ENGINE_SAVED_CHECKSUM_H_
