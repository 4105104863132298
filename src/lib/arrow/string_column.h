// A StringColumn is an Arrow column of strings read in place through the C
// Data Interface: nothing is copied. Its arrays come from whoever imported
// them (lib/py_arrow_import.h takes them from a Python object's capsules),
// which hands the column the structs to keep alive:
//
//   StringColumn column(structs);              // a share of the imported structs
//   check_string_schema(schema);               // throws BadColumn
//   column.add_array(schema, array);           // each chunk; throws BadColumn
//   for (const StringChunk& chunk : column.chunks()) {
//     if (chunk.is_null(i)) continue;
//     if (std::optional<std::string_view> text = chunk.text(i)) use(*text);
//     else ...;  // the producer changed the array since the import
//   }
//
// It accepts utf8, large_utf8, string_view, dictionaries of them, and null
// (rows that are all null), honours each array's offset, validity bitmap and
// chunks, and checks every buffer and offset it will read before anyone
// reads a row: a column of another type is refused naming the type, a
// malformed one naming the row (BadColumn, which the module raises as
// TypeError and ValueError). Whether a row is valid UTF-8 is left to the
// reader, which checks it as it goes (utf8::check, engine/utf8.h).
//
// The buffers stay the producer's, and a producer may break the contract
// that they are immutable by writing them while a search runs. So text()
// reads each offset, view and dictionary index once and checks it again
// against the bounds found at import (the data buffers' extents, which it
// holds itself): a changed array gives wrong text or no text, never a read
// outside its buffers. The validity bitmaps, sized by the lengths, are read
// as they are.
//
// The column keeps its share of the imported structs until it dies; until
// then text() views stay valid. Nothing here touches Python; the const
// members may run on any number of threads at once. Move-only.
#ifndef LIBLOOM_LIB_ARROW_STRING_COLUMN_H_
#define LIBLOOM_LIB_ARROW_STRING_COLUMN_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/arrow/c_data.h"

namespace libloom::arrow {

// How the strings of one array are laid out; kNull: no strings, every
// element null.
enum class StringLayout { kUtf8, kLargeUtf8, kView, kNull };

// A column that the checks refuse, with the message for the caller.
class BadColumn : public std::runtime_error {
 public:
  enum class Kind {
    kNotStrings,  // of another type (TypeError)
    kMalformed,   // a buffer, offset, view or index out of its bounds (ValueError)
  };
  BadColumn(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// Whether element `bit` of an Arrow validity bitmap is valid (not null); a
// null bitmap has no nulls.
inline bool is_valid(const uint8_t* validity, int64_t bit) {
  return validity == nullptr || ((validity[bit >> 3] >> (bit & 7)) & 1) != 0;
}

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
  // Bytes of text in the elements that are not null, as the check found.
  uint64_t text_bytes = 0;

  bool is_null(int64_t i) const {
    return layout == StringLayout::kNull || !is_valid(validity, offset + i);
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
    if (index_is_null(i)) return true;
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

  bool index_is_null(int64_t i) const { return !is_valid(index_validity_, index_offset_ + i); }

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

// Throws BadColumn (kNotStrings) unless `schema` is of strings, or a
// dictionary of them: what add_array reads.
void check_string_schema(const ArrowSchema& schema);

class StringColumn {
 public:
  // A column of no chunks yet, that keeps `structs` (what holds the arrays
  // that add_array will be given) alive as long as it lives.
  explicit StringColumn(std::shared_ptr<const void> structs) : structs_(std::move(structs)) {}
  StringColumn(StringColumn&&) noexcept = default;
  StringColumn& operator=(StringColumn&&) noexcept = default;

  // Checks an array of `schema` (which check_string_schema accepted) and adds
  // it as the next chunk; the array must live as long as the column. Throws
  // BadColumn (kMalformed), adding nothing.
  void add_array(const ArrowSchema& schema, const ArrowArray& array);

  std::span<const StringChunk> chunks() const { return chunks_; }
  int64_t length() const { return length_; }
  uint64_t text_bytes() const { return text_bytes_; }

 private:
  std::shared_ptr<const void> structs_;
  std::vector<StringChunk> chunks_;
  int64_t length_ = 0;
  uint64_t text_bytes_ = 0;
};

// A readable name of an Arrow format string ("int64", "list", ...), for
// messages.
std::string format_name(const ArrowSchema& schema);

}  // namespace libloom::arrow

#endif  // LIBLOOM_LIB_ARROW_STRING_COLUMN_H_
