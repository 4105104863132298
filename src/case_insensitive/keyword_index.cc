// The engine instantiated with FoldedKey: the one place its code is compiled.
#include "matcher.h"

namespace libloom::engine {

template class SegmentTrie<case_insensitive::FoldedKey>;
template class KeywordIndex<case_insensitive::FoldedKey>;

}  // namespace libloom::engine
