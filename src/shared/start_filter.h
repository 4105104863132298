// StartFilter answers, for a segment of a text, "could a keyword start here?"
// far more cheaply than a probe of the trie's root map, which for thousands
// of keywords lies outside the first-level cache. Most segments of a text
// (spaces, punctuation, common words) start no keyword, so extraction asks
// the filter first and probes the root only when it says maybe.
//
// Two tests, neither with false negatives. First the lead class of the
// segment's first character (see the key kinds' stored_lead and text_lead),
// a 256-bit set: it turns away spaces and punctuation marks before they are
// even hashed. Then a blocked Bloom filter over the root keys' hashes: the
// top bits of a hash pick a 64-bit word, and two 6-bit fields two bits of it.
// Eight bits per slot of the root map (some 9 to 18 per key), rebuilt from
// the stored hashes whenever the root map grows; a segment that starts no
// keyword passes about 1 time in 50, and a single word is read. Two bits
// rather than one matter: the most frequent segments (a space, a comma,
// "the") have fixed hashes, and one unlucky collision among them would
// otherwise send a large part of a text to the root map.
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

  // Whether a segment whose key kind's lead class is lead (0 to 255) may
  // start a key.
  bool may_lead(unsigned lead) const { return (leads_[lead >> 6] >> (lead & 63)) & 1; }

  // Whether a segment of this hash may start a key.
  bool may_start(uint32_t hash) const {
    const uint64_t bits = bits_of(hash);
    return (words_[uint64_t{hash} >> shift_] & bits) == bits;
  }

  // Records a key of this lead class and hash just added to root_map (a
  // ChildrenMap). Never throws: when a grown bit set cannot be allocated, the
  // filter lets every hash through, which is slower but still correct.
  template <class Map>
  void add_root_key(const Map& root_map, unsigned lead, uint32_t hash) {
    leads_[lead >> 6] |= uint64_t{1} << (lead & 63);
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

  static uint64_t bits_of(uint32_t hash) {
    return (uint64_t{1} << (hash & 63)) | (uint64_t{1} << ((hash >> 6) & 63));
  }

  void set(uint32_t hash) { storage_[uint64_t{hash} >> shift_] |= bits_of(hash); }

  template <class Map>
  void rebuild(const Map& root_map) {
    storage_.reset();
    words_ = kPassAll;
    shift_ = 32;
    sized_for_capacity_ = 0;
    // One word per eight root slots; word indices take the top bits.
    unsigned log2_words = 0;
    while ((size_t{64} << log2_words) < root_map.capacity() * 8 && log2_words < 24) ++log2_words;
    storage_.reset(new (std::nothrow) uint64_t[size_t{1} << log2_words]());
    if (storage_ == nullptr) return;
    words_ = storage_.get();
    shift_ = 32 - log2_words;
    root_map.for_each([&](const auto& slot) { set(static_cast<uint32_t>(slot.hash)); });
    sized_for_capacity_ = root_map.capacity();
  }

  uint64_t leads_[4] = {};
  std::unique_ptr<uint64_t[]> storage_;
  const uint64_t* words_ = kPassAll;  // storage_ or kPassAll
  unsigned shift_ = 32;               // 32 - log2 of the number of words
  size_t sized_for_capacity_ = 0;     // the root map capacity storage_ is for
};

}  // namespace libloom::engine

#endif  // LIBLOOM_SHARED_START_FILTER_H_
