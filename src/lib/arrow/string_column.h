// A StringColumn is an Arrow column of strings taken from a Python object
// through the Arrow PyCapsule interface, read in place: nothing is copied.
//
//   StringColumn column = StringColumn::import(object);  // raises on bad input
//   for (const StringChunk& chunk : column.chunks()) {
//     if (chunk.is_null(i)) continue;
//     if (std::optional<std::string_view> text = chunk.text(i)) use(*text);
//     else ...;  // the producer changed the array since the import
//   }
//
// It accepts utf8, large_utf8, string_view, dictionaries of them, and null
// (rows that are all null), honours each array's offset, validity bitmap and
// chunks, and checks every buffer and offset it will read before anyone
// reads a row: a column of another type raises TypeError naming the type, a
// malformed one ValueError naming the row. Whether a row is valid UTF-8 is
// left to the reader, which checks it as it goes (utf8::check, engine/utf8.h).
//
// The buffers stay the producer's, and a producer may break the contract
// that they are immutable by writing them while a search runs. So text()
// reads each offset, view and dictionary index once and checks it again
// against the bounds found at import (the data buffers' extents, which it
// holds itself): a changed array gives wrong text or no text, never a read
// outside its buffers. The validity bitmaps, sized by the lengths, are read
// as they are.
//
// The column owns the imported structs and releases them when it dies;
// until then text() views stay valid. Import needs the interpreter lock;
// the const members do not, and may run on any number of threads at once.
// Move-only.
#ifndef LIBLOOM_LIB_ARROW_STRING_COLUMN_H_
#define LIBLOOM_LIB_ARROW_STRING_COLUMN_H_

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/arrow/c_data.h"

namespace libloom::arrow {

// How the strings of one array are laid out; kNull: no strings, every
// element null.
enum class StringLayout { kUtf8, kLargeUtf8, kView, kNull };

// Reads a value of a buffer that its producer might be writing: once, into a
// register, so that the compiler cannot read it again between its check and
// its use.
template <class T>
T read_once(const void* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  asm volatile("" : "+r"(value));
  return value;
}

// The strings of one array (a dictionary's values, or a plain string array),
// after its structure was checked.
struct StringValues {
  StringLayout layout = StringLayout::kUtf8;
  int64_t offset = 0;  // the array's offset, in elements
  int64_t length = 0;
  const uint8_t* validity = nullptr;
  const void* offsets_or_views = nullptr;
  const char* data = nullptr;  // utf8, large_utf8
  // utf8, large_utf8: the first and the last offset, as checked, which bound
  // the bytes of the data buffer that any element may have.
  int64_t first_offset = 0, last_offset = 0;
  // string_view's data buffers and their sizes.
  std::vector<const char*> view_buffers;
  std::vector<int64_t> view_buffer_sizes;

  bool is_null(int64_t i) const {
    if (layout == StringLayout::kNull) return true;
    if (validity == nullptr) return false;
    const int64_t bit = offset + i;
    return ((validity[bit >> 3] >> (bit & 7)) & 1) == 0;
  }

  // The bytes of element i (0 <= i < length), or nothing if they now lie
  // outside the buffers.
  std::optional<std::string_view> text(int64_t i) const {
    const int64_t at = offset + i;
    switch (layout) {
      case StringLayout::kUtf8:
        return span(read_once<int32_t>(static_cast<const int32_t*>(offsets_or_views) + at),
                    read_once<int32_t>(static_cast<const int32_t*>(offsets_or_views) + at + 1));
      case StringLayout::kLargeUtf8:
        return span(read_once<int64_t>(static_cast<const int64_t*>(offsets_or_views) + at),
                    read_once<int64_t>(static_cast<const int64_t*>(offsets_or_views) + at + 1));
      case StringLayout::kNull:
        return std::nullopt;
      case StringLayout::kView:
        break;
    }
    // A view: the length, then up to 12 bytes in place, or a 4-byte prefix,
    // the data buffer's index and the offset into it.
    const char* view = static_cast<const char*>(offsets_or_views) + 16 * at;
    const int32_t size = read_once<int32_t>(view);
    if (size < 0) return std::nullopt;
    if (size <= 12) return std::string_view(view + 4, static_cast<size_t>(size));
    const int32_t buffer = read_once<int32_t>(view + 8);
    const int32_t start = read_once<int32_t>(view + 12);
    if (buffer < 0 || static_cast<size_t>(buffer) >= view_buffers.size() || start < 0 ||
        int64_t{start} + size > view_buffer_sizes[static_cast<size_t>(buffer)]) {
      return std::nullopt;
    }
    return std::string_view(view_buffers[static_cast<size_t>(buffer)] + start,
                            static_cast<size_t>(size));
  }

 private:
  std::optional<std::string_view> span(int64_t start, int64_t end) const {
    if (start < first_offset || end < start || end > last_offset) return std::nullopt;
    return std::string_view(data + start, static_cast<size_t>(end - start));
  }
};

// One chunk of the column: its strings, or dictionary indices into them.
class StringChunk {
 public:
  int64_t length() const { return length_; }
  // Bytes of text in the non-null rows.
  uint64_t text_bytes() const { return text_bytes_; }
  // Where the chunk's rows begin in the whole column, for messages.
  int64_t first_row() const { return first_row_; }

  bool is_null(int64_t i) const {
    if (index_width_ == 0) return values_.is_null(i);
    if (index_validity_ != nullptr) {
      const int64_t bit = index_offset_ + i;
      if (((index_validity_[bit >> 3] >> (bit & 7)) & 1) == 0) return true;
    }
    const int64_t value = index(i);
    // An index that the producer changed to one outside the dictionary: its
    // text() says so.
    if (value < 0 || value >= values_.length) return false;
    return values_.is_null(value);
  }

  // The bytes of a row that is not null, or nothing if the producer has
  // changed the array so that they lie outside its buffers.
  std::optional<std::string_view> text(int64_t i) const {
    if (index_width_ == 0) return values_.text(i);
    const int64_t value = index(i);
    if (value < 0 || value >= values_.length) return std::nullopt;
    return values_.text(value);
  }

 private:
  friend class StringColumn;

  int64_t index(int64_t i) const {
    const char* at = static_cast<const char*>(indices_) + index_width_ * (index_offset_ + i);
    switch (index_width_) {
      case 1:
        return index_signed_ ? read_once<int8_t>(at) : read_once<uint8_t>(at);
      case 2:
        return index_signed_ ? read_once<int16_t>(at) : read_once<uint16_t>(at);
      case 4:
        return index_signed_ ? read_once<int32_t>(at) : read_once<uint32_t>(at);
      default:
        // A uint64 index past int64's range is negative here, and refused.
        return read_once<int64_t>(at);
    }
  }

  StringValues values_;
  int64_t length_ = 0;
  int64_t first_row_ = 0;
  uint64_t text_bytes_ = 0;
  // A dictionary-encoded chunk: the indices array (width 0: none).
  int index_width_ = 0;
  bool index_signed_ = true;
  const void* indices_ = nullptr;
  const uint8_t* index_validity_ = nullptr;
  int64_t index_offset_ = 0;
};

class StringColumn {
 public:
  // The most chunks a stream may give: a bound on what an import holds
  // (the producer's structs and ours, some hundreds of bytes a chunk), far
  // above what producers make (a chunk is some thousands of rows or more).
  static constexpr size_t kMostChunks = size_t{1} << 16;

  // Reads `object` through __arrow_c_stream__, or else __arrow_c_array__.
  // Raises (throws binding::PythonError) TypeError for an object without
  // either or a column that is not of strings, ValueError for a capsule
  // already used, a malformed array, or a stream that fails.
  static StringColumn import(PyObject* object);

  // Out of line, where Owned is complete.
  StringColumn(StringColumn&&) noexcept;
  StringColumn& operator=(StringColumn&&) noexcept;
  ~StringColumn();

  std::span<const StringChunk> chunks() const { return chunks_; }
  int64_t length() const { return length_; }
  uint64_t text_bytes() const { return text_bytes_; }

 private:
  StringColumn() = default;
  // Checks an array that owned_ holds and adds it as a chunk.
  void add_array(const ArrowSchema& schema, const ArrowArray& array);

  struct Owned;  // the imported structs, released with the column
  std::unique_ptr<Owned> owned_;
  std::vector<StringChunk> chunks_;
  int64_t length_ = 0;
  uint64_t text_bytes_ = 0;
};

// A readable name of an Arrow format string ("int64", "list", ...), for
// messages.
std::string format_name(const ArrowSchema& schema);

}  // namespace libloom::arrow

#endif  // LIBLOOM_LIB_ARROW_STRING_COLUMN_H_
