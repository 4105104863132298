// ByteHasher is the hash behind both key kinds of the segment trie: a fast,
// unseeded, word-at-a-time multiply-rotate hash over a byte string, with a
// strong final mix so that the low bits (the children maps' bucket index) and
// the stored 32-bit value both depend on every byte.
//
// The value depends on the byte string alone, never on how it was fed: whole
// 8-byte words (add_word), one byte at a time (add_byte) or a short tail
// (add_tail) give the same result for the same bytes. That is what lets the
// case-folded key hash its folded form with an ASCII word-at-a-time shortcut
// and a per-character path for the rest, and agree with hash_bytes over the
// folded form's UTF-8 bytes.
//
// Not cryptographic and not seeded: the children maps never expose an order,
// so a collision only costs a comparison.
#ifndef LIBLOOM_SHARED_BYTE_HASH_H_
#define LIBLOOM_SHARED_BYTE_HASH_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace libloom::engine {

// Loads 8 bytes, little-endian on the machines we build for (x86-64).
inline uint64_t load_word(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof(w));
  return w;
}

// Loads n (1 to 7) bytes into the low bytes of a word, the rest zero, without
// reading past p + n. Overlapping loads write identical bytes, so OR is exact.
inline uint64_t load_tail(const char* p, size_t n) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  if (n >= 4) {
    uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    return uint64_t{lo} | (uint64_t{hi} << (8 * (n - 4)));
  }
  return uint64_t{b[0]} | (uint64_t{b[n / 2]} << (8 * (n / 2))) |
         (uint64_t{b[n - 1]} << (8 * (n - 1)));
}

class ByteHasher {
 public:
  // Feeds 8 bytes; only while no partial word is pending (aligned()).
  void add_word(uint64_t word) {
    mix(word);
    total_ += 8;
  }

  // Feeds the last n (1 to 7) bytes, held in the low bytes of word (the rest
  // zero); only while aligned(). Nothing may be fed after it.
  void add_tail(uint64_t word, size_t n) {
    pending_ = word;
    pending_bytes_ = n;
    total_ += n;
  }

  void add_byte(unsigned char byte) {
    pending_ |= uint64_t{byte} << (8 * pending_bytes_);
    ++total_;
    if (++pending_bytes_ == 8) {
      mix(pending_);
      pending_ = 0;
      pending_bytes_ = 0;
    }
  }

  bool aligned() const { return pending_bytes_ == 0; }

  uint32_t finish() const {
    uint64_t h = state_;
    if (pending_bytes_ != 0) h = mixed(h, pending_);
    // Murmur3's 64-bit finaliser, with the length folded in first so that
    // strings differing only by trailing zero bytes differ.
    h ^= total_ * kLengthMultiplier;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return static_cast<uint32_t>(h);
  }

 private:
  static constexpr uint64_t kWordMultiplier = 0x9E3779B97F4A7C15ULL;
  static constexpr uint64_t kLengthMultiplier = 0xD6E8FEB86659FD93ULL;

  static uint64_t mixed(uint64_t h, uint64_t word) {
    h = (h ^ word) * kWordMultiplier;
    return (h << 27) | (h >> 37);
  }
  void mix(uint64_t word) { state_ = mixed(state_, word); }

  uint64_t state_ = 0x243F6A8885A308D3ULL;
  uint64_t pending_ = 0;
  size_t pending_bytes_ = 0;
  size_t total_ = 0;
};

// The hash of size bytes at data.
inline uint32_t hash_bytes(const char* data, size_t size) {
  ByteHasher hasher;
  size_t i = 0;
  for (; size - i >= 8; i += 8) hasher.add_word(load_word(data + i));
  if (i < size) hasher.add_tail(load_tail(data + i, size - i), size - i);
  return hasher.finish();
}

}  // namespace libloom::engine

#endif  // LIBLOOM_SHARED_BYTE_HASH_H_
