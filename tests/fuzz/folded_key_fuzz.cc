// Fuzzes the key kinds of the segment trie on pairs of strings: FoldedKey
// equality must be reflexive and symmetric and agree with comparing the full
// case foldings written out; its hash must be the byte hash of the folded
// form (so equal keys hash alike), also when taken in place inside a longer
// text (hash_at). ExactKey gets the same checks against plain byte
// comparison. Every string lives in a heap block of exactly its size, so
// AddressSanitizer sees any read past either end of it.
//
// Random code point pairs almost never fold alike, so most inputs build the
// second string from the first: code points swapped for others of the same
// fold class, written out as their folding ("ß" as "ss" or "SS"), dropped or
// changed. Some inputs are two arbitrary byte strings (invalid UTF-8 too).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../cpp/naive_matcher.h"
#include "case_insensitive/case_folding.h"
#include "case_insensitive/folded_key.h"
#include "case_sensitive/exact_key.h"
#include "engine/byte_hash.h"
#include "engine/utf8.h"

namespace {

using libloom::case_insensitive::FoldedKey;
using libloom::case_sensitive::ExactKey;

std::u32string fold_of(char32_t c) {
  char32_t buffer[3];
  return std::u32string(buffer, libloom::case_insensitive::full_case_fold(c, buffer));
}

// Every code point whose fold class has more than one member, with the others
// of its class: the raw material of equal pairs.
struct FoldClasses {
  std::vector<char32_t> interesting;
  std::map<char32_t, std::vector<char32_t>> siblings;

  FoldClasses() {
    std::map<std::u32string, std::vector<char32_t>> by_fold;
    for (char32_t c = 0; c < 0x110000; ++c) {
      const std::u32string fold = fold_of(c);
      if (fold != std::u32string(1, c)) by_fold[fold].push_back(c);
    }
    for (auto& [fold, members] : by_fold) {
      // A one-character folding folds to itself and belongs to its class.
      if (fold.size() == 1 && fold_of(fold[0]) == fold) members.push_back(fold[0]);
      for (char32_t c : members) {
        interesting.push_back(c);
        siblings[c] = members;
      }
    }
  }
};

const FoldClasses& classes() {
  static const FoldClasses* instance = new FoldClasses();
  return *instance;
}

char32_t pick_code_point(FuzzedDataProvider& input) {
  switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return input.ConsumeIntegralInRange<char32_t>(0x20, 0x7E);
    case 1: {
      const auto& interesting = classes().interesting;
      return interesting[input.ConsumeIntegralInRange<size_t>(0, interesting.size() - 1)];
    }
    default:
      return input.ConsumeIntegralInRange<char32_t>(0, 0x10FFFF);
  }
}

char32_t sibling_of(char32_t c, FuzzedDataProvider& input) {
  const auto& siblings = classes().siblings;
  const auto found = siblings.find(c);
  if (found == siblings.end()) return c;
  return found->second[input.ConsumeIntegralInRange<size_t>(0, found->second.size() - 1)];
}

// A string whose folding often equals that of `from`.
std::u32string variant_of(const std::u32string& from, FuzzedDataProvider& input) {
  std::u32string out;
  for (char32_t c : from) {
    switch (input.ConsumeIntegralInRange(0, 7)) {
      case 0:
      case 1:
        out += sibling_of(c, input);
        break;
      case 2:  // written out as its folding, each part maybe in another case
        for (char32_t part : fold_of(c)) out += sibling_of(part, input);
        break;
      case 3:
        if (input.ConsumeBool()) {
          out += pick_code_point(input);
        } else {
          out += c;
          out += pick_code_point(input);
        }
        break;  // or dropped
      default:
        out += c;
    }
  }
  return out;
}

std::string utf8_of(const std::u32string& code_points) {
  std::string out;
  char bytes[4];
  for (char32_t c : code_points) out.append(bytes, libloom::utf8::encode(c, bytes));
  return out;
}

void check(bool condition) {
  if (!condition) std::abort();
}

// A copy of some bytes in a heap block of exactly their size.
class ExactCopy {
 public:
  explicit ExactCopy(std::string_view bytes) : size_(bytes.size()), data_(new char[bytes.size()]) {
    std::memcpy(data_.get(), bytes.data(), bytes.size());
  }
  std::string_view view() const { return {data_.get(), size_}; }

 private:
  size_t size_;
  std::unique_ptr<char[]> data_;
};

// Key::hash_at over `segment` placed at the end of `before` + `segment`.
template <class Key>
void check_hash_in_place(std::string_view before, std::string_view segment) {
  if (segment.empty()) return;  // segments never are
  const ExactCopy text(std::string(before).append(segment));
  check(Key::hash_at(text.view(), before.size(), segment.size()) == Key::hash_of(segment));
}

void check_folded(std::string_view a, std::string_view b) {
  const std::u32string folded_a = libloom::naive::folded(a), folded_b = libloom::naive::folded(b);
  const bool equal = FoldedKey::equal(a, b);
  check(equal == (folded_a == folded_b));
  check(equal == FoldedKey::equal(b, a));
  check(FoldedKey::equal(a, a) && FoldedKey::equal(b, b));
  check(equal == (FoldedKey(a) == FoldedKey(b)));
  if (!a.empty()) {  // segments never are, and hashes are defined for them only
    const std::string folded_bytes = utf8_of(folded_a);
    check(FoldedKey::hash_of(a) ==
          libloom::engine::hash_bytes(folded_bytes.data(), folded_bytes.size()));
    check(FoldedKey(a).hash() == FoldedKey::hash_of(a));
    if (equal) check(FoldedKey::hash_of(a) == FoldedKey::hash_of(b));
  }
  check_hash_in_place<FoldedKey>(b, a);
  check_hash_in_place<FoldedKey>(a, b);
}

void check_exact(std::string_view a, std::string_view b) {
  const bool equal = ExactKey::equal(a, b);
  check(equal == (a == b));
  check(equal == ExactKey::equal(b, a));
  check(ExactKey::equal(a, a));
  if (!a.empty()) {
    check(ExactKey::hash_of(a) == libloom::engine::hash_bytes(a.data(), a.size()));
    if (equal) check(ExactKey::hash_of(a) == ExactKey::hash_of(b));
  }
  check_hash_in_place<ExactKey>(b, a);
  check_hash_in_place<ExactKey>(a, b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  std::string a, b;
  switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0:
      a = input.ConsumeRandomLengthString(64);
      b = input.ConsumeRandomLengthString(64);
      break;
    case 1: {
      std::u32string first, second;
      for (size_t n = input.ConsumeIntegralInRange(0, 24); n > 0; --n)
        first += pick_code_point(input);
      for (size_t n = input.ConsumeIntegralInRange(0, 24); n > 0; --n)
        second += pick_code_point(input);
      a = utf8_of(first);
      b = utf8_of(second);
      break;
    }
    default: {
      std::u32string first;
      for (size_t n = input.ConsumeIntegralInRange(0, 24); n > 0; --n)
        first += pick_code_point(input);
      a = utf8_of(first);
      b = utf8_of(variant_of(first, input));
    }
  }
  const ExactCopy first(a), second(b);
  check_folded(first.view(), second.view());
  check_exact(first.view(), second.view());
  return 0;
}
