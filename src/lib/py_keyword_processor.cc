#include "lib/py_keyword_processor.h"

namespace libloom {

PyKeywordProcessor::PyKeywordProcessor(bool case_sensitive) : matcher_(case_sensitive) {}

bool PyKeywordProcessor::add_keyword(std::string_view word,
                                     std::optional<std::string_view> clean_name) {
  if (!is_valid_keyword(word)) return false;
  add_valid_keyword(word, clean_name);
  return true;
}

void PyKeywordProcessor::add_valid_keyword(std::string_view word,
                                           std::optional<std::string_view> clean_name) {
  const KeywordId id = store_.add(word, clean_name);
  matcher_.add(word, id);
  store_.accept(id);
  ++size_;
}

bool PyKeywordProcessor::is_valid_keyword(std::string_view word) {
  // Validity does not depend on the case mode.
  return engine::is_valid_keyword(word);
}

}  // namespace libloom
