// SegmentRules is how a processor cuts keywords and texts into segments, as
// its MatchOptions say: the characters given Word_Break=Other (BreakAt) and
// whether runs of white-space segments are one segment (WhiteSpaceRuns).
// Keywords and texts are cut by the same rules, so that a keyword matches
// the text it was cut from.
//
//   const SegmentRules rules(options);
//   WordSegmenter segmenter = rules.segmenter(text);
//   if (rules.white_space_runs()) WhiteSpaceRuns runs = rules.white_space_runs_of(text);
//
// Each SegmentTrie holds the rules its keywords were cut by (KeywordIndex
// gives its two tries the same), and a search of the trie cuts the text by
// them. The defaults are UAX #29's default word boundaries, white space
// compared exactly.
//
// A plain value; any number of threads may read one at once. What it hands
// out points into it: the rules must outlive it.
#ifndef LIBLOOM_ENGINE_SEGMENT_RULES_H_
#define LIBLOOM_ENGINE_SEGMENT_RULES_H_

#include <string_view>

#include "engine/break_at.h"
#include "engine/match_options.h"
#include "engine/segmenter.h"
#include "engine/white_space_runs.h"

namespace libloom::engine {

class SegmentRules {
 public:
  SegmentRules() = default;
  explicit SegmentRules(const MatchOptions& options)
      : break_at_(options.break_at), white_space_runs_(options.white_space == WhiteSpace::kAny) {}

  // The tailoring of Word_Break, or null when nothing is listed.
  const BreakAt* break_at() const { return break_at_.empty() ? nullptr : &break_at_; }

  // Whether each maximal run of white-space segments is one segment.
  bool white_space_runs() const { return white_space_runs_; }

  // Whether these are the default rules.
  bool is_default() const { return break_at_.empty() && !white_space_runs_; }

  // A segmenter of the text by the tailored Word_Break.
  WordSegmenter segmenter(std::string_view text) const { return WordSegmenter(text, break_at()); }

  // The text's segments with white-space runs joined (for the rules that
  // ask it: white_space_runs()).
  WhiteSpaceRuns white_space_runs_of(std::string_view text) const {
    return WhiteSpaceRuns(text, segmenter(text));
  }

  friend bool operator==(const SegmentRules&, const SegmentRules&) = default;

 private:
  BreakAt break_at_;
  bool white_space_runs_ = false;
};

}  // namespace libloom::engine

#endif  // LIBLOOM_ENGINE_SEGMENT_RULES_H_
