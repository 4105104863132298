// Writes a saved processor file (docs/FILE_FORMAT.md): write() lays out
// every section from the counts first, so that the sink learns the file's
// size before any byte, then streams the sections in order with the
// checksum worked out on the way; the header comes last, since it holds the
// checksum, and goes over the placeholder at the file's start.
//
//   saved::write(sink, options, trie, records, keywords);   // sink: a ByteSink
//
// Matcher::save calls it with the matcher's linked trie (the key kind is
// the matcher's choice). Throws what the sink throws.
#ifndef LIBLOOM_ENGINE_SAVED_WRITER_H_
#define LIBLOOM_ENGINE_SAVED_WRITER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/keyword_records.h"
#include "engine/match_options.h"
#include "engine/saved/checksum.h"
#include "engine/saved/layout.h"
#include "engine/segment_trie.h"

namespace libloom::engine::saved {

// Where a saved file's bytes go: start() once, with the file's size, then
// the bytes in order with write(), then the header with write_header(),
// which belongs at offset 0 (the first write() put a placeholder there).
class ByteSink {
 public:
  virtual void start(uint64_t file_size) = 0;
  virtual void write(const void* data, size_t size) = 0;
  virtual void write_header(const Header& header) = 0;

 protected:
  ~ByteSink() = default;
};

// Streams the sections, in order, at the offsets that their sizes give.
class SectionWriter {
 public:
  using Sizes = std::array<uint64_t, kSectionCount>;

  // Tells the sink the file's size and writes the placeholder header and
  // the section table.
  SectionWriter(ByteSink& sink, uint32_t flags, const Sizes& sizes);

  // Starts the next section (they come in order), padding up to its offset.
  void begin(Section kind);
  void write(const void* data, size_t size);
  // Hands the sink the header, once every section has its announced size.
  void finish();

 private:
  void emit(const void* data, size_t size, bool summed);

  ByteSink& sink_;
  Header header_{};
  std::array<SectionEntry, kSectionCount> sections_{};
  Checksum64 sum_;
  uint64_t written_ = 0;
};

// Writes the file of a linked trie and the keyword records beside it;
// `keywords` counts the accepted ones among them.
template <class KeyKind>
void write(ByteSink& sink, const MatchOptions& options, const SegmentTrie<KeyKind>& trie,
           const KeywordRecords& records, uint64_t keywords) {
  using Trie = SegmentTrie<KeyKind>;
  static_assert(sizeof(typename Trie::Node) == element_bytes(kNodes));
  static_assert(Trie::Edges::kBucketBytes == element_bytes(kBuckets));
  const auto image = trie.image();
  Counts counts{};
  counts.keywords = keywords;
  counts.records = records.record_count();
  counts.node_count = image.node_count;
  counts.edge_count = image.edges.size;
  counts.bucket_count = image.edges.bucket_count;
  counts.long_key_bytes = image.edges.long_key_bytes;
  counts.root_keys = image.root_keys;
  counts.max_depth = image.max_depth;
  for (int i = 0; i < 4; ++i) counts.filter_leads[i] = image.filter.leads[i];
  counts.filter_shift = image.filter.shift;
  counts.filter_sized_for = image.filter.sized_for;
  counts.filter_words = image.filter.word_count;
  counts.chunk_count = records.chunk_count();
  std::vector<uint64_t> chunk_sizes(records.chunk_count());
  uint64_t record_bytes = 0;
  for (size_t c = 0; c < chunk_sizes.size(); ++c)
    record_bytes += chunk_sizes[c] = records.chunk_used(c);

  SectionWriter::Sizes sizes{};
  for (uint32_t kind = kCounts; kind <= kSectionCount; ++kind) {
    const auto section = static_cast<Section>(kind);
    sizes[kind - 1] = element_count(section, counts) * element_bytes(section);
  }
  sizes[kCounts - 1] = sizeof counts;
  sizes[kRecords - 1] = record_bytes;
  const std::vector<uint32_t> break_at(options.break_at.begin(), options.break_at.end());
  sizes[kBreakAt - 1] = break_at.size() * sizeof(uint32_t);

  SectionWriter writer(sink, flags_of(options), sizes);
  const auto section = [&](Section kind, const void* data) {
    writer.begin(kind);
    writer.write(data, static_cast<size_t>(sizes[kind - 1]));
  };
  section(kCounts, &counts);
  section(kNodes, image.nodes);
  section(kBuckets, image.edges.buckets);
  section(kLongKeys, image.edges.long_keys);
  section(kStartFilter, image.filter.words);
  section(kChunkSizes, chunk_sizes.data());
  writer.begin(kRecords);
  records.for_each_saved_chunk(
      [&](const std::byte* bytes, size_t used) { writer.write(bytes, used); });
  section(kBreakAt, break_at.data());
  writer.finish();
}

}  // namespace libloom::engine::saved

#endif  // LIBLOOM_ENGINE_SAVED_WRITER_H_
