// A KeywordIndex maps keywords of one key kind to ids and finds them in
// text, in time linear in the text plus the matches, while keywords keep
// coming:
//
//   KeywordIndex<FoldedKey> index;
//   index.add("New York", 7);                        // a valid keyword
//   index.find("NEW YORK");                          // 7
//   index.scan(text, [](const KeywordMatch& m) { ... }, [] {});
//
// Keywords and texts are cut by the SegmentRules of the options the index
// was made with (KeywordIndex(options); the default rules without), which
// both its tries hold: additions, removals, look-ups and searches alike.
//
// Ids are the caller's (any 32-bit value but kNoKeyword); a keyword added
// again takes the id given last, in searches and in find(). A keyword can be
// removed (remove()), and added again.
//
// Keywords live in two segment tries. The main one is linked into an
// Aho-Corasick automaton before a search needs it; relinking costs time in
// proportion to all its keywords, so once it has been linked, a keyword
// added after goes to the recent trie, which searches walk from every
// start instead. The recent trie is folded into the main one (to be
// relinked by the next search) when it reaches a quarter of the main one's
// size, or at once for a keyword deeper than kMaxWalkDepth segments: that
// bounds the walks to kMaxWalkDepth per segment and keeps searches linear,
// while a relink is paid once per that many additions. So adding keyword
// after keyword between searches costs no more in the long run than adding
// them at once, and a processor filled before its first search links once.
//
// A removal costs about what an addition does: the keyword's node in either
// trie stops ending it. In the linked main trie the node stays on the
// output chains that lead through it, and searches step over it, so the
// main trie is relinked (by the next search) only once removals since the
// link pass a quarter of its nodes, or at once for a keyword deeper than
// kMaxWalkDepth: a chain holds one node per depth, so a search steps over
// at most kMaxWalkDepth removed nodes per segment and stays linear.
//
// Thread safety: add() needs exclusive access. Any number of threads may
// call scan() and find() at once while nobody adds. The first search after
// an addition that left the main trie unlinked links it, holding the
// index's LinkLock; until it has published the linked trie, every other
// reader waits for it, searches and look-ups alike (a look-up while the
// trie is unlinked takes the lock for its walk, so that no link starts
// under it). Once linked, the trie is only read, and a reader pays one
// atomic load. The waits call the caller's checkpoint, and the child of a
// fork does not wait for a link that another thread had under way: it
// links again (see link_lock.h). The index owns everything it holds (keys
// are copied), so keyword strings need not outlive it. Not copyable or
// movable.
#ifndef LIBLOOM_ENGINE_KEYWORD_INDEX_H_
#define LIBLOOM_ENGINE_KEYWORD_INDEX_H_

#include <atomic>
#include <cassert>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/keyword_cutter.h"
#include "engine/keyword_rules.h"
#include "engine/link_lock.h"
#include "engine/match_options.h"
#include "engine/segment_rules.h"
#include "engine/segment_trie.h"
#include "engine/text_scan.h"

namespace libloom::engine {

template <class KeyKind>
class KeywordIndex {
 public:
  // Keywords deeper than this never wait in the recent trie.
  static constexpr size_t kMaxWalkDepth = 64;

  // Cuts keywords and texts by the default rules, or by those of options.
  KeywordIndex() = default;
  explicit KeywordIndex(const MatchOptions& options)
      : main_(SegmentRules(options)), recent_(SegmentRules(options)) {}
  KeywordIndex(const KeywordIndex&) = delete;
  KeywordIndex& operator=(const KeywordIndex&) = delete;

  // Adds the keyword, which must be valid (is_valid_keyword: the caller
  // checks it), with its id. Throws std::length_error for one of 2 GiB or
  // more, changing nothing. On std::bad_alloc the keyword is not found, or
  // found with its new id; every other keyword stays as it was. Calls
  // checkpoint() while cutting a long keyword (see SegmentTrie::add); what
  // it throws leaves every keyword as it was. Returns the id that find()
  // gave for the keyword before, or kNoKeyword.
  template <class Checkpoint>
  KeywordId add(std::string_view keyword, KeywordId id, Checkpoint&& checkpoint);
  KeywordId add(std::string_view keyword, KeywordId id) {
    return add(keyword, id, [] {});
  }

  // Removes the keyword equal to `keyword` under the key kind, if held,
  // and returns the id that find() gave for it, or nothing (also for an
  // invalid keyword). Needs exclusive access, as add() does; a main trie
  // that views a saved file copies its nodes first. Calls checkpoint() now
  // and then on a long keyword; what it throws, or std::bad_alloc, removes
  // nothing.
  template <class Checkpoint>
  std::optional<KeywordId> remove(std::string_view keyword, Checkpoint&& checkpoint);
  std::optional<KeywordId> remove(std::string_view keyword) {
    return remove(keyword, [] {});
  }

  // The number of distinct keywords held: those find() answers for.
  size_t keyword_count() const { return keyword_count_; }

  // The bytes the index holds: both tries and the recent keywords' copies.
  size_t memory_bytes() const {
    return main_.memory_bytes() + recent_.memory_bytes() + recent_bytes_.capacity() +
           recent_keywords_.capacity() * sizeof(RecentKeyword);
  }

  // The id of the keyword equal to `keyword` under the key kind, or nothing
  // (also for an invalid keyword). Costs a walk along its segments, calling
  // checkpoint() now and then on a long keyword; while the main trie is
  // unlinked, the walk waits for a link under way, calling checkpoint()
  // about every millisecond, and throws LinkReentered on the thread that is
  // linking.
  template <class Checkpoint>
  std::optional<KeywordId> find(std::string_view keyword, Checkpoint&& checkpoint) const {
    if (!is_valid_keyword(keyword)) return std::nullopt;
    if (std::optional<KeywordId> id = recent_.find(keyword, checkpoint)) return id;
    if (linked_.load(std::memory_order_acquire)) return main_.find(keyword, checkpoint);
    const LinkLock::Holder holder(link_lock_, checkpoint);
    return main_.find(keyword, checkpoint);
  }
  std::optional<KeywordId> find(std::string_view keyword) const {
    return find(keyword, [] {});
  }

  // Calls sink(const KeywordMatch&) for every match in text, ordered by
  // start and then end, and checkpoint() before every kCheckpointBytes of
  // text (see TextScan), linking the main trie first if it needs it. Throws
  // std::bad_alloc when the main trie cannot be linked.
  template <class Sink, class Checkpoint>
  void scan(std::string_view text, Sink&& sink, Checkpoint&& checkpoint) const {
    link(checkpoint);
    TextScan<KeyKind> scan(main_, &recent_);
    scan.run(text, sink, checkpoint);
  }

  // As scan(), for a text that only starts a longer one (see
  // TextScan::run_settled): the matches that start before the offset
  // returned, which is where a scan of the rest goes on from.
  template <class Sink, class Checkpoint>
  size_t scan_settled(std::string_view text, Sink&& sink, Checkpoint&& checkpoint) const {
    link(checkpoint);
    TextScan<KeyKind> scan(main_, &recent_);
    return scan.run_settled(text, sink, checkpoint);
  }

  // A scan to reuse for many texts in a row (scan->run(text, sink,
  // checkpoint)), which keeps its working memory from one text to the next
  // where scan() makes it anew for each. Link first; it holds views of the
  // tries, so nothing may be added while it lives.
  std::unique_ptr<TextScan<KeyKind>> reusable_scan() const {
    assert(!needs_link());
    return std::make_unique<TextScan<KeyKind>>(main_, &recent_);
  }

  // Whether the next search will link the main trie first (time in
  // proportion to all the keywords): a caller may want to do it apart.
  bool needs_link() const { return !linked_.load(std::memory_order_acquire); }

  // Links the main trie if it needs it, calling checkpoint() every few
  // milliseconds, and while it waits for another thread's link; what
  // checkpoint throws leaves it unlinked, for the next search to link.
  // Safe from any number of searching threads: one links, the others wait.
  // Throws LinkReentered on the thread that is linking.
  template <class Checkpoint>
  void link(Checkpoint&& checkpoint) const {
    if (linked_.load(std::memory_order_acquire)) return;
    const LinkLock::Holder holder(link_lock_, checkpoint);
    if (linked_.load(std::memory_order_relaxed)) return;
    main_.link(checkpoint);
    removed_since_link_ = 0;
    linked_.store(true, std::memory_order_release);
  }

  // Saving and loading (engine/saved/).

  // Folds the keywords waiting in the recent trie into the main one, to be
  // linked by the next link(); needs exclusive access, as add() does.
  void fold_all() {
    if (!recent_keywords_.empty()) {
      linked_.store(false, std::memory_order_relaxed);
      fold_recent();
    }
  }

  // fold_all() and link(), so that main_trie() holds every keyword and
  // its output chains only nodes that end one (relinked if a keyword was
  // removed since the link). Throws as link() does, leaving the index whole.
  template <class Checkpoint>
  void link_all(Checkpoint&& checkpoint) {
    fold_all();
    if (removed_since_link_ != 0) linked_.store(false, std::memory_order_relaxed);
    link(checkpoint);
  }

  // Whether keywords wait in the recent trie, which link_all would fold.
  bool holds_recent() const { return !recent_keywords_.empty(); }

  // The main trie, linked: after link_all, every keyword.
  const SegmentTrie<KeyKind>& main_trie() const { return main_; }

  // Makes a linked trie (one that views a saved file, checked) the main
  // trie of an index that holds nothing yet and cuts by the trie's rules;
  // later additions go to the recent trie, as after any link.
  void adopt_linked(SegmentTrie<KeyKind>&& trie) {
    assert(trie.rules() == recent_.rules());
    main_ = std::move(trie);
    keyword_count_ = main_.count_keywords();
    linked_.store(true, std::memory_order_release);
  }

 private:
  struct RecentKeyword {
    size_t offset;  // into recent_bytes_
    size_t size;
    KeywordId id;
  };

  // Moves the recent trie's keywords into the main one, in the order of
  // their addition (leaving out those removed since), and leaves the main
  // trie to be relinked.
  void fold_recent();

  // Linked by the first search that needs it (hence mutable, under the
  // lock).
  mutable SegmentTrie<KeyKind> main_;
  mutable std::atomic<bool> linked_{false};
  mutable LinkLock link_lock_;
  // Keywords removed from the linked main trie since its link (reset by
  // the link, under its lock).
  mutable size_t removed_since_link_ = 0;
  size_t keyword_count_ = 0;
  // Keywords added since main_ was linked, and a copy of each, for folding.
  SegmentTrie<KeyKind> recent_;
  std::vector<char> recent_bytes_;
  std::vector<RecentKeyword> recent_keywords_;
  // Whether a keyword was removed from the recent trie since it was last
  // folded: the fold then leaves out what the recent trie no longer holds.
  bool recent_removed_ = false;
};

template <class KeyKind>
template <class Checkpoint>
KeywordId KeywordIndex<KeyKind>::add(std::string_view keyword, KeywordId id,
                                     Checkpoint&& checkpoint) {
  assert(is_valid_keyword(keyword));
  if (keyword.size() > kMaxKeywordBytes) throw std::length_error("keyword too long to store");
  size_t segments = 0;
  if (keyword.size() > kMaxWalkDepth) {
    KeywordCutter cutter(keyword, recent_.rules());
    while (segments <= kMaxWalkDepth && cutter.next()) ++segments;
  }
  if (!linked_.load(std::memory_order_relaxed) || segments > kMaxWalkDepth ||
      4 * recent_.node_count() > main_.node_count()) {
    // The main trie is (or now will be) relinked by the next search.
    linked_.store(false, std::memory_order_relaxed);
    if (!recent_keywords_.empty()) fold_recent();
    const KeywordId previous = main_.add(keyword, id, checkpoint);
    if (previous == kNoKeyword) ++keyword_count_;
    return previous;
  }
  // A keyword the recent trie lacks may be the main trie's: that is the
  // one find() gave.
  const std::optional<KeywordId> in_main = main_.find(keyword, checkpoint);
  recent_keywords_.push_back(RecentKeyword{recent_bytes_.size(), keyword.size(), id});
  KeywordId previous;
  try {
    recent_bytes_.insert(recent_bytes_.end(), keyword.begin(), keyword.end());
    previous = recent_.add(keyword, id, checkpoint);
  } catch (...) {
    recent_bytes_.resize(recent_keywords_.back().offset);
    recent_keywords_.pop_back();
    throw;
  }
  if (previous == kNoKeyword && in_main) previous = *in_main;
  if (previous == kNoKeyword) ++keyword_count_;
  return previous;
}

template <class KeyKind>
template <class Checkpoint>
std::optional<KeywordId> KeywordIndex<KeyKind>::remove(std::string_view keyword,
                                                       Checkpoint&& checkpoint) {
  if (!is_valid_keyword(keyword)) return std::nullopt;
  // Whatever throws does so before either trie changes: the recent trie's
  // walk, then the main trie's removal (which copies a viewed trie's nodes
  // first). A keyword both tries hold is the recent trie's in find(), and
  // leaves both.
  const std::optional<KeywordId> in_recent =
      recent_.empty() ? std::nullopt : recent_.find(keyword, checkpoint);
  const std::optional<typename SegmentTrie<KeyKind>::Removal> removal =
      main_.remove(keyword, checkpoint);
  if (!in_recent && !removal) return std::nullopt;
  if (removal && linked_.load(std::memory_order_relaxed)) {
    ++removed_since_link_;
    if (removal->depth > kMaxWalkDepth || 4 * removed_since_link_ > main_.node_count())
      linked_.store(false, std::memory_order_relaxed);  // relinked by the next search
  }
  if (in_recent) {
    recent_.remove(keyword, [] {});
    recent_removed_ = true;
  }
  --keyword_count_;
  return in_recent ? *in_recent : removal->id;
}

template <class KeyKind>
void KeywordIndex<KeyKind>::fold_recent() {
  // The main trie waits for a relink (add() has said so), whatever happens
  // here: a keyword copied into it before an exception is still in the
  // recent trie, and a search gives the recent trie's id for a span both
  // report.
  for (const RecentKeyword& recent : recent_keywords_) {
    const std::string_view keyword(recent_bytes_.data() + recent.offset, recent.size);
    // Removed since its addition (and not added again): left out.
    if (recent_removed_ && !recent_.find(keyword)) continue;
    main_.add(keyword, recent.id);
  }
  recent_removed_ = false;
  recent_ = SegmentTrie<KeyKind>(main_.rules());
  recent_bytes_ = std::vector<char>();
  recent_keywords_ = std::vector<RecentKeyword>();
}

}  // namespace libloom::engine

#endif  // LIBLOOM_ENGINE_KEYWORD_INDEX_H_
