#include "lib/py_keyword_processor.h"

namespace libloom {

PyKeywordProcessor::PyKeywordProcessor(bool case_sensitive) : matcher_(case_sensitive) {}

bool PyKeywordProcessor::add_keyword(std::string_view word,
                                     std::optional<std::string_view> clean_name) {
  if (!is_valid_keyword(word)) return false;
  const KeywordId id = store_.add(word, clean_name);
  matcher_.add(word, id);
  store_.accept(id);
  ++size_;
  return true;
}

bool PyKeywordProcessor::is_valid_keyword(std::string_view word) {
  // Validity does not depend on the case mode.
  return engine::is_valid_keyword(word);
}

void PyKeywordProcessor::extract_keywords(std::string_view text,
                                          std::vector<KeywordMatch>& matches) const {
  matches.clear();
  matcher_.for_each_match(text, [&](const KeywordMatch& match) { matches.push_back(match); });
}

std::string PyKeywordProcessor::replace_keywords(std::string_view text) const {
  return matcher_.replace_keywords(text, [this](KeywordId id) { return store_.name(id); });
}

}  // namespace libloom
