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
// Removing a keyword withdraws every record of it (see KeywordRecords): the
// matcher knows only the id of its last addition, and EarlierAdditions the
// ids of the earlier ones. Withdrawn records stay in the store, ids and all,
// until it is compacted: rebuilt, with the matcher, from the additions that
// remain, in order. A removal call compacts once the withdrawn records are
// more than kCompactAbove and outnumber the remaining ones (so a removal
// costs O(1) of compaction, amortized), and save() before it writes.
//
// The members' searches (lib/text_output.h) run the matcher and name its
// matches through the store: every match carries the id of a record of the
// store, which lives as long as the processor. The const members only read
// what Python sees, so any number of threads may search at once while nobody
// adds or removes; the Python object's borrows keep additions and removals
// apart from searches. A search calls checkpoint() as Matcher's searches do
// (matcher.h), so that a long one can be stopped. Not copyable.
#ifndef LIBLOOM_LIB_PY_KEYWORD_PROCESSOR_H_
#define LIBLOOM_LIB_PY_KEYWORD_PROCESSOR_H_

#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/binding/borrow.h"
#include "lib/binding/python_error.h"
#include "lib/binding/signals.h"
#include "lib/earlier_additions.h"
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

  // The number of keywords accepted so far, repeats included, less the
  // additions removed since.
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

  // Removes the keyword `word` is in this case mode (the key a search
  // compares: "NEW YORK" removes "new york" in the case-insensitive mode):
  // every addition of it, whatever clean name each gave. Returns whether it
  // was held; an invalid keyword never is. Costs a walk along its segments,
  // calling checkpoint() on a long keyword; if that throws PythonError,
  // nothing is removed. The first removal after a load copies the file's
  // records and automaton into memory of the processor's own, and, if the
  // file holds repeated keywords, finds their earlier additions (one look-up
  // per record); std::bad_alloc there removes nothing. Needs the interpreter
  // lock (the withdrawn records' strs are released).
  template <class Checkpoint>
  [[nodiscard]] bool remove_keyword(std::string_view word, Checkpoint&& checkpoint);

  // Compacts if the withdrawn records outnumber the remaining ones and are
  // more than kCompactAbove: the end of a removal call. Throws
  // std::bad_alloc (see compact()).
  void compact_if_worthwhile() {
    if (withdrawn_ > kCompactAbove && withdrawn_ > size_) compact();
  }

  // Whether a record was withdrawn since the store was last compacted (the
  // saved form would still hold it).
  bool holds_withdrawn() const { return withdrawn_ != 0; }

  // Calls visit(KeywordId, const engine::KeywordRecord&) for the last
  // addition of each keyword held, in the order of those additions. The
  // first call after a load of a file with repeated keywords finds their
  // earlier additions first (one look-up per record, as remove_keyword),
  // linking the automaton if it needs it (link(), under the call's borrow)
  // and running signal handlers; throws PythonError from one. Needs the
  // interpreter lock.
  template <class Visit>
  void for_each_last_addition(binding::Borrow& borrow, Visit&& visit) const;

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
  // matcher (Matcher::memory_bytes), the store (KeywordStore::
  // memory_bytes) and the earlier additions of repeated keywords. A processor loaded from a file counts what it reads in
  // place there (the automaton's arrays, the keyword records) at their
  // size, mapped or not. The matcher must be linked (link()), so that no
  // other thread changes it meanwhile. Needs the interpreter lock; throws
  // PythonError.
  size_t memory_bytes() const {
    return sizeof *this + matcher_.memory_bytes() + store_.memory_bytes() +
           earlier_.memory_bytes();
  }

  // Saving and loading (lib/saved_processor.h).

  // Compacts if a record was withdrawn, then folds every keyword into the
  // automaton and links it as link() does, so that the matcher's linked trie
  // and the store hold everything, and only that. Under the exclusive
  // borrow: the fold changes what searches read.
  void link_all(binding::Borrow& borrow);

  // Makes an empty processor of the file's options (size() zero) the one a
  // saved file holds (opened and checked by Matcher::open): its store and
  // its trie view `file`'s bytes, which the processor keeps alive (a
  // mapping, a copy, or a Python buffer held in place). One emptied by
  // removals is compacted first, to hold nothing at all. Needs the
  // interpreter lock.
  void adopt_saved(std::shared_ptr<const void> file, Matcher::Opened&& opened) {
    if (holds_withdrawn()) compact();
    const engine::saved::SavedImage& image = opened.image();
    store_.adopt_saved(image.chunks, static_cast<size_t>(image.counts.records));
    size_ = static_cast<size_t>(image.counts.keywords);
    matcher_.adopt(std::move(opened));
    file_ = std::move(file);
    // Without repeats, no keyword has earlier additions; with them, the
    // file does not say which they are.
    earlier_known_ = size_ == matcher_.keyword_count();
  }

  // Whether add_keyword would accept the keyword: it must hold a character
  // that is neither white space nor a full stop. Same in both case modes.
  static bool is_valid_keyword(std::string_view word);

 private:
  // Withdrawn records past this many, when they outnumber the remaining
  // ones, make a removal call compact the store.
  static constexpr size_t kCompactAbove = 4096;

  // Rebuilds the store and the matcher from the additions that remain, in
  // order, repeats included, keeping the strs made for them; a loaded
  // processor's file is then let go. Needs the interpreter lock. On
  // std::bad_alloc the processor holds the additions rebuilt before it.
  void compact();

  // Notes the repeat that matcher_.add reported, if any.
  void note_previous(KeywordId id, KeywordId previous);

  // Finds the earlier additions of every repeated keyword if a load left
  // them unknown: one look-up of each record's word, calling checkpoint().
  template <class Checkpoint>
  void know_earlier_additions(Checkpoint&& checkpoint) const;

  // A pair whose insertion into the matcher failed (out of memory) stays in
  // the store, since the matcher may still map the keyword to its id, but is
  // neither counted nor accepted.
  // The saved file that the store and the matcher view, if loaded from one:
  // first, so that it goes last. Its one owner: nothing else takes a share
  // (a column search's threads read through the processor, which outlives
  // them), so it is let go only where the interpreter lock is held, as a
  // held Python buffer needs: the deallocation, compact(), adopt_saved().
  std::shared_ptr<const void> file_;
  KeywordStore store_;
  size_t size_ = 0;
  // Records withdrawn since the store was last compacted.
  size_t withdrawn_ = 0;
  // The earlier additions of repeated keywords, when known (not after a
  // load of a file with repeats, until the first call that needs them).
  // Filled by readers under a shared borrow too, under the interpreter lock,
  // which every reader of them holds.
  mutable EarlierAdditions earlier_;
  mutable bool earlier_known_ = true;
  Matcher matcher_;
};

template <class Checkpoint>
void PyKeywordProcessor::add_valid_keyword(std::string_view word,
                                           std::optional<std::string_view> clean_name,
                                           Checkpoint&& checkpoint) {
  const KeywordId id = store_.add(word, clean_name);
  KeywordId previous;
  try {
    previous = matcher_.add(word, id, checkpoint);
  } catch (const binding::PythonError&) {
    // From the checkpoint, before the matcher changed.
    store_.remove_last(id);
    throw;
  } catch (const std::bad_alloc&) {
    // The matcher may map the keyword to the new id, whose record is not
    // accepted: the earlier additions are found again when needed.
    earlier_known_ = false;
    throw;
  }
  store_.accept(id);
  ++size_;
  note_previous(id, previous);
}

template <class Checkpoint>
bool PyKeywordProcessor::remove_keyword(std::string_view word, Checkpoint&& checkpoint) {
  if (!is_valid_keyword(word)) return false;
  // What may fail comes first, before anything is removed.
  if (store_.views_saved()) store_.own();
  know_earlier_additions(checkpoint);
  const std::optional<KeywordId> live = matcher_.remove(word, checkpoint);
  if (!live) return false;
  auto withdraw = [&](KeywordId id) {
    if (!store_.records().record(id).accepted()) return;  // see add_valid_keyword
    store_.withdraw(id);
    --size_;
    ++withdrawn_;
  };
  withdraw(*live);
  earlier_.take(*live, withdraw);
  return true;
}

template <class Visit>
void PyKeywordProcessor::for_each_last_addition(binding::Borrow& borrow, Visit&& visit) const {
  if (!earlier_known_) {
    // Look-ups under a shared borrow wait for no other thread's link.
    link(borrow);
    know_earlier_additions([] { binding::check_signals(); });
  }
  const std::vector<KeywordId> earlier = earlier_.all_sorted();
  auto next = earlier.begin();
  store_.for_each_accepted([&](KeywordId id, const engine::KeywordRecord& record) {
    while (next != earlier.end() && *next < id) ++next;
    if (next == earlier.end() || *next != id) visit(id, record);
  });
}

template <class Checkpoint>
void PyKeywordProcessor::know_earlier_additions(Checkpoint&& checkpoint) const {
  if (earlier_known_) return;
  // Built apart and kept at the end: a signal handler that the checkpoint
  // runs may ask for them too.
  EarlierAdditions earlier;
  store_.for_each_accepted([&](KeywordId id, const engine::KeywordRecord& record) {
    const std::optional<KeywordId> live = matcher_.find(record.word(), checkpoint);
    if (live && *live != id) earlier.add_earlier(*live, id);
  });
  earlier_ = std::move(earlier);
  earlier_known_ = true;
}

}  // namespace libloom

#endif  // LIBLOOM_LIB_PY_KEYWORD_PROCESSOR_H_
