// Checksum64 is the 64-bit checksum of a saved file (docs/FILE_FORMAT.md):
// fast enough to run over a file of a hundred megabytes on every load (four
// independent multiply lanes over 32-byte blocks, some gigabytes a second),
// and mixing well enough that a flipped bit, a zeroed page or a block moved
// elsewhere changes it. It guards against damage, not against an attacker,
// who can recompute it: the loader checks every index as well.
//
//   Checksum64 sum;
//   sum.update(bytes, size);        // in pieces of any size
//   uint64_t value = sum.digest();  // the same as for the pieces in one
//
// The value depends on the bytes and their order only, read as little-endian
// words.
#ifndef LIBLOOM_ENGINE_CHECKSUM_H_
#define LIBLOOM_ENGINE_CHECKSUM_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace libloom::engine {

class Checksum64 {
 public:
  void update(const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    total_ += size;
    if (buffered_ != 0) {
      const size_t take = size < kBlock - buffered_ ? size : kBlock - buffered_;
      std::memcpy(buffer_ + buffered_, bytes, take);
      buffered_ += take;
      bytes += take;
      size -= take;
      if (buffered_ < kBlock) return;
      block(buffer_);
      buffered_ = 0;
    }
    for (; size >= kBlock; size -= kBlock, bytes += kBlock) block(bytes);
    std::memcpy(buffer_, bytes, size);
    buffered_ = size;
  }

  uint64_t digest() const {
    uint64_t hash =
        rotate(lanes_[0], 1) + rotate(lanes_[1], 7) + rotate(lanes_[2], 12) + rotate(lanes_[3], 18);
    for (size_t i = 0; i < buffered_; ++i) hash = (hash ^ buffer_[i]) * kPrime1 + kPrime2;
    hash ^= total_ * kPrime3;
    hash ^= hash >> 33;
    hash *= kPrime2;
    hash ^= hash >> 29;
    hash *= kPrime3;
    return hash ^ (hash >> 32);
  }

 private:
  static constexpr size_t kBlock = 32;
  static constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
  static constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
  static constexpr uint64_t kPrime3 = 0x165667B19E3779F9ULL;

  static uint64_t rotate(uint64_t x, unsigned r) { return (x << r) | (x >> (64 - r)); }
  static uint64_t load(const unsigned char* p) {
    uint64_t value;
    std::memcpy(&value, p, sizeof value);
    if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
    return value;  // little-endian on any machine
  }

  void block(const unsigned char* p) {
    for (int lane = 0; lane < 4; ++lane) {
      lanes_[lane] = rotate(lanes_[lane] + load(p + 8 * lane) * kPrime2, 31) * kPrime1;
    }
  }

  uint64_t lanes_[4] = {kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1};
  unsigned char buffer_[kBlock] = {};
  size_t buffered_ = 0;
  uint64_t total_ = 0;
};

}  // namespace libloom::engine

#endif  // LIBLOOM_ENGINE_CHECKSUM_H_
