// The extension module libloom: its definition, the type PyKeywordProcessor
// (spec, slots, property and method table) and PyInit_libloom, the one symbol
// that the shared object exports.
//
// Single-phase initialisation, once per process: the type object is a
// process-wide static, so a second module object (after
// `del sys.modules["libloom"]`, or in a subinterpreter) is refused with
// ImportError rather than made to share it.
#include <Python.h>

#include <utility>

#include "lib/binding/borrow.h"
#include "lib/binding/converters.h"
#include "lib/binding/interpreter_exit.h"
#include "lib/binding/python_class.h"
#include "lib/binding/python_error.h"
#include "lib/binding/ref.h"
#include "lib/binding/results.h"
#include "lib/binding/signals.h"
#include "lib/py_keyword_processor.h"
#include "lib/py_methods.h"

namespace libloom {
namespace {

using binding::Access;
using binding::OwnedRef;
using binding::check;
using binding::check_status;
using Class = binding::PythonClass<PyKeywordProcessor>;
namespace m = py_methods;

// The signature lines are also the text signatures that inspect reads.
constexpr char kClassDoc[] = "PyKeywordProcessor(case_sensitive=False)\n--\n\n";

template <class Function>
PyCFunction as_method(Function function) {
  // Through void(*)() so that the compiler sees the cast as intended.
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

constexpr int kKeywordsMethod = METH_VARARGS | METH_KEYWORDS;

PyMethodDef methods[] = {
    {"add_keyword", as_method(Class::method<m::kAddKeyword, Access::kExclusive, m::add_keyword>),
     kKeywordsMethod, "add_keyword($self, word, clean_name=None)\n--\n\n"},
    {"add_keywords_from_iter",
     as_method(Class::method<m::kAddKeywordsFromIter, Access::kExclusive,
                             m::add_keywords_from_iter>),
     kKeywordsMethod, "add_keywords_from_iter($self, words)\n--\n\n"},
    {"add_keywords_with_clean_name_from_iter",
     as_method(Class::method<m::kAddKeywordsWithCleanNameFromIter, Access::kExclusive,
                             m::add_keywords_with_clean_name_from_iter>),
     kKeywordsMethod, "add_keywords_with_clean_name_from_iter($self, words)\n--\n\n"},
    {"extract_keywords",
     as_method(Class::method<m::kExtractKeywords, Access::kShared, m::extract_keywords>),
     kKeywordsMethod, "extract_keywords($self, text)\n--\n\n"},
    {"extract_keywords_from_list",
     as_method(Class::method<m::kExtractKeywordsFromList, Access::kShared,
                             m::extract_keywords_from_list>),
     kKeywordsMethod, "extract_keywords_from_list($self, texts)\n--\n\n"},
    {"extract_keywords_with_span",
     as_method(Class::method<m::kExtractKeywordsWithSpan, Access::kShared,
                             m::extract_keywords_with_span>),
     kKeywordsMethod, "extract_keywords_with_span($self, text)\n--\n\n"},
    {"extract_keywords_with_span_from_list",
     as_method(Class::method<m::kExtractKeywordsWithSpanFromList, Access::kShared,
                             m::extract_keywords_with_span_from_list>),
     kKeywordsMethod, "extract_keywords_with_span_from_list($self, texts)\n--\n\n"},
    {"replace_keywords",
     as_method(Class::method<m::kReplaceKeywords, Access::kShared, m::replace_keywords>),
     kKeywordsMethod, "replace_keywords($self, text)\n--\n\n"},
    // Beyond the eight: the leftmost-longest occurrences, and look-up.
    {"extract_longest_keywords",
     as_method(Class::method<m::kExtractLongestKeywords, Access::kShared, m::extract_longest_keywords>),
     kKeywordsMethod, "extract_longest_keywords($self, text)\n--\n\n"},
    {"extract_longest_keywords_from_list",
     as_method(Class::method<m::kExtractLongestKeywordsFromList, Access::kShared,
                             m::extract_longest_keywords_from_list>),
     kKeywordsMethod, "extract_longest_keywords_from_list($self, texts)\n--\n\n"},
    {"extract_longest_keywords_with_span",
     as_method(Class::method<m::kExtractLongestKeywordsWithSpan, Access::kShared,
                             m::extract_longest_keywords_with_span>),
     kKeywordsMethod, "extract_longest_keywords_with_span($self, text)\n--\n\n"},
    {"extract_longest_keywords_with_span_from_list",
     as_method(Class::method<m::kExtractLongestKeywordsWithSpanFromList, Access::kShared,
                             m::extract_longest_keywords_with_span_from_list>),
     kKeywordsMethod, "extract_longest_keywords_with_span_from_list($self, texts)\n--\n\n"},
    {"get", as_method(Class::method<m::kGet, Access::kShared, m::get>), kKeywordsMethod,
     "get($self, word, default=None)\n--\n\n"},
    // A file that holds the linked automaton, loaded without rebuilding it.
    {"save", as_method(Class::method<m::kSave, Access::kExclusive, m::save>), kKeywordsMethod,
     "save($self, path)\n--\n\n"},
    {"load", as_method(Class::static_method<m::kLoad, 1, m::load>), kKeywordsMethod | METH_STATIC,
     "load(path, *, mmap=False)\n--\n\n"},
    // Pickling and copy.copy/deepcopy (see py_methods.h for the state).
    {"__reduce__", as_method(Class::method<m::kReduce, Access::kShared, m::reduce>),
     kKeywordsMethod, "__reduce__($self, /)\n--\n\n"},
    {"__setstate__",
     as_method(Class::method<m::kSetState, Access::kExclusive, m::set_state>), kKeywordsMethod,
     "__setstate__($self, state)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef properties[] = {
    {"case_sensitive", Class::getter<m::case_sensitive>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(Class::construct<m::kNew, m::make_processor>)},
    {Py_mp_length, reinterpret_cast<void*>(Class::length<m::length>)},
    {Py_sq_contains, reinterpret_cast<void*>(Class::contains<m::contains>)},
    {Py_tp_repr, reinterpret_cast<void*>(Class::repr<m::repr>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(Class::dealloc)},
    {Py_tp_methods, methods},
    {Py_tp_getset, properties},
    {Py_tp_doc, const_cast<char*>(kClassDoc)},
    {0, nullptr},
};

// No base-type flag: Python code cannot subclass it. The name has no module
// part; __module__ is set after creation (see make_type).
PyType_Spec type_spec = {
    "PyKeywordProcessor",
    static_cast<int>(sizeof(Class::Instance)),
    0,
    Py_TPFLAGS_DEFAULT,
    slots,
};

// m_size 0 (not -1): with -1 CPython would hand out a copy of the first
// module on a second import without calling PyInit_libloom.
PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT, "libloom", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

bool initialised = false;

// While it lives, DeprecationWarning is ignored (inside warnings.catch_warnings).
class IgnoredDeprecationWarnings {
 public:
  IgnoredDeprecationWarnings() {
    OwnedRef warnings = check(PyImport_ImportModule("warnings"));
    OwnedRef context = check(PyObject_CallMethod(warnings.get(), "catch_warnings", nullptr));
    check(PyObject_CallMethod(context.get(), "__enter__", nullptr));
    context_ = std::move(context);
    try {
      check(PyObject_CallMethod(warnings.get(), "simplefilter", "sO", "ignore",
                                PyExc_DeprecationWarning));
    } catch (...) {
      leave();
      throw;
    }
  }
  ~IgnoredDeprecationWarnings() { leave(); }
  IgnoredDeprecationWarnings(const IgnoredDeprecationWarnings&) = delete;
  IgnoredDeprecationWarnings& operator=(const IgnoredDeprecationWarnings&) = delete;

 private:
  // Leaves the context without disturbing an exception that is being raised.
  void leave() noexcept {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    OwnedRef::steal(
        PyObject_CallMethod(context_.get(), "__exit__", "OOO", Py_None, Py_None, Py_None));
    if (type != nullptr) {
      PyErr_Restore(type, value, traceback);
    } else if (PyErr_Occurred()) {
      PyErr_WriteUnraisable(context_.get());
    }
  }

  OwnedRef context_;
};

PyTypeObject* make_type() {
  OwnedRef type;
  {
    // A heap type whose name has no module part makes CPython warn that it
    // has no __module__ while it is created; it gets one right after.
    IgnoredDeprecationWarnings ignored;
    type = check(PyType_FromSpec(&type_spec));
  }
  OwnedRef module_name = check(PyUnicode_FromString("libloom"));
  check_status(PyObject_SetAttrString(type.get(), "__module__", module_name.get()));
  return reinterpret_cast<PyTypeObject*>(type.release());
}

// The atexit callback that tells the binding the interpreter is exiting.
PyObject* mark_interpreter_exit(PyObject*, PyObject*) {
  binding::mark_interpreter_exit();
  return binding::none().release();
}

PyMethodDef mark_interpreter_exit_method = {"_mark_interpreter_exit", mark_interpreter_exit,
                                            METH_NOARGS, nullptr};

void register_exit_callback() {
  OwnedRef atexit = check(PyImport_ImportModule("atexit"));
  OwnedRef callback = check(PyCFunction_New(&mark_interpreter_exit_method, nullptr));
  check(PyObject_CallMethod(atexit.get(), "register", "O", callback.get()));
}

OwnedRef make_module() {
  if (initialised) {
    binding::raise(PyExc_ImportError,
                   "libloom can be initialised only once per interpreter process");
  }
  OwnedRef module = check(PyModule_Create(&module_definition));
  register_exit_callback();
  binding::init_conversions();
  binding::note_main_thread();
  binding::BorrowState::watch_forks();
  if (Class::type == nullptr) {
    Class::type = make_type();
  }
  const OwnedRef all = check(Py_BuildValue("[s]", "PyKeywordProcessor"));
  check_status(PyModule_AddObjectRef(module.get(), "__all__", all.get()));
  check_status(PyModule_AddObjectRef(module.get(), "PyKeywordProcessor",
                                     reinterpret_cast<PyObject*>(Class::type)));
  initialised = true;
  return module;
}

// The module, or null with the exception set.
PyObject* init_module() {
  try {
    return make_module().release();
  } catch (...) {
    if (binding::handling_thread_exit()) throw;
    binding::set_python_error_from_exception();
    return nullptr;
  }
}

}  // namespace
}  // namespace libloom

PyMODINIT_FUNC PyInit_libloom(void) { return libloom::init_module(); }
