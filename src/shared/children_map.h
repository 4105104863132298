// ChildrenMap is the children map of one segment-trie node: an open-addressing
// hash map from a segment key to the child node.
//
//   ChildrenMap<ExactKey, Node> children;              // no storage yet
//   auto [child, added] = children.find_or_insert(segment, ExactKey::hash_of(segment));
//   const Node* found = children.find(segment, ExactKey::hash_of(segment));
//
// Hashes are SegmentHash values (shared/byte_hash.h): 64 bits, and exact for
// short keys, whose bytes a lookup then never reads.
//
// Built for a trie with millions of nodes, most of them leaves, and for walks
// in which most lookups miss:
//   - an empty map is one null pointer and owns no storage;
//   - a map is one allocation; each slot holds the key's full hash, the key (a
//     view into the caller's keyword, never copied) and the child;
//   - a lookup compares the stored hash before it compares keys, and compares
//     keys only when the hash is not exact for both (see SegmentHash); growth
//     reuses the stored hashes instead of hashing keys again;
//   - maps of up to kSmallCapacity slots are plain arrays that fill up, and a
//     lookup compares the stored hash of each entry;
//   - larger maps keep one tag byte per slot (7 bits of the hash, or "empty")
//     in groups of 8, probed a group at a time with word-wide byte compares:
//     a lookup that misses usually reads one 8-byte group and no slot, so
//     the tags of a large map act as its own filter. They fill up to 7/8.
// Capacities are powers of two. Entries are never removed.
//
// KeyKind supplies `static bool equal(std::string_view stored, std::string_view
// segment)`; the caller supplies hashes that agree with it. Value must be
// trivially copyable (slots move by copy when the map grows), have a value-
// initialised empty state, and hold its own children in a member `children` of
// this type, so that destroy_tree can free a whole subtree.
//
// A ChildrenMap is a handle: copying it copies the pointer, not the entries.
// Whoever owns the tree's root frees it once, with destroy_tree. Not thread
// safe for writers; any number of readers may share a map nobody writes.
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

#include "shared/byte_hash.h"

namespace libloom::engine {

template <class KeyKind, class Value>
class ChildrenMap {
 public:
  // Stored keys are limited to this many bytes (the slot keeps a 32-bit size).
  static constexpr size_t kMaxKeySize = std::numeric_limits<uint32_t>::max();

  struct Slot {
    uint64_t hash;         // SegmentHash::value of the key
    const char* key_data;  // null marks an empty slot
    uint32_t key_size;
    uint32_t short_size;   // SegmentHash::short_size of the key
    Value value;

    std::string_view key() const { return {key_data, key_size}; }
  };

  bool empty() const { return block_ == nullptr; }
  size_t size() const { return block_ == nullptr ? 0 : block_->size; }
  size_t capacity() const { return block_ == nullptr ? 0 : block_->capacity; }

  // Returns the child whose key equals segment, or null. hash is the key
  // kind's hash of segment.
  const Value* find(std::string_view segment, const SegmentHash& hash) const {
    if (block_ == nullptr) return nullptr;
    const Slot* slots = slots_of(block_);
    if (block_->capacity <= kSmallCapacity) {
      for (uint32_t i = 0, size = block_->size; i < size; ++i) {
        if (holds(slots[i], segment, hash)) return &slots[i].value;
      }
      return nullptr;
    }
    const uint8_t* tags = tags_of(block_);
    const uint32_t group_mask = block_->capacity / kGroupSize - 1;
    uint32_t group = hash.low() & group_mask;
    for (uint32_t step = 1;; ++step) {
      const uint64_t group_tags = load_group(tags, group);
      for (uint64_t matches = matching(group_tags, tag_of(hash.low())); matches != 0; matches &= matches - 1) {
        const Slot& slot = slots[group * kGroupSize + std::countr_zero(matches) / 8];
        if (holds(slot, segment, hash)) return &slot.value;
      }
      // The load factor leaves an empty tag on every probe path.
      if (group_tags & kHighBits) return nullptr;
      group = (group + step) & group_mask;
    }
  }

  // Returns the child under segment and whether it was added now: an equal
  // key already stored stays; otherwise segment (at most kMaxKeySize bytes;
  // the view must outlive the map) becomes the key of a value-initialised
  // child. The returned pointer stays valid until the next insertion into
  // this map. Throws std::bad_alloc, leaving the map as it was.
  std::pair<Value*, bool> find_or_insert(std::string_view segment, const SegmentHash& hash) {
    if (const Value* found = find(segment, hash)) return {const_cast<Value*>(found), false};
    if (block_ == nullptr || block_->size >= max_size_at(block_->capacity)) grow();
    Slot& slot = place(block_, hash.low());
    slot.hash = hash.value;
    slot.short_size = hash.short_size;
    slot.key_size = static_cast<uint32_t>(segment.size());
    slot.key_data = segment.data();  // never null: the segment is not empty
    return {&slot.value, true};
  }

  // Calls visit(const Slot&) for every entry, in no particular order.
  template <class Visit>
  void for_each(Visit&& visit) const {
    if (block_ == nullptr) return;
    const Slot* slots = slots_of(block_);
    for (uint32_t i = 0; i < block_->capacity; ++i) {
      if (slots[i].key_data != nullptr) visit(slots[i]);
    }
  }

  // Frees this map and every map below it, and leaves this map empty. Uses
  // no recursion and no extra memory, so a keyword of millions of segments
  // (a trie that deep) cannot exhaust the stack: the way back up is threaded
  // through slots that have already been visited.
  void destroy_tree() noexcept {
    struct Frame {
      Block* block;
      Frame* parent;
      uint32_t resume_at;
    };
    static_assert(sizeof(Frame) <= sizeof(Slot) && alignof(Frame) <= alignof(Slot));
    Block* block = block_;
    block_ = nullptr;
    Frame* parent = nullptr;
    uint32_t i = 0;
    while (block != nullptr) {
      Slot* slots = slots_of(block);
      Block* child = nullptr;
      for (; i < block->capacity; ++i) {
        Slot& slot = slots[i];
        if (slot.key_data == nullptr || slot.value.children.block_ == nullptr) continue;
        child = slot.value.children.block_;
        // The slot is done with; it now remembers where to resume.
        parent = ::new (static_cast<void*>(&slot)) Frame{block, parent, i + 1};
        break;
      }
      if (child != nullptr) {
        block = child;
        i = 0;
        continue;
      }
      deallocate(block);
      if (parent == nullptr) break;
      block = parent->block;
      i = parent->resume_at;
      parent = parent->parent;
    }
  }

 private:
  // A block: this header, then (for tagged maps) one tag byte per slot, then
  // the slots.
  struct Block {
    uint32_t size;
    uint32_t capacity;
  };

  // Up to this capacity a map is a plain array: entries fill slots 0, 1, ...
  // Most maps are this small.
  static constexpr uint32_t kSmallCapacity = 8;
  static constexpr uint32_t kGroupSize = 8;
  static constexpr uint8_t kEmptyTag = 0x80;
  static constexpr uint64_t kOnes = 0x0101010101010101ULL;
  static constexpr uint64_t kHighBits = kOnes * 0x80;

  static size_t tag_bytes(uint32_t capacity) { return capacity <= kSmallCapacity ? 0 : capacity; }

  static uint8_t* tags_of(Block* block) { return reinterpret_cast<uint8_t*>(block) + sizeof(Block); }
  static const uint8_t* tags_of(const Block* block) { return tags_of(const_cast<Block*>(block)); }

  static Slot* slots_of(Block* block) {
    return std::launder(
        reinterpret_cast<Slot*>(tags_of(block) + tag_bytes(block->capacity)));
  }
  static const Slot* slots_of(const Block* block) { return slots_of(const_cast<Block*>(block)); }

  // Whether slot holds the key of segment: the hashes agree, and either the
  // hash is exact for both or the key kind says the keys are equal.
  static bool holds(const Slot& slot, std::string_view segment, const SegmentHash& hash) {
    if (slot.hash != hash.value) return false;
    if (slot.short_size != 0 && slot.short_size == hash.short_size) return true;
    return KeyKind::equal(slot.key(), segment);
  }

  // The top 7 bits: the group comes from the low bits.
  static uint8_t tag_of(uint32_t hash) { return static_cast<uint8_t>(hash >> 25); }

  static uint64_t load_group(const uint8_t* tags, uint32_t group) {
    uint64_t word;
    std::memcpy(&word, tags + group * kGroupSize, sizeof(word));
    return word;
  }

  // The high bit of each byte of group_tags equal to tag (exact: no carries
  // between bytes).
  static uint64_t matching(uint64_t group_tags, uint8_t tag) {
    const uint64_t x = group_tags ^ (kOnes * tag);
    const uint64_t low7 = kOnes * 0x7F;
    return ~(((x & low7) + low7) | x | low7);
  }

  // Small maps fill up; tagged maps keep an eighth of their slots empty.
  static uint32_t max_size_at(uint32_t capacity) {
    return capacity <= kSmallCapacity ? capacity : capacity - capacity / 8;
  }

  static Block* allocate(uint32_t capacity) {
    // Here rather than at class scope: Value is incomplete there (a node
    // holds a map of nodes).
    static_assert(std::is_trivially_copyable_v<Value>);
    static_assert(sizeof(Block) % alignof(Slot) == 0 && kGroupSize % alignof(Slot) == 0);
    void* memory = ::operator new(sizeof(Block) + tag_bytes(capacity) + size_t{capacity} * sizeof(Slot));
    Block* block = ::new (memory) Block{0, capacity};
    std::memset(tags_of(block), kEmptyTag, tag_bytes(capacity));
    std::uninitialized_value_construct_n(slots_of(block), capacity);
    return block;
  }

  static void deallocate(Block* block) { ::operator delete(block); }

  // Takes the slot for a new entry of this hash (the block has room) and
  // counts it.
  static Slot& place(Block* block, uint32_t hash) {
    Slot* slots = slots_of(block);
    if (block->capacity <= kSmallCapacity) return slots[block->size++];
    uint8_t* tags = tags_of(block);
    const uint32_t group_mask = block->capacity / kGroupSize - 1;
    uint32_t group = hash & group_mask;
    for (uint32_t step = 1;; ++step) {
      const uint64_t empties = load_group(tags, group) & kHighBits;
      if (empties != 0) {
        const uint32_t i = group * kGroupSize + std::countr_zero(empties) / 8;
        tags[i] = tag_of(hash);
        ++block->size;
        return slots[i];
      }
      group = (group + step) & group_mask;
    }
  }

  void grow() {
    const uint32_t capacity = block_ == nullptr ? 1 : block_->capacity * 2;
    Block* grown = allocate(capacity);
    if (block_ != nullptr) {
      const Slot* old_slots = slots_of(block_);
      for (uint32_t i = 0; i < block_->capacity; ++i) {
        if (old_slots[i].key_data != nullptr) {
          place(grown, static_cast<uint32_t>(old_slots[i].hash)) = old_slots[i];
        }
      }
      deallocate(block_);
    }
    block_ = grown;
  }

  Block* block_ = nullptr;
};

}  // namespace libloom::engine

#endif  // LIBLOOM_SHARED_CHILDREN_MAP_H_
