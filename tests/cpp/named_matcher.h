// NamedMatcher is a Matcher with clean names, as the tests use it: each
// addition gets the next id, and the id stands for the clean name given
// with it.
//
//   NamedMatcher matcher(/*case_sensitive=*/false);
//   matcher.add("New York", "NY");
//   matcher.extract("I love new york");   // {{"NY", 7, 15}}
//
// Copies what it is given; no lifetime rules. Not thread safe.
#ifndef LIBLOOM_TESTS_CPP_NAMED_MATCHER_H_
#define LIBLOOM_TESTS_CPP_NAMED_MATCHER_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "found.h"
#include "matcher.h"

namespace libloom::testing {

class NamedMatcher {
 public:
  explicit NamedMatcher(bool case_sensitive)
      : matcher_(MatchOptions{.case_sensitive = case_sensitive}) {}
  explicit NamedMatcher(const MatchOptions& options) : matcher_(options) {}

  // Throws as Matcher::add does. Returns the id the keyword held before,
  // as Matcher::add does.
  KeywordId add(std::string_view keyword, std::string clean_name) {
    names_.push_back(std::move(clean_name));
    try {
      return matcher_.add(keyword, static_cast<KeywordId>(names_.size() - 1));
    } catch (...) {
      names_.pop_back();
      throw;
    }
  }

  // Whether the keyword was held, and is removed.
  bool remove(std::string_view keyword) { return matcher_.remove(keyword).has_value(); }

  std::vector<Found> extract(std::string_view text) const {
    std::vector<Found> out;
    matcher_.for_each_match(text, [&](const KeywordMatch& m) { out.push_back(found(m)); });
    return out;
  }

  std::vector<Found> extract_longest(std::string_view text) const {
    std::vector<Found> out;
    matcher_.for_each_longest_match(
        text, [&](const KeywordMatch& m) { out.push_back(found(m)); }, [] {});
    return out;
  }

  std::string replace(std::string_view text) const {
    return matcher_.replace_keywords(text,
                                     [&](KeywordId id) { return std::string_view(names_[id]); });
  }

  std::optional<std::string> get(std::string_view keyword) const {
    if (std::optional<KeywordId> id = matcher_.find(keyword)) return names_[*id];
    return std::nullopt;
  }

  const Matcher& matcher() const { return matcher_; }
  Matcher& matcher() { return matcher_; }

 private:
  Found found(const KeywordMatch& m) const { return {names_[m.id], m.start, m.end}; }

  Matcher matcher_;
  std::vector<std::string> names_;
};

}  // namespace libloom::testing

#endif  // LIBLOOM_TESTS_CPP_NAMED_MATCHER_H_
