// Saving a processor to a file and loading it back (docs/FILE_FORMAT.md):
// the linked automaton, the keyword records and the match options, so that a
// loaded processor searches at once, rebuilding and relinking nothing.
//
//   save_processor(processor, path);                      // links pending additions first
//   std::unique_ptr<PyKeywordProcessor> p = load_processor(path, /*map=*/false);
//
// Loading reads the file into memory of its own, or maps it read-only
// (shared between the processes that map it; see file_io.h for what a
// change to a mapped file does). Either way the file is input from outside:
// every size, offset and index is checked before use (Matcher::open:
// engine/saved/), and a file that fails raises ValueError. Need the
// interpreter lock; a path is the binding's (converters.h: os.fspath and the
// file-system encoding).
#ifndef LIBLOOM_LIB_SAVED_PROCESSOR_H_
#define LIBLOOM_LIB_SAVED_PROCESSOR_H_

#include <Python.h>

#include <memory>

#include "lib/binding/borrow.h"
#include "lib/binding/converters.h"
#include "lib/binding/ref.h"
#include "lib/py_keyword_processor.h"

namespace libloom {

// Links every keyword first (PyKeywordProcessor::link_all, under the call's
// exclusive borrow). Throws PythonError: OSError when the file cannot be
// written (the target is then untouched), what a signal handler raised
// during the link (nothing written).
void save_processor(PyKeywordProcessor& processor, binding::Borrow& borrow,
                    const binding::FsPath& path);

// Throws PythonError: OSError when the file cannot be read, ValueError when
// it is no valid saved processor.
std::unique_ptr<PyKeywordProcessor> load_processor(const binding::FsPath& path, bool map);

// Pickling by the saved form (see py_methods.h): the bytes of the file that
// save_processor would write, or null when keywords wait to be folded into
// the automaton (which needs the exclusive borrow; pickling takes a shared
// one). Links the automaton if it needs it, as a search does
// (PyKeywordProcessor::link, under the call's shared borrow). Throws
// PythonError.
binding::OwnedRef saved_bytes(const PyKeywordProcessor& processor, binding::Borrow& borrow);

// Makes an empty processor the one that saved bytes hold (copied). Throws
// PythonError: ValueError when they are no valid saved processor or of the
// other case mode.
void adopt_saved_bytes(PyKeywordProcessor& processor, PyObject* bytes);

}  // namespace libloom

#endif  // LIBLOOM_LIB_SAVED_PROCESSOR_H_
