// The members of the Python class PyKeywordProcessor, each as its own steps
// over an already matched, borrowed and converted call (see
// binding/python_class.h), with the parameter list that the binding layer
// matches the call against. module.cc puts them into the type.
//
// Each body returns a new reference or throws (binding::PythonError with the
// Python exception set, or a C++ exception that the binding layer turns into
// one). All need the interpreter lock. The searches give it up while the
// engine runs over enough text, and then may wait for it, and check for
// signals (Ctrl-C), in between (see binding/unlocked.h); a signal handler
// that raises fails the call, which returns nothing of what it found.
#ifndef LIBLOOM_LIB_PY_METHODS_H_
#define LIBLOOM_LIB_PY_METHODS_H_

#include <Python.h>

#include <cstddef>
#include <memory>
#include <optional>

#include "lib/binding/borrow.h"
#include "lib/binding/buffer.h"
#include "lib/binding/converters.h"
#include "lib/binding/python_class.h"
#include "lib/binding/ref.h"
#include "lib/output_kind.h"
#include "lib/py_keyword_processor.h"

namespace libloom::py_methods {

using binding::AnyObject;
using binding::Borrow;
using binding::Buffer;
using binding::BytesLike;
using binding::FsPath;
using binding::KeywordOnly;
using binding::OptionalBool;
using binding::OptionalObject;
using binding::OptionalStr;
using binding::OptionalThreadCount;
using binding::OwnedRef;
using binding::PairIterable;
using binding::Parameters;
using binding::Path;
using binding::Str;
using binding::StrIfGiven;
using binding::StrIterable;
using binding::Utf8Str;

// How the messages that refuse a lone str show one item passed in a list.
inline constexpr char kOneWord[] = "[word]";
inline constexpr char kOneText[] = "[text]";
using Words = StrIterable<kOneWord>;
using Texts = StrIterable<kOneText>;
using Threads = KeywordOnly<OptionalThreadCount>;

inline constexpr Parameters<OptionalBool, KeywordOnly<StrIfGiven>, KeywordOnly<OptionalStr>,
                             KeywordOnly<StrIfGiven>>
    kNew{"PyKeywordProcessor.__new__()",
         {"case_sensitive", "break_at", "normalize", "white_space"}};
inline constexpr Parameters<Str, OptionalStr> kAddKeyword{"PyKeywordProcessor.add_keyword()",
                                                          {"word", "clean_name"}};
inline constexpr Parameters<Words> kAddKeywordsFromIter{
    "PyKeywordProcessor.add_keywords_from_iter()", {"words"}};
inline constexpr Parameters<PairIterable> kAddKeywordsWithCleanNameFromIter{
    "PyKeywordProcessor.add_keywords_with_clean_name_from_iter()", {"words"}};
inline constexpr Parameters<Str> kExtractKeywords{"PyKeywordProcessor.extract_keywords()",
                                                  {"text"}};
inline constexpr Parameters<Texts> kExtractKeywordsFromList{
    "PyKeywordProcessor.extract_keywords_from_list()", {"texts"}};
inline constexpr Parameters<Str> kExtractKeywordsWithSpan{
    "PyKeywordProcessor.extract_keywords_with_span()", {"text"}};
inline constexpr Parameters<Texts> kExtractKeywordsWithSpanFromList{
    "PyKeywordProcessor.extract_keywords_with_span_from_list()", {"texts"}};
inline constexpr Parameters<Str> kReplaceKeywords{"PyKeywordProcessor.replace_keywords()",
                                                  {"text"}};
inline constexpr Parameters<Str> kExtractLongestKeywords{
    "PyKeywordProcessor.extract_longest_keywords()", {"text"}};
inline constexpr Parameters<Texts> kExtractLongestKeywordsFromList{
    "PyKeywordProcessor.extract_longest_keywords_from_list()", {"texts"}};
inline constexpr Parameters<Str> kExtractLongestKeywordsWithSpan{
    "PyKeywordProcessor.extract_longest_keywords_with_span()", {"text"}};
inline constexpr Parameters<Texts> kExtractLongestKeywordsWithSpanFromList{
    "PyKeywordProcessor.extract_longest_keywords_with_span_from_list()", {"texts"}};
inline constexpr Parameters<AnyObject, Threads> kExtractKeywordsFromArrow{
    "PyKeywordProcessor.extract_keywords_from_arrow()", {"column", "threads"}};
inline constexpr Parameters<AnyObject, Threads> kExtractKeywordsWithSpanFromArrow{
    "PyKeywordProcessor.extract_keywords_with_span_from_arrow()", {"column", "threads"}};
inline constexpr Parameters<AnyObject, Threads> kExtractLongestKeywordsFromArrow{
    "PyKeywordProcessor.extract_longest_keywords_from_arrow()", {"column", "threads"}};
inline constexpr Parameters<AnyObject, Threads> kExtractLongestKeywordsWithSpanFromArrow{
    "PyKeywordProcessor.extract_longest_keywords_with_span_from_arrow()", {"column", "threads"}};
inline constexpr Parameters<BytesLike> kExtractKeywordsFromBytes{
    "PyKeywordProcessor.extract_keywords_from_bytes()", {"data"}};
inline constexpr Parameters<BytesLike> kExtractKeywordsWithSpanFromBytes{
    "PyKeywordProcessor.extract_keywords_with_span_from_bytes()", {"data"}};
inline constexpr Parameters<BytesLike> kExtractLongestKeywordsFromBytes{
    "PyKeywordProcessor.extract_longest_keywords_from_bytes()", {"data"}};
inline constexpr Parameters<BytesLike> kExtractLongestKeywordsWithSpanFromBytes{
    "PyKeywordProcessor.extract_longest_keywords_with_span_from_bytes()", {"data"}};
inline constexpr Parameters<BytesLike> kReplaceKeywordsFromBytes{
    "PyKeywordProcessor.replace_keywords_from_bytes()", {"data"}};
inline constexpr Parameters<Texts> kReplaceKeywordsFromList{
    "PyKeywordProcessor.replace_keywords_from_list()", {"texts"}};
inline constexpr Parameters<AnyObject, Threads> kReplaceKeywordsFromArrow{
    "PyKeywordProcessor.replace_keywords_from_arrow()", {"column", "threads"}};
inline constexpr Parameters<Str> kRemoveKeyword{"PyKeywordProcessor.remove_keyword()", {"word"}};
inline constexpr Parameters<Words> kRemoveKeywordsFromIter{
    "PyKeywordProcessor.remove_keywords_from_iter()", {"words"}};
inline constexpr Parameters<> kKeywords{"PyKeywordProcessor.keywords()", {}};
inline constexpr Parameters<Str, OptionalObject> kGet{"PyKeywordProcessor.get()",
                                                      {"word", "default"}};
inline constexpr Parameters<Path> kSave{"PyKeywordProcessor.save()", {"path"}};
inline constexpr Parameters<Path, KeywordOnly<OptionalBool>> kLoad{"PyKeywordProcessor.load()",
                                                                   {"path", "mmap"}};
inline constexpr Parameters<> kDumps{"PyKeywordProcessor.dumps()", {}};
inline constexpr Parameters<BytesLike> kLoads{"PyKeywordProcessor.loads()", {"data"}};
inline constexpr Parameters<> kSizeOf{"PyKeywordProcessor.__sizeof__()", {}};
inline constexpr Parameters<> kReduce{"PyKeywordProcessor.__reduce__()", {}};
inline constexpr Parameters<AnyObject> kSetState{"PyKeywordProcessor.__setstate__()", {"state"}};

// The constructor: an empty processor with the given options. A break_at
// character of another Word_Break class than MidLetter, MidNum, MidNumLet
// and Single_Quote, or a normalize or white_space value not listed below,
// raises ValueError naming it.
std::unique_ptr<PyKeywordProcessor> make_processor(bool case_sensitive,
                                                   const std::optional<Utf8Str>& break_at,
                                                   const std::optional<Utf8Str>& normalize,
                                                   const std::optional<Utf8Str>& white_space);

// The properties of the options: case_sensitive (True or False), break_at
// (its characters, in code point order, each once), normalize (None,
// "NFC" or "NFKC") and white_space ("exact" or "any").
OwnedRef case_sensitive(const PyKeywordProcessor& processor);
OwnedRef break_at(const PyKeywordProcessor& processor);
OwnedRef normalize(const PyKeywordProcessor& processor);
OwnedRef white_space(const PyKeywordProcessor& processor);

// len(): the number of keywords accepted so far, repeats included.
size_t length(const PyKeywordProcessor& processor);

// repr() and str(): "<KeywordProcessor()>" whatever the processor holds.
OwnedRef repr(const PyKeywordProcessor& processor);

// Stores the keyword with its clean name (none: the keyword is its own) and
// returns None; an invalid keyword raises ValueError "invalid keyword: " and
// its quoted form, storing nothing.
OwnedRef add_keyword(PyKeywordProcessor& processor, const Utf8Str& word,
                     const std::optional<Utf8Str>& clean_name);

// Stores each str of the iterable as its own clean name, as it is read, and
// returns how many were stored. Invalid keywords are skipped and reported at
// the end in one ValueError "invalid keywords: [...]"; an item that is not a
// str, or a failing iterator, ends the call at once, with the keywords read
// before it stored.
OwnedRef add_keywords_from_iter(PyKeywordProcessor& processor, PyObject* words);

// As add_keywords_from_iter, over 2-tuples (keyword, clean name) of str;
// returns None.
OwnedRef add_keywords_with_clean_name_from_iter(PyKeywordProcessor& processor, PyObject* words);

// Removes the keyword `word` is in this case mode, every addition of it
// whatever its clean name, and returns whether it was held (False for an
// invalid keyword). Costs about what an addition does: a walk along its
// segments.
OwnedRef remove_keyword(PyKeywordProcessor& processor, const Utf8Str& word);

// Removes the keyword of each str of the iterable, as it is read, and
// returns how many keywords held were removed. An item that is not a str,
// or a failing iterator, ends the call at once, with the keywords read
// before it removed.
OwnedRef remove_keywords_from_iter(PyKeywordProcessor& processor, PyObject* words);

// A list of (word, clean name) tuples, one per keyword held: the word as its
// last addition gave it, and the clean name that searches report for it (the
// word where none was given), in the order of those last additions.
OwnedRef keywords(const PyKeywordProcessor& processor, Borrow& borrow);

// The searches that extract occurrences, one template over what they keep,
// what they give, and what they read. Selection: every occurrence (nested
// and overlapping ones included), or the leftmost-longest ones, those that
// replace_keywords substitutes (at each place the longest wins, and one that
// starts inside a taken one is skipped, so they never overlap). Kind
// (output_kind.h): the clean names, or (clean name, start, end) spans in
// character positions of the text, end exclusive; both ordered by start and
// then end. Every input goes through the same step per text
// (text_output.h), into Python objects or Arrow buffers.
using Selection = PyKeywordProcessor::Selection;

template <Selection selection, OutputKind kind>
struct Extraction {
  // One str: a list of names or span tuples.
  static OwnedRef from_text(const PyKeywordProcessor& processor, Borrow& borrow,
                            const Utf8Str& text);

  // Each str of an iterable: one list per item. One item that is not a str
  // fails the whole call. Items are read, and searched, a batch at a time.
  static OwnedRef from_list(const PyKeywordProcessor& processor, Borrow& borrow, PyObject* texts);

  // UTF-8 text in any C-contiguous buffer of bytes (see binding/buffer.h),
  // read in place: as from_text on its decoded str, but with spans in byte
  // offsets of the buffer. Bytes that are not UTF-8 raise ValueError naming
  // the byte offset of the first malformed sequence; they are checked block
  // by block as the search reads them (utf8_check_ahead.h). A buffer that
  // another thread writes meanwhile gives some result, never a read outside
  // it.
  static OwnedRef from_bytes(const PyKeywordProcessor& processor, Borrow& borrow,
                             const Buffer& data);

  // Each row of an Arrow column of strings (see arrow/string_column.h): an
  // ArrowResult of list<utf8> (names) or list<struct<name: utf8, start:
  // int64, end: int64>> (spans), a null row giving a null row, searched on
  // `threads` threads (none given: as many as this process may use; never
  // more than 256) without the interpreter lock (see column_search.h).
  // `type` is the processor's, whose module makes the result's type.
  static OwnedRef from_arrow(PyTypeObject* type, const PyKeywordProcessor& processor,
                             Borrow& borrow, PyObject* column, std::optional<size_t> threads);
};

// The members, each one instance.
using EveryName = Extraction<Selection::kEvery, OutputKind::kNames>;
using EverySpan = Extraction<Selection::kEvery, OutputKind::kSpans>;
using LongestName = Extraction<Selection::kLongest, OutputKind::kNames>;
using LongestSpan = Extraction<Selection::kLongest, OutputKind::kSpans>;

// The text with its occurrences replaced by their clean names, leftmost and
// then longest first, never overlapping.
OwnedRef replace_keywords(const PyKeywordProcessor& processor, Borrow& borrow, const Utf8Str& text);

// replace_keywords of UTF-8 text in a buffer, as Extraction::from_bytes
// reads it: the replaced text as bytes.
OwnedRef replace_keywords_from_bytes(const PyKeywordProcessor& processor, Borrow& borrow,
                                     const Buffer& data);

// replace_keywords of each str of an iterable: a list of strs, read and
// searched a batch at a time, as Extraction::from_list.
OwnedRef replace_keywords_from_list(const PyKeywordProcessor& processor, Borrow& borrow,
                                    PyObject* texts);

// replace_keywords of each row of an Arrow column of strings, as an
// ArrowResult of utf8; as Extraction::from_arrow otherwise.
OwnedRef replace_keywords_from_arrow(PyTypeObject* type, const PyKeywordProcessor& processor,
                                     Borrow& borrow, PyObject* column,
                                     std::optional<size_t> threads);

// The clean name that `word` maps to (the keyword it is in this case mode,
// as its last addition named it), or `default` (None when absent): also for
// a word that is no valid keyword. Costs a walk along the word's segments.
OwnedRef get(const PyKeywordProcessor& processor, Borrow& borrow, const Utf8Str& word,
             PyObject* default_value);

// `word in processor`: whether get(word) is not None.
bool contains(const PyKeywordProcessor& processor, Borrow& borrow, const Utf8Str& word);

// Writes the processor to a file (str, bytes or os.PathLike) that load()
// reads back, linking keywords added since the last search first; returns
// None. The file appears complete or not at all: it is written beside the
// target and renamed over it. OSError when it cannot be written.
OwnedRef save(PyKeywordProcessor& processor, Borrow& borrow, const FsPath& path);

// A new processor from a file that save() wrote, searched as it is: read
// into memory of its own, or with mmap true mapped read-only and shared with
// other processes that map it. OSError when the file cannot be read,
// ValueError when it is no valid saved processor.
OwnedRef load(PyTypeObject* type, const FsPath& path, bool map);

// The bytes that save() would write to a file, linking keywords added since
// the last search first, as save() does.
OwnedRef dumps(PyKeywordProcessor& processor, Borrow& borrow);

// A new processor from the saved form in any bytes-like object (as dumps()
// gives it): searched in place when the buffer is read-only and 64-byte
// aligned, the processor holding the buffer for its life (as a mapped
// file), else from a copy (see saved_processor.h). ValueError naming "the
// buffer" when it is no valid saved processor; TypeError or BufferError
// for what is no C-contiguous buffer of bytes (binding/buffer.h).
OwnedRef loads(PyTypeObject* type, binding::Buffer& data);

// sys.getsizeof(): the bytes the processor holds, its object included
// (PyKeywordProcessor::memory_bytes). Links keywords added since the last
// search first, as a search would, so that the figure is the one searches
// see and no other thread's link changes it meanwhile.
OwnedRef size_of(const PyKeywordProcessor& processor, Borrow& borrow);

// Pickling and copying. The state is (words, clean_names): two lists of the
// same length holding every accepted keyword in the order of addition, repeats
// included, and its clean name, None where the keyword is its own; removed
// keywords are left out.

// (the processor's type, (case_sensitive,), state): pickle and copy make an
// empty processor in the same case mode and hand it the state.
OwnedRef reduce(PyTypeObject* type, const PyKeywordProcessor& processor, Borrow& borrow);

// Adds the keywords of a state to an empty processor, in order, and returns
// None. All or nothing: the whole state is checked before anything is stored.
// A processor that already holds keywords raises RuntimeError, so that a
// state is never mixed into other keywords. A state of the wrong type raises
// TypeError, of the wrong shape ValueError, and invalid keywords raise
// ValueError "invalid keywords: [...]" as add_keywords_from_iter does.
OwnedRef set_state(PyKeywordProcessor& processor, PyObject* state);

}  // namespace libloom::py_methods

#endif  // LIBLOOM_LIB_PY_METHODS_H_
