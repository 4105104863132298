#include "shared/children_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace libloom::engine {
namespace {

struct BytesKind {
  static bool equal(std::string_view stored, std::string_view segment) { return stored == segment; }
};

struct TestNode {
  ChildrenMap<BytesKind, TestNode> children;
  int value = 0;
  uint32_t key_bits = 0;
};

using Map = ChildrenMap<BytesKind, TestNode>;

// A hash that is not exact (short size 0): lookups compare keys.
SegmentHash inexact(uint64_t value) { return {value, 0}; }

std::vector<std::string> keys(size_t n) {
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) out.push_back("key" + std::to_string(i));
  return out;
}

// With every hash equal, the stored hash never tells keys apart: lookups rest
// on the key comparison and on probes that stop at an empty slot or after a
// full small map has been scanned.
TEST(ChildrenMapTest, CollidingHashesStillFindEveryKey) {
  for (size_t n : {1, 2, 3, 4, 5, 8, 9, 40}) {
    const std::vector<std::string> stored = keys(n);
    BlockArena arena;
    Map map;
    for (size_t i = 0; i < n; ++i) {
      auto [value, added] = map.find_or_insert(stored[i], inexact(7), arena);
      ASSERT_TRUE(added);
      value->value = static_cast<int>(i) + 1;
    }
    EXPECT_EQ(map.size(), n);
    for (size_t i = 0; i < n; ++i) {
      const TestNode* found = map.find(stored[i], inexact(7));
      ASSERT_NE(found, nullptr) << n << " " << i;
      EXPECT_EQ(found->value, static_cast<int>(i) + 1);
      EXPECT_FALSE(map.find_or_insert(stored[i], inexact(7), arena).second);
    }
    EXPECT_EQ(map.find("absent", inexact(7)), nullptr) << n;
    EXPECT_EQ(map.find(stored[0], inexact(8)), nullptr) << n;  // same key, other hash: not looked at
  }
}

// An exact hash (nonzero short size, as ByteHasher gives keys of at most 8
// bytes) is trusted: the stored key's bytes are not read.
TEST(ChildrenMapTest, ExactHashDecidesWithoutComparingKeys) {
  for (size_t n : {1, 20}) {  // an array map and a tagged one
    const std::vector<std::string> stored = keys(n);
    BlockArena arena;
    Map map;
    for (size_t i = 0; i < n; ++i) map.find_or_insert(stored[i], {i * 977, 4}, arena);
    EXPECT_NE(map.find("other", {0, 4}), nullptr) << n;
    EXPECT_EQ(map.find("other", {0, 5}), nullptr) << n;  // other length: keys compared
    EXPECT_EQ(map.find("other", {0, 0}), nullptr) << n;
    EXPECT_NE(map.find(stored[0], {0, 0}), nullptr) << n;
  }
}

TEST(ChildrenMapTest, GrowsAndKeepsEntries) {
  const std::vector<std::string> stored = keys(100000);
  BlockArena arena;
  Map map;
  EXPECT_EQ(map.capacity(), 0u);
  for (size_t i = 0; i < stored.size(); ++i) {
    map.find_or_insert(stored[i], inexact(i * 0x9E3779B97F4A7C15ULL), arena).first->value = int(i);
  }
  EXPECT_EQ(map.size(), stored.size());
  EXPECT_GE(map.capacity() - map.capacity() / 8, map.size());
  size_t visited = 0;
  map.for_each([&](const Map::Slot& slot) {
    ++visited;
    EXPECT_EQ(std::string(slot.key()), stored[static_cast<size_t>(slot.value.value)]);
  });
  EXPECT_EQ(visited, stored.size());
  for (size_t i = 0; i < stored.size(); i += 997) {
    const TestNode* found = map.find(stored[i], inexact(i * 0x9E3779B97F4A7C15ULL));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->value, int(i));
  }
}

TEST(BlockArenaTest, RecyclesBlocksOfAClassAndFreesEverything) {
  // Run under a leak checker, this also shows that everything is freed.
  BlockArena arena;
  void* small = arena.allocate(3, 48);
  arena.release(small, 3, 48);
  EXPECT_EQ(arena.allocate(3, 48), small);  // the free list first
  EXPECT_NE(arena.allocate(3, 48), small);
  void* large = arena.allocate(20, BlockArena::kMaxChunkedBytes + 8);
  void* other_large = arena.allocate(21, 2 * BlockArena::kMaxChunkedBytes);
  arena.release(large, 20, BlockArena::kMaxChunkedBytes + 8);
  for (int i = 0; i < 10000; ++i) arena.allocate(unsigned(i % 5), size_t(8 + i % 5 * 40));
  BlockArena moved = std::move(arena);
  EXPECT_NE(other_large, nullptr);
}

}  // namespace
}  // namespace libloom::engine
