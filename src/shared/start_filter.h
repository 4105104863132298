// StartFilter answers, for a segment of a text, "could a keyword start here?"
// far more cheaply than a probe of the trie's root map, which for thousands
// of keywords lies outside the first-level cache. Most segments of a text
// (spaces, punctuation, common words) start no keyword, so extraction asks
// the filter first and probes the root only when it says maybe.
//
// It is a bit set over the root keys' hashes (no false negatives), eight bits
// per slot of the root map, rebuilt from the stored hashes whenever the root
// map grows. Set bits are about 1 in 14 at most, so most segments that start
// no keyword are turned away by one bit test.
//
// Owned by a KeywordProcessor and kept in step with its root map by
// add_root_key. Not thread safe for writers.
#ifndef LIBLOOM_SHARED_START_FILTER_H_
#define LIBLOOM_SHARED_START_FILTER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace libloom::engine {

class StartFilter {
 public:
  StartFilter() = default;
  StartFilter(StartFilter&&) noexcept = default;
  StartFilter& operator=(StartFilter&&) noexcept = default;

  // Whether a segment of this hash may start a key. The top bits of the hash
  // pick the bit: the hash is mixed well enough, and the root map's bucket
  // comes from the low bits.
  bool may_start(uint32_t hash) const {
    const uint32_t bit = hash >> shift_;
    return (words_[bit >> 6] >> (bit & 63)) & 1;
  }

  // Records a key of this hash just added to root_map (a ChildrenMap). Never
  // throws: when a grown bit set cannot be allocated, the filter lets every
  // hash through, which is slower but still correct.
  template <class Map>
  void add_root_key(const Map& root_map, uint32_t hash) {
    if (root_map.capacity() != sized_for_capacity_) {
      rebuild(root_map);
    } else {
      set(hash);
    }
  }

 private:
  // Until there is a bit set of its own (and if one cannot be allocated):
  // one word of set bits that every hash maps into.
  static constexpr uint64_t kPassAll[1] = {~uint64_t{0}};

  void set(uint32_t hash) {
    const uint32_t bit = hash >> shift_;
    storage_[bit >> 6] |= uint64_t{1} << (bit & 63);
  }

  template <class Map>
  void rebuild(const Map& root_map) {
    storage_.reset();
    words_ = kPassAll;
    shift_ = 32 - 6;
    sized_for_capacity_ = 0;
    unsigned log2_bits = 6;
    while ((size_t{1} << log2_bits) < root_map.capacity() * 8 && log2_bits < 32) ++log2_bits;
    storage_.reset(new (std::nothrow) uint64_t[(size_t{1} << log2_bits) / 64]());
    if (storage_ == nullptr) return;
    words_ = storage_.get();
    shift_ = 32 - log2_bits;
    root_map.for_each([&](const auto& slot) { set(slot.hash); });
    sized_for_capacity_ = root_map.capacity();
  }

  std::unique_ptr<uint64_t[]> storage_;
  const uint64_t* words_ = kPassAll;  // storage_ or kPassAll
  unsigned shift_ = 32 - 6;           // 32 - log2 of the number of bits
  size_t sized_for_capacity_ = 0;     // the root map capacity storage_ is for
};

}  // namespace libloom::engine

#endif  // LIBLOOM_SHARED_START_FILTER_H_
