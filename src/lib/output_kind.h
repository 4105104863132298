// What a search gives for each text it reads: one value names the output
// whatever the text came in (a str, a list of strs, an Arrow column) and
// whatever the output goes into (Python objects, Arrow buffers).
//
//   template <Selection selection, OutputKind kind> struct Extraction;
//   search_column<Selection::kLongest, OutputKind::kReplacedText>(...);
//
// The kind is a template argument everywhere it is used, so that each
// search is compiled for its output and chooses nothing per text or match.
// text_output.h writes each kind; python_output.h and arrow_output.h hold
// the two families of sinks it writes into.
#ifndef LIBLOOM_LIB_OUTPUT_KIND_H_
#define LIBLOOM_LIB_OUTPUT_KIND_H_

namespace libloom {

enum class OutputKind {
  kNames,         // the selected matches' clean names
  kSpans,         // (clean name, start, end), in character positions, end exclusive
  kReplacedText,  // the text, its leftmost-longest matches replaced by their clean names
};

}  // namespace libloom

#endif  // LIBLOOM_LIB_OUTPUT_KIND_H_
