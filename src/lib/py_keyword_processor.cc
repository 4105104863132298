#include "lib/py_keyword_processor.h"

namespace libloom {

PyKeywordProcessor::PyKeywordProcessor(bool case_sensitive) : matcher_(case_sensitive) {}

bool PyKeywordProcessor::add_keyword(std::string_view word,
                                     std::optional<std::string_view> clean_name) {
  if (!is_valid_keyword(word)) return false;
  const KeywordStore::Stored stored = store_.add(word, clean_name);
  matcher_.add_keyword_with_clean_name(stored.word, stored.match_name);
  KeywordStore::accept(stored);
  ++size_;
  return true;
}

bool PyKeywordProcessor::is_valid_keyword(std::string_view word) {
  // Validity does not depend on the case mode.
  return case_sensitive::is_valid_keyword(word);
}

}  // namespace libloom
