// Keyword replacement: a copy of a text in which keyword occurrences are
// replaced by their clean names and everything else is copied unchanged.
//
//   std::string replaced = trie.replace_keywords(text);
//   // or over an extractor made over the text and set up by the caller
//   // (with a checkpoint, say):
//   std::string replaced = engine::replace_matches(std::move(extractor), text);
//
// The extractor reports nested and overlapping matches; replacement keeps a
// non-overlapping subset, leftmost-longest: going through the matches by
// start, at each start at or after the copy position it takes the longest
// match starting there, copies the text up to it, appends its clean name and
// moves the copy position to its end; a match starting before the copy
// position is skipped. So "New" and "New York" over "I love New York" give
// "I love " + clean("New York"), and "ho ho" over "ho ho ho" gives
// clean("ho ho") + " ho". Match offsets are segment boundaries, so the output
// is valid UTF-8 whenever the text is.
//
// Reads the trie and the text; keeps nothing of either.
#ifndef LIBLOOM_SHARED_REPLACE_H_
#define LIBLOOM_SHARED_REPLACE_H_

#include <optional>
#include <string>
#include <string_view>

#include "shared/keyword_extractor.h"
#include "shared/keyword_trie.h"

namespace libloom::engine {

// The text with the matches that `extractor`, made over the text, hands out
// replaced as above.
template <class KeyKind>
std::string replace_matches(KeywordExtractor<KeyKind> extractor, std::string_view text) {
  std::string out;
  // Enough for the usual case, clean names no longer than their occurrences.
  out.reserve(text.size());
  size_t copied = 0;  // text before this offset has been dealt with
  std::optional<KeywordMatch> chosen;  // the longest match so far at its start
  auto substitute = [&] {
    out.append(text, copied, chosen->start - copied);
    out.append(chosen->clean_name);
    copied = chosen->end;
    chosen.reset();
  };
  while (std::optional<KeywordMatch> match = extractor.next()) {
    if (chosen && match->start != chosen->start) substitute();
    if (match->start < copied) continue;
    // Matches of one start come by ascending end: a later one is longer.
    chosen = match;
  }
  if (chosen) substitute();
  out.append(text, copied);
  return out;
}

template <class KeyKind>
std::string replace_keywords(const KeywordProcessor<KeyKind>& trie, std::string_view text) {
  return replace_matches(trie.extract_keywords(text), text);
}

template <class KeyKind>
std::string KeywordProcessor<KeyKind>::replace_keywords(std::string_view text) const {
  return engine::replace_keywords(*this, text);
}

}  // namespace libloom::engine

#endif  // LIBLOOM_SHARED_REPLACE_H_
