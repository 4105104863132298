#include "engine/keyword_records.h"

#include <algorithm>
#include <stdexcept>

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
