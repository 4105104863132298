// A KeywordExtractor walks one text once and hands out every keyword
// occurrence of one segment trie, nested and overlapping ones included,
// ordered by start and then by end:
//
//   auto extractor = trie.extract_keywords(text);
//   while (std::optional<KeywordMatch> match = extractor.next()) use(*match);
//
// Every segment of the text is a possible start; the walk from a start follows
// the trie along the following segments and reports each node that ends a
// keyword, so with the keywords "New" and "New York" the text "New York" gives
// [0,3) and then [0,8). Matches are found lazily, one start at a time, so an
// extractor holds only a short window of segments and the matches of one start.
//
// Each segment is cut once and keyed (hashed) at most once, however many walks
// reach it. A start that begins no keyword costs a look at a bit set or two
// (StartFilter) and no probe of the trie; a trie without keywords costs nothing.
//
// It holds views into the text and the trie: both must outlive it, and the
// trie must not change while it exists. Not copyable. Cheap to move.
#ifndef LIBLOOM_SHARED_KEYWORD_EXTRACTOR_H_
#define LIBLOOM_SHARED_KEYWORD_EXTRACTOR_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "shared/keyword_trie.h"
#include "shared/segmenter.h"

namespace libloom {

// One occurrence of a keyword in a text.
struct KeywordMatch {
  std::string_view clean_name;  // a view of the clean name held by the trie
  size_t start;                 // byte offset of the first matched segment
  size_t end;                   // byte offset just past the last one

  friend bool operator==(const KeywordMatch&, const KeywordMatch&) = default;
};

namespace engine {

template <class KeyKind>
class KeywordExtractor {
 public:
  KeywordExtractor(const KeywordProcessor<KeyKind>& trie, std::string_view text)
      : root_(&trie.root()), start_filter_(&trie.start_filter()), text_(text), segmenter_(text) {}
  KeywordExtractor(const KeywordExtractor&) = delete;
  KeywordExtractor& operator=(const KeywordExtractor&) = delete;
  KeywordExtractor(KeywordExtractor&&) noexcept = default;
  KeywordExtractor& operator=(KeywordExtractor&&) noexcept = default;

  // Returns the next match, or nothing once the text is exhausted (and ever after).
  std::optional<KeywordMatch> next() {
    while (pending_head_ == pending_.size()) {
      pending_.clear();
      pending_head_ = 0;
      if (!walk_next_start()) return std::nullopt;
    }
    return pending_[pending_head_++];
  }

 private:
  struct SegmentKey {
    size_t start;
    size_t end;
    uint32_t hash;
    bool hashed;
  };

  // Segments are cut in batches of this many, so the segmenter runs in a
  // tight loop and the window is rarely touched.
  static constexpr size_t kSegmentBatch = 256;

  // Queues every match that starts at segment next_start_, then moves on to
  // the next segment. Returns false when no segment is left to start from.
  bool walk_next_start();

  // Makes sure segment index (counted from the start of the text, not before
  // next_start_) is in the window; false when the text has fewer segments.
  bool buffer_segment(size_t index) {
    if (index - window_base_ < window_.size()) return true;
    return refill(index);
  }
  bool refill(size_t index);

  SegmentKey& buffered(size_t index) { return window_[index - window_base_]; }

  std::string_view text_of(const SegmentKey& segment) const {
    return text_.substr(segment.start, segment.end - segment.start);
  }

  uint32_t key_hash(SegmentKey& segment) const {
    if (!segment.hashed) {
      segment.hash = KeyKind::hash_of(text_of(segment));
      segment.hashed = true;
    }
    return segment.hash;
  }

  const Node<KeyKind>* root_;
  const StartFilter* start_filter_;
  std::string_view text_;
  WordSegmenter segmenter_;
  bool segmenter_done_ = false;
  // Segments window_base_, window_base_ + 1, ... of the text; those before
  // next_start_ are dropped once they make up half the window.
  std::vector<SegmentKey> window_;
  size_t window_base_ = 0;
  size_t next_start_ = 0;
  // First-in first-out: matches at pending_head_ and after are yet to be
  // handed out. Only refilled once drained, so it never shifts entries.
  std::vector<KeywordMatch> pending_;
  size_t pending_head_ = 0;
};

template <class KeyKind>
bool KeywordExtractor<KeyKind>::walk_next_start() {
  if (root_->children.empty() || !buffer_segment(next_start_)) return false;
  const size_t first_index = next_start_;
  SegmentKey& first = buffered(first_index);
  const size_t match_start = first.start;
  const int lead = KeyKind::text_lead(static_cast<unsigned char>(text_[match_start]));
  const Node<KeyKind>* node = nullptr;
  if (lead < 0 || start_filter_->may_lead(static_cast<unsigned>(lead))) {
    const uint32_t hash = key_hash(first);
    if (start_filter_->may_start(hash)) node = root_->child(text_of(first), hash);
  }
  size_t index = first_index;
  while (node != nullptr) {
    if (node->clean_name.has_value()) {
      pending_.push_back(KeywordMatch{*node->clean_name, match_start, buffered(index).end});
    }
    // A childless node ends the walk without looking at the next segment.
    if (node->children.empty() || !buffer_segment(++index)) break;
    SegmentKey& segment = buffered(index);
    node = node->child(text_of(segment), key_hash(segment));
  }
  // Only now: the window may drop segments before next_start_.
  ++next_start_;
  return true;
}

template <class KeyKind>
bool KeywordExtractor<KeyKind>::refill(size_t index) {
  if (segmenter_done_) return false;
  const size_t consumed = next_start_ - window_base_;
  if (consumed != 0 && consumed * 2 >= window_.size()) {
    // The kept tail is no longer than what is dropped, so each segment is
    // moved O(1) times on average.
    window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(consumed));
    window_base_ = next_start_;
  }
  const size_t wanted = std::max(index - window_base_ + 1, window_.size() + kSegmentBatch);
  while (window_.size() < wanted) {
    const std::optional<Segment> segment = segmenter_.next();
    if (!segment) {
      segmenter_done_ = true;
      break;
    }
    window_.push_back(SegmentKey{segment->offset, segment->offset + segment->text.size(), 0, false});
  }
  return index - window_base_ < window_.size();
}

template <class KeyKind>
KeywordExtractor<KeyKind> KeywordProcessor<KeyKind>::extract_keywords(std::string_view text) const {
  return KeywordExtractor<KeyKind>(*this, text);
}

}  // namespace engine
}  // namespace libloom

#endif  // LIBLOOM_SHARED_KEYWORD_EXTRACTOR_H_
