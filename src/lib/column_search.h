// The search of a whole Arrow column of strings: every row's matches
// written straight into the buffers of a result column, with no Python
// object per row or per match, on as many threads as asked.
//
//   std::shared_ptr<arrow::ResultColumn> result =
//       search_column<Selection::kEvery, OutputKind::kNames>(processor, borrow, column,
//                                                            /*threads=*/2);
//
// Runs without the interpreter lock from start to end, under the call's
// shared borrow (see binding/unlocked.h): the automaton is linked first if
// an addition left it unlinked, then each chunk's rows are split into
// contiguous ranges, one per thread, the calling thread taking the first.
// Each range writes its own buffers, which are joined in row order, so the
// result is the same for any number of threads. In the main thread, signal
// handlers run every so often (Ctrl-C): an exception from one stops every
// thread, and the call fails with it once they have all ended. A row that
// is not valid UTF-8 fails the call with ValueError naming it (the first
// such row, whatever the threads). Needs the interpreter lock; throws
// binding::PythonError.
#ifndef LIBLOOM_LIB_COLUMN_SEARCH_H_
#define LIBLOOM_LIB_COLUMN_SEARCH_H_

#include <cstddef>
#include <memory>

#include "lib/arrow/result_column.h"
#include "lib/arrow/string_column.h"
#include "lib/binding/borrow.h"
#include "lib/output_kind.h"
#include "lib/py_keyword_processor.h"

namespace libloom {

// Each row's output of `kind` (output_kind.h; kReplacedText with the
// leftmost-longest selection), as the str members give it for a str.
// Compiled for the five pairs the members use (column_search.cc).
template <PyKeywordProcessor::Selection selection, OutputKind kind>
std::shared_ptr<arrow::ResultColumn> search_column(const PyKeywordProcessor& processor,
                                                   binding::Borrow& borrow,
                                                   const arrow::StringColumn& column,
                                                   size_t threads);

}  // namespace libloom

#endif  // LIBLOOM_LIB_COLUMN_SEARCH_H_
