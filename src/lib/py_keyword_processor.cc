#include "lib/py_keyword_processor.h"

#include "lib/binding/unlocked.h"

namespace libloom {

PyKeywordProcessor::PyKeywordProcessor(const MatchOptions& options) : matcher_(options) {}

void PyKeywordProcessor::link(binding::Borrow& borrow) const {
  if (!matcher_.needs_link()) return;
  binding::without_interpreter_lock(
      borrow, [&](binding::Checkpoint& checkpoint) { matcher_.link(checkpoint); });
}

void PyKeywordProcessor::link_all(binding::Borrow& borrow) {
  if (holds_withdrawn()) compact();
  matcher_.fold_all();
  link(borrow);
}

void PyKeywordProcessor::note_previous(KeywordId id, KeywordId previous) {
  if (previous == kNoKeyword || !earlier_known_) return;
  try {
    earlier_.repeated(id, previous);
  } catch (const std::bad_alloc&) {
    // The addition stands; its earlier additions are found when needed.
    earlier_known_ = false;
    earlier_.clear();
  }
}

void PyKeywordProcessor::compact() {
  {
    KeywordStore old;
    old.swap(store_);
    size_ = 0;
    withdrawn_ = 0;
    earlier_.clear();
    earlier_known_ = true;
    matcher_.clear();
    // No checkpoint: a compaction is never left half done by Ctrl-C.
    old.for_each_accepted([&](KeywordId old_id, const engine::KeywordRecord& record) {
      const KeywordId id = store_.add(record.word(), record.clean_name());
      KeywordId previous;
      try {
        previous = matcher_.add(record.word(), id);
      } catch (...) {
        earlier_known_ = false;  // as in add_valid_keyword
        throw;
      }
      store_.accept(id);
      ++size_;
      note_previous(id, previous);
      store_.take_name_str(id, old, old_id);
    });
  }
  // Neither the store nor the matcher views a loaded file any more.
  file_.reset();
}

bool PyKeywordProcessor::is_valid_keyword(std::string_view word) {
  // Validity does not depend on the case mode.
  return engine::is_valid_keyword(word);
}

}  // namespace libloom
