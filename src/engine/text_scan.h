// TextScan finds every keyword occurrence in a text in one pass over its
// segments, nested and overlapping ones included, and hands them out ordered
// by start and then by end:
//
//   TextScan<ExactKey> scan(main, recent);       // main linked; recent may be null
//   scan.run(text, [](const KeywordMatch& m) { ... }, [] { /* every ~MiB */ });
//
// With the keywords "New" and "New York" the text "New York" gives [0,3) and
// then [0,8); with "ho ho", the text "ho ho ho" gives [0,5) and [3,8).
//
// How: the text is cut into segments once, and an Aho-Corasick automaton
// over segments (a linked SegmentTrie) takes one step per segment: the
// child under the segment, or else down the failure chain until some node
// has that child. Every node on the output chain of the node reached ends a
// keyword at this segment. The recent trie, of the keywords added since the
// automaton was linked is searched alongside by walks from every start (each
// walk is a path of that trie, so at most its depth of them are alive at a
// time).
//
// Cost: the automaton takes at most two probes per segment on average
// (each failure link shortens the match by a segment, and each segment
// lengthens it by at most one), whatever the keywords, so a search is
// linear in the text plus the matches reported; the walks add at most the
// recent trie's depth (bounded by its owner) per segment. Nodes whose
// keyword was removed since the link stay on output chains and are stepped
// over: at most one per depth on a chain, and their owner relinks before
// one deeper than it bounds the walks to is removed (keyword_index.h). A segment that
// starts nothing at the root costs a look at its first byte (spaces and
// punctuation marks stop there, unhashed) or a hash and one word of the
// start filter. Nothing is allocated per segment or per match beyond the
// queue of matches not yet in order (below).
//
// Order: the automaton finds matches by their end; the caller wants them by
// start. After each segment j, no match found later can start before
// j + 1 - depth(current node) (its first segments would be a longer suffix
// of the text than the current node), nor before the oldest live walk. So
// matches wait in per-start lists until that frontier passes their start,
// and leave in start order; matches of one start are found in end order.
// Where the automaton and the recent trie report the same span (a keyword
// added again since the link), the recent trie's, newer, wins.
//
// Rules: the text is cut by the main trie's SegmentRules (the recent trie's
// are the same). A run of white-space segments under WhiteSpaceRuns is one
// segment with the key of a single space, and takes the single space's path:
// no hash, no lookup, the space child next to its parent.
//
// Holds views of the tries and the text: they must outlive the scan and stay
// unchanged during run(). Reusable: run() may be called again with another
// text. Not thread safe; one scan per thread.
#ifndef LIBLOOM_ENGINE_TEXT_SCAN_H_
#define LIBLOOM_ENGINE_TEXT_SCAN_H_

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/always_inline.h"
#include "engine/byte_hash.h"
#include "engine/edge_table.h"
#include "engine/keyword_match.h"
#include "engine/segment_rules.h"
#include "engine/segment_trie.h"
#include "engine/segmenter.h"
#include "engine/white_space_runs.h"

namespace libloom::engine {

// A search calls its checkpoint at least once every this many bytes of text.
inline constexpr size_t kCheckpointBytes = size_t{64} << 10;

template <class KeyKind>
class TextScan {
 public:
  using Trie = SegmentTrie<KeyKind>;

  // `main` must be linked; `recent`, if not null, is walked from every start.
  TextScan(const Trie& main, const Trie* recent)
      : main_(main),
        recent_(recent != nullptr && !recent->empty() ? recent : nullptr),
        run_hash_(KeyKind::hash_of(kWhiteSpaceRunKey)) {}
  TextScan(const TextScan&) = delete;
  TextScan& operator=(const TextScan&) = delete;

  // Calls sink(const KeywordMatch&) for every match of text in order, and
  // checkpoint() before every kCheckpointBytes of text; an exception from
  // either ends the scan.
  template <class Sink, class Checkpoint>
  void run(std::string_view text, Sink&& sink, Checkpoint&& checkpoint) {
    probes_ = 0;
    stepped_over_ = 0;
    if (main_.empty() && recent_ == nullptr) return;  // no keywords: not even segmented
    start(text);
    Automaton automaton{main_, text};
    scan_segments(automaton, [](auto segments) { return segments; }, sink, checkpoint);
    if (waiting_ != 0) flush_through(SIZE_MAX - 1, sink);
    probes_ = automaton.probes + stepped_over_;
  }

  // As run(), for a text that is only the start of a longer one, whose rest
  // is not known yet (what a stream holds): calls sink for every match that
  // starts before the offset returned, in order, and for no other. Those
  // are exactly the longer text's matches that start there, whatever the
  // rest, and every later match of the longer text starts at or after it, a
  // segment boundary of the longer text: a scan of the longer text from
  // there on (as a text of its own) finds them, and those at the returned
  // offset again. The text must start at a boundary of the longer text.
  //
  // How: only the segments that end at or before settled_boundary_limit(text)
  // are read, which the longer text cuts alike (segmenter.h), and a match
  // may start before the frontier after the last of them only if it ends
  // there or before (see "Order" in the header). Returns 0, reading
  // nothing, while the text settles no boundary. Under WhiteSpaceRuns a run
  // read in full is one of the longer text too: whether a segment that
  // starts at a settled boundary is white space is settled (its first
  // characters are, and a White_Space character ends a segment, or goes on
  // into the next character, alike in both texts).
  template <class Sink, class Checkpoint>
  size_t run_settled(std::string_view text, Sink&& sink, Checkpoint&& checkpoint) {
    probes_ = 0;
    stepped_over_ = 0;
    const size_t limit = settled_boundary_limit(text);
    if (limit == 0) return 0;
    start(text);
    Automaton automaton{main_, text};
    size_t stop = text.size();
    // The loops hand out a match once the frontier reaches its start, and
    // the last frontier may be that start still: the matches are kept until
    // it is known, and those from it on left to the next scan.
    settled_.clear();
    const auto keep = [this](const KeywordMatch& match) { settled_.push_back(match); };
    const size_t read = scan_segments(
        automaton, [&](auto segments) { return SegmentsUpTo(segments, limit, &stop); }, keep,
        checkpoint);
    if (waiting_ != 0) flush_through(SIZE_MAX - 1, keep);
    probes_ = automaton.probes + stepped_over_;
    const size_t frontier = frontier_after(read, automaton);
    const size_t settled = frontier == read ? stop : window_[frontier & mask_].offset;
    for (const KeywordMatch& match : settled_) {
      if (match.start >= settled) break;  // in start order
      sink(match);
    }
    return settled;
  }

  // The edges looked up, failure links followed and removed keywords'
  // nodes stepped over by the last run: the work the linear bound is
  // about, for tests.
  size_t probes() const { return probes_; }

 private:
  using Edges = EdgeTable<KeyKind>;
  static constexpr unsigned kFlagBits = Edges::kFlagBits;
  static constexpr uint32_t kNone = UINT32_MAX;

  // One segment of the window the scan keeps: where it starts, and the
  // matches that start there and wait for their turn.
  struct Slot {
    size_t offset;
    uint32_t head;  // into pool_, or kNone
    uint32_t tail;
  };
  struct Waiting {
    KeywordMatch match;
    uint32_t next;  // the next match of the same start, or kNone
  };
  // A live walk of the recent trie: where it started, and the node it reached.
  struct Walk {
    size_t start;  // segment index
    uint32_t node;
  };
  // A match found at the current segment: its start segment and keyword.
  struct Found {
    size_t start;
    KeywordId keyword;
  };

  // A segment, with its key's hash once worked out.
  struct Cut {
    size_t offset;
    std::string_view piece;
    SegmentHash hash;
    bool hashed;
    // A single space, or a run of white space keyed as one: it needs no
    // lookup (see SegmentTrie::link).
    bool space;
    int8_t starts;  // -1 unknown; else whether the root filter lets it through

    // The next segment of a WordSegmenter, or of WhiteSpaceRuns (which say
    // whether it is a run), either perhaps cut short (SegmentsUpTo). A
    // run's key is a single space's, hashed once per scan (run_hash): a
    // short key, decided by its hash alone, so the run's own bytes in piece
    // are never compared.
    template <class Segments>
    LIBLOOM_ALWAYS_INLINE bool next(Segments& segments, const SegmentHash& run_hash) {
      const std::optional<Segment> segment = segments.next();
      if (!segment) return false;
      offset = segment->offset;
      piece = segment->text;
      if constexpr (requires { segments.run(); }) {
        space = segments.run();
        hashed = space;
        if (space) hash = run_hash;
      } else {
        hashed = false;
        space = piece.size() == 1 && piece[0] == ' ';
      }
      starts = -1;
      return true;
    }
    LIBLOOM_ALWAYS_INLINE EdgeKey key(std::string_view text) {
      if (!hashed) {
        hash = KeyKind::hash_at(text, offset, piece.size());
        hashed = true;
      }
      return EdgeKey::of(piece, hash);
    }
  };

  // Whether a trie's start filter lets the segment through: by its first
  // byte, then by one word of the filter (hashing the segment).
  static LIBLOOM_ALWAYS_INLINE bool passes(const StartFilter& filter, Cut& cut,
                                           std::string_view text) {
    const int lead = KeyKind::text_lead(
        static_cast<unsigned char>(cut.space ? kWhiteSpaceRunKey[0] : cut.piece[0]));
    return (lead < 0 || filter.may_lead(static_cast<unsigned>(lead))) &&
           filter.may_start(static_cast<uint32_t>(cut.key(text).hash >> 32));
  }

  // The automaton over one text: its state (a node and that node's flags)
  // and how it steps.
  struct Automaton {
    const Trie& trie;
    std::string_view text;
    const Edges& edges = trie.edges();
    const StartFilter& filter = trie.start_filter();
    const uint32_t root_flags = trie.root_flags();
    uint32_t state = 0;
    uint32_t flags = root_flags;  // the state's Edges::kNodeFlags
    size_t probes = 0;

    // Whether a segment may start a keyword, by the root filter. Most
    // segments stop at their first byte or at one word of the filter:
    // spaces and punctuation marks are not even hashed.
    LIBLOOM_ALWAYS_INLINE bool may_start(Cut& cut) {
      if (cut.starts < 0) {
        cut.starts = !cut.space && (root_flags & Edges::kHasChildren) && passes(filter, cut, text);
      }
      return cut.starts;
    }

    // The root's child field under the segment, or 0.
    LIBLOOM_ALWAYS_INLINE uint32_t root_child(Cut& cut) {
      if (cut.space)
        return (root_flags & Edges::kSpaceChild) ? (1 << kFlagBits) | trie.node(1).flags() : 0;
      if (!may_start(cut)) return 0;
      ++probes;
      return edges.find(0, cut.key(text));
    }

    // One step along the segment: the child, or down the failure chain
    // until a node has that child, or the root.
    LIBLOOM_ALWAYS_INLINE void step(Cut& cut) {
      for (;;) {
        if (state == 0) {
          if (const uint32_t child = root_child(cut)) {
            state = child >> kFlagBits;
            flags = child;
          }
          return;
        }
        if (cut.space) {
          if (flags & Edges::kSpaceChild) {
            ++state;
            flags = trie.node(state).flags();
            return;
          }
        } else if (flags & Edges::kHasChildren) {
          ++probes;
          if (const uint32_t child = edges.find(state, cut.key(text))) {
            state = child >> kFlagBits;
            flags = child;
            return;
          }
        }
        if (flags & Edges::kFailsToRoot) {
          state = 0;
          flags = root_flags;
          continue;
        }
        ++probes;
        const uint32_t fail = trie.node(state).fail;
        state = fail >> kFlagBits;
        flags = fail;
      }
    }
  };

  // The segments of a text up to the first that ends past `limit`, where
  // they stop for good, noting in *stop where that segment starts (left as
  // it was if the text runs out first). For run_settled, whose loops are
  // instantiated apart: run()'s read the segments themselves.
  template <class Segments>
  class SegmentsUpTo {
   public:
    SegmentsUpTo(Segments segments, size_t limit, size_t* stop)
        : segments_(segments), limit_(limit), stop_(stop) {}

    LIBLOOM_ALWAYS_INLINE std::optional<Segment> next() {
      std::optional<Segment> segment = segments_.next();
      if (segment && segment->offset + segment->text.size() > limit_) [[unlikely]] {
        if (limit_ != 0) *stop_ = segment->offset;
        limit_ = 0;  // and nothing ever after
        return std::nullopt;
      }
      return segment;
    }
    bool run() const
      requires requires(const Segments& s) { s.run(); }
    {
      return segments_.run();
    }

   private:
    Segments segments_;
    size_t limit_;
    size_t* stop_;
  };

  // Cuts the automaton's text by the main trie's rules, hands the segments
  // through shape(segments) (the segments themselves, or SegmentsUpTo) to
  // the loop that fits and returns the number of segments it read.
  template <class Shape, class Sink, class Checkpoint>
  size_t scan_segments(Automaton& automaton, Shape&& shape, Sink& sink, Checkpoint& checkpoint) {
    const SegmentRules& rules = main_.rules();
    if (!rules.white_space_runs()) {
      const auto segments = shape(rules.segmenter(automaton.text));
      return recent_ == nullptr ? scan_linked(automaton, segments, sink, checkpoint)
                                : scan_with_recent(automaton, segments, sink, checkpoint);
    }
    const auto segments = shape(rules.white_space_runs_of(automaton.text));
    return recent_ == nullptr ? scan_linked(automaton, segments, sink, checkpoint)
                              : scan_with_recent(automaton, segments, sink, checkpoint);
  }

  // The two loops, over the segments of a WordSegmenter or of WhiteSpaceRuns
  // (cut short or not); each returns how many segments it read.
  template <class Segments, class Sink, class Checkpoint>
  size_t scan_linked(Automaton& automaton, const Segments& segments, Sink& sink,
                     Checkpoint& checkpoint);
  template <class Segments, class Sink, class Checkpoint>
  size_t scan_with_recent(Automaton& automaton, const Segments& segments, Sink& sink,
                          Checkpoint& checkpoint);

  // The frontier after `read` segments: no match found after them can start
  // at a segment before it, by the automaton's node (its path is the
  // longest suffix of the text that a keyword may go on from) and the
  // oldest live walk of the recent trie. See "Order" in the header.
  size_t frontier_after(size_t read, const Automaton& automaton) const {
    size_t frontier = automaton.state == 0 ? read : read - main_.node(automaton.state).depth();
    if (!walks_.empty()) frontier = std::min(frontier, walks_.front().start);
    return frontier;
  }

  // Queues the matches ending at the automaton's node after segment j,
  // which ends at byte `end`, and hands out those whose turn has come.
  template <class Sink>
  LIBLOOM_ALWAYS_INLINE void emit(const Automaton& automaton, size_t j, size_t end, Sink& sink) {
    // The walk of scan_with_recent's matches at a node, written out again:
    // through a shared visitor, the linked scan ran 5% slower in exact mode.
    const auto& node = main_.node(automaton.state);
    const size_t frontier = j + 1 - node.depth();
    if (node.keyword != kNoKeyword) {
      offer(frontier, KeywordMatch{node.keyword, window_[frontier & mask_].offset, end}, frontier,
            sink);
    }
    for (uint32_t at = node.output; at != Trie::kNoNode;) {
      const auto& out = main_.node(at);
      // A keyword removed since the link leaves its node on output chains.
      if (out.keyword != kNoKeyword) [[likely]] {
        const size_t from = j + 1 - out.depth();
        offer(from, KeywordMatch{out.keyword, window_[from & mask_].offset, end}, frontier, sink);
      } else {
        ++stepped_over_;
      }
      at = out.output;
    }
    if (waiting_ != 0) flush_through(frontier, sink);
  }

  // The checkpoint, before every kCheckpointBytes of text; a text shorter
  // than that (every sentence) never calls it.
  template <class Checkpoint>
  LIBLOOM_ALWAYS_INLINE void maybe_checkpoint(size_t offset, size_t& next, Checkpoint& checkpoint) {
    if (offset >= next) {
      checkpoint();
      next = offset + kCheckpointBytes;
    }
  }

  // Sizes the window for this text: the deepest keyword, or the text's
  // length if shorter, plus room for the segment being read.
  void start(std::string_view text) {
    size_t depth = main_.max_depth();
    if (recent_ != nullptr) depth = std::max<size_t>(depth, recent_->max_depth());
    const size_t capacity = std::bit_ceil(std::min(depth, text.size()) + 2);
    if (window_.size() < capacity) window_.resize(capacity);
    mask_ = capacity - 1;
    pool_.clear();
    waiting_ = 0;
    emit_from_ = 0;
    walks_.clear();
  }

  // Queues a match of start segment `start`, or hands it out at once when
  // nothing waits and no match found later can come before it.
  // (Always inlined, as emit() is: the compiler stopped inlining them into
  // the loops once these became templates over their segments, which cost
  // the folded scans 3 to 5% of their instructions.)
  template <class Sink>
  LIBLOOM_ALWAYS_INLINE void offer(size_t start, const KeywordMatch& match, size_t frontier,
                                   Sink& sink) {
    if (waiting_ == 0) {
      if (start <= frontier) {
        sink(match);
        return;
      }
      emit_from_ = frontier;  // nothing waits before it
    }
    const auto at = static_cast<uint32_t>(pool_.size());
    pool_.push_back(Waiting{match, kNone});
    Slot& slot = window_[start & mask_];
    if (slot.head == kNone) {
      slot.head = at;
    } else {
      pool_[slot.tail].next = at;
    }
    slot.tail = at;
    ++waiting_;
  }

  // Hands out the waiting matches that start at or before segment `last`.
  template <class Sink>
  void flush_through(size_t last, Sink& sink) {
    for (size_t i = emit_from_; waiting_ != 0 && i <= last; ++i) {
      Slot& slot = window_[i & mask_];
      for (uint32_t at = slot.head; at != kNone; at = pool_[at].next) {
        sink(pool_[at].match);
        --waiting_;
      }
      slot.head = slot.tail = kNone;
    }
    if (waiting_ == 0) pool_.clear();
    emit_from_ = last;
  }

  const Trie& main_;
  const Trie* recent_;
  std::vector<Slot> window_;  // a ring over segment indices, mask_ + 1 long
  size_t mask_ = 0;
  std::vector<Waiting> pool_;
  size_t waiting_ = 0;
  size_t emit_from_ = 0;  // no match waits before this segment
  std::vector<Walk> walks_;
  std::vector<Found> found_main_;
  std::vector<Found> found_recent_;
  std::vector<KeywordMatch> settled_;  // run_settled's matches, until the frontier is known
  size_t probes_ = 0;
  size_t stepped_over_ = 0;  // in this run
  SegmentHash run_hash_;     // the key of a white-space run
};

template <class KeyKind>
template <class Segments, class Sink, class Checkpoint>
size_t TextScan<KeyKind>::scan_linked(Automaton& automaton, const Segments& segments, Sink& sink,
                                    Checkpoint& checkpoint) {
  Segments segmenter = segments;  // a local copy: its state stays in registers
  const std::string_view text = automaton.text;
  const Edges& edges = main_.edges();
  const SegmentHash run_hash = run_hash_;
  size_t next_checkpoint = text.size() > kCheckpointBytes ? kCheckpointBytes : SIZE_MAX;
  Cut cut{}, ahead{};
  size_t j = 0;  // cut's index
  for (bool more = cut.next(segmenter, run_hash); more;) {
    if (automaton.state == 0) {
      // At the root, where most segments keep it: a tight loop until one
      // leads into the trie. Nothing waits here (matches are handed out as
      // the root is reached again).
      uint32_t child;
      for (;;) {
        maybe_checkpoint(cut.offset, next_checkpoint, checkpoint);
        if ((child = automaton.root_child(cut)) != 0) break;
        ++j;
        if (!cut.next(segmenter, run_hash)) return j;
      }
      automaton.state = child >> kFlagBits;
      automaton.flags = child;
    } else {
      maybe_checkpoint(cut.offset, next_checkpoint, checkpoint);
      automaton.step(cut);
      if (automaton.state == 0) {
        if (waiting_ != 0) flush_through(j + 1, sink);
        ++j;
        more = cut.next(segmenter, run_hash);
        continue;
      }
    }
    // In the trie after segment j. Its node and, for the next segment, the
    // bucket of its lookup are likely out of cache: start loading both
    // before they are read.
    const uint32_t state = automaton.state, flags = automaton.flags;
    window_[j & mask_] = Slot{cut.offset, kNone, kNone};
    if ((flags & Edges::kEmits) || !(flags & Edges::kFailsToRoot))
      __builtin_prefetch(&main_.node(state));
    more = ahead.next(segmenter, run_hash);
    if (more && !ahead.space && (flags & Edges::kHasChildren))
      edges.prefetch(state, ahead.key(text));
    if (flags & Edges::kEmits) {
      emit(automaton, j, cut.offset + cut.piece.size(), sink);
    } else if (waiting_ != 0) {
      flush_through(j + 1 - main_.node(state).depth(), sink);
    }
    cut = ahead;
    ++j;
  }
  return j;
}

template <class KeyKind>
template <class Segments, class Sink, class Checkpoint>
size_t TextScan<KeyKind>::scan_with_recent(Automaton& automaton, const Segments& segments,
                                           Sink& sink, Checkpoint& checkpoint) {
  Segments segmenter = segments;
  const std::string_view text = automaton.text;
  const Edges& recent_edges = recent_->edges();
  const StartFilter& recent_filter = recent_->start_filter();
  const SegmentHash run_hash = run_hash_;
  size_t next_checkpoint = text.size() > kCheckpointBytes ? kCheckpointBytes : SIZE_MAX;
  Cut cut{};
  size_t j = 0;
  for (; cut.next(segmenter, run_hash); ++j) {
    maybe_checkpoint(cut.offset, next_checkpoint, checkpoint);
    window_[j & mask_] = Slot{cut.offset, kNone, kNone};
    automaton.step(cut);
    found_main_.clear();
    found_recent_.clear();
    if (automaton.flags & Edges::kEmits) {
      const auto& node = main_.node(automaton.state);
      if (node.keyword != kNoKeyword)
        found_main_.push_back(Found{j + 1 - node.depth(), node.keyword});
      for (uint32_t at = node.output; at != Trie::kNoNode;) {
        const auto& out = main_.node(at);
        if (out.keyword != kNoKeyword) [[likely]] {
          found_main_.push_back(Found{j + 1 - out.depth(), out.keyword});
        } else {
          ++stepped_over_;
        }
        at = out.output;
      }
    }

    // The walks of the recent trie, oldest first; then one from here.
    size_t kept = 0;
    automaton.probes += walks_.size();
    for (const Walk& walk : walks_) {
      const uint32_t child = recent_edges.find(walk.node, cut.key(text));
      if (child == 0) continue;
      const uint32_t node = child >> kFlagBits;
      const KeywordId keyword = recent_->node(node).keyword;
      if (keyword != kNoKeyword) found_recent_.push_back(Found{walk.start, keyword});
      if (child & Edges::kHasChildren) walks_[kept++] = Walk{walk.start, node};
    }
    walks_.resize(kept);
    if (passes(recent_filter, cut, text)) {
      ++automaton.probes;
      if (const uint32_t child = recent_edges.find(0, cut.key(text))) {
        const uint32_t node = child >> kFlagBits;
        const KeywordId keyword = recent_->node(node).keyword;
        if (keyword != kNoKeyword) found_recent_.push_back(Found{j, keyword});
        if (child & Edges::kHasChildren) walks_.push_back(Walk{j, node});
      }
    }

    const size_t frontier = frontier_after(j + 1, automaton);
    // Both lists are in start order; merge them, the recent trie winning
    // a tie (the same span: the same keyword, added again).
    const size_t end = cut.offset + cut.piece.size();
    size_t m = 0, d = 0;
    while (m < found_main_.size() || d < found_recent_.size()) {
      Found next;
      if (d == found_recent_.size() ||
          (m < found_main_.size() && found_main_[m].start < found_recent_[d].start)) {
        next = found_main_[m++];
      } else {
        if (m < found_main_.size() && found_main_[m].start == found_recent_[d].start) ++m;
        next = found_recent_[d++];
      }
      offer(next.start, KeywordMatch{next.keyword, window_[next.start & mask_].offset, end},
            frontier, sink);
    }
    if (waiting_ != 0) flush_through(frontier, sink);
  }
  return j;
}

}  // namespace libloom::engine

#endif  // LIBLOOM_ENGINE_TEXT_SCAN_H_
