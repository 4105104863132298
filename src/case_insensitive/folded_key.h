// FoldedKey is the key kind of the case-insensitive segment trie: a view of
// one segment that compares and hashes by its full case folding (the C and F
// entries of CaseFolding.txt, no normalisation). "Straße", "STRASSE" and
// "strasse" are one key; U+212A KELVIN SIGN and "k" are one key; "é" and
// "e" + U+0301 are two.
//
//   FoldedKey a("Straße"), b("STRASSE");
//   a == b;  a.hash() == b.hash();
//
// The folded form is worked out as needed, one character at a time into a
// buffer of three code points: never stored, never allocated. The hash is
// ByteHasher over the folded form's UTF-8 bytes, so it depends on the folded
// form alone and equals hash_bytes of that form. All-ASCII stretches take a
// word-at-a-time path (lowercase eight bytes at once) that feeds exactly the
// same bytes as the per-character path.
//
// A view: the bytes must outlive the key. The static members are the key-kind
// interface that the engine uses (see engine/segment_trie.h).
#ifndef LIBLOOM_CASE_INSENSITIVE_FOLDED_KEY_H_
#define LIBLOOM_CASE_INSENSITIVE_FOLDED_KEY_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "engine/always_inline.h"
#include "engine/byte_hash.h"

namespace libloom::case_insensitive {

class FoldedKey {
 public:
  explicit FoldedKey(std::string_view segment) : segment_(segment) {}

  std::string_view view() const { return segment_; }
  engine::SegmentHash hash() const { return hash_of(segment_); }
  friend bool operator==(FoldedKey a, FoldedKey b) { return equal(a.segment_, b.segment_); }

  static engine::SegmentHash hash_of(std::string_view segment) {
    const char* data = segment.data();
    const size_t size = segment.size();
    if (size <= 8) {
      // Most segments: spaces, punctuation, short words.
      const uint64_t word = engine::load_short(data, size);
      if (!(word & kHighBits)) return engine::ByteHasher::hash_short(lower_ascii_word(word), size);
      return hash_from(segment, 0, engine::ByteHasher());
    }
    engine::ByteHasher hasher;
    size_t i = 0;
    for (; size - i >= 8; i += 8) {
      const uint64_t word = engine::load_word(data + i);
      if (word & kHighBits) return hash_from(segment, i, hasher);
      hasher.add_word(lower_ascii_word(word));
    }
    if (i < size) {
      const uint64_t word = engine::load_tail(data + i, size - i);
      if (word & kHighBits) return hash_from(segment, i, hasher);
      hasher.add_tail(lower_ascii_word(word), size - i);
    }
    return hasher.finish();
  }

  // hash_of(text.substr(offset, size)), reading bytes of text before offset
  // when that turns a short segment into one load.
  LIBLOOM_ALWAYS_INLINE static engine::SegmentHash hash_at(std::string_view text, size_t offset,
                                                           size_t size) {
    if (size <= 8 && offset + size >= 8) {
      const uint64_t word = engine::load_ending_at(text.data() + offset + size, size);
      if (!(word & kHighBits)) return engine::ByteHasher::hash_short(lower_ascii_word(word), size);
    }
    return hash_of(text.substr(offset, size));
  }

  // The lead class of a stored key: its first folded code point when that is
  // ASCII, else 0x80 (never the class of an ASCII text segment).
  static unsigned stored_lead(std::string_view key);

  // ASCII folds to ASCII, so an ASCII first byte gives its folded self; a
  // non-ASCII one may fold to anything (U+212A KELVIN SIGN folds to "k"): no
  // class.
  static int text_lead(unsigned char first_byte) {
    if (first_byte >= 0x80) return -1;
    return first_byte >= 'A' && first_byte <= 'Z' ? first_byte + 32 : first_byte;
  }

  static bool equal(std::string_view stored, std::string_view segment) {
    if (stored.size() != segment.size()) return equal_from(stored, segment, 0);
    const char* a = stored.data();
    const char* b = segment.data();
    const size_t size = stored.size();
    if (engine::equal_bytes(a, b, size)) return true;
    // Compare eight bytes at a time while both sides are ASCII, where folding
    // is lowercasing and keeps the two folded forms aligned byte for byte;
    // the first non-ASCII word (a character boundary) hands over to folding.
    size_t i = 0;
    for (; size - i >= 8; i += 8) {
      const uint64_t wa = engine::load_word(a + i), wb = engine::load_word(b + i);
      if ((wa | wb) & kHighBits) return equal_from(stored, segment, i);
      if (lower_ascii_word(wa) != lower_ascii_word(wb)) return false;
    }
    if (i == size) return true;
    const uint64_t wa = engine::load_tail(a + i, size - i), wb = engine::load_tail(b + i, size - i);
    if ((wa | wb) & kHighBits) return equal_from(stored, segment, i);
    return lower_ascii_word(wa) == lower_ascii_word(wb);
  }

 private:
  static constexpr uint64_t kOnes = 0x0101010101010101ULL;
  static constexpr uint64_t kHighBits = kOnes * 0x80;

  // Lowercases the ASCII letters of a word whose bytes are all below 0x80.
  static uint64_t lower_ascii_word(uint64_t word) {
    const uint64_t at_least_a = word + kOnes * (0x80 - 'A');
    const uint64_t above_z = word + kOnes * (0x80 - 'Z' - 1);
    return word | ((at_least_a & ~above_z & kHighBits) >> 2);
  }

  // The hash, continued character by character from byte i of segment
  // (hasher has been fed the folded form of the bytes before i).
  static engine::SegmentHash hash_from(std::string_view segment, size_t i,
                                       engine::ByteHasher hasher);

  // Whether the folded forms of a from byte i and of b from byte i are equal,
  // the bytes before i being equal ASCII up to case on both sides.
  static bool equal_from(std::string_view a, std::string_view b, size_t i);

  std::string_view segment_;
};

}  // namespace libloom::case_insensitive

#endif  // LIBLOOM_CASE_INSENSITIVE_FOLDED_KEY_H_
