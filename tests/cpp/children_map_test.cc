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
};

using Map = ChildrenMap<BytesKind, TestNode>;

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
    Map map;
    for (size_t i = 0; i < n; ++i) {
      auto [value, added] = map.find_or_insert(stored[i], 7);
      ASSERT_TRUE(added);
      value->value = static_cast<int>(i) + 1;
    }
    EXPECT_EQ(map.size(), n);
    for (size_t i = 0; i < n; ++i) {
      const TestNode* found = map.find(stored[i], 7);
      ASSERT_NE(found, nullptr) << n << " " << i;
      EXPECT_EQ(found->value, static_cast<int>(i) + 1);
      EXPECT_FALSE(map.find_or_insert(stored[i], 7).second);
    }
    EXPECT_EQ(map.find("absent", 7), nullptr) << n;
    EXPECT_EQ(map.find(stored[0], 8), nullptr) << n;  // same key, other hash: not looked at
    map.destroy_tree();
    EXPECT_TRUE(map.empty());
  }
}

TEST(ChildrenMapTest, GrowsAndKeepsEntries) {
  const std::vector<std::string> stored = keys(100000);
  Map map;
  EXPECT_EQ(map.capacity(), 0u);
  for (size_t i = 0; i < stored.size(); ++i) {
    map.find_or_insert(stored[i], static_cast<uint32_t>(i * 2654435761u)).first->value = int(i);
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
    const TestNode* found = map.find(stored[i], static_cast<uint32_t>(i * 2654435761u));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->value, int(i));
  }
  map.destroy_tree();
}

TEST(ChildrenMapTest, DestroyTreeFreesNestedMaps) {
  // Run under a leak checker, this shows that every level is freed.
  const std::vector<std::string> stored = keys(20);
  Map root;
  for (size_t i = 0; i < stored.size(); ++i) {
    TestNode* level1 = root.find_or_insert(stored[i], uint32_t(i)).first;
    for (size_t j = 0; j <= i; ++j) {
      TestNode* level2 = level1->children.find_or_insert(stored[j], uint32_t(j)).first;
      level2->children.find_or_insert(stored[i], uint32_t(i));
    }
  }
  root.destroy_tree();
  EXPECT_TRUE(root.empty());
}

}  // namespace
}  // namespace libloom::engine
