// A KeywordStore holds the keywords of one processor and their clean names in
// the order of their addition, for pickling, and gives each addition a
// 32-bit id, which the matcher hands back with every match. Beside each name
// that a match can carry it keeps that name's Python str once made, so a
// name found many times is decoded once and found again from the id alone.
//
//   KeywordStore store;
//   KeywordId id = store.add("New York", "NYC");
//   matcher.add("New York", id);
//   store.accept(id);
//   OwnedRef name = store.name_str(match.id);   // "NYC"
//
// Records are packed back to back into large chunks, so a keyword costs its
// bytes and about 16 more, not a string object and a heap block of its own.
// An id is the record's place: its chunk and its offset there in 8-byte
// units. A record is 8-byte aligned: a header (the two sizes), the cached
// PyObject* of the name that matches carry, then either
//   [word]                 (the word is its own clean name), or
//   [clean name][word]
// each part padded to 8 bytes.
//
// A store may start from the chunks of a saved file (adopt_saved), viewed in
// place, read-only: their records' slots hold the records' numbers instead,
// and the strs made for their names live in a side array by that number.
// Records added later go to chunks of the store's own.
//
// Not thread-safe: name_str and destruction need the interpreter lock, and
// nothing may add meanwhile; name() and for_each() may run on any thread
// while nobody adds. Not copyable.
#ifndef LIBLOOM_LIB_KEYWORD_STORE_H_
#define LIBLOOM_LIB_KEYWORD_STORE_H_

#include <Python.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/keyword_match.h"
#include "engine/large_array.h"
#include "engine/saved_layout.h"
#include "engine/saved_reader.h"
#include "lib/binding/ref.h"

namespace libloom {

class KeywordStore {
 public:
  KeywordStore() = default;
  KeywordStore(const KeywordStore&) = delete;
  KeywordStore& operator=(const KeywordStore&) = delete;
  ~KeywordStore();

  // Copies the pair into the store, not yet accepted, and returns its id
  // (never kNoKeyword). Throws std::length_error, storing nothing, for a
  // word of 2 GiB or more, a clean name of 4 GiB - 1 bytes or more, or a
  // store past 32 GiB; std::bad_alloc when memory runs out.
  KeywordId add(std::string_view word, std::optional<std::string_view> clean_name);

  // Takes back the record that the last add() returned, which nothing may
  // refer to any more (its keyword never reached the matcher).
  void remove_last(KeywordId id);

  // Marks the record as held by the matcher: for_each visits it.
  void accept(KeywordId id) {
    std::byte* record = record_of(id);
    store_u32(record, load_u32(record) | kAcceptedBit);
  }

  // Calls visit(word, clean_name) for every accepted record in the order of
  // addition; clean_name is none where the word is its own.
  template <class Visit>
  void for_each(Visit&& visit) const;

  // The name that matches of this id carry: the clean name, or the word.
  std::string_view name(KeywordId id) const {
    const std::byte* record = record_of(id);
    const uint32_t clean_name_size = load_u32(record + 4);
    const size_t size =
        clean_name_size == kNoCleanName ? (load_u32(record) & ~kAcceptedBit) : clean_name_size;
    return {reinterpret_cast<const char*>(record + kHeaderSize + kAlign), size};
  }

  // A new reference to the str of name(id), made on first use. Throws
  // PythonError.
  binding::OwnedRef name_str(KeywordId id) const {
    if (PyObject* str = load_str(slot_of(id))) return binding::OwnedRef::borrow(str);
    return make_name_str(id);
  }

  // Starts loading the str that name_str(id) will return, if made: for a
  // run of matches, whose names lie all over memory.
  void prefetch_name_str(KeywordId id) const {
    if (PyObject* str = load_str(slot_of(id))) __builtin_prefetch(str);
  }

  // Saving and loading (see lib/saved_processor.h).

  // Starts an empty store from the checked chunks of a saved file, which
  // must outlive it; `records` counts their records. Throws std::bad_alloc.
  void adopt_saved(std::span<const engine::SavedChunk> chunks, size_t records);

  size_t chunk_count() const { return chunks_.size(); }
  size_t chunk_used(size_t chunk) const { return chunks_[chunk].used; }
  // Every record, accepted or not.
  size_t record_count() const { return records_; }
  // Calls visit(const std::byte* bytes, size_t used) for each chunk as a
  // saved file holds it: each record's slot holds the record's number.
  template <class Visit>
  void for_each_saved_chunk(Visit&& visit) const;

 private:
  // A record's header is two 32-bit sizes: the word's, with kAcceptedBit,
  // and the clean name's, or kNoCleanName. Parts are padded to kAlign bytes.
  static constexpr uint32_t kAcceptedBit = uint32_t{1} << 31;
  static constexpr uint32_t kNoCleanName = UINT32_MAX;
  static constexpr size_t kAlign = 8;
  static constexpr size_t kHeaderSize = 8;
  static constexpr size_t kChunkSize = size_t{64} << 10;
  static constexpr unsigned kOffsetBits = 13;  // 8-byte units of a chunk
  // Ids stay below kNoKeyword.
  static constexpr size_t kMaxChunks = (size_t{1} << (32 - kOffsetBits)) - 1;
  static_assert(sizeof(PyObject*) <= kAlign && (kChunkSize / kAlign) == (size_t{1} << kOffsetBits));
  // A saved file holds records as the store does.
  static_assert(kAcceptedBit == engine::saved::kAcceptedBit &&
                kNoCleanName == engine::saved::kNoCleanName &&
                kAlign == engine::saved::kRecordAlign &&
                kHeaderSize + kAlign == engine::saved::kRecordHeader &&
                kChunkSize == engine::saved::kChunkBytes &&
                kOffsetBits == engine::saved::kOffsetBits);

  struct Chunk {
    std::byte* bytes;  // owned's, or a saved file's (read-only)
    size_t capacity;
    size_t used;
    std::unique_ptr<std::byte[]> owned;
  };

  static size_t padded(size_t bytes) { return (bytes + kAlign - 1) / kAlign * kAlign; }
  // Records are byte arrays; their fields are copied in and out, so no
  // alignment or type is ever assumed of them.
  static uint32_t load_u32(const std::byte* place) {
    uint32_t value;
    std::memcpy(&value, place, sizeof value);
    return value;
  }
  static void store_u32(std::byte* place, uint32_t value) {
    std::memcpy(place, &value, sizeof value);
  }
  static uint64_t load_u64(const std::byte* place) {
    uint64_t value;
    std::memcpy(&value, place, sizeof value);
    return value;
  }
  static size_t record_size(const std::byte* record) {
    const uint32_t clean_name_size = load_u32(record + 4);
    return kHeaderSize + kAlign + padded(load_u32(record) & ~kAcceptedBit) +
           (clean_name_size == kNoCleanName ? 0 : padded(clean_name_size));
  }
  static PyObject* load_str(const std::byte* place) {
    PyObject* str;
    std::memcpy(&str, place, sizeof str);
    return str;
  }
  static void store_str(std::byte* place, PyObject* str) { std::memcpy(place, &str, sizeof str); }

  // The record of an id that add() returned.
  std::byte* record_of(KeywordId id) const {
    assert(id != kNoKeyword && (id >> kOffsetBits) < chunks_.size());
    const Chunk& chunk = chunks_[id >> kOffsetBits];
    assert(((id & ((1u << kOffsetBits) - 1)) * kAlign) < chunk.used);
    return chunk.bytes + (id & ((1u << kOffsetBits) - 1)) * kAlign;
  }

  // Where the str of an id's name is kept: in its record, or for a record
  // of a saved file, in saved_names_.
  std::byte* slot_of(KeywordId id) const {
    std::byte* record = record_of(id);
    if ((id >> kOffsetBits) >= saved_chunks_) return record + kHeaderSize;
    return reinterpret_cast<std::byte*>(&saved_names_[load_u64(record + kHeaderSize)]);
  }

  // name_str's first call for an id: makes the str and keeps it.
  binding::OwnedRef make_name_str(KeywordId id) const;

  // Room for a record of `size` bytes at the end of the last chunk, or of a
  // new one; returns its id.
  KeywordId reserve(size_t size);

  std::vector<Chunk> chunks_;
  // The first saved_chunks_ chunks view a saved file; the strs of their
  // names, by record number (zero pages until used).
  size_t records_ = 0;
  size_t saved_chunks_ = 0;
  mutable engine::LargeArray<PyObject*> saved_names_;
};

template <class Visit>
void KeywordStore::for_each(Visit&& visit) const {
  for (const Chunk& chunk : chunks_) {
    const std::byte* place = chunk.bytes;
    const std::byte* const end = place + chunk.used;
    while (place != end) {
      const uint32_t word_bits = load_u32(place);
      const uint32_t clean_name_size = load_u32(place + 4);
      const size_t word_size = word_bits & ~kAcceptedBit;
      place += kHeaderSize + kAlign;
      std::optional<std::string_view> clean_name;
      if (clean_name_size != kNoCleanName) {
        clean_name = std::string_view(reinterpret_cast<const char*>(place), clean_name_size);
        place += padded(clean_name_size);
      }
      const std::string_view word(reinterpret_cast<const char*>(place), word_size);
      place += padded(word_size);
      if (word_bits & kAcceptedBit) visit(word, clean_name);
    }
  }
}

template <class Visit>
void KeywordStore::for_each_saved_chunk(Visit&& visit) const {
  std::vector<std::byte> copy;
  uint64_t number = 0;
  for (const Chunk& chunk : chunks_) {
    copy.assign(chunk.bytes, chunk.bytes + chunk.used);
    for (size_t at = 0; at < chunk.used; at += record_size(copy.data() + at)) {
      std::memcpy(copy.data() + at + kHeaderSize, &number, sizeof number);
      ++number;
    }
    visit(static_cast<const std::byte*>(copy.data()), copy.size());
  }
}

}  // namespace libloom

#endif  // LIBLOOM_LIB_KEYWORD_STORE_H_
