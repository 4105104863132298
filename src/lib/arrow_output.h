// The Arrow family of output sinks (see text_output.h): each writes the
// output of a range of rows straight into the buffers of an Arrow result
// chunk (arrow/result_column.h), with no Python object per row or match.
// One sink per output kind; column_search.cc picks one by template.
//
//   ArrowOutput<OutputKind::kNames> output(store);
//   output.begin(rows, text_bytes);
//   for each row: write_output(..., output, ...) unless it is null, then output.end_row();
//   first.join(output);                 // the ranges of a chunk, in row order
//   first.release_into(chunk);          // the buffers, to the result
//
// Offsets are relative to the range, each buffer starting with a 0 offset,
// until join() shifts them. Nothing here needs the interpreter lock; a sink
// is used by one thread at a time, and names its clean names through the
// store (KeywordStore::name), which must outlive it. Move-only.
#ifndef LIBLOOM_LIB_ARROW_OUTPUT_H_
#define LIBLOOM_LIB_ARROW_OUTPUT_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/arrow/result_column.h"
#include "lib/keyword_store.h"
#include "lib/output_kind.h"

namespace libloom {

// Offsets as the result's types want them: 32-bit while they fit, so that
// no wider copy is ever made of them, and 64-bit (the large types) from the
// first one that does not.
class Offsets {
 public:
  void push_back(int64_t value) {
    if (!wide_ && value <= std::numeric_limits<int32_t>::max()) {
      narrow_.push_back(static_cast<int32_t>(value));
      return;
    }
    widen();
    wide_values_.push_back(value);
  }
  void reserve(size_t count) { narrow_.reserve(count); }
  int64_t at(size_t i) const { return wide_ ? wide_values_[i] : narrow_[i]; }
  int64_t back() const { return at(size() - 1); }
  size_t size() const { return wide_ ? wide_values_.size() : narrow_.size(); }
  bool wide() const { return wide_; }

  void widen() {
    if (wide_) return;
    wide_values_.reserve(narrow_.size());
    for (size_t i = 0; i < narrow_.size(); ++i) wide_values_.push_back(narrow_[i]);
    narrow_ = arrow::GrowingBuffer<int32_t>();
    wide_ = true;
  }

  // Appends `from`'s offsets after its first, shifted by `base`.
  void append_shifted(const Offsets& from, int64_t base) {
    for (size_t i = 1; i < from.size(); ++i) push_back(from.at(i) + base);
  }

  arrow::Buffer release() { return wide_ ? wide_values_.release() : narrow_.release(); }

 private:
  bool wide_ = false;
  arrow::GrowingBuffer<int32_t> narrow_;
  arrow::GrowingBuffer<int64_t> wide_values_;
};

template <OutputKind kind>
class ArrowOutput;

// list<utf8>: per row its end in matches, per match the end of its name in
// bytes.
template <>
class ArrowOutput<OutputKind::kNames> {
 public:
  explicit ArrowOutput(const KeywordStore& store) : store_(&store) {}

  // Starts the range: room for the offsets of `rows` rows (the text's size
  // says nothing of the names').
  void begin(size_t rows, size_t /*text_bytes*/) {
    offsets_.reserve(rows + 1);
    offsets_.push_back(0);
    name_offsets_.push_back(0);
  }

  // The sink of text_output.h: a row's matches go to matches(), which take()
  // empties once it has copied their names.
  std::vector<KeywordMatch>& matches() { return matches_; }
  void take(std::span<const KeywordMatch> found) {
    for (const KeywordMatch& match : found) add_name(match.id);
    matches_.clear();
  }

  // Ends a row, null or not.
  void end_row() { offsets_.push_back(static_cast<int64_t>(name_offsets_.size() - 1)); }

  // Appends `later`'s rows, which follow this range's, and frees its buffers.
  void join(ArrowOutput& later) {
    ArrowOutput gone = std::move(later);
    offsets_.append_shifted(gone.offsets_, offsets_.back());
    name_offsets_.append_shifted(gone.name_offsets_, static_cast<int64_t>(bytes_.size()));
    bytes_.append(gone.bytes_.data(), gone.bytes_.size());
  }

  // Hands the buffers to the result chunk.
  void release_into(arrow::ResultChunk& chunk) {
    chunk.matches = static_cast<int64_t>(name_offsets_.size() - 1);
    chunk.wide_offsets = offsets_.wide();
    chunk.wide_name_offsets = name_offsets_.wide();
    chunk.offsets = offsets_.release();
    chunk.name_offsets = name_offsets_.release();
    chunk.bytes = bytes_.release();
  }

  // One match's name, for the sinks built on this one.
  void add_name(KeywordId id) {
    const std::string_view name = store_->name(id);
    bytes_.append(name.data(), name.size());
    name_offsets_.push_back(static_cast<int64_t>(bytes_.size()));
  }

 private:
  const KeywordStore* store_;
  std::vector<KeywordMatch> matches_;  // of the row being written
  Offsets offsets_;                    // per row: its end in matches
  Offsets name_offsets_;               // per match: the end of its name in bytes
  arrow::GrowingBuffer<char> bytes_;
};

// list<struct<name: utf8, start: int64, end: int64>>: the names' buffers,
// and per match its start and end in character positions.
template <>
class ArrowOutput<OutputKind::kSpans> {
 public:
  explicit ArrowOutput(const KeywordStore& store) : names_(store) {}

  void begin(size_t rows, size_t text_bytes) { names_.begin(rows, text_bytes); }
  std::vector<KeywordMatch>& matches() { return names_.matches(); }
  void take(std::span<const KeywordMatch> found) {
    for (const KeywordMatch& match : found) {
      names_.add_name(match.id);
      starts_.push_back(static_cast<int64_t>(match.start));
      ends_.push_back(static_cast<int64_t>(match.end));
    }
    names_.matches().clear();
  }
  void end_row() { names_.end_row(); }

  void join(ArrowOutput& later) {
    ArrowOutput gone = std::move(later);
    names_.join(gone.names_);
    starts_.append(gone.starts_.data(), gone.starts_.size());
    ends_.append(gone.ends_.data(), gone.ends_.size());
  }

  void release_into(arrow::ResultChunk& chunk) {
    names_.release_into(chunk);
    chunk.starts = starts_.release();
    chunk.ends = ends_.release();
  }

 private:
  ArrowOutput<OutputKind::kNames> names_;
  arrow::GrowingBuffer<int64_t> starts_, ends_;
};

// utf8: per row its end in bytes of replaced text.
template <>
class ArrowOutput<OutputKind::kReplacedText> {
 public:
  explicit ArrowOutput(const KeywordStore&) {}

  // Starts the range: room for the offsets of `rows` rows and for
  // `text_bytes` of replaced text, a good guess (a replaced text is about as
  // long as the text), so that the buffer seldom grows by a copy.
  void begin(size_t rows, size_t text_bytes) {
    offsets_.reserve(rows + 1);
    bytes_.reserve(text_bytes);
    offsets_.push_back(0);
  }

  // The sink of text_output.h: the replaced text, piece by piece.
  void append(const char* bytes, size_t size) { bytes_.append(bytes, size); }

  void end_row() { offsets_.push_back(static_cast<int64_t>(bytes_.size())); }

  void join(ArrowOutput& later) {
    ArrowOutput gone = std::move(later);
    offsets_.append_shifted(gone.offsets_, offsets_.back());
    bytes_.append(gone.bytes_.data(), gone.bytes_.size());
  }

  void release_into(arrow::ResultChunk& chunk) {
    chunk.wide_offsets = offsets_.wide();
    chunk.offsets = offsets_.release();
    chunk.bytes = bytes_.release();
  }

 private:
  Offsets offsets_;  // per row: its end in bytes
  arrow::GrowingBuffer<char> bytes_;
};

}  // namespace libloom

#endif  // LIBLOOM_LIB_ARROW_OUTPUT_H_
