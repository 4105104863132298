// A StringColumn is an Arrow column of strings taken from a Python object
// through the Arrow PyCapsule interface, read in place: nothing is copied.
//
//   StringColumn column = StringColumn::import(object);  // raises on bad input
//   for (const StringChunk& chunk : column.chunks()) {
//     if (!chunk.is_null(i)) use(chunk.text(i));           // bytes, not yet UTF-8-checked
//   }
//
// It accepts utf8, large_utf8, string_view and dictionaries of them, honours
// each array's offset, validity bitmap and chunks, and checks every buffer
// and offset it will read before anyone reads a row: a column of another
// type raises TypeError naming the type, a malformed one ValueError naming
// the row. Whether a row is valid UTF-8 is left to the reader, which checks
// it as it goes (utf8_check.h).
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
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/arrow/c_data.h"

namespace libloom::arrow {

// How the strings of one array are laid out.
enum class StringLayout { kUtf8, kLargeUtf8, kView };

// The strings of one array (a dictionary's values, or a plain string array),
// after its structure was checked.
struct StringValues {
  StringLayout layout = StringLayout::kUtf8;
  int64_t offset = 0;  // the array's offset, in elements
  int64_t length = 0;
  const uint8_t* validity = nullptr;
  const void* offsets_or_views = nullptr;
  const char* data = nullptr;             // utf8, large_utf8
  std::vector<const char*> view_buffers;  // string_view's data buffers

  bool is_null(int64_t i) const {
    if (validity == nullptr) return false;
    const int64_t bit = offset + i;
    return ((validity[bit >> 3] >> (bit & 7)) & 1) == 0;
  }

  std::string_view text(int64_t i) const {
    const int64_t at = offset + i;
    switch (layout) {
      case StringLayout::kUtf8: {
        const auto* offsets = static_cast<const int32_t*>(offsets_or_views);
        return {data + offsets[at], static_cast<size_t>(offsets[at + 1] - offsets[at])};
      }
      case StringLayout::kLargeUtf8: {
        const auto* offsets = static_cast<const int64_t*>(offsets_or_views);
        return {data + offsets[at], static_cast<size_t>(offsets[at + 1] - offsets[at])};
      }
      case StringLayout::kView:
        break;
    }
    // A view: the length, then up to 12 bytes in place, or a 4-byte prefix,
    // the data buffer's index and the offset into it.
    const char* view = static_cast<const char*>(offsets_or_views) + 16 * at;
    int32_t size;
    std::memcpy(&size, view, 4);
    if (size <= 12) return {view + 4, static_cast<size_t>(size)};
    int32_t buffer, start;
    std::memcpy(&buffer, view + 8, 4);
    std::memcpy(&start, view + 12, 4);
    return {view_buffers[static_cast<size_t>(buffer)] + start, static_cast<size_t>(size)};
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
    return values_.is_null(index(i));
  }

  // The bytes of a row that is not null.
  std::string_view text(int64_t i) const { return values_.text(index_width_ == 0 ? i : index(i)); }

 private:
  friend class StringColumn;

  int64_t index(int64_t i) const {
    const int64_t at = index_offset_ + i;
    switch (index_width_) {
      case 1:
        return index_signed_ ? static_cast<const int8_t*>(indices_)[at]
                             : static_cast<const uint8_t*>(indices_)[at];
      case 2:
        return index_signed_ ? static_cast<const int16_t*>(indices_)[at]
                             : static_cast<const uint16_t*>(indices_)[at];
      case 4:
        return index_signed_ ? static_cast<const int32_t*>(indices_)[at]
                             : static_cast<const uint32_t*>(indices_)[at];
      default: {
        int64_t value;
        std::memcpy(&value, static_cast<const char*>(indices_) + 8 * at, 8);
        return value;
      }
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

  StringColumn(StringColumn&&) noexcept = default;
  StringColumn& operator=(StringColumn&&) noexcept = default;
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
