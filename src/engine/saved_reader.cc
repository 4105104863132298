#include "engine/saved_reader.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>

#include "engine/checksum.h"
#include "engine/keyword_rules.h"
#include "engine/utf8.h"

namespace libloom::engine {
namespace {

using namespace saved;  // NOLINT: the layout's names read better bare here

// Copies the value out, so `at` needs no alignment; the caller makes sure that sizeof(T) bytes are
// there.
template <class T>
T load(const std::byte* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

bool is_valid_utf8(std::string_view text) {
  size_t i = 0;
  // ASCII eight bytes at a time: most keywords are.
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    // The mask holds the top bit of each of the eight bytes. The first word with one set ends the
    // fast loop, and decoding goes on from that word's first byte.
    if (word & 0x8080808080808080ULL) break;
  }
  while (i < text.size()) {
    const utf8::Decoded decoded = utf8::decode(text, i);
    // Surrogates have no place in UTF-8, even though they fit the three-byte pattern.
    if (decoded.code_point >= 0xD800 && decoded.code_point <= 0xDFFF) return false;
    i += decoded.length;
  }
  return true;
}

// How far ahead of the record at hand the walk starts loading: the walk
// is a chain (each record's sizes tell where the next starts), which the
// processor cannot run ahead of by itself.
constexpr size_t kReadAhead = 1024;

// Rounds up to a multiple of 8: 0 stays 0, 5 becomes 8, 8 stays 8.
size_t padded(size_t bytes) { return (bytes + kRecordAlign - 1) / kRecordAlign * kRecordAlign; }

// The section's bytes must hold exactly count elements of `element` bytes.
bool holds(const SectionEntry& section, uint64_t count, size_t element) {
  // Divides the size instead of multiplying the count: the count comes from the file, and a huge
  // one could overflow the product and seem to fit.
  return section.size % element == 0 && section.size / element == count;
}

// How many of the word's eight bytes are above 0x7F.
uint16_t high_bytes(uint64_t word) {
  // The shift and mask leave each byte's top bit as a 0 or 1 in that byte; the multiplication adds
  // all eight into the top byte. 0x80FF gives 2.
  return static_cast<uint16_t>((((word >> 7) & 0x0101010101010101ULL) * 0x0101010101010101ULL) >>
                               56);
}

}  // namespace

// Walks every keyword record of the chunks, checking it, and marks where
// each starts.
class SavedRecordsReader {
 public:
  static const char* read(SavedImage& image) {
    const Counts& counts = image.counts;
    const std::byte* const sizes = image.chunk_sizes;
    const std::byte* const records = image.records;
    const uint64_t records_size = image.records_size;
    // A record's id has 32 bits, 13 of them for the offset, which leaves 19 for the chunk's
    // number: at most 524287 chunks pass.
    if (counts.chunk_count > (uint64_t{1} << (32 - kOffsetBits)) - 1)
      return "too many keyword chunks";
    SavedKeywordIds& ids = image.keyword_ids;
    image.chunks.reserve(static_cast<size_t>(counts.chunk_count));
    ids.first_unit_.reserve(static_cast<size_t>(counts.chunk_count));
    ids.used_.reserve(static_cast<size_t>(counts.chunk_count));
    uint64_t offset = 0;
    for (uint64_t c = 0; c < counts.chunk_count; ++c) {
      const uint64_t used = load<uint64_t>(sizes + 8 * c);
      // offset never exceeds records_size, so the subtraction cannot wrap, whereas offset + used
      // could for a huge used.
      if (used == 0 || used % kRecordAlign != 0 || used > records_size - offset)
        return "a keyword chunk size is out of range";
      image.chunks.push_back(SavedChunk{records + offset, static_cast<size_t>(used)});
      // Counts the 8-byte units in all chunks before this one: after a first chunk of 65536 bytes,
      // the second starts at unit 8192.
      ids.first_unit_.push_back(offset / kRecordAlign);
      ids.used_.push_back(static_cast<size_t>(used));
      offset += used;
    }
    if (offset != records_size) return "the keyword chunks do not fill their section";
    // One bit for each unit of the whole records section, set where a record starts. 100 units
    // take 100 / 64 + 1 = 2 words.
    ids.starts_.assign(static_cast<size_t>(records_size / kRecordAlign / 64 + 1), 0);

    uint64_t number = 0, accepted = 0;
    std::vector<uint16_t> header_high;  // per 64 units of a chunk: see check_text()
    for (size_t c = 0; c < image.chunks.size(); ++c) {
      const SavedChunk& chunk = image.chunks[c];
      // Sums the chunk just before the walk reads the same bytes, so matches() need not go over
      // them again.
      image.checksum.reading(chunk.bytes, chunk.used);
      header_high.assign(chunk.used / kRecordAlign / 64 + 1, 0);
      size_t records_here = 0;
      for (size_t at = 0; at < chunk.used;) {
        if (chunk.used - at < kRecordHeader) return "a keyword record is cut off";
        const std::byte* record = chunk.bytes + at;
        // A prefetch is only a hint and does not fault, so an address past the chunk does no harm.
        __builtin_prefetch(record + kReadAhead);
        const uint64_t sizes = load<uint64_t>(record);
        const uint64_t slot = load<uint64_t>(record + 8);
        const auto word_bits = static_cast<uint32_t>(sizes);
        const auto clean_name_size = static_cast<uint32_t>(sizes >> 32);
        header_high[at / kRecordAlign / 64] += high_bytes(sizes);
        // The slot is the unit after the sizes and may fall in the next group: a record at unit 63
        // has its slot counted in group 1.
        header_high[(at / kRecordAlign + 1) / 64] += high_bytes(slot);
        const size_t word_size = word_bits & ~kAcceptedBit;
        const size_t name_part = clean_name_size == kNoCleanName ? 0 : padded(clean_name_size);
        // At least 16, so the walk moves on even for a record with no text. A 3-byte clean name
        // and a 5-byte word give 16 + 8 + 8 = 32.
        const size_t size = kRecordHeader + name_part + padded(word_size);
        if (size > chunk.used - at) return "a keyword record runs past its chunk";
        // The number runs on across chunks, so a record that is missing, repeated or moved shows
        // here.
        if (slot != number) return "the keyword records are out of order";
        // Records without the bit need not hold a valid keyword, but they still count towards the
        // record total, and check_text() covers their text too.
        if (word_bits & kAcceptedBit) {
          const auto* word = reinterpret_cast<const char*>(record + kRecordHeader + name_part);
          if (!is_valid_keyword(std::string_view(word, word_size)))
            return "a stored keyword is not a valid keyword";
          ++accepted;
        }
        // The bit's place counts from the start of the section, not of the chunk: byte 32 of a
        // chunk starting at unit 8192 is bit 8196, which is bit 4 of word 128.
        const uint64_t bit = ids.first_unit_[c] + at / kRecordAlign;
        ids.starts_[bit / 64] |= uint64_t{1} << (bit % 64);
        ++number;
        ++records_here;
        at += size;
      }
      if (chunk.used > kChunkBytes && records_here != 1) return "a keyword chunk is too large";
      // Must follow the walk of the chunk: it relies on the start bits, the header counts and the
      // sizes having been checked against the chunk's end.
      if (const char* why = check_text(chunk, ids.first_unit_[c], ids.starts_, header_high))
        return why;
    }
    if (number != counts.records) return "the keyword record count does not match the records";
    if (accepted != counts.keywords) return "the keyword count does not match the records";
    return nullptr;
  }

 private:
  // Checks that the clean names and keywords of a chunk's records (walked
  // by read(), which marked where each starts) are valid UTF-8. Most text
  // is ASCII, so first the bytes above 0x7F are counted in each group of 64
  // units, all of them (a loop without branches, which the compiler
  // vectorizes), and compared with the count read() made of the records'
  // headers there (header_high). Only the records that overlap a group with
  // more are decoded.
  static const char* check_text(const SavedChunk& chunk, uint64_t first_unit,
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
      // Folds eight byte lanes into four 16-bit ones. A full group can hold 512 high bytes, too
      // many for the single byte that high_bytes() sums into.
      lanes = (lanes & 0x00FF00FF00FF00FFULL) + ((lanes >> 8) & 0x00FF00FF00FF00FFULL);
      // Equal counts mean that every high byte of the group lies in a record header, so its text
      // and padding are all ASCII and need no decoding.
      if ((lanes * 0x0001000100010001ULL) >> 48 == header_high[group / 64]) continue;
      // The record holding the group's first unit: the last start at or
      // before it (the chunk's first unit is one).
      size_t unit = group;
      while (!((starts[(first_unit + unit) / 64] >> ((first_unit + unit) % 64)) & 1)) --unit;
      // A record may span groups. One covering units 60 to 70, decoded for group 0, sets
      // checked_to to 71, so group 1 steps back to 60 but resumes at 71.
      for (unit = std::max(unit, checked_to); unit < std::min(units, group + here);) {
        const std::byte* record = chunk.bytes + unit * kRecordAlign;
        const size_t word_size = load<uint32_t>(record) & ~kAcceptedBit;
        const uint32_t clean_name_size = load<uint32_t>(record + 4);
        const size_t name_part = clean_name_size == kNoCleanName ? 0 : padded(clean_name_size);
        const auto* text = reinterpret_cast<const char*>(record + kRecordHeader);
        if (!is_valid_utf8(std::string_view(text + name_part, word_size)))
          return "a keyword is not valid UTF-8";
        // kNoCleanName is a marker, not a length, so it has to be ruled out before the size is
        // used.
        if (clean_name_size != kNoCleanName &&
            !is_valid_utf8(std::string_view(text, clean_name_size))) {
          return "a clean name is not valid UTF-8";
        }
        unit += (kRecordHeader + name_part + padded(word_size)) / kRecordAlign;
      }
      checked_to = unit;
    }
    return nullptr;
  }
};

const char kChecksumMismatch[] = "checksum mismatch (the file is damaged)";

// Each region runs up to the start of the next and the last to the end of the file, so padding
// between sections is summed too. The starts must be in ascending order.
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
      // Rounds the end up to a whole stripe, counted from the start of the file, unless the region
      // ends first. Anything past the region's end is left for matches().
      sum_to(region, through >= region.end ? region.end : (through + stripe - 1) / stripe * stripe);
      return;
    }
  }
}

bool SavedChecksum::matches() {
  Checksum64 total;
  for (size_t r = 0; r < region_count_; ++r) {
    // Sums whatever reading() has not reached, then combines the regions in file order, whatever
    // order they were read in.
    sum_to(regions_[r], regions_[r].end);
    total.absorb(regions_[r].sum);
  }
  return total.digest() == expected_;
}

// Extends the region's sum up to file offset `to`. summed only moves forward, so no byte is added
// twice, and bytes that reading() skipped over are picked up here.
void SavedChecksum::sum_to(Region& region, uint64_t to) {
  if (to > region.end) to = region.end;
  if (to <= region.summed) return;
  // Positions count from the end of the header, which the checksum leaves out: file offset 64 is
  // position 0.
  region.sum.add_at(region.summed - sizeof(Header), file_ + region.summed,
                    static_cast<size_t>(to - region.summed));
  region.summed = to;
}

const char* read_saved_records(SavedImage& image) { return SavedRecordsReader::read(image); }

// Records of fewer bytes are read where finish() is called: a thread costs
// some tens of microseconds to start, which a few megabytes repay.
constexpr uint64_t kRecordsThreadBytes = uint64_t{4} << 20;

RecordsReading::RecordsReading(SavedImage& image) : image_(image) {
  if (image.records_size < kRecordsThreadBytes) return;
  try {
    // The thread works on the image through this object, so both must stay in place, and the image
    // be left alone, until it is joined.
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread to be had: finish() reads them.
  }
}

RecordsReading::~RecordsReading() {
  // Needed when finish() was not called, say because an exception came first: destroying a
  // joinable std::thread ends the process.
  if (thread_.joinable()) thread_.join();
}

const char* RecordsReading::finish() {
  if (thread_.joinable()) {
    thread_.join();
  } else if (!done_) {
    // No thread was started, so the records are read now, on the caller's thread. done_ keeps a
    // second call from reading them again.
    run();
  }
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  return why_;
}

void RecordsReading::run() noexcept {
  try {
    why_ = read_saved_records(image_);
  } catch (...) {
    // An exception leaving a thread's function would end the process, so it is kept for finish()
    // to rethrow to the caller.
    error_ = std::current_exception();
  }
  done_ = true;
}

namespace {

// The header and the section table, from the file's first bytes (`head`,
// all of them when the file is shorter) and its length: the part of
// read_saved that check_saved_head runs before the rest is read.
std::string read_head(std::span<const std::byte> head, uint64_t file_size, Header& header,
                      SectionEntry (&sections)[kSectionCount]) {
  if (head.size() < sizeof(Header)) return "too short to be a saved libloom processor";
  header = load<Header>(head.data());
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
  if (header.file_size != file_size) {
    return "the file is " + std::to_string(file_size) + " bytes long but its header says " +
           std::to_string(header.file_size) + " (truncated or extended)";
  }
  if (header.section_count != kSectionCount) return "bad section count";
  if (kSavedHeadBytes > head.size()) return "the section table is cut off";

  // Each section right after the one before (at the next multiple of 64),
  // and the file ends with the last: the writer's layout, so that every
  // byte the loader keeps is one a section needs.
  uint64_t end = kSavedHeadBytes;
  for (uint32_t i = 0; i < kSectionCount; ++i) {
    const SectionEntry section =
        load<SectionEntry>(head.data() + sizeof(Header) + i * sizeof(SectionEntry));
    if (section.kind != i + 1 || section.reserved != 0) return "bad section table entry";
    if (section.offset % kSectionAlign != 0 || section.offset < end ||
        section.offset > file_size || section.size > file_size - section.offset) {
      return "section " + std::to_string(i + 1) + " lies outside the file";
    }
    if (section.offset - end >= kSectionAlign) {
      return "section " + std::to_string(i + 1) + " does not follow " +
             (i == 0 ? std::string("the section table") : "section " + std::to_string(i));
    }
    end = section.offset + section.size;
    sections[i] = section;
  }
  if (end != file_size) return "the file goes on past its last section";
  return {};
}

}  // namespace

std::string check_saved_head(std::span<const std::byte> head, uint64_t file_size) {
  Header header;
  SectionEntry sections[kSectionCount];
  return read_head(head, file_size, header, sections);
}

std::string read_saved(std::span<const std::byte> file, SavedImage& image) {
  Header header;
  SectionEntry sections[kSectionCount];
  if (std::string why = read_head(file.first(std::min<size_t>(file.size(), kSavedHeadBytes)),
                                  file.size(), header, sections);
      !why.empty()) {
    return why;
  }

  uint64_t region_starts[kSectionCount + 1] = {sizeof(Header)};
  for (uint32_t i = 0; i < kSectionCount; ++i) region_starts[i + 1] = sections[i].offset;
  image.checksum = SavedChecksum(file, header.checksum, region_starts);
  // A fault found from here on may come from damage: the checksum says so.
  const auto refuse = [&](std::string why) {
    return image.checksum.matches() ? why : std::string(kChecksumMismatch);
  };

  const auto at = [&](Section kind) { return file.data() + sections[kind - 1].offset; };
  const auto& entry = [&](Section kind) -> const SectionEntry& { return sections[kind - 1]; };
  if (entry(kCounts).size != sizeof(Counts)) return refuse("bad size of the counts section");
  const Counts counts = load<Counts>(at(kCounts));
  if (!holds(entry(kNodes), counts.node_count, 16) ||
      !holds(entry(kBuckets), counts.bucket_count, 64) ||
      !holds(entry(kLongKeys), counts.long_key_bytes, 1) ||
      !holds(entry(kStartFilter), counts.filter_words, 8) ||
      !holds(entry(kChunkSizes), counts.chunk_count, 8)) {
    return refuse("a section's size does not match its count");
  }
  if (counts.node_count == 0 || counts.edge_count + 1 != counts.node_count ||
      counts.node_count > (uint64_t{1} << 27) || counts.max_depth > (uint64_t{1} << 27) ||
      counts.long_key_bytes > UINT32_MAX || counts.filter_shift > 32) {
    return refuse("a count is out of range");
  }

  image.case_sensitive = (header.flags & kCaseSensitive) != 0;
  image.counts = counts;
  image.nodes = at(kNodes);
  image.buckets = at(kBuckets);
  image.long_keys = at(kLongKeys);
  image.filter_words = at(kStartFilter);
  image.chunk_sizes = at(kChunkSizes);
  image.records = at(kRecords);
  image.records_size = entry(kRecords).size;
  return {};
}

}  // namespace libloom::engine
