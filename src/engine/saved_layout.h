// The layout of a saved processor file, version 2: a fixed header, a table
// of sections, and the sections, each at a 64-byte aligned offset, so that
// a file mapped into memory is searched in place. docs/FILE_FORMAT.md
// describes every field; this header is the one definition the writer
// (saved_writer.h) and the reader (saved_reader.h) share.
//
// All numbers are in the byte order of the machine that wrote the file; the
// byte-order mark tells a reader of the other order to refuse it.
#ifndef LIBLOOM_ENGINE_SAVED_LAYOUT_H_
#define LIBLOOM_ENGINE_SAVED_LAYOUT_H_

#include <cstddef>
#include <cstdint>

namespace libloom::engine::saved {

// Starts with a byte above 0x7F and holds CR LF and ^Z, so that a text-mode
// transfer or a truncated copy shows.
inline constexpr unsigned char kMagic[8] = {0x89, 'L', 'O', 'O', 'M', '\r', '\n', 0x1A};
inline constexpr uint32_t kVersion = 2;
inline constexpr uint32_t kByteOrderMark = 0x01020304;
inline constexpr uint32_t kByteOrderMarkSwapped = 0x04030201;

// Header flags.
inline constexpr uint32_t kCaseSensitive = 1;
inline constexpr uint32_t kKnownFlags = kCaseSensitive;

struct Header {
  unsigned char magic[8];
  uint32_t version;
  uint32_t byte_order;  // kByteOrderMark as the writer stored it
  uint32_t flags;
  uint32_t section_count;  // kSectionCount
  uint64_t file_size;      // bytes, header included
  uint64_t checksum;       // Checksum64 of bytes [sizeof(Header), file_size)
  uint64_t reserved[3];    // zero
};
static_assert(sizeof(Header) == 64);

struct SectionEntry {
  uint32_t kind;      // its place in Section, in order
  uint32_t reserved;  // zero
  uint64_t offset;    // from the start of the file, a multiple of kSectionAlign
  uint64_t size;      // bytes
};
static_assert(sizeof(SectionEntry) == 24);

// The sections, each once, in this order.
enum Section : uint32_t {
  kCounts = 1,       // one Counts
  kNodes = 2,        // the node array: node_count nodes of 16 bytes
  kBuckets = 3,      // the edge table: bucket_count buckets of 64 bytes
  kLongKeys = 4,     // the long-key arena: long_key_bytes bytes
  kStartFilter = 5,  // the start filter's words: filter_words uint64
  kChunkSizes = 6,   // the used bytes of each keyword chunk: chunk_count uint64
  kRecords = 7,      // the keyword chunks, back to back
};
inline constexpr uint32_t kSectionCount = 7;
inline constexpr size_t kSectionAlign = 64;

// The small fields.
struct Counts {
  uint64_t keywords;  // accepted keyword records: len() of the processor
  uint64_t records;   // all keyword records
  uint64_t node_count;
  uint64_t edge_count;
  uint64_t bucket_count;
  uint64_t long_key_bytes;
  uint64_t root_keys;  // keys under the root, for the start filter's growth
  uint64_t max_depth;  // the deepest node's depth
  uint64_t filter_leads[4];
  uint64_t filter_shift;
  uint64_t filter_sized_for;
  uint64_t filter_words;
  uint64_t chunk_count;
};
static_assert(sizeof(Counts) == 128);

// Keyword records, as a keyword store lays them out (lib/keyword_store.h):
// 8-byte aligned; a header of two uint32 (the word's size with
// kAcceptedBit when the record is accepted, and the clean name's size or
// kNoCleanName); an 8-byte slot (in a file: the record's number, counting
// every record from 0 in file order); the clean name, if any, then the word,
// each padded with zeros to 8 bytes. A record's id is its chunk's number
// << kOffsetBits | its offset in the chunk / 8. Chunks hold at most
// kChunkBytes, unless one record is larger: it then has a chunk of its own.
inline constexpr uint32_t kAcceptedBit = uint32_t{1} << 31;
inline constexpr uint32_t kNoCleanName = UINT32_MAX;
inline constexpr size_t kRecordAlign = 8;
inline constexpr size_t kRecordHeader = 16;  // the two sizes and the slot
inline constexpr size_t kChunkBytes = size_t{64} << 10;
inline constexpr unsigned kOffsetBits = 13;

}  // namespace libloom::engine::saved

#endif  // LIBLOOM_ENGINE_SAVED_LAYOUT_H_
