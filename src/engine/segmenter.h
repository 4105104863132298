// A WordSegmenter cuts UTF-8 text at the default word boundaries of UAX #29
// (Unicode 17.0.0, rules WB1 to WB999) and hands out the pieces between them,
// in order, each with its byte offset:
//
//   WordSegmenter segmenter(text);
//   while (std::optional<Segment> segment = segmenter.next()) use(*segment);
//
// The segments are never empty and cover the text without gap or overlap.
// Malformed UTF-8 never makes it read out of bounds or stall: each invalid
// byte is one code point of class Other. Nothing is allocated.
//
// It holds a view of the text, which must outlive it. Cheap to copy.
//
// How it is fast: next() is the hottest code of the engine, and handing out
// one segment at a time costs more in calls and branches than the rules
// themselves. So the segmenter works ahead by at most 64 bytes: when it runs
// out of known boundaries, it decides the boundaries in the 64 bytes from
// there at once and keeps them as the bits of one word, which next() pops
// inline. Where the build has SSE2, a window is decided by bit operations on
// masks of byte classes (pure ASCII: 16 bytes at a time, no decoding; other
// text: each character's Word_Break looked up, then the same bit operations);
// whatever those cannot decide (regional indicators are paired, but Hebrew
// letters, non-ASCII line breaks and malformed UTF-8 end a window), and
// everything without SSE2, goes through a scanner that applies the rules one
// character at a time, ASCII by a byte-class table.
//
// Tailored (MatchOptions::break_at): given a BreakAt, each character it lists
// has Word_Break=Other in place of its own class, on every path. The ASCII
// window drops listed bytes from its Mid bytes, the other window classifies
// a listed character as Other, and the scanner asks the BreakAt about each
// Mid character. Without one, the paths are the default ones, untouched.
#ifndef LIBLOOM_ENGINE_SEGMENTER_H_
#define LIBLOOM_ENGINE_SEGMENTER_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/always_inline.h"

namespace libloom {

namespace engine {
class BreakAt;
}  // namespace engine

struct Segment {
  size_t offset;          // byte offset of the segment's first byte in the text
  std::string_view text;  // the segment's bytes, a view into the text
};

class WordSegmenter {
 public:
  explicit WordSegmenter(std::string_view text) : text_(text) {}
  // Cuts by the tailored classes of break_at, which must outlive the
  // segmenter; null is the default (SegmentRules::break_at gives null for a
  // BreakAt that lists nothing).
  WordSegmenter(std::string_view text, const engine::BreakAt* break_at)
      : text_(text), break_at_(break_at) {}

  // Returns the next segment, or nothing once the text is exhausted (and ever after).
  LIBLOOM_ALWAYS_INLINE std::optional<Segment> next() {
    const size_t start = pos_;
    if (window_boundaries_ != 0) {
      pos_ = window_ + size_t(std::countr_zero(window_boundaries_));
      window_boundaries_ &= window_boundaries_ - 1;
    } else {
      if (start >= text_.size()) return std::nullopt;
      pos_ = fill_window(start);
    }
    return Segment{start, std::string_view(text_.data() + start, pos_ - start)};
  }

 private:
  friend class WordSegmenterTestPeer;

  // Returns the end of the segment that starts at start (a boundary below the
  // size), sets window_ to start and window_boundaries_ to the boundaries
  // after that end that lie within 63 bytes of start (as many as it finds).
  size_t fill_window(size_t start);

  // The boundaries at start + 1 to start + 62 that the ASCII bytes from start
  // decide on their own, as bits (bit i for start + i); zero if there is none
  // or the build has no SSE2. The bytes of `listed` (bit b for byte b, all
  // below 64) are Other.
  uint64_t ascii_window_boundaries(size_t start, uint64_t listed) const;

  // The boundaries at start + 1 to start + 63 that the classes of the
  // characters there decide by bit operations, as bits; zero if there is
  // none or the build has no SSE2. Hebrew letters, non-ASCII line breaks and
  // malformed UTF-8 end what it decides. Tailored by break_at_, if set.
  uint64_t unicode_window_boundaries(size_t start) const;

  // fill_window by the rules, one character at a time; kTailored: by the
  // classes that break_at_ (not null) gives.
  template <bool kTailored>
  size_t scan_window(size_t start);

  std::string_view text_;
  size_t pos_ = 0;  // where the next segment starts
  // Boundaries after pos_ found ahead and not yet handed out, as bits:
  // bit i for the boundary at window_ + i.
  uint64_t window_boundaries_ = 0;
  size_t window_ = 0;
  const engine::BreakAt* break_at_ = nullptr;  // null for the default classes
  bool use_simd_ = true;  // tests turn it off to check the scanner on everything
};

// How far the word boundaries of `text` are those of every longer text that
// starts with it (the text a stream has read so far): each boundary at or
// before the offset returned is one of any such text, and the segments
// between them are its segments; past it, what follows may move them. A
// decision at q looks back as far as it likes but ahead only up to the
// second character at or after q that is not Extend, Format or ZWJ (WB6,
// WB7b and WB12 look past one character, and WB4 skips those three), so the
// offset is the start of the second last such character of the text, or 0
// if it has fewer than two. Tailorings change no class of those three (see
// BreakAt). The text must be well-formed UTF-8; reads only its end.
size_t settled_boundary_limit(std::string_view text);

}  // namespace libloom

#endif  // LIBLOOM_ENGINE_SEGMENTER_H_
