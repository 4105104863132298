// ExactKey is the key kind of the case-sensitive segment trie: a segment is
// its own key, compared byte for byte and hashed over its bytes with the
// word-at-a-time ByteHasher.
//
//   ExactKey key("York");
//   key.hash() == ExactKey::hash_of("York");  key == ExactKey("York");
//
// A view: the bytes must outlive the key. The static members are the key-kind
// interface that the engine uses (see engine/segment_trie.h).
#ifndef LIBLOOM_CASE_SENSITIVE_EXACT_KEY_H_
#define LIBLOOM_CASE_SENSITIVE_EXACT_KEY_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/always_inline.h"
#include "engine/byte_hash.h"

namespace libloom::case_sensitive {

class ExactKey {
 public:
  explicit ExactKey(std::string_view segment) : segment_(segment) {}

  std::string_view view() const { return segment_; }
  engine::SegmentHash hash() const { return hash_of(segment_); }
  friend bool operator==(ExactKey a, ExactKey b) { return equal(a.segment_, b.segment_); }

  static engine::SegmentHash hash_of(std::string_view segment) {
    return engine::hash_bytes(segment.data(), segment.size());
  }

  // hash_of(text.substr(offset, size)), reading bytes of text before offset
  // when that turns a short segment into one load.
  LIBLOOM_ALWAYS_INLINE static engine::SegmentHash hash_at(std::string_view text, size_t offset,
                                                           size_t size) {
    if (size <= 8 && offset + size >= 8) {
      return engine::ByteHasher::hash_short(
          engine::load_ending_at(text.data() + offset + size, size), size);
    }
    return hash_of(text.substr(offset, size));
  }

  // The lead class is the first byte itself.
  static unsigned stored_lead(std::string_view key) { return static_cast<unsigned char>(key[0]); }
  static int text_lead(unsigned char first_byte) { return first_byte; }

  static bool equal(std::string_view stored, std::string_view segment) {
    return stored.size() == segment.size() &&
           engine::equal_bytes(stored.data(), segment.data(), stored.size());
  }

 private:
  std::string_view segment_;
};

}  // namespace libloom::case_sensitive

#endif  // LIBLOOM_CASE_SENSITIVE_EXACT_KEY_H_
