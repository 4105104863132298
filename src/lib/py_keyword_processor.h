// A PyKeywordProcessor is the state behind one Python processor object: every
// keyword accepted so far with its clean name, the case mode, and the matcher
// that holds all of them. The matcher lives as long as the processor and grows
// with each accepted keyword, so a search pays nothing for the keywords before
// it looks at its text; its results are those of a matcher rebuilt from all
// stored pairs in the order of their addition.
//
//   PyKeywordProcessor processor(MatchOptions{.case_sensitive = false});
//   if (!processor.add_keyword("New York", std::nullopt)) { /* refused */ }
//   processor.link(borrow);                    // before a search
//   processor.matcher().for_each_match("I love new york", [&](const KeywordMatch& m) {
//     processor.store().name(m.id);            // "New York"
//   });
//
// The members' searches (lib/text_output.h) run the matcher and name its
// matches through the store: every match carries the id of a record of the
// store, which lives as long as the processor. The const members only read
// what Python sees, so any number of threads may search at once while nobody
// adds; the Python object's borrows keep additions apart from searches. A
// search calls checkpoint() as Matcher's searches do (matcher.h), so that a
// long one can be stopped. Not copyable.
#ifndef LIBLOOM_LIB_PY_KEYWORD_PROCESSOR_H_
#define LIBLOOM_LIB_PY_KEYWORD_PROCESSOR_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/binding/borrow.h"
#include "lib/binding/python_error.h"
#include "lib/keyword_store.h"
#include "matcher.h"

namespace libloom {

class PyKeywordProcessor {
 public:
  // The Python class's name (its __name__ and __qualname__).
  static constexpr char kPythonName[] = "PyKeywordProcessor";

  explicit PyKeywordProcessor(const MatchOptions& options);
  PyKeywordProcessor(const PyKeywordProcessor&) = delete;
  PyKeywordProcessor& operator=(const PyKeywordProcessor&) = delete;

  const MatchOptions& options() const { return matcher_.options(); }

  // The number of keywords accepted so far, repeats included.
  size_t size() const { return size_; }

  // Stores a copy of the keyword with a copy of its clean name (none: the
  // keyword is its own) and returns true; or returns false, storing nothing,
  // when the keyword is invalid (only white space and full stops, or empty).
  // The clean name is never checked. Throws std::length_error for a keyword
  // of 2 GiB or more, std::bad_alloc when memory runs out. Calls
  // checkpoint() while the matcher cuts a long keyword; if it throws
  // PythonError, nothing is stored.
  template <class Checkpoint>
  [[nodiscard]] bool add_keyword(std::string_view word, std::optional<std::string_view> clean_name,
                                 Checkpoint&& checkpoint) {
    if (!is_valid_keyword(word)) return false;
    add_valid_keyword(word, clean_name, checkpoint);
    return true;
  }
  [[nodiscard]] bool add_keyword(std::string_view word,
                                 std::optional<std::string_view> clean_name) {
    return add_keyword(word, clean_name, [] {});
  }

  // As add_keyword, for a keyword the caller has already found valid (the
  // only check a keyword gets).
  template <class Checkpoint>
  void add_valid_keyword(std::string_view word, std::optional<std::string_view> clean_name,
                         Checkpoint&& checkpoint);
  void add_valid_keyword(std::string_view word, std::optional<std::string_view> clean_name) {
    add_valid_keyword(word, clean_name, [] {});
  }

  // Which occurrences a search keeps: every one, nested and overlapping
  // ones included, or the leftmost-longest ones, which never overlap (those
  // that replace_keywords substitutes).
  enum class Selection { kEvery, kLongest };

  // Links the automaton if an addition left it unlinked. Every call that
  // reads the linked automaton (the searches of a text, a list or a column,
  // save, pickling) links here, and so all of them alike: the link takes
  // time in proportion to all the keywords, so it runs without the
  // interpreter lock, under the call's borrow, and calls the checkpoint
  // (signal handlers, in the main thread: Ctrl-C stops it); a call that
  // meets another thread's link waits for it the same way. Throws
  // PythonError from a handler, std::bad_alloc, and engine::LinkReentered on
  // the thread that is linking (a handler run from its checkpoint).
  void link(binding::Borrow& borrow) const;

  // The keywords' matcher: the searches (lib/text_output.h, with a Scanner
  // for many texts in a row), look-up (find: the id of the keyword `word` is
  // in this case mode, the last addition's), and linking it apart from a
  // search (needs_link, link). Its ids are those of store().
  const Matcher& matcher() const { return matcher_; }

  // Calls visit(word, clean_name) for every accepted keyword in the order of
  // addition, repeats included; clean_name is none where the keyword is its
  // own. Replaying the calls into add_keyword rebuilds an equal processor.
  template <class Visit>
  void for_each_keyword(Visit&& visit) const {
    store_.for_each(visit);
  }

  // The keywords and clean names, by the ids that matches carry.
  const KeywordStore& store() const { return store_; }

  // The bytes the processor holds beyond its Python object: itself, the
  // matcher (Matcher::memory_bytes) and the store (KeywordStore::
  // memory_bytes). A processor loaded from a file counts what it reads in
  // place there (the automaton's arrays, the keyword records) at their
  // size, mapped or not. The matcher must be linked (link()), so that no
  // other thread changes it meanwhile. Needs the interpreter lock; throws
  // PythonError.
  size_t memory_bytes() const {
    return sizeof *this + matcher_.memory_bytes() + store_.memory_bytes();
  }

  // Saving and loading (lib/saved_processor.h).

  // Folds every keyword into the automaton and links it as link() does, so
  // that the matcher's linked trie and the store hold everything. Under the
  // exclusive borrow: the fold changes what searches read.
  void link_all(binding::Borrow& borrow);

  // Makes an empty processor of the file's options the one a saved file
  // holds (opened and checked by Matcher::open): its store and its trie
  // view `file`'s bytes, which the processor keeps alive.
  void adopt_saved(std::shared_ptr<const void> file, Matcher::Opened&& opened) {
    const engine::saved::SavedImage& image = opened.image();
    store_.adopt_saved(image.chunks, static_cast<size_t>(image.counts.records));
    size_ = static_cast<size_t>(image.counts.keywords);
    matcher_.adopt(std::move(opened));
    file_ = std::move(file);
  }

  // Whether add_keyword would accept the keyword: it must hold a character
  // that is neither white space nor a full stop. Same in both case modes.
  static bool is_valid_keyword(std::string_view word);

 private:
  // A pair whose insertion into the matcher failed (out of memory) stays in
  // the store, since the matcher may still map the keyword to its id, but is
  // neither counted nor accepted.
  // The saved file that the store and the matcher view, if loaded from one:
  // first, so that it goes last.
  std::shared_ptr<const void> file_;
  KeywordStore store_;
  size_t size_ = 0;
  Matcher matcher_;
};

template <class Checkpoint>
void PyKeywordProcessor::add_valid_keyword(std::string_view word,
                                           std::optional<std::string_view> clean_name,
                                           Checkpoint&& checkpoint) {
  const KeywordId id = store_.add(word, clean_name);
  try {
    matcher_.add(word, id, checkpoint);
  } catch (const binding::PythonError&) {
    // From the checkpoint, before the matcher changed.
    store_.remove_last(id);
    throw;
  }
  store_.accept(id);
  ++size_;
}

}  // namespace libloom

#endif  // LIBLOOM_LIB_PY_KEYWORD_PROCESSOR_H_
