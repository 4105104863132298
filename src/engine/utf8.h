// UTF-8 decoding for the Unicode layer, and the one check of bytes from
// outside (an Arrow column, a bytes-like text, a saved file) for being
// UTF-8 at all.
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

// How far check_prefix found bytes well-formed.
struct Checked {
  // Where checking stopped: the first byte of the first malformed sequence
  // (valid false), or else the end of the last sequence that starts before
  // `until`, at or after it (a sequence may run on past `until`, never
  // past the text).
  size_t end;
  bool valid;
  bool ascii;  // whether every byte from `from` to end is ASCII
};

// Checks the sequences of text that start in [from, until), from a
// character boundary `from`, for being well-formed UTF-8 as Python's str
// accepts it: no overlong forms, no surrogates, nothing above U+10FFFF. It
// checks the bytes themselves rather than asking decode(), whose stand-ins
// for bad bytes are only recognisable by falling in the surrogate range.
// Runs of ASCII, most text, go eight bytes at a time: it is on the column
// search's path for every row, and on the bytes searches' path for every
// block of text. Each byte's verdict rests on one read of it, and every
// bound on the text's size, so bytes that another thread writes meanwhile
// get some verdict, never a read outside the text. Allocates nothing.
inline Checked check_prefix(std::string_view text, size_t from, size_t until) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* at = begin + from;
  const auto* const end = begin + text.size();
  const auto* const stop = begin + (until < text.size() ? until : text.size());
  bool ascii = true;
  const auto malformed = [&] { return Checked{static_cast<size_t>(at - begin), false, ascii}; };
  while (at < stop) {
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
    ascii = false;
    const size_t left = static_cast<size_t>(end - at);
    // Each continuation byte read once, into c[i].
    unsigned char c[4] = {};
    auto continuation = [&](size_t i) {
      if (i >= left) return false;
      c[i] = at[i];
      return (c[i] & 0xC0) == 0x80;
    };
    if (lead >= 0xC2 && lead <= 0xDF) {
      if (!continuation(1)) return malformed();
      at += 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      if (!continuation(1) || !continuation(2)) return malformed();
      if (lead == 0xE0 && c[1] < 0xA0) return malformed();   // overlong
      if (lead == 0xED && c[1] >= 0xA0) return malformed();  // surrogate
      at += 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      if (!continuation(1) || !continuation(2) || !continuation(3)) return malformed();
      if (lead == 0xF0 && c[1] < 0x90) return malformed();   // overlong
      if (lead == 0xF4 && c[1] >= 0x90) return malformed();  // above U+10FFFF
      at += 4;
    } else {
      return malformed();
    }
  }
  return {static_cast<size_t>(at - begin), true, ascii};
}

// Whether the bytes are well-formed UTF-8 (see check_prefix), and ASCII.
inline Kind check(std::string_view text) {
  const Checked checked = check_prefix(text, 0, text.size());
  if (!checked.valid) return Kind::kInvalid;
  return checked.ascii ? Kind::kAscii : Kind::kOther;
}

// Whether `tail` (the bytes from where check_prefix stopped to the end) is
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
