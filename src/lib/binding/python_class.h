// PythonClass<State> makes the entry points of a CPython heap type whose
// instances each own one C++ State. Every entry point runs the same steps, so
// that the bodies it wraps hold nothing but their own work:
//
//   1. guard: whatever the body throws becomes the call's Python exception
//      (except a thread's exit unwinding, which passes: see
//      handling_thread_exit);
//   2. match the positional tuple and keyword dict to the parameter list;
//   3. check the object's type and borrow its state, shared or exclusive,
//      until the call returns (see borrow.h);
//   4. convert each argument, in parameter order (see converters.h);
//   5. run the body with the state and the converted values;
//   6. return the body's result (a new reference), or null with the
//      exception set.
//
// A member is declared with its parameter list and its body:
//
//   constexpr Parameters<Str, OptionalStr> kAddKeyword{
//       "PyKeywordProcessor.add_keyword()", {"word", "clean_name"}};
//   OwnedRef add_keyword(State& state, const Utf8Str& word,
//                        const std::optional<Utf8Str>& clean_name);
//   ... PythonClass<State>::method<kAddKeyword, Access::kExclusive, add_keyword> ...
//
// A body under a shared borrow gets the state as const and the borrow too,
// for running a search without the interpreter lock (see unlocked.h); a body
// under the exclusive borrow gets the borrow if it takes one. A body
// registered with method_of_type also gets the instance's type first: the
// heap type that one module object made (there may be several, one per
// module object), whose module state PyType_GetModuleState finds.
//
// The type is made from a spec whose basic size is sizeof(Instance), whose
// name is State::kPythonName, and whose Py_tp_dealloc is dealloc; that slot
// is how an entry point knows its object. Nothing here is static but the
// entry points themselves. Needs the interpreter lock.
#ifndef LIBLOOM_LIB_BINDING_PYTHON_CLASS_H_
#define LIBLOOM_LIB_BINDING_PYTHON_CLASS_H_

#include <Python.h>

#include <array>
#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "lib/binding/arguments.h"
#include "lib/binding/borrow.h"
#include "lib/binding/converters.h"
#include "lib/binding/messages.h"
#include "lib/binding/python_error.h"
#include "lib/binding/ref.h"

namespace libloom::binding {

// The parameters of one member: its full name for messages, and the name of
// each parameter with its kind (Str, OptionalStr, ...). Required ones first;
// keyword-only ones (KeywordOnly<Kind>) last, as after `*` in a def.
template <class... Kinds>
struct Parameters {
  const char* member;
  std::array<const char*, sizeof...(Kinds)> names;
};

// An entry point of PythonClass as a PyMethodDef's ml_meth, which CPython
// calls by the flags beside it (METH_VARARGS | METH_KEYWORDS, with
// METH_CLASS for a class method).
template <class Function>
PyCFunction as_method(Function function) {
  // Through void(*)() so that the compiler sees the cast as intended.
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

template <class State>
class PythonClass {
 public:
  // The layout of an instance: the object header, the borrows and the state,
  // which is null only while the constructor has not filled it.
  struct Instance {
    PyObject_HEAD BorrowState borrows;
    State* state;
  };

  // Py_tp_new. make_state(values...) returns a std::unique_ptr<State>.
  template <const auto& parameters, auto make_state>
  static PyObject* construct(PyTypeObject* subtype, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
      auto values = convert_all(parameters, match(parameters, args, kwargs));
      auto allocate = reinterpret_cast<allocfunc>(PyType_GetSlot(subtype, Py_tp_alloc));
      OwnedRef object = check(allocate(subtype, 0));
      Instance* instance = reinterpret_cast<Instance*>(object.get());
      new (&instance->borrows) BorrowState();  // destroyed by dealloc
      std::unique_ptr<State> state = std::apply(make_state, values);
      instance->state = state.release();
      return object;
    });
  }

  // A new instance of `type` (made from this class's spec) that owns
  // `state` made elsewhere (a loaded one, a search's result).
  static OwnedRef wrap(PyTypeObject* type, std::unique_ptr<State> state) {
    auto allocate = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    OwnedRef object = check(allocate(type, 0));
    Instance* instance = reinterpret_cast<Instance*>(object.get());
    new (&instance->borrows) BorrowState();  // destroyed by dealloc
    instance->state = state.release();
    return object;
  }

  // A method (METH_VARARGS | METH_KEYWORDS) that returns an OwnedRef:
  // body(State&, values...) under the exclusive borrow, body(const State&,
  // Borrow&, values...) under a shared one.
  template <const auto& parameters, Access access, auto body>
  static PyObject* method(PyObject* self, PyObject* args, PyObject* kwargs) {
    return call<parameters, access, body, false>(self, args, kwargs);
  }

  // As method, for a body that takes the instance's type first:
  // body(PyTypeObject*, const State&, Borrow&, values...) or
  // body(PyTypeObject*, State&, values...).
  template <const auto& parameters, Access access, auto body>
  static PyObject* method_of_type(PyObject* self, PyObject* args, PyObject* kwargs) {
    return call<parameters, access, body, true>(self, args, kwargs);
  }

  // As method, for a body that takes the object itself and borrows nothing:
  // body(PyObject* self, values...), for a member that makes a new object
  // which holds self (a stream of a processor) and borrows it in its own
  // calls.
  template <const auto& parameters, auto body>
  static PyObject* method_of_object(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
      auto arguments = match(parameters, args, kwargs);
      instance_of(self);
      auto values = convert_all(parameters, arguments);
      return std::apply([&](auto&... value) { return body(self, value...); }, values);
    });
  }

  // A class method (METH_CLASS | METH_VARARGS | METH_KEYWORDS) that returns
  // an OwnedRef: body(PyTypeObject* type, values...), where type is the
  // module's type it was called on.
  template <const auto& parameters, auto body>
  static PyObject* class_method(PyObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
      auto values = convert_all(parameters, match(parameters, args, kwargs));
      return std::apply(
          [&](auto&... value) { return body(reinterpret_cast<PyTypeObject*>(type), value...); },
          values);
    });
  }

  // A read-only property's getter, under a shared borrow. body(const State&)
  // returns an OwnedRef.
  template <auto body>
  static PyObject* getter(PyObject* self, void*) {
    return reader<body>(self);
  }

  // Py_tp_repr, under a shared borrow. body(const State&) returns an OwnedRef.
  template <auto body>
  static PyObject* repr(PyObject* self) {
    return reader<body>(self);
  }

  // Py_mp_length, under a shared borrow. body(const State&) returns a size_t.
  template <auto body>
  static Py_ssize_t length(PyObject* self) {
    try {
      Instance& instance = instance_of(self);
      Borrow borrow(instance.borrows, Access::kShared);
      return static_cast<Py_ssize_t>(body(std::as_const(*instance.state)));
    } catch (...) {
      if (handling_thread_exit()) throw;
      set_python_error_from_exception();
      return -1;
    }
  }

  // Py_sq_contains (`value in object`), under a shared borrow: body(const
  // State&, Borrow&, const Utf8Str&) returns a bool. A value that is not a str raises
  // the conversion's TypeError, naming no argument.
  template <auto body>
  static int contains(PyObject* self, PyObject* value) {
    try {
      Instance& instance = instance_of(self);
      Borrow borrow(instance.borrows, Access::kShared);
      return body(std::as_const(*instance.state), borrow, to_str(value, nullptr)) ? 1 : 0;
    } catch (...) {
      if (handling_thread_exit()) throw;
      set_python_error_from_exception();
      return -1;
    }
  }

  // The instance, if self is one of a type made for State (by any module
  // object: its deallocator is ours) with its state made; else TypeError.
  // Public for an object that holds another and borrows it (a stream).
  static Instance& instance_of(PyObject* self) {
    if (PyType_GetSlot(Py_TYPE(self), Py_tp_dealloc) != reinterpret_cast<void*>(&dealloc) ||
        reinterpret_cast<Instance*>(self)->state == nullptr) {
      raise(PyExc_TypeError, concat({"descriptor requires a '", State::kPythonName,
                                     "' object but received '", type_name(self), "'"}));
    }
    return *reinterpret_cast<Instance*>(self);
  }

  // Py_tp_dealloc: destroys the state and the borrows, frees the object,
  // drops the instance's reference to its heap type. (No call can hold a
  // borrow: each holds a reference to the object.)
  static void dealloc(PyObject* self) noexcept {
    PyTypeObject* object_type = Py_TYPE(self);
    Instance* instance = reinterpret_cast<Instance*>(self);
    delete std::exchange(instance->state, nullptr);
    instance->borrows.~BorrowState();
    reinterpret_cast<freefunc>(PyType_GetSlot(object_type, Py_tp_free))(self);
    Py_DECREF(object_type);
  }

 private:
  template <const auto& parameters, Access access, auto body, bool with_type>
  static PyObject* call(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
      auto arguments = match(parameters, args, kwargs);
      Instance& instance = instance_of(self);
      Borrow borrow(instance.borrows, access);
      auto values = convert_all(parameters, arguments);
      return std::apply(
          [&](auto&... value) {
            if constexpr (with_type) {
              if constexpr (access == Access::kShared) {
                return body(Py_TYPE(self), std::as_const(*instance.state), borrow, value...);
              } else {
                return body(Py_TYPE(self), *instance.state, value...);
              }
            } else if constexpr (access == Access::kShared) {
              return body(std::as_const(*instance.state), borrow, value...);
            } else if constexpr (std::is_invocable_v<decltype(body), State&, Borrow&,
                                                     decltype(value)&...>) {
              return body(*instance.state, borrow, value...);
            } else {
              return body(*instance.state, value...);
            }
          },
          values);
    });
  }

  template <class Body>
  static PyObject* guarded(Body&& body) {
    try {
      return body().release();
    } catch (...) {
      if (handling_thread_exit()) throw;
      set_python_error_from_exception();
      return nullptr;
    }
  }

  template <auto body>
  static PyObject* reader(PyObject* self) {
    return guarded([&] {
      Instance& instance = instance_of(self);
      Borrow borrow(instance.borrows, Access::kShared);
      return body(std::as_const(*instance.state));
    });
  }


  template <class... Kinds>
  static constexpr size_t leading_required() {
    constexpr bool is_required[] = {Kinds::kRequired..., false};
    size_t count = 0;
    while (is_required[count]) ++count;
    return count;
  }

  template <class... Kinds>
  static constexpr size_t leading_positional() {
    constexpr bool is_positional[] = {!is_keyword_only<Kinds>..., false};
    size_t count = 0;
    while (is_positional[count]) ++count;
    return count;
  }

  template <class... Kinds>
  static std::array<PyObject*, sizeof...(Kinds)> match(const Parameters<Kinds...>& parameters,
                                                       PyObject* args, PyObject* kwargs) {
    constexpr size_t required = leading_required<Kinds...>();
    static_assert((0 + ... + (Kinds::kRequired ? 1 : 0)) == required,
                  "required parameters come first");
    constexpr size_t positional = leading_positional<Kinds...>();
    static_assert((0 + ... + (is_keyword_only<Kinds> ? 0 : 1)) == positional,
                  "keyword-only parameters come last");
    static_assert(required <= positional, "keyword-only parameters are optional");
    std::array<PyObject*, sizeof...(Kinds)> arguments{};
    match_arguments({parameters.member, parameters.names, required, positional}, args, kwargs,
                    arguments);
    return arguments;
  }

  template <class... Kinds>
  static std::tuple<typename Kinds::Value...> convert_all(
      const Parameters<Kinds...>& parameters,
      const std::array<PyObject*, sizeof...(Kinds)>& arguments) {
    return convert_each(parameters, arguments, std::index_sequence_for<Kinds...>{});
  }

  template <class... Kinds, size_t... index>
  static std::tuple<typename Kinds::Value...> convert_each(
      const Parameters<Kinds...>& parameters,
      const std::array<PyObject*, sizeof...(Kinds)>& arguments, std::index_sequence<index...>) {
    // A braced list runs the conversions in parameter order.
    return {Kinds::convert(arguments[index], parameters.names[index])...};
  }
};

}  // namespace libloom::binding

#endif  // LIBLOOM_LIB_BINDING_PYTHON_CLASS_H_
