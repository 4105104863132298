// Saved files at the engine's level, without Python: a linked matcher
// written by SavedWriter and read back by read_saved and check_saved_trie
// finds exactly what the original finds, in both case modes, with keywords
// added after the load; and every truncation of a saved file is refused
// (under the sanitizers, without a read past its end).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "engine/saved_reader.h"
#include "engine/saved_trie.h"
#include "engine/saved_writer.h"
#include "matcher.h"

namespace libloom {
namespace {

namespace saved = engine::saved;

// Keyword records laid out as a keyword store lays them (saved_layout.h),
// each its own clean name; add() returns the record's id.
class Records {
 public:
  // Returns a position, not a running number: the chunk's index above kOffsetBits, and below it
  // the record's offset in units of 8 bytes. A record at byte 48 of the second chunk gets (1 <<
  // kOffsetBits) | 6.
  KeywordId add(const std::string& word) {
    // The word is padded to a multiple of 8: "new york" (8 bytes) takes 8, a 30-byte word takes
    // (30 + 7) / 8 * 8 = 32.
    const size_t size = saved::kRecordHeader + (word.size() + 7) / 8 * 8;
    // A record is never split: if it would pass kChunkBytes, it starts a new chunk.
    if (chunks_.empty() || chunks_.back().size() + size > saved::kChunkBytes)
      chunks_.emplace_back();
    std::vector<std::byte>& chunk = chunks_.back();
    // Taken before the resize, while the chunk's size is still the offset of the new record.
    const auto id =
        static_cast<KeywordId>(((chunks_.size() - 1) << saved::kOffsetBits) | (chunk.size() / 8));
    const size_t at = chunk.size();
    // The new bytes are zero, so the padding after the word is too. Pointers into the chunk are
    // taken only afterwards, as growing may move it.
    chunk.resize(at + size);
    const uint32_t word_bits = static_cast<uint32_t>(word.size()) | saved::kAcceptedBit;
    const uint32_t no_name = saved::kNoCleanName;
    const uint64_t number = count_++;
    std::memcpy(&chunk[at], &word_bits, 4);
    std::memcpy(&chunk[at + 4], &no_name, 4);
    std::memcpy(&chunk[at + 8], &number, 8);
    std::memcpy(&chunk[at + 16], word.data(), word.size());
    return id;
  }
  std::vector<std::vector<std::byte>> chunks_;
  uint64_t count_ = 0;
};

class VectorSink final : public engine::ByteSink {
 public:
  void write(const void* data, size_t size) override {
    const auto* bytes = static_cast<const std::byte*>(data);
    out.insert(out.end(), bytes, bytes + size);
  }
  std::vector<std::byte> out;
};

// Sizes come first and bytes second: the writer is built with the section sizes, then the sections
// are written in order. The matcher must be linked beforehand, as only what visit_linked reaches
// is saved.
std::vector<std::byte> save(const Matcher& matcher, const Records& records) {
  VectorSink sink;
  saved::Counts counts{};
  counts.keywords = counts.records = records.count_;
  counts.chunk_count = records.chunks_.size();
  std::vector<uint64_t> chunk_sizes;
  uint64_t record_bytes = 0;
  for (const auto& chunk : records.chunks_) record_bytes += chunk_sizes.emplace_back(chunk.size());
  matcher.visit_linked([&](const auto& trie) {
    const auto image = trie.image();
    engine::SavedWriter::Sizes sizes{};
    // Has to run before the writer is built and counts is written, since it completes both counts
    // and sizes.
    engine::count_trie(image, counts, sizes);
    sizes[saved::kCounts - 1] = sizeof counts;
    sizes[saved::kChunkSizes - 1] = 8 * chunk_sizes.size();
    sizes[saved::kRecords - 1] = record_bytes;
    engine::SavedWriter writer(sink, matcher.case_sensitive() ? saved::kCaseSensitive : 0, sizes);
    writer.begin(saved::kCounts);
    writer.write(&counts, sizeof counts);
    engine::write_trie(image, writer);
    writer.begin(saved::kChunkSizes);
    writer.write(chunk_sizes.data(), 8 * chunk_sizes.size());
    writer.begin(saved::kRecords);
    for (const auto& chunk : records.chunks_) writer.write(chunk.data(), chunk.size());
    // The header is complete only once finish() returns it, so it is copied over the first bytes
    // of the output.
    const saved::Header header = writer.finish();
    std::memcpy(sink.out.data(), &header, sizeof header);
  });
  return std::move(sink.out);
}

// A heap block of exactly the file's size, 64-byte aligned.
struct AlignedFile {
  // Copies the first size bytes, which must not exceed bytes.size(). A block of exactly that
  // length lets AddressSanitizer catch a read just past the end. Size 0 still allocates one byte,
  // and copies nothing.
  explicit AlignedFile(const std::vector<std::byte>& bytes, size_t size)
      : data(static_cast<std::byte*>(::operator new (size == 0 ? 1 : size, std::align_val_t{64}))),
        size(size) {
    if (size != 0) std::memcpy(data, bytes.data(), size);
  }
  ~AlignedFile() { ::operator delete (data, std::align_val_t{64}); }
  std::span<const std::byte> span() const { return {data, size}; }
  std::byte* data;
  size_t size;
};

// prefix and the number, built without operator+ (gcc 12 warns wrongly of
// its memcpy).
std::string numbered(std::string prefix, int number) {
  prefix += std::to_string(number);
  return prefix;
}

std::vector<KeywordMatch> all_matches(const Matcher& matcher, const std::string& text) {
  std::vector<KeywordMatch> found;
  matcher.for_each_match(text, [&](const KeywordMatch& m) { found.push_back(m); });
  return found;
}

// The adopted trie is a view, so the file's bytes must outlive the matcher. A failed check returns
// before anything is adopted.
template <class KeyKind>
void load_into(Matcher& matcher, engine::SavedImage& image) {
  auto trie = engine::SegmentTrie<KeyKind>::view(image.trie_image<KeyKind>());
  ASSERT_EQ(engine::check_saved_trie(trie, image), nullptr);
  matcher.adopt_linked(std::move(trie));
}

class SavedFileTest : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(BothModes, SavedFileTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Exact" : "Folded"; });

TEST_P(SavedFileTest, LoadedMatcherFindsWhatTheOriginalFinds) {
  const bool case_sensitive = GetParam();
  std::mt19937 random(7);
  // Straße and STRASSE both fold to strasse, so they are one word in the folded mode and two in
  // the exact one.
  const std::vector<std::string> words = {"new", "York",   "city",    "internationalization",
                                          "ho",  "Straße", "STRASSE", "apple",
                                          "pie", "😀",      "big",     "the"};
  auto phrase = [&] {
    std::string text;
    const int length = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < length; ++i) {
      if (i != 0) text += ' ';
      text += words[random() % words.size()];
    }
    return text;
  };
  Records records;
  Matcher original(case_sensitive);
  for (int i = 0; i < 300; ++i) original.add(phrase(), records.add(numbered("k", i)));
  original.for_each_match("link", [](const KeywordMatch&) {});
  for (int i = 0; i < 20; ++i) original.add(phrase(), records.add(numbered("r", i)));  // recent
  // save() writes just the linked trie, so the 20 recent keywords have to be linked in too.
  original.link_all([] {});

  const std::vector<std::byte> bytes = save(original, records);
  // Declared before loaded, so it is destroyed after the matcher that views its bytes.
  const AlignedFile file(bytes, bytes.size());
  engine::SavedImage image;
  ASSERT_EQ(engine::read_saved(file.span(), image), "");
  ASSERT_EQ(image.case_sensitive, case_sensitive);
  Matcher loaded(case_sensitive);
  if (case_sensitive) {
    load_into<case_sensitive::ExactKey>(loaded, image);
  } else {
    load_into<case_insensitive::FoldedKey>(loaded, image);
  }
  std::vector<std::string> texts;
  for (int i = 0; i < 50; ++i) {
    std::string text = phrase();
    text += ", ";
    text += phrase();
    text += ' ';
    text += phrase();
    texts.push_back(text);
  }
  for (const std::string& text : texts)
    EXPECT_EQ(all_matches(loaded, text), all_matches(original, text)) << text;

  // Additions after the load: first to the recent trie, then folded into a
  // copy of the viewed trie; the file's bytes never change.
  for (int i = 0; i < 200; ++i) {
    // The number makes each added keyword distinct. No text contains a digit, so these additions
    // must leave the matches as they were.
    const std::string word = numbered(phrase() + ' ', i);
    original.add(word, 100000 + i);
    loaded.add(word, 100000 + i);
    // Compares after 1, 51, 101 and 151 additions; the loop further down covers all 200.
    if (i % 50 == 0) {
      for (const std::string& text : texts)
        ASSERT_EQ(all_matches(loaded, text), all_matches(original, text));
    }
  }
  for (const std::string& text : texts)
    EXPECT_EQ(all_matches(loaded, text), all_matches(original, text));
  EXPECT_EQ(std::memcmp(file.data, bytes.data(), bytes.size()), 0);
}

TEST_P(SavedFileTest, EveryTruncationIsRefused) {
  Records records;
  Matcher matcher(GetParam());
  matcher.add("new york", records.add("new york"));
  matcher.add("internationalization standards", records.add("internationalization standards"));
  matcher.link_all([] {});
  const std::vector<std::byte> bytes = save(matcher, records);
  // Stops one byte short of the whole file, which would be accepted. Size 0, the empty file, is
  // included.
  for (size_t size = 0; size < bytes.size(); ++size) {
    const AlignedFile file(bytes, size);
    engine::SavedImage image;
    EXPECT_NE(engine::read_saved(file.span(), image), "") << size;
  }
}

}  // namespace
}  // namespace libloom
