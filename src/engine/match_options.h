// MatchOptions is how a processor matches its keywords, as one value: the
// constructor's arguments give it, the matcher takes it (and chooses its
// key kind from it, in matcher.h alone), a saved file stores it
// (saved/layout.h converts it to and from the header's flags and the
// break-at section) and a pickle carries it (lib/py_methods.cc converts it
// to and from the constructor's arguments). A processor's options are
// fixed for its life.
//
//   MatchOptions options{.case_sensitive = true, .white_space = WhiteSpace::kAny};
//   Matcher matcher(options);
//
// The defaults are UAX #29's default word boundaries, segments compared by
// full case folding, and white space compared exactly.
//
// A plain value: copy it freely, from any thread.
#ifndef LIBLOOM_ENGINE_MATCH_OPTIONS_H_
#define LIBLOOM_ENGINE_MATCH_OPTIONS_H_

#include <cstdint>
#include <string>

#include "engine/unicode_tables.h"

namespace libloom {
namespace engine {

// How segments compare beyond case: as they are, or up to canonical (NFC)
// or compatibility (NFKC) equivalence. Segments are cut in the text as it
// is either way; spans index the text as it is.
enum class Normalization : uint8_t { kNone = 0, kNFC = 1, kNFKC = 2 };

// How white space compares: exactly, or any run of white-space segments
// (segments of White_Space characters only) equal to any other run.
enum class WhiteSpace : uint8_t { kExact = 0, kAny = 1 };

struct MatchOptions {
  // Exact matching when true; full case folding (C and F mappings) when false.
  bool case_sensitive = false;

  // Characters that end a word even between letters or digits: each is
  // given Word_Break=Other, in keywords and texts alike. Sorted, without
  // repeats, each of class MidLetter, MidNum, MidNumLet or Single_Quote
  // (may_break_at; checked where the options come in).
  std::u32string break_at = {};

  Normalization normalize = Normalization::kNone;
  WhiteSpace white_space = WhiteSpace::kExact;

  friend bool operator==(const MatchOptions&, const MatchOptions&) = default;
};

// Whether c may be listed in MatchOptions::break_at: the classes that rules
// WB6, WB7, WB7a to WB7c, WB11 and WB12 join across. U+02BC MODIFIER
// LETTER APOSTROPHE is ALetter, so it may not.
inline bool may_break_at(char32_t c) {
  using unicode::WordBreak;
  const WordBreak value = unicode::word_break(c);
  return value == WordBreak::kMidLetter || value == WordBreak::kMidNum ||
         value == WordBreak::kMidNumLet || value == WordBreak::kSingleQuote;
}

}  // namespace engine

using engine::MatchOptions;

}  // namespace libloom

#endif  // LIBLOOM_ENGINE_MATCH_OPTIONS_H_
