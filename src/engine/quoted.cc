/*
 * Builds the quoted form by decoding the text one character at a time and appending each, escaped
 * or as its own bytes, to one output string. Single strings and lists share the same appending
 * helper, so a list needs no temporary string per item.
 */
#include "engine/quoted.h"

#include <cstdio>

#include "engine/unicode_tables.h"
#include "engine/utf8.h"

namespace libloom {

namespace {

void append_quoted_char(char32_t c, std::string_view bytes, std::string* out) {
  switch (c) {
    case U'\0':
      out->append("\\0");
      return;
    case U'\t':
      out->append("\\t");
      return;
    case U'\n':
      out->append("\\n");
      return;
    case U'\r':
      out->append("\\r");
      return;
    case U'\\':
      out->append("\\\\");
      return;
    case U'"':
      out->append("\\\"");
      return;
    default:
      break;
  }
  if (unicode::is_grapheme_extend(c) || !unicode::is_printable(c)) {
    // The longest result, eight hex digits, takes 12 characters and the terminator, so 16 bytes
    // hold it.
    char buf[16];
    int n = std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
    out->append(buf, static_cast<size_t>(n));
    return;
  }
  out->append(bytes);
}

void append_quoted(std::string_view text, std::string* out) {
  out->push_back('"');
  for (size_t pos = 0; pos < text.size();) {
    utf8::Decoded d = utf8::decode(text, pos);
    append_quoted_char(d.code_point, text.substr(pos, d.length), out);
    pos += d.length;
  }
  out->push_back('"');
}

}  // namespace

std::string quoted(std::string_view text) {
  std::string out;
  append_quoted(text, &out);
  return out;
}

std::string quoted_list(std::span<const std::string> texts) {
  std::string out = "[";
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out.append(", ");
    append_quoted(texts[i], &out);
  }
  out.push_back(']');
  return out;
}

}  // namespace libloom
