// ChildrenMap is the children map of one segment-trie node: an open-addressing
// hash map from a segment key to the child node, with linear probing.
//
//   ChildrenMap<ExactKey, Node> children;              // no storage yet
//   auto [child, added] = children.find_or_insert(segment, ExactKey::hash(segment));
//   const Node* found = children.find(segment, ExactKey::hash(segment));
//
// Built for a trie with millions of nodes, most of them leaves:
//   - an empty map is one null pointer and owns no storage;
//   - a map is one allocation: a small header, then the slots; each slot holds
//     the key's full 32-bit hash, the key (a view into the caller's keyword,
//     never copied) and the child itself;
//   - a lookup compares the stored hash before it compares keys, and growth
//     reuses the stored hashes instead of hashing keys again;
//   - maps of up to four slots are plain arrays that fill completely; larger
//     ones probe linearly and fill up to 3/4; capacities are powers of two.
// Entries are never removed.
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

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

namespace libloom::engine {

template <class KeyKind, class Value>
class ChildrenMap {
 public:
  // Stored keys are limited to this many bytes (the slot keeps a 32-bit size).
  static constexpr size_t kMaxKeySize = std::numeric_limits<uint32_t>::max();

  struct Slot {
    uint32_t hash;
    uint32_t key_size;
    const char* key_data;  // null marks an empty slot
    Value value;

    std::string_view key() const { return {key_data, key_size}; }
  };

  bool empty() const { return block_ == nullptr; }
  size_t size() const { return block_ == nullptr ? 0 : block_->size; }
  size_t capacity() const { return block_ == nullptr ? 0 : block_->capacity; }

  // Returns the child whose key equals segment, or null. hash is the key
  // kind's hash of segment.
  const Value* find(std::string_view segment, uint32_t hash) const {
    if (block_ == nullptr) return nullptr;
    const Slot* slots = slots_of(block_);
    if (block_->capacity <= kSmallCapacity) {
      for (uint32_t i = 0, size = block_->size; i < size; ++i) {
        if (slots[i].hash == hash && KeyKind::equal(slots[i].key(), segment)) return &slots[i].value;
      }
      return nullptr;
    }
    const uint32_t mask = block_->capacity - 1;
    for (uint32_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots[i];
      if (slot.key_data == nullptr) return nullptr;  // the load factor leaves one
      if (slot.hash == hash && KeyKind::equal(slot.key(), segment)) return &slot.value;
    }
  }

  // Returns the child under segment and whether it was added now: an equal
  // key already stored stays; otherwise segment (at most kMaxKeySize bytes;
  // the view must outlive the map) becomes the key of a value-initialised
  // child. The returned pointer stays valid until the next insertion into
  // this map. Throws std::bad_alloc, leaving the map as it was.
  std::pair<Value*, bool> find_or_insert(std::string_view segment, uint32_t hash) {
    if (const Value* found = find(segment, hash)) return {const_cast<Value*>(found), false};
    if (block_ == nullptr || block_->size >= max_size_at(block_->capacity)) grow();
    Slot& slot = free_slot_for(block_, hash);
    slot.hash = hash;
    slot.key_size = static_cast<uint32_t>(segment.size());
    // A non-empty view never has a null data pointer, so the key marks the
    // slot as taken.
    slot.key_data = segment.data();
    ++block_->size;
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
  struct Block {
    uint32_t size;
    uint32_t capacity;
  };

  static Slot* slots_of(Block* block) {
    return std::launder(reinterpret_cast<Slot*>(reinterpret_cast<char*>(block) + sizeof(Block)));
  }
  static const Slot* slots_of(const Block* block) {
    return slots_of(const_cast<Block*>(block));
  }

  // Up to this capacity a map is a plain array: entries fill slots 0, 1, ...
  // and a lookup compares the stored hash of each. Most maps are this small.
  static constexpr uint32_t kSmallCapacity = 4;

  // Small maps fill up; larger ones keep a quarter of their slots empty, so
  // that a probe for an absent key, the usual case in a walk, stops soon.
  static uint32_t max_size_at(uint32_t capacity) {
    return capacity <= kSmallCapacity ? capacity : capacity - capacity / 4;
  }

  static Block* allocate(uint32_t capacity) {
    // Here rather than at class scope: Value is incomplete there (a node
    // holds a map of nodes).
    static_assert(std::is_trivially_copyable_v<Value>);
    static_assert(sizeof(Block) % alignof(Slot) == 0);
    void* memory = ::operator new(sizeof(Block) + size_t{capacity} * sizeof(Slot));
    Block* block = ::new (memory) Block{0, capacity};
    std::uninitialized_value_construct_n(slots_of(block), capacity);
    return block;
  }

  static void deallocate(Block* block) { ::operator delete(block); }

  // The slot for a new entry of this hash; the block has room.
  static Slot& free_slot_for(Block* block, uint32_t hash) {
    if (block->capacity <= kSmallCapacity) return slots_of(block)[block->size];
    const uint32_t mask = block->capacity - 1;
    Slot* slots = slots_of(block);
    uint32_t i = hash & mask;
    while (slots[i].key_data != nullptr) i = (i + 1) & mask;
    return slots[i];
  }

  void grow() {
    const uint32_t capacity = block_ == nullptr ? 1 : block_->capacity * 2;
    Block* grown = allocate(capacity);
    if (block_ != nullptr) {
      const Slot* old_slots = slots_of(block_);
      for (uint32_t i = 0; i < block_->capacity; ++i) {
        if (old_slots[i].key_data != nullptr) {
          free_slot_for(grown, old_slots[i].hash) = old_slots[i];
          ++grown->size;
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
