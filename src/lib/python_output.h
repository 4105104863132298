// The Python family of output sinks (see text_output.h): each keeps what
// the texts of a call gave while they are searched, without the interpreter
// lock, and then makes each text's Python result under it. One sink per
// output kind; py_methods.cc picks one by template.
//
//   PythonOutput<OutputKind::kNames> output;
//   output.begin(texts, bytes);               // each batch of a list anew
//   for each text: write_output(..., output, ...); its end = output.size();
//   OwnedRef list = output.result(store, begin, end);   // a text's result
//
// size() is how far the output of the texts written so far reaches (in
// matches, or in bytes of replaced text), and result(store, from, to) the
// Python result of the text written between two such marks: a list of clean
// names, a list of (clean name, start, end) tuples, or a str (or bytes, for
// a text that came as bytes). A call that
// fails after its search gives the output up with give_up(), which lets a
// large one go without making the caller wait (binding/release_later.h).
//
// The writing members touch no Python object and may run without the
// interpreter lock; result() needs it and throws PythonError. A sink holds
// no Python reference. Used by one thread at a time; not copyable.
#ifndef LIBLOOM_LIB_PYTHON_OUTPUT_H_
#define LIBLOOM_LIB_PYTHON_OUTPUT_H_

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/keyword_match.h"
#include "lib/binding/ref.h"
#include "lib/binding/release_later.h"
#include "lib/keyword_store.h"
#include "lib/output_kind.h"

namespace libloom {

// What names and spans keep: the matches of every text, in order.
class PythonMatchOutput {
 public:
  PythonMatchOutput() = default;
  PythonMatchOutput(const PythonMatchOutput&) = delete;
  PythonMatchOutput& operator=(const PythonMatchOutput&) = delete;

  // Starts a batch of texts, forgetting the last one's matches (and keeping
  // their memory).
  void begin(size_t /*texts*/, size_t /*bytes*/) { matches_.clear(); }

  // The sink of text_output.h: the matches stay where they were appended.
  std::vector<KeywordMatch>& matches() { return matches_; }
  void take(std::span<const KeywordMatch> /*found*/) {}

  size_t size() const { return matches_.size(); }
  void give_up() { binding::release_later(std::move(matches_)); }

 protected:
  std::span<const KeywordMatch> between(size_t from, size_t to) const {
    return std::span<const KeywordMatch>(matches_).subspan(from, to - from);
  }

 private:
  std::vector<KeywordMatch> matches_;
};

template <OutputKind kind>
class PythonOutput;

template <>
class PythonOutput<OutputKind::kNames> : public PythonMatchOutput {
 public:
  binding::OwnedRef result(const KeywordStore& store, size_t from, size_t to) const;
};

template <>
class PythonOutput<OutputKind::kSpans> : public PythonMatchOutput {
 public:
  // Their offsets are character positions by then.
  binding::OwnedRef result(const KeywordStore& store, size_t from, size_t to) const;
};

template <>
class PythonOutput<OutputKind::kReplacedText> {
 public:
  PythonOutput() = default;
  PythonOutput(const PythonOutput&) = delete;
  PythonOutput& operator=(const PythonOutput&) = delete;

  // Starts a batch of texts of `bytes` in all: room for as much replaced
  // text, enough for the usual case, clean names no longer than their
  // occurrences.
  void begin(size_t /*texts*/, size_t bytes) {
    text_.clear();
    text_.reserve(bytes);
  }

  // The sink of text_output.h: the replaced text, piece by piece.
  void append(const char* bytes, size_t size) { text_.append(bytes, size); }

  size_t size() const { return text_.size(); }
  void give_up() {}  // one block, freed at once

  binding::OwnedRef result(const KeywordStore& store, size_t from, size_t to) const;
  // The same text as a bytes object, for a text that came as bytes.
  binding::OwnedRef bytes_result(size_t from, size_t to) const;

 private:
  std::string text_;
};

}  // namespace libloom

#endif  // LIBLOOM_LIB_PYTHON_OUTPUT_H_
