// Fuzzes extraction and replacement, in both case modes, against the naive
// matcher of the engine tests: on arbitrary texts (invalid UTF-8 included) and
// keyword sets, the processor must report exactly the naive occurrences and
// produce exactly the naive replacement; it must refuse exactly the keywords
// without a character besides White_Space and FULL STOP; and the replacement
// of valid UTF-8 with valid clean names must be valid UTF-8.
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
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../cpp/naive_matcher.h"
#include "matcher.h"
#include "shared/keyword_trie.h"
#include "shared/utf8.h"

namespace {

using libloom::KeywordMatch;
using libloom::naive::Found;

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

// White_Space (PropList.txt, Unicode 16.0.0), written out here so that the
// validity rule is checked against a list of its own.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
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

std::vector<Found> extract(const libloom::Matcher& processor, std::string_view text) {
  std::vector<Found> out;
  processor.for_each_match(text, [&](const KeywordMatch& match) {
    out.push_back({std::string(match.clean_name), match.start, match.end});
  });
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const bool case_sensitive = input.ConsumeBool();
  ExactCopies copies;  // the processor holds views of these
  const std::string_view text = copies.keep(input.ConsumeRandomLengthString(4096));

  std::vector<std::pair<std::string_view, std::string_view>> keywords;
  bool clean_names_valid = true;
  while (input.remaining_bytes() > 0 && keywords.size() < 64) {
    std::string keyword;
    if (!text.empty() && input.ConsumeIntegralInRange(0, 3) != 0) {
      const size_t begin = input.ConsumeIntegralInRange<size_t>(0, text.size() - 1);
      const size_t length = input.ConsumeIntegralInRange<size_t>(1, std::min<size_t>(64, text.size() - begin));
      keyword = std::string(text.substr(begin, length));
      if (input.ConsumeBool()) keyword = swap_ascii_case(keyword, input);
    } else {
      keyword = input.ConsumeRandomLengthString(32);
    }
    std::string clean_name = input.ConsumeRandomLengthString(8);
    clean_names_valid = clean_names_valid && is_valid_utf8(clean_name);
    keywords.emplace_back(copies.keep(keyword), copies.keep(clean_name));
  }

  libloom::Matcher processor(case_sensitive);
  libloom::naive::NaiveMatcher naive(/*fold=*/!case_sensitive);
  // Some keywords first, a search, then the rest: a search must leave nothing
  // behind that changes the results of the grown processor.
  const size_t split = keywords.size() / 2;
  for (size_t i = 0; i < keywords.size(); ++i) {
    if (i == split) (void)extract(processor, text);
    const auto [keyword, clean_name] = keywords[i];
    const bool valid = naive_is_valid_keyword(keyword);
    bool refused = false;
    try {
      processor.add_keyword_with_clean_name(keyword, clean_name);
    } catch (const libloom::InvalidKeyword&) {
      refused = true;
    }
    check(refused == !valid);
    if (valid) naive.add(std::string(keyword), std::string(clean_name));
  }

  check(extract(processor, text) == naive.extract(text));
  const std::string replaced = processor.replace_keywords(text);
  check(replaced == naive.replace(text));
  if (clean_names_valid && is_valid_utf8(text)) check(is_valid_utf8(replaced));
  return 0;
}
