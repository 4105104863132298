// The case-sensitive matching engine: the segment trie, its extractor and
// replacement instantiated with exact keys (a keyword matches a run of text
// segments with exactly the same bytes).
//
//   case_sensitive::KeywordProcessor trie;
//   trie.add_keyword_with_clean_name("New York", "NYC");
//   auto extractor = trie.extract_keywords("I love New York");   // [7,15) "NYC"
//
// Lifetimes and threading as in shared/keyword_trie.h.
#ifndef LIBLOOM_CASE_SENSITIVE_KEYWORD_PROCESSOR_H_
#define LIBLOOM_CASE_SENSITIVE_KEYWORD_PROCESSOR_H_

#include <string_view>

#include "case_sensitive/exact_key.h"
#include "shared/keyword_extractor.h"
#include "shared/keyword_trie.h"
#include "shared/replace.h"

namespace libloom {

namespace engine {
extern template class KeywordProcessor<case_sensitive::ExactKey>;
extern template class KeywordExtractor<case_sensitive::ExactKey>;
}  // namespace engine

namespace case_sensitive {

using Node = engine::Node<ExactKey>;
using KeywordProcessor = engine::KeywordProcessor<ExactKey>;
using KeywordExtractor = engine::KeywordExtractor<ExactKey>;

// True when the keyword may be added: it holds a character that is neither
// White_Space nor U+002E FULL STOP. The same rule in both case modes.
inline bool is_valid_keyword(std::string_view keyword) { return engine::is_valid_keyword(keyword); }

}  // namespace case_sensitive
}  // namespace libloom

#endif  // LIBLOOM_CASE_SENSITIVE_KEYWORD_PROCESSOR_H_
