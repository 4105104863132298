#include "lib/keyword_store.h"

#include <algorithm>
#include <stdexcept>

#include "lib/binding/interpreter_exit.h"
#include "lib/binding/results.h"

namespace libloom {

KeywordStore::~KeywordStore() {
  if (!binding::may_release_references()) return;  // a daemon thread at exit
  for (const Chunk& chunk : chunks_) {
    for (size_t at = 0; at < chunk.used;) {
      const std::byte* record = chunk.bytes.get() + at;
      Py_XDECREF(load_str(record + kHeaderSize));
      const uint32_t clean_name_size = load_u32(record + 4);
      at += kHeaderSize + kAlign + padded(load_u32(record) & ~kAcceptedBit) +
            (clean_name_size == kNoCleanName ? 0 : padded(clean_name_size));
    }
  }
}

KeywordId KeywordStore::reserve(size_t size) {
  if (chunks_.empty() || chunks_.back().capacity - chunks_.back().used < size) {
    if (chunks_.size() >= kMaxChunks) throw std::length_error("too many keywords to store");
    // A record larger than a chunk gets a chunk of its own size.
    const size_t capacity = std::max(size, kChunkSize);
    chunks_.push_back(Chunk{std::make_unique_for_overwrite<std::byte[]>(capacity), capacity, 0});
  }
  Chunk& chunk = chunks_.back();
  const auto id = static_cast<KeywordId>(((chunks_.size() - 1) << kOffsetBits) | (chunk.used / kAlign));
  chunk.used += size;
  return id;
}

KeywordId KeywordStore::add(std::string_view word, std::optional<std::string_view> clean_name) {
  if (word.size() >= kAcceptedBit || (clean_name && clean_name->size() >= kNoCleanName)) {
    throw std::length_error("keyword or clean name too long to store");
  }
  const size_t size = kHeaderSize + kAlign + padded(word.size()) + (clean_name ? padded(clean_name->size()) : 0);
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
  store_str(record_of(id) + kHeaderSize, str);
  return binding::OwnedRef::borrow(str);
}

}  // namespace libloom
