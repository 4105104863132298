// The engine instantiated with ExactKey: the one place its code is compiled.
#include "matcher.h"

namespace libloom::engine {

template class SegmentTrie<case_sensitive::ExactKey>;
template class KeywordIndex<case_sensitive::ExactKey>;

}  // namespace libloom::engine
