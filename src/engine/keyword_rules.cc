/*
 * Scans a keyword for one character that is neither white space nor a full stop, and stops at the
 * first it finds. The two messages wrap the quoted form of what was refused.
 */
#include "engine/keyword_rules.h"

#include "engine/quoted.h"
#include "engine/unicode_tables.h"
#include "engine/utf8.h"

namespace libloom {

std::string invalid_keyword_message(std::string_view keyword) {
  return "invalid keyword: " + quoted(keyword);
}

std::string invalid_keywords_message(std::span<const std::string> keywords) {
  return "invalid keywords: " + quoted_list(keywords);
}

namespace engine {

bool is_valid_keyword(std::string_view keyword) {
  for (size_t i = 0; i < keyword.size();) {
    const auto byte = static_cast<unsigned char>(keyword[i]);
    // ASCII is settled here without a decode or a table lookup.
    if (byte < 0x80) {
      const bool white_space = byte == ' ' || (byte >= '\t' && byte <= '\r');
      if (!white_space && byte != '.') return true;
      ++i;
      continue;
    }
    const utf8::Decoded decoded = utf8::decode(keyword, i);
    if (!unicode::is_white_space(decoded.code_point)) return true;
    i += decoded.length;
  }
  // Reached by an empty keyword, and by one such as " . ".
  return false;
}

}  // namespace engine
}  // namespace libloom
