#include "engine/decomposition.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/utf8.h"

namespace libloom::unicode {
namespace {

struct Mark {
  char32_t code_point;
  uint8_t combining_class;
};

void append_utf8(char32_t c, std::string* out) {
  char bytes[4];
  out->append(bytes, utf8::encode(c, bytes));
}

// The combining marks since the last starter, waiting to be written in
// canonical order. Runs are short in real text, so they stay in the object;
// a longer one moves to the heap, where a stable sort keeps a hostile run
// of many marks O(n log n).
class MarkRun {
 public:
  void add(Mark mark) {
    if (size_ > 0 && data()[size_ - 1].combining_class > mark.combining_class) ordered_ = false;
    if (size_ < kInline) {
      inline_[size_] = mark;
    } else {
      if (size_ == kInline) spilled_.assign(inline_, inline_ + kInline);
      spilled_.push_back(mark);
    }
    ++size_;
  }

  // Writes the run in canonical order and empties it.
  void flush(std::string* out) {
    if (size_ == 0) return;
    Mark* const first = data();
    Mark* const last = first + size_;
    const auto by_class = [](const Mark& a, const Mark& b) {
      return a.combining_class < b.combining_class;
    };
    if (!ordered_ && size_ <= kInline) {
      // An insertion sort: stable, and with no buffer, unlike std::stable_sort.
      for (Mark* at = first + 1; at != last; ++at) {
        const Mark mark = *at;
        Mark* hole = at;
        for (; hole != first && by_class(mark, hole[-1]); --hole) *hole = hole[-1];
        *hole = mark;
      }
    } else if (!ordered_) {
      std::stable_sort(first, last, by_class);
    }
    for (const Mark* mark = first; mark != last; ++mark) append_utf8(mark->code_point, out);
    size_ = 0;
    ordered_ = true;
    spilled_.clear();
  }

 private:
  static constexpr size_t kInline = 32;

  Mark* data() { return size_ > kInline ? spilled_.data() : inline_; }

  Mark inline_[kInline];
  std::vector<Mark> spilled_;  // all of the run, once it outgrows inline_
  size_t size_ = 0;
  bool ordered_ = true;
};

bool ascii_word(const char* at) {
  uint64_t word;
  std::memcpy(&word, at, 8);
  return (word & 0x8080808080808080ULL) == 0;
}

}  // namespace

void decompose_text(std::string_view text, Form form, std::string* out) {
  out->clear();
  out->reserve(text.size());
  MarkRun marks;
  size_t pos = 0;
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      size_t end = pos + 1;
      while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x80) ++end;
      marks.flush(out);
      out->append(text, pos, end - pos);
      pos = end;
      continue;
    }
    const utf8::Decoded decoded = utf8::decode(text, pos);
    if (decoded.length == 1) {  // a malformed byte (utf8.h): copied as it is, a starter
      marks.flush(out);
      out->push_back(text[pos]);
      ++pos;
      continue;
    }
    char32_t parts[kMaxDecompositionLength];
    const size_t count = decompose(decoded.code_point, form, parts);
    for (size_t i = 0; i < count; ++i) {
      const uint8_t combining = combining_class(parts[i]);
      if (combining == 0) {
        marks.flush(out);
        append_utf8(parts[i], out);
      } else {
        marks.add({parts[i], combining});
      }
    }
    pos += decoded.length;
  }
  marks.flush(out);
}

bool is_decomposed(std::string_view text, Form form) {
  uint8_t previous_class = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    if (text.size() - pos >= 8 && ascii_word(text.data() + pos)) {
      pos += 8;
      previous_class = 0;
      continue;
    }
    const utf8::Decoded decoded = utf8::decode(text, pos);
    pos += decoded.length;
    // ASCII and malformed bytes have no decomposition and class 0.
    if (decoded.length == 1) {
      previous_class = 0;
      continue;
    }
    if (has_decomposition(decoded.code_point, form)) return false;
    const uint8_t combining = combining_class(decoded.code_point);
    if (combining != 0 && previous_class > combining) return false;
    previous_class = combining;
  }
  return true;
}

}  // namespace libloom::unicode
