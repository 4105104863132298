// What may be a keyword, and the error for what may not.
//
//   if (!engine::is_valid_keyword(word)) throw InvalidKeyword(word);
//
// The rule is the same in both case modes: a keyword is valid when some
// character of it is neither White_Space nor U+002E FULL STOP. The empty
// keyword is invalid. (Since a keyword's segments cover it exactly, this is
// the same as asking for a segment holding such a character.)
#ifndef LIBLOOM_SHARED_KEYWORD_RULES_H_
#define LIBLOOM_SHARED_KEYWORD_RULES_H_

#include <cstddef>
#include <stdexcept>
#include <string_view>

namespace libloom {

// Thrown for a keyword that is_valid_keyword refuses; what() is
// "invalid keyword: " followed by the keyword's quoted form.
class InvalidKeyword : public std::invalid_argument {
 public:
  explicit InvalidKeyword(std::string_view keyword);
};

namespace engine {

bool is_valid_keyword(std::string_view keyword);

// The longest keyword the engine stores, in bytes (2 GiB - 1).
inline constexpr size_t kMaxKeywordBytes = (size_t{1} << 31) - 1;

}  // namespace engine
}  // namespace libloom

#endif  // LIBLOOM_SHARED_KEYWORD_RULES_H_
