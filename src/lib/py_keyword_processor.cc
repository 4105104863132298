#include "lib/py_keyword_processor.h"

namespace libloom {

PyKeywordProcessor::PyKeywordProcessor(bool case_sensitive) : matcher_(case_sensitive) {}

bool PyKeywordProcessor::is_valid_keyword(std::string_view word) {
  // Validity does not depend on the case mode.
  return engine::is_valid_keyword(word);
}

}  // namespace libloom
