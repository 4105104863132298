/*
 * Decodes the segment character by character and stops at the first that is not White_Space; an
 * empty one gives true.
 */
#include "engine/white_space_runs.h"

#include "engine/unicode_tables.h"
#include "engine/utf8.h"

namespace libloom::engine {

bool all_white_space(std::string_view segment) {
  for (size_t i = 0; i < segment.size();) {
    const utf8::Decoded decoded = utf8::decode(segment, i);
    if (!unicode::is_white_space(decoded.code_point)) return false;
    i += decoded.length;
  }
  return true;
}

}  // namespace libloom::engine
