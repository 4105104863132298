// A WordSegmenter cuts UTF-8 text at the default word boundaries of UAX #29
// (Unicode 16.0.0, rules WB1 to WB999) and hands out the pieces between them,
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
#ifndef LIBLOOM_SHARED_SEGMENTER_H_
#define LIBLOOM_SHARED_SEGMENTER_H_

#include <cstddef>
#include <optional>
#include <string_view>

namespace libloom {

struct Segment {
  size_t offset;          // byte offset of the segment's first byte in the text
  std::string_view text;  // the segment's bytes, a view into the text
};

class WordSegmenter {
 public:
  explicit WordSegmenter(std::string_view text);

  // Returns the next segment, or nothing once the text is exhausted (and ever after).
  std::optional<Segment> next();

 private:
  // (the segmenter's own state)
};

}  // namespace libloom

#endif  // LIBLOOM_SHARED_SEGMENTER_H_
