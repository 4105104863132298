// The edge table: exact keys decided by their hash, long keys by their
// bytes, across growth and colliding hashes.
#include "engine/edge_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace libloom::engine {
namespace {

struct BytesKind {
  static bool equal(std::string_view stored, std::string_view segment) { return stored == segment; }
};

using Table = EdgeTable<BytesKind>;
constexpr unsigned kBits = Table::kFlagBits;

EdgeKey exact(uint64_t hash) { return {hash, {}, true}; }
EdgeKey long_key(uint64_t hash, std::string_view bytes) { return {hash, bytes, false}; }

TEST(EdgeTableTest, FindsWhatWasInsertedAcrossGrowth) {
  Table table;
  std::vector<std::string> names;
  for (uint32_t i = 0; i < 20000; ++i) names.push_back("long key number " + std::to_string(i));
  for (uint32_t i = 0; i < 20000; ++i) {
    // The same keys under many parents, exact and long alike.
    const uint32_t parent = i % 97;
    table.insert(parent, exact(i * 0x9E3779B97F4A7C15ULL), (i + 1) << kBits);
    table.insert(parent, long_key(uint64_t{i} << 32, names[i]), (i + 100000) << kBits);
  }
  EXPECT_EQ(table.size(), 40000u);
  for (uint32_t i = 0; i < 20000; ++i) {
    const uint32_t parent = i % 97;
    EXPECT_EQ(table.find(parent, exact(i * 0x9E3779B97F4A7C15ULL)) >> kBits, i + 1);
    const uint32_t child = table.find(parent, long_key(uint64_t{i} << 32, names[i]));
    EXPECT_EQ(child >> kBits, i + 100000);
    EXPECT_TRUE(child & Table::kLongKey);
    EXPECT_EQ(table.find(parent + 1, exact(i * 0x9E3779B97F4A7C15ULL)), 0u);  // another parent
  }
}

TEST(EdgeTableTest, LongKeysWithOneTagAreToldApartByTheirBytes) {
  Table table;
  // Every key has the same hash: only the bytes decide.
  const std::vector<std::string> keys = {"alpha-long", "beta-longer", "gamma-longest", "delta-x"};
  for (uint32_t i = 0; i < keys.size(); ++i)
    table.insert(7, long_key(42ULL << 32, keys[i]), (i + 1) << kBits);
  for (uint32_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(table.find(7, long_key(42ULL << 32, keys[i])) >> kBits, i + 1) << keys[i];
  }
  EXPECT_EQ(table.find(7, long_key(42ULL << 32, "epsilon-key")), 0u);
  // An exact key with the same hash is another key.
  EXPECT_EQ(table.find(7, exact(42ULL << 32)), 0u);
  // Each stored key keeps its bytes, and can be looked up with the probe
  // key_of makes of it.
  size_t visited = 0;
  table.for_each([&](const Table::Edge& edge) {
    const uint32_t id = edge.child >> kBits;
    EXPECT_EQ(table.key_of(edge).bytes, keys[id - 1]);
    EXPECT_EQ(table.find(7, table.key_of(edge)) >> kBits, id);
    ++visited;
  });
  EXPECT_EQ(visited, keys.size());
}

TEST(EdgeTableTest, LongKeysOfEveryLengthKeepTheirBytes) {
  Table table;
  std::vector<std::string> keys;
  for (size_t size : {8, 127, 128, 129, 16383, 16384, 100000})
    keys.push_back(std::string(size, 'k'));
  for (uint32_t i = 0; i < keys.size(); ++i)
    table.insert(0, long_key(uint64_t{i} << 32, keys[i]), (i + 1) << kBits);
  size_t visited = 0;
  table.for_each([&](const Table::Edge& edge) {
    EXPECT_EQ(table.key_of(edge).bytes, keys[(edge.child >> kBits) - 1]);
    ++visited;
  });
  EXPECT_EQ(visited, keys.size());
}

TEST(EdgeTableTest, FlagsOfAChildCanBeChangedInPlace) {
  Table table;
  table.insert(0, exact(5), 9 << kBits);
  *table.find_child(0, exact(5)) |= Table::kHasChildren;
  EXPECT_EQ(table.find(0, exact(5)), (9u << kBits) | Table::kHasChildren);
  size_t visited = 0;
  table.for_each([&](const Table::Edge& edge) {
    edge.child |= Table::kEmits;
    ++visited;
  });
  EXPECT_EQ(visited, 1u);
  EXPECT_EQ(table.find(0, exact(5)), (9u << kBits) | Table::kHasChildren | Table::kEmits);
}

}  // namespace
}  // namespace libloom::engine
