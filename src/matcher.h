// Matcher is the matching engine as the Python module sees it: the keywords
// of one set of options (a case mode, exact or case-folded, and a
// normalization) behind one interface. It is a tagged union of the
// KeywordIndex instantiations of the key kinds (EachKeyKind), not a class
// hierarchy: each call goes to the index it holds, with no dispatch inside
// the engine.
//
//   Matcher matcher(MatchOptions{.case_sensitive = false});
//   matcher.add("New York", 7);                     // the caller's id
//   matcher.for_each_match(text, [](const KeywordMatch& m) { ... });
//   std::string replaced = matcher.replace_keywords(text, name_of);
//
// Every search finds every occurrence, nested and overlapping ones
// included, ordered by start and then end, in time linear in the text plus
// the matches; the longest variants keep the leftmost-longest,
// non-overlapping ones (engine/longest_matches.h). A search calls its
// checkpoint before every kCheckpointBytes of text; an exception from it
// stops the search, and the matcher is never changed by one.
//
// A matcher's key kind follows from its MatchOptions, here alone
// (with_key_kind): the constructor, open() and save() dispatch on it, so
// nothing above the matcher names a key kind.
//
// add() needs exclusive access; any number of threads may search one
// matcher at once while nobody adds (see KeywordIndex). The matcher copies
// what it keeps: keyword strings need not outlive it.
#ifndef LIBLOOM_MATCHER_H_
#define LIBLOOM_MATCHER_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "case_insensitive/folded_key.h"
#include "case_sensitive/exact_key.h"
#include "engine/function_ref.h"
#include "engine/keyword_index.h"
#include "engine/keyword_rules.h"
#include "engine/longest_matches.h"
#include "engine/match_options.h"
#include "engine/saved/reader.h"
#include "engine/saved/writer.h"
#include "engine/text_scan.h"
#include "normalized/normalized_key.h"

namespace libloom {

using engine::kCheckpointBytes;

namespace engine {
// Instantiated once each, in src/matcher.cc.
extern template class SegmentTrie<case_sensitive::ExactKey>;
extern template class KeywordIndex<case_sensitive::ExactKey>;
extern template class SegmentTrie<case_insensitive::FoldedKey>;
extern template class KeywordIndex<case_insensitive::FoldedKey>;
extern template class SegmentTrie<normalized::CanonicalKey>;
extern template class KeywordIndex<normalized::CanonicalKey>;
extern template class SegmentTrie<normalized::CompatibilityKey>;
extern template class KeywordIndex<normalized::CompatibilityKey>;
extern template class SegmentTrie<normalized::CanonicalCaselessKey>;
extern template class KeywordIndex<normalized::CanonicalCaselessKey>;
extern template class SegmentTrie<normalized::CompatibilityCaselessKey>;
extern template class KeywordIndex<normalized::CompatibilityCaselessKey>;
}  // namespace engine

// A variant of Holder<KeyKind> over every key kind a matcher may hold, the
// default options' first.
template <template <class> class Holder>
using EachKeyKind =
    std::variant<Holder<case_insensitive::FoldedKey>, Holder<case_sensitive::ExactKey>,
                 Holder<normalized::CanonicalKey>, Holder<normalized::CompatibilityKey>,
                 Holder<normalized::CanonicalCaselessKey>,
                 Holder<normalized::CompatibilityCaselessKey>>;

class Matcher {
  using MatchSink = engine::FunctionRef<void(const KeywordMatch&)>;
  using CheckpointRef = engine::FunctionRef<void()>;

  // The one choice of a key kind from the options: calls
  // f(std::type_identity<KeyKind>()) with it. (First, since members below
  // deduce their types from it.)
  template <class F>
  static decltype(auto) with_key_kind(const MatchOptions& options, F&& f) {
    using engine::Normalization;
    if (options.case_sensitive) {
      if (options.normalize == Normalization::kNFC)
        return f(std::type_identity<normalized::CanonicalKey>());
      if (options.normalize == Normalization::kNFKC)
        return f(std::type_identity<normalized::CompatibilityKey>());
      return f(std::type_identity<case_sensitive::ExactKey>());
    }
    if (options.normalize == Normalization::kNFC)
      return f(std::type_identity<normalized::CanonicalCaselessKey>());
    if (options.normalize == Normalization::kNFKC)
      return f(std::type_identity<normalized::CompatibilityCaselessKey>());
    return f(std::type_identity<case_insensitive::FoldedKey>());
  }

 public:
  explicit Matcher(const MatchOptions& options) : options_(options) {
    with_key_kind(options_, [&](auto kind) {
      index_.template emplace<engine::KeywordIndex<typename decltype(kind)::type>>(options_);
    });
  }
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;

  const MatchOptions& options() const { return options_; }

  // Adds the keyword, which must be valid (is_valid_keyword), with the
  // caller's id (any value but kNoKeyword); the id given last for a keyword
  // wins. See KeywordIndex::add. Calls checkpoint() now and then on a long
  // keyword; what it throws leaves every keyword as it was. Returns the id
  // that find() gave for the keyword before (its previous addition's), or
  // kNoKeyword.
  template <class Checkpoint>
  KeywordId add(std::string_view keyword, KeywordId id, Checkpoint&& checkpoint) {
    return std::visit([&](auto& index) { return index.add(keyword, id, checkpoint); }, index_);
  }
  KeywordId add(std::string_view keyword, KeywordId id) {
    return add(keyword, id, [] {});
  }

  // Removes the keyword equal to `keyword` in this case mode and returns
  // the id that find() gave for it, or nothing if none is held (an invalid
  // keyword never is). Needs exclusive access, as add(); a loaded
  // automaton is copied first, never written through. Calls checkpoint()
  // now and then on a long keyword; what it throws removes nothing. See
  // KeywordIndex::remove for what it costs and when searches relink.
  template <class Checkpoint>
  std::optional<KeywordId> remove(std::string_view keyword, Checkpoint&& checkpoint) {
    return std::visit([&](auto& index) { return index.remove(keyword, checkpoint); }, index_);
  }
  std::optional<KeywordId> remove(std::string_view keyword) {
    return remove(keyword, [] {});
  }

  // The number of distinct keywords held (those find() answers for).
  size_t keyword_count() const {
    return std::visit([](const auto& index) { return index.keyword_count(); }, index_);
  }

  // The bytes the automaton holds, the arrays it views in a loaded file
  // included.
  size_t memory_bytes() const {
    return std::visit([](const auto& index) { return index.memory_bytes(); }, index_);
  }

  // Forgets every keyword: the matcher is as a new one of its options.
  // Needs exclusive access, as add().
  void clear() {
    with_key_kind(options_, [&](auto kind) {
      index_.template emplace<engine::KeywordIndex<typename decltype(kind)::type>>(options_);
    });
  }

  // The id of the keyword equal to `keyword` in this case mode, or nothing;
  // calls checkpoint() now and then on a long keyword. While the automaton
  // is unlinked, a look-up waits for a link that another thread has under
  // way, calling checkpoint() about every millisecond, and throws
  // engine::LinkReentered on the linking thread.
  template <class Checkpoint>
  std::optional<KeywordId> find(std::string_view keyword, Checkpoint&& checkpoint) const {
    return std::visit([&](const auto& index) { return index.find(keyword, checkpoint); }, index_);
  }
  std::optional<KeywordId> find(std::string_view keyword) const {
    return find(keyword, [] {});
  }

  // Calls visit(const KeywordMatch&) for every match in order (by start,
  // then end), and checkpoint() before every kCheckpointBytes of text.
  // (The sink and the checkpoint reach the engine as FunctionRefs: see
  // engine/function_ref.h.)
  template <class Visit, class Checkpoint>
  void for_each_match(std::string_view text, Visit&& visit, Checkpoint&& checkpoint) const {
    const MatchSink sink(visit);
    const CheckpointRef check(checkpoint);
    std::visit([&](const auto& index) { index.scan(text, sink, check); }, index_);
  }
  template <class Visit>
  void for_each_match(std::string_view text, Visit&& visit) const {
    for_each_match(text, visit, [] {});
  }

  // As for_each_match, for a text that is only the start of a longer one
  // whose rest is not known yet (what a stream holds, starting at a word
  // boundary of the whole): visits the matches that start before the
  // offset returned, which are the longer text's there whatever its rest,
  // and no other. The offset is a word boundary of the longer text, from
  // which a search of its rest, as a text of its own, finds every later
  // match (and those at the offset again); it is 0 until the text settles
  // a boundary. See TextScan::run_settled.
  template <class Visit, class Checkpoint>
  size_t for_each_settled_match(std::string_view text, Visit&& visit,
                                Checkpoint&& checkpoint) const {
    const MatchSink sink(visit);
    const CheckpointRef check(checkpoint);
    return std::visit([&](const auto& index) { return index.scan_settled(text, sink, check); },
                      index_);
  }

  // As for_each_match, for the leftmost-longest matches only.
  template <class Visit, class Checkpoint>
  void for_each_longest_match(std::string_view text, Visit&& visit, Checkpoint&& checkpoint) const {
    engine::LongestMatches<Visit> longest(visit);
    for_each_match(text, longest, checkpoint);
    longest.finish();
  }

  // The text with its leftmost-longest matches replaced by name_of(id) (a
  // std::string_view), everything else copied unchanged.
  template <class NameOf, class Checkpoint>
  std::string replace_keywords(std::string_view text, NameOf&& name_of,
                               Checkpoint&& checkpoint) const {
    return engine::replace_matches(
        text, name_of, [&](auto& sink) { for_each_longest_match(text, sink, checkpoint); });
  }
  template <class NameOf>
  std::string replace_keywords(std::string_view text, NameOf&& name_of) const {
    return replace_keywords(text, name_of, [] {});
  }

  // Searches many texts one after another with the working memory of one
  // scan, which for short texts (rows of a column) saves an allocation or
  // more per text. Made after link(); valid while nothing is added. One
  // per thread.
  class Scanner {
   public:
    explicit Scanner(const Matcher& matcher) {
      std::visit([&](const auto& index) { scan_ = index.reusable_scan(); }, matcher.index_);
    }

    // As Matcher's members of the same names.
    template <class Visit, class Checkpoint>
    void for_each_match(std::string_view text, Visit&& visit, Checkpoint&& checkpoint) {
      const MatchSink sink(visit);
      const CheckpointRef check(checkpoint);
      std::visit([&](auto& scan) { scan->run(text, sink, check); }, scan_);
    }
    template <class Visit, class Checkpoint>
    void for_each_longest_match(std::string_view text, Visit&& visit, Checkpoint&& checkpoint) {
      engine::LongestMatches<Visit> longest(visit);
      for_each_match(text, longest, checkpoint);
      longest.finish();
    }

   private:
    template <class KeyKind>
    using ScanOf = std::unique_ptr<engine::TextScan<KeyKind>>;
    EachKeyKind<ScanOf> scan_;
  };

  // Whether the next search will first link the automaton, which costs time
  // in proportion to all the keywords (see KeywordIndex): a caller may do
  // it apart with link(checkpoint), which calls checkpoint() every few
  // milliseconds and is safe while other threads search.
  bool needs_link() const {
    return std::visit([](const auto& index) { return index.needs_link(); }, index_);
  }
  template <class Checkpoint>
  void link(Checkpoint&& checkpoint) const {
    std::visit([&](const auto& index) { index.link(checkpoint); }, index_);
  }

  // Saving and loading. link_all folds the keywords added since the last
  // link into the automaton and links it (exclusive access, as add), and
  // fold_all only folds them, leaving the link to link(); save() then
  // writes the linked automaton.
  template <class Checkpoint>
  void link_all(Checkpoint&& checkpoint) {
    std::visit([&](auto& index) { index.link_all(checkpoint); }, index_);
  }
  void fold_all() {
    std::visit([](auto& index) { index.fold_all(); }, index_);
  }
  bool holds_recent() const {
    return std::visit([](const auto& index) { return index.holds_recent(); }, index_);
  }

  // Writes the saved file (docs/FILE_FORMAT.md) of the linked automaton,
  // which must hold every keyword (holds_recent() false), with the keyword
  // records beside it; `keywords` counts the accepted ones. Throws what the
  // sink throws.
  void save(engine::saved::ByteSink& sink, const engine::KeywordRecords& records,
            uint64_t keywords) const {
    std::visit(
        [&](const auto& index) {
          engine::saved::write(sink, options_, index.main_trie(), records, keywords);
        },
        index_);
  }

  // A saved file that open() read and checked, not yet adopted: its
  // options and its keyword records (image().chunks, image().counts),
  // viewing the file's bytes. Movable.
  class Opened {
   public:
    const MatchOptions& options() const { return image_.options; }
    const engine::saved::SavedImage& image() const { return image_; }

   private:
    friend class Matcher;
    engine::saved::SavedImage image_;
    EachKeyKind<engine::SegmentTrie> trie_;
  };

  // Reads a saved file as input from outside and checks all of it (its
  // header, then, if `required` is given, that it holds those options, then
  // its trie in its options' key kind, the keyword records and the
  // checksum: engine/saved/reader.h and trie_check.h). The bytes must be
  // 64-byte aligned and outlive whatever adopts the file. Needs nothing of
  // Python. Calls between_steps() between the reading and the trie's check,
  // the two long steps (a caller without the interpreter lock runs signal
  // handlers there); what it throws leaves open(). Throws std::bad_alloc.
  static std::variant<Opened, engine::saved::Error> open(
      std::span<const std::byte> file, const std::optional<MatchOptions>& required = std::nullopt,
      const std::function<void()>& between_steps = {});

  // Makes an opened file's trie the automaton of this matcher, which must
  // hold nothing yet and have the file's options.
  void adopt(Opened&& opened);

 private:
  MatchOptions options_;
  EachKeyKind<engine::KeywordIndex> index_;
};

}  // namespace libloom

#endif  // LIBLOOM_MATCHER_H_
