// StartFilter answers, for a segment of a text, "could a keyword start here?"
// far more cheaply than a probe of the trie's root map, which for thousands
// of keywords lies outside the first-level cache. Most segments of a text
// (spaces, punctuation, common words) start no keyword, so extraction asks
// the filter first and probes the root only when it says maybe.
//
// Two tests, both without false negatives:
//   - the lead byte: a 256-bit set of the key kind's lead class of every
//     root key (see KeyKind::stored_lead / text_lead), tested before the
//     segment is even hashed;
//   - the hash: a bit set over the root keys' hashes, eight bits per slot
//     of the root map, rebuilt whenever the root map grows.
//
// Owned by a KeywordProcessor and kept in step with its root map by
// add_root_key. Not thread safe for writers.
#ifndef LIBLOOM_SHARED_START_FILTER_H_
#define LIBLOOM_SHARED_START_FILTER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace libloom::engine {

class StartFilter {
 public:
  // Whether a segment whose lead class is lead (0 to 255) may start a key.
  bool may_lead(unsigned lead) const { return (leads_[lead >> 6] >> (lead & 63)) & 1; }

  // Whether a segment of this hash may start a key.
  bool may_start(uint32_t hash) const {
    if (hash_bits_.empty()) return true;
    const uint64_t bit = bit_of(hash);
    return (hash_bits_[bit >> 6] >> (bit & 63)) & 1;
  }

  // Records a key just added to root_map (a ChildrenMap) with its lead class
  // and hash. Never throws: when the grown bit set cannot be allocated, the
  // filter lets every hash through, which is slower but still correct.
  template <class Map>
  void add_root_key(const Map& root_map, unsigned lead, uint32_t hash) {
    leads_[lead >> 6] |= uint64_t{1} << (lead & 63);
    if (root_map.capacity() != sized_for_capacity_) {
      rebuild(root_map);
    } else if (!hash_bits_.empty()) {
      const uint64_t bit = bit_of(hash);
      hash_bits_[bit >> 6] |= uint64_t{1} << (bit & 63);
    }
  }

 private:
  template <class Map>
  void rebuild(const Map& root_map) {
    hash_bits_.clear();
    sized_for_capacity_ = 0;
    size_t bits = 64;
    log2_bits_ = 6;
    while (bits < root_map.capacity() * 8 && log2_bits_ < 32) {
      bits *= 2;
      ++log2_bits_;
    }
    try {
      std::vector<uint64_t> grown(bits / 64);
      hash_bits_.swap(grown);
    } catch (...) {
      return;  // pass-everything mode; the root map itself stays correct
    }
    root_map.for_each([&](const auto& slot) {
      const uint64_t bit = bit_of(slot.hash);
      hash_bits_[bit >> 6] |= uint64_t{1} << (bit & 63);
    });
    sized_for_capacity_ = root_map.capacity();
  }

  // Multiplicative hashing onto the top bits: independent of the low bits
  // that pick the root map's bucket.
  uint64_t bit_of(uint32_t hash) const {
    return (uint64_t{hash} * 0x9E3779B97F4A7C15ULL) >> (64 - log2_bits_);
  }

  std::array<uint64_t, 4> leads_{};
  std::vector<uint64_t> hash_bits_;  // empty: every hash may start a key
  size_t sized_for_capacity_ = 0;
  unsigned log2_bits_ = 6;
};

}  // namespace libloom::engine

#endif  // LIBLOOM_SHARED_START_FILTER_H_
