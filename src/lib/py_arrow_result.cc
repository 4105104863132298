/*
 * Hands a finished column of search results to Arrow consumers as PyCapsules. Each export fills a
 * heap-allocated C struct, whose ownership passes to a capsule; the capsule's destructor later
 * releases and frees it. The stream export works for any number of chunks, while the array export
 * needs exactly one, a condition checked both when the attribute is looked up and when the method
 * is called. The type is built from a spec for each module object, and instances come from
 * make_arrow_result alone.
 */
#include "lib/py_arrow_result.h"

#include <string>
#include <utility>

#include "lib/arrow/c_data.h"
#include "lib/binding/python_class.h"
#include "lib/binding/python_error.h"
#include "lib/binding/results.h"

namespace libloom {
namespace {

using arrow::ResultColumn;
using binding::Access;
using binding::as_method;
using binding::Borrow;
using binding::OptionalObject;
using binding::OwnedRef;
using binding::Parameters;
using Class = binding::PythonClass<ArrowResult>;

constexpr Parameters<OptionalObject> kArrowCStream{"ArrowResult.__arrow_c_stream__()",
                                                   {"requested_schema"}};
constexpr Parameters<OptionalObject> kArrowCArray{"ArrowResult.__arrow_c_array__()",
                                                  {"requested_schema"}};

// A capsule's destructor releases the struct unless a consumer moved it out.
template <class Struct, const char* name>
void destroy_capsule(PyObject* capsule) {
  // The look-up fails if the capsule no longer bears `name`. A destructor has no caller to raise
  // to, so the error is reported as unraisable and the struct is left alone.
  auto* held = static_cast<Struct*>(PyCapsule_GetPointer(capsule, name));
  if (held == nullptr) {
    PyErr_WriteUnraisable(capsule);
    return;
  }
  // A consumer that moves the struct out nulls `release` in this copy, but the allocation still
  // belongs to the capsule, so it is deleted either way.
  if (held->release != nullptr) held->release(held);
  delete held;
}

// A capsule named `name` that owns the struct that fill(Struct*) makes.
template <class Struct, const char* name, class Fill>
OwnedRef capsule_of(Fill&& fill) {
  auto held = std::make_unique<Struct>();
  *held = Struct{};
  // `fill` must set the release callback: the failure path below calls it without a null check.
  fill(held.get());
  PyObject* capsule = PyCapsule_New(held.get(), name, destroy_capsule<Struct, name>);
  if (capsule == nullptr) {
    held->release(held.get());
    throw binding::PythonError{};
  }
  // This is unique_ptr's release, not the Arrow callback: the capsule's destructor owns the struct
  // from here on.
  static_cast<void>(held.release());
  return OwnedRef::steal(capsule);
}

OwnedRef arrow_c_stream(const ArrowResult& result, Borrow&, PyObject*) {
  return capsule_of<ArrowArrayStream, arrow::kStreamCapsule>(
      [&](ArrowArrayStream* out) { arrow::export_stream(result.column, out); });
}

OwnedRef arrow_c_array(const ArrowResult& result, Borrow&, PyObject*) {
  // Still needed beside get_attribute: a call through the type,
  // ArrowResult.__arrow_c_array__(result), does not pass through the instance's attribute look-up.
  if (result.column->chunks.size() != 1) {
    binding::raise(PyExc_TypeError,
                   "__arrow_c_array__() needs a result of one chunk; use __arrow_c_stream__()");
  }
  OwnedRef schema = capsule_of<ArrowSchema, arrow::kSchemaCapsule>(
      [&](ArrowSchema* out) { arrow::export_schema(*result.column, out); });
  OwnedRef array = capsule_of<ArrowArray, arrow::kArrayCapsule>(
      [&](ArrowArray* out) { arrow::export_array(result.column, 0, out); });
  return binding::make_tuple(std::move(schema), std::move(array));
}

// Counts rows, not chunks, so a result without rows is false in a Python condition.
size_t length(const ArrowResult& result) { return static_cast<size_t>(result.column->length); }

OwnedRef repr(const ArrowResult& result) {
  const size_t chunks = result.column->chunks.size();
  return binding::make_str("<libloom.ArrowResult " + arrow::arrow_type_name(*result.column) + ", " +
                           std::to_string(result.column->length) + " rows, " +
                           std::to_string(chunks) + (chunks == 1 ? " chunk>" : " chunks>"));
}

// __arrow_c_array__ is there only for a result of one chunk, so that
// consumers that try it first fall back on the stream otherwise.
PyObject* get_attribute(PyObject* self, PyObject* name) {
  // The slot is this type's alone, which cannot be subclassed: self is an
  // ArrowResult.
  if (PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, "__arrow_c_array__") == 0) {
    const auto* instance = reinterpret_cast<Class::Instance*>(self);
    if (instance->state != nullptr && instance->state->column->chunks.size() != 1) {
      // It must be an AttributeError: hasattr() and getattr() with a default take only that as
      // "missing" and let other exceptions through.
      PyErr_SetString(PyExc_AttributeError,
                      instance->state->column->chunks.empty()
                          ? "a result of no chunks has no '__arrow_c_array__'"
                          : "a result of more than one chunk has no '__arrow_c_array__'");
      return nullptr;
    }
  }
  return PyObject_GenericGetAttr(self, name);
}

PyMethodDef methods[] = {
    {"__arrow_c_stream__", as_method(Class::method<kArrowCStream, Access::kShared, arrow_c_stream>),
     METH_VARARGS | METH_KEYWORDS, "__arrow_c_stream__($self, requested_schema=None)\n--\n\n"},
    {"__arrow_c_array__", as_method(Class::method<kArrowCArray, Access::kShared, arrow_c_array>),
     METH_VARARGS | METH_KEYWORDS, "__arrow_c_array__($self, requested_schema=None)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

constexpr char kDoc[] =
    "The result of a *_from_arrow search: an Arrow column, exported without a copy "
    "through __arrow_c_stream__ (and __arrow_c_array__ when it is one chunk).";

PyType_Slot slots[] = {
    {Py_mp_length, reinterpret_cast<void*>(Class::length<length>)},
    {Py_tp_repr, reinterpret_cast<void*>(Class::repr<repr>)},
    {Py_tp_getattro, reinterpret_cast<void*>(get_attribute)},
    {Py_tp_dealloc, reinterpret_cast<void*>(Class::dealloc)},
    {Py_tp_methods, methods},
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {0, nullptr},
};

// Without Py_TPFLAGS_BASETYPE Python code cannot subclass the type, which the cast in
// get_attribute relies on.
PyType_Spec type_spec = {
    "libloom.ArrowResult",
    static_cast<int>(sizeof(Class::Instance)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    slots,
};

}  // namespace

// Passing `module` ties the type to it, which lets module_state_of find the state from the type.
PyTypeObject* make_arrow_result_type(PyObject* module) {
  return reinterpret_cast<PyTypeObject*>(
      binding::check(PyType_FromModuleAndSpec(module, &type_spec, nullptr)).release());
}

OwnedRef make_arrow_result(PyTypeObject* type, std::shared_ptr<const ResultColumn> column) {
  return Class::wrap(type, std::make_unique<ArrowResult>(ArrowResult{std::move(column)}));
}

}  // namespace libloom
