#include "engine/keyword_records.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace libloom::engine {

void KeywordRecords::adopt_saved(std::span<const RecordChunk> chunks, size_t records) {
  assert(chunks_.empty());
  saved_slots_ = LargeArray<uint64_t>(records);
  chunks_.reserve(chunks.size());
  for (const RecordChunk& chunk : chunks) {
    // Full: records added later go to a chunk of their own.
    chunks_.push_back(Chunk{const_cast<std::byte*>(chunk.bytes), chunk.used, chunk.used, nullptr});
  }
  saved_chunks_ = chunks_.size();
  records_ = records;
}

void KeywordRecords::own() {
  // Every copy is made before any chunk changes: a failure leaves the views.
  std::vector<std::unique_ptr<std::byte[]>> copies(saved_chunks_);
  for (size_t c = 0; c < saved_chunks_; ++c) {
    copies[c] = std::make_unique_for_overwrite<std::byte[]>(chunks_[c].used);
  }
  for (size_t c = 0; c < saved_chunks_; ++c) {
    Chunk& chunk = chunks_[c];
    std::byte* const copy = copies[c].get();
    std::memcpy(copy, chunk.bytes, chunk.used);
    // A viewed record's slot holds its number; its owner's slot is in
    // saved_slots_ at that number.
    for (size_t at = 0; at < chunk.used; at += KeywordRecord::at(copy + at).size()) {
      uint64_t number;
      std::memcpy(&number, copy + at + KeywordRecord::kSlotOffset, sizeof number);
      const uint64_t slot = saved_slots_[static_cast<size_t>(number)];
      std::memcpy(copy + at + KeywordRecord::kSlotOffset, &slot, sizeof slot);
    }
    chunk.bytes = copy;
    chunk.owned = std::move(copies[c]);
  }
  saved_chunks_ = 0;
  saved_slots_ = LargeArray<uint64_t>();
}

void KeywordRecords::swap(KeywordRecords& other) noexcept {
  chunks_.swap(other.chunks_);
  std::swap(records_, other.records_);
  std::swap(saved_chunks_, other.saved_chunks_);
  std::swap(saved_slots_, other.saved_slots_);
}

KeywordId KeywordRecords::reserve(size_t size) {
  if (chunks_.empty() || chunks_.back().capacity - chunks_.back().used < size) {
    if (chunks_.size() >= kMaxChunks) throw std::length_error("too many keywords to store");
    // A record larger than a chunk gets a chunk of its own size.
    const size_t capacity = std::max(size, kChunkBytes);
    std::unique_ptr<std::byte[]> bytes = std::make_unique_for_overwrite<std::byte[]>(capacity);
    std::byte* const start = bytes.get();
    chunks_.push_back(Chunk{start, capacity, 0, std::move(bytes)});
  }
  Chunk& chunk = chunks_.back();
  const auto id = static_cast<KeywordId>(((chunks_.size() - 1) << kOffsetBits) |
                                         (chunk.used / KeywordRecord::kAlign));
  chunk.used += size;
  return id;
}

KeywordId KeywordRecords::add(std::string_view word, std::optional<std::string_view> clean_name) {
  if (word.size() >= KeywordRecord::kAcceptedBit ||
      (clean_name && clean_name->size() >= KeywordRecord::kNoCleanName)) {
    throw std::length_error("keyword or clean name too long to store");
  }
  const uint32_t sizes[2] = {
      static_cast<uint32_t>(word.size()),
      clean_name ? static_cast<uint32_t>(clean_name->size()) : KeywordRecord::kNoCleanName};
  const size_t size = KeywordRecord{nullptr, sizes[0], sizes[1]}.size();
  const KeywordId id = reserve(size);
  std::byte* const record = record_of(id);
  // Padding is zeroed too: a record holds no indeterminate bytes.
  std::memset(record, 0, size);
  std::memcpy(record, sizes, sizeof sizes);
  std::byte* place = record + KeywordRecord::kHeaderBytes;  // the slot stays zero
  if (clean_name) {
    std::memcpy(place, clean_name->data(), clean_name->size());
    place += KeywordRecord::padded(clean_name->size());
  }
  std::memcpy(place, word.data(), word.size());
  ++records_;
  return id;
}

void KeywordRecords::remove_last(KeywordId id) {
  Chunk& chunk = chunks_.back();
  assert(id >> kOffsetBits == chunks_.size() - 1);
  chunk.used = (id & ((1u << kOffsetBits) - 1)) * KeywordRecord::kAlign;
  // A long keyword's chunk of its own goes back to the system.
  if (chunk.used == 0) chunks_.pop_back();
}

}  // namespace libloom::engine
