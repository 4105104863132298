// Saved files at the engine's level, without Python: a linked matcher
// written by Matcher::save and read back by Matcher::open finds exactly
// what the original finds, in both case modes, with keywords
// added after the load; every truncation of a saved file is refused
// (under the sanitizers, without a read past its end); a trie of each
// normalized key kind passes the loader's checks; and the records a
// loaded store views are copied, their slots kept, before a removal.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "engine/saved/layout.h"
#include "engine/saved/trie_check.h"
#include "engine/saved/writer.h"
#include "matcher.h"

namespace libloom {
namespace {

namespace saved = engine::saved;

// Keyword records, each its own clean name; add() returns the record's id.
class Records {
 public:
  KeywordId add(const std::string& word) {
    const KeywordId id = records.add(word, std::nullopt);
    records.accept(id);
    ++accepted;
    return id;
  }
  engine::KeywordRecords records;
  uint64_t accepted = 0;
};

class VectorSink final : public saved::ByteSink {
 public:
  void start(uint64_t file_size) override {
    announced = file_size;
    out.reserve(file_size);
  }
  void write(const void* data, size_t size) override {
    const auto* bytes = static_cast<const std::byte*>(data);
    out.insert(out.end(), bytes, bytes + size);
  }
  void write_header(const saved::Header& header) override {
    std::memcpy(out.data(), &header, sizeof header);
  }
  std::vector<std::byte> out;
  uint64_t announced = 0;
};

std::vector<std::byte> save(const Matcher& matcher, const Records& records) {
  VectorSink sink;
  matcher.save(sink, records.records, records.accepted);
  EXPECT_EQ(sink.announced, sink.out.size());  // the size was known first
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

class SavedFileTest : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(BothModes, SavedFileTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Exact" : "Folded"; });

TEST_P(SavedFileTest, LoadedMatcherFindsWhatTheOriginalFinds) {
  const bool case_sensitive = GetParam();
  std::mt19937 random(7);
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
  Matcher original(MatchOptions{.case_sensitive = case_sensitive});
  for (int i = 0; i < 300; ++i) original.add(phrase(), records.add(numbered("k", i)));
  original.for_each_match("link", [](const KeywordMatch&) {});
  for (int i = 0; i < 20; ++i) original.add(phrase(), records.add(numbered("r", i)));  // recent
  for (int i = 0; i < 10; ++i) original.remove(phrase());  // some from the recent trie
  original.link_all([] {});
  // Removed from the linked trie, with nothing to fold: the saved trie's
  // output chains must still lead only to nodes that end a keyword, which
  // the loader checks.
  for (int i = 0; i < 30; ++i) original.remove(phrase());
  original.link_all([] {});

  const std::vector<std::byte> bytes = save(original, records);
  const AlignedFile file(bytes, bytes.size());
  auto opened = Matcher::open(file.span());
  ASSERT_TRUE(std::holds_alternative<Matcher::Opened>(opened))
      << std::get<saved::Error>(opened).message;
  ASSERT_EQ(std::get<Matcher::Opened>(opened).options(), original.options());
  Matcher loaded(original.options());
  loaded.adopt(std::get<Matcher::Opened>(std::move(opened)));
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
    const std::string word = numbered(phrase() + ' ', i);
    original.add(word, 100000 + i);
    loaded.add(word, 100000 + i);
    if (i % 50 == 0) {
      for (const std::string& text : texts)
        ASSERT_EQ(all_matches(loaded, text), all_matches(original, text));
    }
  }
  for (const std::string& text : texts)
    EXPECT_EQ(all_matches(loaded, text), all_matches(original, text));
  // And removals, from a copy of the viewed nodes.
  for (int i = 0; i < 100; ++i) {
    const std::string word = phrase();
    ASSERT_EQ(loaded.remove(word), original.remove(word)) << word;
  }
  for (const std::string& text : texts)
    EXPECT_EQ(all_matches(loaded, text), all_matches(original, text));
  EXPECT_EQ(loaded.keyword_count(), original.keyword_count());
  EXPECT_EQ(std::memcmp(file.data, bytes.data(), bytes.size()), 0);
}

TEST_P(SavedFileTest, EveryTruncationIsRefused) {
  Records records;
  Matcher matcher(MatchOptions{.case_sensitive = GetParam()});
  matcher.add("new york", records.add("new york"));
  matcher.add("internationalization standards", records.add("internationalization standards"));
  matcher.link_all([] {});
  const std::vector<std::byte> bytes = save(matcher, records);
  for (size_t size = 0; size < bytes.size(); ++size) {
    const AlignedFile file(bytes, size);
    EXPECT_TRUE(std::holds_alternative<saved::Error>(Matcher::open(file.span()))) << size;
  }
}

// A trie of each normalized key kind, saved and viewed in place in its key
// kind, passes the loader's checks and finds what the original finds. (The
// file's header does not carry the normalization yet, so this reads the
// trie the way Matcher::open does, in the kind chosen here.) The keywords
// include U+00A0 beside a space, which NFKC makes a chain of space children.
template <class Key>
void check_saved_trie(const MatchOptions& options) {
  SCOPED_TRACE(static_cast<int>(options.normalize) * 2 + options.case_sensitive);
  const std::vector<std::string> keywords = {
      "caf\u00e9",  "cafe\u0301 au lait", "\u212b", "\ufb01le system",  "Stra\u00dfe",
      "\u2460",      "\u00a0 x",           "x \u00a0 y", "\ud55c\uad6d", "internationalization"};
  const std::vector<std::string> texts = {
      "Caf\u00e9 au lait at the cafe\u0301, \u00c5 and A\u030a.",
      "file system, \ufb01le system, FILE SYSTEM; STRASSE and stra\u00dfe",
      "1 \u2460 x \u00a0 y  x\u00a0\u00a0 y \u00a0 x \u00a0 \u00a0 y",
      "\u1112\u1161\u11ab\u1100\u116e\u11a8 internationalization"};
  Records records;
  Matcher original(options);
  for (const std::string& keyword : keywords) original.add(keyword, records.add(keyword));
  original.link_all([] {});
  const std::vector<std::byte> bytes = save(original, records);
  const AlignedFile file(bytes, bytes.size());

  saved::SavedImage image;
  ASSERT_FALSE(saved::read(file.span(), image).has_value());
  using Trie = engine::SegmentTrie<Key>;
  const Trie trie = Trie::view(image.trie_image<Key>());
  const std::optional<saved::Error> error = saved::check_trie(trie, image);
  ASSERT_FALSE(error.has_value()) << error->message;
  engine::TextScan<Key> scan(trie, nullptr);
  size_t found = 0;
  for (const std::string& text : texts) {
    std::vector<KeywordMatch> loaded;
    scan.run(text, [&](const KeywordMatch& m) { loaded.push_back(m); }, [] {});
    EXPECT_EQ(loaded, all_matches(original, text)) << text;
    found += loaded.size();
  }
  EXPECT_GT(found, texts.size());
}

TEST(SavedNormalizedTrieTest, EachKindIsCheckedAndSearchedInPlace) {
  using engine::Normalization;
  check_saved_trie<normalized::CanonicalKey>({.case_sensitive = true, .normalize = Normalization::kNFC});
  check_saved_trie<normalized::CompatibilityKey>(
      {.case_sensitive = true, .normalize = Normalization::kNFKC});
  check_saved_trie<normalized::CanonicalCaselessKey>(
      {.case_sensitive = false, .normalize = Normalization::kNFC});
  check_saved_trie<normalized::CompatibilityCaselessKey>(
      {.case_sensitive = false, .normalize = Normalization::kNFKC});
}

}  // namespace
}  // namespace libloom

namespace libloom {
namespace {

// The records a loaded store views are copied by own(), each with the slot
// its owner wrote (kept beside the file while viewed); then they can be
// withdrawn, and the file's bytes never change.
TEST(SavedRecordsTest, OwnedCopiesKeepTheSlotsAndLeaveTheFile) {
  Records records;
  Matcher matcher(MatchOptions{});
  std::vector<KeywordId> ids;
  // Enough records for several chunks.
  for (int i = 0; i < 9000; ++i) {
    const std::string word = numbered("keyword", i);
    ids.push_back(records.add(word));
    matcher.add(word, ids.back());
  }
  matcher.link_all([] {});
  const std::vector<std::byte> bytes = save(matcher, records);
  const AlignedFile file(bytes, bytes.size());
  auto opened = Matcher::open(file.span());
  ASSERT_TRUE(std::holds_alternative<Matcher::Opened>(opened));
  const saved::SavedImage& image = std::get<Matcher::Opened>(opened).image();
  ASSERT_GT(image.chunks.size(), 2u);

  engine::KeywordRecords loaded;
  loaded.adopt_saved(image.chunks, static_cast<size_t>(image.counts.records));
  ASSERT_TRUE(loaded.views_saved());
  const KeywordId added = loaded.add("after the load", "A");  // a chunk of its own
  loaded.accept(added);
  auto write_slot = [&](KeywordId id, uint64_t value) {
    std::memcpy(loaded.slot(id), &value, sizeof value);
  };
  auto read_slot = [&](KeywordId id) {
    uint64_t value;
    std::memcpy(&value, loaded.slot(id), sizeof value);
    return value;
  };
  for (size_t i = 0; i < ids.size(); i += 7) write_slot(ids[i], 1000 + i);
  write_slot(added, 7);

  loaded.own();
  EXPECT_FALSE(loaded.views_saved());
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(read_slot(ids[i]), i % 7 == 0 ? 1000 + i : 0) << i;
    EXPECT_EQ(loaded.record(ids[i]).word(), numbered("keyword", static_cast<int>(i)));
  }
  EXPECT_EQ(read_slot(added), 7u);

  loaded.withdraw(ids[3]);
  loaded.withdraw(ids[8999]);
  std::vector<KeywordId> visited;
  loaded.for_each_accepted([&](KeywordId id, const engine::KeywordRecord&) {
    visited.push_back(id);
  });
  std::vector<KeywordId> expected = ids;
  expected.erase(expected.begin() + 8999);
  expected.erase(expected.begin() + 3);
  expected.push_back(added);
  EXPECT_EQ(visited, expected);  // in the order of addition, which is the order of ids
  EXPECT_EQ(std::memcmp(file.data, bytes.data(), bytes.size()), 0);
}

}  // namespace
}  // namespace libloom
