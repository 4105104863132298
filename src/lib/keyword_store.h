// A KeywordStore holds the keywords of one processor and their clean names in
// the order of their addition, at addresses that never change: the matcher
// keeps views of them and every match carries one. Beside each name that a
// match can carry it keeps that name's Python str once made, so a name found
// many times is decoded once and found again from the view alone, with no
// lookup.
//
//   KeywordStore store;
//   KeywordStore::Stored stored = store.add("New York", "NYC");
//   matcher.add_keyword_with_clean_name(stored.word, stored.match_name);
//   store.accept(stored);
//   OwnedRef name = store.name_str(match.clean_name);  // "NYC"
//
// Records are packed back to back into large chunks, so a keyword costs its
// bytes and about 16 more, not a string object and a heap block of its own.
// A record is 8-byte aligned: a header (the two sizes), then either
//   [str][word]                      (the word is its own clean name), or
//   [word][str][clean name]
// each part padded to 8 bytes, where [str] is the cached PyObject* of the
// name that follows it. That is how name_str finds it from a view.
//
// Not thread-safe; name_str and destruction need the interpreter lock. Not
// copyable.
#ifndef LIBLOOM_LIB_KEYWORD_STORE_H_
#define LIBLOOM_LIB_KEYWORD_STORE_H_

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "lib/binding/ref.h"

namespace libloom {

class KeywordStore {
 public:
  // The views of one added record.
  struct Stored {
    std::string_view word;
    std::string_view match_name;  // the clean name, or the word where none was given
    std::byte* record;            // for accept()
  };

  KeywordStore() = default;
  KeywordStore(const KeywordStore&) = delete;
  KeywordStore& operator=(const KeywordStore&) = delete;
  ~KeywordStore();

  // Copies the pair into the store, not yet accepted. Throws
  // std::length_error, storing nothing, for a word of 2 GiB or more or a
  // clean name of 4 GiB - 1 bytes or more; std::bad_alloc when memory runs
  // out.
  Stored add(std::string_view word, std::optional<std::string_view> clean_name);

  // Marks the record as held by the matcher: for_each visits it.
  static void accept(const Stored& stored) {
    store_u32(stored.record, load_u32(stored.record) | kAcceptedBit);
  }

  // Calls visit(word, clean_name) for every accepted record in the order of
  // addition; clean_name is none where the word is its own.
  template <class Visit>
  void for_each(Visit&& visit) const {
    for_each_record([&](const Record& record) {
      if (record.accepted) visit(record.word, record.clean_name);
    });
  }

  // A new reference to the str of a match_name view that add returned
  // (whole, as the matcher hands it back), made on first use. Throws
  // PythonError.
  static binding::OwnedRef name_str(std::string_view match_name);

  // Starts loading the str that name_str(match_name) will return, if made:
  // for a run of matches, whose names lie all over memory.
  static void prefetch_name_str(std::string_view match_name) {
    if (PyObject* str = load_str(str_place_of(match_name))) __builtin_prefetch(str);
  }

 private:
  // A record's header is two 32-bit sizes: the word's, with kAcceptedBit,
  // and the clean name's, or kNoCleanName. Parts are padded to kAlign bytes.
  static constexpr uint32_t kAcceptedBit = uint32_t{1} << 31;
  static constexpr uint32_t kNoCleanName = UINT32_MAX;
  static constexpr size_t kAlign = 8;
  static constexpr size_t kHeaderSize = 8;
  static constexpr size_t kChunkSize = size_t{64} << 10;
  static_assert(sizeof(PyObject*) <= kAlign);

  struct Chunk {
    std::unique_ptr<std::byte[]> bytes;
    size_t capacity;
    size_t used;
  };

  // One record as read back.
  struct Record {
    bool accepted;
    std::string_view word;
    std::optional<std::string_view> clean_name;
    const std::byte* str_place;  // before the name that matches carry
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
  static std::byte* str_place_of(std::string_view match_name) {
    return reinterpret_cast<std::byte*>(const_cast<char*>(match_name.data())) - kAlign;
  }

  // Room for a record of `size` bytes at the end of the last chunk, or of a
  // new one.
  std::byte* reserve(size_t size);

  // Calls visit(const Record&) for every record, accepted or not, in order.
  template <class Visit>
  void for_each_record(Visit&& visit) const;

  std::vector<Chunk> chunks_;
};

template <class Visit>
void KeywordStore::for_each_record(Visit&& visit) const {
  for (const Chunk& chunk : chunks_) {
    const std::byte* place = chunk.bytes.get();
    const std::byte* const end = place + chunk.used;
    while (place != end) {
      const uint32_t word_bits = load_u32(place);
      const uint32_t clean_name_size = load_u32(place + 4);
      const size_t word_size = word_bits & ~kAcceptedBit;
      Record record{(word_bits & kAcceptedBit) != 0, {}, std::nullopt, nullptr};
      place += kHeaderSize;
      if (clean_name_size == kNoCleanName) {
        record.str_place = place;
        place += kAlign;
        record.word = std::string_view(reinterpret_cast<const char*>(place), word_size);
        place += padded(word_size);
      } else {
        record.word = std::string_view(reinterpret_cast<const char*>(place), word_size);
        place += padded(word_size);
        record.str_place = place;
        place += kAlign;
        record.clean_name = std::string_view(reinterpret_cast<const char*>(place), clean_name_size);
        place += padded(clean_name_size);
      }
      visit(record);
    }
  }
}

}  // namespace libloom

#endif  // LIBLOOM_LIB_KEYWORD_STORE_H_
