#include "engine/saved_reader.h"

#include <cstring>
#include <string_view>

#include "engine/checksum.h"
#include "engine/keyword_rules.h"
#include "engine/utf8.h"

namespace libloom::engine {
namespace {

using namespace saved;  // NOLINT: the layout's names read better bare here

template <class T>
T load(const std::byte* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// Whether the bytes are all ASCII, eight at a time.
bool is_ascii(const std::byte* bytes, size_t size) {
  uint64_t any = 0;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) any |= load<uint64_t>(bytes + i);
  for (; i < size; ++i) any |= std::to_integer<uint64_t>(bytes[i]);
  return (any & 0x8080808080808080ULL) == 0;
}

bool is_valid_utf8(std::string_view text) {
  size_t i = 0;
  // ASCII eight bytes at a time: most keywords are.
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (word & 0x8080808080808080ULL) break;
  }
  while (i < text.size()) {
    const utf8::Decoded decoded = utf8::decode(text, i);
    if (decoded.code_point >= 0xD800 && decoded.code_point <= 0xDFFF) return false;
    i += decoded.length;
  }
  return true;
}

size_t padded(size_t bytes) { return (bytes + kRecordAlign - 1) / kRecordAlign * kRecordAlign; }

// The section's bytes must hold exactly count elements of `element` bytes.
bool holds(const SectionEntry& section, uint64_t count, size_t element) {
  return section.size % element == 0 && section.size / element == count;
}

}  // namespace

// Walks every keyword record of the chunks, checking it, and marks where
// each starts.
class SavedRecordsReader {
 public:
  static std::string read(const Counts& counts, const std::byte* sizes, const std::byte* records,
                          uint64_t records_size, SavedImage& image) {
    if (counts.chunk_count > (uint64_t{1} << (32 - kOffsetBits)) - 1)
      return "too many keyword chunks";
    SavedKeywordIds& ids = image.keyword_ids;
    image.chunks.reserve(static_cast<size_t>(counts.chunk_count));
    ids.first_unit_.reserve(static_cast<size_t>(counts.chunk_count));
    ids.used_.reserve(static_cast<size_t>(counts.chunk_count));
    uint64_t offset = 0;
    for (uint64_t c = 0; c < counts.chunk_count; ++c) {
      const uint64_t used = load<uint64_t>(sizes + 8 * c);
      if (used == 0 || used % kRecordAlign != 0 || used > records_size - offset)
        return "a keyword chunk size is out of range";
      image.chunks.push_back(SavedChunk{records + offset, static_cast<size_t>(used)});
      ids.first_unit_.push_back(offset / kRecordAlign);
      ids.used_.push_back(static_cast<size_t>(used));
      offset += used;
    }
    if (offset != records_size) return "the keyword chunks do not fill their section";
    ids.starts_.assign(static_cast<size_t>(records_size / kRecordAlign / 64 + 1), 0);

    uint64_t number = 0, accepted = 0;
    for (size_t c = 0; c < image.chunks.size(); ++c) {
      const SavedChunk& chunk = image.chunks[c];
      size_t records_here = 0;
      for (size_t at = 0; at < chunk.used;) {
        if (chunk.used - at < kRecordHeader) return "a keyword record is cut off";
        const std::byte* record = chunk.bytes + at;
        const uint32_t word_bits = load<uint32_t>(record);
        const uint32_t clean_name_size = load<uint32_t>(record + 4);
        const uint64_t slot = load<uint64_t>(record + 8);
        const size_t word_size = word_bits & ~kAcceptedBit;
        const size_t name_part = clean_name_size == kNoCleanName ? 0 : padded(clean_name_size);
        const size_t size = kRecordHeader + name_part + padded(word_size);
        if (size > chunk.used - at) return "a keyword record runs past its chunk";
        if (slot != number) return "the keyword records are out of order";
        const auto* text = reinterpret_cast<const char*>(record + kRecordHeader);
        const std::string_view word(text + name_part, word_size);
        // Most records are ASCII, padding included: one pass over them.
        if (!is_ascii(record + kRecordHeader, size - kRecordHeader)) {
          if (!is_valid_utf8(word)) return "a keyword is not valid UTF-8";
          if (clean_name_size != kNoCleanName &&
              !is_valid_utf8(std::string_view(text, clean_name_size))) {
            return "a clean name is not valid UTF-8";
          }
        }
        if (word_bits & kAcceptedBit) {
          if (!is_valid_keyword(word)) return "a stored keyword is not a valid keyword";
          ++accepted;
        }
        const uint64_t bit = ids.first_unit_[c] + at / kRecordAlign;
        ids.starts_[bit / 64] |= uint64_t{1} << (bit % 64);
        ++number;
        ++records_here;
        at += size;
      }
      if (chunk.used > kChunkBytes && records_here != 1) return "a keyword chunk is too large";
    }
    if (number != counts.records) return "the keyword record count does not match the records";
    if (accepted != counts.keywords) return "the keyword count does not match the records";
    return {};
  }
};

std::string read_saved(std::span<const std::byte> file, SavedImage& image) {
  if (file.size() < sizeof(Header)) return "too short to be a saved libloom processor";
  const Header header = load<Header>(file.data());
  if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0)
    return "not a saved libloom processor (bad magic)";
  if (header.byte_order == kByteOrderMarkSwapped)
    return "saved on a machine of the other byte order";
  if (header.byte_order != kByteOrderMark) return "bad byte-order mark";
  if (header.version != kVersion) {
    return "format version " + std::to_string(header.version) +
           " is not supported (this libloom reads version " + std::to_string(kVersion) + ")";
  }
  if ((header.flags & ~kKnownFlags) != 0 || header.reserved[0] != 0 || header.reserved[1] != 0 ||
      header.reserved[2] != 0) {
    return "unknown flags or reserved fields set in the header";
  }
  if (header.file_size != file.size()) {
    return "the file is " + std::to_string(file.size()) + " bytes long but its header says " +
           std::to_string(header.file_size) + " (truncated or extended)";
  }
  if (header.section_count != kSectionCount) return "bad section count";
  const uint64_t table_end = sizeof(Header) + uint64_t{kSectionCount} * sizeof(SectionEntry);
  if (table_end > file.size()) return "the section table is cut off";

  SectionEntry sections[kSectionCount];
  uint64_t end = table_end;
  for (uint32_t i = 0; i < kSectionCount; ++i) {
    const SectionEntry section =
        load<SectionEntry>(file.data() + sizeof(Header) + i * sizeof(SectionEntry));
    if (section.kind != i + 1 || section.reserved != 0) return "bad section table entry";
    if (section.offset % kSectionAlign != 0 || section.offset < end ||
        section.offset > file.size() || section.size > file.size() - section.offset) {
      return "section " + std::to_string(i + 1) + " lies outside the file";
    }
    end = section.offset + section.size;
    sections[i] = section;
  }

  Checksum64 sum;
  sum.update(file.data() + sizeof(Header), file.size() - sizeof(Header));
  if (sum.digest() != header.checksum) return "checksum mismatch (the file is damaged)";

  const auto at = [&](Section kind) { return file.data() + sections[kind - 1].offset; };
  const auto& entry = [&](Section kind) -> const SectionEntry& { return sections[kind - 1]; };
  if (entry(kCounts).size != sizeof(Counts)) return "bad size of the counts section";
  const Counts counts = load<Counts>(at(kCounts));
  if (!holds(entry(kNodes), counts.node_count, 16) ||
      !holds(entry(kBuckets), counts.bucket_count, 64) ||
      !holds(entry(kLongKeys), counts.long_key_bytes, 1) ||
      !holds(entry(kStartFilter), counts.filter_words, 8) ||
      !holds(entry(kChunkSizes), counts.chunk_count, 8)) {
    return "a section's size does not match its count";
  }
  if (counts.node_count == 0 || counts.edge_count + 1 != counts.node_count ||
      counts.node_count > (uint64_t{1} << 27) || counts.max_depth > (uint64_t{1} << 27) ||
      counts.long_key_bytes > UINT32_MAX || counts.filter_shift > 32) {
    return "a count is out of range";
  }

  image.case_sensitive = (header.flags & kCaseSensitive) != 0;
  image.counts = counts;
  image.nodes = at(kNodes);
  image.buckets = at(kBuckets);
  image.long_keys = at(kLongKeys);
  image.filter_words = at(kStartFilter);
  return SavedRecordsReader::read(counts, at(kChunkSizes), at(kRecords), entry(kRecords).size,
                                  image);
}

}  // namespace libloom::engine
