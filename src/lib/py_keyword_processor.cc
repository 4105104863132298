#include "lib/py_keyword_processor.h"

#include "lib/binding/results.h"

namespace libloom {

PyKeywordProcessor::PyKeywordProcessor(bool case_sensitive) : matcher_(case_sensitive) {}

bool PyKeywordProcessor::add_keyword(std::string_view word,
                                     std::optional<std::string_view> clean_name) {
  if (!is_valid_keyword(word)) return false;
  StoredKeyword& stored = stored_.emplace_back(
      StoredKeyword{std::string(word), clean_name ? std::optional<std::string>(*clean_name)
                                                  : std::nullopt});
  matcher_.add_keyword_with_clean_name(stored.word,
                                       stored.clean_name ? *stored.clean_name : stored.word);
  stored.accepted = true;
  ++size_;
  return true;
}

bool PyKeywordProcessor::is_valid_keyword(std::string_view word) {
  // Validity does not depend on the case mode.
  return case_sensitive::is_valid_keyword(word);
}

void PyKeywordProcessor::extract_keywords(std::string_view text,
                                          std::vector<KeywordMatch>& matches) const {
  matches.clear();
  matcher_.for_each_match(text, [&](const KeywordMatch& match) { matches.push_back(match); });
}

std::string PyKeywordProcessor::replace_keywords(std::string_view text) const {
  return matcher_.replace_keywords(text);
}

binding::OwnedRef PyKeywordProcessor::clean_name_str(std::string_view clean_name) {
  auto [entry, inserted] = clean_name_strs_.try_emplace(clean_name.data());
  if (inserted) {
    try {
      entry->second = binding::make_str(clean_name);
    } catch (...) {
      clean_name_strs_.erase(entry);
      throw;
    }
  }
  return binding::OwnedRef::borrow(entry->second.get());
}

}  // namespace libloom
