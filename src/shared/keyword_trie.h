// The segment trie: a keyword is cut at its UAX #29 word boundaries and stored
// as the path of its segments from the root; the node at the end of the path
// holds the keyword's clean name.
//
//   engine::KeywordProcessor<ExactKey> trie;
//   trie.add_keyword_with_clean_name("New York", "NYC");   // views, not copies
//   for (auto extractor = trie.extract_keywords(text); auto m = extractor.next();) ...
//   std::string replaced = trie.replace_keywords(text);
//
// The engine is written once over a key kind K, which says how a segment is
// hashed and compared (exact bytes, or full case folding). K supplies:
//   static SegmentHash K::hash_of(std::string_view segment);
//   static SegmentHash K::hash_at(std::string_view text, size_t offset, size_t size);
//       hash_of(text.substr(offset, size)), free to read text before offset;
//   static bool K::equal(std::string_view stored_key, std::string_view segment);
//   static unsigned K::stored_lead(std::string_view key);
//   static int K::text_lead(unsigned char first_byte);
//       a class (0 to 255) of a segment's first character, such that a text
//       segment equal to a stored key has text_lead == stored_lead of that
//       key, or text_lead is -1 ("cannot tell");
// The hash is ByteHasher's over the key's hashed form (its bytes, or its
// folded form), so equal keys hash alike, and keys with equal hashes and
// equal nonzero short sizes are equal.
//
// Keys and clean names are views into the caller's strings: those must
// outlive the trie and stay unchanged. A trie is filled, then read; any number
// of readers may share a trie that nobody changes. Not copyable; movable.
#ifndef LIBLOOM_SHARED_KEYWORD_TRIE_H_
#define LIBLOOM_SHARED_KEYWORD_TRIE_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "shared/block_arena.h"
#include "shared/children_map.h"
#include "shared/keyword_cutter.h"
#include "shared/segmenter.h"
#include "shared/start_filter.h"

namespace libloom {

// Thrown by add_keyword_with_clean_name for a keyword that is_valid_keyword
// refuses; what() is "invalid keyword: " followed by the keyword's quoted form.
class InvalidKeyword : public std::invalid_argument {
 public:
  explicit InvalidKeyword(std::string_view keyword);
};

namespace engine {

// The keyword validity rule, the same for every key kind: a keyword is valid
// when some character of it is neither White_Space nor U+002E FULL STOP. The
// empty keyword is invalid. (Since a keyword's segments cover it exactly, this
// is the same as asking for a segment holding such a character.)
bool is_valid_keyword(std::string_view keyword);

// One node of the trie: the children under each distinct following segment,
// and the clean name when a keyword ends here. A node without children holds
// no map storage. Nodes live in their parent's children map, packed into a
// 40-byte slot with the key and its hash; hence the clean name is held as a
// pointer and a 32-bit size, and key_bits, 4 bytes that would otherwise be
// padding, belongs to the parent's map. A Node is a handle owned by its
// trie: copying one copies pointers, not the subtree.
template <class KeyKind>
struct Node {
  ChildrenMap<KeyKind, Node> children;
  const char* clean_name_data = nullptr;  // null: no keyword ends here
  uint32_t clean_name_size = 0;
  uint32_t key_bits = 0;  // the parent map's record of this node's key

  bool ends_keyword() const { return clean_name_data != nullptr; }

  // The clean name; only when ends_keyword().
  std::string_view clean_name() const { return {clean_name_data, clean_name_size}; }

  // Ends a keyword here with this clean name (at most 4 GiB - 1 bytes). A
  // present empty clean name is distinct from an absent one.
  void set_clean_name(std::string_view name) {
    // An empty view may carry a null pointer, which would read as absent.
    clean_name_data = name.data() != nullptr ? name.data() : "";
    clean_name_size = static_cast<uint32_t>(name.size());
  }

  // The child under a segment whose KeyKind::hash_of is hash, or null.
  const Node* child(std::string_view segment, const SegmentHash& hash) const {
    return children.find(segment, hash);
  }
};

template <class KeyKind>
class KeywordExtractor;

// The segment trie of one key kind.
template <class KeyKind>
class KeywordProcessor {
 public:
  KeywordProcessor() = default;
  KeywordProcessor(const KeywordProcessor&) = delete;
  KeywordProcessor& operator=(const KeywordProcessor&) = delete;
  KeywordProcessor(KeywordProcessor&& other) noexcept
      : arena_(std::move(other.arena_)),
        root_(std::exchange(other.root_, Node<KeyKind>{})),
        start_filter_(std::exchange(other.start_filter_, StartFilter{})) {}
  KeywordProcessor& operator=(KeywordProcessor&& other) noexcept {
    if (this != &other) {
      arena_ = std::move(other.arena_);
      root_ = std::exchange(other.root_, Node<KeyKind>{});
      start_filter_ = std::exchange(other.start_filter_, StartFilter{});
    }
    return *this;
  }

  // Adds the keyword along its segments and sets the clean name of its end
  // node. A key already stored stays (the form added first); the clean name
  // given last wins. Adding keywords in two batches gives the same trie as
  // adding them all at once. Throws InvalidKeyword, changing nothing, when
  // is_valid_keyword refuses the keyword, and std::length_error, changing
  // nothing, for a keyword of 2 GiB or more or a clean name of 4 GiB or
  // more. On std::bad_alloc the trie may keep childless nodes without a clean
  // name, which never match.
  void add_keyword_with_clean_name(std::string_view keyword, std::string_view clean_name);

  // An extractor over text: every match, ordered by start, then end. Both the
  // text and this trie must outlive it; the trie must not change meanwhile.
  KeywordExtractor<KeyKind> extract_keywords(std::string_view text) const;

  // The text with matches replaced by their clean names, leftmost-longest
  // and non-overlapping (see replace.h).
  std::string replace_keywords(std::string_view text) const;

  const Node<KeyKind>& root() const { return root_; }
  const StartFilter& start_filter() const { return start_filter_; }

 private:
  using Map = ChildrenMap<KeyKind, Node<KeyKind>>;

  // Every map block of the trie; freeing it frees the trie, with no walk
  // over the nodes (a keyword of millions of segments makes a trie that deep).
  BlockArena arena_;
  Node<KeyKind> root_;
  StartFilter start_filter_;
};

template <class KeyKind>
void KeywordProcessor<KeyKind>::add_keyword_with_clean_name(std::string_view keyword,
                                                            std::string_view clean_name) {
  static_assert(sizeof(typename Map::Slot) <= 40, "a trie node and its key fit 40 bytes");
  if (!is_valid_keyword(keyword)) throw InvalidKeyword(keyword);
  if (keyword.size() > Map::kMaxKeySize || clean_name.size() > std::numeric_limits<uint32_t>::max()) {
    throw std::length_error("keyword or clean name too long for the segment trie");
  }
  Node<KeyKind>* node = &root_;
  KeywordCutter cutter(keyword);
  while (std::optional<Segment> segment = cutter.next()) {
    const SegmentHash hash = KeyKind::hash_of(segment->text);
    auto [child, added] = node->children.find_or_insert(segment->text, hash, arena_);
    if (added && node == &root_) {
      start_filter_.add_root_key(root_.children, KeyKind::stored_lead(segment->text), hash.low());
    }
    node = child;
  }
  node->set_clean_name(clean_name);
}

}  // namespace engine
}  // namespace libloom

#endif  // LIBLOOM_SHARED_KEYWORD_TRIE_H_
