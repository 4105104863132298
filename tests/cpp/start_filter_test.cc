// The start filter: no false negatives, few false positives, and a move that
// leaves both filters usable.
#include "engine/start_filter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace libloom::engine {
namespace {

// A filter of `tags`, all with lead class 'a'.
StartFilter filter_of(const std::vector<uint32_t>& tags) {
  StartFilter filter;
  for (size_t i = 0; i < tags.size(); ++i) {
    filter.add('a', tags[i], i + 1, [&](auto add) {
      for (size_t k = 0; k <= i; ++k) add(tags[k]);
    });
  }
  return filter;
}

std::vector<uint32_t> random_tags(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> tags(n);
  for (uint32_t& tag : tags) tag = static_cast<uint32_t>(rng());
  return tags;
}

TEST(StartFilterTest, LetsEveryKeyThroughAndFewOthers) {
  const std::vector<uint32_t> keys = random_tags(5000, 1), others = random_tags(100000, 2);
  const StartFilter filter = filter_of(keys);
  for (uint32_t tag : keys) ASSERT_TRUE(filter.may_start(tag));
  size_t passed = 0;
  for (uint32_t tag : others) passed += filter.may_start(tag);
  EXPECT_LT(passed, others.size() / 10);
  EXPECT_TRUE(filter.may_lead('a'));
  EXPECT_FALSE(filter.may_lead('b'));
}

TEST(StartFilterTest, MovedFromFilterStaysUsable) {
  const std::vector<uint32_t> keys = random_tags(3000, 3);
  StartFilter filter = filter_of(keys);
  StartFilter moved = std::move(filter);
  for (uint32_t tag : keys) ASSERT_TRUE(moved.may_start(tag));
  // The moved-from filter holds nothing of the other's storage: asking it
  // (under AddressSanitizer, too) reads nothing freed, and it can be filled
  // again.
  (void)filter.may_start(keys[0]);
  EXPECT_FALSE(filter.may_lead('a'));
  filter.add('b', 42, 1, [](auto add) { add(42); });
  EXPECT_TRUE(filter.may_start(42));
  EXPECT_TRUE(filter.may_lead('b'));
  StartFilter assigned;
  assigned = std::move(moved);
  for (uint32_t tag : keys) ASSERT_TRUE(assigned.may_start(tag));
}

}  // namespace
}  // namespace libloom::engine
