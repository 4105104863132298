// Fuzzes the loader of saved processor files as hostile input: whatever the
// bytes, Matcher::open must refuse them or accept a trie that searches,
// looks up, takes additions (copying what it views) and relinks without a
// crash, a hang or a read outside the file. Matches of an
// accepted trie must name keyword records of the file (or keywords added
// here) and lie inside the text, in order.
//
// A mutated file almost never keeps its checksum, which would stop every
// input at the first check; so the input's checksum is recomputed first
// (except for inputs of a length divisible by 7, which test the checksum
// itself), as a writer of hostile files would do. The file lives in a heap
// block of exactly its size, 64-byte aligned as a loaded one is, so that
// AddressSanitizer sees any read past its end. Seeds are small valid files
// that PyKeywordProcessor.save wrote (corpus/loader_fuzz).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/saved/checksum.h"
#include "engine/saved/layout.h"
#include "matcher.h"

namespace {

using libloom::KeywordId;
using libloom::KeywordMatch;
namespace engine = libloom::engine;

void check(bool condition) {
  if (!condition) std::abort();
}

// The words of the file's keyword records (at most a few), to search for
// and to add again.
std::vector<std::string> some_words(const engine::saved::SavedImage& image) {
  std::vector<std::string> words;
  for (const engine::RecordChunk& chunk : image.chunks) {
    for (size_t at = 0; at < chunk.used && words.size() < 16;) {
      const engine::KeywordRecord record = engine::KeywordRecord::at(chunk.bytes + at);
      words.emplace_back(record.word());
      at += record.size();
    }
  }
  return words;
}

void exercise(libloom::Matcher::Opened&& opened) {
  libloom::Matcher matcher(opened.options());
  const engine::saved::SavedImage& image = opened.image();
  const std::vector<std::string> words = some_words(image);
  const engine::saved::SavedKeywordIds& ids = image.keyword_ids;
  matcher.adopt(std::move(opened));

  std::string text = "New York, the big apple; ho ho ho. ";
  for (const std::string& word : words) text += word + " " + word + ", ";
  std::vector<KeywordId> added;

  const auto search = [&] {
    for (bool longest : {false, true}) {
      KeywordMatch last{0, 0, 0};
      const auto visit = [&](const KeywordMatch& match) {
        check(match.start < match.end && match.end <= text.size());
        check(match.start > last.start || (match.start == last.start && match.end >= last.end));
        last = match;
        bool known = ids.contains(match.id);
        for (KeywordId id : added) known = known || id == match.id;
        check(known);
      };
      if (longest) {
        matcher.for_each_longest_match(text, visit, [] {});
      } else {
        matcher.for_each_match(text, visit);
      }
    }
    for (const std::string& word : words) static_cast<void>(matcher.find(word));
  };
  search();
  // Additions: first to the recent trie, then, past a quarter of the saved
  // trie's nodes, folded into a copy of it and relinked.
  for (size_t i = 0; i < words.size() + 40; ++i) {
    const std::string word =
        i < words.size() ? words[i] + " again" : "added" + std::to_string(i) + " word";
    const KeywordId id = 0xF0000000u + static_cast<KeywordId>(i);
    if (!libloom::engine::is_valid_keyword(word)) continue;  // the caller checks
    matcher.add(word, id);
    added.push_back(id);
    if (i % 8 == 0) search();
  }
  search();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto* bytes =
      static_cast<std::byte*>(::operator new (size == 0 ? 1 : size, std::align_val_t{64}));
  if (size != 0) std::memcpy(bytes, data, size);
  if (size >= sizeof(engine::saved::Header) && size % 7 != 0) {
    engine::saved::Checksum64 sum;
    sum.update(bytes + sizeof(engine::saved::Header), size - sizeof(engine::saved::Header));
    const uint64_t checksum = sum.digest();
    std::memcpy(bytes + offsetof(engine::saved::Header, checksum), &checksum, sizeof checksum);
  }
  auto opened = libloom::Matcher::open(std::span<const std::byte>(bytes, size));
  if (auto* file = std::get_if<libloom::Matcher::Opened>(&opened)) exercise(std::move(*file));
  ::operator delete (bytes, std::align_val_t{64});
  return 0;
}
