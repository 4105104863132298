// Whether bytes from outside (an Arrow buffer) are well-formed UTF-8, as
// Python's str would accept them: no overlong forms, no surrogates, nothing
// above U+10FFFF.
//
//   switch (check_utf8(bytes)) { case Utf8::kAscii: ... }
//
// Runs of ASCII, most text, go eight bytes at a time. Allocates nothing.
#ifndef LIBLOOM_LIB_ARROW_UTF8_CHECK_H_
#define LIBLOOM_LIB_ARROW_UTF8_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace libloom::arrow {

enum class Utf8 { kInvalid, kAscii, kOther };

inline Utf8 check_utf8(std::string_view text) {
  const auto* at = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = at + text.size();
  bool ascii = true;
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
    ascii = false;
    const size_t left = static_cast<size_t>(end - at);
    auto continuation = [&](size_t i) { return i < left && (at[i] & 0xC0) == 0x80; };
    if (lead >= 0xC2 && lead <= 0xDF) {
      if (!continuation(1)) return Utf8::kInvalid;
      at += 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      if (!continuation(1) || !continuation(2)) return Utf8::kInvalid;
      if (lead == 0xE0 && at[1] < 0xA0) return Utf8::kInvalid;   // overlong
      if (lead == 0xED && at[1] >= 0xA0) return Utf8::kInvalid;  // surrogate
      at += 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      if (!continuation(1) || !continuation(2) || !continuation(3)) return Utf8::kInvalid;
      if (lead == 0xF0 && at[1] < 0x90) return Utf8::kInvalid;   // overlong
      if (lead == 0xF4 && at[1] >= 0x90) return Utf8::kInvalid;  // above U+10FFFF
      at += 4;
    } else {
      return Utf8::kInvalid;
    }
  }
  return ascii ? Utf8::kAscii : Utf8::kOther;
}

}  // namespace libloom::arrow

#endif  // LIBLOOM_LIB_ARROW_UTF8_CHECK_H_
