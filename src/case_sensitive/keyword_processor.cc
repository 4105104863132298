/*
 * Compiles the ExactKey processor and extractor that the header declares extern.
 */
#include "case_sensitive/keyword_processor.h"

namespace libloom::engine {

template class KeywordProcessor<case_sensitive::ExactKey>;
template class KeywordExtractor<case_sensitive::ExactKey>;

}  // namespace libloom::engine
