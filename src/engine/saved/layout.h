// The layout of a saved processor file, version 3: a fixed header, a table
// of sections, and the sections, each at a 64-byte aligned offset, so that
// a file mapped into memory is searched in place. docs/FILE_FORMAT.md
// describes every field; this header is the one definition the writer
// (writer.h) and the reader (reader.h) share.
//
// All numbers are in the byte order of the machine that wrote the file; the
// byte-order mark tells a reader of the other order to refuse it.
#ifndef LIBLOOM_ENGINE_SAVED_LAYOUT_H_
#define LIBLOOM_ENGINE_SAVED_LAYOUT_H_

#include <cstddef>
#include <cstdint>

#include "engine/keyword_records.h"
#include "engine/match_options.h"

namespace libloom::engine::saved {

// Starts with a byte above 0x7F and holds CR LF and ^Z, so that a text-mode
// transfer or a truncated copy shows.
inline constexpr unsigned char kMagic[8] = {0x89, 'L', 'O', 'O', 'M', '\r', '\n', 0x1A};
inline constexpr uint32_t kVersion = 3;
// Version 2 files (no break-at section, only the case flag) still load,
// with the other options at their defaults.
inline constexpr uint32_t kOldestVersion = 2;
inline constexpr uint32_t kByteOrderMark = 0x01020304;
inline constexpr uint32_t kByteOrderMarkSwapped = 0x04030201;

// Header flags: the options but break_at, which has a section.
inline constexpr uint32_t kCaseSensitive = 1;
inline constexpr uint32_t kNormalizeShift = 1;  // bits 1-2: Normalization, 3 unused
inline constexpr uint32_t kNormalizeMask = 3 << kNormalizeShift;
inline constexpr uint32_t kAnyWhiteSpace = 1 << 3;
inline constexpr uint32_t known_flags(uint32_t version) {
  return version == 2 ? kCaseSensitive : kCaseSensitive | kNormalizeMask | kAnyWhiteSpace;
}

// The match options but break_at as the header's flags hold them, and
// back (options_of leaves break_at empty; the reader fills it from its
// section): the one place where the two meet.
constexpr uint32_t flags_of(const MatchOptions& options) {
  return (options.case_sensitive ? kCaseSensitive : 0) |
         static_cast<uint32_t>(options.normalize) << kNormalizeShift |
         (options.white_space == WhiteSpace::kAny ? kAnyWhiteSpace : 0);
}
// Whether flags hold a valid set of options for `version`.
constexpr bool valid_flags(uint32_t flags, uint32_t version) {
  return (flags & ~known_flags(version)) == 0 &&
         (flags & kNormalizeMask) >> kNormalizeShift <= static_cast<uint32_t>(Normalization::kNFKC);
}
constexpr MatchOptions options_of(uint32_t flags) {
  return MatchOptions{
      .case_sensitive = (flags & kCaseSensitive) != 0,
      .normalize = static_cast<Normalization>((flags & kNormalizeMask) >> kNormalizeShift),
      .white_space = (flags & kAnyWhiteSpace) ? WhiteSpace::kAny : WhiteSpace::kExact};
}

struct Header {
  unsigned char magic[8];
  uint32_t version;
  uint32_t byte_order;  // kByteOrderMark as the writer stored it
  uint32_t flags;
  uint32_t section_count;  // section_count_of(version)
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
  kBreakAt = 8,      // version 3 on: MatchOptions::break_at, one uint32 per character
};
// The sections of this version's files; and of each version's.
inline constexpr uint32_t kSectionCount = 8;
constexpr uint32_t section_count_of(uint32_t version) { return version == 2 ? 7 : kSectionCount; }
inline constexpr size_t kSectionAlign = 64;

// The header and the section table: what check_head reads before the rest
// (of this version's files; older ones have a shorter table).
inline constexpr size_t kHeadBytes = sizeof(Header) + kSectionCount * sizeof(SectionEntry);
constexpr size_t head_bytes_of(uint32_t version) {
  return sizeof(Header) + section_count_of(version) * sizeof(SectionEntry);
}

// Where a section starts that follows one ending at `end`: the next
// multiple of kSectionAlign. The writer places sections so and the reader
// requires it.
constexpr uint64_t section_start(uint64_t end) {
  return (end + kSectionAlign - 1) / kSectionAlign * kSectionAlign;
}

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

// A section that is an array: the size of one element, and how many the
// counts say it holds. The writer sizes the sections by these and the
// reader checks the sizes against them. (kRecords is no array: its size is
// the sum of the chunk sizes; nor is kBreakAt, which holds as many
// characters as its size says.)
constexpr size_t element_bytes(Section kind) {
  switch (kind) {
    case kNodes: return 16;
    case kBuckets: return 64;
    case kStartFilter: return sizeof(uint64_t);
    case kChunkSizes: return sizeof(uint64_t);
    case kBreakAt: return sizeof(uint32_t);
    default: return 1;  // kLongKeys: bytes
  }
}
constexpr uint64_t element_count(Section kind, const Counts& counts) {
  switch (kind) {
    case kNodes: return counts.node_count;
    case kBuckets: return counts.bucket_count;
    case kLongKeys: return counts.long_key_bytes;
    case kStartFilter: return counts.filter_words;
    case kChunkSizes: return counts.chunk_count;
    default: return 0;
  }
}

// Keyword records: the chunks of an engine::KeywordRecords as they lie in
// memory (keyword_records.h: KeywordRecord says how one is laid out, and
// KeywordRecords how ids name them), except that each record's slot holds
// the record's number, counting every record from 0 in file order.

}  // namespace libloom::engine::saved

#endif  // LIBLOOM_ENGINE_SAVED_LAYOUT_H_
