// The words the engine and its callers share: the id a caller gives a
// keyword, and one occurrence of a keyword in a text.
//
//   KeywordMatch match{/*id=*/7, /*start=*/0, /*end=*/8};   // "New York" at 0
//
// Small on purpose, so that code that only handles ids and matches (a
// keyword store, a result builder) needs nothing else of the engine.
#ifndef LIBLOOM_ENGINE_KEYWORD_MATCH_H_
#define LIBLOOM_ENGINE_KEYWORD_MATCH_H_

#include <cstddef>
#include <cstdint>
#include <limits>

namespace libloom {
namespace engine {

// What a trie maps a keyword to: chosen by its caller.
using KeywordId = uint32_t;
inline constexpr KeywordId kNoKeyword = std::numeric_limits<uint32_t>::max();

}  // namespace engine

using engine::KeywordId;
using engine::kNoKeyword;

// One occurrence of a keyword in a text.
struct KeywordMatch {
  engine::KeywordId id;  // the id the keyword was added with
  size_t start;          // byte offset of the first matched segment
  size_t end;            // byte offset just past the last one

  friend bool operator==(const KeywordMatch&, const KeywordMatch&) = default;
};

}  // namespace libloom

#endif  // LIBLOOM_ENGINE_KEYWORD_MATCH_H_
