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
// extractor holds only the segments a walk has read ahead and the matches of
// one start.
//
// Each segment is cut once and keyed (hashed) at most once, however many
// walks reach it. A start that begins no keyword costs a look at its first
// byte (spaces and punctuation marks stop there, unhashed) or a hash and one
// word of the start filter, and no probe of the trie; a trie without keywords
// costs nothing.
//
// A long search can be interrupted: set_checkpoint makes the extractor call a
// function each time the segments it cuts have advanced a given number of
// bytes; an exception thrown there leaves next() and ends the search.
//
// It holds views into the text and the trie: both must outlive it, and the
// trie must not change while it exists. Not copyable. Cheap to move.
#ifndef LIBLOOM_SHARED_KEYWORD_EXTRACTOR_H_
#define LIBLOOM_SHARED_KEYWORD_EXTRACTOR_H_

#include <cstddef>
#include <cstdint>
#include <memory>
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

  // Call before the first next(): calls checkpoint(context) when it reaches
  // the first start segment at or after byte `interval` (> 0), and again at
  // each one `interval` or more bytes after the one of the previous call; so
  // about once per `interval` bytes of text. In between it may read ahead as
  // far as one walk goes (at most the longest keyword) and cut a segment
  // longer than the interval whole. Whatever checkpoint throws leaves next(),
  // and the extractor must not be used after that.
  void set_checkpoint(size_t interval, void (*checkpoint)(void*), void* context) {
    checkpoint_interval_ = interval;
    checkpoint_ = checkpoint;
    checkpoint_context_ = context;
    checkpoint_at_ = interval;
  }

  // Returns the next match, or nothing once the text is exhausted (and ever after).
  std::optional<KeywordMatch> next() {
    if (pending_head_ == pending_.size()) {
      pending_.clear();
      pending_head_ = 0;
      if (!find_next_matches()) return std::nullopt;
    }
    return pending_[pending_head_++];
  }

 private:
  // A segment of the text with its key's hash, worked out when first needed.
  struct KeyedSegment {
    size_t start;
    size_t end;
    SegmentHash hash;  // KeyKind::hash_of the segment, once hashed is set
    bool hashed;
  };

  // Takes starts in text order until one begins a match, queues the matches
  // of that start (by ascending end) and returns true; false, queueing
  // nothing, once no start is left.
  bool find_next_matches();

  // Walks from start if the filter and the root let it, queueing its
  // matches; returns whether it walked.
  bool try_start(KeyedSegment& start, WordSegmenter& segmenter) {
    // Most starts end here, at the first byte or at one word of the filter,
    // without a trie probe; spaces and punctuation marks are not even hashed.
    const int lead = KeyKind::text_lead(static_cast<unsigned char>(text_[start.start]));
    if (lead >= 0 && !start_filter_->may_lead(static_cast<unsigned>(lead))) return false;
    const SegmentHash& hash = key_hash(start);
    if (!start_filter_->may_start(hash.low())) return false;
    const Node<KeyKind>* node = root_->child(text_of(start), hash);
    if (node == nullptr) return false;
    walk(start, node, segmenter);
    return true;
  }

  // Queues the matches of the walk from first, whose key leads to node (a
  // child of the root), cutting segments ahead with segmenter.
  void walk(const KeyedSegment& first, const Node<KeyKind>* node, WordSegmenter& segmenter);

  // Cuts the next segment of the text with segmenter; false at the end of
  // the text.
  static bool cut(WordSegmenter& segmenter, KeyedSegment& segment) {
    const std::optional<Segment> next = segmenter.next();
    if (!next) return false;
    segment = KeyedSegment{next->offset, next->offset + next->text.size(), {}, false};
    return true;
  }

  // Calls the checkpoint for a segment at `offset`, the next one due an
  // interval later.
  [[gnu::noinline, gnu::cold]] void pass_checkpoint(size_t offset) {
    checkpoint_at_ = offset + checkpoint_interval_;
    checkpoint_(checkpoint_context_);
  }

  // The segment's hash, worked out once: a walk that reads a segment ahead of
  // its turn as a start leaves it in the lookahead with its hash.
  const SegmentHash& key_hash(KeyedSegment& segment) const {
    if (!segment.hashed) {
      segment.hash = KeyKind::hash_at(text_, segment.start, segment.end - segment.start);
      segment.hashed = true;
    }
    return segment.hash;
  }

  // Appends segment to the lookahead, growing it when full.
  void push_lookahead(const KeyedSegment& segment) {
    if (lookahead_tail_ - lookahead_head_ == lookahead_mask_ + 1 || lookahead_ == nullptr) grow_lookahead();
    lookahead_[lookahead_tail_++ & lookahead_mask_] = segment;
  }
  void grow_lookahead();

  std::string_view text_of(const KeyedSegment& segment) const {
    return std::string_view(text_.data() + segment.start, segment.end - segment.start);
  }

  const Node<KeyKind>* root_;
  const StartFilter* start_filter_;
  std::string_view text_;
  WordSegmenter segmenter_;
  // Segments that walks have cut ahead of the next start, in text order: a
  // ring of lookahead_mask_ + 1 (a power of two) entries, from lookahead_head_
  // up to lookahead_tail_ (both counted without wrapping). Empty most of the
  // time; as long as the longest walk at most.
  std::unique_ptr<KeyedSegment[]> lookahead_;
  size_t lookahead_mask_ = 0;
  size_t lookahead_head_ = 0;
  size_t lookahead_tail_ = 0;
  // First-in first-out: matches at pending_head_ and after are yet to be
  // handed out. Only refilled once drained, so it never shifts entries.
  std::vector<KeywordMatch> pending_;
  size_t pending_head_ = 0;
  // The offset from which a cut segment passes a checkpoint (never, until
  // set_checkpoint).
  size_t checkpoint_at_ = SIZE_MAX;
  size_t checkpoint_interval_ = 0;
  void (*checkpoint_)(void*) = nullptr;
  void* checkpoint_context_ = nullptr;
};

template <class KeyKind>
bool KeywordExtractor<KeyKind>::find_next_matches() {
  // A trie without keywords costs nothing, not even segmentation.
  if (root_->children.empty()) return false;
  // A local copy of the segmenter: in the tight loop below its state stays in
  // registers instead of going through memory on every segment.
  WordSegmenter segmenter = segmenter_;
  bool found = false;
  bool text_left = true;
  while (!found && text_left) {
    // Segments a walk cut ahead come first, in order.
    while (!found && lookahead_head_ != lookahead_tail_) {
      KeyedSegment start = lookahead_[lookahead_head_++ & lookahead_mask_];
      found = try_start(start, segmenter) && !pending_.empty();
    }
    // Then the tight loop, cutting as it goes, until a walk (which may leave
    // segments in the lookahead), a checkpoint or the end of the text. The
    // checkpoint is called out of the loop, so that the loop keeps its
    // registers.
    const size_t checkpoint_at = checkpoint_at_;
    KeyedSegment start{};
    while (!found) {
      if (!cut(segmenter, start)) {
        text_left = false;
        break;
      }
      if (start.start >= checkpoint_at) break;
      if (try_start(start, segmenter)) {
        found = !pending_.empty();
        break;
      }
    }
    if (!found && text_left && start.start >= checkpoint_at) {
      pass_checkpoint(start.start);
      found = try_start(start, segmenter) && !pending_.empty();
    }
  }
  segmenter_ = segmenter;
  return found;
}

template <class KeyKind>
void KeywordExtractor<KeyKind>::walk(const KeyedSegment& first, const Node<KeyKind>* node,
                                     WordSegmenter& segmenter) {
  size_t end = first.end;
  size_t ahead = lookahead_head_;  // the next segment's place in the lookahead
  for (;;) {
    if (node->ends_keyword()) {
      // Whoever takes the match reads its clean name (the Python layer keeps
      // its str beside it); start loading it now, well before that.
      __builtin_prefetch(node->clean_name_data);
      pending_.push_back(KeywordMatch{node->clean_name(), first.start, end});
    }
    // A childless node ends the walk without looking at the next segment.
    if (node->children.empty()) return;
    // The map is likely out of cache: let it load while the next segment is
    // cut and hashed.
    node->children.prefetch();
    if (ahead == lookahead_tail_) {
      KeyedSegment cut_ahead;
      if (!cut(segmenter, cut_ahead)) return;
      push_lookahead(cut_ahead);
    }
    KeyedSegment& next = lookahead_[ahead++ & lookahead_mask_];
    node = node->child(text_of(next), key_hash(next));
    if (node == nullptr) return;
    end = next.end;
  }
}

template <class KeyKind>
void KeywordExtractor<KeyKind>::grow_lookahead() {
  const size_t capacity = lookahead_ == nullptr ? 16 : 2 * (lookahead_mask_ + 1);
  auto grown = std::make_unique_for_overwrite<KeyedSegment[]>(capacity);
  // Entries keep their counters (a walk holds one), only the mask changes.
  for (size_t i = lookahead_head_; i != lookahead_tail_; ++i) {
    grown[i & (capacity - 1)] = lookahead_[i & lookahead_mask_];
  }
  lookahead_ = std::move(grown);
  lookahead_mask_ = capacity - 1;
}

template <class KeyKind>
KeywordExtractor<KeyKind> KeywordProcessor<KeyKind>::extract_keywords(std::string_view text) const {
  return KeywordExtractor<KeyKind>(*this, text);
}

}  // namespace engine
}  // namespace libloom

#endif  // LIBLOOM_SHARED_KEYWORD_EXTRACTOR_H_
