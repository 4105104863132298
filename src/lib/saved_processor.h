// Saving a processor to a file or bytes and loading it back
// (docs/FILE_FORMAT.md): the linked automaton, the keyword records and the
// match options, so that a loaded processor searches at once, rebuilding and
// relinking nothing.
//
//   save_processor(processor, borrow, path);          // links pending additions first
//   std::unique_ptr<PyKeywordProcessor> p = load_processor(path, /*map=*/false);
//   OwnedRef bytes = dump_processor(processor, borrow);  // what save writes
//   std::unique_ptr<PyKeywordProcessor> q = load_processor(Buffer::of(bytes.get(), "data"));
//
// Loading reads the file into memory of its own, or maps it read-only
// (shared between the processes that map it; see file_io.h for what a
// change to a mapped file does). A buffer (any bytes-like object) that is
// read-only and 64-byte aligned, as the saved form's sections need, is
// viewed in place and held, like a mapping, for the processor's life; any
// other is copied (a writable one, which its owner could change under the
// processor, or one at an unaligned address: a bytes object's data follow
// its header, so most are). A read-only buffer is trusted to stay as it
// is: one whose memory is written by other means (a read-only view of
// shared memory that another process writes) is a mapped file changed while
// it is mapped. Either way the bytes are input from outside: every size,
// offset and index is checked before use (Matcher::open: engine/saved/), and
// bytes that fail raise ValueError. Need the interpreter lock; a path is the
// binding's (converters.h: os.fspath and the file-system encoding).
//
// A held buffer is released with the interpreter lock: the processor's
// bytes (PyKeywordProcessor::adopt_saved) are let go only where it is held
// (its deallocation, its compaction, a failed load), and never at
// interpreter exit by a thread that may not drop references
// (binding::Buffer).
#ifndef LIBLOOM_LIB_SAVED_PROCESSOR_H_
#define LIBLOOM_LIB_SAVED_PROCESSOR_H_

#include <Python.h>

#include <memory>

#include "lib/binding/borrow.h"
#include "lib/binding/buffer.h"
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

// The bytes that save_processor would write to a file, as a bytes object;
// links every keyword first, as it does. Throws PythonError.
binding::OwnedRef dump_processor(PyKeywordProcessor& processor, binding::Borrow& borrow);

// A processor from the saved form in a buffer, viewed in place or copied
// (see above); reads and checks it without the interpreter lock. Throws
// PythonError: ValueError naming "the buffer" when it is no valid saved
// processor.
std::unique_ptr<PyKeywordProcessor> load_processor(binding::Buffer data);

// Pickling by the saved form (see py_methods.h): the bytes of the file that
// save_processor would write, or null when keywords wait to be folded into
// the automaton (which needs the exclusive borrow; pickling takes a shared
// one). Links the automaton if it needs it, as a search does
// (PyKeywordProcessor::link, under the call's shared borrow). Throws
// PythonError.
binding::OwnedRef saved_bytes(const PyKeywordProcessor& processor, binding::Borrow& borrow);

// Makes an empty processor the one that a saved form in bytes holds, viewed
// in place or copied as load_processor(Buffer) does. Throws PythonError:
// ValueError naming "the pickled state" when they are no valid saved
// processor or of other options than the processor's.
void adopt_saved_bytes(PyKeywordProcessor& processor, PyObject* bytes);

}  // namespace libloom

#endif  // LIBLOOM_LIB_SAVED_PROCESSOR_H_
