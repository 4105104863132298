// SavedWriter writes a saved processor file (docs/FILE_FORMAT.md) as a
// stream, section by section, with the checksum worked out on the way; the
// header comes last, since it holds the checksum, and goes to the file's
// start:
//
//   SavedWriter writer(sink, flags, section_sizes);   // sink: a ByteSink
//   writer.begin(saved::kCounts);  writer.write(&counts, sizeof counts);
//   ...                                                 // every section in order
//   saved::Header header = writer.finish();            // then write it at offset 0
//
// The sink sees a placeholder header first, so that the sections land at
// their offsets. Each section must get exactly the size announced. Throws
// what the sink throws.
#ifndef LIBLOOM_ENGINE_SAVED_WRITER_H_
#define LIBLOOM_ENGINE_SAVED_WRITER_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/checksum.h"
#include "engine/saved_layout.h"
#include "engine/segment_trie.h"

namespace libloom::engine {

// Where a saved file's bytes go, in order.
class ByteSink {
 public:
  virtual void write(const void* data, size_t size) = 0;

 protected:
  ~ByteSink() = default;
};

class SavedWriter {
 public:
  using Sizes = std::array<uint64_t, saved::kSectionCount>;

  SavedWriter(ByteSink& sink, uint32_t flags, const Sizes& sizes);

  // Starts the next section (they come in order), padding up to its offset.
  void begin(saved::Section kind);
  void write(const void* data, size_t size);
  // The header to put at the file's start.
  saved::Header finish();

 private:
  void emit(const void* data, size_t size, bool summed);

  ByteSink& sink_;
  saved::Header header_{};
  std::array<saved::SectionEntry, saved::kSectionCount> sections_{};
  Checksum64 sum_;
  uint64_t written_ = 0;
};

// The counts and sizes of a linked trie's sections.
template <class TrieImage>
void count_trie(const TrieImage& image, saved::Counts& counts, SavedWriter::Sizes& sizes) {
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
  sizes[saved::kNodes - 1] = image.node_count * 16;
  sizes[saved::kBuckets - 1] = image.edges.bucket_count * 64;
  sizes[saved::kLongKeys - 1] = image.edges.long_key_bytes;
  sizes[saved::kStartFilter - 1] = image.filter.word_count * 8;
}

// Writes a linked trie's sections (nodes, buckets, long keys, start filter):
// a SegmentTrie<K>::Image.
template <class TrieImage>
void write_trie(const TrieImage& image, SavedWriter& writer) {
  writer.begin(saved::kNodes);
  writer.write(image.nodes, image.node_count * 16);
  writer.begin(saved::kBuckets);
  writer.write(image.edges.buckets, image.edges.bucket_count * 64);
  writer.begin(saved::kLongKeys);
  writer.write(image.edges.long_keys, image.edges.long_key_bytes);
  writer.begin(saved::kStartFilter);
  writer.write(image.filter.words, image.filter.word_count * 8);
}

}  // namespace libloom::engine

#endif  // LIBLOOM_ENGINE_SAVED_WRITER_H_
