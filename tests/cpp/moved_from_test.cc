// Every movable engine type leaves a moved-from object empty and valid: after
// a move (by construction and by assignment), the moved-to object holds what
// the source held, and the source holds nothing of it (no size that outlives
// its storage) and can be filled and asked again. Under AddressSanitizer a
// moved-from object that kept a size field reads freed or null storage here.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "case_sensitive/exact_key.h"
#include "engine/edge_table.h"
#include "engine/large_array.h"
#include "engine/segment_trie.h"
#include "engine/start_filter.h"
#include "engine/text_scan.h"

namespace libloom::engine {
namespace {

// What each type's row of the table knows: how to fill an object (with one
// of two distinct contents), whether it is empty, and whether it holds the
// contents given.
struct PodVectorRow {
  using Type = PodVector<int>;
  static void fill(Type& v, int which) {
    for (int i = 0; i < 1000; ++i) v.push_back(which * 10000 + i);
  }
  static bool empty(const Type& v) { return v.size() == 0 && v.data() == nullptr; }
  static bool holds(const Type& v, int which) {
    if (v.size() != 1000) return false;
    for (int i = 0; i < 1000; ++i) {
      if (v[i] != which * 10000 + i) return false;
    }
    return true;
  }
};

struct LargeArrayRow {
  using Type = LargeArray<uint64_t>;
  static void fill(Type& a, int which) {
    a = Type(size_t{1} << 20);  // past the size that is mapped rather than allocated
    a[0] = which;
    a[a.size() - 1] = which;
  }
  static bool empty(const Type& a) { return a.size() == 0; }
  static bool holds(const Type& a, int which) {
    return a.size() == size_t{1} << 20 && a[0] == uint64_t(which) &&
           a[a.size() - 1] == uint64_t(which);
  }
};

struct BytesKind {
  static bool equal(std::string_view stored, std::string_view segment) { return stored == segment; }
};

struct EdgeTableRow {
  using Type = EdgeTable<BytesKind>;
  static constexpr unsigned kBits = Type::kFlagBits;
  static std::string long_name(int which, uint32_t i) {
    return "long key " + std::to_string(which * 100000 + i);
  }
  static void fill(Type& table, int which) {
    for (uint32_t i = 1; i <= 500; ++i) {
      table.insert(which, {uint64_t{i} * 0x9E3779B97F4A7C15ULL, {}, true}, i << kBits);
      const std::string name = long_name(which, i);
      table.insert(which, {uint64_t{i} << 32, name, false}, (i + 1000) << kBits);
    }
  }
  static bool empty(const Type& table) {
    size_t edges = 0;
    table.for_each([&](const auto&) { ++edges; });
    return table.size() == 0 && edges == 0 && table.find(1, {0x9E3779B97F4A7C15ULL, {}, true}) == 0;
  }
  static bool holds(const Type& table, int which) {
    if (table.size() != 1000) return false;
    for (uint32_t i = 1; i <= 500; ++i) {
      const std::string name = long_name(which, i);
      if (table.find(which, {uint64_t{i} * 0x9E3779B97F4A7C15ULL, {}, true}) != i << kBits)
        return false;
      if (table.find(which, {uint64_t{i} << 32, name, false}) >> kBits != i + 1000) return false;
    }
    return true;
  }
};

struct SegmentTrieRow {
  using Type = SegmentTrie<case_sensitive::ExactKey>;
  static std::string keyword(int which, int i) {
    return "word" + std::to_string(which) + " number " + std::to_string(i);
  }
  static void fill(Type& trie, int which) {
    for (int i = 0; i < 300; ++i)
      trie.add(keyword(which, i), static_cast<KeywordId>(which * 1000 + i));
    trie.link();
  }
  static std::vector<KeywordMatch> scan(const Type& trie, std::string_view text) {
    std::vector<KeywordMatch> found;
    TextScan<case_sensitive::ExactKey>(trie, nullptr)
        .run(
            text, [&](const KeywordMatch& m) { found.push_back(m); }, [] {});
    return found;
  }
  static bool empty(const Type& trie) {
    return trie.empty() && trie.node_count() == 1 && trie.max_depth() == 0 &&
           !trie.find(keyword(1, 0)) && !trie.find(keyword(2, 0)) &&
           scan(trie, keyword(1, 0) + " " + keyword(2, 0)).empty();
  }
  static bool holds(const Type& trie, int which) {
    for (int i = 0; i < 300; ++i) {
      if (trie.find(keyword(which, i)) != KeywordId(which * 1000 + i)) return false;
    }
    const std::string text = "x " + keyword(which, 7) + " y";
    const std::vector<KeywordMatch> found = scan(trie, text);
    return found.size() == 1 && found[0].id == KeywordId(which * 1000 + 7) && found[0].start == 2 &&
           found[0].end == text.size() - 2;
  }
};

struct StartFilterRow {
  using Type = StartFilter;
  static uint32_t tag(int which, uint32_t i) { return (uint32_t(which) << 24) + i * 2654435761u; }
  static void fill(Type& filter, int which) {
    for (uint32_t i = 0; i < 3000; ++i) {
      filter.add('a' + which, tag(which, i), i + 1, [&](auto add) {
        for (uint32_t k = 0; k <= i; ++k) add(tag(which, k));
      });
    }
  }
  static bool empty(const Type& filter) {
    for (unsigned lead = 0; lead < 256; ++lead) {
      if (filter.may_lead(lead)) return false;
    }
    return true;
  }
  static bool holds(const Type& filter, int which) {
    for (uint32_t i = 0; i < 3000; ++i) {
      if (!filter.may_start(tag(which, i))) return false;
    }
    return filter.may_lead('a' + which);
  }
};

template <class Row>
class MovedFromTest : public ::testing::Test {};

using Rows =
    ::testing::Types<PodVectorRow, LargeArrayRow, EdgeTableRow, SegmentTrieRow, StartFilterRow>;
class RowNames {
 public:
  template <class Row>
  static std::string GetName(int) {
    if (std::is_same_v<Row, PodVectorRow>) return "PodVector";
    if (std::is_same_v<Row, LargeArrayRow>) return "LargeArray";
    if (std::is_same_v<Row, EdgeTableRow>) return "EdgeTable";
    if (std::is_same_v<Row, SegmentTrieRow>) return "SegmentTrie";
    return "StartFilter";
  }
};
TYPED_TEST_SUITE(MovedFromTest, Rows, RowNames);

TYPED_TEST(MovedFromTest, MovedFromIsEmptyAndBothStayUsable) {
  using Row = TypeParam;
  using Type = typename Row::Type;

  // By construction: the new object holds the contents, the old one none.
  Type source;
  Row::fill(source, 1);
  Type moved(std::move(source));
  EXPECT_TRUE(Row::holds(moved, 1));
  EXPECT_TRUE(Row::empty(source));
  // Both are used on: the moved-from one filled anew, the other unchanged.
  Row::fill(source, 2);
  EXPECT_TRUE(Row::holds(source, 2));
  EXPECT_TRUE(Row::holds(moved, 1));

  // By assignment over a full object, whose storage is given back.
  moved = std::move(source);
  EXPECT_TRUE(Row::holds(moved, 2));
  EXPECT_TRUE(Row::empty(source));
  Row::fill(source, 1);
  EXPECT_TRUE(Row::holds(source, 1));
  EXPECT_TRUE(Row::holds(moved, 2));

  // Onto itself: nothing is lost.
  Type& same = moved;
  moved = std::move(same);
  EXPECT_TRUE(Row::holds(moved, 2));
}

}  // namespace
}  // namespace libloom::engine
