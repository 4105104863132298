// Writing UTF-8 from Latin-1 bytes, the form in which CPython hands out a str
// whose characters are all below U+0100 by a plain copy
// (PyUnicode_AsLatin1String):
//
//   char* end = write_latin1_as_utf8(latin1, out);  // room for 2 * latin1.size()
//
// Runs of ASCII, most of Western European text, go sixteen bytes at a time:
// several times faster than CPython's own UTF-8 encoder, which goes
// character by character. Plain C++, nothing of Python; allocates nothing.
#ifndef LIBLOOM_LIB_BINDING_UTF8_WRITER_H_
#define LIBLOOM_LIB_BINDING_UTF8_WRITER_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace libloom::binding {

// Writes the UTF-8 form of Latin-1 text at `out`, which must have room for
// twice as many bytes, and returns the end of what it wrote: bytes below 0x80
// as they are, the others as two bytes.
inline char* write_latin1_as_utf8(std::string_view latin1, char* out) {
  const auto* in = reinterpret_cast<const unsigned char*>(latin1.data());
  const size_t size = latin1.size();
  size_t i = 0;
  while (i < size) {
    while (size - i >= 16) {  // sixteen ASCII bytes at a time
      uint64_t first, second;
      std::memcpy(&first, in + i, 8);
      std::memcpy(&second, in + i + 8, 8);
      if (((first | second) & 0x8080808080808080) != 0) break;
      std::memcpy(out, in + i, 16);
      out += 16;
      i += 16;
    }
    for (const size_t stop = std::min(size, i + 16); i < stop; ++i) {
      const unsigned char byte = in[i];
      if (byte < 0x80) {
        *out++ = static_cast<char>(byte);
      } else {
        *out++ = static_cast<char>(0xC0 | (byte >> 6));
        *out++ = static_cast<char>(0x80 | (byte & 0x3F));
      }
    }
  }
  return out;
}

}  // namespace libloom::binding

#endif  // LIBLOOM_LIB_BINDING_UTF8_WRITER_H_
