// check_saved_trie tells whether a linked segment trie that views a saved
// file (SegmentTrie::view) may be searched, added to and relinked: whether
// every index in it is in range and nothing in it loops. The file's
// checksum only shows damage; a file made to harm passes it, so a search
// relies on this check alone:
//
//   SegmentTrie<ExactKey> trie = SegmentTrie<ExactKey>::view(image.trie_image<ExactKey>());
//   if (const char* why = check_saved_trie(trie, image.keyword_ids)) fail(why);
//
// What a search and link() rely on, and is checked here:
//   - the nodes form a tree under the edges: every node but the root is the
//     child of exactly one edge, one segment deeper than its parent (so
//     link() numbers every node, and depths count segments from the root);
//   - failure links go to strictly shallower nodes, output links to
//     strictly shallower nodes that end a keyword (so both chains end);
//   - the flags copied into edges and failure links are the node's own, a
//     node said to have its space child next has a next node one deeper, and
//     no depth exceeds max_depth (which sizes a search's window);
//   - every keyword id names a keyword record (keyword_ids.contains);
//   - the edge table and the start filter are well formed (their probes end
//     and stay in bounds).
// It reads the nodes twice and the edges once, in order, with look-ups of
// other nodes in a compact copy of their shapes; that, and the checksum, is
// most of the time a load takes.
// A trie that passes may still give wrong answers if the file was made to:
// never a crash, a hang or a read out of bounds.
#ifndef LIBLOOM_ENGINE_SAVED_TRIE_H_
#define LIBLOOM_ENGINE_SAVED_TRIE_H_

#include <cstdint>
#include <vector>

#include "engine/segment_trie.h"

namespace libloom::engine {

namespace saved_trie_internal {

// The checks, with each node's shape and whether it ends a keyword packed
// into one small number (Compact: uint16_t when depths allow), so that the
// checks' look-ups of other nodes, at random, hit an array a quarter or an
// eighth of the node array's size: most of the load time of a big file.
template <class Compact, class KeyKind, class KeywordIds>
const char* check(const SegmentTrie<KeyKind>& trie, const KeywordIds& keyword_ids) {
  using Trie = SegmentTrie<KeyKind>;
  using Edges = typename Trie::Edges;
  constexpr unsigned kFlagBits = Edges::kFlagBits;
  constexpr uint32_t kOwnBits = (uint32_t{1} << kFlagBits) - 1;
  constexpr uint32_t kEndsKeyword = Edges::kLongKey;  // a bit no node's flags use
  const size_t count = trie.node_count();
  const uint32_t max_depth = trie.max_depth();

  std::vector<Compact> compact(count);
  uint32_t deepest = 0;
  for (size_t n = 0; n < count; ++n) {
    const auto& node = trie.node(static_cast<uint32_t>(n));
    if ((node.shape & Edges::kLongKey) != 0) return "a node's flags are malformed";
    if (node.depth() > max_depth) return "a node is deeper than the maximum depth";
    if (node.depth() > deepest) deepest = node.depth();
    compact[n] = static_cast<Compact>(node.shape | (node.keyword != kNoKeyword ? kEndsKeyword : 0));
  }
  if (deepest != max_depth) return "the maximum depth is not the deepest node's";
  const auto depth_of = [&](uint32_t n) { return uint32_t{compact[n]} >> kFlagBits; };
  const auto flags_of = [&](uint32_t n) { return uint32_t{compact[n]} & Edges::kNodeFlags; };

  const auto& root = trie.node(0);
  if (root.depth() != 0 || (root.fail >> kFlagBits) != 0 || root.output != Trie::kNoNode ||
      root.keyword != kNoKeyword) {
    return "the root node is malformed";
  }
  for (size_t n = 0; n < count; ++n) {
    const auto& node = trie.node(static_cast<uint32_t>(n));
    const uint32_t depth = node.depth();
    if ((node.flags() & Edges::kSpaceChild) &&
        (n + 1 >= count || depth_of(static_cast<uint32_t>(n + 1)) != depth + 1)) {
      return "a space child is out of place";
    }
    if (n == 0) continue;
    if (depth == 0) return "a node other than the root has depth 0";
    const uint32_t fail = node.fail >> kFlagBits;
    if (fail >= count) return "a failure link is out of range";
    if (depth_of(fail) >= depth) return "a failure link does not lead to a shallower node";
    if ((node.fail & kOwnBits) != flags_of(fail))
      return "a failure link's flags are not its node's";
    if (node.output != Trie::kNoNode) {
      if (node.output >= count) return "an output link is out of range";
      if (depth_of(node.output) >= depth) return "an output link does not lead to a shallower node";
      if (!(compact[node.output] & kEndsKeyword))
        return "an output link leads to a node that ends no keyword";
    }
    if (node.keyword != kNoKeyword && !keyword_ids.contains(node.keyword))
      return "a keyword id is out of range";
  }

  const char* why = nullptr;
  std::vector<bool> has_parent(count);
  const bool well_formed =
      trie.edges().well_formed(why, [&](uint32_t parent, uint32_t child_field) -> const char* {
        const uint32_t child = child_field >> kFlagBits;
        if (parent >= count || child == 0 || child >= count)
          return "an edge's node is out of range";
        if (has_parent[child]) return "a node is the child of two edges";
        if (depth_of(child) != depth_of(parent) + 1)
          return "an edge's child is not one segment deeper than its parent";
        if ((child_field & Edges::kNodeFlags) != flags_of(child))
          return "an edge's flags are not its child's";
        has_parent[child] = true;
        return nullptr;
      });
  // count - 1 edges, each to a distinct node other than the root: a tree.
  return well_formed ? nullptr : why;
}

}  // namespace saved_trie_internal

// Null when the trie may be used, else why not.
template <class KeyKind, class KeywordIds>
const char* check_saved_trie(const SegmentTrie<KeyKind>& trie, const KeywordIds& keyword_ids) {
  using Trie = SegmentTrie<KeyKind>;
  using Edges = typename Trie::Edges;
  const size_t count = trie.node_count();
  if (count == 0 || count - 1 > Edges::kMaxNode || trie.edges().size() != count - 1) {
    return "the node and edge counts do not make a tree";
  }
  if (!StartFilter::well_formed(trie.start_filter().image()))
    return "the start filter is malformed";
  if (trie.max_depth() > Trie::kMaxDepth) return "the maximum depth is out of range";
  if (trie.max_depth() < (uint32_t{1} << (16 - Edges::kFlagBits))) {
    return saved_trie_internal::check<uint16_t>(trie, keyword_ids);
  }
  return saved_trie_internal::check<uint32_t>(trie, keyword_ids);
}

}  // namespace libloom::engine

#endif  // LIBLOOM_ENGINE_SAVED_TRIE_H_
