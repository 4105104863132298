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
// once. Not thread safe for writers; concurrent readers are fine.
#ifndef LIBLOOM_MATCHER_H_
#define LIBLOOM_MATCHER_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "case_insensitive/keyword_processor.h"
#include "case_sensitive/keyword_processor.h"
#include "shared/keyword_extractor.h"
#include "shared/keyword_trie.h"

namespace libloom {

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
  // end). The clean name views point into the strings given to
  // add_keyword_with_clean_name.
  template <class Visitor>
  void for_each_match(std::string_view text, Visitor&& visit) const {
    std::visit(
        [&](const auto& mode) {
          auto extractor = mode.trie.extract_keywords(text);
          while (std::optional<KeywordMatch> match = extractor.next()) visit(*match);
        },
        trie_);
  }

  // The text with matches replaced by their clean names, leftmost-longest and
  // non-overlapping (shared/replace.h).
  std::string replace_keywords(std::string_view text) const {
    return std::visit([&](const auto& mode) { return mode.trie.replace_keywords(text); }, trie_);
  }

 private:
  std::variant<CaseSensitive, CaseInsensitive> trie_{std::in_place_type<CaseInsensitive>};
};

}  // namespace libloom

#endif  // LIBLOOM_MATCHER_H_
