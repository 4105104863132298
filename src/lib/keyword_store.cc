/*
 * Appends keyword records to byte chunks and turns each record's place into its id. add() works
 * out the padded size, reserve() finds room at the end of the last chunk or opens a new one, and
 * remove_last() cuts that end off again. Chunks adopted from a saved file come first, and the strs
 * of their names live in saved_names_, while other records hold their own.
 */
#include "lib/keyword_store.h"

#include <algorithm>
#include <cassert>
#include <stdexcept>

#include "lib/binding/interpreter_exit.h"
#include "lib/binding/results.h"

namespace libloom {

KeywordStore::~KeywordStore() {
  if (!binding::may_release_references()) return;  // a daemon thread at exit
  // Slots in saved chunks hold record numbers, not pointers, so the walk starts after those
  // chunks.
  for (size_t c = saved_chunks_; c < chunks_.size(); ++c) {
    const Chunk& chunk = chunks_[c];
    for (size_t at = 0; at < chunk.used; at += record_size(chunk.bytes + at)) {
      Py_XDECREF(load_str(chunk.bytes + at + kHeaderSize));
    }
  }
  for (size_t i = 0; i < saved_names_.size(); ++i) Py_XDECREF(saved_names_[i]);
}

void KeywordStore::adopt_saved(std::span<const engine::SavedChunk> chunks, size_t records) {
  assert(chunks_.empty());
  saved_names_ = engine::LargeArray<PyObject*>(records);
  // Reserving first keeps the loop from throwing halfway, while saved_chunks_ is still 0 and the
  // destructor would take record numbers for pointers.
  chunks_.reserve(chunks.size());
  for (const engine::SavedChunk& chunk : chunks) {
    // Full: records added later go to a chunk of their own.
    chunks_.push_back(Chunk{const_cast<std::byte*>(chunk.bytes), chunk.used, chunk.used, nullptr});
  }
  saved_chunks_ = chunks_.size();
  records_ = records;
}

KeywordId KeywordStore::reserve(size_t size) {
  if (chunks_.empty() || chunks_.back().capacity - chunks_.back().used < size) {
    if (chunks_.size() >= kMaxChunks) throw std::length_error("too many keywords to store");
    // A record larger than a chunk gets a chunk of its own size.
    const size_t capacity = std::max(size, kChunkSize);
    std::unique_ptr<std::byte[]> bytes = std::make_unique_for_overwrite<std::byte[]>(capacity);
    std::byte* const start = bytes.get();
    chunks_.push_back(Chunk{start, capacity, 0, std::move(bytes)});
  }
  Chunk& chunk = chunks_.back();
  // Chunk index above, offset in 8-byte units below: with 48 bytes used in the third chunk, (2 <<
  // 13) | 6 = 16390.
  const auto id =
      static_cast<KeywordId>(((chunks_.size() - 1) << kOffsetBits) | (chunk.used / kAlign));
  chunk.used += size;
  return id;
}

KeywordId KeywordStore::add(std::string_view word, std::optional<std::string_view> clean_name) {
  // The top bit of the word's size is the accepted flag and the largest clean name size means
  // none, so neither can be stored as a real size.
  if (word.size() >= kAcceptedBit || (clean_name && clean_name->size() >= kNoCleanName)) {
    throw std::length_error("keyword or clean name too long to store");
  }
  // "New York" with "NYC" takes 8 + 8 + 8 + 8 = 32 bytes.
  const size_t size =
      kHeaderSize + kAlign + padded(word.size()) + (clean_name ? padded(clean_name->size()) : 0);
  const KeywordId id = reserve(size);
  std::byte* const record = record_of(id);
  // Padding is zeroed too: a record holds no indeterminate bytes.
  std::memset(record, 0, size);
  store_u32(record, static_cast<uint32_t>(word.size()));
  store_u32(record + 4, clean_name ? static_cast<uint32_t>(clean_name->size()) : kNoCleanName);
  std::byte* place = record + kHeaderSize + kAlign;  // the str slot stays null
  if (clean_name) {
    std::memcpy(place, clean_name->data(), clean_name->size());
    place += padded(clean_name->size());
  }
  std::memcpy(place, word.data(), word.size());
  ++records_;
  return id;
}

void KeywordStore::remove_last(KeywordId id) {
  Chunk& chunk = chunks_.back();
  assert(id >> kOffsetBits == chunks_.size() - 1);
  chunk.used = (id & ((1u << kOffsetBits) - 1)) * kAlign;
  // A long keyword's chunk of its own goes back to the system.
  if (chunk.used == 0) chunks_.pop_back();
}

binding::OwnedRef KeywordStore::make_name_str(KeywordId id) const {
  PyObject* str = binding::make_str(name(id)).release();
  // The slot keeps the reference released here; borrow() takes another for the caller.
  store_str(slot_of(id), str);
  return binding::OwnedRef::borrow(str);
}

}  // namespace libloom
