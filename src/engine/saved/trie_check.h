// check_trie tells whether a linked segment trie that views a saved
// file (SegmentTrie::view) may be searched, added to and relinked: whether
// every index in it is in range and nothing in it loops, and, last, whether
// the file's checksum matches. The checksum only shows damage; a file made
// to harm passes it, so a search relies on the index checks alone:
//
//   SegmentTrie<ExactKey> trie = SegmentTrie<ExactKey>::view(image.trie_image<ExactKey>());
//   if (std::optional<Error> error = check_trie(trie, image)) fail(error->message);
//
// What a search and link() rely on, and is checked here:
//   - the nodes form a tree under the edges: every node but the root is the
//     child of exactly one edge, one segment deeper than its parent (so
//     link() numbers every node, and depths count segments from the root);
//   - failure links go to strictly shallower nodes, output links to
//     strictly shallower nodes that end a keyword (so both chains end),
//     both numbered before the node (as link() numbers them);
//   - the flags copied into edges and failure links are the node's own, a
//     node said to have its space child next has a next node one deeper, and
//     no depth exceeds max_depth (which sizes a search's window);
//   - every keyword id names a keyword record (keyword_ids.contains), and
//     the records are well formed (read_records, on a thread of its
//     own beside the other checks when they are large);
//   - the edge table and the start filter are well formed (their probes end
//     and stay in bounds);
//   - what sizes a later rebuild is what the file holds: the root key count
//     is the number of edges under the root, the start filter is no larger
//     than that many keys make it, and the edge table no larger than link()
//     makes one for its edges.
// It reads the nodes and the edges once, in order, summing the checksum of
// each block just before checking it (SavedChecksum), and looks other nodes
// up in a compact copy of their shapes. That and the keyword records are
// the time a load takes.
// A trie that passes may still give wrong answers if the file was made to:
// never a crash, a hang or a read out of bounds.
#ifndef LIBLOOM_ENGINE_SAVED_TRIE_CHECK_H_
#define LIBLOOM_ENGINE_SAVED_TRIE_CHECK_H_

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/saved/reader.h"
#include "engine/segment_trie.h"

namespace libloom::engine::saved {

namespace trie_check_internal {

// Nodes read between calls of SavedChecksum::reading (64 KiB).
inline constexpr size_t kNodeBlock = 4096;

template <class KeyKind>
struct Bits {
  using Edges = typename SegmentTrie<KeyKind>::Edges;
  static constexpr unsigned kFlagBits = Edges::kFlagBits;
  static constexpr uint32_t kOwnBits = (uint32_t{1} << kFlagBits) - 1;
  // Set in a compact entry: by check_nodes, when the node ends a keyword;
  // by check_edges, when it is some edge's child. A bit no node's flags use.
  static constexpr uint32_t kMark = Edges::kLongKey;
};

// The nodes, in order: each one's depth, flags and links against the nodes
// before it. Fills `compact`.
//
// The nodes are read once, in order. That is possible because link()
// numbers them breadth first, each node's chain of space children right
// after it (a chain longer than one where a key kind equates another
// segment with a space, U+00A0 under NFKC): a node's failure and output
// links lead to nodes numbered before it. A node whose path does not end
// in a space fails to a shallower such node, numbered in an earlier round;
// a node k spaces down a chain from its head h fails either to the root's
// chain, numbered first, or to k spaces down the chain of a node whose
// path is a shorter suffix of h's, numbered in an earlier round with its
// chain. So the loader requires it, and every node a link leads to has
// been read when the link is checked.
template <class Compact, class KeyKind>
std::optional<Error> check_nodes(const SegmentTrie<KeyKind>& trie, SavedChecksum& checksum,
                                 std::vector<Compact>& compact) {
  using Trie = SegmentTrie<KeyKind>;
  using Edges = typename Trie::Edges;
  constexpr unsigned kFlagBits = Bits<KeyKind>::kFlagBits;
  constexpr uint32_t kOwnBits = Bits<KeyKind>::kOwnBits;
  constexpr uint32_t kEndsKeyword = Bits<KeyKind>::kMark;
  const size_t count = trie.node_count();
  const uint32_t max_depth = trie.max_depth();

  checksum.reading(&trie.node(0), std::min(count, kNodeBlock) * sizeof(trie.node(0)));
  const auto& root = trie.node(0);
  if (root.depth() != 0 || (root.shape & Edges::kLongKey) != 0 || (root.fail >> kFlagBits) != 0 ||
      root.output != Trie::kNoNode || root.keyword != kNoKeyword) {
    return "the root node is malformed";
  }
  compact.assign(count, 0);
  compact[0] = static_cast<Compact>(root.shape);
  const auto depth_of = [&](uint32_t n) { return uint32_t{compact[n]} >> kFlagBits; };
  const auto flags_of = [&](uint32_t n) { return uint32_t{compact[n]} & Edges::kNodeFlags; };
  uint32_t deepest = 0;
  for (size_t n = 1; n < count; ++n) {
    if (n % kNodeBlock == 0) {
      checksum.reading(&trie.node(static_cast<uint32_t>(n)),
                       std::min(count - n, kNodeBlock) * sizeof(root));
    }
    const auto& node = trie.node(static_cast<uint32_t>(n));
    const uint32_t depth = node.depth();
    if ((node.shape & Edges::kLongKey) != 0) return "a node's flags are malformed";
    if (depth > max_depth) return "a node is deeper than the maximum depth";
    if (depth == 0) return "a node other than the root has depth 0";
    if (depth > deepest) deepest = depth;
    if ((flags_of(static_cast<uint32_t>(n - 1)) & Edges::kSpaceChild) &&
        depth != depth_of(static_cast<uint32_t>(n - 1)) + 1) {
      return "a space child is out of place";
    }
    const uint32_t fail = node.fail >> kFlagBits;
    if (fail >= count) return "a failure link is out of range";
    if (fail >= n || depth_of(fail) >= depth)
      return "a failure link does not lead to a shallower node numbered before it";
    if ((node.fail & kOwnBits) != flags_of(fail))
      return "a failure link's flags are not its node's";
    if (node.output != Trie::kNoNode) {
      if (node.output >= count) return "an output link is out of range";
      if (node.output >= n || depth_of(node.output) >= depth)
        return "an output link does not lead to a shallower node numbered before it";
      if (!(compact[node.output] & kEndsKeyword))
        return "an output link leads to a node that ends no keyword";
    }
    compact[n] = static_cast<Compact>(node.shape | (node.keyword != kNoKeyword ? kEndsKeyword : 0));
  }
  if (flags_of(static_cast<uint32_t>(count - 1)) & Edges::kSpaceChild)
    return "a space child is out of place";
  if (deepest != max_depth) return "the maximum depth is not the deepest node's";
  return std::nullopt;
}

// The edges, in the table's order, their nodes at random: the nodes form a
// tree under them, and the root key count is right. Whether a node is some
// edge's child is marked in its compact entry, in the bit that said whether
// it ends a keyword (no longer needed): one random access per node instead
// of two.
template <class Compact, class KeyKind>
std::optional<Error> check_edges(const SegmentTrie<KeyKind>& trie, SavedImage& image,
                                 std::vector<Compact>& compact) {
  using Edges = typename SegmentTrie<KeyKind>::Edges;
  constexpr unsigned kFlagBits = Bits<KeyKind>::kFlagBits;
  constexpr Compact kHasParent = Bits<KeyKind>::kMark;
  for (Compact& entry : compact) entry &= static_cast<Compact>(~kHasParent);
  struct EdgeChecks {
    SavedChecksum& checksum;
    std::vector<Compact>& compact;
    uint64_t root_edges = 0;

    void reading(const void* from, size_t size) { checksum.reading(from, size); }
    const char* edge(uint32_t parent, uint32_t child_field) {
      const uint32_t child = child_field >> kFlagBits;
      if (parent >= compact.size() || child == 0 || child >= compact.size())
        return "an edge's node is out of range";
      Compact& entry = compact[child];
      if (entry & kHasParent) return "a node is the child of two edges";
      if (uint32_t{entry} >> kFlagBits != (uint32_t{compact[parent]} >> kFlagBits) + 1)
        return "an edge's child is not one segment deeper than its parent";
      if ((child_field & Edges::kNodeFlags) != (uint32_t{entry} & Edges::kNodeFlags))
        return "an edge's flags are not its child's";
      entry |= kHasParent;
      if (parent == 0) ++root_edges;
      return nullptr;
    }
  };
  EdgeChecks edge_checks{image.checksum, compact};
  const char* why = nullptr;
  // count - 1 edges, each to a distinct node other than the root: a tree.
  if (!trie.edges().well_formed(why, edge_checks)) return why;
  // The root key count sizes the start filter when the next key under the
  // root comes.
  if (edge_checks.root_edges != image.counts.root_keys)
    return "the root key count does not match the edges under the root";
  return std::nullopt;
}

// The checks, with each node's shape and whether it ends a keyword packed
// into one small number (Compact: uint16_t when depths allow), so that the
// look-ups of other nodes, at random, hit an array an eighth of the node
// array's size.
template <class Compact, class KeyKind>
std::optional<Error> check(const SegmentTrie<KeyKind>& trie, SavedImage& image) {
  std::vector<Compact> compact;
  if (std::optional<Error> error = check_nodes(trie, image.checksum, compact)) return error;
  return check_edges(trie, image, compact);
}

// Whether every keyword id of the nodes names a keyword record: once the
// records are read (they are read beside the checks above).
template <class KeyKind>
std::optional<Error> check_keyword_ids(const SegmentTrie<KeyKind>& trie,
                                       const SavedKeywordIds& ids) {
  for (size_t n = 1; n < trie.node_count(); ++n) {
    const KeywordId keyword = trie.node(static_cast<uint32_t>(n)).keyword;
    if (keyword != kNoKeyword && !ids.contains(keyword)) return "a keyword id is out of range";
  }
  return std::nullopt;
}

}  // namespace trie_check_internal

// Nothing when the trie may be used, else why not. Reads the image's
// keyword records beside the trie's checks (RecordsReading), then finishes
// its checksum: a damaged file is named so, whatever fault the damage
// caused. Throws std::bad_alloc.
template <class KeyKind>
std::optional<Error> check_trie(const SegmentTrie<KeyKind>& trie, SavedImage& image) {
  using Trie = SegmentTrie<KeyKind>;
  using Edges = typename Trie::Edges;
  RecordsReading records(image);
  std::optional<Error> error;
  const size_t count = trie.node_count();
  if (count == 0 || count - 1 > Edges::kMaxNode || trie.edges().size() != count - 1) {
    error = "the node and edge counts do not make a tree";
  } else if (!StartFilter::well_formed(trie.start_filter().image())) {
    error = "the start filter is malformed";
  } else if (trie.edges().image().bucket_count > Edges::linked_bucket_count(count - 1)) {
    error = "the edge table is larger than its edges need";
  } else if (trie.max_depth() > Trie::kMaxDepth) {
    error = "the maximum depth is out of range";
  } else if (trie.max_depth() < (uint32_t{1} << (16 - Edges::kFlagBits))) {
    error = trie_check_internal::check<uint16_t>(trie, image);
  } else {
    error = trie_check_internal::check<uint32_t>(trie, image);
  }
  // Once the root key count is known good (check), the filter's size must
  // be what that many keys make.
  if (!error &&
      !StartFilter::sized_for_keys(trie.start_filter().image(), image.counts.root_keys)) {
    error = "the start filter is not sized for its root keys";
  }
  std::optional<Error> records_error = records.finish();
  if (!error) error = std::move(records_error);
  if (!error) error = trie_check_internal::check_keyword_ids(trie, image.keyword_ids);
  if (!image.checksum.matches()) return Error(kChecksumMismatch);
  return error;
}

}  // namespace libloom::engine::saved

#endif  // LIBLOOM_ENGINE_SAVED_TRIE_CHECK_H_
