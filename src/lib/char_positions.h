// Turning UTF-8 byte offsets into character positions (code point indices,
// the unit of Python's str indexing) in one pass over a text.
//
//   to_character_positions(text, matches, checkpoint);   // every span at once
//
//   CharacterCursor cursor(text);
//   for (const KeywordMatch& m : matches) {      // starts never decrease
//     size_t start = cursor.position_of(m.start);
//     size_t end = start + count_characters(text.substr(m.start, m.end - m.start));
//   }
//
// Offsets must lie on character boundaries. The cursor holds a view of the
// text, which must outlive it. Nothing is allocated. The only conversion of
// match spans is to_character_positions; the Python and the Arrow outputs
// both go through it.
#ifndef LIBLOOM_LIB_CHAR_POSITIONS_H_
#define LIBLOOM_LIB_CHAR_POSITIONS_H_

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "engine/keyword_match.h"

namespace libloom {

// The number of characters in well-formed UTF-8: every byte that is not a
// continuation byte (10xxxxxx) starts one. Eight bytes at a time: the spans
// it counts are mostly a few words long, too short for the compiler's
// vector loop to pay.
inline size_t count_characters(std::string_view utf8) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  const char* at = utf8.data();
  size_t left = utf8.size(), continuation_bytes = 0;
  for (; left >= 8; at += 8, left -= 8) {
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    // Bit 7 set and bit 6 clear, in the low bit of each byte.
    continuation_bytes += static_cast<size_t>(std::popcount((word >> 7) & ~(word >> 6) & kOnes));
  }
  for (; left > 0; ++at, --left)
    continuation_bytes += (static_cast<unsigned char>(*at) & 0xC0) == 0x80;
  return utf8.size() - continuation_bytes;
}

class CharacterCursor {
 public:
  explicit CharacterCursor(std::string_view text) : text_(text) {}

  // The character position of byte `offset`, which is at most text.size() and
  // not below the offset of the previous call. Costs the bytes in between.
  size_t position_of(size_t offset) {
    assert(offset >= offset_ && offset <= text_.size());
    assert(offset == text_.size() || (static_cast<unsigned char>(text_[offset]) & 0xC0) != 0x80);
    position_ += count_characters(text_.substr(offset_, offset - offset_));
    offset_ = offset;
    return position_;
  }

 private:
  std::string_view text_;
  size_t offset_ = 0;
  size_t position_ = 0;
};

// Turns the byte offsets of one text's matches into character positions.
// Starts never decrease, so one cursor walks the text once; an end is counted
// from its own start, over the occurrence alone. Calls checkpoint() every
// 64 Ki matches (millions take tens of milliseconds). An ASCII text needs no
// conversion: its callers skip the call.
template <class Checkpoint>
void to_character_positions(std::string_view text, std::span<KeywordMatch> matches,
                            Checkpoint&& checkpoint) {
  constexpr size_t kMatchesPerCheckpoint = size_t{1} << 16;
  CharacterCursor cursor(text);
  size_t until_checkpoint = kMatchesPerCheckpoint;
  for (KeywordMatch& match : matches) {
    if (--until_checkpoint == 0) {
      checkpoint();
      until_checkpoint = kMatchesPerCheckpoint;
    }
    const size_t start = cursor.position_of(match.start);
    match.end = start + count_characters(text.substr(match.start, match.end - match.start));
    match.start = start;
  }
}

}  // namespace libloom

#endif  // LIBLOOM_LIB_CHAR_POSITIONS_H_
