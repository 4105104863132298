#include "engine/saved/reader.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>

#include "engine/keyword_rules.h"
#include "engine/saved/checksum.h"
#include "engine/utf8.h"

namespace libloom::engine::saved {
namespace {

template <class T>
T load(const std::byte* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// How far ahead of the record at hand the walk starts loading: the walk
// is a chain (each record's sizes tell where the next starts), which the
// processor cannot run ahead of by itself.
constexpr size_t kReadAhead = 1024;

constexpr size_t kRecordAlign = KeywordRecord::kAlign;

// The section's bytes must hold exactly the elements that the counts say
// (computed so that no hostile count overflows).
bool holds(const SectionEntry& section, Section kind, const Counts& counts) {
  const size_t element = element_bytes(kind);
  return section.size % element == 0 && section.size / element == element_count(kind, counts);
}

// How many of the word's eight bytes are above 0x7F.
uint16_t high_bytes(uint64_t word) {
  return static_cast<uint16_t>((((word >> 7) & 0x0101010101010101ULL) * 0x0101010101010101ULL) >>
                               56);
}

}  // namespace

// Walks every keyword record of the chunks, checking it, and marks where
// each starts.
class SavedRecordsReader {
 public:
  static std::optional<Error> read(SavedImage& image) {
    const Counts& counts = image.counts;
    const std::byte* const sizes = image.chunk_sizes;
    const std::byte* const records = image.records;
    const uint64_t records_size = image.records_size;
    if (counts.chunk_count > KeywordRecords::kMaxChunks) return "too many keyword chunks";
    SavedKeywordIds& ids = image.keyword_ids;
    image.chunks.reserve(static_cast<size_t>(counts.chunk_count));
    ids.first_unit_.reserve(static_cast<size_t>(counts.chunk_count));
    ids.used_.reserve(static_cast<size_t>(counts.chunk_count));
    uint64_t offset = 0;
    for (uint64_t c = 0; c < counts.chunk_count; ++c) {
      const uint64_t used = load<uint64_t>(sizes + element_bytes(kChunkSizes) * c);
      if (used == 0 || used % kRecordAlign != 0 || used > records_size - offset)
        return "a keyword chunk size is out of range";
      image.chunks.push_back(RecordChunk{records + offset, static_cast<size_t>(used)});
      ids.first_unit_.push_back(offset / kRecordAlign);
      ids.used_.push_back(static_cast<size_t>(used));
      offset += used;
    }
    if (offset != records_size) return "the keyword chunks do not fill their section";
    ids.starts_.assign(static_cast<size_t>(records_size / kRecordAlign / 64 + 1), 0);

    uint64_t number = 0, accepted = 0;
    std::vector<uint16_t> header_high;  // per 64 units of a chunk: see check_text()
    for (size_t c = 0; c < image.chunks.size(); ++c) {
      const RecordChunk& chunk = image.chunks[c];
      image.checksum.reading(chunk.bytes, chunk.used);
      header_high.assign(chunk.used / kRecordAlign / 64 + 1, 0);
      size_t records_here = 0;
      for (size_t at = 0; at < chunk.used;) {
        if (chunk.used - at < KeywordRecord::kHeaderBytes) return "a keyword record is cut off";
        const std::byte* bytes = chunk.bytes + at;
        __builtin_prefetch(bytes + kReadAhead);
        const KeywordRecord record = KeywordRecord::at(bytes);
        const uint64_t slot = load<uint64_t>(bytes + KeywordRecord::kSlotOffset);
        header_high[at / kRecordAlign / 64] += high_bytes(load<uint64_t>(bytes));
        header_high[(at / kRecordAlign + 1) / 64] += high_bytes(slot);
        // Sizes of up to 4 GiB each: no overflow in 64 bits.
        const size_t size = record.size();
        if (size > chunk.used - at) return "a keyword record runs past its chunk";
        if (slot != number) return "the keyword records are out of order";
        if (record.accepted()) {
          if (!is_valid_keyword(record.word())) return "a stored keyword is not a valid keyword";
          ++accepted;
        }
        const uint64_t bit = ids.first_unit_[c] + at / kRecordAlign;
        ids.starts_[bit / 64] |= uint64_t{1} << (bit % 64);
        ++number;
        ++records_here;
        at += size;
      }
      if (chunk.used > KeywordRecords::kChunkBytes && records_here != 1)
        return "a keyword chunk is too large";
      if (std::optional<Error> error =
              check_text(chunk, ids.first_unit_[c], ids.starts_, header_high)) {
        return error;
      }
    }
    if (number != counts.records) return "the keyword record count does not match the records";
    if (accepted != counts.keywords) return "the keyword count does not match the records";
    return std::nullopt;
  }

 private:
  // Checks that the clean names and keywords of a chunk's records (walked
  // by read(), which marked where each starts) are valid UTF-8. Most text
  // is ASCII, so first the bytes above 0x7F are counted in each group of 64
  // units, all of them (a loop without branches, which the compiler
  // vectorizes), and compared with the count read() made of the records'
  // headers there (header_high). Only the records that overlap a group with
  // more are decoded.
  static std::optional<Error> check_text(const RecordChunk& chunk, uint64_t first_unit,
                                         const std::vector<uint64_t>& starts,
                                         const std::vector<uint16_t>& header_high) {
    const size_t units = chunk.used / kRecordAlign;
    size_t checked_to = 0;  // units: records before here are decoded
    for (size_t group = 0; group < units; group += 64) {
      const size_t here = std::min<size_t>(64, units - group);
      const std::byte* bytes = chunk.bytes + group * kRecordAlign;
      uint64_t lanes = 0;  // a count per byte lane, at most 64 each
      for (size_t i = 0; i < here; ++i)
        lanes += (load<uint64_t>(bytes + i * kRecordAlign) >> 7) & 0x0101010101010101ULL;
      lanes = (lanes & 0x00FF00FF00FF00FFULL) + ((lanes >> 8) & 0x00FF00FF00FF00FFULL);
      if ((lanes * 0x0001000100010001ULL) >> 48 == header_high[group / 64]) continue;
      // The record holding the group's first unit: the last start at or
      // before it (the chunk's first unit is one).
      size_t unit = group;
      while (!((starts[(first_unit + unit) / 64] >> ((first_unit + unit) % 64)) & 1)) --unit;
      for (unit = std::max(unit, checked_to); unit < std::min(units, group + here);) {
        const KeywordRecord record = KeywordRecord::at(chunk.bytes + unit * kRecordAlign);
        if (utf8::check(record.word()) == utf8::Kind::kInvalid)
          return "a keyword is not valid UTF-8";
        if (const std::optional<std::string_view> clean_name = record.clean_name();
            clean_name && utf8::check(*clean_name) == utf8::Kind::kInvalid) {
          return "a clean name is not valid UTF-8";
        }
        unit += record.size() / kRecordAlign;
      }
      checked_to = unit;
    }
    return std::nullopt;
  }
};

const char kChecksumMismatch[] = "checksum mismatch (the file is damaged)";

SavedChecksum::SavedChecksum(std::span<const std::byte> file, uint64_t expected,
                             std::span<const uint64_t> region_starts)
    : file_(file.data()), expected_(expected), region_count_(region_starts.size()) {
  for (size_t r = 0; r < region_count_; ++r) {
    regions_[r].begin = regions_[r].summed = region_starts[r];
    regions_[r].end = r + 1 < region_count_ ? region_starts[r + 1] : file.size();
  }
}

void SavedChecksum::reading(const void* from, size_t size) {
  const uint64_t offset = static_cast<uint64_t>(static_cast<const std::byte*>(from) - file_);
  for (size_t r = 0; r < region_count_; ++r) {
    Region& region = regions_[r];
    if (offset >= region.begin && offset < region.end) {
      const uint64_t through = offset + size;
      const uint64_t stripe = Checksum64::kStripe;
      sum_to(region, through >= region.end ? region.end : (through + stripe - 1) / stripe * stripe);
      return;
    }
  }
}

bool SavedChecksum::matches() {
  Checksum64 total;
  for (size_t r = 0; r < region_count_; ++r) {
    sum_to(regions_[r], regions_[r].end);
    total.absorb(regions_[r].sum);
  }
  return total.digest() == expected_;
}

void SavedChecksum::sum_to(Region& region, uint64_t to) {
  if (to > region.end) to = region.end;
  if (to <= region.summed) return;
  region.sum.add_at(region.summed - sizeof(Header), file_ + region.summed,
                    static_cast<size_t>(to - region.summed));
  region.summed = to;
}

std::optional<Error> read_records(SavedImage& image) { return SavedRecordsReader::read(image); }

// Records of fewer bytes are read where finish() is called: a thread costs
// some tens of microseconds to start, which a few megabytes repay.
constexpr uint64_t kRecordsThreadBytes = uint64_t{4} << 20;

RecordsReading::RecordsReading(SavedImage& image) : image_(image) {
  if (image.records_size < kRecordsThreadBytes) return;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread to be had: finish() reads them.
  }
}

RecordsReading::~RecordsReading() {
  if (thread_.joinable()) thread_.join();
}

std::optional<Error> RecordsReading::finish() {
  if (thread_.joinable()) {
    thread_.join();
  } else if (!done_) {
    run();
  }
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  return std::move(error_found_);
}

void RecordsReading::run() noexcept {
  try {
    error_found_ = read_records(image_);
  } catch (...) {
    error_ = std::current_exception();
  }
  done_ = true;
}

namespace {

// The header and the section table, from the file's first bytes (`head`,
// all of them when the file is shorter) and its length: the part of
// read that check_head runs before the rest is read.
std::optional<Error> read_head(std::span<const std::byte> head, uint64_t file_size,
                               Header& header, SectionEntry (&sections)[kSectionCount]) {
  if (head.size() < sizeof(Header)) return "too short to be a saved libloom processor";
  header = load<Header>(head.data());
  if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0)
    return "not a saved libloom processor (bad magic)";
  if (header.byte_order == kByteOrderMarkSwapped)
    return "saved on a machine of the other byte order";
  if (header.byte_order != kByteOrderMark) return "bad byte-order mark";
  if (header.version < kOldestVersion || header.version > kVersion) {
    return "format version " + std::to_string(header.version) +
           " is not supported (this libloom reads versions " + std::to_string(kOldestVersion) +
           " to " + std::to_string(kVersion) + ")";
  }
  if (!valid_flags(header.flags, header.version) || header.reserved[0] != 0 || header.reserved[1] != 0 ||
      header.reserved[2] != 0) {
    return "unknown flags or reserved fields set in the header";
  }
  if (header.file_size != file_size) {
    return "the file is " + std::to_string(file_size) + " bytes long but its header says " +
           std::to_string(header.file_size) + " (truncated or extended)";
  }
  const uint32_t section_count = section_count_of(header.version);
  if (header.section_count != section_count) return "bad section count";
  if (head_bytes_of(header.version) > head.size()) return "the section table is cut off";

  // Each section right after the one before (at the next multiple of 64),
  // and the file ends with the last: the writer's layout, so that every
  // byte the loader keeps is one a section needs. An older version's file
  // has no entry for the later sections: they are empty, at its end.
  uint64_t end = head_bytes_of(header.version);
  for (uint32_t i = 0; i < section_count; ++i) {
    const SectionEntry section =
        load<SectionEntry>(head.data() + sizeof(Header) + i * sizeof(SectionEntry));
    if (section.kind != i + 1 || section.reserved != 0) return "bad section table entry";
    if (section.offset % kSectionAlign != 0 || section.offset < end ||
        section.offset > file_size || section.size > file_size - section.offset) {
      return "section " + std::to_string(i + 1) + " lies outside the file";
    }
    if (section.offset != section_start(end)) {
      return "section " + std::to_string(i + 1) + " does not follow " +
             (i == 0 ? std::string("the section table") : "section " + std::to_string(i));
    }
    end = section.offset + section.size;
    sections[i] = section;
  }
  if (end != file_size) return "the file goes on past its last section";
  for (uint32_t i = section_count; i < kSectionCount; ++i)
    sections[i] = SectionEntry{i + 1, 0, file_size, 0};
  return std::nullopt;
}

}  // namespace

std::optional<Error> check_head(std::span<const std::byte> head, uint64_t file_size) {
  Header header;
  SectionEntry sections[kSectionCount];
  return read_head(head, file_size, header, sections);
}

std::optional<Error> read(std::span<const std::byte> file, SavedImage& image) {
  Header header;
  SectionEntry sections[kSectionCount];
  if (std::optional<Error> error = read_head(
          file.first(std::min<size_t>(file.size(), kHeadBytes)), file.size(), header, sections)) {
    return error;
  }

  const uint32_t section_count = section_count_of(header.version);
  uint64_t region_starts[kSectionCount + 1] = {sizeof(Header)};
  for (uint32_t i = 0; i < section_count; ++i) region_starts[i + 1] = sections[i].offset;
  image.checksum =
      SavedChecksum(file, header.checksum, std::span(region_starts, section_count + 1));
  // A fault found from here on may come from damage: the checksum says so.
  const auto refuse = [&](const char* why) {
    return Error(image.checksum.matches() ? why : kChecksumMismatch);
  };

  const auto at = [&](Section kind) { return file.data() + sections[kind - 1].offset; };
  const auto& entry = [&](Section kind) -> const SectionEntry& { return sections[kind - 1]; };
  if (entry(kCounts).size != sizeof(Counts)) return refuse("bad size of the counts section");
  const Counts counts = load<Counts>(at(kCounts));
  if (!holds(entry(kNodes), kNodes, counts) || !holds(entry(kBuckets), kBuckets, counts) ||
      !holds(entry(kLongKeys), kLongKeys, counts) ||
      !holds(entry(kStartFilter), kStartFilter, counts) ||
      !holds(entry(kChunkSizes), kChunkSizes, counts)) {
    return refuse("a section's size does not match its count");
  }
  if (counts.node_count == 0 || counts.edge_count + 1 != counts.node_count ||
      counts.node_count > (uint64_t{1} << 27) || counts.max_depth > (uint64_t{1} << 27) ||
      counts.long_key_bytes > UINT32_MAX || counts.filter_shift > 32) {
    return refuse("a count is out of range");
  }

  image.options = options_of(header.flags);
  const SectionEntry& break_at = entry(kBreakAt);
  if (break_at.size % sizeof(uint32_t) != 0) return refuse("bad size of the break-at section");
  for (uint64_t i = 0; i < break_at.size / sizeof(uint32_t); ++i) {
    const auto c = static_cast<char32_t>(load<uint32_t>(at(kBreakAt) + i * sizeof(uint32_t)));
    if (!may_break_at(c) || (i > 0 && c <= image.options.break_at.back()))
      return refuse("bad break-at section");
    image.options.break_at.push_back(c);
  }
  image.counts = counts;
  image.nodes = at(kNodes);
  image.buckets = at(kBuckets);
  image.long_keys = at(kLongKeys);
  image.filter_words = at(kStartFilter);
  image.chunk_sizes = at(kChunkSizes);
  image.records = at(kRecords);
  image.records_size = entry(kRecords).size;
  return std::nullopt;
}

}  // namespace libloom::engine::saved
