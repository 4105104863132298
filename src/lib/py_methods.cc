#include "lib/py_methods.h"

#include <sched.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/keyword_rules.h"
#include "lib/arrow/string_column.h"
#include "lib/binding/iteration.h"
#include "lib/binding/messages.h"
#include "lib/binding/python_error.h"
#include "lib/binding/release_later.h"
#include "lib/binding/results.h"
#include "lib/binding/signals.h"
#include "lib/binding/unlocked.h"
#include "lib/char_positions.h"
#include "lib/column_search.h"
#include "lib/keyword_store.h"
#include "lib/module_state.h"
#include "lib/py_arrow_import.h"
#include "lib/py_arrow_result.h"
#include "lib/saved_processor.h"

namespace libloom::py_methods {
namespace {

using binding::Checkpoint;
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

// The checkpoint of engine work that holds the interpreter lock (adding a
// keyword, looking one up): runs the signal handlers, which a long keyword
// would otherwise put off to the call's end. The engine calls it every
// 64 KiB of a keyword; it costs some nanoseconds when no signal came.
void run_signal_handlers() { binding::check_signals(); }

void raise_if_any_refused(const std::vector<std::string>& refused) {
  if (!refused.empty()) raise(PyExc_ValueError, invalid_keywords_message(refused));
}

// A search over less text than this keeps the interpreter lock. Giving it up
// and taking it back costs about 60 ns when no other thread wants it, a few
// microseconds when one does, and up to the switch interval (5 ms by default)
// when another thread runs Python code meanwhile, so that a search of a few
// microseconds would lose by it; one over 8 KiB takes some tens of
// microseconds at least. Short texts, one sentence per call, pay nothing.
constexpr size_t kUnlockedBytes = size_t{8} << 10;

// The list methods read their items a batch at a time, up to this much text
// or this many texts: each batch is one search phase, at most a few tens of
// milliseconds long even with a million keywords (10 MB/s), so that signals
// are checked between batches often enough.
constexpr size_t kBatchBytes = size_t{256} << 10;
constexpr size_t kBatchTexts = 4096;

// A column search never starts more threads than this, whatever it is asked.
constexpr size_t kMostThreads = 256;

// The one place where a search leaves the interpreter lock (with enough text
// to pay for it): search(Checkpoint&) runs the engine over `bytes` of text and
// touches no Python object. The first search after keywords were added
// links them first (PyKeywordProcessor::link: without the lock whatever the
// text).
template <class Search>
void run_search(const PyKeywordProcessor& processor, Borrow& borrow, size_t bytes,
                Search&& search) {
  processor.link(borrow);
  if (bytes < kUnlockedBytes) {
    Checkpoint none;
    search(none);
    return;
  }
  binding::without_interpreter_lock(borrow, search);
}

// The id of the keyword `word` is. A linked matcher is only read, and the
// look-up keeps the interpreter lock. An unlinked one may be in the middle
// of another thread's link, which the look-up must wait for: it waits
// without the lock, as a search does, so that the linking thread's call can
// finish and Ctrl-C ends the wait.
std::optional<KeywordId> look_up(const PyKeywordProcessor& processor, Borrow& borrow,
                                 const Utf8Str& word) {
  if (!processor.matcher().needs_link())
    return processor.matcher().find(word.utf8(), run_signal_handlers);
  std::optional<KeywordId> id;
  binding::without_interpreter_lock(borrow, [&](Checkpoint& checkpoint) {
    id = processor.matcher().find(word.utf8(), checkpoint);
  });
  return id;
}

// Turns the byte offsets of the matches of one text into character positions.
// Starts never decrease, so one cursor walks the text once; an end is counted
// from its own start, over the occurrence alone. Calls checkpoint() every
// 64 Ki matches (millions take tens of milliseconds).
void to_character_positions(const Utf8Str& text, std::span<KeywordMatch> matches,
                            Checkpoint& checkpoint) {
  if (text.is_ascii()) return;
  const std::string_view utf8 = text.utf8();
  CharacterCursor cursor(utf8);
  size_t until_checkpoint = size_t{1} << 16;
  for (KeywordMatch& match : matches) {
    if (--until_checkpoint == 0) {
      checkpoint();
      until_checkpoint = size_t{1} << 16;
    }
    const size_t start = cursor.position_of(match.start);
    match.end = start + count_characters(utf8.substr(match.start, match.end - match.start));
    match.start = start;
  }
}

// How many matches ahead of the one taken the str of a clean name is loaded.
constexpr size_t kPrefetchDistance = 4;

// Loads the strs of the first kPrefetchDistance clean names.
void prefetch_first_names(const KeywordStore& store, std::span<const KeywordMatch> matches) {
  for (size_t i = 0; i < matches.size() && i < kPrefetchDistance; ++i) {
    store.prefetch_name_str(matches[i].id);
  }
}

// Loads the str of the clean name kPrefetchDistance matches after i.
void prefetch_ahead(const KeywordStore& store, std::span<const KeywordMatch> matches, size_t i) {
  if (i + kPrefetchDistance < matches.size()) {
    store.prefetch_name_str(matches[i + kPrefetchDistance].id);
  }
}

// Making the results of millions of matches takes a second or more: signal
// handlers run every this many results, so that Ctrl-C ends it at once (the
// results made so far are freed after the call, see release_later.h). A
// check without a signal costs a few nanoseconds.
constexpr size_t kResultsPerSignalCheck = size_t{1} << 14;

// Runs make(i) for i from 0 to `size`, each item of `list`, with the signal
// checks; a handler's exception leaves the list to be freed later.
template <class Make>
void fill_list(PyObject* list, size_t size, Make&& make) {
  try {
    for (size_t i = 0; i < size; ++i) {
      if (i % kResultsPerSignalCheck == kResultsPerSignalCheck - 1) binding::check_signals();
      set_item(list, i, make(i));
    }
  } catch (const binding::PythonError&) {
    // The items not made yet are null, which a list's deallocation skips.
    binding::release_later(OwnedRef::borrow(list));
    throw;
  }
}

OwnedRef clean_name_list(const KeywordStore& store, std::span<const KeywordMatch> matches) {
  OwnedRef list = make_list(matches.size());
  prefetch_first_names(store, matches);
  fill_list(list.get(), matches.size(), [&](size_t i) {
    prefetch_ahead(store, matches, i);
    return store.name_str(matches[i].id);
  });
  return list;
}

// The matches as span tuples; their offsets are character positions already.
// A tuple of a str and two ints can hold no cycle, so the collector is told
// to leave it alone from the start (as it would itself decide at its first
// look): otherwise the first collection after a call walks every tuple of
// its results, tens of milliseconds per million. The collector waits while
// many are made: each collection would walk the list made so far again.
OwnedRef span_list(const KeywordStore& store, std::span<const KeywordMatch> matches) {
  OwnedRef list = make_list(matches.size());
  std::optional<binding::CollectorPause> pause;
  if (matches.size() > 64) pause.emplace();
  prefetch_first_names(store, matches);
  binding::RecentInts ints;
  fill_list(list.get(), matches.size(), [&](size_t i) {
    prefetch_ahead(store, matches, i);
    const KeywordMatch& match = matches[i];
    OwnedRef span =
        make_tuple(store.name_str(match.id), ints.get(match.start), ints.get(match.end));
    PyObject_GC_UnTrack(span.get());
    return span;
  });
  return list;
}

// One item of a list call, held until its results are made.
struct BatchText {
  OwnedRef item;  // keeps an ASCII text's bytes in place
  Utf8Str text;
  size_t matches_end;  // its matches end here in the batch's matches
};

// The results of one text's matches: clean names, or span tuples (whose
// offsets are character positions by then).
OwnedRef result_list(const KeywordStore& store, Result result,
                     std::span<const KeywordMatch> matches) {
  return result == Result::kNames ? clean_name_list(store, matches) : span_list(store, matches);
}

// The single-text searches: the selected matches of the text as names or
// spans.
OwnedRef extract_from_one(const PyKeywordProcessor& processor, Borrow& borrow, const Utf8Str& text,
                          Selection selection, Result result) {
  std::vector<KeywordMatch> matches;
  run_search(processor, borrow, text.utf8().size(), [&](Checkpoint& checkpoint) {
    processor.extract_keywords(text.utf8(), selection, matches, checkpoint);
    if (result == Result::kSpans) to_character_positions(text, matches, checkpoint);
  });
  try {
    return result_list(processor.store(), result, matches);
  } catch (const binding::PythonError&) {
    binding::release_later(std::move(matches));
    throw;
  }
}

// The list methods: extraction over each str of `texts`, read a batch at a
// time. A batch is searched in one go, its matches in character positions
// for spans, and then made into one result list per text, in order. The
// caller's iterator runs between batches only.
OwnedRef extract_from_each(const PyKeywordProcessor& processor, Borrow& borrow, PyObject* texts,
                           Selection selection, Result result) {
  OwnedRef results = make_list(0);
  std::vector<BatchText> batch;
  size_t batch_bytes = 0;
  std::vector<KeywordMatch> matches;  // of every text of the batch, in order
  auto search_batch = [&] {
    matches.clear();
    run_search(processor, borrow, batch_bytes, [&](Checkpoint& checkpoint) {
      Matcher::Scanner scanner(processor.matcher());  // linked by run_search
      for (BatchText& entry : batch) {
        const size_t first = matches.size();
        processor.extract_keywords(scanner, entry.text.utf8(), selection, matches, checkpoint);
        if (result == Result::kSpans)
          to_character_positions(entry.text, std::span(matches).subspan(first), checkpoint);
        entry.matches_end = matches.size();
      }
    });
    // Every result list counts towards a collection, and every collection
    // walks the results gathered so far: the collector waits while a batch's
    // results are made, and runs as it was between batches, where the
    // caller's iterator runs. It waits through the signal check too: a
    // handler that raises (Ctrl-C) then ends the call at once, where the
    // first collection would walk all the results made so far first.
    const binding::CollectorPause pause;
    size_t first = 0;
    for (const BatchText& entry : batch) {
      binding::append(results.get(), result_list(processor.store(), result,
                                                 std::span<const KeywordMatch>(matches).subspan(
                                                     first, entry.matches_end - first)));
      first = entry.matches_end;
    }
    batch.clear();
    batch_bytes = 0;
    binding::check_signals();
  };
  for_each_item(texts, [&](PyObject* item) {
    Utf8Str text = item_str(item);
    batch_bytes += text.utf8().size();
    batch.emplace_back(OwnedRef::borrow(item), std::move(text), 0);
    if (batch_bytes >= kBatchBytes || batch.size() >= kBatchTexts) search_batch();
  });
  if (!batch.empty()) search_batch();
  return results;
}

// The threads a column search may use: `threads`, or with none given the
// CPUs this process may run on.
size_t thread_count(std::optional<size_t> threads) {
  if (threads) return std::min<size_t>(*threads, kMostThreads);
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
  return static_cast<size_t>(std::max(1, CPU_COUNT(&cpus)));
}

// The Arrow members: the column read in place, searched, and its results
// handed out in buffers of their own.
OwnedRef search_arrow(PyTypeObject* type, const PyKeywordProcessor& processor, Borrow& borrow,
                      PyObject* column_object, std::optional<size_t> threads, ColumnSearch search) {
  const size_t thread_limit = thread_count(threads);
  PyTypeObject* const result_type = module_state_of(type).arrow_result;
  // The producer's code runs as if before the call, with nothing borrowed.
  const arrow::StringColumn column =
      borrow.given_back_while([&] { return import_string_column(column_object); });
  return make_arrow_result(result_type,
                           search_column(processor, borrow, column, search, thread_limit));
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

// The match options as the constructor's arguments give them, and back, as
// __reduce__ hands them to it: (case_sensitive,). The one place where the
// two meet.
MatchOptions options_of_arguments(bool case_sensitive) {
  return MatchOptions{.case_sensitive = case_sensitive};
}
OwnedRef arguments_of(const MatchOptions& options) {
  return make_tuple(binding::make_bool(options.case_sensitive));
}

}  // namespace

std::unique_ptr<PyKeywordProcessor> make_processor(bool case_sensitive) {
  return std::make_unique<PyKeywordProcessor>(options_of_arguments(case_sensitive));
}

OwnedRef case_sensitive(const PyKeywordProcessor& processor) {
  return binding::make_bool(processor.options().case_sensitive);
}

size_t length(const PyKeywordProcessor& processor) { return processor.size(); }

OwnedRef repr(const PyKeywordProcessor&) { return make_str("<KeywordProcessor()>"); }

OwnedRef add_keyword(PyKeywordProcessor& processor, const Utf8Str& word,
                     const std::optional<Utf8Str>& clean_name) {
  if (!processor.add_keyword(word.utf8(), view_of(clean_name), run_signal_handlers)) {
    raise(PyExc_ValueError, invalid_keyword_message(word.utf8()));
  }
  return binding::none();
}

OwnedRef add_keywords_from_iter(PyKeywordProcessor& processor, PyObject* words) {
  std::vector<std::string> refused;
  size_t added = 0;
  binding::SignalPacer signals;
  for_each_item(words, [&](PyObject* item) {
    const Utf8Str word = item_str(item);
    if (processor.add_keyword(word.utf8(), std::nullopt, run_signal_handlers)) {
      ++added;
    } else {
      refused.emplace_back(word.utf8());
    }
    signals.after(word.utf8().size());
  });
  raise_if_any_refused(refused);
  return make_int(added);
}

OwnedRef add_keywords_with_clean_name_from_iter(PyKeywordProcessor& processor, PyObject* words) {
  std::vector<std::string> refused;
  binding::SignalPacer signals;
  for_each_item(words, [&](PyObject* item) {
    const auto [word_object, clean_name_object] = to_pair(item);
    const Utf8Str word = item_str(word_object);
    const Utf8Str clean_name = item_str(clean_name_object);
    if (!processor.add_keyword(word.utf8(), clean_name.utf8(), run_signal_handlers))
      refused.emplace_back(word.utf8());
    signals.after(word.utf8().size() + clean_name.utf8().size());
  });
  raise_if_any_refused(refused);
  return binding::none();
}

template <Selection selection, Result result>
OwnedRef Extraction<selection, result>::from_text(const PyKeywordProcessor& processor,
                                                  Borrow& borrow, const Utf8Str& text) {
  return extract_from_one(processor, borrow, text, selection, result);
}

template <Selection selection, Result result>
OwnedRef Extraction<selection, result>::from_list(const PyKeywordProcessor& processor,
                                                  Borrow& borrow, PyObject* texts) {
  return extract_from_each(processor, borrow, texts, selection, result);
}

template <Selection selection, Result result>
OwnedRef Extraction<selection, result>::from_arrow(PyTypeObject* type,
                                                   const PyKeywordProcessor& processor,
                                                   Borrow& borrow, PyObject* column,
                                                   std::optional<size_t> threads) {
  return search_arrow(type, processor, borrow, column, threads,
                      {selection, result == Result::kNames ? arrow::ResultKind::kNames
                                                           : arrow::ResultKind::kSpans});
}

template struct Extraction<Selection::kEvery, Result::kNames>;
template struct Extraction<Selection::kEvery, Result::kSpans>;
template struct Extraction<Selection::kLongest, Result::kNames>;
template struct Extraction<Selection::kLongest, Result::kSpans>;

OwnedRef replace_keywords_from_arrow(PyTypeObject* type, const PyKeywordProcessor& processor,
                                     Borrow& borrow, PyObject* column,
                                     std::optional<size_t> threads) {
  return search_arrow(type, processor, borrow, column, threads,
                      {Selection::kLongest, arrow::ResultKind::kStrings});
}

OwnedRef get(const PyKeywordProcessor& processor, Borrow& borrow, const Utf8Str& word,
             PyObject* default_value) {
  if (const std::optional<KeywordId> id = look_up(processor, borrow, word)) {
    return processor.store().name_str(*id);
  }
  return OwnedRef::borrow(default_value == nullptr ? Py_None : default_value);
}

bool contains(const PyKeywordProcessor& processor, Borrow& borrow, const Utf8Str& word) {
  return look_up(processor, borrow, word).has_value();
}

OwnedRef replace_keywords(const PyKeywordProcessor& processor, Borrow& borrow,
                          const Utf8Str& text) {
  std::string replaced;
  run_search(processor, borrow, text.utf8().size(), [&](Checkpoint& checkpoint) {
    replaced = processor.replace_keywords(text.utf8(), checkpoint);
  });
  return make_str(replaced);
}

OwnedRef save(PyKeywordProcessor& processor, Borrow& borrow, const FsPath& path) {
  save_processor(processor, borrow, path);
  return binding::none();
}

OwnedRef load(PyTypeObject* type, const FsPath& path, bool map) {
  return binding::PythonClass<PyKeywordProcessor>::wrap(type, load_processor(path, map));
}

// From this many keywords on, a processor pickles in its saved form: about
// four times the bytes of the compact form, but loaded without rebuilding
// or relinking anything (at 100k keywords, 10x faster; at 1M, 30x). Below,
// both load in milliseconds and the compact form is smaller.
constexpr size_t kSavedFormKeywords = 4096;

OwnedRef reduce(PyTypeObject* type, const PyKeywordProcessor& processor, Borrow& borrow) {
  if (processor.size() >= kSavedFormKeywords) {
    if (OwnedRef saved = saved_bytes(processor, borrow)) {
      return make_tuple(OwnedRef::borrow(reinterpret_cast<PyObject*>(type)),
                        arguments_of(processor.options()), std::move(saved));
    }
  }
  OwnedRef words = make_list(processor.size());
  OwnedRef clean_names = make_list(processor.size());
  size_t index = 0;
  processor.for_each_keyword(
      [&](std::string_view word, std::optional<std::string_view> clean_name) {
        set_item(words.get(), index, make_str(word));
        set_item(clean_names.get(), index, clean_name ? make_str(*clean_name) : binding::none());
        ++index;
      });
  return make_tuple(OwnedRef::borrow(reinterpret_cast<PyObject*>(type)),
                    arguments_of(processor.options()),
                    make_tuple(std::move(words), std::move(clean_names)));
}

OwnedRef set_state(PyKeywordProcessor& processor, PyObject* state) {
  if (processor.size() != 0) {
    raise(PyExc_RuntimeError,
          binding::concat({kSetStateMember, "the processor already holds keywords"}));
  }
  if (PyBytes_Check(state)) {
    adopt_saved_bytes(processor, state);
    return binding::none();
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
    raise_bad_state(
        PyExc_ValueError,
        binding::concat({"words and clean_names differ in length (", std::to_string(size), " and ",
                         std::to_string(PyTuple_Size(clean_names.get())), ")"}));
  }

  // Every pair read (the str items, which the two tuples keep alive, in
  // place where they are ASCII) and every word checked, its only check,
  // before anything is stored.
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

  for (const auto& [word, clean_name] : keywords)
    processor.add_valid_keyword(word.utf8(), view_of(clean_name));
  return binding::none();
}

}  // namespace libloom::py_methods
