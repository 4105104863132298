// Writing UTF-8 from Latin-1 bytes, the form in which CPython hands out a str
// whose characters are all below U+0100 by a plain copy
// (PyUnicode_AsLatin1String):
//
//   std::string utf8;
//   append_latin1_as_utf8(latin1, utf8);
//
// Runs of ASCII, most of Western European text, go sixteen bytes at a time:
// several times faster than CPython's own UTF-8 encoder, which goes
// character by character. Plain C++, nothing of Python; allocates nothing but
// the string's growth.
#ifndef LIBLOOM_LIB_BINDING_UTF8_WRITER_H_
#define LIBLOOM_LIB_BINDING_UTF8_WRITER_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace libloom::binding {

namespace internal {

// Output is made in a block on the stack and appended to the string a block
// at a time; this many units of input per block.
inline constexpr size_t kWriterBlock = 4096;

}  // namespace internal

// Appends the UTF-8 form of Latin-1 text: bytes below 0x80 as they are, the
// others as two bytes.
inline void append_latin1_as_utf8(std::string_view latin1, std::string& out) {
  const auto* in = reinterpret_cast<const unsigned char*>(latin1.data());
  size_t left = latin1.size();
  char block[2 * internal::kWriterBlock];
  while (left > 0) {
    const size_t size = std::min(left, internal::kWriterBlock);
    char* o = block;
    size_t i = 0;
    while (i < size) {
      while (size - i >= 16) {  // sixteen ASCII bytes at a time
        uint64_t first, second;
        std::memcpy(&first, in + i, 8);
        std::memcpy(&second, in + i + 8, 8);
        if (((first | second) & 0x8080808080808080) != 0) break;
        std::memcpy(o, in + i, 16);
        o += 16;
        i += 16;
      }
      for (const size_t stop = std::min(size, i + 16); i < stop; ++i) {
        const unsigned char byte = in[i];
        if (byte < 0x80) {
          *o++ = static_cast<char>(byte);
        } else {
          *o++ = static_cast<char>(0xC0 | (byte >> 6));
          *o++ = static_cast<char>(0x80 | (byte & 0x3F));
        }
      }
    }
    out.append(block, static_cast<size_t>(o - block));
    in += size;
    left -= size;
  }
}

}  // namespace libloom::binding

#endif  // LIBLOOM_LIB_BINDING_UTF8_WRITER_H_
