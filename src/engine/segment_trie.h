// A SegmentTrie holds keywords of one key kind as paths of their UAX #29 word
// segments, and can be linked into an Aho-Corasick automaton over segments,
// which finds every keyword occurrence in a text in one pass (text_scan.h).
//
//   SegmentTrie<ExactKey> trie;
//   trie.add("New York", /*keyword=*/7);      // the path "New", " ", "York"
//   trie.find("New York");                    // 7
//   trie.link();                              // failure and output links
//
// A keyword is cut at its word boundaries and stored as the path of its
// segments from the root; the node at the end of the path holds the
// keyword's id, an opaque 32-bit number chosen by the caller (the last one
// given for a keyword wins). Two segments are one edge when the key kind
// says they are equal: byte for byte (ExactKey) or under full case folding
// (FoldedKey). The key kind supplies, besides equal():
//   static SegmentHash hash_of(std::string_view segment);
//   static SegmentHash hash_at(std::string_view text, size_t offset, size_t size);
//       hash_of(text.substr(offset, size)), free to read text before offset;
//   static unsigned stored_lead(std::string_view key);
//   static int text_lead(unsigned char first_byte);
//       a class (0 to 255) of a segment's first character, such that a text
//       segment equal to a stored key has text_lead == stored_lead of that
//       key, or text_lead is -1 ("cannot tell").
//
// Links. link() gives every node its failure link (the node of the longest
// proper suffix of its path that is also a path of the trie) and its output
// link (the nearest node on its failure chain where a keyword ends), as in
// Aho and Corasick's automaton, over segments instead of characters. It also
// numbers the nodes afresh, breadth first, with each node's child under a
// single space right after it: a space, the most frequent segment of a text
// and the one between the words of a phrase, then costs a search no
// lookup. Adding a keyword after link() leaves the links stale until the
// next link(); a trie that is never linked still answers find() and can be
// walked from each start (the recent trie is searched that
// way, see keyword_index.h). Node ids are the trie's own business.
//
// Memory: nodes are 16 bytes in one array (ids are indices; the root is
// node 0), edges 16 bytes in one EdgeTable, and keys longer than 7 bytes are
// copied once into the table's arena; nothing else points into the caller's
// keywords.
//
// Rules: a trie cuts its keywords by the SegmentRules it was made with
// (rules()), and a search of it cuts the text by the same; a white-space run
// is keyed by kWhiteSpaceRunKey. Not thread safe for writers; any number of readers may share a
// trie nobody changes. Movable (the moved-from trie is empty), not copyable.
#ifndef LIBLOOM_ENGINE_SEGMENT_TRIE_H_
#define LIBLOOM_ENGINE_SEGMENT_TRIE_H_

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/always_inline.h"
#include "engine/byte_hash.h"
#include "engine/edge_table.h"
#include "engine/keyword_cutter.h"
#include "engine/keyword_match.h"
#include "engine/keyword_rules.h"
#include "engine/link_lock.h"
#include "engine/segment_rules.h"
#include "engine/segmenter.h"
#include "engine/start_filter.h"

namespace libloom::engine {

// How often add() and find() call their checkpoint: every this many bytes
// of the keyword, some tens of microseconds of work.
inline constexpr size_t kKeywordCheckpointBytes = size_t{64} << 10;

// How many segments ahead of its walk add() and find() start loading the
// bucket of an edge. The path of a long keyword lies all over the edge
// table, a cache miss per segment that would cost more than cutting the
// segment; loaded this far ahead, the misses overlap. Where the walk follows
// a path that exists, the node an edge hangs from is guessed: the node after
// the current one by the last step's stride (a path added in one go has
// consecutive nodes, and the breadth-first numbering of link() keeps the
// nodes of a few deep paths in a steady stride too).
inline constexpr size_t kPrefetchSegments = 16;

template <class KeyKind>
class SegmentTrie {
 public:
  using Edges = EdgeTable<KeyKind>;
  static constexpr uint32_t kNoNode = std::numeric_limits<uint32_t>::max();

  struct Node {
    // The failure link's node << Edges::kFlagBits, with that node's flags
    // (Edges::kNodeFlags), so that a search that falls back knows what the
    // node has without reading it. 0 (the root) until linked.
    uint32_t fail;
    uint32_t shape;     // depth (segments from the root) << Edges::kFlagBits | the node's own flags
    uint32_t output;    // the nearest node on the failure chain ending a keyword, or kNoNode
    KeywordId keyword;  // the keyword ending here, or kNoKeyword

    uint32_t depth() const { return shape >> Edges::kFlagBits; }
    uint32_t flags() const { return shape & Edges::kNodeFlags; }
  };
  static_assert(sizeof(Node) == 16);
  static constexpr uint32_t kMaxDepth = UINT32_MAX >> Edges::kFlagBits;

  // Cuts by the default rules.
  SegmentTrie() { nodes_.push_back(Node{0, 0, kNoNode, kNoKeyword}); }
  explicit SegmentTrie(const SegmentRules& rules) : SegmentTrie() { rules_ = rules; }

  // The rules its keywords are cut by, and a search's text.
  const SegmentRules& rules() const { return rules_; }

  // The hash of a segment of one space.
  static uint64_t space_hash() { return KeyKind::hash_of(" ").value; }
  // A moved-from trie is empty (a root alone, the one allocation an empty
  // trie makes, hence no noexcept): moving throws std::bad_alloc, changing
  // neither trie.
  SegmentTrie(SegmentTrie&& other) : SegmentTrie() { swap(other); }
  SegmentTrie& operator=(SegmentTrie&& other) {
    if (this != &other) {
      SegmentTrie taken(std::move(other));
      swap(taken);
    }
    return *this;
  }
  SegmentTrie(const SegmentTrie&) = delete;
  SegmentTrie& operator=(const SegmentTrie&) = delete;

  // Adds the keyword, which must be valid (is_valid_keyword), with its id;
  // a keyword already held takes the new id. Returns the id the keyword
  // held before, or kNoKeyword. Throws std::length_error for a
  // keyword of 2 GiB or 2^27 segments or more, or a trie past 2^27 nodes,
  // and std::bad_alloc; either way the trie may keep nodes that end no
  // keyword, which never match. Calls checkpoint() for every
  // kKeywordCheckpointBytes of the keyword in each of its two cuts (the
  // first before the trie changes); what checkpoint throws leaves every
  // keyword as it was, the trie perhaps with such nodes.
  template <class Checkpoint>
  KeywordId add(std::string_view keyword, KeywordId id, Checkpoint&& checkpoint);
  KeywordId add(std::string_view keyword, KeywordId id) {
    return add(keyword, id, [] {});
  }

  // What remove() took away: the keyword's id, and the depth of the node
  // that ended it.
  struct Removal {
    KeywordId id;
    uint32_t depth;
  };
  // Removes the keyword whose segments equal those of `keyword`, if held:
  // its node stops ending a keyword, and stays, as do its links (a search
  // of a linked trie steps over such nodes on output chains; the next
  // link() leaves them out of every chain). A trie that views a saved one
  // copies its nodes first. Calls checkpoint() as find() does; what it
  // throws removes nothing. Throws std::bad_alloc, removing nothing.
  template <class Checkpoint>
  std::optional<Removal> remove(std::string_view keyword, Checkpoint&& checkpoint);

  // The id of the keyword whose segments equal those of `keyword` (under the
  // key kind), or nothing. Any string may be asked. Calls checkpoint() for
  // every kKeywordCheckpointBytes of the keyword.
  template <class Checkpoint>
  std::optional<KeywordId> find(std::string_view keyword, Checkpoint&& checkpoint) const;
  std::optional<KeywordId> find(std::string_view keyword) const {
    return find(keyword, [] {});
  }

  // Computes every node's failure and output links and flags, and numbers
  // the nodes afresh, calling checkpoint() every kLinkCheckpointNodes steps
  // of each of its passes. Throws std::bad_alloc, or what checkpoint
  // throws; the trie then still holds its keywords, but its links are not
  // to be used until a link() succeeds. The renumbered nodes and edges
  // replace the old ones at the very end, at once (under PublishGuard):
  // find() meanwhile reads the trie as it was, but must not run at the
  // same time as that last step (KeywordIndex keeps them apart).
  template <class Checkpoint>
  void link(Checkpoint&& checkpoint);
  void link() {
    link([] {});
  }

  bool empty() const { return edges_.size() == 0; }
  size_t node_count() const { return nodes_.size(); }
  // The bytes the trie holds (nodes, edges and their arena, the start
  // filter), arrays it views included.
  size_t memory_bytes() const {
    return nodes_.capacity() * sizeof(Node) + edges_.memory_bytes() +
           start_filter_.memory_bytes();
  }
  // The number of nodes that end a keyword: a pass over the nodes.
  size_t count_keywords() const {
    size_t keywords = 0;
    for (size_t node = 0; node < nodes_.size(); ++node)
      keywords += nodes_[node].keyword != kNoKeyword ? 1 : 0;
    return keywords;
  }
  uint32_t max_depth() const { return max_depth_; }

  // For searches.
  const Node& node(uint32_t id) const { return nodes_[id]; }
  const Edges& edges() const { return edges_; }
  const StartFilter& start_filter() const { return start_filter_; }
  // The root's flags: kHasChildren once it has any, and after link() the
  // others (kSpaceChild).
  uint32_t root_flags() const { return nodes_[0].flags() | (empty() ? 0 : Edges::kHasChildren); }

  // A linked trie as it lies in memory, for saving it and for viewing a
  // saved one (see engine/saved/trie_check.h and docs/FILE_FORMAT.md).
  struct Image {
    const Node* nodes;
    size_t node_count;
    typename Edges::Image edges;
    StartFilter::Image filter;
    uint64_t root_keys;
    uint32_t max_depth;
  };
  Image image() const {
    return {nodes_.data(),         nodes_.size(), edges_.image(),
            start_filter_.image(), root_keys_,    max_depth_};
  }

  // A linked trie that views the image's nodes and edges (the start filter
  // is copied), which must outlive it; an addition first copies them. The
  // image must pass saved::check_trie (engine/saved/trie_check.h) before the
  // trie is searched. `rules` are those of the options it was saved with.
  // Throws std::bad_alloc.
  static SegmentTrie view(const Image& image, const SegmentRules& rules = {}) {
    SegmentTrie trie(rules);
    trie.nodes_ = PodVector<Node>::view(image.nodes, image.node_count);
    trie.edges_ = Edges::view(image.edges);
    trie.start_filter_ = StartFilter::from_image(image.filter);
    trie.root_keys_ = static_cast<size_t>(image.root_keys);
    trie.max_depth_ = image.max_depth;
    return trie;
  }

 private:
  using Edge = typename Edges::Edge;

  void swap(SegmentTrie& other) noexcept {
    std::swap(nodes_, other.nodes_);
    std::swap(edges_, other.edges_);
    std::swap(start_filter_, other.start_filter_);
    std::swap(root_keys_, other.root_keys_);
    std::swap(max_depth_, other.max_depth_);
    std::swap(rules_, other.rules_);
  }

  // The node at the end of the keyword's path, if the path exists: find()'s
  // and remove()'s walk.
  template <class Checkpoint>
  std::optional<uint32_t> node_of(std::string_view keyword, Checkpoint& checkpoint) const;

  static EdgeKey key_of(std::string_view segment) {  // a key text
    return EdgeKey::of(segment, KeyKind::hash_of(segment));
  }

  struct CutSegment {
    std::string_view text;  // what it is keyed by (KeywordCutter::key_text)
    EdgeKey key;
  };

  // Cuts a keyword for add() and find() up to kPrefetchSegments segments
  // ahead of the one taken, and starts loading the bucket of each segment's
  // edge as it is cut, under the node that parent_of(its index) guesses.
  // Calls checkpoint() for every kKeywordCheckpointBytes cut.
  class CutAhead {
   public:
    CutAhead(std::string_view keyword, const SegmentRules& rules) : cutter_(keyword, rules) {}

    template <class Checkpoint, class ParentOf>
    void fill(const Edges& edges, Checkpoint& checkpoint, const ParentOf& parent_of) {
      while (cut_ - taken_ < kPrefetchSegments) {
        const std::optional<Segment> segment = cutter_.next();
        if (!segment) return;
        if (segment->offset >= next_checkpoint_) {
          checkpoint();
          next_checkpoint_ = segment->offset + kKeywordCheckpointBytes;
        }
        CutSegment& slot = ahead_[cut_ % kPrefetchSegments];
        const std::string_view key_text = cutter_.key_text(*segment);
        slot = CutSegment{key_text, key_of(key_text)};
        edges.prefetch(parent_of(cut_), slot.key);
        ++cut_;
      }
    }
    bool empty() const { return taken_ == cut_; }
    // The next segment cut; its slot is reused by the next fill().
    CutSegment take() { return ahead_[taken_++ % kPrefetchSegments]; }
    // Segments taken so far: the index of the next one.
    size_t taken() const { return taken_; }

   private:
    KeywordCutter cutter_;
    std::array<CutSegment, kPrefetchSegments> ahead_{};
    size_t cut_ = 0;
    size_t taken_ = 0;
    size_t next_checkpoint_ = kKeywordCheckpointBytes;
  };

  // Steps of add(), inlined always, as are those of link() (see always_inline.h).

  // The number of segments of the keyword, cut once (calling checkpoint()
  // for every kKeywordCheckpointBytes) and not kept, 16 bytes each.
  template <class Checkpoint>
  LIBLOOM_ALWAYS_INLINE inline size_t count_segments(std::string_view keyword,
                                                     Checkpoint& checkpoint) const;

  // Where a walk along a keyword's path stops: the last node of it that
  // exists, the edge into that node (unless it is the root), and the first
  // segment past the path, if any.
  struct PathEnd {
    uint32_t node = 0;
    uint32_t into_parent = 0;
    EdgeKey into_key{};
    std::optional<CutSegment> off_path;
  };
  // Follows the keyword's path from the root as far as it exists, taking
  // its segments from ahead.
  template <class Checkpoint>
  LIBLOOM_ALWAYS_INLINE inline PathEnd follow_path(CutAhead& ahead, Checkpoint& checkpoint) const;

  // Hangs the rest of the keyword's path, from end.off_path on, from
  // end.node as new nodes, numbered in order; returns the last one.
  // `segments` is the keyword's count.
  template <class Checkpoint>
  LIBLOOM_ALWAYS_INLINE inline uint32_t add_path(CutAhead& ahead, const PathEnd& end,
                                                 size_t segments, Checkpoint& checkpoint);

  // Counts a new edge from the root and gives its key to the start filter,
  // which may rebuild itself from every root edge's key.
  LIBLOOM_ALWAYS_INLINE inline void add_root_key(const CutSegment& segment);

  // Steps of link(), each one pass (tick() is called every step, and calls
  // the checkpoint every kLinkCheckpointNodes of them across all passes).

  struct DepthOrderedEdge {  // an edge, copied
    uint32_t parent;
    uint32_t child;
    uint32_t key_low;
    uint32_t key_high;
  };
  // What link() computes besides the nodes' links, indexed by the nodes'
  // current ids. (From LargeArray: a trie of millions of nodes needs tens
  // of megabytes of it, which then go straight back to the system.)
  struct LinkScratch {
    explicit LinkScratch(size_t edges, size_t nodes)
        : by_depth(edges), flags(nodes), space_child(nodes), new_id(nodes) {}
    LargeArray<DepthOrderedEdge> by_depth;  // the edges by their child's depth
    LargeArray<uint8_t> flags;              // each node's Edges::kNodeFlags
    LargeArray<uint32_t> space_child;       // each node's child under " ", or 0
    LargeArray<uint32_t> new_id;            // each node's id after link()
  };

  // Fills scratch.by_depth with the edges in the order of their child's
  // depth, so that a node's failure chain comes before the node (a
  // counting sort: depths are below the node count), and notes each
  // parent's flags and child under " ".
  template <class Tick>
  LIBLOOM_ALWAYS_INLINE inline void order_edges_by_depth(LinkScratch& scratch, Tick& tick) const;

  // Sets every node's failure and output links (in place, by the current
  // ids) and the flags that follow from them.
  template <class Tick>
  LIBLOOM_ALWAYS_INLINE inline void link_failures(LinkScratch& scratch, Tick& tick);

  // Numbers the nodes breadth first, each node's child under " " right
  // after it (and that child's, and so on), into scratch.new_id.
  template <class Tick>
  LIBLOOM_ALWAYS_INLINE inline void number_breadth_first(LinkScratch& scratch, Tick& tick) const;

  // The nodes under their new ids, each with its flags and its failure
  // node's.
  template <class Tick>
  LIBLOOM_ALWAYS_INLINE inline PodVector<Node> renumbered_nodes(const LinkScratch& scratch,
                                                                Tick& tick) const;

  PodVector<Node> nodes_;
  Edges edges_;
  StartFilter start_filter_;
  size_t root_keys_ = 0;
  uint32_t max_depth_ = 0;
  SegmentRules rules_;
};

template <class KeyKind>
template <class Checkpoint>
KeywordId SegmentTrie<KeyKind>::add(std::string_view keyword, KeywordId id,
                                    Checkpoint&& checkpoint) {
  assert(is_valid_keyword(keyword) && id != kNoKeyword);
  if (keyword.size() > kMaxKeywordBytes)
    throw std::length_error("keyword too long for the segment trie");
  // The segments are counted before anything changes.
  const size_t segments = count_segments(keyword, checkpoint);
  if (segments > kMaxDepth)
    throw std::length_error("keyword of too many segments for the segment trie");
  // A trie that views a saved one changes nothing of the file: it copies
  // what it views first, once.
  nodes_.own();
  edges_.own();
  CutAhead ahead(keyword, rules_);
  const PathEnd end = follow_path(ahead, checkpoint);
  const uint32_t node = end.off_path ? add_path(ahead, end, segments, checkpoint) : end.node;
  return std::exchange(nodes_[node].keyword, id);
}

template <class KeyKind>
template <class Checkpoint>
std::optional<KeywordId> SegmentTrie<KeyKind>::find(std::string_view keyword,
                                                    Checkpoint&& checkpoint) const {
  const std::optional<uint32_t> node = node_of(keyword, checkpoint);
  if (!node || nodes_[*node].keyword == kNoKeyword) return std::nullopt;
  return nodes_[*node].keyword;
}

template <class KeyKind>
template <class Checkpoint>
std::optional<typename SegmentTrie<KeyKind>::Removal> SegmentTrie<KeyKind>::remove(
    std::string_view keyword, Checkpoint&& checkpoint) {
  const std::optional<uint32_t> node = node_of(keyword, checkpoint);
  if (!node || nodes_[*node].keyword == kNoKeyword) return std::nullopt;
  nodes_.own();
  Node& ending = nodes_[*node];
  return Removal{std::exchange(ending.keyword, kNoKeyword), ending.depth()};
}

template <class KeyKind>
template <class Checkpoint>
std::optional<uint32_t> SegmentTrie<KeyKind>::node_of(std::string_view keyword,
                                                      Checkpoint& checkpoint) const {
  if (keyword.empty()) return std::nullopt;
  CutAhead ahead(keyword, rules_);
  uint32_t node = 0;
  uint32_t stride = 1;
  const auto on_path = [&](size_t j) {
    return node + static_cast<uint32_t>(j - ahead.taken()) * stride;
  };
  ahead.fill(edges_, checkpoint, on_path);
  while (!ahead.empty()) {
    const uint32_t child = edges_.find(node, ahead.take().key);
    if (child == 0) return std::nullopt;
    stride = (child >> Edges::kFlagBits) - node;
    node = child >> Edges::kFlagBits;
    ahead.fill(edges_, checkpoint, on_path);
  }
  return node;
}

template <class KeyKind>
template <class Checkpoint>
size_t SegmentTrie<KeyKind>::count_segments(std::string_view keyword,
                                            Checkpoint& checkpoint) const {
  size_t segments = 0;
  KeywordCutter cutter(keyword, rules_);
  size_t next_checkpoint = kKeywordCheckpointBytes;
  while (std::optional<Segment> segment = cutter.next()) {
    if (segment->offset >= next_checkpoint) {
      checkpoint();
      next_checkpoint = segment->offset + kKeywordCheckpointBytes;
    }
    ++segments;
  }
  return segments;
}

template <class KeyKind>
template <class Checkpoint>
typename SegmentTrie<KeyKind>::PathEnd SegmentTrie<KeyKind>::follow_path(
    CutAhead& ahead, Checkpoint& checkpoint) const {
  PathEnd end;
  uint32_t stride = 1;
  const auto on_path = [&](size_t j) {
    return end.node + static_cast<uint32_t>(j - ahead.taken()) * stride;
  };
  ahead.fill(edges_, checkpoint, on_path);
  while (!ahead.empty()) {
    const CutSegment segment = ahead.take();
    const uint32_t child = edges_.find(end.node, segment.key);
    if (child == 0) {
      end.off_path = segment;
      break;
    }
    end.into_key = segment.key;
    end.into_parent = end.node;
    stride = (child >> Edges::kFlagBits) - end.node;
    end.node = child >> Edges::kFlagBits;
    ahead.fill(edges_, checkpoint, on_path);
  }
  return end;
}

template <class KeyKind>
template <class Checkpoint>
uint32_t SegmentTrie<KeyKind>::add_path(CutAhead& ahead, const PathEnd& end, size_t segments,
                                        Checkpoint& checkpoint) {
  // From here on a checkpoint that throws leaves nodes that end no keyword.
  const size_t first = ahead.taken() - 1;  // the segment off the path
  const size_t new_nodes = segments - first;
  if (new_nodes > Edges::kMaxNode - nodes_.size())
    throw std::length_error("too many keywords for the segment trie");
  nodes_.reserve(nodes_.size() + new_nodes);
  edges_.reserve(edges_.size() + new_nodes);
  uint32_t node = end.node;
  // The node the new path hangs from now has children.
  if (node != 0) *edges_.find_child(end.into_parent, end.into_key) |= Edges::kHasChildren;
  // The new nodes are numbered in order: segment j's edge hangs from node
  // first_new + (j - first) - 1.
  const auto first_new = static_cast<uint32_t>(nodes_.size());
  const auto on_new_path = [&](size_t j) {
    return static_cast<uint32_t>(first_new + (j - first) - 1);
  };
  for (CutSegment segment = *end.off_path;; segment = ahead.take()) {
    ahead.fill(edges_, checkpoint, on_new_path);
    const auto child = static_cast<uint32_t>(nodes_.size());
    const auto depth = static_cast<uint32_t>(ahead.taken());
    nodes_.push_back(Node{0, depth << Edges::kFlagBits, kNoNode, kNoKeyword});
    const bool last = ahead.empty();
    edges_.insert(node, segment.key,
                  (child << Edges::kFlagBits) | (last ? 0 : Edges::kHasChildren));
    if (node == 0) add_root_key(segment);
    if (depth > max_depth_) max_depth_ = depth;
    node = child;
    if (last) return node;
  }
}

template <class KeyKind>
void SegmentTrie<KeyKind>::add_root_key(const CutSegment& segment) {
  ++root_keys_;
  start_filter_.add(KeyKind::stored_lead(segment.text),
                    static_cast<uint32_t>(segment.key.hash >> 32), root_keys_, [this](auto add) {
                      edges_.for_each([&](const Edge& edge) {
                        if (edge.parent == 0)
                          add(static_cast<uint32_t>(edges_.key_of(edge).hash >> 32));
                      });
                    });
}

// How often link() calls its checkpoint: some milliseconds of work.
inline constexpr size_t kLinkCheckpointNodes = size_t{1} << 16;

template <class KeyKind>
template <class Checkpoint>
void SegmentTrie<KeyKind>::link(Checkpoint&& checkpoint) {
  // Every pass calls tick() for each step, so that none runs for long
  // without a checkpoint, whatever the trie's size.
  auto tick = [&, steps = size_t{0}]() mutable {
    if (++steps % kLinkCheckpointNodes == 0) checkpoint();
  };
  const size_t count = nodes_.size();
  LinkScratch scratch(edges_.size(), count);
  for (size_t node = 0; node < count; ++node) {
    scratch.new_id[node] = kNoNode;
    tick();
  }
  order_edges_by_depth(scratch, tick);
  link_failures(scratch, tick);
  number_breadth_first(scratch, tick);
  PodVector<Node> renumbered = renumbered_nodes(scratch, tick);
  // Every edge tells its child's flags, under the new ids: a table built
  // apart, the last step that can fail.
  typename Edges::Buckets relabeled = edges_.relabeled(
      scratch.new_id, [&](uint32_t child) { return scratch.flags[child]; }, tick);

  // Published together, and never cut in half by a fork: until here the
  // trie that find() and the edges read is the one before the link.
  const PublishGuard publishing;
  edges_.adopt(std::move(relabeled));
  nodes_ = std::move(renumbered);
}

template <class KeyKind>
template <class Tick>
void SegmentTrie<KeyKind>::order_edges_by_depth(LinkScratch& scratch, Tick& tick) const {
  constexpr unsigned kFlagBits = Edges::kFlagBits;
  LargeArray<uint32_t> first_at_depth(size_t{max_depth_} + 2);
  edges_.for_each([&](const Edge& edge) {
    ++first_at_depth[nodes_[edge.child >> kFlagBits].depth()];
    tick();
  });
  for (size_t d = 1, sum = 0; d < first_at_depth.size(); ++d) {
    sum += std::exchange(first_at_depth[d], static_cast<uint32_t>(sum));
  }
  const uint64_t space = space_hash();
  edges_.for_each([&](const Edge& edge) {
    const uint32_t child = edge.child >> kFlagBits;
    scratch.by_depth[first_at_depth[nodes_[child].depth()]++] =
        DepthOrderedEdge{edge.parent, edge.child, edge.key_low, edge.key_high};
    scratch.flags[edge.parent] |= Edges::kHasChildren;
    if (!(edge.child & Edges::kLongKey) &&
        ((uint64_t{edge.key_high} << 32) | edge.key_low) == space) {
      scratch.space_child[edge.parent] = child;
      scratch.flags[edge.parent] |= Edges::kSpaceChild;
    }
    tick();
  });
}

// Breadth first: fail(child) is where the parent's failure chain first goes
// on with the child's key; output(child) is the failure node if a keyword
// ends there, else the failure node's output. (In fields that only a linked
// trie reads: a link() that stops after this is redone from scratch.)
template <class KeyKind>
template <class Tick>
void SegmentTrie<KeyKind>::link_failures(LinkScratch& scratch, Tick& tick) {
  constexpr unsigned kFlagBits = Edges::kFlagBits;
  const Edges& edges = edges_;
  for (size_t e = 0; e < scratch.by_depth.size(); ++e) {
    tick();
    const DepthOrderedEdge& stored = scratch.by_depth[e];
    const uint32_t child = stored.child >> kFlagBits;
    uint32_t fail = 0;
    if (stored.parent != 0) {
      const EdgeKey key = edges.key_of(stored.child, stored.key_low, stored.key_high);
      for (uint32_t at = nodes_[stored.parent].fail >> kFlagBits;;
           at = nodes_[at].fail >> kFlagBits) {
        if (const uint32_t found = edges.find(at, key)) {
          fail = found >> kFlagBits;
          break;
        }
        if (at == 0) break;
      }
    }
    Node& node = nodes_[child];
    const Node& fail_node = nodes_[fail];
    node.output = fail_node.keyword != kNoKeyword ? fail : fail_node.output;
    if (node.keyword != kNoKeyword || node.output != kNoNode) scratch.flags[child] |= Edges::kEmits;
    if (fail == 0) scratch.flags[child] |= Edges::kFailsToRoot;
    node.fail = fail << kFlagBits;
  }
}

template <class KeyKind>
template <class Tick>
void SegmentTrie<KeyKind>::number_breadth_first(LinkScratch& scratch, Tick& tick) const {
  uint32_t next = 0;
  // A node and its chain of space children: a key kind that equates other
  // segments with " " (U+00A0 NO-BREAK SPACE under NFKC) makes paths of
  // several such segments in a row, which the segmenter never cuts from
  // spaces alone.
  auto number = [&](uint32_t node) {
    scratch.new_id[node] = next++;
    for (uint32_t child = scratch.space_child[node]; child != 0; child = scratch.space_child[child])
      scratch.new_id[child] = next++;
  };
  number(0);
  for (size_t e = 0; e < scratch.by_depth.size(); ++e) {
    const uint32_t child = scratch.by_depth[e].child >> Edges::kFlagBits;
    if (scratch.new_id[child] == kNoNode) number(child);
    tick();
  }
}

template <class KeyKind>
template <class Tick>
PodVector<typename SegmentTrie<KeyKind>::Node> SegmentTrie<KeyKind>::renumbered_nodes(
    const LinkScratch& scratch, Tick& tick) const {
  constexpr unsigned kFlagBits = Edges::kFlagBits;
  const LargeArray<uint32_t>& new_id = scratch.new_id;
  const LargeArray<uint8_t>& flags = scratch.flags;
  const size_t count = nodes_.size();
  PodVector<Node> renumbered;
  renumbered.grow_to(count);
  for (uint32_t node = 0; node < count; ++node) {
    const Node& old = nodes_[node];
    const uint32_t fail = old.fail >> kFlagBits;
    renumbered[new_id[node]] =
        Node{(new_id[fail] << kFlagBits) | flags[fail], (old.depth() << kFlagBits) | flags[node],
             old.output == kNoNode ? kNoNode : new_id[old.output], old.keyword};
    tick();
  }
  return renumbered;
}

}  // namespace libloom::engine

#endif  // LIBLOOM_ENGINE_SEGMENT_TRIE_H_
