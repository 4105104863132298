// WhiteSpaceRuns hands out a text's word segments with each maximal run of
// white-space segments (segments whose characters are all White_Space:
// spaces, tabs, CR, LF, U+00A0, U+2028, U+3000, ...) joined into one, as
// MatchOptions' WhiteSpace::kAny asks: such a run is one segment whose key is
// kWhiteSpaceRunKey, whatever it holds, in keywords and texts alike.
//
//   WhiteSpaceRuns segments(text, WordSegmenter(text));
//   while (std::optional<Segment> segment = segments.next())
//     use(segments.run() ? kWhiteSpaceRunKey : segment->text);
//
// So "new \r\n york" gives "new", " \r\n " (the segments " ", "\r\n" and
// " ", one run) and "york". A segment such as " \u0301" (a space that WB4
// gave a combining mark) is not white space, and ends a run.
//
// Holds the segmenter, and through it a view of the text, which must
// outlive it. Nothing is allocated. Cheap to copy.
#ifndef LIBLOOM_ENGINE_WHITE_SPACE_RUNS_H_
#define LIBLOOM_ENGINE_WHITE_SPACE_RUNS_H_

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "engine/always_inline.h"
#include "engine/segmenter.h"

namespace libloom::engine {

// The key of every run of white-space segments: that of a single space, so
// that the searches' path for a single space (text_scan.h, and the space
// child that SegmentTrie::link numbers next to its parent) serves runs too.
inline constexpr std::string_view kWhiteSpaceRunKey = " ";

// Whether a White_Space character may start with byte b: U+0009 to U+000D,
// U+0020, and the non-ASCII ones, led by C2 (U+0085, U+00A0), E1 (U+1680),
// E2 (U+2000 to U+205F) or E3 (U+3000). By table: a search asks it of
// every segment, and comparisons would branch.
inline constexpr std::array<bool, 256> kMayLeadWhiteSpace = [] {
  std::array<bool, 256> table{};
  for (int b = '\t'; b <= '\r'; ++b) table[b] = true;
  table[' '] = table[0xC2] = table[0xE1] = table[0xE2] = table[0xE3] = true;
  return table;
}();
LIBLOOM_ALWAYS_INLINE inline bool may_lead_white_space(unsigned char b) {
  return kMayLeadWhiteSpace[b];
}

// Whether every character of the segment (not empty) is White_Space: the
// one definition of a white-space segment. Most segments are told by their
// first byte; the rest are decoded.
bool all_white_space(std::string_view segment);
LIBLOOM_ALWAYS_INLINE inline bool is_white_space_segment(std::string_view segment) {
  const auto first = static_cast<unsigned char>(segment[0]);
  if (!may_lead_white_space(first)) return false;
  if (segment.size() == 1) return first < 0x80;  // a lone lead byte is malformed, no space
  return all_white_space(segment);
}

class WhiteSpaceRuns {
 public:
  // The segmenter must cut text.
  WhiteSpaceRuns(std::string_view text, WordSegmenter segmenter)
      : text_(text), segmenter_(segmenter) {}

  // Returns the next segment (a whole run, if one starts here), or nothing
  // once the text is exhausted (and ever after).
  LIBLOOM_ALWAYS_INLINE std::optional<Segment> next() {
    // (One way out, built from plain offsets: a Segment passed on from
    // the segmenter made the result go through memory, which cost a search
    // a third of its speed.)
    size_t start, end;
    if (pending_end_ != 0) [[unlikely]] {
      start = pending_start_;
      end = std::exchange(pending_end_, 0);
    } else {
      const std::optional<Segment> segment = segmenter_.next();
      if (!segment) {
        run_ = false;
        return std::nullopt;
      }
      start = segment->offset;
      end = start + segment->text.size();
    }
    run_ = is_white_space_segment(std::string_view(text_.data() + start, end - start));
    // Most runs are one space before a word: the byte after it tells that
    // the run ends there, without cutting the next segment.
    if (run_ && end < text_.size() && may_lead_white_space(static_cast<unsigned char>(text_[end])))
        [[unlikely]] {
      end = run_end(end);
    }
    return Segment{start, std::string_view(text_.data() + start, end - start)};
  }

  // Whether the segment next() returned last is a run of white-space
  // segments.
  bool run() const { return run_; }

 private:
  // The end of the run of white-space segments that goes on at `end`,
  // keeping the segment after it, if cut, for the next call. (Plain
  // offsets rather than a Segment kept: the copies went through memory.)
  size_t run_end(size_t end) {
    while (const std::optional<Segment> segment = segmenter_.next()) {
      const size_t segment_end = segment->offset + segment->text.size();
      if (!is_white_space_segment(segment->text)) {
        pending_start_ = segment->offset;
        pending_end_ = segment_end;
        break;
      }
      end = segment_end;
      if (end == text_.size() || !may_lead_white_space(static_cast<unsigned char>(text_[end])))
        break;
    }
    return end;
  }

  std::string_view text_;
  WordSegmenter segmenter_;
  // The segment cut ahead by the last run, if pending_end_ is not 0.
  size_t pending_start_ = 0;
  size_t pending_end_ = 0;
  bool run_ = false;
};

}  // namespace libloom::engine

#endif  // LIBLOOM_ENGINE_WHITE_SPACE_RUNS_H_
