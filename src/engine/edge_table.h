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
// An edge is 16 bytes: the parent's id, the child's id with five flag bits,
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
// Edges sit in buckets of four, one cache line each, laid out field by field
// so that a probe compares all four at once (with SSE2; one by one
// elsewhere). A probe hashes (parent, key) to a bucket and moves to the next
// until it meets an empty slot. Edges are never removed. The table grows
// when it is 7/8 full, and is made 4/5 full when the trie is relinked.
//
// KeyKind supplies `static bool equal(std::string_view stored,
// std::string_view segment)`, which must agree with the hash. Not thread safe
// for writers; any number of readers may share a table nobody changes.
// Movable (the moved-from table is empty), not copyable.
#ifndef LIBLOOM_ENGINE_EDGE_TABLE_H_
#define LIBLOOM_ENGINE_EDGE_TABLE_H_

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/always_inline.h"
#include "engine/byte_hash.h"
#include "engine/large_array.h"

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
  struct Bucket;  // see below

 public:
  // The low bits of a child field: the edge's own kind, then what the search
  // needs to know of the child without reading it (segment_trie.h keeps
  // them current).
  static constexpr unsigned kFlagBits = 5;
  static constexpr uint32_t kLongKey = 1;      // the key is long (see above)
  static constexpr uint32_t kHasChildren = 2;  // the child has children
  static constexpr uint32_t kEmits = 4;  // a keyword ends at the child or on its failure chain
  static constexpr uint32_t kFailsToRoot = 8;  // the child's failure link is the root
  static constexpr uint32_t kSpaceChild = 16;  // the child's child under " " is the next node
  static constexpr uint32_t kNodeFlags = kHasChildren | kEmits | kFailsToRoot | kSpaceChild;
  static constexpr uint32_t kMaxNode = (uint32_t{1} << (32 - kFlagBits)) - 1;

  // A stored edge, as for_each hands it out: its child field may be changed
  // (the flags, not the node or kLongKey), nothing else.
  struct Edge {
    uint32_t parent;
    uint32_t& child;    // node << kFlagBits | flags
    uint32_t key_low;   // exact: the hash's low half; long: the tag
    uint32_t key_high;  // exact: the hash's high half; long: the arena offset
  };

  EdgeTable() = default;
  // A moved-from table is empty.
  EdgeTable(EdgeTable&& other) noexcept
      : buckets_(std::move(other.buckets_)),
        size_(std::exchange(other.size_, 0)),
        long_keys_(std::move(other.long_keys_)) {}
  EdgeTable& operator=(EdgeTable&& other) noexcept {
    if (this != &other) {
      buckets_ = std::move(other.buckets_);
      size_ = std::exchange(other.size_, 0);
      long_keys_ = std::move(other.long_keys_);
    }
    return *this;
  }
  EdgeTable(const EdgeTable&) = delete;
  EdgeTable& operator=(const EdgeTable&) = delete;

  size_t size() const { return size_; }
  // The bytes the table holds: its buckets and its long-key arena, viewed
  // ones included.
  size_t memory_bytes() const {
    return buckets_.size() * sizeof(Bucket) + long_keys_.capacity();
  }

  // The child field of the edge (parent, key), or 0 when there is none.
  LIBLOOM_ALWAYS_INLINE uint32_t find(uint32_t parent, const EdgeKey& key) const {
    const uint32_t* child = find_child(parent, key);
    return child == nullptr ? 0 : *child;
  }

  // The child field of the edge (parent, key), or null; its flags may be
  // changed.
  uint32_t* find_child(uint32_t parent, const EdgeKey& key) {
    return const_cast<uint32_t*>(std::as_const(*this).find_child(parent, key));
  }
  LIBLOOM_ALWAYS_INLINE const uint32_t* find_child(uint32_t parent, const EdgeKey& key) const {
    if (buckets_.size() == 0) return nullptr;
    const auto low = static_cast<uint32_t>(key.exact ? key.hash : key.hash >> 32);
    const auto high = static_cast<uint32_t>(key.hash >> 32);
    size_t b = bucket_of(parent, key.exact ? key.hash : key.hash >> 32);
    for (;;) {
      const Bucket& bucket = buckets_[b];
      unsigned empty;
      for (unsigned candidates = candidates_in(bucket, parent, low, high, key.exact, empty);
           candidates != 0; candidates &= candidates - 1) {
        const unsigned i = static_cast<unsigned>(std::countr_zero(candidates));
        // An exact key is decided by its hash; a long one by its bytes.
        if (key.exact || KeyKind::equal(long_key_at(bucket.key_high[i]), key.bytes))
          return &bucket.child[i];
      }
      if (empty != 0) return nullptr;
      if (++b == buckets_.size()) b = 0;
    }
  }

  // Adds the edge (parent, key) -> child (a child field without kLongKey,
  // which is set here for long keys). The edge must not exist. Throws
  // std::bad_alloc or std::length_error, leaving the table as it was.
  void insert(uint32_t parent, const EdgeKey& key, uint32_t child) {
    assert(child >> kFlagBits != 0 && !(child & kLongKey) && find_child(parent, key) == nullptr);
    reserve(size_ + 1);
    if (key.exact) {
      place(parent, child, static_cast<uint32_t>(key.hash), static_cast<uint32_t>(key.hash >> 32));
    } else {
      place(parent, child | kLongKey, static_cast<uint32_t>(key.hash >> 32),
            store_long_key(key.bytes));
    }
    ++size_;
  }

  // Makes room for `edges` edges in all, so that inserting up to that many
  // allocates nothing more for the table itself (long keys still go to the
  // arena). Throws std::bad_alloc, leaving the table as it was.
  void reserve(size_t edges) {
    if (edges <= max_size()) return;
    // Small tables double; large ones grow by a quarter, so that a big
    // table is between 7/10 and 7/8 full (18 to 23 bytes an edge) rather
    // than between 7/16 and 7/8; rehashing moves each edge about five
    // times in all.
    const size_t grown = buckets_.size() < 4096 ? 2 * buckets_.size() : buckets_.size() / 4 * 5;
    rehash(std::max(edges * 8 / 7 / kBucketEdges + 1, grown));
  }

  // The key of a stored edge, as a probe for find (link() looks a child's
  // key up under other parents).
  EdgeKey key_of(const Edge& edge) const { return key_of(edge.child, edge.key_low, edge.key_high); }
  EdgeKey key_of(uint32_t child, uint32_t key_low, uint32_t key_high) const {
    if (child & kLongKey) return {uint64_t{key_low} << 32, long_key_at(key_high), false};
    return {(uint64_t{key_high} << 32) | key_low, {}, true};
  }

  // Calls visit(Edge) for every edge, in no particular order.
  template <class Visit>
  void for_each(Visit&& visit) {
    for (size_t b = 0; b < buckets_.size(); ++b) {
      Bucket& bucket = buckets_[b];
      for (unsigned i = 0; i < kBucketEdges && bucket.child[i] != 0; ++i) {
        visit(Edge{bucket.parent[i], bucket.child[i], bucket.key_low[i], bucket.key_high[i]});
      }
    }
  }
  template <class Visit>
  void for_each(Visit&& visit) const {
    const_cast<EdgeTable*>(this)->for_each([&](const Edge& edge) { visit(edge); });
  }

  // The table's buckets, as relabeled() builds them apart.
  using Buckets = LargeArray<Bucket>;

  // The buckets of this table with every edge's parent and child given new
  // ids, new_id[old], and each child field the flags flags_of(old child)
  // (kNodeFlags), made 4/5 full on the way (a trie is relinked after
  // growing); the table itself is unchanged until adopt(). Calls step()
  // once per bucket read. Throws std::bad_alloc, or what step throws.
  template <class NewIds, class FlagsOf, class Step>
  Buckets relabeled(const NewIds& new_id, FlagsOf&& flags_of, Step&& step) const {
    Buckets buckets(linked_bucket_count(size_));
    for (size_t b = 0; b < buckets_.size(); ++b) {
      step();
      const Bucket& bucket = buckets_[b];
      for (unsigned i = 0; i < kBucketEdges && bucket.child[i] != 0; ++i) {
        const uint32_t child = bucket.child[i] >> kFlagBits;
        place(buckets, new_id[bucket.parent[i]],
              (new_id[child] << kFlagBits) | (bucket.child[i] & kLongKey) | flags_of(child),
              bucket.key_low[i], bucket.key_high[i]);
      }
    }
    return buckets;
  }

  // The buckets relabeled() builds for this many edges: the most a linked
  // table has (a saved one is linked).
  static size_t linked_bucket_count(size_t edges) {
    return std::max<size_t>(edges * 5 / 4 / kBucketEdges + 1, 2);
  }

  // Takes the buckets that relabeled() built from this table.
  void adopt(Buckets&& buckets) noexcept { buckets_ = std::move(buckets); }

  // The table as it lies in memory, for saving it and for viewing a saved
  // one: `bucket_count` buckets of kBucketBytes bytes (64-byte aligned), then
  // the long-key arena. See docs/FILE_FORMAT.md.
  static constexpr size_t kBucketBytes = 64;
  struct Image {
    const void* buckets;
    size_t bucket_count;
    size_t size;  // edges
    const char* long_keys;
    size_t long_key_bytes;
  };
  Image image() const {
    return {buckets_.size() == 0 ? nullptr : &buckets_[0], buckets_.size(), size_,
            long_keys_.data(), long_keys_.size()};
  }

  // A table that views an image (nothing is copied); the image must outlive
  // it, and be checked by well_formed() before any other use.
  static EdgeTable view(const Image& image) {
    EdgeTable table;
    table.buckets_ =
        LargeArray<Bucket>::view(static_cast<const Bucket*>(image.buckets), image.bucket_count);
    table.size_ = image.size;
    table.long_keys_ = PodVector<char>::view(image.long_keys, image.long_key_bytes);
    return table;
  }

  // Makes a viewed table's memory its own before it is changed in place.
  // Throws std::bad_alloc, leaving the table as it was.
  void own() {
    if (buckets_.viewed()) {
      LargeArray<Bucket> copy(buckets_.size());
      if (buckets_.size() != 0) std::copy(&buckets_[0], &buckets_[0] + buckets_.size(), &copy[0]);
      buckets_ = std::move(copy);
    }
    long_keys_.own();
  }

  // Whether a table from elsewhere (a view of a saved one) holds together,
  // so that probes end and read nothing out of bounds: each bucket's edges
  // fill its first slots, the edges number size(), some slot is empty, and
  // every long key lies whole in the arena; and so that every edge is found
  // where a probe for it looks (a missed edge would be added again beside
  // itself). Says why not in why. The table
  // is read once, in order, and the caller's `checks` takes part:
  //   checks.reading(bytes, size)     before a block of the table is read;
  //   checks.edge(parent, child)      checks an edge (child: the child field),
  //                                   returning null or why not.
  template <class Checks>
  bool well_formed(const char*& why, Checks& checks) const {
    constexpr size_t kBlock = 64 << 10;  // bytes read between calls of reading()
    // The arena holds its keys back to back: walked once in order, it tells
    // where keys start, so that the edges (in hash order) need not decode
    // theirs at random.
    std::vector<uint64_t> key_starts(long_keys_.size() / 64 + 1);
    const char* const arena = long_keys_.data();
    const size_t arena_size = long_keys_.size();
    size_t read_to = 0;
    for (size_t at = 0; at < arena_size;) {
      if (at >= read_to) {
        checks.reading(arena + at, std::min(kBlock, arena_size - at));
        read_to = at + kBlock;
      }
      const size_t start = at;
      size_t size = 0;
      for (unsigned shift = 0;; shift += 7) {
        if (at >= arena_size || shift > 28) return (why = "the long-key arena is malformed"), false;
        const auto byte = static_cast<unsigned char>(arena[at++]);
        size |= static_cast<size_t>(byte & 0x7F) << shift;
        if (byte < 0x80) break;
      }
      if (size > arena_size - at) return (why = "the long-key arena is malformed"), false;
      key_starts[start / 64] |= uint64_t{1} << (start % 64);
      at += size;
    }
    constexpr size_t kBlockBuckets = kBlock / sizeof(Bucket);
    const size_t bucket_count = buckets_.size();
    const auto full = [&](size_t b) { return buckets_[b].child[kBucketEdges - 1] != 0; };
    // A probe from an edge's home bucket goes on past full buckets only (it
    // ends at the first with an empty slot), so an edge in bucket b is found
    // if it lies at most `full_before` buckets past its home, the number of
    // full buckets just before b (going round from the end to the start).
    size_t full_before = 0;
    while (full_before < bucket_count && full(bucket_count - 1 - full_before)) ++full_before;
    size_t edges = 0;
    for (size_t b = 0; b < bucket_count; ++b) {
      if (b % kBlockBuckets == 0)
        checks.reading(&buckets_[b], std::min(kBlockBuckets, bucket_count - b) * sizeof(Bucket));
      const Bucket& bucket = buckets_[b];
      bool ended = false;
      for (unsigned i = 0; i < kBucketEdges; ++i) {
        if (bucket.child[i] == 0) {
          ended = true;
          continue;
        }
        if (ended) return (why = "an edge follows an empty slot of its bucket"), false;
        if ((why = checks.edge(bucket.parent[i], bucket.child[i])) != nullptr) return false;
        ++edges;
        const uint32_t offset = bucket.key_high[i];
        if ((bucket.child[i] & kLongKey) &&
            (offset >= arena_size || !((key_starts[offset / 64] >> (offset % 64)) & 1))) {
          return (why = "a long key lies outside the key arena"), false;
        }
        const size_t home = home_of(bucket_count, bucket.parent[i], bucket.child[i],
                                    bucket.key_low[i], bucket.key_high[i]);
        if ((b >= home ? b - home : b + bucket_count - home) > full_before)
          return (why = "an edge lies where no probe for it looks"), false;
      }
      full_before = ended ? 0 : full_before + 1;
    }
    if (edges != size_) return (why = "the edge count does not match the edge table"), false;
    // A probe ends at an empty slot: there must be one. (A relinked table
    // may be fuller than growth allows, up to 4/5.)
    if (size_ != 0 && size_ >= bucket_count * kBucketEdges)
      return (why = "the edge table has no empty slot"), false;
    return true;
  }

  // Starts loading the bucket where find(parent, key) will look first.
  LIBLOOM_ALWAYS_INLINE void prefetch(uint32_t parent, const EdgeKey& key) const {
    if (buckets_.size() != 0)
      __builtin_prefetch(&buckets_[bucket_of(parent, key.exact ? key.hash : key.hash >> 32)]);
  }

 private:
  static constexpr unsigned kBucketEdges = 4;
  // Four edges, field by field. Slots fill in order: an empty one (child
  // 0) ends the bucket's edges, and a probe that meets it ends.
  struct alignas(64) Bucket {
    uint32_t key_low[kBucketEdges];
    uint32_t key_high[kBucketEdges];
    uint32_t parent[kBucketEdges];
    uint32_t child[kBucketEdges];
  };
  static_assert(sizeof(Bucket) == 64);

  size_t max_size() const { return buckets_.size() * kBucketEdges / 8 * 7; }

  // For exact keys the full hash places the edge, for long keys the tag.
  size_t bucket_of(uint32_t parent, uint64_t hash) const {
    return bucket_in(buckets_.size(), parent, hash);
  }
  static size_t bucket_in(size_t bucket_count, uint32_t parent, uint64_t hash) {
    const uint64_t mixed =
        (hash ^ (uint64_t{parent} * 0x9E3779B97F4A7C15ULL)) * 0xD6E8FEB86659FD93ULL;
    return static_cast<size_t>((static_cast<unsigned __int128>(mixed) * bucket_count) >> 64);
  }

  // The slots of bucket that hold an edge of parent whose key may be the
  // probe's (exact: equal; long: the same tag), as bits; `empty` gets the
  // empty slots.
  LIBLOOM_ALWAYS_INLINE static unsigned candidates_in(const Bucket& bucket, uint32_t parent,
                                                      uint32_t low, uint32_t high, bool exact,
                                                      unsigned& empty) {
#if defined(__SSE2__)
    const __m128i children = _mm_load_si128(reinterpret_cast<const __m128i*>(bucket.child));
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi32(1);
    const __m128i is_long = _mm_cmpeq_epi32(_mm_and_si128(children, one), one);
    __m128i match = _mm_and_si128(
        _mm_cmpeq_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(bucket.parent)),
                        _mm_set1_epi32(int(parent))),
        _mm_cmpeq_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(bucket.key_low)),
                        _mm_set1_epi32(int(low))));
    if (exact) {
      match = _mm_andnot_si128(
          is_long, _mm_and_si128(
                       match, _mm_cmpeq_epi32(
                                  _mm_load_si128(reinterpret_cast<const __m128i*>(bucket.key_high)),
                                  _mm_set1_epi32(int(high)))));
    } else {
      match = _mm_and_si128(match, is_long);
    }
    empty =
        static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(children, zero))));
    return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(match)));
#else
    unsigned candidates = 0;
    empty = 0;
    for (unsigned i = 0; i < kBucketEdges; ++i) {
      const uint32_t child = bucket.child[i];
      if (child == 0) empty |= 1u << i;
      const bool is_long = child & kLongKey;
      if (bucket.parent[i] == parent && bucket.key_low[i] == low &&
          (exact ? !is_long && bucket.key_high[i] == high : is_long)) {
        candidates |= 1u << i;
      }
    }
    return candidates;
#endif
  }

  std::string_view long_key_at(uint32_t offset) const {
    const char* at = long_keys_.data() + offset;
    size_t size = 0;
    for (unsigned shift = 0;; shift += 7) {
      const auto byte = static_cast<unsigned char>(*at++);
      size |= static_cast<size_t>(byte & 0x7F) << shift;
      if (byte < 0x80) break;
    }
    return {at, size};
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
    long_keys_.reserve(offset + used + bytes.size());
    long_keys_.append(length, used);
    long_keys_.append(bytes.data(), bytes.size());
    return static_cast<uint32_t>(offset);
  }

  // Puts an edge into the first empty slot of its probe sequence in
  // buckets (there is room).
  // The bucket where a probe for a stored edge starts: for exact keys the
  // full hash places the edge, for long keys the tag.
  static size_t home_of(size_t bucket_count, uint32_t parent, uint32_t child, uint32_t key_low,
                        uint32_t key_high) {
    return bucket_in(bucket_count, parent,
                     (child & kLongKey) ? key_low : (uint64_t{key_high} << 32) | key_low);
  }

  static void place(LargeArray<Bucket>& buckets, uint32_t parent, uint32_t child, uint32_t key_low,
                    uint32_t key_high) {
    size_t b = home_of(buckets.size(), parent, child, key_low, key_high);
    for (;;) {
      Bucket& bucket = buckets[b];
      for (unsigned i = 0; i < kBucketEdges; ++i) {
        if (bucket.child[i] == 0) {
          bucket.key_low[i] = key_low;
          bucket.key_high[i] = key_high;
          bucket.parent[i] = parent;
          bucket.child[i] = child;
          return;
        }
      }
      if (++b == buckets.size()) b = 0;
    }
  }
  void place(uint32_t parent, uint32_t child, uint32_t key_low, uint32_t key_high) {
    place(buckets_, parent, child, key_low, key_high);
  }

  void rehash(size_t bucket_count) {
    LargeArray<Bucket> old = std::exchange(buckets_, LargeArray<Bucket>(bucket_count));
    for (size_t b = 0; b < old.size(); ++b) {
      const Bucket& bucket = old[b];
      for (unsigned i = 0; i < kBucketEdges && bucket.child[i] != 0; ++i) {
        place(bucket.parent[i], bucket.child[i], bucket.key_low[i], bucket.key_high[i]);
      }
    }
  }

  LargeArray<Bucket> buckets_;
  size_t size_ = 0;
  PodVector<char> long_keys_;  // each long key, its length (LEB128) first
};

}  // namespace libloom::engine

#endif  // LIBLOOM_ENGINE_EDGE_TABLE_H_
