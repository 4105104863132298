#include "lib/py_methods.h"

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lib/binding/iteration.h"
#include "lib/binding/messages.h"
#include "lib/binding/python_error.h"
#include "lib/binding/results.h"
#include "lib/char_positions.h"
#include "lib/keyword_store.h"
#include "shared/quoted.h"

namespace libloom::py_methods {
namespace {

using binding::for_each_item;
using binding::make_int;
using binding::make_list;
using binding::make_str;
using binding::make_tuple;
using binding::raise;
using binding::set_item;
using binding::to_pair;
using binding::to_str;

// An item of an iterable as UTF-8; a TypeError for it names no argument.
Utf8Str item_str(PyObject* item) { return to_str(item, nullptr); }

std::optional<std::string_view> view_of(const std::optional<Utf8Str>& str) {
  if (!str) return std::nullopt;
  return str->utf8();
}

void raise_if_any_refused(const std::vector<std::string>& refused) {
  if (!refused.empty()) raise(PyExc_ValueError, binding::concat({"invalid keywords: ", quoted_list(refused)}));
}

// How many matches ahead of the one taken the str of a clean name is loaded.
constexpr size_t kPrefetchDistance = 4;

// Loads the strs of the first kPrefetchDistance clean names.
void prefetch_first_names(std::span<const KeywordMatch> matches) {
  for (size_t i = 0; i < matches.size() && i < kPrefetchDistance; ++i) {
    KeywordStore::prefetch_name_str(matches[i].clean_name);
  }
}

// Loads the str of the clean name kPrefetchDistance matches after i.
void prefetch_ahead(std::span<const KeywordMatch> matches, size_t i) {
  if (i + kPrefetchDistance < matches.size()) {
    KeywordStore::prefetch_name_str(matches[i + kPrefetchDistance].clean_name);
  }
}

OwnedRef clean_name_list(std::span<const KeywordMatch> matches) {
  OwnedRef list = make_list(matches.size());
  prefetch_first_names(matches);
  for (size_t i = 0; i < matches.size(); ++i) {
    prefetch_ahead(matches, i);
    set_item(list.get(), i, KeywordStore::name_str(matches[i].clean_name));
  }
  return list;
}

OwnedRef span_tuple(std::string_view clean_name, size_t start, size_t end) {
  return make_tuple(KeywordStore::name_str(clean_name), make_int(start), make_int(end));
}

// The matches of `text` as span tuples in character positions.
OwnedRef span_list(const Utf8Str& text, std::span<const KeywordMatch> matches) {
  OwnedRef list = make_list(matches.size());
  const binding::CollectorPause pause;
  prefetch_first_names(matches);
  if (text.is_ascii()) {
    for (size_t i = 0; i < matches.size(); ++i) {
      prefetch_ahead(matches, i);
      const KeywordMatch& match = matches[i];
      set_item(list.get(), i, span_tuple(match.clean_name, match.start, match.end));
    }
    return list;
  }
  // Starts never decrease, so one cursor walks the text once; an end is
  // counted from its own start, over the occurrence alone.
  CharacterCursor cursor(text.utf8());
  for (size_t i = 0; i < matches.size(); ++i) {
    prefetch_ahead(matches, i);
    const KeywordMatch& match = matches[i];
    const size_t start = cursor.position_of(match.start);
    const size_t end =
        start + count_characters(text.utf8().substr(match.start, match.end - match.start));
    set_item(list.get(), i, span_tuple(match.clean_name, start, end));
  }
  return list;
}

// Runs `per_text` over each str item of `texts`, one at a time, and collects
// its lists in one list.
template <class PerText>
OwnedRef for_each_text(PyObject* texts, PerText&& per_text) {
  OwnedRef results = make_list(0);
  for_each_item(texts, [&](PyObject* item) {
    // Every result list counts towards a collection, and every collection
    // walks the results gathered so far: the collector waits while this
    // text's results are made, and runs as it was between texts, where the
    // caller's iterator runs.
    const binding::CollectorPause pause;
    binding::append(results.get(), per_text(item_str(item)));
  });
  return results;
}

constexpr char kSetStateMember[] = "PyKeywordProcessor.__setstate__(): ";

[[noreturn]] void raise_bad_state(PyObject* type, std::string_view message) {
  raise(type, binding::concat({kSetStateMember, message}));
}

// A list member of a state, copied into a tuple so that the items stay put
// (and alive) while they are read.
OwnedRef state_list(PyObject* member, std::string_view name) {
  if (!PyList_Check(member)) {
    raise_bad_state(PyExc_TypeError, binding::concat({name, " must be a list, not '",
                                                      binding::type_name(member), "'"}));
  }
  return binding::check(PyList_AsTuple(member));
}

}  // namespace

std::unique_ptr<PyKeywordProcessor> make_processor(bool case_sensitive) {
  return std::make_unique<PyKeywordProcessor>(case_sensitive);
}

OwnedRef case_sensitive(PyKeywordProcessor& processor) {
  return binding::make_bool(processor.case_sensitive());
}

size_t length(PyKeywordProcessor& processor) { return processor.size(); }

OwnedRef repr(PyKeywordProcessor&) { return make_str("<KeywordProcessor()>"); }

OwnedRef add_keyword(PyKeywordProcessor& processor, const Utf8Str& word,
                     const std::optional<Utf8Str>& clean_name) {
  if (!processor.add_keyword(word.utf8(), view_of(clean_name))) {
    raise(PyExc_ValueError, binding::concat({"invalid keyword: ", quoted(word.utf8())}));
  }
  return binding::none();
}

OwnedRef add_keywords_from_iter(PyKeywordProcessor& processor, PyObject* words) {
  std::vector<std::string> refused;
  size_t added = 0;
  for_each_item(words, [&](PyObject* item) {
    const Utf8Str word = item_str(item);
    if (processor.add_keyword(word.utf8(), std::nullopt)) {
      ++added;
    } else {
      refused.emplace_back(word.utf8());
    }
  });
  raise_if_any_refused(refused);
  return make_int(added);
}

OwnedRef add_keywords_with_clean_name_from_iter(PyKeywordProcessor& processor, PyObject* words) {
  std::vector<std::string> refused;
  for_each_item(words, [&](PyObject* item) {
    const auto [word_object, clean_name_object] = to_pair(item);
    const Utf8Str word = item_str(word_object);
    const Utf8Str clean_name = item_str(clean_name_object);
    if (!processor.add_keyword(word.utf8(), clean_name.utf8())) refused.emplace_back(word.utf8());
  });
  raise_if_any_refused(refused);
  return binding::none();
}

OwnedRef extract_keywords(PyKeywordProcessor& processor, const Utf8Str& text) {
  std::vector<KeywordMatch> matches;
  processor.extract_keywords(text.utf8(), matches);
  return clean_name_list(matches);
}

OwnedRef extract_keywords_from_list(PyKeywordProcessor& processor, PyObject* texts) {
  std::vector<KeywordMatch> matches;  // reused for every text
  return for_each_text(texts, [&](const Utf8Str& text) {
    processor.extract_keywords(text.utf8(), matches);
    return clean_name_list(matches);
  });
}

OwnedRef extract_keywords_with_span(PyKeywordProcessor& processor, const Utf8Str& text) {
  std::vector<KeywordMatch> matches;
  processor.extract_keywords(text.utf8(), matches);
  return span_list(text, matches);
}

OwnedRef extract_keywords_with_span_from_list(PyKeywordProcessor& processor, PyObject* texts) {
  std::vector<KeywordMatch> matches;  // reused for every text
  return for_each_text(texts, [&](const Utf8Str& text) {
    processor.extract_keywords(text.utf8(), matches);
    return span_list(text, matches);
  });
}

OwnedRef replace_keywords(PyKeywordProcessor& processor, const Utf8Str& text) {
  return make_str(processor.replace_keywords(text.utf8()));
}

OwnedRef reduce(PyKeywordProcessor& processor) {
  OwnedRef words = make_list(processor.size());
  OwnedRef clean_names = make_list(processor.size());
  size_t index = 0;
  processor.for_each_keyword([&](std::string_view word,
                                 std::optional<std::string_view> clean_name) {
    set_item(words.get(), index, make_str(word));
    set_item(clean_names.get(), index, clean_name ? make_str(*clean_name) : binding::none());
    ++index;
  });
  OwnedRef type = OwnedRef::borrow(
      reinterpret_cast<PyObject*>(binding::PythonClass<PyKeywordProcessor>::type));
  return make_tuple(std::move(type), make_tuple(binding::make_bool(processor.case_sensitive())),
                    make_tuple(std::move(words), std::move(clean_names)));
}

OwnedRef set_state(PyKeywordProcessor& processor, PyObject* state) {
  if (processor.size() != 0) {
    raise(PyExc_RuntimeError,
          binding::concat({kSetStateMember, "the processor already holds keywords"}));
  }
  if (!PyTuple_Check(state)) {
    raise_bad_state(PyExc_TypeError,
                    binding::concat({"state must be a tuple (words, clean_names), not '",
                                     binding::type_name(state), "'"}));
  }
  const Py_ssize_t members = PyTuple_Size(state);
  if (members != 2) {
    raise_bad_state(PyExc_ValueError, binding::concat({"state must be a tuple of 2 items, not ",
                                                       std::to_string(members)}));
  }
  const OwnedRef words = state_list(PyTuple_GetItem(state, 0), "words");
  const OwnedRef clean_names = state_list(PyTuple_GetItem(state, 1), "clean_names");
  const Py_ssize_t size = PyTuple_Size(words.get());
  if (PyTuple_Size(clean_names.get()) != size) {
    raise_bad_state(PyExc_ValueError,
                    binding::concat({"words and clean_names differ in length (",
                                     std::to_string(size), " and ",
                                     std::to_string(PyTuple_Size(clean_names.get())), ")"}));
  }

  // Every pair read (the str items, which the two tuples keep alive, in
  // place where they are ASCII) before anything is stored.
  std::vector<std::pair<Utf8Str, std::optional<Utf8Str>>> keywords;
  keywords.reserve(static_cast<size_t>(size));
  std::vector<std::string> refused;
  for (Py_ssize_t i = 0; i < size; ++i) {
    Utf8Str word = item_str(PyTuple_GetItem(words.get(), i));
    PyObject* clean_name = PyTuple_GetItem(clean_names.get(), i);
    if (!PyKeywordProcessor::is_valid_keyword(word.utf8())) refused.emplace_back(word.utf8());
    keywords.emplace_back(std::move(word), clean_name == Py_None
                                               ? std::nullopt
                                               : std::optional(item_str(clean_name)));
  }
  raise_if_any_refused(refused);

  for (const auto& [word, clean_name] : keywords) {
    const bool accepted = processor.add_keyword(word.utf8(), view_of(clean_name));
    static_cast<void>(accepted);  // every word was checked above
  }
  return binding::none();
}

}  // namespace libloom::py_methods
