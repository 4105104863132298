#include "lib/python_output.h"

#include <Python.h>

#include <optional>
#include <span>
#include <string_view>

#include "lib/binding/python_error.h"
#include "lib/binding/results.h"
#include "lib/binding/signals.h"

namespace libloom {
namespace {

using binding::make_list;
using binding::make_str;
using binding::make_tuple;
using binding::OwnedRef;
using binding::set_item;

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

}  // namespace

OwnedRef PythonOutput<OutputKind::kNames>::result(const KeywordStore& store, size_t from,
                                                 size_t to) const {
  return clean_name_list(store, between(from, to));
}

OwnedRef PythonOutput<OutputKind::kSpans>::result(const KeywordStore& store, size_t from,
                                                 size_t to) const {
  return span_list(store, between(from, to));
}

OwnedRef PythonOutput<OutputKind::kReplacedText>::result(const KeywordStore& /*store*/,
                                                        size_t from, size_t to) const {
  return make_str(std::string_view(text_).substr(from, to - from));
}

OwnedRef PythonOutput<OutputKind::kReplacedText>::bytes_result(size_t from, size_t to) const {
  return binding::make_bytes(std::string_view(text_).substr(from, to - from));
}

}  // namespace libloom
