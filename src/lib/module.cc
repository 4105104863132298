// The extension module libloom: its definition, the type PyKeywordProcessor
// (spec, slots, property and method table) and PyInit_libloom, the one symbol
// that the shared object exports.
//
// Multi-phase initialisation (PEP 489): PyInit_libloom only hands CPython the
// definition; CPython creates the module object with its ModuleState
// (module_state.h) and runs exec_module, which makes the module's own heap
// type. So every module object (a second import after
// `del sys.modules["libloom"]`, or one in a subinterpreter) has a type of its
// own, and instances find theirs through Py_TYPE. What stays process-wide is
// set up once, on the first execution that needs it, and is immutable after
// (see set_up_process). The tables below (methods, properties, slots, the
// type spec) are static but only read: CPython's API takes them non-const.
#include <Python.h>

#include <new>
#include <utility>

#include "engine/unicode_tables.h"
#include "lib/binding/borrow.h"
#include "lib/binding/converters.h"
#include "lib/binding/interpreter_exit.h"
#include "lib/binding/python_class.h"
#include "lib/binding/python_error.h"
#include "lib/binding/ref.h"
#include "lib/binding/results.h"
#include "lib/binding/signals.h"
#include "lib/fork_handlers.h"
#include "lib/module_state.h"
#include "lib/keyword_stream.h"
#include "lib/py_arrow_result.h"
#include "lib/py_keyword_processor.h"
#include "lib/py_methods.h"

namespace libloom {
namespace {

using binding::Access;
using binding::check;
using binding::check_status;
using binding::OwnedRef;
using Class = binding::PythonClass<PyKeywordProcessor>;
namespace m = py_methods;

// The signature lines are also the text signatures that inspect reads.
constexpr char kClassDoc[] =
    "PyKeywordProcessor(case_sensitive=False, *, break_at='', normalize=None, "
    "white_space='exact')\n--\n\n";

using binding::as_method;

constexpr int kKeywordsMethod = METH_VARARGS | METH_KEYWORDS;

PyMethodDef methods[] = {
    {"add_keyword", as_method(Class::method<m::kAddKeyword, Access::kExclusive, m::add_keyword>),
     kKeywordsMethod, "add_keyword($self, word, clean_name=None)\n--\n\n"},
    {"add_keywords_from_iter",
     as_method(
         Class::method<m::kAddKeywordsFromIter, Access::kExclusive, m::add_keywords_from_iter>),
     kKeywordsMethod, "add_keywords_from_iter($self, words)\n--\n\n"},
    {"add_keywords_with_clean_name_from_iter",
     as_method(Class::method<m::kAddKeywordsWithCleanNameFromIter, Access::kExclusive,
                             m::add_keywords_with_clean_name_from_iter>),
     kKeywordsMethod, "add_keywords_with_clean_name_from_iter($self, words)\n--\n\n"},
    {"extract_keywords",
     as_method(Class::method<m::kExtractKeywords, Access::kShared, m::EveryName::from_text>),
     kKeywordsMethod, "extract_keywords($self, text)\n--\n\n"},
    {"extract_keywords_from_list",
     as_method(
         Class::method<m::kExtractKeywordsFromList, Access::kShared, m::EveryName::from_list>),
     kKeywordsMethod, "extract_keywords_from_list($self, texts)\n--\n\n"},
    {"extract_keywords_with_span",
     as_method(
         Class::method<m::kExtractKeywordsWithSpan, Access::kShared, m::EverySpan::from_text>),
     kKeywordsMethod, "extract_keywords_with_span($self, text)\n--\n\n"},
    {"extract_keywords_with_span_from_list",
     as_method(Class::method<m::kExtractKeywordsWithSpanFromList, Access::kShared,
                             m::EverySpan::from_list>),
     kKeywordsMethod, "extract_keywords_with_span_from_list($self, texts)\n--\n\n"},
    {"replace_keywords",
     as_method(Class::method<m::kReplaceKeywords, Access::kShared, m::replace_keywords>),
     kKeywordsMethod, "replace_keywords($self, text)\n--\n\n"},
    // Beyond the eight original members above (add_keyword to replace_keywords,
    // whose behaviour never changes): the leftmost-longest occurrences, and
    // look-up.
    {"extract_longest_keywords",
     as_method(
         Class::method<m::kExtractLongestKeywords, Access::kShared, m::LongestName::from_text>),
     kKeywordsMethod, "extract_longest_keywords($self, text)\n--\n\n"},
    {"extract_longest_keywords_from_list",
     as_method(Class::method<m::kExtractLongestKeywordsFromList, Access::kShared,
                             m::LongestName::from_list>),
     kKeywordsMethod, "extract_longest_keywords_from_list($self, texts)\n--\n\n"},
    {"extract_longest_keywords_with_span",
     as_method(Class::method<m::kExtractLongestKeywordsWithSpan, Access::kShared,
                             m::LongestSpan::from_text>),
     kKeywordsMethod, "extract_longest_keywords_with_span($self, text)\n--\n\n"},
    {"extract_longest_keywords_with_span_from_list",
     as_method(Class::method<m::kExtractLongestKeywordsWithSpanFromList, Access::kShared,
                             m::LongestSpan::from_list>),
     kKeywordsMethod, "extract_longest_keywords_with_span_from_list($self, texts)\n--\n\n"},
    // replace_keywords over any iterable of texts.
    {"replace_keywords_from_list",
     as_method(Class::method<m::kReplaceKeywordsFromList, Access::kShared,
                             m::replace_keywords_from_list>),
     kKeywordsMethod, "replace_keywords_from_list($self, texts)\n--\n\n"},
    // Arrow columns in, Arrow columns out (threads is keyword-only).
    {"extract_keywords_from_arrow",
     as_method(Class::method_of_type<m::kExtractKeywordsFromArrow, Access::kShared,
                                     m::EveryName::from_arrow>),
     kKeywordsMethod, "extract_keywords_from_arrow($self, column, *, threads=None)\n--\n\n"},
    {"extract_keywords_with_span_from_arrow",
     as_method(Class::method_of_type<m::kExtractKeywordsWithSpanFromArrow, Access::kShared,
                                     m::EverySpan::from_arrow>),
     kKeywordsMethod,
     "extract_keywords_with_span_from_arrow($self, column, *, threads=None)\n--\n\n"},
    {"extract_longest_keywords_from_arrow",
     as_method(Class::method_of_type<m::kExtractLongestKeywordsFromArrow, Access::kShared,
                                     m::LongestName::from_arrow>),
     kKeywordsMethod,
     "extract_longest_keywords_from_arrow($self, column, *, threads=None)\n--\n\n"},
    {"extract_longest_keywords_with_span_from_arrow",
     as_method(Class::method_of_type<m::kExtractLongestKeywordsWithSpanFromArrow, Access::kShared,
                                     m::LongestSpan::from_arrow>),
     kKeywordsMethod,
     "extract_longest_keywords_with_span_from_arrow($self, column, *, threads=None)\n--\n\n"},
    {"replace_keywords_from_arrow",
     as_method(Class::method_of_type<m::kReplaceKeywordsFromArrow, Access::kShared,
                                     m::replace_keywords_from_arrow>),
     kKeywordsMethod, "replace_keywords_from_arrow($self, column, *, threads=None)\n--\n\n"},
    // UTF-8 text in a bytes-like object (a mapped file), read in place; spans
    // in byte offsets.
    {"extract_keywords_from_bytes",
     as_method(
         Class::method<m::kExtractKeywordsFromBytes, Access::kShared, m::EveryName::from_bytes>),
     kKeywordsMethod, "extract_keywords_from_bytes($self, data)\n--\n\n"},
    {"extract_keywords_with_span_from_bytes",
     as_method(Class::method<m::kExtractKeywordsWithSpanFromBytes, Access::kShared,
                             m::EverySpan::from_bytes>),
     kKeywordsMethod, "extract_keywords_with_span_from_bytes($self, data)\n--\n\n"},
    {"extract_longest_keywords_from_bytes",
     as_method(Class::method<m::kExtractLongestKeywordsFromBytes, Access::kShared,
                             m::LongestName::from_bytes>),
     kKeywordsMethod, "extract_longest_keywords_from_bytes($self, data)\n--\n\n"},
    {"extract_longest_keywords_with_span_from_bytes",
     as_method(Class::method<m::kExtractLongestKeywordsWithSpanFromBytes, Access::kShared,
                             m::LongestSpan::from_bytes>),
     kKeywordsMethod, "extract_longest_keywords_with_span_from_bytes($self, data)\n--\n\n"},
    {"replace_keywords_from_bytes",
     as_method(Class::method<m::kReplaceKeywordsFromBytes, Access::kShared,
                             m::replace_keywords_from_bytes>),
     kKeywordsMethod, "replace_keywords_from_bytes($self, data)\n--\n\n"},
    {"get", as_method(Class::method<m::kGet, Access::kShared, m::get>), kKeywordsMethod,
     "get($self, word, default=None)\n--\n\n"},
    // Removing keywords, and listing those held.
    {"remove_keyword",
     as_method(Class::method<m::kRemoveKeyword, Access::kExclusive, m::remove_keyword>),
     kKeywordsMethod, "remove_keyword($self, word)\n--\n\n"},
    {"remove_keywords_from_iter",
     as_method(Class::method<m::kRemoveKeywordsFromIter, Access::kExclusive,
                             m::remove_keywords_from_iter>),
     kKeywordsMethod, "remove_keywords_from_iter($self, words)\n--\n\n"},
    {"keywords", as_method(Class::method<m::kKeywords, Access::kShared, m::keywords>),
     kKeywordsMethod, "keywords($self)\n--\n\n"},
    // A file that holds the linked automaton, loaded without rebuilding it.
    {"save", as_method(Class::method<m::kSave, Access::kExclusive, m::save>), kKeywordsMethod,
     "save($self, path)\n--\n\n"},
    {"load", as_method(Class::class_method<m::kLoad, m::load>), kKeywordsMethod | METH_CLASS,
     "load($type, path, *, mmap=False)\n--\n\n"},
    // The occurrences of a text that comes in chunks.
    {"stream", as_method(Class::method_of_object<kStream, make_stream>), kKeywordsMethod,
     "stream($self, *, spans='chars')\n--\n\n"},
    // The same bytes without a file: to and from any bytes-like object.
    {"dumps", as_method(Class::method<m::kDumps, Access::kExclusive, m::dumps>), kKeywordsMethod,
     "dumps($self)\n--\n\n"},
    {"loads", as_method(Class::class_method<m::kLoads, m::loads>), kKeywordsMethod | METH_CLASS,
     "loads($type, data)\n--\n\n"},
    // sys.getsizeof(): the bytes the processor holds.
    {"__sizeof__", as_method(Class::method<m::kSizeOf, Access::kShared, m::size_of>),
     kKeywordsMethod, "__sizeof__($self, /)\n--\n\n"},
    // Pickling and copy.copy/deepcopy (see py_methods.h for the state).
    {"__reduce__", as_method(Class::method_of_type<m::kReduce, Access::kShared, m::reduce>),
     kKeywordsMethod, "__reduce__($self, /)\n--\n\n"},
    {"__setstate__", as_method(Class::method<m::kSetState, Access::kExclusive, m::set_state>),
     kKeywordsMethod, "__setstate__($self, state)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef properties[] = {
    {"case_sensitive", Class::getter<m::case_sensitive>, nullptr, nullptr, nullptr},
    {"break_at", Class::getter<m::break_at>, nullptr, nullptr, nullptr},
    {"normalize", Class::getter<m::normalize>, nullptr, nullptr, nullptr},
    {"white_space", Class::getter<m::white_space>, nullptr, nullptr, nullptr},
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

// No base-type flag: Python code cannot subclass it (so an instance's type
// is always one that a module object made from this spec). The name has no
// module part; __module__ is set after creation (see make_type).
PyType_Spec type_spec = {
    PyKeywordProcessor::kPythonName,
    static_cast<int>(sizeof(Class::Instance)),
    0,
    Py_TPFLAGS_DEFAULT,
    slots,
};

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

PyTypeObject* make_type(PyObject* module) {
  OwnedRef type;
  {
    // A heap type whose name has no module part makes CPython warn that it
    // has no __module__ while it is created; it gets one right after.
    IgnoredDeprecationWarnings ignored;
    type = check(PyType_FromModuleAndSpec(module, &type_spec, nullptr));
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
  // And once per process the end of finalization, after which nothing of
  // Python may be touched (Py_AtExit takes at most 32 functions).
  static const bool registered = [] {
    return Py_AtExit([] { binding::mark_interpreter_finalized(); }) == 0;
  }();
  static_cast<void>(registered);
}

bool in_main_interpreter() { return PyInterpreterState_GetID(PyInterpreterState_Get()) == 0; }

// What belongs to the process rather than to a module object. Each step is
// idempotent or done once: str.isascii's C function is the same in every
// interpreter; signal handlers run only in the main interpreter's main
// thread, and only its exit is the process's.
void set_up_process() {
  binding::init_conversions();
  watch_forks();  // once per process
  if (in_main_interpreter()) {
    binding::note_main_thread();
    register_exit_callback();
  }
}

ModuleState& state_of(PyObject* module) {
  return *static_cast<ModuleState*>(PyModule_GetState(module));
}

// Py_mod_exec: fills the module object CPython has created, with its state
// zeroed.
void execute(PyObject* module) {
  set_up_process();
  ModuleState& state = *new (&state_of(module)) ModuleState{};
  state.keyword_processor = make_type(module);
  state.arrow_result = make_arrow_result_type(module);
  state.keyword_stream = make_keyword_stream_type(module);
  const OwnedRef all = check(Py_BuildValue("[sss]", PyKeywordProcessor::kPythonName,
                                           ArrowResult::kPythonName, KeywordStream::kPythonName));
  check_status(PyModule_AddObjectRef(module, "__all__", all.get()));
  check_status(PyModule_AddStringConstant(module, "__version__", LIBLOOM_VERSION));
  // The Unicode version word boundaries and case folding follow; like
  // __version__, a constant that __all__ (what * imports) leaves out.
  check_status(PyModule_AddStringConstant(module, "unicode_version", unicode::kUnicodeVersion));
  // The apostrophes that break_at can list (U+02BC MODIFIER LETTER
  // APOSTROPHE is a letter, so it cannot be among them).
  check_status(PyModule_AddStringConstant(module, "APOSTROPHES", "'\u2019\uFF07"));
  check_status(PyModule_AddObjectRef(module, PyKeywordProcessor::kPythonName,
                                     reinterpret_cast<PyObject*>(state.keyword_processor)));
  check_status(PyModule_AddObjectRef(module, ArrowResult::kPythonName,
                                     reinterpret_cast<PyObject*>(state.arrow_result)));
  check_status(PyModule_AddObjectRef(module, KeywordStream::kPythonName,
                                     reinterpret_cast<PyObject*>(state.keyword_stream)));
}

int exec_module(PyObject* module) {
  try {
    execute(module);
    return 0;
  } catch (...) {
    if (binding::handling_thread_exit()) throw;
    binding::set_python_error_from_exception();
    return -1;
  }
}

// The module holds its types, and each type its module: the collector sees
// both ends of that cycle.
int traverse_module(PyObject* module, visitproc visit, void* arg) {
  int result = 0;
  state_of(module).for_each_type([&](PyTypeObject* type) {
    if (result == 0 && type != nullptr) result = visit(reinterpret_cast<PyObject*>(type), arg);
  });
  return result;
}

int clear_module(PyObject* module) {
  state_of(module).for_each_type([](PyTypeObject*& type) {
    PyObject* object = reinterpret_cast<PyObject*>(std::exchange(type, nullptr));
    Py_XDECREF(object);
  });
  return 0;
}

void free_module(void* module) { clear_module(static_cast<PyObject*>(module)); }

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
#ifdef Py_GIL_DISABLED
    // The free-threaded build keeps the interpreter lock for this module:
    // the borrow rules and the lazily made clean-name strs still count on
    // it (docs/ARCHITECTURE.md, "Module objects, interpreters, threads").
    // Importing the module turns the lock back on, which is safe.
    {Py_mod_gil, Py_MOD_GIL_USED},
#endif
    {0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT, "libloom",       "",           sizeof(ModuleState), nullptr,
    module_slots,          traverse_module, clear_module, free_module,
};

}  // namespace
}  // namespace libloom

PyMODINIT_FUNC PyInit_libloom(void) { return PyModuleDef_Init(&libloom::module_definition); }
