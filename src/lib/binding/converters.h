// Conversion of Python arguments and items into C++ values, raising the
// TypeError that names the argument and the value's type:
//
//   argument 'text': 'int' object cannot be converted to 'str'
//
// An item of an iterable gets the same message without the "argument '...': "
// prefix. The parameter kinds at the bottom bundle a conversion with whether
// the parameter is required; PythonClass<State>::method takes a list of them.
//
// A str is read so that the call leaves nothing behind on it: an ASCII str in
// place, any other encoded into a buffer that the call owns and frees (see
// Utf8Str). Needs the interpreter lock.
#ifndef LIBLOOM_LIB_BINDING_CONVERTERS_H_
#define LIBLOOM_LIB_BINDING_CONVERTERS_H_

#include <Python.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/binding/ref.h"

namespace libloom::binding {

// A str's UTF-8 form and its length in characters (code points), for as long
// as the value lives. An ASCII str is read in place: the view points into the
// str, which must outlive the value. Any other str is encoded into a copy
// that the value owns. (CPython's own UTF-8 form of a str,
// PyUnicode_AsUTF8AndSize, would stay with the str for the rest of its life:
// a second copy of every non-ASCII text, keyword and name passed in.)
// Move-only; destroyed with the interpreter lock held.
class Utf8Str {
 public:
  // An ASCII str's own bytes.
  static Utf8Str in_place(std::string_view ascii) { return Utf8Str(ascii, ascii.size(), {}, {}); }
  // A copy made here (`size` bytes of `bytes`), or one that CPython made as a
  // bytes object.
  static Utf8Str copied(std::unique_ptr<char[]> bytes, size_t size, size_t characters) {
    const std::string_view view(bytes.get(), size);
    return Utf8Str(view, characters, {}, std::move(bytes));
  }
  static Utf8Str copied(OwnedRef bytes, std::string_view utf8, size_t characters) {
    return Utf8Str(utf8, characters, std::move(bytes), {});
  }

  std::string_view utf8() const { return utf8_; }
  size_t characters() const { return characters_; }
  bool is_ascii() const { return characters_ == utf8_.size(); }

 private:
  Utf8Str(std::string_view utf8, size_t characters, OwnedRef object, std::unique_ptr<char[]> copy)
      : utf8_(utf8), characters_(characters), object_(std::move(object)), copy_(std::move(copy)) {}

  // Into the str, into object_ or into copy_, none of which moves with the
  // value.
  std::string_view utf8_;
  size_t characters_;
  OwnedRef object_;
  std::unique_ptr<char[]> copy_;
};

// Readies the conversions. Call once, at module initialisation.
void init_conversions();

// The qualified name of a type object, or "<failed to extract type name>".
std::string type_qualified_name(PyObject* type);

// The qualified name of the value's type, or "<failed to extract type name>".
std::string type_name(PyObject* value);

// Reads a str or an instance of a str subclass. `argument` names the argument
// in the TypeError; null for an item. A str holding lone surrogates fails with
// the UnicodeEncodeError of the UTF-8 encoding, unchanged.
Utf8Str to_str(PyObject* value, const char* argument);

// Reads a bool, or numpy's boolean scalar (by its type's module "numpy" and
// name "bool_" or, from numpy 2 on, "bool") through its __bool__, which must
// return a bool. Nothing else is accepted: no truth-value test.
bool to_bool(PyObject* value, const char* argument);

// Reads an item that must be a tuple (or subclass) of exactly two members;
// returns them borrowed. Raises TypeError for a non-tuple and ValueError
// "expected tuple of length 2, but got tuple of length N".
std::pair<PyObject*, PyObject*> to_pair(PyObject* item);

// A file-system path as os.fspath gives it (a str or bytes) and in the
// file-system encoding, for as long as the value lives.
struct FsPath {
  OwnedRef path;     // str or bytes, for messages (OSError's filename)
  OwnedRef encoded;  // bytes
  const char* name() const { return PyBytes_AsString(encoded.get()); }
};

// Reads a str, bytes or os.PathLike. Another type raises os.fspath's own
// TypeError, unchanged; a str that the file-system encoding cannot carry,
// or a path holding a null byte, the error of that encoding.
FsPath to_fs_path(PyObject* value);

// Reads a count of threads: an int (not a bool) from 1 to PY_SSIZE_T_MAX.
// Another type raises TypeError, an int out of that range ValueError, each
// saying which bound it crossed.
size_t to_thread_count(PyObject* value, const char* argument);

// Refuses, with a TypeError that says what was expected, a str, bytes or
// bytearray given where an iterable of items is expected: iterating one
// would take it character by character (or byte by byte), which is never
// what the caller meant. `expected` names the items ("an iterable of
// str"), `one` how to pass a single item ("[word]", or null for no hint);
// with `refuse_dict`, a dict is refused too (it iterates its keys), with
// the hint to pass its items.
void refuse_text_as_iterable(PyObject* value, const char* argument, std::string_view expected,
                             const char* one, bool refuse_dict);

// Parameter kinds. Each has Value, the C++ type that the body receives (by
// reference: the values live until the call returns); kRequired; and
// convert(value, name), where value is null when absent.
struct Str {
  using Value = Utf8Str;
  static constexpr bool kRequired = true;
  static Value convert(PyObject* value, const char* name) { return to_str(value, name); }
};

// A str, or None or absent for no value.
struct OptionalStr {
  using Value = std::optional<Utf8Str>;
  static constexpr bool kRequired = false;
  static Value convert(PyObject* value, const char* name) {
    if (value == nullptr || value == Py_None) return std::nullopt;
    return to_str(value, name);
  }
};

// A str, or nothing when absent (None is refused, as any other non-str).
struct StrIfGiven {
  using Value = std::optional<Utf8Str>;
  static constexpr bool kRequired = false;
  static Value convert(PyObject* value, const char* name) {
    if (value == nullptr) return std::nullopt;
    return to_str(value, name);
  }
};

// A bool, false when absent.
struct OptionalBool {
  using Value = bool;
  static constexpr bool kRequired = false;
  static Value convert(PyObject* value, const char* name) {
    return value != nullptr && to_bool(value, name);
  }
};

// Any object, or null when absent; passed on borrowed.
struct OptionalObject {
  using Value = PyObject*;
  static constexpr bool kRequired = false;
  static Value convert(PyObject* value, const char*) { return value; }
};

// Any object, passed on borrowed (an iterable is checked when it is iterated).
struct AnyObject {
  using Value = PyObject*;
  static constexpr bool kRequired = true;
  static Value convert(PyObject* value, const char*) { return value; }
};

// An iterable of str, passed on borrowed (its items are checked as it is
// iterated), that is not itself a str, bytes or bytearray. "words" or
// "texts" parameters: the hint shows one item in a list.
template <const char* one>
struct StrIterable {
  using Value = PyObject*;
  static constexpr bool kRequired = true;
  static Value convert(PyObject* value, const char* name) {
    refuse_text_as_iterable(value, name, "an iterable of str", one, false);
    return value;
  }
};

// An iterable of (str, str) pairs, passed on borrowed, that is not a str,
// bytes, bytearray or dict.
struct PairIterable {
  using Value = PyObject*;
  static constexpr bool kRequired = true;
  static Value convert(PyObject* value, const char* name) {
    refuse_text_as_iterable(value, name, "an iterable of (str, str) pairs", nullptr, true);
    return value;
  }
};

// A file-system path, as to_fs_path.
struct Path {
  using Value = FsPath;
  static constexpr bool kRequired = true;
  static Value convert(PyObject* value, const char*) { return to_fs_path(value); }
};

// A number of threads: nothing for None or absent, else as to_thread_count.
struct OptionalThreadCount {
  using Value = std::optional<size_t>;
  static constexpr bool kRequired = false;
  static Value convert(PyObject* value, const char* name) {
    if (value == nullptr || value == Py_None) return std::nullopt;
    return to_thread_count(value, name);
  }
};

// A parameter of the given kind that can only be given by keyword, as one
// after `*` in a def.
template <class Kind>
struct KeywordOnly : Kind {
  static constexpr bool kKeywordOnly = true;
};

template <class Kind>
inline constexpr bool is_keyword_only = requires {
  requires Kind::kKeywordOnly;
};

}  // namespace libloom::binding

#endif  // LIBLOOM_LIB_BINDING_CONVERTERS_H_
