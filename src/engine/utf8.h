// UTF-8 decoding for the Unicode layer, and the one check of bytes from
// outside (an Arrow column, a saved file) for being UTF-8 at all.
//
// Text from Python is always well-formed UTF-8, but the engine also serves C++
// callers and fuzzers, so decoding never reads past the end and never stalls:
// every byte that does not start a well-formed sequence decodes on its own, as
// one code point of its own that no well-formed text can produce (a lone
// surrogate, U+DC00 plus the byte). Such a code point has Word_Break Other and
// folds to itself, so malformed bytes only ever compare equal to themselves.
#ifndef LIBLOOM_ENGINE_UTF8_H_
#define LIBLOOM_ENGINE_UTF8_H_

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace libloom::utf8 {

struct Decoded {
  char32_t code_point;
  uint32_t length;  // bytes consumed, 1 to 4
};

// The code point that stands for an invalid byte b.
constexpr char32_t invalid_byte_code_point(unsigned char b) { return 0xDC00 + b; }

// Decodes the code point starting at text[pos]; pos must be below text.size().
inline Decoded decode(std::string_view text, size_t pos) {
  assert(pos < text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const size_t avail = text.size() - pos;
  const unsigned char b0 = s[0];
  if (b0 < 0x80) return {b0, 1};
  const Decoded invalid{invalid_byte_code_point(b0), 1};
  auto cont = [&](size_t i) { return i < avail && (s[i] & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!cont(1)) return invalid;
    return {char32_t((b0 & 0x1F) << 6 | (s[1] & 0x3F)), 2};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return invalid;
    char32_t c = char32_t((b0 & 0x0F) << 12 | (s[1] & 0x3F) << 6 | (s[2] & 0x3F));
    if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) return invalid;
    return {c, 3};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return invalid;
    char32_t c =
        char32_t((b0 & 0x07) << 18 | (s[1] & 0x3F) << 12 | (s[2] & 0x3F) << 6 | (s[3] & 0x3F));
    if (c < 0x10000 || c > 0x10FFFF) return invalid;
    return {c, 4};
  }
  return invalid;
}

// What check() finds bytes to be: not UTF-8, ASCII, or UTF-8 with some
// character above U+007F.
enum class Kind { kInvalid, kAscii, kOther };

// Where the bytes stop being well-formed UTF-8 as Python's str accepts it
// (no overlong forms, no surrogates, nothing above U+10FFFF): the offset of
// the first byte that starts no well-formed character, or the size. Sets
// `ascii` to whether every byte before that offset is ASCII. It checks the
// bytes themselves rather than asking decode(), whose stand-ins for bad
// bytes are only recognisable by falling in the surrogate range. Runs of
// ASCII, most text, go eight bytes at a time: it is on the column search's
// path for every row. Allocates nothing. The one validator: check() and
// the streams' chunks both come here.
inline size_t first_invalid(std::string_view text, bool& ascii) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* at = begin;
  const auto* const end = at + text.size();
  ascii = true;
  while (at != end) {
    if (end - at >= 8) {
      uint64_t word;
      std::memcpy(&word, at, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        at += 8;
        continue;
      }
    }
    const unsigned char lead = *at;
    if (lead < 0x80) {
      ++at;
      continue;
    }
    const size_t left = static_cast<size_t>(end - at);
    auto continuation = [&](size_t i) { return i < left && (at[i] & 0xC0) == 0x80; };
    size_t length;
    if (lead >= 0xC2 && lead <= 0xDF) {
      if (!continuation(1)) break;
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      if (!continuation(1) || !continuation(2)) break;
      if (lead == 0xE0 && at[1] < 0xA0) break;   // overlong
      if (lead == 0xED && at[1] >= 0xA0) break;  // surrogate
      length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      if (!continuation(1) || !continuation(2) || !continuation(3)) break;
      if (lead == 0xF0 && at[1] < 0x90) break;   // overlong
      if (lead == 0xF4 && at[1] >= 0x90) break;  // above U+10FFFF
      length = 4;
    } else {
      break;
    }
    ascii = false;
    at += length;
  }
  return static_cast<size_t>(at - begin);
}

// Whether the bytes are UTF-8 (see first_invalid), and ASCII.
inline Kind check(std::string_view text) {
  bool ascii;
  if (first_invalid(text, ascii) != text.size()) return Kind::kInvalid;
  return ascii ? Kind::kAscii : Kind::kOther;
}

// Whether `tail` (the bytes from where first_invalid stopped to the end) is
// only the start of a character that more bytes could complete: a lead byte
// and continuation bytes, fewer than it needs, none ruled out yet. Bytes that
// arrive in pieces (a stream's chunks) keep such a tail for the next piece.
inline bool is_incomplete_character(std::string_view tail) {
  if (tail.empty() || tail.size() > 3) return false;
  const auto* s = reinterpret_cast<const unsigned char*>(tail.data());
  const unsigned char lead = s[0];
  const size_t needed = lead >= 0xC2 && lead <= 0xDF   ? 2
                        : lead >= 0xE0 && lead <= 0xEF ? 3
                        : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                       : 0;
  if (tail.size() >= needed) return false;
  for (size_t i = 1; i < tail.size(); ++i)
    if ((s[i] & 0xC0) != 0x80) return false;
  if (tail.size() >= 2) {
    const unsigned char second = s[1];
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second >= 0x90))
      return false;
  }
  return true;
}

// Writes the UTF-8 form of c (any value below 0x110000, surrogates included)
// into out and returns its length in bytes.
inline size_t encode(char32_t c, char out[4]) {
  assert(c < 0x110000);
  if (c < 0x80) {
    out[0] = char(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = char(0xC0 | (c >> 6));
    out[1] = char(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = char(0xE0 | (c >> 12));
    out[1] = char(0x80 | ((c >> 6) & 0x3F));
    out[2] = char(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = char(0xF0 | (c >> 18));
  out[1] = char(0x80 | ((c >> 12) & 0x3F));
  out[2] = char(0x80 | ((c >> 6) & 0x3F));
  out[3] = char(0x80 | (c & 0x3F));
  return 4;
}

}  // namespace libloom::utf8

#endif  // LIBLOOM_ENGINE_UTF8_H_
