/*
 * Checks Arrow arrays of strings and records them as the chunks of a StringColumn, refusing a
 * malformed array with a BadColumn. check_string_schema judges the type, and must have accepted a
 * schema before add_array is given it. add_array then checks the array's shape, its offsets or
 * views and, for a dictionary, each index that is not null, counting the bytes of the texts on the
 * way. The chunks keep pointers into the producer's buffers, not copies, so the array must stay
 * unreleased while the column is read.
 */
#include "lib/arrow/string_column.h"

#include <limits>
#include <string>
#include <tuple>
#include <utility>

#include "lib/binding/messages.h"

namespace libloom::arrow {

namespace {

using binding::concat;

std::string number(int64_t value) { return std::to_string(value); }

[[noreturn]] void raise_malformed(int64_t first_row, std::string_view what) {
  throw BadColumn(BadColumn::Kind::kMalformed,
                  concat({"malformed Arrow string array (its rows start at row ",
                          number(first_row), "): ", what}));
}

[[noreturn]] void raise_bad_row(int64_t row, std::string_view what) {
  throw BadColumn(BadColumn::Kind::kMalformed, concat({"row ", number(row), ": ", what}));
}

[[noreturn]] void raise_not_strings(std::string_view got) {
  throw BadColumn(BadColumn::Kind::kNotStrings,
                  concat({"expected an Arrow column of strings (utf8, large_utf8, "
                          "string_view, or a dictionary of them), got ",
                          got}));
}

// The string layout of a format, or nothing.
std::optional<StringLayout> string_layout(const char* format) {
  const std::string_view f(format);
  if (f == "u") return StringLayout::kUtf8;
  if (f == "U") return StringLayout::kLargeUtf8;
  if (f == "vu") return StringLayout::kView;
  if (f == "n") return StringLayout::kNull;
  return std::nullopt;
}

// The width in bytes and signedness of a dictionary index format, or width 0.
std::pair<int, bool> index_type(const char* format) {
  const std::string_view f(format);
  if (f.size() != 1) return {0, true};
  switch (f[0]) {
    case 'c':
      return {1, true};
    case 'C':
      return {1, false};
    case 's':
      return {2, true};
    case 'S':
      return {2, false};
    case 'i':
      return {4, true};
    case 'I':
      return {4, false};
    case 'l':
      return {8, true};
    case 'L':
      return {8, false};
    default:
      return {0, true};
  }
}

bool is_string_schema(const ArrowSchema& schema) {
  if (schema.format == nullptr) return false;
  if (schema.dictionary == nullptr) return string_layout(schema.format).has_value();
  // One level of dictionary only, and its format is tested for null before string_layout reads it.
  return index_type(schema.format).first != 0 && schema.dictionary->format != nullptr &&
         schema.dictionary->dictionary == nullptr &&
         string_layout(schema.dictionary->format).has_value();
}

// Checks the common fields of an array of `buffers` buffers and no children.
void check_shape(const ArrowArray& array, int64_t buffers, bool exact, int64_t first_row) {
  if (array.length < 0 || array.offset < 0 || array.null_count < -1)
    raise_malformed(first_row, "negative length, offset or null count");
  // Written as a subtraction that cannot overflow, as offset is not negative here. It keeps offset
  // + length within a sixteenth of the int64_t range, so byte positions of elements of up to 16
  // bytes fit too.
  if (array.length > std::numeric_limits<int64_t>::max() / 16 - array.offset)
    raise_malformed(first_row, "length and offset too large");
  if (exact ? array.n_buffers != buffers : array.n_buffers < buffers) {
    raise_malformed(first_row, concat({"expected ", number(buffers), " buffers, found ",
                                       number(array.n_buffers)}));
  }
  if (array.buffers == nullptr) raise_malformed(first_row, "no buffers");
  if (array.n_children != 0) raise_malformed(first_row, "a string array has no children");
  // A null bitmap means no nulls, so it agrees with a count of 0 or an unknown one (-1) but not
  // with a positive one.
  if (array.buffers[0] == nullptr && array.null_count != 0 && array.null_count != -1) {
    raise_malformed(first_row, "nulls counted but no validity bitmap");
  }
}

// Checks the offsets of `length` strings; returns the first and the last,
// which bound the bytes of the data buffer that the strings may have.
template <class Offset>
std::pair<int64_t, int64_t> check_offsets(const Offset* offsets, int64_t offset, int64_t length,
                                          const char* data, int64_t first_row, bool rows) {
  // Reads length + 1 offsets from offsets[offset] on. With offset 1, length 2 and offsets 0, 3, 5,
  // 9 it compares 3, 5 and 9 and returns {3, 9}.
  const Offset first = offsets[offset];
  if (first < 0) raise_malformed(first_row, "a negative offset");
  Offset previous = first;
  // Null rows are checked as well, as the end of their range is the start of the next string. A
  // first offset of 0 or more and no decrease leave no negative offset.
  for (int64_t i = 0; i < length; ++i) {
    const Offset next = offsets[offset + i + 1];
    if (next < previous) {
      if (rows) raise_bad_row(first_row + i, "the string offsets of the Arrow array decrease");
      raise_malformed(first_row,
                      concat({"the offsets of dictionary value ", number(i), " decrease"}));
    }
    previous = next;
  }
  // The data buffer may be null if all the strings are empty.
  if (data == nullptr && previous != first) raise_malformed(first_row, "no data buffer");
  return {first, previous};
}

// The bytes of the elements that are not null.
uint64_t text_bytes_of(const StringValues& values) {
  // Summed per element rather than taken as last_offset - first_offset, as a null element may span
  // bytes too. Called only once check_offsets has passed.
  uint64_t bytes = 0;
  for (int64_t i = 0; i < values.length; ++i) {
    if (values.is_null(i)) continue;
    if (const std::optional<std::string_view> text = values.text(i)) bytes += text->size();
  }
  return bytes;
}

// Checks an array of strings and describes it; `rows`: its elements are the
// column's rows (else they are a dictionary's values).
StringValues check_values(StringLayout layout, const ArrowArray& array, int64_t first_row,
                          bool rows) {
  StringValues values;
  values.layout = layout;
  values.offset = array.offset;
  values.length = array.length;
  // check_shape would demand buffers, which a null array lacks, so the tests that still apply are
  // made here.
  if (layout == StringLayout::kNull) {
    // No buffers to read.
    if (array.length < 0 || array.offset < 0 || array.null_count < -1)
      raise_malformed(first_row, "negative length, offset or null count");
    if (array.n_children != 0) raise_malformed(first_row, "a null array has no children");
    return values;
  }
  // Three buffers (validity, offsets, data); a string_view array has its
  // data buffers and their sizes after the views, three at the least.
  check_shape(array, 3, /*exact=*/layout != StringLayout::kView, first_row);
  values.validity = static_cast<const uint8_t*>(array.buffers[0]);
  values.offsets_or_views = array.buffers[1];
  // An array of no elements may come with null offsets or views, so it returns before they are
  // tested or read.
  if (array.length == 0) return values;
  if (values.offsets_or_views == nullptr) raise_malformed(first_row, "no offsets or views buffer");
  if (layout == StringLayout::kUtf8) {
    values.data = static_cast<const char*>(array.buffers[2]);
    std::tie(values.first_offset, values.last_offset) =
        check_offsets(static_cast<const int32_t*>(values.offsets_or_views), array.offset,
                      array.length, values.data, first_row, rows);
    values.text_bytes = text_bytes_of(values);
    return values;
  }
  if (layout == StringLayout::kLargeUtf8) {
    values.data = static_cast<const char*>(array.buffers[2]);
    std::tie(values.first_offset, values.last_offset) =
        check_offsets(static_cast<const int64_t*>(values.offsets_or_views), array.offset,
                      array.length, values.data, first_row, rows);
    values.text_bytes = text_bytes_of(values);
    return values;
  }
  // string_view: the views, the data buffers, and last their sizes.
  const int64_t data_buffers = array.n_buffers - 3;
  const auto* sizes = static_cast<const int64_t*>(array.buffers[array.n_buffers - 1]);
  // Sizes may be null without data buffers: views of up to 12 bytes hold their text inline.
  if (data_buffers > 0 && sizes == nullptr) raise_malformed(first_row, "no buffer sizes");
  for (int64_t b = 0; b < data_buffers; ++b) {
    if (sizes[b] < 0) raise_malformed(first_row, "a negative buffer size");
    if (array.buffers[2 + b] == nullptr && sizes[b] != 0)
      raise_malformed(first_row, "a missing data buffer");
    values.view_buffers.push_back(static_cast<const char*>(array.buffers[2 + b]));
    values.view_buffer_sizes.push_back(sizes[b]);
  }
  // Each view decoded once: checked, and its bytes counted.
  for (int64_t i = 0; i < array.length; ++i) {
    // The view of a null element may hold anything, so it is not decoded.
    if (values.is_null(i)) continue;
    const std::optional<std::string_view> text = values.text(i);
    if (!text) {
      if (rows)
        raise_bad_row(first_row + i, "a string view of the Arrow array points outside its buffers");
      raise_malformed(first_row,
                      concat({"dictionary value ", number(i), " points outside its buffers"}));
    }
    // Views may share bytes, and each use counts: two rows that view the same 20 bytes add 40.
    values.text_bytes += text->size();
  }
  return values;
}

}  // namespace

void check_string_schema(const ArrowSchema& schema) {
  if (is_string_schema(schema)) return;
  if (schema.dictionary != nullptr && schema.dictionary->dictionary != nullptr)
    raise_not_strings("a dictionary whose values are dictionary-encoded too");
  raise_not_strings(format_name(schema));
}

void StringColumn::add_array(const ArrowSchema& schema, const ArrowArray& held) {
  StringChunk chunk;
  chunk.first_row_ = length_;
  chunk.length_ = held.length;
  if (schema.dictionary == nullptr) {
    // The optional is dereferenced untested: a schema that check_string_schema refused must not
    // get here.
    chunk.values_ = check_values(*string_layout(schema.format), held, length_, /*rows=*/true);
    chunk.length_ = chunk.values_.length;
    chunk.text_bytes_ = chunk.values_.text_bytes;
  } else {
    check_shape(held, 2, true, length_);
    if (held.dictionary == nullptr)
      raise_malformed(length_, "a dictionary-encoded array without its dictionary");
    chunk.values_ = check_values(*string_layout(schema.dictionary->format), *held.dictionary,
                                 length_, /*rows=*/false);
    const auto [width, is_signed] = index_type(schema.format);
    chunk.index_width_ = width;
    chunk.index_signed_ = is_signed;
    chunk.indices_ = held.buffers[1];
    chunk.index_validity_ = static_cast<const uint8_t*>(held.buffers[0]);
    chunk.index_offset_ = held.offset;
    if (held.length > 0 && chunk.indices_ == nullptr) raise_malformed(length_, "no indices buffer");
    // Each index read once: checked, and its value's bytes counted.
    const StringValues& values = chunk.values_;
    for (int64_t i = 0; i < held.length; ++i) {
      // The index under a null row may be any number, so it is skipped unread.
      if (chunk.index_is_null(i)) continue;
      const int64_t index = chunk.index(i);
      // A dictionary of 3 values takes 0 to 2. An empty one takes none, so it goes only with rows
      // that are all null.
      if (index < 0 || index >= values.length) {
        raise_bad_row(length_ + i,
                      concat({"dictionary index ", number(index), " is outside the dictionary of ",
                              number(values.length), " values"}));
      }
      // A row whose index points at a null value adds no bytes either.
      if (values.is_null(index)) continue;
      // Counted per row, not per value: with the values ab and cde, indices 1, 0, 1 add 3 + 2 + 3
      // = 8, though the dictionary holds 5 bytes.
      if (const std::optional<std::string_view> text = values.text(index))
        chunk.text_bytes_ += text->size();
    }
  }
  // Null arrays need no buffers, so lengths near the int64_t limit can come here. The subtraction
  // cannot overflow, as chunk.length_ is not negative. The column is changed only below, so a
  // BadColumn leaves it as it was.
  if (length_ > std::numeric_limits<int64_t>::max() - chunk.length_)
    raise_malformed(length_, "too many rows");
  length_ += chunk.length_;
  text_bytes_ += chunk.text_bytes_;
  chunks_.push_back(std::move(chunk));
}

namespace {

// A format string as a message shows it: printable ASCII as it is, any other
// byte as \xNN (a producer's bytes need not be UTF-8), and no more than its
// first bytes.
std::string shown(std::string_view format) {
  constexpr size_t kMostShown = 40;
  std::string out;
  for (const char c : format.substr(0, kMostShown)) {
    // Through unsigned char, as a negative char would give a wrong index into kHex. Byte 0xC3
    // gives 12 and 3, shown as \xc3; a backslash is escaped too, as \x5c, so that it cannot pass
    // for the start of an escape.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      out += c;
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
    }
  }
  if (format.size() > kMostShown) out += "...";
  return out;
}

// The name of a type that is not dictionary-encoded.
std::string plain_format_name(const char* format_string) {
  if (format_string == nullptr) return "an array without a format";
  const std::string_view f(format_string);
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"n", "null"},     {"b", "bool"},       {"c", "int8"},           {"C", "uint8"},
      {"s", "int16"},    {"S", "uint16"},     {"i", "int32"},          {"I", "uint32"},
      {"l", "int64"},    {"L", "uint64"},     {"e", "float16"},        {"f", "float32"},
      {"g", "float64"},  {"z", "binary"},     {"Z", "large_binary"},   {"vz", "binary_view"},
      {"u", "utf8"},     {"U", "large_utf8"}, {"vu", "string_view"},   {"tdD", "date32"},
      {"tdm", "date64"}, {"+l", "list"},      {"+L", "large_list"},    {"+vl", "list_view"},
      {"+s", "struct"},  {"+m", "map"},       {"+us", "sparse_union"}, {"+ud", "dense_union"},
  };
  for (const auto& [format, name] : kNames) {
    if (f == format) return std::string(name);
  }
  // Reached only by formats not matched whole above. What follows the prefix comes from the
  // producer, so it goes through shown(): d:10,2 gives decimal(10,2).
  if (f.starts_with("d:")) return concat({"decimal(", shown(f.substr(2)), ")"});
  if (f.starts_with("w:")) return concat({"fixed_size_binary(", shown(f.substr(2)), ")"});
  if (f.starts_with("+w:")) return concat({"fixed_size_list(", shown(f.substr(3)), ")"});
  if (f.starts_with("ts")) return "timestamp";
  if (f.starts_with("tt")) return "time";
  if (f.starts_with("tD")) return "duration";
  return concat({"the Arrow format '", shown(f), "'"});
}

}  // namespace

std::string format_name(const ArrowSchema& schema) {
  if (schema.dictionary == nullptr) return plain_format_name(schema.format);
  // Values that are dictionary-encoded again are named no further: no
  // producer makes them, and a chain of them may be endless (a cycle).
  const ArrowSchema& values = *schema.dictionary;
  // Format i with a dictionary of format z gives dictionary<values=binary, indices=int32>.
  return concat({"dictionary<values=",
                 values.dictionary == nullptr ? plain_format_name(values.format) : "dictionary",
                 ", indices=", plain_format_name(schema.format), ">"});
}

}  // namespace libloom::arrow
