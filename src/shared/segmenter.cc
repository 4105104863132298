#include "shared/segmenter.h"

#include "shared/utf8.h"

namespace libloom {
namespace {

using unicode::WordBreak;

struct Char {
  char32_t code_point;
  uint32_t length;  // in bytes
  WordBreak word_break;
};

// Decodes the character at pos (below the size of text); ASCII goes by table.
inline Char read_char(std::string_view text, size_t pos) {
  const auto b = static_cast<unsigned char>(text[pos]);
  if (b < 0x80) return {b, 1, segmenter_internal::kAsciiWordBreak[b]};
  const utf8::Decoded d = utf8::decode(text, pos);
  return {d.code_point, d.length, unicode::word_break(d.code_point)};
}

constexpr uint32_t bit(WordBreak wb) { return uint32_t{1} << static_cast<int>(wb); }

constexpr uint32_t kIgnorable = bit(WordBreak::kExtend) | bit(WordBreak::kFormat) |
                                bit(WordBreak::kZWJ);
constexpr uint32_t kLineBreak = bit(WordBreak::kCR) | bit(WordBreak::kLF) |
                                bit(WordBreak::kNewline);
constexpr uint32_t kAHLetter = bit(WordBreak::kALetter) | bit(WordBreak::kHebrewLetter);
constexpr uint32_t kMidNumLetQ = bit(WordBreak::kMidNumLet) | bit(WordBreak::kSingleQuote);
// What may stand between two letters (WB6, WB7) or two numbers (WB11, WB12).
constexpr uint32_t kMidLetterOrQ = bit(WordBreak::kMidLetter) | kMidNumLetQ;
constexpr uint32_t kMidNumOrQ = bit(WordBreak::kMidNum) | kMidNumLetQ;
// What joins an ExtendNumLet on either side (WB13a, WB13b).
constexpr uint32_t kJoinsExtendNumLet = kAHLetter | bit(WordBreak::kNumeric) |
                                        bit(WordBreak::kKatakana) |
                                        bit(WordBreak::kExtendNumLet);

constexpr bool in(WordBreak wb, uint32_t set) { return (bit(wb) & set) != 0; }

// Where the scan of one segment stands. Classes are those of the sequence that
// rule WB4 leaves: each Extend, Format or ZWJ folded into what precedes it.
struct ScanState {
  WordBreak prev;         // class of the last character kept by WB4
  WordBreak before_prev;  // the kept character before it, for WB7, WB7c, WB11
  WordBreak last;         // class of the very last character, for WB3c, WB3d
  bool odd_regional_indicators;  // prev ends an odd run of them (WB15, WB16)
};

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  // The end of the segment, given the state after the characters before pos.
  size_t segment_end(size_t pos, ScanState state) const {
    while (pos < text_.size()) {
      const Char c = read_char(text_, pos);
      const WordBreak cur = c.word_break;
      if (in(cur, kLineBreak)) return pos;  // WB3a, WB3b
      if (in(cur, kIgnorable)) {            // WB4 (never after sot or a line break here)
        state.last = cur;
        pos += c.length;
        continue;
      }
      const bool joined =
          (state.last == WordBreak::kZWJ && unicode::is_extended_pictographic(c.code_point)) ||  // WB3c
          (state.last == WordBreak::kWSegSpace && cur == WordBreak::kWSegSpace) ||  // WB3d
          joins(state, cur, pos + c.length);
      if (!joined) return pos;
      state.odd_regional_indicators =
          cur == WordBreak::kRegionalIndicator && !state.odd_regional_indicators;
      state.before_prev = state.prev;
      state.prev = cur;
      state.last = cur;
      pos += c.length;
    }
    return text_.size();
  }

 private:
  // Whether a character of class cur that is kept by WB4 joins what precedes
  // it, by rules WB5 to WB999; after is where the character after it starts.
  bool joins(const ScanState& state, WordBreak cur, size_t after) const {
    switch (state.prev) {
      case WordBreak::kALetter:
      case WordBreak::kHebrewLetter:
        if (in(cur, kAHLetter | bit(WordBreak::kNumeric) | bit(WordBreak::kExtendNumLet))) {
          return true;  // WB5, WB9, WB13a
        }
        if (in(cur, kMidLetterOrQ) && in(next_kept(after), kAHLetter)) return true;  // WB6
        if (state.prev == WordBreak::kHebrewLetter) {
          if (cur == WordBreak::kSingleQuote) return true;  // WB7a
          if (cur == WordBreak::kDoubleQuote && next_kept(after) == WordBreak::kHebrewLetter) {
            return true;  // WB7b
          }
        }
        return false;
      case WordBreak::kNumeric:
        if (in(cur, kAHLetter | bit(WordBreak::kNumeric) | bit(WordBreak::kExtendNumLet))) {
          return true;  // WB8, WB10, WB13a
        }
        return in(cur, kMidNumOrQ) && next_kept(after) == WordBreak::kNumeric;  // WB12
      case WordBreak::kKatakana:
        return cur == WordBreak::kKatakana || cur == WordBreak::kExtendNumLet;  // WB13, WB13a
      case WordBreak::kExtendNumLet:
        return in(cur, kJoinsExtendNumLet);  // WB13a, WB13b
      case WordBreak::kRegionalIndicator:
        return cur == WordBreak::kRegionalIndicator && state.odd_regional_indicators;  // WB15, WB16
      case WordBreak::kMidLetter:
      case WordBreak::kMidNumLet:
      case WordBreak::kSingleQuote:
      case WordBreak::kMidNum:
      case WordBreak::kDoubleQuote:
        // WB7, WB7c, WB11: the look-ahead of WB6, WB7b or WB12 joined the
        // middle character, so the character it saw joins too.
        if (in(state.before_prev, kAHLetter) && in(state.prev, kMidLetterOrQ) &&
            in(cur, kAHLetter)) {
          return true;
        }
        if (state.before_prev == WordBreak::kHebrewLetter &&
            state.prev == WordBreak::kDoubleQuote && cur == WordBreak::kHebrewLetter) {
          return true;
        }
        return state.before_prev == WordBreak::kNumeric && in(state.prev, kMidNumOrQ) &&
               cur == WordBreak::kNumeric;
      default:
        return false;  // WB999
    }
  }

  // The class of the first character from pos on that WB4 keeps, or kOther
  // at the end of the text.
  WordBreak next_kept(size_t pos) const {
    while (pos < text_.size()) {
      const Char c = read_char(text_, pos);
      if (!in(c.word_break, kIgnorable)) return c.word_break;
      pos += c.length;
    }
    return WordBreak::kOther;
  }

  std::string_view text_;
};

}  // namespace

size_t WordSegmenter::general_segment_end(size_t start) const {
  const Char first = read_char(text_, start);
  const size_t pos = start + first.length;
  switch (first.word_break) {
    case WordBreak::kCR:
      return pos < text_.size() && text_[pos] == '\n' ? pos + 1 : pos;  // WB3
    case WordBreak::kLF:
    case WordBreak::kNewline:
      return pos;  // WB3a
    default:
      break;
  }
  // A segment never starts after a character it could join, so the rules see
  // nothing before its first character.
  const ScanState state{first.word_break, WordBreak::kOther, first.word_break,
                        first.word_break == WordBreak::kRegionalIndicator};
  return Scanner(text_).segment_end(pos, state);
}

size_t WordSegmenter::segment_end_after_ascii(size_t pos, WordBreak last) const {
  // Only the last class matters: the ASCII fast path stops before any
  // character whose joining would look further back.
  const ScanState state{last, WordBreak::kOther, last, false};
  return Scanner(text_).segment_end(pos, state);
}

}  // namespace libloom
