// EdgeTable holds every edge of one segment trie in a single open-addressing
// hash table: (parent node, segment key) -> child node.
//
//   EdgeTable<ExactKey> edges;
//   const EdgeKey key = EdgeKey::of(segment, ExactKey::hash_of(segment));
//   edges.insert(parent, key, child << EdgeTable<ExactKey>::kFlagBits);
//   uint32_t found = edges.find(parent, key);          // child and flags, or 0
//
// Why one table rather than a map per node: a trie of a million keywords has
// about as many nodes, most of them leaves, and a search probes one node's
// children per segment. One table costs 16 bytes per edge and one cache line
// per probe, wherever the node is; nodes need no map handle, so they fit in
// 16 bytes (see segment_trie.h).
//
// An edge is 16 bytes: the parent's id, the child's id with four flag bits,
// and the key, held in one of two ways:
//   - exact keys, whose hashed form (the bytes, or the folded form) is 1 to 7
//     bytes long: the full 64-bit SegmentHash. ByteHasher hashes such forms
//     by a bijection of (bytes, length), so equal hashes mean equal keys and
//     the key's bytes are never read. Most segments are this short.
//   - long keys: the top 32 bits of the hash as a tag, and where the key's
//     bytes lie in a side arena (a copy, made once per edge, length first),
//     compared with KeyKind::equal when the tags agree.
// Exact and long keys never equal each other (their hashed forms differ in
// length), so a probe only looks at edges of its own kind.
//
// Edges sit in buckets of four, one cache line each; a probe hashes (parent,
// key) to a bucket and moves to the next until it meets an empty slot.
// Edges are never removed. The table grows when it is 7/8 full.
//
// KeyKind supplies `static bool equal(std::string_view stored,
// std::string_view segment)`, which must agree with the hash. Not thread safe
// for writers; any number of readers may share a table nobody changes.
// Movable, not copyable.
#ifndef LIBLOOM_SHARED_EDGE_TABLE_H_
#define LIBLOOM_SHARED_EDGE_TABLE_H_

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/byte_hash.h"
#include "shared/large_array.h"

namespace libloom::engine {

// A segment key as the table compares it.
struct EdgeKey {
  uint64_t hash;           // SegmentHash::value (for a stored long key, its tag in the top 32 bits)
  std::string_view bytes;  // the key itself; read only when the key is long
  bool exact;              // the hashed form is 1 to 7 bytes long: the hash is the key

  static EdgeKey of(std::string_view bytes, const SegmentHash& hash) {
    return {hash.value, bytes, hash.short_size != 0 && hash.short_size < 8};
  }
};

template <class KeyKind>
class EdgeTable {
 public:
  // The low bits of a child field: the edge's own kind, then what the search
  // needs to know of the child without reading it (segment_trie.h keeps
  // them current).
  static constexpr unsigned kFlagBits = 4;
  static constexpr uint32_t kLongKey = 1;      // the key is long (see above)
  static constexpr uint32_t kHasChildren = 2;  // the child has children
  static constexpr uint32_t kEmits = 4;        // a keyword ends at the child or on its failure chain
  static constexpr uint32_t kFailsToRoot = 8;  // the child's failure link is the root
  static constexpr uint32_t kNodeFlags = kHasChildren | kEmits | kFailsToRoot;
  static constexpr uint32_t kMaxNode = (uint32_t{1} << (32 - kFlagBits)) - 1;

  struct Edge {
    uint64_t key;     // exact: the hash; long: arena offset << 32 | tag
    uint32_t parent;
    uint32_t child;   // node << kFlagBits | flags; 0 marks an empty slot
  };

  EdgeTable() = default;
  EdgeTable(EdgeTable&&) noexcept = default;
  EdgeTable& operator=(EdgeTable&&) noexcept = default;

  size_t size() const { return size_; }

  // The child field of the edge (parent, key), or 0 when there is none.
  uint32_t find(uint32_t parent, const EdgeKey& key) const {
    const Edge* edge = find_edge(parent, key);
    return edge == nullptr ? 0 : edge->child;
  }

  // The edge (parent, key), or null; its flags may be changed, not its key.
  Edge* find_edge(uint32_t parent, const EdgeKey& key) {
    return const_cast<Edge*>(std::as_const(*this).find_edge(parent, key));
  }
  const Edge* find_edge(uint32_t parent, const EdgeKey& key) const {
    if (buckets_.size() == 0) return nullptr;
    const uint64_t tag = key.hash >> 32;
    size_t b = bucket_of(parent, key.exact ? key.hash : tag);
    for (;;) {
      const Bucket& bucket = buckets_[b];
      for (const Edge& edge : bucket.edges) {
        if (edge.child == 0) return nullptr;
        if (edge.parent != parent) continue;
        if (key.exact) {
          if (!(edge.child & kLongKey) && edge.key == key.hash) return &edge;
        } else if ((edge.child & kLongKey) && (edge.key & 0xFFFFFFFF) == tag &&
                   KeyKind::equal(long_key(edge), key.bytes)) {
          return &edge;
        }
      }
      if (++b == buckets_.size()) b = 0;
    }
  }

  // Adds the edge (parent, key) -> child (a child field without kLongKey,
  // which is set here for long keys). The edge must not exist. Throws
  // std::bad_alloc or std::length_error, leaving the table as it was.
  void insert(uint32_t parent, const EdgeKey& key, uint32_t child) {
    assert(child >> kFlagBits != 0 && !(child & kLongKey) && find_edge(parent, key) == nullptr);
    reserve(size_ + 1);
    Edge edge{key.hash, parent, child};
    if (!key.exact) {
      edge.key = (uint64_t{store_long_key(key.bytes)} << 32) | (key.hash >> 32);
      edge.child |= kLongKey;
    }
    place(edge);
    ++size_;
  }

  // Makes room for `edges` edges in all, so that inserting up to that many
  // allocates nothing more for the table itself (long keys still go to the
  // arena). Throws std::bad_alloc, leaving the table as it was.
  void reserve(size_t edges) {
    if (edges <= max_size()) return;
    // Small tables double; large ones grow by half, so that a big table is
    // between 7/12 and 7/8 full (18 to 27 bytes an edge) rather than
    // between 7/16 and 7/8.
    const size_t grown = buckets_.size() < 4096 ? 2 * buckets_.size() : buckets_.size() / 2 * 3;
    rehash(std::max(edges * 8 / 7 / kBucketEdges + 1, grown));
  }

  // The key of a stored edge, as a probe for find (link() looks a child's
  // key up under other parents).
  EdgeKey key_of(const Edge& edge) const {
    if (edge.child & kLongKey) return {edge.key << 32, long_key(edge), false};
    return {edge.key, {}, true};
  }

  // The bytes of a long key.
  std::string_view long_key(const Edge& edge) const {
    assert(edge.child & kLongKey);
    const char* at = long_keys_.data() + (edge.key >> 32);
    size_t size = 0;
    for (unsigned shift = 0;; shift += 7) {
      const auto byte = static_cast<unsigned char>(*at++);
      size |= static_cast<size_t>(byte & 0x7F) << shift;
      if (byte < 0x80) break;
    }
    return {at, size};
  }

  // Calls visit(Edge&) for every edge, in no particular order; visit may
  // change the flags of the child field, nothing else.
  template <class Visit>
  void for_each(Visit&& visit) {
    for (size_t b = 0; b < buckets_.size(); ++b) {
      for (Edge& edge : buckets_[b].edges) {
        if (edge.child != 0) visit(edge);
      }
    }
  }
  template <class Visit>
  void for_each(Visit&& visit) const {
    for (size_t b = 0; b < buckets_.size(); ++b) {
      for (const Edge& edge : buckets_[b].edges) {
        if (edge.child != 0) visit(edge);
      }
    }
  }

  // Where the edge (parent, key) would be looked up: for a prefetch.
  const void* bucket_address(uint32_t parent, const EdgeKey& key) const {
    return &buckets_[bucket_of(parent, key.exact ? key.hash : key.hash >> 32)];
  }

  // Bytes held, for the benchmarks.
  size_t memory_bytes() const { return buckets_.size() * sizeof(Bucket) + long_keys_.capacity(); }

 private:
  static constexpr size_t kBucketEdges = 4;
  struct alignas(64) Bucket {
    Edge edges[kBucketEdges];
  };
  static_assert(sizeof(Edge) == 16 && sizeof(Bucket) == 64);

  size_t max_size() const { return buckets_.size() * kBucketEdges / 8 * 7; }

  size_t bucket_of(uint32_t parent, uint64_t hash) const {
    const uint64_t mixed = (hash ^ (uint64_t{parent} * 0x9E3779B97F4A7C15ULL)) * 0xD6E8FEB86659FD93ULL;
    return static_cast<size_t>((static_cast<unsigned __int128>(mixed) * buckets_.size()) >> 64);
  }

  // Copies a long key into the arena; returns its offset. Throws
  // std::length_error past 4 GiB of long keys, std::bad_alloc.
  uint32_t store_long_key(std::string_view bytes) {
    const size_t offset = long_keys_.size();
    if (offset + bytes.size() + 5 > std::numeric_limits<uint32_t>::max()) {
      throw std::length_error("too many keyword bytes for the segment trie");
    }
    char length[5];
    size_t used = 0;
    for (size_t size = bytes.size();; size >>= 7) {
      length[used++] = static_cast<char>((size & 0x7F) | (size >= 0x80 ? 0x80 : 0));
      if (size < 0x80) break;
    }
    long_keys_.insert(long_keys_.end(), length, length + used);
    long_keys_.insert(long_keys_.end(), bytes.begin(), bytes.end());
    return static_cast<uint32_t>(offset);
  }

  void place(const Edge& edge) {
    size_t b = bucket_of(edge.parent, (edge.child & kLongKey) ? (edge.key & 0xFFFFFFFF) : edge.key);
    for (;;) {
      for (Edge& slot : buckets_[b].edges) {
        if (slot.child == 0) {
          slot = edge;
          return;
        }
      }
      if (++b == buckets_.size()) b = 0;
    }
  }

  void rehash(size_t bucket_count) {
    LargeArray<Bucket> old = std::exchange(buckets_, LargeArray<Bucket>(bucket_count));
    for (size_t b = 0; b < old.size(); ++b) {
      for (const Edge& edge : old[b].edges) {
        if (edge.child != 0) place(edge);
      }
    }
  }

  LargeArray<Bucket> buckets_;
  size_t size_ = 0;
  std::vector<char> long_keys_;
};

}  // namespace libloom::engine

#endif  // LIBLOOM_SHARED_EDGE_TABLE_H_
