// What may be a keyword, and the message for what may not.
//
//   if (!engine::is_valid_keyword(word)) refuse(invalid_keyword_message(word));
//
// The rule is the same in both case modes: a keyword is valid when some
// character of it is neither White_Space nor U+002E FULL STOP. The empty
// keyword is invalid. (Since a keyword's segments cover it exactly, this is
// the same as asking for a segment holding such a character.)
//
// The engine stores only valid keywords (its add() asserts it): a keyword
// is checked once, where it comes in (PyKeywordProcessor::add_keyword, or
// the whole pickled state before any of it is added).
#ifndef LIBLOOM_ENGINE_KEYWORD_RULES_H_
#define LIBLOOM_ENGINE_KEYWORD_RULES_H_

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace libloom {

// The messages for keywords that is_valid_keyword refuses: "invalid
// keyword: " and the keyword's quoted form, or for several "invalid
// keywords: " and the list of their quoted forms (see quoted.h).
std::string invalid_keyword_message(std::string_view keyword);
std::string invalid_keywords_message(std::span<const std::string> keywords);

namespace engine {

bool is_valid_keyword(std::string_view keyword);

// The longest keyword the engine stores, in bytes (2 GiB - 1).
inline constexpr size_t kMaxKeywordBytes = (size_t{1} << 31) - 1;

}  // namespace engine
}  // namespace libloom

#endif  // LIBLOOM_ENGINE_KEYWORD_RULES_H_
