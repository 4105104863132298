// A ResultColumn is the Arrow column that a search over a column gives: its
// buffers, built by the search (column_search.h, through the sinks of
// arrow_output.h) and owned here, and their export through the C Data
// Interface without a copy.
//
//   auto column = std::make_shared<ResultColumn>(OutputKind::kNames);
//   ... chunks filled ...
//   export_stream(column, &stream);   // the consumer's release frees it
//
// Types, per output kind (output_kind.h): names list<utf8>; spans
// list<struct<name: utf8, start: int64, end: int64>>; replaced text utf8.
// Lists and strings switch to their large types (64-bit offsets) when some
// offset would pass 2^31 - 1; every chunk of one result has the same type.
//
// Each exported struct holds a share of the column, so the buffers live
// until the last consumer releases what it took, on whatever thread; the
// export callbacks touch no Python object. Once built, a column is never
// changed: any number of threads may export it at once.
#ifndef LIBLOOM_LIB_ARROW_RESULT_COLUMN_H_
#define LIBLOOM_LIB_ARROW_RESULT_COLUMN_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/arrow/c_data.h"
#include "lib/output_kind.h"

namespace libloom::arrow {

// Memory that a result owns. Small blocks come from malloc; from
// kMappedBytes on they are mapped from the system, so that a block grows
// and shrinks by remapping its pages instead of by a copy (which would
// leave the old block in the heap, and a call's peak memory at up to twice
// its result), and pages not yet written cost nothing. Move-only.
class Buffer {
 public:
  static constexpr size_t kMappedBytes = size_t{16} << 10;

  Buffer() = default;
  Buffer(Buffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        mapped_bytes_(std::exchange(other.mapped_bytes_, 0)) {}
  Buffer& operator=(Buffer&& other) noexcept {
    if (this != &other) {
      free_memory();
      data_ = std::exchange(other.data_, nullptr);
      mapped_bytes_ = std::exchange(other.mapped_bytes_, 0);
    }
    return *this;
  }
  ~Buffer() { free_memory(); }

  // A new block of at least `bytes` (one at least). Throws std::bad_alloc.
  static Buffer allocate(size_t bytes) {
    Buffer buffer;
    buffer.resize(0, bytes);
    return buffer;
  }

  void* get() const { return data_; }
  explicit operator bool() const { return data_ != nullptr; }

  // Makes the block `bytes` long (one at least), keeping its first `kept`
  // bytes. Throws std::bad_alloc, leaving it as it was.
  void resize(size_t kept, size_t bytes);

 private:
  void free_memory() noexcept;

  void* data_ = nullptr;
  size_t mapped_bytes_ = 0;  // 0: from malloc
};

// An array of a trivial type that grows at its end (see Buffer).
template <class T>
class GrowingBuffer {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  GrowingBuffer() = default;
  GrowingBuffer(GrowingBuffer&& other) noexcept
      : buffer_(std::move(other.buffer_)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  GrowingBuffer& operator=(GrowingBuffer&& other) noexcept {
    buffer_ = std::move(other.buffer_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
  }

  T* data() { return static_cast<T*>(buffer_.get()); }
  const T* data() const { return static_cast<const T*>(buffer_.get()); }
  size_t size() const { return size_; }
  T operator[](size_t i) const { return data()[i]; }
  T back() const { return data()[size_ - 1]; }

  void push_back(T value) {
    if (size_ == capacity_) grow(size_ + 1);
    data()[size_++] = value;
  }
  void append(const T* values, size_t count) {
    if (capacity_ - size_ < count) grow(size_ + count);
    if (count != 0) std::memcpy(data() + size_, values, count * sizeof(T));
    size_ += count;
  }
  // Room for `count` elements in all, so that growing to that many copies
  // nothing.
  void reserve(size_t count) {
    if (count > capacity_) resize_capacity(count);
  }

  // Gives the memory up, shrunk to its size (at least one element, so that
  // an empty buffer is still a valid pointer).
  Buffer release() {
    resize_capacity(size_ == 0 ? 1 : size_);
    size_ = capacity_ = 0;
    return std::move(buffer_);
  }

 private:
  void grow(size_t needed) {
    size_t capacity = capacity_ < 16 ? 16 : capacity_ * 2;
    if (capacity < needed) capacity = needed;
    resize_capacity(capacity);
  }
  void resize_capacity(size_t capacity) {
    if (capacity > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    buffer_.resize(size_ * sizeof(T), capacity * sizeof(T));
    capacity_ = capacity;
  }

  Buffer buffer_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

struct ResultChunk {
  int64_t length = 0;
  int64_t null_count = 0;
  Buffer validity;  // null when no row is null
  // Names and spans: a row's matches are [offsets[i], offsets[i + 1]) of the
  // `matches` list items. Replaced text: a row's bytes are that range of
  // `bytes`.
  Buffer offsets;
  int64_t matches = 0;
  Buffer name_offsets;  // names and spans: match i's name is that range of `bytes`
  Buffer bytes;
  Buffer starts, ends;  // spans: character positions, int64
  // Whether offsets and name_offsets are int64 (else int32).
  bool wide_offsets = false;
  bool wide_name_offsets = false;
};

struct ResultColumn {
  explicit ResultColumn(OutputKind output_kind) : kind(output_kind) {}

  OutputKind kind;
  bool large_lists = false;    // list offsets are int64
  bool large_strings = false;  // string offsets are int64
  std::vector<ResultChunk> chunks;
  int64_t length = 0;
};

// The Arrow type, as pyarrow writes it ("list<item: string>"), for repr().
std::string arrow_type_name(const ResultColumn& column);

// Fill `out` (whose release must be null) with the schema, with chunk
// `chunk` as an array, or with a stream of every chunk in order. Throw
// std::bad_alloc, leaving `out` released.
void export_schema(const ResultColumn& column, ArrowSchema* out);
void export_array(const std::shared_ptr<const ResultColumn>& column, size_t chunk, ArrowArray* out);
void export_stream(const std::shared_ptr<const ResultColumn>& column, ArrowArrayStream* out);

}  // namespace libloom::arrow

#endif  // LIBLOOM_LIB_ARROW_RESULT_COLUMN_H_
