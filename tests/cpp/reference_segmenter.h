// Test helpers for the segmenter: a reference that reads the rules of UAX #29
// literally, over any lookup of Word_Break (the default one, or one that a
// tailoring changes), and a peer that turns the SIMD windows off.
//
//   std::vector<size_t> expected = testing::reference_boundaries(text);
//   WordSegmenter scanner = WordSegmenterTestPeer::without_simd(text);
//
// No state; the boundaries are byte offsets inside the text (neither 0 nor
// its size).
#ifndef LIBLOOM_TESTS_CPP_REFERENCE_SEGMENTER_H_
#define LIBLOOM_TESTS_CPP_REFERENCE_SEGMENTER_H_

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "engine/segmenter.h"
#include "engine/unicode_tables.h"
#include "engine/utf8.h"

namespace libloom {

class WordSegmenterTestPeer {
 public:
  // A segmenter that cuts everything by its rule scanner, as it does wherever
  // the SIMD windows cannot decide (and always in builds without SSE2).
  static WordSegmenter without_simd(std::string_view text,
                                    const engine::BreakAt* break_at = nullptr) {
    WordSegmenter segmenter(text, break_at);
    segmenter.use_simd_ = false;
    return segmenter;
  }
};

namespace testing {

using unicode::WordBreak;
using WordBreakOf = std::function<WordBreak(char32_t)>;

// A reference that applies the rules of UAX #29 literally to each position on
// its own, looking around it as far as the rules say, with each character's
// class given by word_break_of. Slow and independent of the segmenter's
// forward scan, so the two check each other.
inline std::vector<size_t> reference_boundaries(std::string_view text,
                                                WordBreakOf word_break_of = unicode::word_break) {
  std::vector<char32_t> cps;
  std::vector<WordBreak> cls;
  std::vector<size_t> offsets;
  for (size_t pos = 0; pos < text.size();) {
    const utf8::Decoded d = utf8::decode(text, pos);
    cps.push_back(d.code_point);
    cls.push_back(word_break_of(d.code_point));
    offsets.push_back(pos);
    pos += d.length;
  }
  const auto is = [](WordBreak wb, std::initializer_list<WordBreak> set) {
    for (WordBreak s : set)
      if (wb == s) return true;
    return false;
  };
  const auto ignorable = [&](size_t i) {
    return is(cls[i], {WordBreak::kExtend, WordBreak::kFormat, WordBreak::kZWJ});
  };
  const auto line_break = [&](size_t i) {
    return is(cls[i], {WordBreak::kCR, WordBreak::kLF, WordBreak::kNewline});
  };
  // The index of the character that WB4 folds index i into, going left.
  const auto kept_at_or_before = [&](size_t i) {
    while (i > 0 && ignorable(i) && !line_break(i - 1)) --i;
    return i;
  };
  const size_t n = cls.size();
  const auto kept_after = [&](size_t i) {  // first index > i that WB4 keeps, or n
    for (++i; i < n && ignorable(i); ++i) {
    }
    return i;
  };
  const WordBreak none = WordBreak::kOther;
  std::vector<size_t> out;
  for (size_t k = 1; k < n; ++k) {
    const WordBreak l = cls[k - 1], r = cls[k];
    bool brk;
    if (l == WordBreak::kCR && r == WordBreak::kLF)
      brk = false;  // WB3
    else if (line_break(k - 1) || line_break(k))
      brk = true;  // WB3a, WB3b
    else if (l == WordBreak::kZWJ && unicode::is_extended_pictographic(cps[k]))
      brk = false;  // WB3c
    else if (l == WordBreak::kWSegSpace && r == WordBreak::kWSegSpace)
      brk = false;  // WB3d
    else if (ignorable(k))
      brk = false;  // WB4
    else {
      const size_t p = kept_at_or_before(k - 1);
      const WordBreak prev = cls[p];
      const WordBreak prev2 = p > 0 ? cls[kept_at_or_before(p - 1)] : none;
      const size_t nx = kept_after(k);
      const WordBreak next = nx < n ? cls[nx] : none;
      const auto ah = [&](WordBreak wb) {
        return is(wb, {WordBreak::kALetter, WordBreak::kHebrewLetter});
      };
      const auto midlq = [&](WordBreak wb) {
        return is(wb, {WordBreak::kMidLetter, WordBreak::kMidNumLet, WordBreak::kSingleQuote});
      };
      const auto midnq = [&](WordBreak wb) {
        return is(wb, {WordBreak::kMidNum, WordBreak::kMidNumLet, WordBreak::kSingleQuote});
      };
      const WordBreak hl = WordBreak::kHebrewLetter, num = WordBreak::kNumeric,
                      kat = WordBreak::kKatakana, enl = WordBreak::kExtendNumLet;
      size_t ri_run = 0;  // kept regional indicators ending at p
      for (size_t q = p; cls[q] == WordBreak::kRegionalIndicator; q = kept_at_or_before(q - 1)) {
        ++ri_run;
        if (q == 0) break;
      }
      const bool join = (ah(prev) && ah(r)) ||                                          // WB5
                        (ah(prev) && midlq(r) && ah(next)) ||                           // WB6
                        (ah(prev2) && midlq(prev) && ah(r)) ||                          // WB7
                        (prev == hl && r == WordBreak::kSingleQuote) ||                 // WB7a
                        (prev == hl && r == WordBreak::kDoubleQuote && next == hl) ||   // WB7b
                        (prev2 == hl && prev == WordBreak::kDoubleQuote && r == hl) ||  // WB7c
                        (prev == num && r == num) || (ah(prev) && r == num) ||          // WB8, WB9
                        (prev == num && ah(r)) ||                                       // WB10
                        (prev2 == num && midnq(prev) && r == num) ||                    // WB11
                        (prev == num && midnq(r) && next == num) ||                     // WB12
                        (prev == kat && r == kat) ||                                    // WB13
                        ((ah(prev) || is(prev, {num, kat, enl})) && r == enl) ||        // WB13a
                        (prev == enl && (ah(r) || is(r, {num, kat}))) ||                // WB13b
                        (r == WordBreak::kRegionalIndicator && ri_run % 2 == 1);  // WB15, WB16
      brk = !join;
    }
    if (brk) out.push_back(offsets[k]);
  }
  return out;
}

}  // namespace testing
}  // namespace libloom

#endif  // LIBLOOM_TESTS_CPP_REFERENCE_SEGMENTER_H_
