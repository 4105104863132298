// Matching of a call's positional tuple and keyword dict to the parameters of
// one member, with the TypeError messages that Python programmers know:
//
//   PyKeywordProcessor.extract_keywords() takes 1 positional argument but 2 were given
//   PyKeywordProcessor.add_keyword() got an unexpected keyword argument 'wrod'
//   PyKeywordProcessor.add_keyword() got multiple values for argument 'word'
//   PyKeywordProcessor.add_keyword() missing 1 required positional argument: 'word'
//
// Required parameters come first, keyword-only ones last. Needs the
// interpreter lock.
#ifndef LIBLOOM_LIB_BINDING_ARGUMENTS_H_
#define LIBLOOM_LIB_BINDING_ARGUMENTS_H_

#include <Python.h>

#include <cstddef>
#include <span>

namespace libloom::binding {

struct ParameterList {
  const char* member;                  // full name, e.g. "PyKeywordProcessor.add_keyword()"
  std::span<const char* const> names;  // in order; the first `required` ones are required
  size_t required;
  size_t positional;  // the first `positional` ones may be given by position, the rest by keyword
};

// Fills values[i] with the borrowed argument for parameter i, or null when it
// was not given. values.size() must equal parameters.names.size(). Checks, in
// this order, the positional count (against `positional`, not the number of
// parameters), each keyword in the dict's order, and the
// missing required parameters; the first failure raises TypeError (throws
// PythonError). `keywords` may be null.
void match_arguments(const ParameterList& parameters, PyObject* positional, PyObject* keywords,
                     std::span<PyObject*> values);

}  // namespace libloom::binding

#endif  // LIBLOOM_LIB_BINDING_ARGUMENTS_H_
