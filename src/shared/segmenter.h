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
//
// next() is the hottest code of the engine, so the common ASCII cases (a run
// of letters, digits and underscores; a run of spaces; a lone punctuation
// byte; a line break) are cut inline from a byte-class table without decoding.
// Everything else, and every ASCII case whose boundary depends on what
// follows (a non-ASCII byte, or a '.', ',', ':', ';' or '\'' after a word),
// goes to the general rule machine in segmenter.cc.
#ifndef LIBLOOM_SHARED_SEGMENTER_H_
#define LIBLOOM_SHARED_SEGMENTER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "shared/unicode_tables.h"

namespace libloom {

struct Segment {
  size_t offset;          // byte offset of the segment's first byte in the text
  std::string_view text;  // the segment's bytes, a view into the text
};

namespace segmenter_internal {

using unicode::WordBreak;

// Word_Break of every ASCII byte (WordBreakProperty.txt). ASCII holds no
// Extend, Format, ZWJ or Extended_Pictographic character.
inline constexpr std::array<WordBreak, 128> kAsciiWordBreak = [] {
  std::array<WordBreak, 128> table{};  // kOther
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = WordBreak::kALetter;
  for (int c = 'a'; c <= 'z'; ++c) table[c] = WordBreak::kALetter;
  for (int c = '0'; c <= '9'; ++c) table[c] = WordBreak::kNumeric;
  table['_'] = WordBreak::kExtendNumLet;
  table['\r'] = WordBreak::kCR;
  table['\n'] = WordBreak::kLF;
  table['\v'] = WordBreak::kNewline;
  table['\f'] = WordBreak::kNewline;
  table[' '] = WordBreak::kWSegSpace;
  table['"'] = WordBreak::kDoubleQuote;
  table['\''] = WordBreak::kSingleQuote;
  table['.'] = WordBreak::kMidNumLet;
  table[':'] = WordBreak::kMidLetter;
  table[','] = WordBreak::kMidNum;
  table[';'] = WordBreak::kMidNum;
  return table;
}();

// What an ASCII byte means to the inline fast path. The order matters: every
// role from kSpace on ends a run of word bytes with a boundary.
enum class AsciiRole : uint8_t {
  kWord,     // ALetter, Numeric, ExtendNumLet: any two of them join (WB5,
             // WB8-WB10, WB13a, WB13b)
  kMid,      // MidLetter, MidNum, MidNumLet, Single_Quote: whether it joins a
             // word depends on what follows (WB6, WB7, WB11, WB12)
  kSpace,    // U+0020, which joins only other WSegSpace (WB3d)
  kLone,     // Other and Double_Quote: a segment of its own unless an Extend,
             // Format or ZWJ follows (WB4)
  kNewline,  // LF, VT, FF: always a segment of its own (WB3a, WB3b)
  kCR,       // a segment of its own, or with the LF after it (WB3)
};

inline constexpr std::array<AsciiRole, 128> kAsciiRole = [] {
  std::array<AsciiRole, 128> table{};
  for (int c = 0; c < 128; ++c) {
    switch (kAsciiWordBreak[c]) {
      case WordBreak::kALetter:
      case WordBreak::kNumeric:
      case WordBreak::kExtendNumLet: table[c] = AsciiRole::kWord; break;
      case WordBreak::kMidLetter:
      case WordBreak::kMidNum:
      case WordBreak::kMidNumLet:
      case WordBreak::kSingleQuote: table[c] = AsciiRole::kMid; break;
      case WordBreak::kWSegSpace: table[c] = AsciiRole::kSpace; break;
      case WordBreak::kLF:
      case WordBreak::kNewline: table[c] = AsciiRole::kNewline; break;
      case WordBreak::kCR: table[c] = AsciiRole::kCR; break;
      default: table[c] = AsciiRole::kLone; break;
    }
  }
  return table;
}();

}  // namespace segmenter_internal

class WordSegmenter {
 public:
  explicit WordSegmenter(std::string_view text) : text_(text) {}

  // Returns the next segment, or nothing once the text is exhausted (and ever after).
  std::optional<Segment> next() {
    if (pos_ >= text_.size()) return std::nullopt;
    const size_t start = pos_;
    pos_ = segment_end(start);
    return Segment{start, std::string_view(text_.data() + start, pos_ - start)};
  }

 private:
  using WordBreak = unicode::WordBreak;

  // The end of the segment that starts at start (a boundary below the size).
  size_t segment_end(size_t start) const;

  // The end of the segment that starts at start, by the general rules.
  size_t general_segment_end(size_t start) const;

  // The end of the segment whose bytes before pos are all ASCII and joined,
  // the last of them of class last; pos is below the size.
  size_t segment_end_after_ascii(size_t pos, WordBreak last) const;

  const unsigned char* bytes() const {
    return reinterpret_cast<const unsigned char*>(text_.data());
  }

  std::string_view text_;
  size_t pos_ = 0;  // where the next segment starts
};

inline size_t WordSegmenter::segment_end(size_t start) const {
  using segmenter_internal::AsciiRole;
  using segmenter_internal::kAsciiRole;
  using segmenter_internal::kAsciiWordBreak;
  const unsigned char* s = bytes();
  const size_t size = text_.size();
  const unsigned char first = s[start];
  if (first >= 0x80) return general_segment_end(start);
  size_t i = start + 1;
  switch (kAsciiRole[first]) {
    case AsciiRole::kWord:
      while (i < size && s[i] < 0x80 && kAsciiRole[s[i]] == AsciiRole::kWord) ++i;
      if (i == size || (s[i] < 0x80 && kAsciiRole[s[i]] >= AsciiRole::kSpace)) return i;
      return segment_end_after_ascii(i, kAsciiWordBreak[s[i - 1]]);
    case AsciiRole::kSpace:
      while (i < size && s[i] == ' ') ++i;
      if (i == size || s[i] < 0x80) return i;
      return segment_end_after_ascii(i, WordBreak::kWSegSpace);
    case AsciiRole::kMid:
    case AsciiRole::kLone:
      // Nothing ASCII joins a lone byte at the start of a segment: the rules
      // that join a Mid byte to what follows need a word before it.
      if (i == size || s[i] < 0x80) return i;
      return segment_end_after_ascii(i, kAsciiWordBreak[first]);
    case AsciiRole::kNewline:
      return i;
    case AsciiRole::kCR:
      return i < size && s[i] == '\n' ? i + 1 : i;
  }
  return i;
}

}  // namespace libloom

#endif  // LIBLOOM_SHARED_SEGMENTER_H_
