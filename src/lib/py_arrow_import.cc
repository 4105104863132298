#include "lib/py_arrow_import.h"

#include <memory>
#include <string>
#include <vector>

#include "lib/arrow/c_data.h"
#include "lib/binding/converters.h"
#include "lib/binding/interpreter_exit.h"
#include "lib/binding/messages.h"
#include "lib/binding/python_error.h"
#include "lib/binding/ref.h"
#include "lib/binding/signals.h"

namespace libloom {
namespace {

using arrow::StringColumn;
using binding::concat;
using binding::OwnedRef;
using binding::raise;

// The imported structs, which the column keeps alive.
struct ImportedStructs {
  ArrowArrayStream stream{};
  ArrowSchema schema{};
  std::vector<std::unique_ptr<ArrowArray>> arrays;

  ImportedStructs() = default;
  ImportedStructs(const ImportedStructs&) = delete;
  ImportedStructs& operator=(const ImportedStructs&) = delete;
  ~ImportedStructs() {
    // A release callback may be Python code (a producer written with
    // ctypes, or buffers that hold Python objects): a thread ended at
    // interpreter exit, without the lock, keeps the structs (see
    // interpreter_exit.h), and otherwise the callbacks must not run with an
    // exception set, as it is when the import fails.
    if (!binding::may_release_references()) return;
    const binding::SavedPythonError saved;
    // Arrays, then their schema, then the stream they came from.
    for (auto& array : arrays) {
      if (array->release != nullptr) array->release(array.get());
    }
    if (schema.release != nullptr) schema.release(&schema);
    if (stream.release != nullptr) stream.release(&stream);
  }
};

// The struct moved out of a capsule, which is left released.
template <class Struct>
Struct take_from_capsule(PyObject* capsule, const char* name, const char* method) {
  if (!PyCapsule_IsValid(capsule, name)) {
    raise(PyExc_TypeError, concat({method, "() returned a '", binding::type_name(capsule),
                                   "', not an '", name, "' capsule"}));
  }
  auto* source = static_cast<Struct*>(PyCapsule_GetPointer(capsule, name));
  if (source == nullptr) throw binding::PythonError{};
  if (source->release == nullptr) {
    raise(PyExc_ValueError,
          concat({"the '", name, "' capsule that ", method, "() returned was already used"}));
  }
  Struct taken = *source;
  source->release = nullptr;
  return taken;
}

// The attribute, or null when it is missing.
OwnedRef method_of(PyObject* object, const char* name) {
  OwnedRef method = OwnedRef::steal(PyObject_GetAttrString(object, name));
  if (!method) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw binding::PythonError{};
    PyErr_Clear();
  }
  return method;
}

[[noreturn]] void raise_stream_error(ArrowArrayStream& stream, int code) {
  const char* message = stream.get_last_error != nullptr ? stream.get_last_error(&stream) : nullptr;
  raise(PyExc_ValueError,
        concat({"reading the Arrow stream failed (error ", std::to_string(code), ")",
                message != nullptr ? ": " : "", message != nullptr ? message : ""}));
}

// A column the checks refused, as the Python exception it is.
[[noreturn]] void raise_bad_column(const arrow::BadColumn& bad) {
  raise(bad.kind() == arrow::BadColumn::Kind::kNotStrings ? PyExc_TypeError : PyExc_ValueError,
        bad.what());
}

StringColumn import_stream(PyObject* method) {
  const auto structs = std::make_shared<ImportedStructs>();
  ImportedStructs& owned = *structs;
  StringColumn column(structs);
  const OwnedRef capsule = binding::check(PyObject_CallNoArgs(method));
  owned.stream =
      take_from_capsule<ArrowArrayStream>(capsule.get(), arrow::kStreamCapsule, "__arrow_c_stream__");
  if (owned.stream.get_schema == nullptr || owned.stream.get_next == nullptr) {
    raise(PyExc_ValueError,
          "the 'arrow_array_stream' capsule that __arrow_c_stream__() returned has no "
          "get_schema or get_next callback");
  }
  if (const int code = owned.stream.get_schema(&owned.stream, &owned.schema))
    raise_stream_error(owned.stream, code);
  if (owned.schema.release == nullptr)
    raise(PyExc_ValueError, "the Arrow stream gave a schema that was already released");
  arrow::check_string_schema(owned.schema);
  for (;;) {
    ArrowArray array{};
    if (const int code = owned.stream.get_next(&owned.stream, &array))
      raise_stream_error(owned.stream, code);
    if (array.release == nullptr) break;
    // Owned from here on, whatever the checks find.
    owned.arrays.push_back(std::make_unique<ArrowArray>(array));
    if (owned.arrays.size() > kMostArrowChunks) {
      raise(PyExc_ValueError,
            concat({"the Arrow stream has more than ", std::to_string(kMostArrowChunks),
                    " chunks; combine them into fewer (pyarrow: combine_chunks())"}));
    }
    column.add_array(owned.schema, *owned.arrays.back());
    // The stream may never end; Ctrl-C stops it.
    if (binding::runs_signal_handlers()) binding::check_signals();
  }
  return column;
}

StringColumn import_array(PyObject* method) {
  const auto structs = std::make_shared<ImportedStructs>();
  ImportedStructs& owned = *structs;
  StringColumn column(structs);
  const OwnedRef pair = binding::check(PyObject_CallNoArgs(method));
  if (!PyTuple_Check(pair.get()) || PyTuple_Size(pair.get()) != 2) {
    raise(PyExc_TypeError, concat({"__arrow_c_array__() returned a '",
                                   binding::type_name(pair.get()), "', not a tuple of two capsules"}));
  }
  owned.schema = take_from_capsule<ArrowSchema>(PyTuple_GetItem(pair.get(), 0),
                                                arrow::kSchemaCapsule, "__arrow_c_array__");
  owned.arrays.push_back(std::make_unique<ArrowArray>(take_from_capsule<ArrowArray>(
      PyTuple_GetItem(pair.get(), 1), arrow::kArrayCapsule, "__arrow_c_array__")));
  arrow::check_string_schema(owned.schema);
  column.add_array(owned.schema, *owned.arrays.back());
  return column;
}

}  // namespace

StringColumn import_string_column(PyObject* object) {
  try {
    if (const OwnedRef method = method_of(object, "__arrow_c_stream__")) {
      return import_stream(method.get());
    }
    if (const OwnedRef method = method_of(object, "__arrow_c_array__")) {
      return import_array(method.get());
    }
  } catch (const arrow::BadColumn& bad) {
    raise_bad_column(bad);
  }
  raise(PyExc_TypeError, concat({"argument 'column': '", binding::type_name(object),
                                 "' object does not export the Arrow PyCapsule interface "
                                 "(__arrow_c_stream__ or __arrow_c_array__)"}));
}

}  // namespace libloom
