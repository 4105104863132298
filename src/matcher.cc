// The engine's classes compiled for both key kinds, here and nowhere else:
// every member that does not depend on a caller's types (adding, look-up,
// linking without a checkpoint). The member templates over a caller's sink
// or checkpoint (scan, link, find with a checkpoint) are compiled where they
// are called, with the caller's types.
#include "matcher.h"

namespace libloom::engine {

template class SegmentTrie<case_sensitive::ExactKey>;
template class KeywordIndex<case_sensitive::ExactKey>;
template class SegmentTrie<case_insensitive::FoldedKey>;
template class KeywordIndex<case_insensitive::FoldedKey>;

}  // namespace libloom::engine
