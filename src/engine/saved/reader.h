// Reads a saved processor file (docs/FILE_FORMAT.md) as input from outside:
// whatever the bytes, it returns an Error or fills a SavedImage whose
// sections lie inside the file and whose sizes agree with each other. It
// copies nothing.
//
//   SavedImage image;
//   if (std::optional<Error> error = read(bytes, image)) fail(error->message);
//   SegmentTrie<ExactKey> trie = SegmentTrie<ExactKey>::view(image.trie_image<ExactKey>());
//   if (std::optional<Error> error = check_trie(trie, image)) fail(error->message);
//
// Matcher::open (src/matcher.h) runs these steps, in the key kind of the
// file's options: check_trie (trie_check.h, by key kind) checks the trie's
// links and, beside them, the keyword records (read_records, here), then
// the checksum, once every pass has read its part; only then may the trie
// be searched. The bytes must be 64-byte aligned and outlive the image.
// Every refusal is an Error; running out of memory throws std::bad_alloc.
#ifndef LIBLOOM_ENGINE_SAVED_READER_H_
#define LIBLOOM_ENGINE_SAVED_READER_H_

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/match_options.h"
#include "engine/saved/checksum.h"
#include "engine/saved/layout.h"
#include "engine/segment_trie.h"

namespace libloom::engine::saved {

// Why a file is no valid saved file: the one way the reader refuses one.
struct Error {
  Error(const char* why) : message(why) {}  // NOLINT: a literal reads as its Error
  Error(std::string why) : message(std::move(why)) {}  // NOLINT
  std::string message;
};

// Which ids name a keyword record of a saved file: for a node's keyword.
class SavedKeywordIds {
 public:
  bool contains(KeywordId id) const {
    const size_t chunk = id >> KeywordRecords::kOffsetBits;
    const size_t unit = id & ((uint32_t{1} << KeywordRecords::kOffsetBits) - 1);
    if (chunk >= first_unit_.size() || unit * KeywordRecord::kAlign >= used_[chunk]) return false;
    const size_t bit = first_unit_[chunk] + unit;
    return (starts_[bit / 64] >> (bit % 64)) & 1;
  }

 private:
  friend class SavedRecordsReader;

  std::vector<uint64_t> first_unit_;  // each chunk's first 8-byte unit among all
  std::vector<size_t> used_;
  std::vector<uint64_t> starts_;  // a bit per unit: a record starts there
};

// Sums a saved file's checksum while the loader's passes read the file, so
// that each byte comes in from memory once: a pass calls reading(bytes,
// size) before it reads a block, and the block is summed then, on its way
// into the cache. matches() sums whatever no pass read (the small sections,
// the gaps) and tells whether the file's checksum is right. Passes may read
// the file in any order (the checksum's stripes add up in any order); each
// region (the bytes from one section's start to the next's) is summed from
// its start on, into a sum of its own, so that two threads may read
// different regions at once.
class SavedChecksum {
 public:
  SavedChecksum() = default;
  // The whole file, the checksum its header gives, and where its regions
  // start: the end of the header, then each section's offset (ascending,
  // multiples of 64, within the file).
  SavedChecksum(std::span<const std::byte> file, uint64_t expected,
                std::span<const uint64_t> region_starts);

  void reading(const void* from, size_t size);
  bool matches();

 private:
  struct Region {
    uint64_t begin = 0, summed = 0, end = 0;  // offsets in the file
    Checksum64 sum;
  };
  void sum_to(Region& region, uint64_t to);

  const std::byte* file_ = nullptr;
  uint64_t expected_ = 0;
  Region regions_[saved::kSectionCount + 1];
  size_t region_count_ = 0;
};

struct SavedImage {
  MatchOptions options;
  saved::Counts counts{};
  const std::byte* nodes = nullptr;
  const std::byte* buckets = nullptr;
  const std::byte* long_keys = nullptr;
  const std::byte* filter_words = nullptr;
  const std::byte* chunk_sizes = nullptr;
  const std::byte* records = nullptr;
  uint64_t records_size = 0;
  // Filled by read_records, which check_trie calls.
  std::vector<RecordChunk> chunks;
  SavedKeywordIds keyword_ids;
  SavedChecksum checksum;  // partly summed; check_trie finishes it

  // The trie's parts, to view (SegmentTrie::view) and then check.
  template <class KeyKind>
  typename SegmentTrie<KeyKind>::Image trie_image() const {
    using Trie = SegmentTrie<KeyKind>;
    typename Trie::Image image{};
    image.nodes = reinterpret_cast<const typename Trie::Node*>(nodes);
    image.node_count = static_cast<size_t>(counts.node_count);
    image.edges = {buckets, static_cast<size_t>(counts.bucket_count),
                   static_cast<size_t>(counts.edge_count), reinterpret_cast<const char*>(long_keys),
                   static_cast<size_t>(counts.long_key_bytes)};
    image.filter = {{counts.filter_leads[0], counts.filter_leads[1], counts.filter_leads[2],
                     counts.filter_leads[3]},
                    reinterpret_cast<const uint64_t*>(filter_words),
                    static_cast<size_t>(counts.filter_words),
                    static_cast<uint32_t>(counts.filter_shift),
                    counts.filter_sized_for};
    image.root_keys = counts.root_keys;
    image.max_depth = static_cast<uint32_t>(counts.max_depth);
    return image;
  }
};

// The message for a file whose checksum does not match. A damaged file
// gets it rather than the message of the first fault the damage causes.
extern const char kChecksumMismatch[];

// Why a file of file_size bytes that starts with `head` (its first
// kHeadBytes, or all of it when shorter) is no valid saved file, from the
// header and the section table alone; nothing when they are good. Lets a
// loader refuse a file before it reads or maps the rest; read checks the
// same again, and everything else.
std::optional<Error> check_head(std::span<const std::byte> head, uint64_t file_size);

// Fills image from the file's bytes, or returns why they are no valid
// saved file: the header, the section table and the counts; the rest is
// check_trie's. Never reads outside `file`.
std::optional<Error> read(std::span<const std::byte> file, SavedImage& image);

// Walks and checks the keyword records of an image that read filled:
// fills its chunks and keyword_ids, and sums the records' region of its
// checksum; touches nothing else of the image. Throws std::bad_alloc.
std::optional<Error> read_records(SavedImage& image);

// Runs read_records beside the caller's work: on a thread of its own
// when the records are large enough to be worth one, else in finish(). The
// caller reads no records meanwhile, and sums no part of the records'
// region. The destructor waits for the thread.
//
//   RecordsReading records(image);
//   ...                                 // check the trie
//   if (std::optional<Error> error = records.finish()) fail(error->message);
class RecordsReading {
 public:
  explicit RecordsReading(SavedImage& image);
  ~RecordsReading();
  RecordsReading(const RecordsReading&) = delete;
  RecordsReading& operator=(const RecordsReading&) = delete;

  // Waits for the records; rethrows what reading them threw.
  std::optional<Error> finish();

 private:
  void run() noexcept;

  SavedImage& image_;
  std::thread thread_;
  bool done_ = false;
  std::optional<Error> error_found_;
  std::exception_ptr error_;
};

}  // namespace libloom::engine::saved

#endif  // LIBLOOM_ENGINE_SAVED_READER_H_
