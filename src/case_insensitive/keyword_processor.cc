/*
 * Compiles the FoldedKey processor and extractor that the header declares extern.
 */
#include "case_insensitive/keyword_processor.h"

namespace libloom::engine {

template class KeywordProcessor<case_insensitive::FoldedKey>;
template class KeywordExtractor<case_insensitive::FoldedKey>;

}  // namespace libloom::engine
