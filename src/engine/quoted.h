// The quoted form of a string, as the "invalid keyword: " and "invalid
// keywords: " messages show it: a double quote, each character written as
// below, a double quote.
//   - U+0000 as \0; tab, line feed, carriage return as \t, \n, \r; a backslash
//     as \\; a double quote as \"; the single quote as itself;
//   - a Grapheme_Extend or non-printable character (Cc, Cf, Cs, Co, Cn, Zl, Zp,
//     Zs other than U+0020) as \u{hex}, lowercase hex without leading zeros;
//   - every other character as itself.
#ifndef LIBLOOM_ENGINE_QUOTED_H_
#define LIBLOOM_ENGINE_QUOTED_H_

#include <span>
#include <string>
#include <string_view>

namespace libloom {

// Returns the quoted form of the UTF-8 text.
std::string quoted(std::string_view text);

// Returns "[" + the quoted forms of the texts joined by ", " + "]".
std::string quoted_list(std::span<const std::string> texts);

}  // namespace libloom

#endif  // LIBLOOM_ENGINE_QUOTED_H_
