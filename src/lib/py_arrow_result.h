// ArrowResult is the Python type of what the *_from_arrow members return: a
// column of results that stays in the buffers the search wrote, handed to
// pyarrow, polars, pandas or any other consumer through the Arrow PyCapsule
// interface without a copy:
//
//   __arrow_c_stream__(requested_schema=None)  every chunk, as a stream
//   __arrow_c_array__(requested_schema=None)   only when there is one chunk
//   len(result), repr(result)
//
// A requested schema is ignored: the result has one type (see
// arrow/result_column.h). Each export takes a share of the buffers, which
// are freed when the result and every consumer are done with them. Python
// code cannot construct one; each module object makes its own type.
#ifndef LIBLOOM_LIB_PY_ARROW_RESULT_H_
#define LIBLOOM_LIB_PY_ARROW_RESULT_H_

#include <Python.h>

#include <memory>

#include "lib/arrow/result_column.h"
#include "lib/binding/ref.h"

namespace libloom {

struct ArrowResult {
  static constexpr char kPythonName[] = "ArrowResult";

  std::shared_ptr<const arrow::ResultColumn> column;
};

// Makes the type for the module object `module` (see module_state.h);
// returns a new reference to it.
PyTypeObject* make_arrow_result_type(PyObject* module);

// A new ArrowResult of `type` (the module's) around `column`.
binding::OwnedRef make_arrow_result(PyTypeObject* type,
                                    std::shared_ptr<const arrow::ResultColumn> column);

}  // namespace libloom

#endif  // LIBLOOM_LIB_PY_ARROW_RESULT_H_
