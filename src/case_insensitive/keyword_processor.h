// The case-insensitive matching engine: the segment trie, its extractor and
// replacement instantiated with FoldedKey (a keyword matches a run of text
// segments with the same full case folding, segment for segment).
//
//   case_insensitive::KeywordProcessor trie;
//   trie.add_keyword_with_clean_name("STRASSE", "street");
//   auto extractor = trie.extract_keywords("Straße");   // [0,7) "street"
//
// Spans are those of the text's own segments. Lifetimes and threading as in
// shared/keyword_trie.h.
#ifndef LIBLOOM_CASE_INSENSITIVE_KEYWORD_PROCESSOR_H_
#define LIBLOOM_CASE_INSENSITIVE_KEYWORD_PROCESSOR_H_

#include <string_view>

#include "case_insensitive/folded_key.h"
#include "shared/keyword_extractor.h"
#include "shared/keyword_trie.h"
#include "shared/replace.h"

namespace libloom {

namespace engine {
extern template class KeywordProcessor<case_insensitive::FoldedKey>;
extern template class KeywordExtractor<case_insensitive::FoldedKey>;
}  // namespace engine

namespace case_insensitive {

using Node = engine::Node<FoldedKey>;
using KeywordProcessor = engine::KeywordProcessor<FoldedKey>;
using KeywordExtractor = engine::KeywordExtractor<FoldedKey>;

// True when the keyword may be added: it holds a character that is neither
// White_Space nor U+002E FULL STOP. The same rule in both case modes.
inline bool is_valid_keyword(std::string_view keyword) { return engine::is_valid_keyword(keyword); }

}  // namespace case_insensitive
}  // namespace libloom

#endif  // LIBLOOM_CASE_INSENSITIVE_KEYWORD_PROCESSOR_H_
