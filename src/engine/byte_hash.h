// The hash behind every key kind of the segment trie: a fast, unseeded,
// word-at-a-time multiply-rotate hash over a byte string, 64 bits wide.
// Every 8-byte word but the last is mixed in by a multiply and a rotation;
// the last 1 to 8 bytes and the length go through a bijective finaliser.
//
// Strings of at most 8 bytes (most segments) are thus hashed by a bijection
// of their bytes for each length: two of them with the same length and the
// same hash are the same string. SegmentHash carries that length, and the
// children maps use it to accept a match on the hash alone, without reading
// the stored key's bytes (which live in the caller's keyword strings, far
// from the trie in memory).
//
// The value depends on the byte string alone, never on how it was fed:
// hash_bytes, ByteHasher fed words, bytes or a tail, and hash_short give the
// same result for the same bytes. That lets the case-folded key hash its
// folded form with an ASCII word-at-a-time shortcut and a per-character path
// for the rest, and agree with hash_bytes over the folded form's UTF-8 bytes.
//
// Not cryptographic and not seeded: the children maps never expose an order,
// so a collision only costs a comparison.
#ifndef LIBLOOM_ENGINE_BYTE_HASH_H_
#define LIBLOOM_ENGINE_BYTE_HASH_H_

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace libloom::engine {

// The hash of a key's hashed form (its bytes, or its folded form's bytes).
struct SegmentHash {
  uint64_t value;
  // The hashed form's length in bytes when it is at most 8, else 0. Equal
  // nonzero short sizes and equal values mean equal hashed forms.
  uint32_t short_size;

  // The 32 bits the maps and the start filter index with.
  uint32_t low() const { return static_cast<uint32_t>(value); }

  friend bool operator==(const SegmentHash&, const SegmentHash&) = default;
};

// Loads 8 bytes, little-endian on the machines we build for (x86-64).
inline uint64_t load_word(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof(w));
  return w;
}

// Loads n (0 to 8) bytes into the low bytes of a word, the rest zero.
inline uint64_t load_short(const char* p, size_t n);

// Loads the n (1 to 8) bytes that end at end into the low bytes of a word,
// the rest zero, with one load and no branch: the 8 bytes before end must be
// readable (the caller knows the string the bytes sit in).
inline uint64_t load_ending_at(const char* end, size_t n) {
  assert(n >= 1 && n <= 8);
  return load_word(end - 8) >> (64 - 8 * n);
}

// Whether n bytes at a and b are equal; one or two loads a side up to 16.
// The parts are compared by XOR and OR, not by && (no branch per part).
inline bool equal_bytes(const char* a, const char* b, size_t n) {
  if (n > 16) return std::memcmp(a, b, n) == 0;
  if (n >= 8)
    return ((load_word(a) ^ load_word(b)) | (load_word(a + n - 8) ^ load_word(b + n - 8))) == 0;
  if (n >= 4) {
    uint32_t a0, a1, b0, b1;
    std::memcpy(&a0, a, 4);
    std::memcpy(&a1, a + n - 4, 4);
    std::memcpy(&b0, b, 4);
    std::memcpy(&b1, b + n - 4, 4);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  if (n == 0) return true;
  return ((a[0] ^ b[0]) | (a[n / 2] ^ b[n / 2]) | (a[n - 1] ^ b[n - 1])) == 0;
}

// Loads n (1 to 7) bytes into the low bytes of a word, the rest zero, without
// reading past p + n. Overlapping loads write identical bytes, so OR is exact.
inline uint64_t load_tail(const char* p, size_t n) {
  assert(n >= 1 && n <= 7);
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

inline uint64_t load_short(const char* p, size_t n) {
  assert(n <= 8);
  if (n == 8) return load_word(p);
  return n == 0 ? 0 : load_tail(p, n);
}

class ByteHasher {
 public:
  // Feeds 8 bytes; only while no partial word is pending (aligned()).
  void add_word(uint64_t word) {
    assert(aligned());
    if (pending_bytes_ == 8) state_ = mixed(state_, pending_);
    pending_ = word;
    pending_bytes_ = 8;
    total_ += 8;
  }

  // Feeds the last n (1 to 7) bytes, held in the low bytes of word (the rest
  // zero); only while aligned(). Nothing may be fed after it.
  void add_tail(uint64_t word, size_t n) {
    assert(aligned() && n >= 1 && n <= 7 && (word >> (8 * n)) == 0);
    if (pending_bytes_ == 8) state_ = mixed(state_, pending_);
    pending_ = word;
    pending_bytes_ = n;
    total_ += n;
  }

  void add_byte(unsigned char byte) {
    if (pending_bytes_ == 8) {
      state_ = mixed(state_, pending_);
      pending_ = 0;
      pending_bytes_ = 0;
    }
    pending_ |= uint64_t{byte} << (8 * pending_bytes_);
    ++pending_bytes_;
    ++total_;
  }

  // Whether the bytes fed so far fill whole words.
  bool aligned() const { return pending_bytes_ % 8 == 0; }

  // The hash of the bytes fed (at least one).
  SegmentHash finish() const {
    assert(total_ > 0);
    return {finished(state_, pending_, total_), short_size_of(total_)};
  }

  // The hash of a string of n bytes (1 to 8) held in the low bytes of word,
  // the rest zero.
  static SegmentHash hash_short(uint64_t word, size_t n) {
    assert(n >= 1 && n <= 8 && (n == 8 || (word >> (8 * n)) == 0));
    return {finished(0, word, n), static_cast<uint32_t>(n)};
  }

  // The hash of a string of n > 8 bytes at data.
  static SegmentHash hash_long(const char* data, size_t n) {
    assert(n > 8);
    uint64_t state = 0;
    size_t i = 0;
    for (; n - i > 8; i += 8) state = mixed(state, load_word(data + i));
    return {finished(state, load_short(data + i, n - i), n), 0};
  }

 private:
  static constexpr uint64_t kWordMultiplier = 0x9E3779B97F4A7C15ULL;

  static uint64_t mixed(uint64_t state, uint64_t word) {
    const uint64_t h = (state ^ word) * kWordMultiplier;
    return (h << 29) | (h >> 35);
  }

  static uint32_t short_size_of(size_t total) {
    return total <= 8 ? static_cast<uint32_t>(total) : 0;
  }

  // The last word and the length through Murmur3's 64-bit finaliser, a
  // bijection. XORing in a constant of the length keeps it one, so with state
  // 0 (strings of at most 8 bytes) and a given length, different last words
  // give different hashes.
  static uint64_t finished(uint64_t state, uint64_t last_word, size_t total) {
    uint64_t h = state ^ last_word ^ ((uint64_t{total} << 59) | (uint64_t{total} >> 5));
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
  }

  uint64_t state_ = 0;
  uint64_t pending_ = 0;      // the last 1 to 8 bytes fed, held back
  size_t pending_bytes_ = 0;  // until it is known whether more follow
  size_t total_ = 0;
};

// The hash of size (at least one) bytes at data.
inline SegmentHash hash_bytes(const char* data, size_t size) {
  if (size <= 8) return ByteHasher::hash_short(load_short(data, size), size);
  return ByteHasher::hash_long(data, size);
}

}  // namespace libloom::engine

#endif  // LIBLOOM_ENGINE_BYTE_HASH_H_
