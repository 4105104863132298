// EarlierAdditions remembers, for each keyword added more than once, the
// store's records of its earlier additions, by the id of its last one: the
// id the matcher gives for it (the live id). The matcher knows only the live
// id, so this is what lets a removal withdraw every record of a keyword, and
// what tells a keyword's last addition from its earlier ones. A keyword
// added once costs nothing here.
//
//   KeywordId previous = matcher.add(word, id);
//   if (previous != kNoKeyword) earlier.repeated(id, previous);
//   ...
//   std::optional<KeywordId> live = matcher.remove(word);
//   earlier.take(*live, [&](KeywordId id) { store.withdraw(id); });
//
// Not thread-safe: the owner keeps calls apart (lib/py_keyword_processor.h).
#ifndef LIBLOOM_LIB_EARLIER_ADDITIONS_H_
#define LIBLOOM_LIB_EARLIER_ADDITIONS_H_

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/keyword_match.h"

namespace libloom {

class EarlierAdditions {
 public:
  // `live` was added for a keyword whose live id was `previous`: previous
  // and its own earlier additions become live's.
  void repeated(KeywordId live, KeywordId previous) {
    std::vector<KeywordId> ids;
    if (auto found = earlier_.find(previous); found != earlier_.end()) {
      ids = std::move(found->second);
      earlier_.erase(found);
    }
    ids.push_back(previous);
    earlier_[live] = std::move(ids);
  }

  // `earlier` is an earlier addition of the keyword whose live id is `live`
  // (rebuilding the lists from the records, in any order).
  void add_earlier(KeywordId live, KeywordId earlier) { earlier_[live].push_back(earlier); }

  // Calls visit(id) for each earlier addition of `live` and forgets them.
  template <class Visit>
  void take(KeywordId live, Visit&& visit) {
    const auto found = earlier_.find(live);
    if (found == earlier_.end()) return;
    const std::vector<KeywordId> ids = std::move(found->second);
    earlier_.erase(found);
    for (const KeywordId id : ids) visit(id);
  }

  // Every earlier addition of any keyword, in ascending order (the order
  // of the records).
  std::vector<KeywordId> all_sorted() const {
    std::vector<KeywordId> ids;
    for (const auto& [live, earlier] : earlier_) {
      ids.insert(ids.end(), earlier.begin(), earlier.end());
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // The bytes the lists hold: the table's buckets and nodes, and each
  // list's ids (allocator rounding aside).
  size_t memory_bytes() const {
    size_t bytes = earlier_.bucket_count() * sizeof(void*);
    for (const auto& [live, earlier] : earlier_) {
      bytes += sizeof(std::pair<const KeywordId, std::vector<KeywordId>>) + 2 * sizeof(void*) +
               earlier.capacity() * sizeof(KeywordId);
    }
    return bytes;
  }

  bool empty() const { return earlier_.empty(); }
  void clear() { earlier_.clear(); }

 private:
  std::unordered_map<KeywordId, std::vector<KeywordId>> earlier_;
};

}  // namespace libloom

#endif  // LIBLOOM_LIB_EARLIER_ADDITIONS_H_
