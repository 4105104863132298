// Taking an Arrow column of strings from a Python object through the Arrow
// PyCapsule interface, the input side of the *_from_arrow members (the
// output side is py_arrow_result.h):
//
//   arrow::StringColumn column = import_string_column(object);   // raises on bad input
//
// It calls __arrow_c_stream__ (or else __arrow_c_array__), moves the C Data
// Interface structs out of the capsules, and has arrow::StringColumn check
// the schema and every chunk (lib/arrow/string_column.h) before any row is
// read. The column keeps the structs; their release callbacks, which may be
// Python code, run when it dies, with the exception being raised set aside.
// Needs the interpreter lock, and so does destroying the column.
#ifndef LIBLOOM_LIB_PY_ARROW_IMPORT_H_
#define LIBLOOM_LIB_PY_ARROW_IMPORT_H_

#include <Python.h>

#include <cstddef>

#include "lib/arrow/string_column.h"

namespace libloom {

// The most chunks a stream may give: a bound on what an import holds (the
// producer's structs and ours, some hundreds of bytes a chunk), far above
// what producers make (a chunk is some thousands of rows or more).
inline constexpr size_t kMostArrowChunks = size_t{1} << 16;

// Reads `object` through __arrow_c_stream__, or else __arrow_c_array__.
// Raises (throws binding::PythonError) TypeError for an object without
// either or a column that is not of strings, ValueError for a capsule
// already used, a malformed array, or a stream that fails; runs signal
// handlers after each chunk of a stream (an endless one ends with Ctrl-C).
arrow::StringColumn import_string_column(PyObject* object);

}  // namespace libloom

#endif  // LIBLOOM_LIB_PY_ARROW_IMPORT_H_
