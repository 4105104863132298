#include "lib/keyword_store.h"

#include <algorithm>
#include <stdexcept>

#include "lib/binding/interpreter_exit.h"
#include "lib/binding/results.h"

namespace libloom {

KeywordStore::~KeywordStore() {
  if (!binding::may_release_references()) return;  // a daemon thread at exit
  for_each_record([](const Record& record) { Py_XDECREF(load_str(record.str_place)); });
}

std::byte* KeywordStore::reserve(size_t size) {
  if (chunks_.empty() || chunks_.back().capacity - chunks_.back().used < size) {
    // A record larger than a chunk gets a chunk of its own size.
    const size_t capacity = std::max(size, kChunkSize);
    chunks_.push_back(Chunk{std::make_unique_for_overwrite<std::byte[]>(capacity), capacity, 0});
  }
  Chunk& chunk = chunks_.back();
  std::byte* place = chunk.bytes.get() + chunk.used;
  chunk.used += size;
  return place;
}

KeywordStore::Stored KeywordStore::add(std::string_view word,
                                       std::optional<std::string_view> clean_name) {
  if (word.size() >= kAcceptedBit || (clean_name && clean_name->size() >= kNoCleanName)) {
    throw std::length_error("keyword or clean name too long to store");
  }
  const size_t size = kHeaderSize + kAlign + padded(word.size()) +
                      (clean_name ? padded(clean_name->size()) : 0);
  std::byte* const record = reserve(size);
  // Padding is zeroed too: a record holds no indeterminate bytes.
  std::memset(record, 0, size);
  store_u32(record, static_cast<uint32_t>(word.size()));
  store_u32(record + 4, clean_name ? static_cast<uint32_t>(clean_name->size()) : kNoCleanName);
  std::byte* place = record + kHeaderSize;
  auto copy = [&place](std::string_view text) {
    std::memcpy(place, text.data(), text.size());
    std::string_view copied(reinterpret_cast<const char*>(place), text.size());
    place += padded(text.size());
    return copied;
  };
  Stored stored{{}, {}, record};
  if (!clean_name) {
    store_str(place, nullptr);
    place += kAlign;
    stored.word = stored.match_name = copy(word);
  } else {
    stored.word = copy(word);
    store_str(place, nullptr);
    place += kAlign;
    stored.match_name = copy(*clean_name);
  }
  return stored;
}

binding::OwnedRef KeywordStore::name_str(std::string_view match_name) {
  std::byte* const place = str_place_of(match_name);
  PyObject* str = load_str(place);
  if (str == nullptr) {
    str = binding::make_str(match_name).release();
    store_str(place, str);
  }
  return binding::OwnedRef::borrow(str);
}

}  // namespace libloom
