// KeywordCutter cuts a keyword into its UAX #29 word segments, exactly as
// WordSegmenter does, but faster for the keywords most lists hold: ASCII
// letters, digits and underscores separated by spaces.
//
//   KeywordCutter cutter("New York");
//   while (std::optional<Segment> segment = cutter.next()) ...   // "New", " ", "York"
//
// Why: WordSegmenter is built for long texts (it classifies 64-byte windows
// at a time), and for a keyword of a dozen bytes that setup is most of the
// cost of inserting it. Over the alphabet [A-Za-z0-9_ ] the rules reduce to
// maximal runs: letters, digits and '_' (ALetter, Numeric, ExtendNumLet) all
// join one another (WB5, WB8 to WB10, WB13a, WB13b), spaces join spaces
// (WB3d), and nothing joins a word byte to a space (WB999). Any other byte
// hands the whole keyword to WordSegmenter.
//
// It cuts by the processor's SegmentRules: the bytes of the fast path are of
// no class that BreakAt tailors, and under WhiteSpace::kAny a run of spaces
// is already one segment there; other keywords go through the rules'
// segmenter, and WhiteSpaceRuns if they ask for it. key_text() gives what a
// segment is keyed by.
//
// Holds a view of the keyword and of the rules, which must outlive it.
// Cheap to copy.
#ifndef LIBLOOM_ENGINE_KEYWORD_CUTTER_H_
#define LIBLOOM_ENGINE_KEYWORD_CUTTER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/always_inline.h"
#include "engine/segment_rules.h"
#include "engine/segmenter.h"
#include "engine/white_space_runs.h"

namespace libloom::engine {

class KeywordCutter {
 public:
  // By the default rules.
  explicit KeywordCutter(std::string_view keyword) : KeywordCutter(keyword, kDefaultRules) {}
  KeywordCutter(std::string_view keyword, const SegmentRules& rules)
      : keyword_(keyword),
        simple_(is_simple(keyword)),
        white_space_runs_(rules.white_space_runs()),
        segmenter_(rules.segmenter(simple_ ? std::string_view() : keyword)),
        runs_(rules.white_space_runs_of(simple_ || !white_space_runs_ ? std::string_view()
                                                                      : keyword)) {}

  // Returns the next segment, or nothing once the keyword is exhausted (and ever after).
  LIBLOOM_ALWAYS_INLINE std::optional<Segment> next() {
    if (!simple_) return white_space_runs_ ? runs_.next() : segmenter_.next();
    if (pos_ >= keyword_.size()) return std::nullopt;
    const size_t start = pos_;
    const uint8_t kind = kKinds[static_cast<unsigned char>(keyword_[start])];
    while (++pos_ < keyword_.size() && kKinds[static_cast<unsigned char>(keyword_[pos_])] == kind) {
    }
    space_run_ = white_space_runs_ && kind == kSpace;
    return Segment{start, keyword_.substr(start, pos_ - start)};
  }

  // What the segment that next() returned last is keyed by: the segment
  // itself, or kWhiteSpaceRunKey for a run of white space under the rules.
  LIBLOOM_ALWAYS_INLINE std::string_view key_text(const Segment& segment) const {
    const bool run = simple_ ? space_run_ : white_space_runs_ && runs_.run();
    return run ? kWhiteSpaceRunKey : segment.text;
  }

 private:
  static constexpr uint8_t kOther = 0, kWord = 1, kSpace = 2;
  static constexpr std::array<uint8_t, 256> kKinds = [] {
    std::array<uint8_t, 256> kinds{};
    for (int c = 'a'; c <= 'z'; ++c) kinds[c] = kWord;
    for (int c = 'A'; c <= 'Z'; ++c) kinds[c] = kWord;
    for (int c = '0'; c <= '9'; ++c) kinds[c] = kWord;
    kinds['_'] = kWord;
    kinds[' '] = kSpace;
    return kinds;
  }();

  static inline const SegmentRules kDefaultRules{};

  static bool is_simple(std::string_view keyword) {
    for (char c : keyword) {
      if (kKinds[static_cast<unsigned char>(c)] == kOther) return false;
    }
    return true;
  }

  std::string_view keyword_;
  bool simple_;
  size_t pos_ = 0;
  bool white_space_runs_;
  bool space_run_ = false;  // the fast path's last segment is a run, under the rules
  WordSegmenter segmenter_;  // the other keywords, without white-space runs
  WhiteSpaceRuns runs_;       // and with them
};

}  // namespace libloom::engine

#endif  // LIBLOOM_ENGINE_KEYWORD_CUTTER_H_
