// BreakAt is the tailoring of Word_Break that MatchOptions::break_at asks
// for: each listed character is given Word_Break=Other in place of its own
// class (MidLetter, MidNum, MidNumLet or Single_Quote), so that rules WB6,
// WB7, WB7a to WB7c, WB11 and WB12 no longer join across it. WB4 still folds
// an Extend, Format or ZWJ after it into it, as after any Other.
//
//   const BreakAt break_at(U"'\u2019");
//   WordSegmenter segmenter(text, &break_at);   // "l'Italia": "l", "'", "Italia"
//
// This class is the one place where the tailored class of a character is
// decided; the segmenter's scanner and both SIMD windows ask it.
//
// A plain value; any number of threads may read one at once.
#ifndef LIBLOOM_ENGINE_BREAK_AT_H_
#define LIBLOOM_ENGINE_BREAK_AT_H_

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/unicode_tables.h"

namespace libloom::engine {

class BreakAt {
 public:
  // Lists nothing: every class is the character's own.
  BreakAt() = default;

  // Lists the characters, each of which may_break_at (match_options.h)
  // accepts; in any order, repeats allowed.
  explicit BreakAt(std::u32string_view characters) {
    for (const char32_t c : characters) {
      if (c < 64) {
        ascii_ |= uint64_t{1} << c;  // every ASCII character of the four classes is below 64
      } else {
        others_.push_back(c);
      }
    }
    std::sort(others_.begin(), others_.end());
    others_.erase(std::unique(others_.begin(), others_.end()), others_.end());
  }

  bool empty() const { return ascii_ == 0 && others_.empty(); }

  // The ASCII characters listed, as bit c for character c (all below 64).
  uint64_t ascii() const { return ascii_; }

  // Whether the ASCII byte b is listed.
  bool lists_ascii(unsigned char b) const { return b < 64 && (ascii_ >> b & 1) != 0; }

  // The class of c after the tailoring, given its own class `value`: only
  // the four classes that may be listed are looked up.
  unicode::WordBreak word_break(char32_t c, unicode::WordBreak value) const {
    using unicode::WordBreak;
    if (value != WordBreak::kMidLetter && value != WordBreak::kMidNum &&
        value != WordBreak::kMidNumLet && value != WordBreak::kSingleQuote) {
      return value;
    }
    return lists(c) ? WordBreak::kOther : value;
  }

  // Whether c is listed.
  bool lists(char32_t c) const {
    if (c < 64) return (ascii_ >> c & 1) != 0;
    return std::binary_search(others_.begin(), others_.end(), c);
  }

  friend bool operator==(const BreakAt&, const BreakAt&) = default;

 private:
  uint64_t ascii_ = 0;
  std::u32string others_;  // sorted, without repeats
};

}  // namespace libloom::engine

#endif  // LIBLOOM_ENGINE_BREAK_AT_H_
