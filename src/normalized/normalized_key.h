// NormalizedKey is the key kind of a segment trie that matches up to Unicode
// equivalence (MatchOptions::normalize): a view of one segment that compares
// and hashes by its key, a normalized form of it (UAX #15, Unicode's
// chapter 3.13):
//
//   case-sensitive, canonical (NFC):       NFD(X)
//   case-sensitive, compatibility (NFKC):  NFKD(X)
//   caseless, canonical (D145):            NFD(toCasefold(NFD(X)))
//   caseless, compatibility (D146):        NFKD(toCasefold(NFKD(toCasefold(NFD(X)))))
//
// toCasefold being full case folding, the C and F entries, as FoldedKey
// folds. So "cafe\u0301" and "caf\u00e9" are one key in every form, as are
// U+212B ANGSTROM SIGN and U+00C5; U+FB01 LATIN SMALL LIGATURE FI + "le"
// and "file", U+2460 CIRCLED DIGIT ONE and "1" are one key in the
// compatibility forms, and "\uff21\uff22\uff23" and "abc" in the caseless
// compatibility form.
//
//   using Key = NormalizedKey<unicode::Form::kCanonical, /*caseless=*/false>;
//   Key::hash_of("cafe\u0301") == Key::hash_of("caf\u00e9");
//   Key::equal("cafe\u0301", "caf\u00e9");
//
// The hash is ByteHasher over the key's UTF-8 bytes, so it depends on the
// key alone. An ASCII segment is its own key (lowercased when caseless) and
// takes ExactKey's or FoldedKey's own path, which hashes the same bytes the
// same way: ASCII text costs what it costs those kinds. Any other segment
// is keyed in one pass into a buffer on the stack (each code point mapped
// through the steps above on its own, each run of marks ordered once), and
// a thread keeps the hashes of the short segments it keyed last, by their
// bytes, so that a word seen again costs a hash of its bytes and a
// comparison (normalized_key.cc). The rare segment that one pass cannot
// key (a mark that folding changes, as U+0345; a run of more than 32
// marks; a key too long for the 256-byte buffer) is written out by write_key into a
// scratch string of its thread, which grows to the longest key seen and is
// kept: nothing is allocated per segment once it has grown (decompose_text
// takes a buffer of its own only for a run of more than 32 marks).
//
// The trie stores keys as they were added, not normalized, so that every
// key kind keeps one stored form and a saved file's arena is the same for
// all: equal() normalizes both sides, and only when the bytes differ; it
// is reached only for keys of 8 bytes or more, after their 32-bit tags
// agreed (edge_table.h), which is nearly always a match.
//
// Lead classes: a segment whose first byte is ASCII has a key that starts
// with that character (lowercased when caseless): marks sort only among
// themselves, and decomposition never changes ASCII. Any other first
// character may normalize to ASCII (U+FF21 FULLWIDTH LATIN CAPITAL LETTER A
// to "a", U+212A KELVIN SIGN to "k"), so a text segment that starts with
// one has no lead class, and a stored key's class is its key's first
// character when that is ASCII, else 0x80, never an ASCII text segment's.
//
// A view: the bytes must outlive the key. The static members are the key-kind
// interface that the engine uses (see engine/segment_trie.h); any thread may
// call them at any time.
#ifndef LIBLOOM_NORMALIZED_NORMALIZED_KEY_H_
#define LIBLOOM_NORMALIZED_NORMALIZED_KEY_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "case_insensitive/folded_key.h"
#include "case_sensitive/exact_key.h"
#include "engine/always_inline.h"
#include "engine/byte_hash.h"
#include "engine/decomposition.h"

namespace libloom::normalized {

// The key of a segment in the given form, written out in full into *out:
// the one definition of the four keys above, which everything below
// follows. Bytes that start no well-formed UTF-8 sequence are kept as they
// are, as starters that fold to themselves. Allocates only *out's growth
// and that of a scratch buffer of the thread.
void write_key(std::string_view segment, unicode::Form form, bool caseless, std::string* out);

namespace internal {

// The paths of NormalizedKey for segments that are not their own plain key
// (normalized_key.cc): the hash in one pass, or through write_key; equal()
// and stored_lead() through write_key, into the thread's scratch strings.
engine::SegmentHash hash_of_key(std::string_view segment, unicode::Form form, bool caseless);
bool keys_equal(std::string_view a, std::string_view b, unicode::Form form, bool caseless);
unsigned lead_of_key(std::string_view key, unicode::Form form, bool caseless);

inline constexpr uint64_t kHighBits = 0x8080808080808080ULL;

inline bool is_ascii(std::string_view text) {
  const char* data = text.data();
  const size_t size = text.size();
  if (size <= 8) return !(engine::load_short(data, size) & kHighBits);
  uint64_t any = 0;
  size_t i = 0;
  for (; size - i >= 8; i += 8) any |= engine::load_word(data + i);
  if (i < size) any |= engine::load_word(data + size - 8);
  return !(any & kHighBits);
}

}  // namespace internal

template <unicode::Form kForm, bool kCaseless>
class NormalizedKey {
  // The key kind of the same case mode without normalization, whose key an
  // already normalized segment has.
  using Plain = std::conditional_t<kCaseless, case_insensitive::FoldedKey, case_sensitive::ExactKey>;

 public:
  explicit NormalizedKey(std::string_view segment) : segment_(segment) {}

  std::string_view view() const { return segment_; }
  engine::SegmentHash hash() const { return hash_of(segment_); }
  friend bool operator==(NormalizedKey a, NormalizedKey b) { return equal(a.segment_, b.segment_); }

  static engine::SegmentHash hash_of(std::string_view segment) {
    // A segment that is not ASCII is keyed in one pass, which costs what
    // checking whether it is decomposed would.
    if (internal::is_ascii(segment)) return Plain::hash_of(segment);
    return internal::hash_of_key(segment, kForm, kCaseless);
  }

  // hash_of(text.substr(offset, size)), reading bytes of text before offset
  // when that turns a short segment into one load.
  LIBLOOM_ALWAYS_INLINE static engine::SegmentHash hash_at(std::string_view text, size_t offset,
                                                           size_t size) {
    if (size <= 8 && offset + size >= 8 &&
        !(engine::load_ending_at(text.data() + offset + size, size) & internal::kHighBits)) {
      return Plain::hash_at(text, offset, size);
    }
    return hash_of(text.substr(offset, size));
  }

  static unsigned stored_lead(std::string_view key) {
    if (static_cast<unsigned char>(key[0]) < 0x80) return Plain::stored_lead(key);
    return internal::lead_of_key(key, kForm, kCaseless);
  }
  static int text_lead(unsigned char first_byte) {
    return first_byte < 0x80 ? Plain::text_lead(first_byte) : -1;
  }

  static bool equal(std::string_view stored, std::string_view segment) {
    if (stored.size() == segment.size() &&
        engine::equal_bytes(stored.data(), segment.data(), stored.size())) {
      return true;
    }
    if (is_plain(stored) && is_plain(segment)) return Plain::equal(stored, segment);
    return internal::keys_equal(stored, segment, kForm, kCaseless);
  }

 private:
  // Whether the segment's key is its plain key: the segment itself, or its
  // folding. (Folding may undo a decomposition, U+0345 folding to a
  // starter, so a caseless key is taken as plain only for ASCII.)
  static bool is_plain(std::string_view segment) {
    if (internal::is_ascii(segment)) return true;
    if constexpr (kCaseless) {
      return false;
    } else {
      return unicode::is_decomposed(segment, kForm);
    }
  }

  std::string_view segment_;
};

// The four key kinds, by form and case mode.
using CanonicalKey = NormalizedKey<unicode::Form::kCanonical, false>;
using CompatibilityKey = NormalizedKey<unicode::Form::kCompatibility, false>;
using CanonicalCaselessKey = NormalizedKey<unicode::Form::kCanonical, true>;
using CompatibilityCaselessKey = NormalizedKey<unicode::Form::kCompatibility, true>;

}  // namespace libloom::normalized

#endif  // LIBLOOM_NORMALIZED_NORMALIZED_KEY_H_
