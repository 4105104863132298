// StartFilter answers, for a segment of a text, "could a keyword start here?"
// far more cheaply than a probe of the trie's root edges, which for thousands
// of keywords lie outside the first-level cache. Most segments of a text
// (spaces, punctuation, common words) start no keyword, so a search at the
// root asks the filter first and probes only when it says maybe.
//
//   StartFilter filter;
//   filter.add(lead, tag, root_keys, [&](auto add) { for (tag of every root key) add(tag); });
//   if (filter.may_lead(lead) && filter.may_start(tag)) probe();
//
// Two tests, neither with false negatives. First the lead class of the
// segment's first character (see the key kinds' stored_lead and text_lead),
// a 256-bit set: it turns away spaces and punctuation marks before they are
// even hashed. Then a blocked Bloom filter over the root keys' tags (the top
// 32 bits of their hashes): the top bits of a tag pick a 64-bit word, and
// two 6-bit fields two bits of it. 8 to 16 bits per root key, rebuilt from
// every root key whenever their number doubles; a segment that starts no
// keyword passes about 1 time in 20 to 1 time in 70, and a single word is
// read. Two bits
// rather than one matter: the most frequent segments (a space, a comma,
// "the") have fixed hashes, and one unlucky collision among them would
// otherwise send a large part of a text to the root.
//
// Owned by a segment trie and kept in step with its root edges by add. Not
// thread safe for writers. Movable, not copyable.
#ifndef LIBLOOM_ENGINE_START_FILTER_H_
#define LIBLOOM_ENGINE_START_FILTER_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace libloom::engine {

class StartFilter {
 public:
  StartFilter() = default;
  StartFilter(StartFilter&& other) noexcept { *this = std::move(other); }
  StartFilter& operator=(StartFilter&& other) noexcept {
    if (this != &other) {
      for (int i = 0; i < 4; ++i) leads_[i] = std::exchange(other.leads_[i], 0);
      words_ = std::move(other.words_);
      other.words_.clear();
      shift_ = std::exchange(other.shift_, 32);
      sized_for_ = std::exchange(other.sized_for_, 0);
    }
    return *this;
  }
  StartFilter(const StartFilter&) = delete;
  StartFilter& operator=(const StartFilter&) = delete;

  // The filter's state, for saving it and for making a saved one again.
  // The bytes of the filter's words.
  size_t memory_bytes() const { return words_.capacity() * sizeof(uint64_t); }

  struct Image {
    uint64_t leads[4];
    const uint64_t* words;
    size_t word_count;
    uint32_t shift;
    uint64_t sized_for;
  };
  Image image() const {
    return {{leads_[0], leads_[1], leads_[2], leads_[3]},
            words_.data(),
            words_.size(),
            shift_,
            sized_for_};
  }

  // Whether an image from elsewhere makes a filter whose look-ups stay in
  // bounds: a power of two of words, at most 2^26, that the shift indexes.
  static bool well_formed(const Image& image) {
    if (image.word_count == 0) return image.shift == 32 && image.sized_for == 0;
    if ((image.word_count & (image.word_count - 1)) != 0 || image.word_count > (size_t{1} << 26))
      return false;
    const unsigned log2_words = static_cast<unsigned>(std::countr_zero(image.word_count));
    return image.shift == 32 - log2_words && image.sized_for == (size_t{64} << log2_words) / 8;
  }

  // Whether a well-formed image is no larger than this many root keys make
  // it, and sized for them: what add() leaves, so that the next root key
  // resizes it only when their number calls for it. (An empty filter, as
  // add() leaves when it cannot allocate, is sized for none.)
  static bool sized_for_keys(const Image& image, uint64_t root_keys) {
    return image.word_count == 0 ||
           (root_keys <= image.sized_for && image.word_count <= size_t{1} << log2_words_for(root_keys));
  }

  // A filter made from a well-formed image (its words copied: a few
  // megabytes at most). Throws std::bad_alloc.
  static StartFilter from_image(const Image& image) {
    StartFilter filter;
    for (int i = 0; i < 4; ++i) filter.leads_[i] = image.leads[i];
    filter.words_.assign(image.words, image.words + image.word_count);
    filter.shift_ = image.shift;
    filter.sized_for_ = image.sized_for;
    return filter;
  }

  // Whether a segment whose key kind's lead class is lead (0 to 255) may
  // start a key.
  bool may_lead(unsigned lead) const { return (leads_[lead >> 6] >> (lead & 63)) & 1; }

  // Whether a segment whose hash has this tag (its top 32 bits) may start a
  // key.
  bool may_start(uint32_t tag) const {
    if (words_.empty()) return true;
    const uint64_t bits = bits_of(tag);
    return (words_[uint64_t{tag} >> shift_] & bits) == bits;
  }

  // Records a root key of this lead class and tag, the root_keys-th in all.
  // for_each_root_tag(add) must call add(tag) for every root key, this one
  // included; it is called when the filter is resized. Never throws: when a
  // bigger bit set cannot be allocated, the filter lets every tag through,
  // which is slower but still correct.
  template <class ForEachRootTag>
  void add(unsigned lead, uint32_t tag, size_t root_keys, ForEachRootTag&& for_each_root_tag) {
    leads_[lead >> 6] |= uint64_t{1} << (lead & 63);
    if (root_keys > sized_for_) {
      resize(root_keys, for_each_root_tag);
    } else if (!words_.empty()) {
      set(tag);
    }
  }

 private:
  static uint64_t bits_of(uint32_t tag) {
    return (uint64_t{1} << (tag & 63)) | (uint64_t{1} << ((tag >> 6) & 63));
  }

  void set(uint32_t tag) { words_[uint64_t{tag} >> shift_] |= bits_of(tag); }

  // 16 bits a key now, room for twice as many at 8 bits each: a power of
  // two of words, at most 2^26.
  static unsigned log2_words_for(uint64_t root_keys) {
    unsigned log2_words = 0;
    while ((uint64_t{64} << log2_words) < root_keys * 16 && log2_words < 26) ++log2_words;
    return log2_words;
  }

  template <class ForEachRootTag>
  void resize(size_t root_keys, ForEachRootTag& for_each_root_tag) {
    const unsigned log2_words = log2_words_for(root_keys);
    words_.clear();
    shift_ = 32;
    sized_for_ = 0;
    try {
      words_.assign(size_t{1} << log2_words, 0);
    } catch (const std::bad_alloc&) {
      words_.clear();
      return;
    }
    shift_ = 32 - log2_words;
    for_each_root_tag([this](uint32_t tag) { set(tag); });
    sized_for_ = (size_t{64} << log2_words) / 8;
  }

  uint64_t leads_[4] = {};
  std::vector<uint64_t> words_;  // empty: every tag passes
  unsigned shift_ = 32;          // 32 - log2 of the number of words
  size_t sized_for_ = 0;         // root keys the words are sized for
};

}  // namespace libloom::engine

#endif  // LIBLOOM_ENGINE_START_FILTER_H_
