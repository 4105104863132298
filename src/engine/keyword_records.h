// KeywordRecords holds the keywords of one processor and their clean names
// in the order of their addition, and gives each addition a 32-bit id, which
// the matcher hands back with every match. A saved file holds the same
// records byte for byte (docs/FILE_FORMAT.md), so a loaded store views the
// file's chunks in place.
//
//   KeywordRecords records;
//   KeywordId id = records.add("New York", "NYC");
//   matcher.add("New York", id);
//   records.accept(id);
//   std::string_view name = records.name(match.id);   // "NYC"
//
// Records are packed back to back into large chunks, so a keyword costs its
// bytes and about 16 more, not a string object and a heap block of its own.
// An id is the record's place: its chunk and its offset there in 8-byte
// units. KeywordRecord says how one record is laid out, for the store and
// the saved file's reader alike. Each record has an 8-byte slot that the
// store's owner may use (lib/keyword_store.h keeps a Python str there); in
// a saved file the slot holds the record's number instead, and the slots of
// viewed records live in a side array by that number.
//
// A record leaves by being withdrawn (withdraw: its accepted bit cleared),
// which keeps every id in place: for_each and the counts skip it, and only
// a store rebuilt from what remains gives its bytes back. Withdrawing needs
// the records in memory of the store's own: own() copies viewed chunks
// first.
//
// Not thread-safe: nothing may add while anything else runs; name(),
// for_each() and slot() may run on any thread while nobody adds. Not
// copyable.
#ifndef LIBLOOM_ENGINE_KEYWORD_RECORDS_H_
#define LIBLOOM_ENGINE_KEYWORD_RECORDS_H_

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

namespace libloom::engine {

// One record, 8-byte aligned: a header of two uint32 (the word's size with
// kAcceptedBit when the record is accepted, and the clean name's size or
// kNoCleanName); the 8-byte slot; the clean name, if any, then the word,
// each padded with zeros to 8 bytes. Records are byte arrays: their fields
// are copied in and out, so no alignment or type is ever assumed of them.
struct KeywordRecord {
  static constexpr uint32_t kAcceptedBit = uint32_t{1} << 31;
  static constexpr uint32_t kNoCleanName = UINT32_MAX;
  static constexpr size_t kAlign = 8;
  static constexpr size_t kSlotOffset = 8;
  static constexpr size_t kHeaderBytes = 16;  // the two sizes and the slot

  static constexpr size_t padded(size_t bytes) { return (bytes + kAlign - 1) / kAlign * kAlign; }

  // The record whose header starts at `record` (which must hold its 16
  // bytes): the one place a record's header is decoded.
  static KeywordRecord at(const std::byte* record) {
    uint32_t sizes[2];
    std::memcpy(sizes, record, sizeof sizes);
    return KeywordRecord{record, sizes[0], sizes[1]};
  }

  bool accepted() const { return (word_bits & kAcceptedBit) != 0; }
  size_t word_size() const { return word_bits & ~kAcceptedBit; }
  bool has_clean_name() const { return clean_name_size != kNoCleanName; }
  // The record's bytes, header and padding included.
  size_t size() const { return kHeaderBytes + name_part() + padded(word_size()); }

  std::string_view word() const {
    return {reinterpret_cast<const char*>(bytes + kHeaderBytes + name_part()), word_size()};
  }
  std::optional<std::string_view> clean_name() const {
    if (!has_clean_name()) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(bytes + kHeaderBytes), clean_name_size);
  }
  // What matches of the record carry: the clean name, or the word.
  std::string_view name() const {
    return {reinterpret_cast<const char*>(bytes + kHeaderBytes),
            has_clean_name() ? clean_name_size : word_size()};
  }

  const std::byte* bytes;
  uint32_t word_bits;
  uint32_t clean_name_size;

 private:
  size_t name_part() const { return has_clean_name() ? padded(clean_name_size) : 0; }
};

// One chunk of records viewed in place: a saved file's.
struct RecordChunk {
  const std::byte* bytes;
  size_t used;
};

class KeywordRecords {
 public:
  // Chunks hold at most kChunkBytes, unless one record is larger: it then
  // has a chunk of its own. An id is its chunk's number << kOffsetBits | its
  // offset in the chunk / 8.
  static constexpr size_t kChunkBytes = size_t{64} << 10;
  static constexpr unsigned kOffsetBits = 13;
  // Ids stay below kNoKeyword.
  static constexpr size_t kMaxChunks = (size_t{1} << (32 - kOffsetBits)) - 1;
  static_assert(kChunkBytes / KeywordRecord::kAlign == size_t{1} << kOffsetBits);

  KeywordRecords() = default;
  KeywordRecords(const KeywordRecords&) = delete;
  KeywordRecords& operator=(const KeywordRecords&) = delete;

  // Copies the pair in, not yet accepted, with a zero slot, and returns its
  // id (never kNoKeyword). Throws std::length_error, storing nothing, for a
  // word of 2 GiB or more, a clean name of 4 GiB - 1 bytes or more, or a
  // store past 32 GiB; std::bad_alloc when memory runs out.
  KeywordId add(std::string_view word, std::optional<std::string_view> clean_name);

  // Takes back the record that the last add() returned, which nothing may
  // refer to any more (its keyword never reached the matcher).
  void remove_last(KeywordId id);

  // Marks the record as held by the matcher: for_each visits it.
  void accept(KeywordId id) {
    std::byte* record = record_of(id);
    const uint32_t word_bits = KeywordRecord::at(record).word_bits | KeywordRecord::kAcceptedBit;
    std::memcpy(record, &word_bits, sizeof word_bits);
  }

  // Marks an accepted record as no longer held by the matcher: for_each
  // skips it from now on. Its chunk must be the store's own (own()).
  void withdraw(KeywordId id) {
    assert((id >> kOffsetBits) >= saved_chunks_);
    std::byte* record = record_of(id);
    const uint32_t word_bits = KeywordRecord::at(record).word_bits & ~KeywordRecord::kAcceptedBit;
    std::memcpy(record, &word_bits, sizeof word_bits);
  }

  // Calls visit(word, clean_name) for every accepted record in the order of
  // addition; clean_name is none where the word is its own.
  template <class Visit>
  void for_each(Visit&& visit) const {
    for_each_accepted([&](KeywordId, const KeywordRecord& record) {
      visit(record.word(), record.clean_name());
    });
  }
  // Calls visit(KeywordId, const KeywordRecord&) for every accepted record
  // in the order of addition, which is the order of their ids.
  template <class Visit>
  void for_each_accepted(Visit&& visit) const;

  // The record of an id that add() returned, or of a viewed chunk.
  KeywordRecord record(KeywordId id) const { return KeywordRecord::at(record_of(id)); }
  // The name that matches of this id carry: the clean name, or the word.
  std::string_view name(KeywordId id) const { return record(id).name(); }

  // The 8-byte slot of the id's record, for the owner: zero until the
  // owner writes it; for_each_slot visits every one.
  std::byte* slot(KeywordId id) const {
    std::byte* record = record_of(id);
    if ((id >> kOffsetBits) >= saved_chunks_) return record + KeywordRecord::kSlotOffset;
    uint64_t number;
    std::memcpy(&number, record + KeywordRecord::kSlotOffset, sizeof number);
    return reinterpret_cast<std::byte*>(&saved_slots_[static_cast<size_t>(number)]);
  }
  // Calls visit(std::byte* slot) for the slot of every record.
  template <class Visit>
  void for_each_slot(Visit&& visit) const;

  // Whether some records view a saved file's chunks (read-only).
  bool views_saved() const { return saved_chunks_ != 0; }
  // Copies the viewed chunks into memory of the store's own, each record
  // with the slot it had, so that every record can be withdrawn; the saved
  // file is never written. Ids stay. Throws std::bad_alloc, changing
  // nothing.
  void own();

  // Exchanges the records of two stores (slots included).
  void swap(KeywordRecords& other) noexcept;

  // Saving and loading (engine/saved/).

  // Starts an empty store from the checked chunks of a saved file, which
  // must outlive it; `records` counts their records. Throws std::bad_alloc.
  void adopt_saved(std::span<const RecordChunk> chunks, size_t records);

  size_t chunk_count() const { return chunks_.size(); }
  size_t chunk_used(size_t chunk) const { return chunks_[chunk].used; }
  // Every record, accepted or not.
  size_t record_count() const { return records_; }
  // The bytes the records take: the chunks of the store's own at their
  // capacity, a saved file's viewed ones at their size, the chunk table and
  // the slots of viewed records.
  size_t memory_bytes() const {
    size_t bytes = chunks_.capacity() * sizeof(Chunk) + saved_slots_.size() * sizeof(uint64_t);
    for (const Chunk& chunk : chunks_) bytes += chunk.capacity;
    return bytes;
  }
  // Calls visit(const std::byte* bytes, size_t used) for each chunk as a
  // saved file holds it: each record's slot holds the record's number.
  template <class Visit>
  void for_each_saved_chunk(Visit&& visit) const;

 private:
  struct Chunk {
    std::byte* bytes;  // owned's, or a saved file's (read-only)
    size_t capacity;
    size_t used;
    std::unique_ptr<std::byte[]> owned;
  };

  std::byte* record_of(KeywordId id) const {
    assert(id != kNoKeyword && (id >> kOffsetBits) < chunks_.size());
    const Chunk& chunk = chunks_[id >> kOffsetBits];
    assert(((id & ((1u << kOffsetBits) - 1)) * KeywordRecord::kAlign) < chunk.used);
    return chunk.bytes + (id & ((1u << kOffsetBits) - 1)) * KeywordRecord::kAlign;
  }

  // Room for a record of `size` bytes at the end of the last chunk, or of a
  // new one; returns its id.
  KeywordId reserve(size_t size);

  std::vector<Chunk> chunks_;
  size_t records_ = 0;
  // The first saved_chunks_ chunks view a saved file; the slots of their
  // records, by record number (zero pages until used).
  size_t saved_chunks_ = 0;
  mutable LargeArray<uint64_t> saved_slots_;
};

template <class Visit>
void KeywordRecords::for_each_accepted(Visit&& visit) const {
  for (size_t c = 0; c < chunks_.size(); ++c) {
    const Chunk& chunk = chunks_[c];
    for (size_t at = 0; at < chunk.used;) {
      const KeywordRecord record = KeywordRecord::at(chunk.bytes + at);
      if (record.accepted()) {
        visit(static_cast<KeywordId>((c << kOffsetBits) | (at / KeywordRecord::kAlign)), record);
      }
      at += record.size();
    }
  }
}

template <class Visit>
void KeywordRecords::for_each_slot(Visit&& visit) const {
  for (size_t c = saved_chunks_; c < chunks_.size(); ++c) {
    const Chunk& chunk = chunks_[c];
    for (size_t at = 0; at < chunk.used; at += KeywordRecord::at(chunk.bytes + at).size())
      visit(chunk.bytes + at + KeywordRecord::kSlotOffset);
  }
  for (size_t i = 0; i < saved_slots_.size(); ++i)
    visit(reinterpret_cast<std::byte*>(&saved_slots_[i]));
}

template <class Visit>
void KeywordRecords::for_each_saved_chunk(Visit&& visit) const {
  std::vector<std::byte> copy;
  uint64_t number = 0;
  for (const Chunk& chunk : chunks_) {
    copy.assign(chunk.bytes, chunk.bytes + chunk.used);
    for (size_t at = 0; at < chunk.used; at += KeywordRecord::at(copy.data() + at).size()) {
      std::memcpy(copy.data() + at + KeywordRecord::kSlotOffset, &number, sizeof number);
      ++number;
    }
    visit(static_cast<const std::byte*>(copy.data()), copy.size());
  }
}

}  // namespace libloom::engine

#endif  // LIBLOOM_ENGINE_KEYWORD_RECORDS_H_
