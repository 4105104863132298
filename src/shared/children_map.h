// ChildrenMap is the children map of one segment-trie node: an open-addressing
// hash map from a segment key to the child node.
//
//   BlockArena arena;                                  // the trie's memory
//   ChildrenMap<ExactKey, Node> children;              // no storage yet
//   auto [child, added] = children.find_or_insert(segment, ExactKey::hash_of(segment), arena);
//   const Node* found = children.find(segment, ExactKey::hash_of(segment));
//
// Hashes are SegmentHash values (shared/byte_hash.h): 64 bits, and exact for
// short keys, whose bytes a lookup then never reads.
//
// Built for a trie with millions of nodes, most of them leaves, and for walks
// in which most lookups miss:
//   - an empty map is one null pointer and owns no storage;
//   - a map is one block from the trie's BlockArena; each slot holds the key's full hash, the key (a
//     view into the caller's keyword, never copied) and the child;
//   - a lookup compares the stored hash before it compares keys, and compares
//     keys only when the hash is not exact for both (see SegmentHash); growth
//     reuses the stored hashes instead of hashing keys again;
//   - maps of up to kSmallCapacity slots are plain arrays that fill up, and a
//     lookup compares the stored hash of each entry;
//   - larger maps are arrays of chunks of 8 slots, each chunk led by one tag
//     byte per slot (7 bits of the hash, or "empty"), probed a chunk at a
//     time with word-wide byte compares: a lookup that misses usually reads
//     one 8-byte tag word and no slot, and an insertion usually writes a slot
//     on the cache line of the tags it read. They fill up to 7/8.
// Capacities are powers of two. Entries are never removed.
//
// KeyKind supplies `static bool equal(std::string_view stored, std::string_view
// segment)`; the caller supplies hashes that agree with it. Value must be
// trivially copyable (slots move by copy when the map grows), have a value-
// initialised empty state, hold its own children in a member `children` of
// this type, and leave a member `uint32_t key_bits` to the map.
//
// A ChildrenMap is a handle: copying it copies the pointer, not the entries.
// Its blocks belong to the arena given to find_or_insert (always the same
// one), which frees them all at once. Not thread safe for writers; any number
// of readers may share a map nobody writes.
#ifndef LIBLOOM_SHARED_CHILDREN_MAP_H_
#define LIBLOOM_SHARED_CHILDREN_MAP_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

#include "shared/block_arena.h"
#include "shared/byte_hash.h"

namespace libloom::engine {

template <class KeyKind, class Value>
class ChildrenMap {
 public:
  // Stored keys are limited to this many bytes (31 bits of Value::key_bits).
  static constexpr size_t kMaxKeySize = (uint32_t{1} << 31) - 1;

  // 40 bytes with a 24-byte Value: the key's size lives in the value's
  // key_bits, with one more bit telling that the key's hash is exact.
  struct Slot {
    uint64_t hash;         // SegmentHash::value of the key
    const char* key_data;  // null marks an empty slot
    Value value;

    uint32_t key_size() const { return value.key_bits & kMaxKeySize; }
    std::string_view key() const { return {key_data, key_size()}; }
    // Whether the hash is exact for the key: SegmentHash::short_size was
    // nonzero and equal to the key's own size.
    bool exact() const { return (value.key_bits >> 31) != 0; }
  };

  bool empty() const { return block_ == nullptr; }

  // Starts loading the map's first cache line (its header, and the slots of
  // a small map), for a lookup about to come.
  void prefetch() const { __builtin_prefetch(block_); }
  size_t size() const { return block_ == nullptr ? 0 : block_->size; }
  size_t capacity() const { return block_ == nullptr ? 0 : block_->capacity; }

  // Returns the child whose key equals segment, or null. hash is the key
  // kind's hash of segment.
  const Value* find(std::string_view segment, const SegmentHash& hash) const {
    if (block_ == nullptr) return nullptr;
    if (block_->capacity <= kSmallCapacity) {
      const Slot* slots = small_slots(block_);
      for (uint32_t i = 0, size = block_->size; i < size; ++i) {
        if (holds(slots[i], segment, hash)) return &slots[i].value;
      }
      return nullptr;
    }
    const Chunk* chunks = chunks_of(block_);
    const uint32_t chunk_mask = block_->capacity / kChunkSlots - 1;
    uint32_t index = hash.low() & chunk_mask;
    for (uint32_t step = 1;; ++step) {
      const Chunk& chunk = chunks[index];
      const uint64_t tags = chunk.tag_word();
      for (uint64_t matches = matching(tags, tag_of(hash.low())); matches != 0; matches &= matches - 1) {
        const Slot& slot = chunk.slots[std::countr_zero(matches) / 8];
        if (holds(slot, segment, hash)) return &slot.value;
      }
      // The load factor leaves an empty tag on every probe path.
      if (tags & kHighBits) return nullptr;
      index = (index + step) & chunk_mask;
    }
  }

  // Returns the child under segment and whether it was added now: an equal
  // key already stored stays; otherwise segment (at most kMaxKeySize bytes;
  // the view must outlive the map) becomes the key of a value-initialised
  // child. The returned pointer stays valid until the next insertion into
  // this map. Throws std::bad_alloc, leaving the map as it was.
  std::pair<Value*, bool> find_or_insert(std::string_view segment, const SegmentHash& hash, BlockArena& arena) {
    if (const Value* found = find(segment, hash)) return {const_cast<Value*>(found), false};
    if (block_ == nullptr || block_->size >= max_size_at(block_->capacity)) grow(arena);
    Slot& slot = place(block_, hash.low());
    slot.hash = hash.value;
    const bool exact = hash.short_size != 0 && hash.short_size == segment.size();
    slot.value.key_bits = static_cast<uint32_t>(segment.size()) | (uint32_t{exact} << 31);
    slot.key_data = segment.data();  // never null: the segment is not empty
    return {&slot.value, true};
  }

  // Calls visit(const Slot&) for every entry, in no particular order.
  template <class Visit>
  void for_each(Visit&& visit) const {
    if (block_ == nullptr) return;
    for (uint32_t i = 0; i < block_->capacity; ++i) {
      const Slot& slot = slot_at(block_, i);
      if (slot.key_data != nullptr) visit(slot);
    }
  }

 private:
  // A block: this header, then the slots (small maps) or the chunks.
  struct Block {
    uint32_t size;
    uint32_t capacity;
  };

  // Up to this capacity a map is a plain array: entries fill slots 0, 1, ...
  // Most maps are this small.
  static constexpr uint32_t kSmallCapacity = 8;
  static constexpr uint32_t kChunkSlots = 8;
  static constexpr uint8_t kEmptyTag = 0x80;
  static constexpr uint64_t kOnes = 0x0101010101010101ULL;
  static constexpr uint64_t kHighBits = kOnes * 0x80;

  struct Chunk {
    uint8_t tags[kChunkSlots];
    Slot slots[kChunkSlots];

    uint64_t tag_word() const {
      uint64_t word;
      std::memcpy(&word, tags, sizeof(word));
      return word;
    }
  };

  static char* payload_of(Block* block) { return reinterpret_cast<char*>(block) + sizeof(Block); }
  static Slot* small_slots(Block* block) { return std::launder(reinterpret_cast<Slot*>(payload_of(block))); }
  static const Slot* small_slots(const Block* block) { return small_slots(const_cast<Block*>(block)); }
  static Chunk* chunks_of(Block* block) { return std::launder(reinterpret_cast<Chunk*>(payload_of(block))); }
  static const Chunk* chunks_of(const Block* block) { return chunks_of(const_cast<Block*>(block)); }

  static Slot& slot_at(Block* block, uint32_t i) {
    if (block->capacity <= kSmallCapacity) return small_slots(block)[i];
    return chunks_of(block)[i / kChunkSlots].slots[i % kChunkSlots];
  }
  static const Slot& slot_at(const Block* block, uint32_t i) { return slot_at(const_cast<Block*>(block), i); }

  // Whether slot holds the key of segment: the hashes agree, and either the
  // hash is exact for both or the key kind says the keys are equal.
  static bool holds(const Slot& slot, std::string_view segment, const SegmentHash& hash) {
    if (slot.hash != hash.value) return false;
    // An exact stored hash means a hashed form as long as the key; equal
    // hashes of hashed forms of one short length mean equal forms.
    if (slot.exact() && slot.key_size() == hash.short_size) return true;
    return KeyKind::equal(slot.key(), segment);
  }

  // The top 7 bits: the chunk comes from the low bits.
  static uint8_t tag_of(uint32_t hash) { return static_cast<uint8_t>(hash >> 25); }

  // The high bit of each byte of tags equal to tag (exact: no carries
  // between bytes).
  static uint64_t matching(uint64_t tags, uint8_t tag) {
    const uint64_t x = tags ^ (kOnes * tag);
    const uint64_t low7 = kOnes * 0x7F;
    return ~(((x & low7) + low7) | x | low7);
  }

  // Small maps fill up; chunked maps keep an eighth of their slots empty.
  static uint32_t max_size_at(uint32_t capacity) {
    return capacity <= kSmallCapacity ? capacity : capacity - capacity / 8;
  }

  static size_t block_bytes(uint32_t capacity) {
    return sizeof(Block) +
           (capacity <= kSmallCapacity ? capacity * sizeof(Slot) : capacity / kChunkSlots * sizeof(Chunk));
  }
  // Capacities are powers of two: the arena's size class is the exponent.
  static unsigned size_class(uint32_t capacity) { return static_cast<unsigned>(std::countr_zero(capacity)); }

  static Block* allocate(uint32_t capacity, BlockArena& arena) {
    // Here rather than at class scope: Value is incomplete there (a node
    // holds a map of nodes).
    static_assert(std::is_trivially_copyable_v<Value>);
    static_assert(sizeof(Block) % alignof(Slot) == 0 && alignof(Chunk) == alignof(Slot) && alignof(Slot) <= 8);
    void* memory = arena.allocate(size_class(capacity), block_bytes(capacity));
    Block* block = ::new (memory) Block{0, capacity};
    if (capacity <= kSmallCapacity) {
      std::uninitialized_value_construct_n(small_slots(block), capacity);
    } else {
      Chunk* chunks = chunks_of(block);
      std::uninitialized_value_construct_n(chunks, capacity / kChunkSlots);
      for (uint32_t c = 0; c < capacity / kChunkSlots; ++c) std::memset(chunks[c].tags, kEmptyTag, kChunkSlots);
    }
    return block;
  }

  static void deallocate(Block* block, BlockArena& arena) {
    arena.release(block, size_class(block->capacity), block_bytes(block->capacity));
  }

  // Takes the slot for a new entry of this hash (the block has room) and
  // counts it.
  static Slot& place(Block* block, uint32_t hash) {
    if (block->capacity <= kSmallCapacity) return small_slots(block)[block->size++];
    Chunk* chunks = chunks_of(block);
    const uint32_t chunk_mask = block->capacity / kChunkSlots - 1;
    uint32_t index = hash & chunk_mask;
    for (uint32_t step = 1;; ++step) {
      Chunk& chunk = chunks[index];
      const uint64_t empties = chunk.tag_word() & kHighBits;
      if (empties != 0) {
        const uint32_t i = std::countr_zero(empties) / 8;
        chunk.tags[i] = tag_of(hash);
        ++block->size;
        return chunk.slots[i];
      }
      index = (index + step) & chunk_mask;
    }
  }

  void grow(BlockArena& arena) {
    const uint32_t capacity = block_ == nullptr ? 1 : block_->capacity * 2;
    Block* grown = allocate(capacity, arena);
    if (block_ != nullptr) {
      for (uint32_t i = 0; i < block_->capacity; ++i) {
        const Slot& old = slot_at(block_, i);
        if (old.key_data != nullptr) place(grown, static_cast<uint32_t>(old.hash)) = old;
      }
      deallocate(block_, arena);
    }
    block_ = grown;
  }

  Block* block_ = nullptr;
};

}  // namespace libloom::engine

#endif  // LIBLOOM_SHARED_CHILDREN_MAP_H_
