// The leftmost-longest selection of a text's matches, and the substitution
// of such matches, which keyword replacement makes of them (Substitution,
// the one place a replaced text is written, whatever it is written into).
//
//   LongestMatches<Sink> longest(sink);      // sink(const KeywordMatch&)
//   index.scan(text, longest, checkpoint);   // every match, in order
//   longest.finish();                        // hands out the last one
//
// Going through the matches by start (then end), at each start at or after
// the end of the match taken last, the longest match starting there is
// taken; a match starting inside a taken one is skipped. So "New" and
// "New York" over "I love New York" give only [7,15), and "ho ho" over
// "ho ho ho" gives [0,5) alone. The matches taken never overlap and come in
// text order.
#ifndef LIBLOOM_ENGINE_LONGEST_MATCHES_H_
#define LIBLOOM_ENGINE_LONGEST_MATCHES_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "engine/text_scan.h"

namespace libloom::engine {

template <class Sink>
class LongestMatches {
 public:
  explicit LongestMatches(Sink& sink) : sink_(sink) {}

  // Takes the next match of the full, ordered list.
  void operator()(const KeywordMatch& match) {
    if (chosen_ && match.start != chosen_->start) take();
    if (match.start < taken_end_) return;
    // Matches of one start come by ascending end: a later one is longer.
    chosen_ = match;
  }

  // Hands out the last match chosen; call once, after the last match.
  void finish() {
    if (chosen_) take();
  }

 private:
  void take() {
    taken_end_ = chosen_->end;
    sink_(*chosen_);
    chosen_.reset();
  }

  Sink& sink_;
  std::optional<KeywordMatch> chosen_;  // the longest so far at its start
  size_t taken_end_ = 0;                // matches starting before this are skipped
};

// Writes a text with matches replaced by the clean names that
// name_of(KeywordId) gives (a std::string_view, or a value that converts to
// one), and everything else copied unchanged, into `out`: anything with
// append(const char*, size_t), a std::string or a result buffer. Give it
// the matches, which must not overlap and must come in text order (for
// keyword replacement, the leftmost-longest ones), then call finish() once.
// Match offsets are segment boundaries, so the output is valid UTF-8
// whenever the text and the names are. It holds views of the text and
// references to name_of and out, which must outlive it.
//
//   Substitution substitute(text, name_of, out);
//   for_each_longest_match(text, substitute);
//   substitute.finish();
template <class Out, class NameOf>
class Substitution {
 public:
  Substitution(std::string_view text, NameOf& name_of, Out& out)
      : text_(text), name_of_(name_of), out_(out) {}

  void operator()(const KeywordMatch& match) {
    out_.append(text_.data() + copied_, match.start - copied_);
    const auto& name = name_of_(match.id);  // a temporary lives to the end of the scope
    const std::string_view view(name);
    out_.append(view.data(), view.size());
    copied_ = match.end;
  }

  // Copies the text after the last match.
  void finish() { out_.append(text_.data() + copied_, text_.size() - copied_); }

 private:
  std::string_view text_;
  NameOf& name_of_;
  Out& out_;
  size_t copied_ = 0;  // text before this offset has been dealt with
};

// The text with the matches that `scan(sink)` hands its sink replaced, as
// Substitution writes it.
template <class NameOf, class Scan>
std::string replace_matches(std::string_view text, NameOf&& name_of, Scan&& scan) {
  std::string out;
  // Enough for the usual case, clean names no longer than their occurrences.
  out.reserve(text.size());
  Substitution<std::string, std::remove_reference_t<NameOf>> substitute(text, name_of, out);
  scan(substitute);
  substitute.finish();
  return out;
}

}  // namespace libloom::engine

#endif  // LIBLOOM_ENGINE_LONGEST_MATCHES_H_
