#include "lib/py_keyword_processor.h"

#include "lib/binding/unlocked.h"

namespace libloom {

PyKeywordProcessor::PyKeywordProcessor(const MatchOptions& options) : matcher_(options) {}

void PyKeywordProcessor::link(binding::Borrow& borrow) const {
  if (!matcher_.needs_link()) return;
  binding::without_interpreter_lock(
      borrow, [&](binding::Checkpoint& checkpoint) { matcher_.link(checkpoint); });
}

void PyKeywordProcessor::link_all(binding::Borrow& borrow) {
  matcher_.fold_all();
  link(borrow);
}

bool PyKeywordProcessor::is_valid_keyword(std::string_view word) {
  // Validity does not depend on the case mode.
  return engine::is_valid_keyword(word);
}

}  // namespace libloom
