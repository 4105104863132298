// NaiveMatcher is the engine's reference: a deliberately simple matcher that
// tries every keyword at every segment of a text and compares segment
// sequences whole (bytes, folded forms or normalized forms written out in
// full). It is slow and
// obviously right, so the engine tests and the fuzzers check the engine
// against it.
//
// Given MatchOptions, it cuts by their definitions rather than by the
// engine's segmenter: the reference segmenter (reference_segmenter.h) over
// Word_Break with each break_at character made Other, then, under
// WhiteSpace::kAny, each maximal run of segments of White_Space characters
// joined into one, whose key is the same for every run.
//
//   naive::NaiveMatcher naive(/*fold=*/true);
//   naive.add("New York", "NYC");
//   std::vector<naive::Found> found = naive.extract(text);
//   std::string replaced = naive.replace(text);
//   std::optional<std::string> clean_name = naive.get("NEW YORK");
//
// Copies what it is given; no lifetime rules. Not thread safe.
#ifndef LIBLOOM_TESTS_CPP_NAIVE_MATCHER_H_
#define LIBLOOM_TESTS_CPP_NAIVE_MATCHER_H_

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "case_insensitive/case_folding.h"
#include "engine/decomposition.h"
#include "engine/match_options.h"
#include "engine/segmenter.h"
#include "engine/unicode_tables.h"
#include "engine/utf8.h"
#include "found.h"
#include "reference_segmenter.h"

namespace libloom::naive {

using testing::Found;

inline std::vector<Segment> segments_of(std::string_view text) {
  std::vector<Segment> out;
  WordSegmenter segmenter(text);
  while (std::optional<Segment> segment = segmenter.next()) out.push_back(*segment);
  return out;
}

// The full case folding of the text, code point by code point.
inline std::u32string folded(std::string_view text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    const utf8::Decoded decoded = utf8::decode(text, i);
    i += decoded.length;
    char32_t buffer[3];
    out.append(buffer, case_insensitive::full_case_fold(decoded.code_point, buffer));
  }
  return out;
}

// A segment as the matcher compares it.
inline std::u32string comparable(std::string_view segment, bool fold) {
  if (fold) return folded(segment);
  return std::u32string(segment.begin(), segment.end());  // bytes, one per element
}

// Normalization as UAX #15 states it, over code points: every code point
// replaced by its full decomposition, then any two adjacent marks whose
// classes are out of order swapped, until none are. (A malformed byte is
// the lone surrogate utf8::decode gives it: no decomposition, class 0.)
inline std::u32string decomposed(const std::u32string& text, unicode::Form form) {
  std::u32string out;
  for (const char32_t c : text) {
    char32_t parts[unicode::kMaxDecompositionLength];
    out.append(parts, unicode::decompose(c, form, parts));
  }
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (size_t i = 1; i < out.size(); ++i) {
      const uint8_t before = unicode::combining_class(out[i - 1]);
      const uint8_t after = unicode::combining_class(out[i]);
      if (after != 0 && before > after) {
        std::swap(out[i - 1], out[i]);
        swapped = true;
      }
    }
  }
  return out;
}
inline std::u32string folded(const std::u32string& text) {
  std::u32string out;
  for (const char32_t c : text) {
    char32_t buffer[3];
    out.append(buffer, case_insensitive::full_case_fold(c, buffer));
  }
  return out;
}
inline std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    const utf8::Decoded decoded = utf8::decode(text, i);
    out.push_back(decoded.code_point);
    i += decoded.length;
  }
  return out;
}

// A segment as the matcher compares it under the options: its bytes, its
// folding, or the normalized forms of Unicode's definitions (canonical or
// compatibility equivalence; D145 and D146, the caseless matches).
inline std::u32string comparable(std::string_view segment, const MatchOptions& options) {
  using engine::Normalization;
  using unicode::Form;
  if (options.normalize == Normalization::kNone) return comparable(segment, !options.case_sensitive);
  const Form form = options.normalize == Normalization::kNFC ? Form::kCanonical
                                                             : Form::kCompatibility;
  const std::u32string text = code_points(segment);
  if (options.case_sensitive) return decomposed(text, form);
  if (form == Form::kCanonical)
    return decomposed(folded(decomposed(text, Form::kCanonical)), Form::kCanonical);
  return decomposed(
      folded(decomposed(folded(decomposed(text, Form::kCanonical)), Form::kCompatibility)),
      Form::kCompatibility);
}

// Whether every character of the segment is White_Space.
inline bool all_white_space(std::string_view segment) {
  for (size_t i = 0; i < segment.size();) {
    const utf8::Decoded decoded = utf8::decode(segment, i);
    if (!unicode::is_white_space(decoded.code_point)) return false;
    i += decoded.length;
  }
  return true;
}

// The segments of the text by the definitions of the options, each with
// its key; every white-space run has the same key, one no segment has.
inline std::vector<std::pair<Segment, std::u32string>> keyed_segments(
    std::string_view text, const MatchOptions& options,
    const std::function<std::u32string(std::string_view)>& comparable) {
  const std::u32string& listed = options.break_at;
  std::vector<size_t> cuts = testing::reference_boundaries(text, [&](char32_t c) {
    return listed.find(c) != std::u32string::npos ? unicode::WordBreak::kOther
                                                  : unicode::word_break(c);
  });
  cuts.insert(cuts.begin(), 0);
  cuts.push_back(text.size());
  const std::u32string run_key(1, char32_t{0x110000});
  std::vector<std::pair<Segment, std::u32string>> out;
  for (size_t i = 0; i + 1 < cuts.size() && !text.empty(); ++i) {
    const Segment segment{cuts[i], text.substr(cuts[i], cuts[i + 1] - cuts[i])};
    if (options.white_space == engine::WhiteSpace::kAny && all_white_space(segment.text)) {
      if (!out.empty() && out.back().second == run_key) {
        Segment& run = out.back().first;
        run.text = text.substr(run.offset, segment.offset + segment.text.size() - run.offset);
      } else {
        out.emplace_back(segment, run_key);
      }
      continue;
    }
    out.emplace_back(segment, comparable(segment.text));
  }
  return out;
}

class NaiveMatcher {
 public:
  // fold: compare folded forms (the case-insensitive mode) instead of bytes.
  explicit NaiveMatcher(bool fold)
      : comparable_([fold](std::string_view segment) { return comparable(segment, fold); }) {}
  // Cuts and compares segments as a matcher of these options does.
  explicit NaiveMatcher(const MatchOptions& options)
      : comparable_([options](std::string_view segment) { return comparable(segment, options); }),
        options_(options) {}
  // Cuts by the definitions of the options; fold decides the case mode
  // (options.case_sensitive is ignored).
  NaiveMatcher(bool fold, MatchOptions options) : NaiveMatcher(with_case(options, fold)) {}

  // Adds the keyword, or gives a keyword already added its new clean name.
  void add(const std::string& keyword, const std::string& clean_name) {
    const std::vector<std::u32string> key = key_of(keyword);
    clean_names_[key] = clean_name;
  }

  // Removes the keyword whose segments equal those of `keyword`; whether
  // one was held.
  bool remove(std::string_view keyword) {
    const std::vector<std::u32string> key = key_of(keyword);
    return clean_names_.erase(key) != 0;
  }

  // The number of distinct keywords held.
  size_t size() const { return clean_names_.size(); }

  // Every occurrence, ordered by start and then end.
  std::vector<Found> extract(std::string_view text) const {
    std::vector<Segment> segments;
    std::vector<std::u32string> keys;
    cut(text, segments, keys);
    std::vector<Found> out;
    for (size_t start = 0; start < keys.size(); ++start) {
      for (const auto& [key, clean_name] : clean_names_) {
        if (key.empty() || start + key.size() > keys.size()) continue;
        if (!std::equal(key.begin(), key.end(), keys.begin() + static_cast<long>(start))) continue;
        const Segment& last = segments[start + key.size() - 1];
        out.push_back({clean_name, segments[start].offset, last.offset + last.text.size()});
      }
    }
    std::stable_sort(out.begin(), out.end());
    return out;
  }

  // The occurrences that replacement substitutes: leftmost first, the
  // longest of those starting there; occurrences starting inside a taken
  // one are skipped.
  std::vector<Found> extract_longest(std::string_view text) const {
    const std::vector<Found> found = extract(text);
    std::vector<Found> out;
    size_t taken_end = 0;
    for (size_t i = 0; i < found.size(); ++i) {
      if (found[i].start < taken_end) continue;
      size_t longest = i;
      while (longest + 1 < found.size() && found[longest + 1].start == found[i].start) ++longest;
      out.push_back(found[longest]);
      taken_end = found[longest].end;
      i = longest;
    }
    return out;
  }

  // The text with the longest occurrences replaced by their clean names.
  std::string replace(std::string_view text) const {
    std::string out;
    size_t copied = 0;
    for (const Found& f : extract_longest(text)) {
      out.append(text.substr(copied, f.start - copied)).append(f.clean_name);
      copied = f.end;
    }
    return out.append(text.substr(copied));
  }

  // The clean name of the keyword whose segments equal those of `keyword`.
  std::optional<std::string> get(std::string_view keyword) const {
    const std::vector<std::u32string> key = key_of(keyword);
    const auto it = clean_names_.find(key);
    if (it == clean_names_.end()) return std::nullopt;
    return it->second;
  }

 private:
  void cut(std::string_view text, std::vector<Segment>& segments,
           std::vector<std::u32string>& keys) const {
    if (!options_) {
      segments = segments_of(text);
      for (const Segment& s : segments) keys.push_back(comparable_(s.text));
      return;
    }
    for (auto& [segment, key] : keyed_segments(text, *options_, comparable_)) {
      segments.push_back(segment);
      keys.push_back(std::move(key));
    }
  }
  std::vector<std::u32string> key_of(std::string_view keyword) const {
    std::vector<Segment> segments;
    std::vector<std::u32string> keys;
    cut(keyword, segments, keys);
    return keys;
  }

  static MatchOptions with_case(MatchOptions options, bool fold) {
    options.case_sensitive = !fold;
    return options;
  }

  std::function<std::u32string(std::string_view)> comparable_;
  std::optional<MatchOptions> options_;  // cut by the engine's segmenter without
  std::map<std::vector<std::u32string>, std::string> clean_names_;
};

}  // namespace libloom::naive

#endif  // LIBLOOM_TESTS_CPP_NAIVE_MATCHER_H_
