// The engine's classes compiled for every key kind, here and nowhere else:
// every member that does not depend on a caller's types (adding, look-up,
// linking without a checkpoint). The member templates over a caller's sink
// or checkpoint (scan, link, find with a checkpoint) are compiled where they
// are called, with the caller's types. And the opening of a saved file,
// which checks its trie in the key kind of its options.
#include "matcher.h"

#include <cassert>

#include "engine/saved/trie_check.h"

namespace libloom::engine {

template class SegmentTrie<case_sensitive::ExactKey>;
template class KeywordIndex<case_sensitive::ExactKey>;
template class SegmentTrie<case_insensitive::FoldedKey>;
template class KeywordIndex<case_insensitive::FoldedKey>;
template class SegmentTrie<normalized::CanonicalKey>;
template class KeywordIndex<normalized::CanonicalKey>;
template class SegmentTrie<normalized::CompatibilityKey>;
template class KeywordIndex<normalized::CompatibilityKey>;
template class SegmentTrie<normalized::CanonicalCaselessKey>;
template class KeywordIndex<normalized::CanonicalCaselessKey>;
template class SegmentTrie<normalized::CompatibilityCaselessKey>;
template class KeywordIndex<normalized::CompatibilityCaselessKey>;

}  // namespace libloom::engine

namespace libloom {

std::variant<Matcher::Opened, engine::saved::Error> Matcher::open(
    std::span<const std::byte> file, const std::optional<MatchOptions>& required,
    const std::function<void()>& between_steps) {
  Opened opened;
  engine::saved::SavedImage& image = opened.image_;
  if (std::optional<engine::saved::Error> error = engine::saved::read(file, image)) return *error;
  if (between_steps) between_steps();
  if (required && image.options.case_sensitive != required->case_sensitive)
    return engine::saved::Error("of the other case mode");
  if (required && image.options != *required)
    return engine::saved::Error("made with other matching options");
  std::optional<engine::saved::Error> error = with_key_kind(image.options, [&](auto kind) {
    using Trie = engine::SegmentTrie<typename decltype(kind)::type>;
    Trie trie = Trie::view(image.trie_image<typename decltype(kind)::type>(),
                           engine::SegmentRules(image.options));
    std::optional<engine::saved::Error> why = engine::saved::check_trie(trie, image);
    if (!why) opened.trie_.template emplace<Trie>(std::move(trie));
    return why;
  });
  if (error) return *std::move(error);
  return opened;
}

void Matcher::adopt(Opened&& opened) {
  assert(opened.options() == options_);
  std::visit(
      [&]<class KeyKind>(engine::SegmentTrie<KeyKind>& trie) {
        std::get<engine::KeywordIndex<KeyKind>>(index_).adopt_linked(std::move(trie));
      },
      opened.trie_);
}

}  // namespace libloom
