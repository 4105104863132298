// Fuzzes the word segmenter with arbitrary bytes: the segments must be
// non-empty, contiguous, inside the input and cover it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/segmenter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  libloom::WordSegmenter segmenter(text);
  size_t covered = 0;
  while (std::optional<libloom::Segment> segment = segmenter.next()) {
    if (segment->text.empty() || segment->offset != covered ||
        segment->text.data() != text.data() + covered || segment->text.size() > size - covered) {
      std::abort();
    }
    covered += segment->text.size();
  }
  if (covered != size || segmenter.next()) std::abort();
  return 0;
}
