// Matcher is the matching engine as the Python module sees it: one
// segment trie of the key kind that the case mode selects, exact keys or
// case-folded keys, behind one interface. It is a tagged union, not a class
// hierarchy: each call goes to the trie it holds, with no dispatch inside the
// engine.
//
//   Matcher matcher(/*case_sensitive=*/false);
//   matcher.add_keyword_with_clean_name("New York", "NYC");
//   matcher.for_each_match(text, [](const KeywordMatch& m) { ... });
//   std::string replaced = matcher.replace_keywords(text);
//
// Keywords and clean names are held as views: the strings must outlive the
// matcher and stay unchanged. The trie can be extended at any time between
// searches; adding keywords in batches gives the same trie as adding them at
// once.
//
// Searches only read the matcher: any number of threads may search one
// matcher at once, as long as nobody adds to it meanwhile.
//
// A long search can be stopped. The search members that take a checkpoint
// call checkpoint() (no arguments) at least once every kCheckpointBytes of
// text scanned, and may call it more often (a single segment longer than that
// is scanned whole in between); if checkpoint throws, the search stops and
// the exception propagates. The matcher is never changed by a search.
#ifndef LIBLOOM_MATCHER_H_
#define LIBLOOM_MATCHER_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "case_insensitive/keyword_processor.h"
#include "case_sensitive/keyword_processor.h"
#include "shared/keyword_extractor.h"
#include "shared/keyword_trie.h"
#include "shared/replace.h"

namespace libloom {

// How often a search calls its checkpoint: a slow search (a million keywords,
// about 10 MB/s) scans this much in a few milliseconds, a fast one in well
// under one, and each call costs a few nanoseconds.
inline constexpr size_t kCheckpointBytes = size_t{64} << 10;

// The alternatives of the union, in this order.
struct CaseSensitive {
  case_sensitive::KeywordProcessor trie;
};
struct CaseInsensitive {
  case_insensitive::KeywordProcessor trie;
};

class Matcher {
 public:
  explicit Matcher(bool case_sensitive) {
    if (case_sensitive) trie_.emplace<CaseSensitive>();
  }

  bool case_sensitive() const { return std::holds_alternative<CaseSensitive>(trie_); }

  // Adds the keyword with its clean name (the last clean name given for a
  // keyword wins). Throws InvalidKeyword (what() = "invalid keyword: " + the
  // quoted keyword) and changes nothing when the keyword is invalid.
  void add_keyword_with_clean_name(std::string_view keyword, std::string_view clean_name) {
    std::visit([&](auto& mode) { mode.trie.add_keyword_with_clean_name(keyword, clean_name); }, trie_);
  }

  // Calls visit(const KeywordMatch&) for every match in order (by start, then
  // end), and checkpoint() as the header says. The clean name views point
  // into the strings given to add_keyword_with_clean_name.
  template <class Visitor, class Checkpoint>
  void for_each_match(std::string_view text, Visitor&& visit, Checkpoint&& checkpoint) const {
    std::visit(
        [&](const auto& mode) {
          auto extractor = mode.trie.extract_keywords(text);
          set_checkpoint(extractor, text, checkpoint);
          while (std::optional<KeywordMatch> match = extractor.next()) visit(*match);
        },
        trie_);
  }
  template <class Visitor>
  void for_each_match(std::string_view text, Visitor&& visit) const {
    for_each_match(text, visit, [] {});
  }

  // The text with matches replaced by their clean names, leftmost-longest and
  // non-overlapping (shared/replace.h), calling checkpoint() as the header
  // says.
  template <class Checkpoint>
  std::string replace_keywords(std::string_view text, Checkpoint&& checkpoint) const {
    return std::visit(
        [&](const auto& mode) {
          auto extractor = mode.trie.extract_keywords(text);
          set_checkpoint(extractor, text, checkpoint);
          return engine::replace_matches(std::move(extractor), text);
        },
        trie_);
  }
  std::string replace_keywords(std::string_view text) const {
    return replace_keywords(text, [] {});
  }

 private:
  // A text shorter than the interval never reaches a checkpoint.
  template <class Extractor, class Checkpoint>
  static void set_checkpoint(Extractor& extractor, std::string_view text, Checkpoint& checkpoint) {
    if (text.size() < kCheckpointBytes) return;
    using Function = std::remove_reference_t<Checkpoint>;
    extractor.set_checkpoint(
        kCheckpointBytes, [](void* function) { (*static_cast<Function*>(function))(); },
        const_cast<void*>(static_cast<const void*>(std::addressof(checkpoint))));
  }

  std::variant<CaseSensitive, CaseInsensitive> trie_{std::in_place_type<CaseInsensitive>};
};

}  // namespace libloom

#endif  // LIBLOOM_MATCHER_H_
