// The one step that every search of texts takes for each text: the text
// searched, and what it gives (output_kind.h) written into a sink. A str, the
// strs of a list and the rows of an Arrow column all go through it, into
// Python objects (python_output.h) or Arrow buffers (arrow_output.h).
//
//   PythonOutput<OutputKind::kSpans> output;
//   write_output<Selection::kEvery, OutputKind::kSpans>(processor, processor.matcher(), text,
//                                                      ascii, output, checkpoint);
//
// What a sink of each kind offers (the sinks are template arguments, so a
// text and a match cost no dispatch):
//   names, spans     matches(): the std::vector<KeywordMatch> that the text's
//                    matches are appended to; then take(found): those matches,
//                    the end of matches(), spans in character positions.
//   replaced text    append(const char*, size_t): the replaced text, piece
//                    by piece (engine::Substitution).
//
// `scan` is processor.matcher() for one text, or a Matcher::Scanner of it
// for many in a row; the matcher must be linked (PyKeywordProcessor::link)
// when a Scanner is made. `byte_positions`: whether the byte offsets are the
// positions wanted, since the text is ASCII (its byte offsets are its
// character positions) or came as bytes (whose spans are byte offsets).
// Touches no Python object: runs without the interpreter lock. Calls
// checkpoint() as the search does (matcher.h) and every so many matches made
// into character positions; throws what it throws, and std::bad_alloc.
#ifndef LIBLOOM_LIB_TEXT_OUTPUT_H_
#define LIBLOOM_LIB_TEXT_OUTPUT_H_

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "engine/longest_matches.h"
#include "lib/char_positions.h"
#include "lib/output_kind.h"
#include "lib/py_keyword_processor.h"
#include "matcher.h"

namespace libloom {

// Calls visit(const KeywordMatch&) for the occurrences in `text` that the
// selection keeps, ordered by start and then end, in byte offsets.
template <PyKeywordProcessor::Selection selection, class Scan, class Visit, class Checkpoint>
void for_each_selected(Scan& scan, std::string_view text, Visit&& visit, Checkpoint&& checkpoint) {
  if constexpr (selection == PyKeywordProcessor::Selection::kEvery) {
    scan.for_each_match(text, visit, checkpoint);
  } else {
    scan.for_each_longest_match(text, visit, checkpoint);
  }
}

template <PyKeywordProcessor::Selection selection, OutputKind kind, class Scan, class Sink,
          class Checkpoint>
void write_output(const PyKeywordProcessor& processor, Scan& scan, std::string_view text,
                  bool byte_positions, Sink& sink, Checkpoint&& checkpoint) {
  if constexpr (kind == OutputKind::kReplacedText) {
    // What replace_keywords substitutes: the leftmost-longest matches.
    static_assert(selection == PyKeywordProcessor::Selection::kLongest);
    const KeywordStore& store = processor.store();
    const auto name_of = [&store](KeywordId id) { return store.name(id); };
    engine::Substitution<Sink, const decltype(name_of)> substitute(text, name_of, sink);
    scan.for_each_longest_match(text, substitute, checkpoint);
    substitute.finish();
  } else {
    std::vector<KeywordMatch>& matches = sink.matches();
    const size_t first = matches.size();
    for_each_selected<selection>(
        scan, text, [&](const KeywordMatch& match) { matches.push_back(match); }, checkpoint);
    const std::span<KeywordMatch> found = std::span(matches).subspan(first);
    if constexpr (kind == OutputKind::kSpans) {
      if (!byte_positions) to_character_positions(text, found, checkpoint);
    }
    sink.take(std::span<const KeywordMatch>(found));
  }
}

}  // namespace libloom

#endif  // LIBLOOM_LIB_TEXT_OUTPUT_H_
