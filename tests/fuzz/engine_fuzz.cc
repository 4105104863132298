// Fuzzes extraction, the longest selection, replacement and look-up, in
// both case modes, against the naive matcher of the engine tests: on
// arbitrary texts (invalid UTF-8 included) and keyword sets, the matcher
// must report exactly the naive occurrences, select and replace exactly as
// the naive matcher does and look keywords up alike; it must refuse exactly
// the keywords without a character besides White_Space and FULL STOP; and
// the replacement of valid UTF-8 with valid clean names must be valid UTF-8.
// Searches come between additions at points the input picks, some after
// many unrelated keywords, so that keywords wait in the second trie; so do
// removals of keywords given before (from either trie, linked or not).
// The input also picks the options that change how text is cut (break-at
// characters, white-space runs), which the naive matcher then cuts by their
// definitions.
//
// Arbitrary keywords rarely occur in an arbitrary text, so most keywords are
// cut from the text itself (at any byte, so inside words and characters too),
// some with ASCII case swapped. The text, keywords and clean names each live
// in a heap block of exactly their size, so AddressSanitizer sees any read
// past their ends.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../cpp/naive_matcher.h"
#include "engine/keyword_rules.h"
#include "engine/utf8.h"
#include "matcher.h"

namespace {

using libloom::KeywordMatch;
using libloom::testing::Found;

void check(bool condition) {
  if (!condition) std::abort();
}

bool is_valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const libloom::utf8::Decoded decoded = libloom::utf8::decode(text, i);
    if (decoded.code_point >= 0xD800 && decoded.code_point <= 0xDFFF) return false;
    i += decoded.length;
  }
  return true;
}

// White_Space (PropList.txt, Unicode 17.0.0), written out here so that the
// validity rule is checked against a list of its own.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool naive_is_valid_keyword(std::string_view keyword) {
  for (size_t i = 0; i < keyword.size();) {
    const libloom::utf8::Decoded decoded = libloom::utf8::decode(keyword, i);
    if (decoded.code_point != '.' && !is_white_space(decoded.code_point)) return true;
    i += decoded.length;
  }
  return false;
}

std::string swap_ascii_case(std::string text, FuzzedDataProvider& input) {
  for (char& c : text) {
    if (((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && input.ConsumeBool()) c ^= 0x20;
  }
  return text;
}

// Keeps copies of strings, each in a heap block of exactly its size.
class ExactCopies {
 public:
  std::string_view keep(std::string_view bytes) {
    char* data = blocks_.emplace_back(new char[bytes.size()]).get();
    std::memcpy(data, bytes.data(), bytes.size());
    return {data, bytes.size()};
  }

 private:
  std::deque<std::unique_ptr<char[]>> blocks_;
};

// Clean names by id: the matcher's ids index a list of exact copies.
struct Named {
  const libloom::Matcher& matcher;
  const std::vector<std::string_view>& names;

  std::vector<Found> extract(std::string_view text) const {
    std::vector<Found> out;
    matcher.for_each_match(text, [&](const KeywordMatch& m) {
      out.push_back({std::string(names[m.id]), m.start, m.end});
    });
    return out;
  }
  std::vector<Found> extract_longest(std::string_view text) const {
    std::vector<Found> out;
    matcher.for_each_longest_match(
        text,
        [&](const KeywordMatch& m) {
          out.push_back({std::string(names[m.id]), m.start, m.end});
        },
        [] {});
    return out;
  }
  std::optional<std::string> get(std::string_view keyword) const {
    if (const std::optional<libloom::KeywordId> id = matcher.find(keyword))
      return std::string(names[*id]);
    return std::nullopt;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const bool case_sensitive = input.ConsumeBool();
  const bool filler = input.ConsumeBool();
  // Bits 0 to 5: which of these characters break; bit 6: white-space runs.
  const auto option_bits = input.ConsumeIntegral<uint8_t>();
  libloom::MatchOptions options{.case_sensitive = case_sensitive};
  static constexpr char32_t kBreakable[] = {U'\'', U',', U'.', U':', U'\u2019', U'\uFF07'};
  for (int i = 0; i < 6; ++i)
    if ((option_bits >> i & 1) != 0) options.break_at.push_back(kBreakable[i]);  // sorted
  if ((option_bits & 0x40) != 0) options.white_space = libloom::engine::WhiteSpace::kAny;
  ExactCopies copies;
  const std::string_view text = copies.keep(input.ConsumeRandomLengthString(4096));

  std::vector<std::pair<std::string_view, std::string_view>> keywords;
  std::vector<bool> search_before;
  std::vector<std::optional<size_t>> remove_before;  // the index of a keyword given before
  bool clean_names_valid = true;
  while (input.remaining_bytes() > 0 && keywords.size() < 64) {
    std::string keyword;
    if (!text.empty() && input.ConsumeIntegralInRange(0, 3) != 0) {
      const size_t begin = input.ConsumeIntegralInRange<size_t>(0, text.size() - 1);
      const size_t length =
          input.ConsumeIntegralInRange<size_t>(1, std::min<size_t>(64, text.size() - begin));
      keyword = std::string(text.substr(begin, length));
      if (input.ConsumeBool()) keyword = swap_ascii_case(keyword, input);
    } else {
      keyword = input.ConsumeRandomLengthString(32);
    }
    std::string clean_name = input.ConsumeRandomLengthString(8);
    clean_names_valid = clean_names_valid && is_valid_utf8(clean_name);
    keywords.emplace_back(copies.keep(keyword), copies.keep(clean_name));
    search_before.push_back(input.ConsumeIntegralInRange(0, 7) == 0);
    remove_before.push_back(std::nullopt);
    if (input.ConsumeIntegralInRange(0, 7) == 0)
      remove_before.back() = input.ConsumeIntegralInRange<size_t>(0, keywords.size() - 1);
  }

  libloom::Matcher matcher(options);
  std::vector<std::string_view> names;
  const Named engine{matcher, names};
  libloom::naive::NaiveMatcher naive =
      (option_bits & 0x7F) == 0 ? libloom::naive::NaiveMatcher(/*fold=*/!case_sensitive)
                                : libloom::naive::NaiveMatcher(/*fold=*/!case_sensitive, options);
  if (filler) {
    // Keywords that never occur (the text holds no "\x01"), then a search:
    // what follows waits in the second trie.
    for (int i = 0; i < 200; ++i) {
      names.push_back("");
      matcher.add(copies.keep(std::string("\x01").append(std::to_string(i))),
                  libloom::KeywordId(names.size() - 1));
    }
    if (text.find('\x01') == std::string_view::npos) (void)engine.extract(text);
  }
  for (size_t i = 0; i < keywords.size(); ++i) {
    // A search must leave nothing behind that changes the results of the
    // grown matcher.
    if (search_before[i]) (void)engine.extract(text);
    if (remove_before[i]) {
      const std::string_view gone = keywords[*remove_before[i]].first;
      // The model holds no fillers: a keyword equal to one ("\x01" and
      // digits, which only such a keyword starts with) may be held by the
      // engine alone.
      const bool engine_removed = matcher.remove(gone).has_value();
      const bool naive_removed = naive.remove(gone);
      check(engine_removed == naive_removed || (filler && gone.starts_with('\x01')));
    }
    const auto [keyword, clean_name] = keywords[i];
    const bool valid = naive_is_valid_keyword(keyword);
    check(libloom::engine::is_valid_keyword(keyword) == valid);
    if (!valid) continue;  // the engine takes valid keywords only
    names.push_back(clean_name);
    matcher.add(keyword, libloom::KeywordId(names.size() - 1));
    naive.add(std::string(keyword), std::string(clean_name));
  }

  if (filler && text.find('\x01') != std::string_view::npos) return 0;  // fillers may occur
  check(engine.extract(text) == naive.extract(text));
  check(engine.extract_longest(text) == naive.extract_longest(text));
  const std::string replaced =
      matcher.replace_keywords(text, [&](libloom::KeywordId id) { return names[id]; });
  check(replaced == naive.replace(text));
  if (clean_names_valid && is_valid_utf8(text)) check(is_valid_utf8(replaced));
  for (const auto& [keyword, clean_name] : keywords)
    check(engine.get(keyword) == naive.get(keyword));
  return 0;
}
