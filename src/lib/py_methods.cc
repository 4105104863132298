#include "lib/py_methods.h"

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/keyword_rules.h"
#include "engine/match_options.h"
#include "engine/quoted.h"
#include "engine/unicode_tables.h"
#include "engine/utf8.h"
#include "lib/arrow/string_column.h"
#include "lib/binding/iteration.h"
#include "lib/binding/messages.h"
#include "lib/binding/python_error.h"
#include "lib/binding/results.h"
#include "lib/binding/signals.h"
#include "lib/binding/unlocked.h"
#include "lib/column_search.h"
#include "lib/keyword_store.h"
#include "lib/module_state.h"
#include "lib/py_arrow_import.h"
#include "lib/py_arrow_result.h"
#include "lib/python_output.h"
#include "lib/saved_processor.h"
#include "lib/search_phase.h"
#include "lib/text_output.h"
#include "lib/utf8_check_ahead.h"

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

// The list methods read their items a batch at a time, up to this much text
// or this many texts: each batch is one search phase, at most a few tens of
// milliseconds long even with a million keywords (10 MB/s), so that signals
// are checked between batches often enough.
constexpr size_t kBatchBytes = size_t{256} << 10;
constexpr size_t kBatchTexts = 4096;

// A column search never starts more threads than this, whatever it is asked.
constexpr size_t kMostThreads = 256;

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

// One item of a list call, held until its results are made.
struct BatchText {
  OwnedRef item;  // keeps an ASCII text's bytes in place
  Utf8Str text;
  size_t output_end;  // its output ends here in the batch's output
};

// The searches of one str: its output written (without the interpreter lock
// if the text is long enough), then made into its Python result.
template <Selection selection, OutputKind kind>
OwnedRef search_one(const PyKeywordProcessor& processor, Borrow& borrow, const Utf8Str& text) {
  PythonOutput<kind> output;
  run_search(processor, borrow, text.utf8().size(), [&](Checkpoint& checkpoint) {
    output.begin(1, text.utf8().size());
    write_output<selection, kind>(processor, processor.matcher(), text.utf8(), text.is_ascii(),
                                  output, checkpoint);
  });
  try {
    return output.result(processor.store(), 0, output.size());
  } catch (const binding::PythonError&) {
    output.give_up();
    throw;
  }
}

// The searches of a bytes-like text, read in place: checked as UTF-8 just
// ahead of the search, at its checkpoints, and the rest at the end; spans
// stay in byte offsets. Its output is made into a Python result only once
// the whole text has passed the check.
template <Selection selection, OutputKind kind>
OwnedRef search_bytes(const PyKeywordProcessor& processor, Borrow& borrow, const Buffer& data) {
  const std::string_view text = data.bytes();
  PythonOutput<kind> output;
  try {
    run_search(processor, borrow, text.size(), [&](Checkpoint& checkpoint) {
      Utf8CheckAhead utf8(text);
      const auto check_then_checkpoint = [&] {
        utf8.check_next_block();
        checkpoint();
      };
      output.begin(1, text.size());
      write_output<selection, kind>(processor, processor.matcher(), text, /*byte_positions=*/true,
                                    output, check_then_checkpoint);
      utf8.check_rest();
    });
  } catch (const InvalidUtf8& invalid) {
    output.give_up();
    raise(PyExc_ValueError,
          binding::concat({"data is not valid UTF-8: a malformed sequence at byte offset ",
                           std::to_string(invalid.offset)}));
  }
  try {
    if constexpr (kind == OutputKind::kReplacedText) {
      return output.bytes_result(0, output.size());
    } else {
      return output.result(processor.store(), 0, output.size());
    }
  } catch (const binding::PythonError&) {
    output.give_up();
    throw;
  }
}

// The list methods: the searches of each str of `texts`, read a batch at a
// time. A batch is searched in one go, and its output then made into one
// result per text, in order. The caller's iterator runs between batches
// only.
template <Selection selection, OutputKind kind>
OwnedRef search_each(const PyKeywordProcessor& processor, Borrow& borrow, PyObject* texts) {
  OwnedRef results = make_list(0);
  std::vector<BatchText> batch;
  size_t batch_bytes = 0;
  PythonOutput<kind> output;  // of every text of the batch, in order
  auto search_batch = [&] {
    run_search(processor, borrow, batch_bytes, [&](Checkpoint& checkpoint) {
      output.begin(batch.size(), batch_bytes);
      Matcher::Scanner scanner(processor.matcher());  // linked by run_search
      for (BatchText& entry : batch) {
        write_output<selection, kind>(processor, scanner, entry.text.utf8(),
                                      entry.text.is_ascii(), output, checkpoint);
        entry.output_end = output.size();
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
      binding::append(results.get(), output.result(processor.store(), first, entry.output_end));
      first = entry.output_end;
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
template <Selection selection, OutputKind kind>
OwnedRef search_arrow(PyTypeObject* type, const PyKeywordProcessor& processor, Borrow& borrow,
                      PyObject* column_object, std::optional<size_t> threads) {
  const size_t thread_limit = thread_count(threads);
  PyTypeObject* const result_type = module_state_of(type).arrow_result;
  // The producer's code runs as if before the call, with nothing borrowed.
  const arrow::StringColumn column =
      borrow.given_back_while([&] { return import_string_column(column_object); });
  return make_arrow_result(
      result_type, search_column<selection, kind>(processor, borrow, column, thread_limit));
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
// __reduce__ hands them to it: the one place where the two meet.

constexpr char kNormalizeNames[][5] = {"", "NFC", "NFKC"};
constexpr char kWhiteSpaceNames[][6] = {"exact", "any"};

std::u32string break_at_of(std::string_view listed) {
  std::u32string characters;
  for (size_t i = 0; i < listed.size();) {
    const utf8::Decoded d = utf8::decode(listed, i);
    if (!engine::may_break_at(d.code_point)) {
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(d.code_point));
      raise(PyExc_ValueError,
            binding::concat({"break_at: ", quoted(listed.substr(i, d.length)), " (", code,
                             ") is ", unicode::word_break_name(unicode::word_break(d.code_point)),
                             "; only MidLetter, MidNum, MidNumLet and Single_Quote characters "
                             "can end a word between letters or digits"}));
    }
    characters.push_back(d.code_point);
    i += d.length;
  }
  std::sort(characters.begin(), characters.end());
  characters.erase(std::unique(characters.begin(), characters.end()), characters.end());
  return characters;
}

template <class Value, size_t kCount, size_t kSize>
Value option_of(std::string_view given, const char (&names)[kCount][kSize], const char* option,
                const char* expected) {
  for (size_t i = 0; i < kCount; ++i) {
    if (given == names[i] && names[i][0] != '\0') return static_cast<Value>(i);
  }
  raise(PyExc_ValueError, binding::concat({option, " must be ", expected, ", not ", quoted(given)}));
}

MatchOptions options_of_arguments(bool case_sensitive, const std::optional<Utf8Str>& break_at,
                                  const std::optional<Utf8Str>& normalize,
                                  const std::optional<Utf8Str>& white_space) {
  MatchOptions options{.case_sensitive = case_sensitive};
  if (break_at) options.break_at = break_at_of(break_at->utf8());
  if (normalize) {
    options.normalize = option_of<engine::Normalization>(normalize->utf8(), kNormalizeNames,
                                                         "normalize", "None, \"NFC\" or \"NFKC\"");
  }
  if (white_space) {
    options.white_space = option_of<engine::WhiteSpace>(white_space->utf8(), kWhiteSpaceNames,
                                                        "white_space", "\"exact\" or \"any\"");
  }
  return options;
}

OwnedRef break_at_str(const MatchOptions& options) {
  std::string utf8;
  for (char32_t c : options.break_at) {
    char bytes[4];
    utf8.append(bytes, utf8::encode(c, bytes));
  }
  return make_str(utf8);
}
OwnedRef normalize_value(const MatchOptions& options) {
  if (options.normalize == engine::Normalization::kNone) return binding::none();
  return make_str(kNormalizeNames[static_cast<size_t>(options.normalize)]);
}
OwnedRef white_space_str(const MatchOptions& options) {
  return make_str(kWhiteSpaceNames[static_cast<size_t>(options.white_space)]);
}

// What __reduce__ gives to make an empty processor with these options:
// (type, (case_sensitive,)) when the other options are the defaults, as
// before they existed; else copyreg.__newobj_ex__ and (type,
// (case_sensitive,), {the other options}), which calls type.__new__ with
// them as keyword arguments (pickle writes NEWOBJ_EX for it from protocol
// 4 on, a partial of type.__new__ before).
std::pair<OwnedRef, OwnedRef> constructor_of(PyTypeObject* type, const MatchOptions& options) {
  OwnedRef self_type = OwnedRef::borrow(reinterpret_cast<PyObject*>(type));
  OwnedRef positional = make_tuple(binding::make_bool(options.case_sensitive));
  if (options == MatchOptions{.case_sensitive = options.case_sensitive})
    return {std::move(self_type), std::move(positional)};
  const OwnedRef copyreg = binding::check(PyImport_ImportModule("copyreg"));
  OwnedRef newobj_ex = binding::check(PyObject_GetAttrString(copyreg.get(), "__newobj_ex__"));
  const OwnedRef keywords = binding::check(PyDict_New());
  const auto set = [&](const char* name, OwnedRef value) {
    binding::check_status(PyDict_SetItemString(keywords.get(), name, value.get()));
  };
  set("break_at", break_at_str(options));
  set("normalize", normalize_value(options));
  set("white_space", white_space_str(options));
  return {std::move(newobj_ex), make_tuple(std::move(self_type), std::move(positional),
                                           OwnedRef::borrow(keywords.get()))};
}

}  // namespace

std::unique_ptr<PyKeywordProcessor> make_processor(bool case_sensitive,
                                                   const std::optional<Utf8Str>& break_at,
                                                   const std::optional<Utf8Str>& normalize,
                                                   const std::optional<Utf8Str>& white_space) {
  return std::make_unique<PyKeywordProcessor>(
      options_of_arguments(case_sensitive, break_at, normalize, white_space));
}

OwnedRef case_sensitive(const PyKeywordProcessor& processor) {
  return binding::make_bool(processor.options().case_sensitive);
}
OwnedRef break_at(const PyKeywordProcessor& processor) {
  return break_at_str(processor.options());
}
OwnedRef normalize(const PyKeywordProcessor& processor) {
  return normalize_value(processor.options());
}
OwnedRef white_space(const PyKeywordProcessor& processor) {
  return white_space_str(processor.options());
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

OwnedRef remove_keyword(PyKeywordProcessor& processor, const Utf8Str& word) {
  const bool removed = processor.remove_keyword(word.utf8(), run_signal_handlers);
  processor.compact_if_worthwhile();
  return binding::make_bool(removed);
}

OwnedRef remove_keywords_from_iter(PyKeywordProcessor& processor, PyObject* words) {
  size_t removed = 0;
  binding::SignalPacer signals;
  for_each_item(words, [&](PyObject* item) {
    const Utf8Str word = item_str(item);
    if (processor.remove_keyword(word.utf8(), run_signal_handlers)) ++removed;
    signals.after(word.utf8().size());
  });
  processor.compact_if_worthwhile();
  return make_int(removed);
}

OwnedRef keywords(const PyKeywordProcessor& processor, Borrow& borrow) {
  OwnedRef list = make_list(0);
  // As a list call's results are made: the collector waits (it would walk
  // the tuples made so far again and again), the signal handlers do not.
  const binding::CollectorPause pause;
  binding::SignalPacer signals;
  processor.for_each_last_addition(borrow, [&](KeywordId id, const engine::KeywordRecord& record) {
    OwnedRef name = processor.store().name_str(id);
    // A keyword that is its own clean name is one str, twice.
    OwnedRef word =
        record.has_clean_name() ? make_str(record.word()) : OwnedRef::borrow(name.get());
    binding::append(list.get(), make_tuple(std::move(word), std::move(name)));
    signals.after(record.word().size());
  });
  return list;
}

template <Selection selection, OutputKind kind>
OwnedRef Extraction<selection, kind>::from_text(const PyKeywordProcessor& processor,
                                                Borrow& borrow, const Utf8Str& text) {
  return search_one<selection, kind>(processor, borrow, text);
}

template <Selection selection, OutputKind kind>
OwnedRef Extraction<selection, kind>::from_list(const PyKeywordProcessor& processor,
                                                Borrow& borrow, PyObject* texts) {
  return search_each<selection, kind>(processor, borrow, texts);
}

template <Selection selection, OutputKind kind>
OwnedRef Extraction<selection, kind>::from_bytes(const PyKeywordProcessor& processor,
                                                 Borrow& borrow, const Buffer& data) {
  return search_bytes<selection, kind>(processor, borrow, data);
}

template <Selection selection, OutputKind kind>
OwnedRef Extraction<selection, kind>::from_arrow(PyTypeObject* type,
                                                 const PyKeywordProcessor& processor,
                                                 Borrow& borrow, PyObject* column,
                                                 std::optional<size_t> threads) {
  return search_arrow<selection, kind>(type, processor, borrow, column, threads);
}

template struct Extraction<Selection::kEvery, OutputKind::kNames>;
template struct Extraction<Selection::kEvery, OutputKind::kSpans>;
template struct Extraction<Selection::kLongest, OutputKind::kNames>;
template struct Extraction<Selection::kLongest, OutputKind::kSpans>;

OwnedRef replace_keywords_from_arrow(PyTypeObject* type, const PyKeywordProcessor& processor,
                                     Borrow& borrow, PyObject* column,
                                     std::optional<size_t> threads) {
  return search_arrow<Selection::kLongest, OutputKind::kReplacedText>(type, processor, borrow,
                                                                      column, threads);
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
  return search_one<Selection::kLongest, OutputKind::kReplacedText>(processor, borrow, text);
}

OwnedRef replace_keywords_from_bytes(const PyKeywordProcessor& processor, Borrow& borrow,
                                     const Buffer& data) {
  return search_bytes<Selection::kLongest, OutputKind::kReplacedText>(processor, borrow, data);
}

OwnedRef replace_keywords_from_list(const PyKeywordProcessor& processor, Borrow& borrow,
                                    PyObject* texts) {
  return search_each<Selection::kLongest, OutputKind::kReplacedText>(processor, borrow, texts);
}

OwnedRef save(PyKeywordProcessor& processor, Borrow& borrow, const FsPath& path) {
  save_processor(processor, borrow, path);
  return binding::none();
}

OwnedRef load(PyTypeObject* type, const FsPath& path, bool map) {
  return binding::PythonClass<PyKeywordProcessor>::wrap(type, load_processor(path, map));
}

OwnedRef dumps(PyKeywordProcessor& processor, Borrow& borrow) {
  return dump_processor(processor, borrow);
}

OwnedRef loads(PyTypeObject* type, binding::Buffer& data) {
  return binding::PythonClass<PyKeywordProcessor>::wrap(type, load_processor(std::move(data)));
}

OwnedRef size_of(const PyKeywordProcessor& processor, Borrow& borrow) {
  processor.link(borrow);
  return make_int(sizeof(binding::PythonClass<PyKeywordProcessor>::Instance) +
                  processor.memory_bytes());
}

// From this many keywords on, a processor pickles in its saved form: about
// four times the bytes of the compact form, but loaded without rebuilding
// or relinking anything (at 100k keywords, 10x faster; at 1M, 30x). Below,
// both load in milliseconds and the compact form is smaller.
constexpr size_t kSavedFormKeywords = 4096;

OwnedRef reduce(PyTypeObject* type, const PyKeywordProcessor& processor, Borrow& borrow) {
  // The saved form would hold the withdrawn records too; compacting needs
  // the exclusive borrow.
  if (processor.size() >= kSavedFormKeywords && !processor.holds_withdrawn()) {
    if (OwnedRef saved = saved_bytes(processor, borrow)) {
      auto [constructor, arguments] = constructor_of(type, processor.options());
      return make_tuple(std::move(constructor), std::move(arguments), std::move(saved));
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
  auto [constructor, arguments] = constructor_of(type, processor.options());
  return make_tuple(std::move(constructor), std::move(arguments),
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
