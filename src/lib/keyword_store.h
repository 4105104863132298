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
//   OwnedRef name = store.name_str(match.keyword);   // "NYC"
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
#include <string_view>
#include <vector>

#include "lib/binding/ref.h"
#include "matcher.h"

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
    const size_t size = clean_name_size == kNoCleanName ? (load_u32(record) & ~kAcceptedBit) : clean_name_size;
    return {reinterpret_cast<const char*>(record + kHeaderSize + kAlign), size};
  }

  // A new reference to the str of name(id), made on first use. Throws
  // PythonError.
  binding::OwnedRef name_str(KeywordId id) const {
    if (PyObject* str = load_str(record_of(id) + kHeaderSize)) return binding::OwnedRef::borrow(str);
    return make_name_str(id);
  }

  // Starts loading the str that name_str(id) will return, if made: for a
  // run of matches, whose names lie all over memory.
  void prefetch_name_str(KeywordId id) const {
    if (PyObject* str = load_str(record_of(id) + kHeaderSize)) __builtin_prefetch(str);
  }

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

  struct Chunk {
    std::unique_ptr<std::byte[]> bytes;
    size_t capacity;
    size_t used;
  };

  static size_t padded(size_t bytes) { return (bytes + kAlign - 1) / kAlign * kAlign; }
  // Records are byte arrays; their fields are copied in and out, so no
  // alignment or type is ever assumed of them.
  static uint32_t load_u32(const std::byte* place) {
    uint32_t value;
    std::memcpy(&value, place, sizeof value);
    return value;
  }
  static void store_u32(std::byte* place, uint32_t value) { std::memcpy(place, &value, sizeof value); }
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
    return chunk.bytes.get() + (id & ((1u << kOffsetBits) - 1)) * kAlign;
  }

  // name_str's first call for an id: makes the str and keeps it.
  binding::OwnedRef make_name_str(KeywordId id) const;

  // Room for a record of `size` bytes at the end of the last chunk, or of a
  // new one; returns its id.
  KeywordId reserve(size_t size);

  std::vector<Chunk> chunks_;
};

template <class Visit>
void KeywordStore::for_each(Visit&& visit) const {
  for (const Chunk& chunk : chunks_) {
    const std::byte* place = chunk.bytes.get();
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

}  // namespace libloom

#endif  // LIBLOOM_LIB_KEYWORD_STORE_H_
