#include "engine/segmenter.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/always_inline.h"
#include "engine/break_at.h"
#include "engine/unicode_tables.h"
#include "engine/utf8.h"

namespace libloom {
namespace {

using unicode::WordBreak;

constexpr uint32_t bit(WordBreak wb) { return uint32_t{1} << static_cast<int>(wb); }
constexpr bool in(WordBreak wb, uint32_t set) { return (bit(wb) & set) != 0; }

constexpr uint32_t kIgnorable =
    bit(WordBreak::kExtend) | bit(WordBreak::kFormat) | bit(WordBreak::kZWJ);
constexpr uint32_t kAHLetter = bit(WordBreak::kALetter) | bit(WordBreak::kHebrewLetter);
constexpr uint32_t kMidNumLetQ = bit(WordBreak::kMidNumLet) | bit(WordBreak::kSingleQuote);
// What may stand between two letters (WB6, WB7) or two numbers (WB11, WB12).
constexpr uint32_t kMidLetterOrQ = bit(WordBreak::kMidLetter) | kMidNumLetQ;
constexpr uint32_t kMidNumOrQ = bit(WordBreak::kMidNum) | kMidNumLetQ;
// Letters, digits and connectors: any two of them join (WB5, WB8-WB10,
// WB13a, WB13b).
constexpr uint32_t kWordLike = kAHLetter | bit(WordBreak::kNumeric) | bit(WordBreak::kExtendNumLet);

// Word_Break of every ASCII byte (WordBreakProperty.txt). ASCII holds no
// Extend, Format, ZWJ or Extended_Pictographic character.
constexpr std::array<WordBreak, 128> kAsciiWordBreak = [] {
  std::array<WordBreak, 128> table{};  // kOther
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = WordBreak::kALetter;
  for (int c = 'a'; c <= 'z'; ++c) table[c] = WordBreak::kALetter;
  for (int c = '0'; c <= '9'; ++c) table[c] = WordBreak::kNumeric;
  table['_'] = WordBreak::kExtendNumLet;
  table['\r'] = WordBreak::kCR;
  table['\n'] = WordBreak::kLF;
  table['\v'] = WordBreak::kNewline;
  table['\f'] = WordBreak::kNewline;
  table[' '] = WordBreak::kWSegSpace;
  table['"'] = WordBreak::kDoubleQuote;
  table['\''] = WordBreak::kSingleQuote;
  table['.'] = WordBreak::kMidNumLet;
  table[':'] = WordBreak::kMidLetter;
  table[','] = WordBreak::kMidNum;
  table[';'] = WordBreak::kMidNum;
  return table;
}();

// For each class of the character before, the classes that join it whatever
// else surrounds them: WB4 for all, and WB5, WB8-WB10, WB13, WB13a, WB13b.
// Every other join needs the context that joins_in_context looks at.
constexpr std::array<uint32_t, 32> kJoinsAlways = [] {
  std::array<uint32_t, 32> table{};
  for (uint32_t& set : table) set = kIgnorable;
  // Nothing joins a line break but the LF of CR LF (WB3, WB3a, WB4).
  table[int(WordBreak::kCR)] = table[int(WordBreak::kLF)] = table[int(WordBreak::kNewline)] = 0;
  table[int(WordBreak::kALetter)] |= kWordLike;
  table[int(WordBreak::kHebrewLetter)] |= kWordLike;
  table[int(WordBreak::kNumeric)] |= kWordLike;
  table[int(WordBreak::kExtendNumLet)] |= kWordLike | bit(WordBreak::kKatakana);
  table[int(WordBreak::kKatakana)] |= bit(WordBreak::kKatakana) | bit(WordBreak::kExtendNumLet);
  return table;
}();

// For each class of the character before, the classes that may join it by a
// rule that looks further around them: WB3, WB3d, WB6, WB7, WB7a-WB7c, WB11,
// WB12, WB15, WB16 (and WB3c, which depends on the class of the very last
// character instead). Any other class that kJoinsAlways does not join breaks.
constexpr std::array<uint32_t, 32> kMayJoinInContext = [] {
  std::array<uint32_t, 32> table{};
  table[int(WordBreak::kCR)] = bit(WordBreak::kLF);
  table[int(WordBreak::kALetter)] = kMidLetterOrQ;
  table[int(WordBreak::kHebrewLetter)] = kMidLetterOrQ | bit(WordBreak::kDoubleQuote);
  table[int(WordBreak::kNumeric)] = kMidNumOrQ;
  for (WordBreak mid : {WordBreak::kMidLetter, WordBreak::kMidNumLet, WordBreak::kSingleQuote,
                        WordBreak::kMidNum, WordBreak::kDoubleQuote}) {
    table[int(mid)] = kAHLetter | bit(WordBreak::kNumeric);
  }
  table[int(WordBreak::kRegionalIndicator)] = bit(WordBreak::kRegionalIndicator);
  table[int(WordBreak::kWSegSpace)] = bit(WordBreak::kWSegSpace);
  return table;
}();

#if defined(__SSE2__)
// What the SIMD window needs to know of a non-ASCII character: one bit per
// mask it builds (see unicode_window_boundaries). A rare character (a
// regional indicator, which the window pairs one by one; a Hebrew letter
// for WB7a-WB7c or a line break, which it leaves to the scanner) is both a
// letter and a number, which nothing else is.
enum Kind : uint8_t {
  kKindALetter = 1 << 0,
  kKindNumeric = 1 << 1,
  kKindExtendNumLet = 1 << 2,
  kKindKatakana = 1 << 3,
  kKindWSegSpace = 1 << 4,
  kKindIgnorable = 1 << 5,  // Extend, Format, ZWJ
  kKindZWJ = 1 << 6,
  kKindMid = 1 << 7,  // MidLetter, MidNum, MidNumLet, Single_Quote
  kKindRare = kKindALetter | kKindNumeric,
};

constexpr std::array<uint8_t, 32> kKinds = [] {
  std::array<uint8_t, 32> table{};
  table[int(WordBreak::kALetter)] = kKindALetter;
  table[int(WordBreak::kNumeric)] = kKindNumeric;
  table[int(WordBreak::kExtendNumLet)] = kKindExtendNumLet;
  table[int(WordBreak::kKatakana)] = kKindKatakana;
  table[int(WordBreak::kWSegSpace)] = kKindWSegSpace;
  table[int(WordBreak::kExtend)] = kKindIgnorable;
  table[int(WordBreak::kFormat)] = kKindIgnorable;
  table[int(WordBreak::kZWJ)] = kKindIgnorable | kKindZWJ;
  for (WordBreak mid : {WordBreak::kMidLetter, WordBreak::kMidNum, WordBreak::kMidNumLet,
                        WordBreak::kSingleQuote}) {
    table[int(mid)] = kKindMid;
  }
  for (WordBreak left : {WordBreak::kHebrewLetter, WordBreak::kRegionalIndicator, WordBreak::kCR,
                         WordBreak::kLF, WordBreak::kNewline}) {
    table[int(left)] = kKindRare;
  }
  return table;
}();

// Whether the ASCII bytes before, mid, after join, with before and after
// letters, digits or underscores: WB6 and WB7 between two letters, WB11 and
// WB12 between two digits.
// The bytes are read again from the text after the window classified them,
// and a text that another thread writes (a bytes-like object) may hold
// others by then: each is taken below 0x80 before it indexes the table.
bool ascii_mid_joins(unsigned char before, unsigned char mid, unsigned char after) {
  const WordBreak b = kAsciiWordBreak[before & 0x7F], m = kAsciiWordBreak[mid & 0x7F];
  if (b != kAsciiWordBreak[after & 0x7F]) return false;
  if (b == WordBreak::kALetter) return in(m, kMidLetterOrQ);
  return b == WordBreak::kNumeric && in(m, kMidNumOrQ);
}

// 0xFF in each byte of x that is below low + count and not below low (bytes
// compared as unsigned, low + count at most 0x100): a signed comparison after
// moving the range to the bottom of the signed bytes.
inline __m128i sse2_in_range(__m128i x, char low, int count) {
  return _mm_cmplt_epi8(_mm_add_epi8(x, _mm_set1_epi8(char(128 - low))),
                        _mm_set1_epi8(char(-128 + count)));
}

// 0xFF in each byte of x that is an ASCII letter, digit or underscore.
inline __m128i sse2_word_bytes(__m128i x) {
  const __m128i letter = sse2_in_range(_mm_or_si128(x, _mm_set1_epi8(0x20)), 'a', 26);
  return _mm_or_si128(_mm_or_si128(letter, sse2_in_range(x, '0', 10)),
                      _mm_cmpeq_epi8(x, _mm_set1_epi8('_')));
}
#endif

// The end of the run of ASCII letters, digits and underscores from pos on.
size_t skip_word_bytes(const unsigned char* s, size_t pos, size_t size) {
#if defined(__SSE2__)
  for (; pos + 16 <= size; pos += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + pos));
    const unsigned stops = ~unsigned(_mm_movemask_epi8(sse2_word_bytes(x))) & 0xFFFF;
    if (stops != 0) return pos + size_t(std::countr_zero(stops));
  }
#endif
  for (; pos < size; ++pos) {
    const unsigned char b = s[pos];
    if (b >= 0x80 || !in(kAsciiWordBreak[b], kWordLike)) break;
  }
  return pos;
}

struct Char {
  char32_t code_point;
  uint32_t length;  // in bytes
  WordBreak word_break;
};

// Decodes the character at pos (below the size of text) with utf8::decode:
// the rare cases, kept out of the scanner's loop.
[[gnu::noinline]] Char read_rare_char(std::string_view text, size_t pos) {
  const utf8::Decoded d = utf8::decode(text, pos);
  return {d.code_point, d.length, unicode::word_break(d.code_point)};
}

// Decodes the non-ASCII character at pos (below the size of text) as
// utf8::decode does. Well-formed sequences that end before the last three
// bytes of the text go by a short path; the rest, and the three-byte
// sequences led by E0 or ED (which need their second byte checked for
// overlong forms and surrogates), by utf8::decode.
inline Char read_non_ascii(std::string_view text, size_t pos) {
  if (text.size() - pos >= 4) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + pos;
    const unsigned b0 = s[0], b1 = s[1], b2 = s[2];
    const auto continues = [](unsigned b) { return (b & 0xC0) == 0x80; };
    if (b0 < 0xE0) {
      if (b0 >= 0xC2 && continues(b1)) {
        const char32_t c = (b0 & 0x1F) << 6 | (b1 & 0x3F);
        return {c, 2, unicode::word_break(c)};
      }
    } else if (b0 < 0xF0) {
      // Bit n of 0xDFFE: whether the lead byte En starts only well-formed
      // sequences when two continuation bytes follow (all but E0 and ED).
      if ((0xDFFE >> (b0 & 0x0F) & 1) != 0 && continues(b1) && continues(b2)) {
        const char32_t c = (b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F);
        return {c, 3, unicode::word_break(c)};
      }
    } else {
      const unsigned b3 = s[3];
      if (continues(b1) && continues(b2) && continues(b3)) {
        const char32_t c = (b0 & 0x07) << 18 | (b1 & 0x3F) << 12 | (b2 & 0x3F) << 6 | (b3 & 0x3F);
        if (c >= 0x10000 && c <= 0x10FFFF && b0 <= 0xF4) return {c, 4, unicode::word_break(c)};
      }
    }
  }
  return read_rare_char(text, pos);
}

// Decodes the character at pos (below the size of text); ASCII goes by table.
inline Char read_char(std::string_view text, size_t pos) {
  const auto b = static_cast<unsigned char>(text[pos]);
  if (b < 0x80) return {b, 1, kAsciiWordBreak[b]};
  return read_non_ascii(text, pos);
}

// Where the cutting of one segment stands. Classes are those of the sequence
// that rule WB4 leaves: each Extend, Format or ZWJ folded into what precedes.
struct ScanState {
  // A segment never starts after a character it could join, so the rules
  // see nothing before its first character.
  explicit ScanState(WordBreak first)
      : prev(first),
        before_prev(WordBreak::kOther),
        last(first),
        odd_regional_indicators(first == WordBreak::kRegionalIndicator) {}

  WordBreak prev;  // class of the last character kept by WB4; never a line break
  // The kept character before prev; valid whenever prev is a Mid class or
  // Double_Quote, for WB7, WB7c, WB11.
  WordBreak before_prev;
  WordBreak last;                // class of the very last character, for WB3c, WB3d
  bool odd_regional_indicators;  // prev ends an odd run of them (WB15, WB16)
};

// The class of the first character from pos on that WB4 keeps, or kOther at
// the end of the text; *where (if given) is set to its position.
WordBreak next_kept(std::string_view text, size_t pos, size_t* where = nullptr) {
  while (pos < text.size()) {
    const Char c = read_char(text, pos);
    if (!in(c.word_break, kIgnorable)) {
      if (where != nullptr) *where = pos;
      return c.word_break;
    }
    pos += c.length;
  }
  if (where != nullptr) *where = pos;
  return WordBreak::kOther;
}

// Whether c, which kJoinsAlways does not join to the segment of state, joins
// it by the rules that look further around; after is where the character
// after c starts. Out of line: it would crowd the scanner's loop.
[[gnu::noinline]] bool joins_in_context(std::string_view text, ScanState state, Char c,
                                        size_t after) {
  const WordBreak cur = c.word_break;
  if (state.prev == WordBreak::kCR) return cur == WordBreak::kLF;  // WB3, WB3a
  if (cur == WordBreak::kCR || cur == WordBreak::kLF || cur == WordBreak::kNewline) {
    return false;  // WB3b
  }
  if (state.last == WordBreak::kZWJ && unicode::is_extended_pictographic(c.code_point)) {
    return true;  // WB3c
  }
  if (state.last == WordBreak::kWSegSpace && cur == WordBreak::kWSegSpace) return true;  // WB3d
  switch (state.prev) {
    case WordBreak::kALetter:
    case WordBreak::kHebrewLetter:
      if (in(cur, kMidLetterOrQ) && in(next_kept(text, after), kAHLetter)) return true;  // WB6
      if (state.prev == WordBreak::kHebrewLetter) {
        if (cur == WordBreak::kSingleQuote) return true;  // WB7a
        if (cur == WordBreak::kDoubleQuote && next_kept(text, after) == WordBreak::kHebrewLetter) {
          return true;  // WB7b
        }
      }
      return false;
    case WordBreak::kNumeric:
      return in(cur, kMidNumOrQ) && next_kept(text, after) == WordBreak::kNumeric;  // WB12
    case WordBreak::kRegionalIndicator:
      return cur == WordBreak::kRegionalIndicator && state.odd_regional_indicators;  // WB15, WB16
    case WordBreak::kMidLetter:
    case WordBreak::kMidNumLet:
    case WordBreak::kSingleQuote:
    case WordBreak::kMidNum:
    case WordBreak::kDoubleQuote:
      // WB7, WB7c, WB11: the look-ahead of WB6, WB7b or WB12 joined the
      // middle character, so the character it saw joins too.
      if (in(state.before_prev, kAHLetter) && in(state.prev, kMidLetterOrQ) && in(cur, kAHLetter)) {
        return true;
      }
      if (state.before_prev == WordBreak::kHebrewLetter && state.prev == WordBreak::kDoubleQuote &&
          cur == WordBreak::kHebrewLetter) {
        return true;
      }
      return state.before_prev == WordBreak::kNumeric && in(state.prev, kMidNumOrQ) &&
             cur == WordBreak::kNumeric;
    default:
      return false;  // WB999
  }
}

// The character at pos (below the size of text), its class tailored by
// break_at when kTailored.
template <bool kTailored>
LIBLOOM_ALWAYS_INLINE inline Char read_tailored_char(std::string_view text, size_t pos,
                                                     const engine::BreakAt* break_at) {
  Char c = read_char(text, pos);
  if constexpr (kTailored) c.word_break = break_at->word_break(c.code_point, c.word_break);
  return c;
}

// Runs over the characters from pos on that join the segment of state, and
// returns where the first that does not starts (a boundary; c is that
// character), or where it stopped at limit or beyond (the segment goes on at
// least that far, or the text ends there). kTailored: each character's class
// is the one break_at gives. (The classes that next_kept finds need no
// tailoring: the rules only ask whether they are letters or numbers, which
// no listed character is, before or after.)
template <bool kTailored>
[[gnu::always_inline]] inline size_t extend_segment(std::string_view text, size_t pos, size_t limit,
                                                    ScanState& state, Char& c,
                                                    const engine::BreakAt* break_at) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  while (pos < limit) {
    const unsigned char b = s[pos];
    if (b < 0x80) {
      c = {b, 1, kAsciiWordBreak[b]};
      if (in(c.word_break, kWordLike) && in(state.prev, kWordLike)) {
        // A run of ASCII letters, digits and underscores joins on.
        pos = skip_word_bytes(s, pos + 1, text.size());
        // A word byte, unless another thread has written it since (a
        // bytes-like text): read again, it is kept below 0x80.
        state.prev = state.last = kAsciiWordBreak[s[pos - 1] & 0x7F];
        continue;
      }
    } else {
      c = read_non_ascii(text, pos);
    }
    if constexpr (kTailored) c.word_break = break_at->word_break(c.code_point, c.word_break);
    const WordBreak cur = c.word_break;
    if (in(cur, kJoinsAlways[int(state.prev)])) {
      if (!in(cur, kIgnorable)) state.prev = cur;  // WB4 folds the rest away
      state.last = cur;
    } else if ((in(cur, kMayJoinInContext[int(state.prev)]) || state.last == WordBreak::kZWJ) &&
               joins_in_context(text, state, c, pos + c.length)) {
      state.odd_regional_indicators =
          cur == WordBreak::kRegionalIndicator &&
          !(state.prev == WordBreak::kRegionalIndicator && state.odd_regional_indicators);
      state.before_prev = state.prev;
      state.prev = cur;
      state.last = cur;
    } else {
      return pos;
    }
    pos += c.length;
  }
  return pos;
}

}  // namespace

size_t WordSegmenter::fill_window(size_t start) {
  window_ = start;
  uint64_t bits;
  if (break_at_ == nullptr) [[likely]] {
    bits = ascii_window_boundaries(start, 0);
    if (bits == 0) bits = unicode_window_boundaries(start);
    if (bits == 0) return scan_window<false>(start);
  } else {
    bits = ascii_window_boundaries(start, break_at_->ascii());
    if (bits == 0) bits = unicode_window_boundaries(start);
    if (bits == 0) return scan_window<true>(start);
  }
  window_boundaries_ = bits & (bits - 1);
  return start + size_t(std::countr_zero(bits));
}

uint64_t WordSegmenter::ascii_window_boundaries(size_t start, uint64_t listed) const {
#if defined(__SSE2__)
  const size_t available = text_.size() - start;
  const auto* p = reinterpret_cast<const unsigned char*>(text_.data()) + start;
  // Cheap refusal of what cannot give a boundary: see limit below.
  if (!use_simd_ || p[0] >= 0x80 || (available > 1 && p[1] >= 0x80)) return 0;
  alignas(16) unsigned char tail[64];
  if (available < 64) {
    // NUL pads the tail: it joins nothing, so the end of the text is a boundary.
    std::memset(tail, 0, sizeof tail);
    std::memcpy(tail, p, available);
    p = tail;
  }
  // Bit i of each mask tells of byte p[i]. Classification stops after the
  // first 16 bytes that hold a non-ASCII byte: nothing beyond it is decided.
  // A boundary at i depends on bytes i-2 to i+1 (WB6, WB7, WB11, WB12), so
  // the window decides it up to two bytes before a non-ASCII byte and up to
  // byte 62; the end of the text is a boundary.
  int limit = available <= 62 ? int(available) : 62;
  uint64_t word = 0, space = 0, cr = 0, punctuation = 0;
  for (int chunk = 0; chunk < 64; chunk += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + chunk));
    const auto bits = [&](__m128i m) { return uint64_t(unsigned(_mm_movemask_epi8(m))) << chunk; };
    const uint64_t non_ascii = bits(x);
    if (non_ascii != 0) {
      limit = std::min(limit, std::countr_zero(non_ascii) - 2);
      if (limit < 1) return 0;
    }
    const auto is = [&](char c) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(c)); };
    word |= bits(sse2_word_bytes(x));
    space |= bits(is(' '));
    cr |= bits(is('\r'));
    // '\'' to ';', which holds every ASCII Mid byte: ' , . : ;
    punctuation |= bits(sse2_in_range(x, '\'', ';' - '\'' + 1));
    if (non_ascii != 0) break;
  }
  uint64_t joined = (word & word << 1) | (space & space << 1);        // WB5-WB13b, WB3d
  for (uint64_t m = cr & ~(uint64_t{1} << 63); m != 0; m &= m - 1) {  // WB3
    const int i = std::countr_zero(m);
    if (p[i + 1] == '\n') joined |= uint64_t{2} << i;
  }
  // A Mid byte between two word bytes joins both sides if WB6, WB7, WB11 and
  // WB12 say so, unless it is listed (Other). (Every byte of the range is
  // below 64.)
  for (uint64_t m = punctuation & ~word & word << 1 & word >> 1; m != 0; m &= m - 1) {
    const int i = std::countr_zero(m);
    // (p[i] read again: see ascii_mid_joins; a shift of 64 or more would be
    // undefined.)
    if ((listed >> (p[i] & 63) & 1) == 0 && ascii_mid_joins(p[i - 1], p[i], p[i + 1]))
      joined |= uint64_t{3} << i;
  }
  const uint64_t decided = ((uint64_t{2} << limit) - 1) & ~uint64_t{1};
  return ~joined & decided;
#else
  (void)start;
  (void)listed;
  return 0;
#endif
}

#if defined(__SSE2__)
namespace {

// The steps of unicode_window_boundaries, one rule group each. Bit i of
// every mask tells of byte i of the window; the masks of classes have their
// bit at the first byte of each character of the class. All are inlined
// into their one caller.

// The window's 64 bytes sorted by what each byte alone tells.
struct WindowBytes {
  uint64_t high, continuation, lead, lead_3_or_4, lead_4;
  uint64_t letter, digit, underscore, space, cr, lf, line_break;
  uint64_t punctuation;
};

// (Each mask is built in a local and the struct made at the end: built in
// the struct, the masks went through memory.)
LIBLOOM_ALWAYS_INLINE inline WindowBytes window_bytes(const unsigned char* p) {
  uint64_t high = 0, continuation = 0, lead = 0, lead_3_or_4 = 0, lead_4 = 0;
  uint64_t letter = 0, digit = 0, underscore = 0, space = 0, cr = 0, lf = 0, line_break = 0;
  uint64_t punctuation = 0;
  for (int chunk = 0; chunk < 64; chunk += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + chunk));
    const auto bits = [&](__m128i m) { return uint64_t(unsigned(_mm_movemask_epi8(m))) << chunk; };
    const auto is = [&](char c) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(c)); };
    high |= bits(x);
    continuation |= bits(sse2_in_range(x, char(0x80), 0x40));
    lead |= bits(sse2_in_range(x, char(0xC0), 0x38));         // C0 to F7
    lead_3_or_4 |= bits(sse2_in_range(x, char(0xE0), 0x18));  // E0 to F7
    lead_4 |= bits(sse2_in_range(x, char(0xF0), 0x08));       // F0 to F7
    letter |= bits(sse2_in_range(_mm_or_si128(x, _mm_set1_epi8(0x20)), 'a', 26));
    digit |= bits(sse2_in_range(x, '0', 10));
    underscore |= bits(is('_'));
    space |= bits(is(' '));
    cr |= bits(is('\r'));
    lf |= bits(is('\n'));
    line_break |= bits(_mm_or_si128(is('\r'), sse2_in_range(x, '\n', 3)));  // CR LF VT FF
    punctuation |= bits(sse2_in_range(x, '\'', ';' - '\'' + 1));            // ' , . : ; among them
  }
  return {high,       continuation, lead, lead_3_or_4, lead_4,     letter,     digit,
          underscore, space,        cr,   lf,          line_break, punctuation};
}

// WB1, WB2 aside (the window's ends), what it may decide: the boundaries at
// bytes 1 to the returned limit. Where the lead bytes say continuation bytes
// are differs from where they are, the text is malformed; the window stops
// before the character at the first difference, which the scanner cuts.
LIBLOOM_ALWAYS_INLINE inline int well_formed_limit(const WindowBytes& b, size_t available) {
  int limit = available < 63 ? int(available) : 63;
  const uint64_t expected_continuation = b.lead << 1 | b.lead_3_or_4 << 2 | b.lead_4 << 3;
  if (const uint64_t differ = b.continuation ^ expected_continuation; differ != 0) {
    const uint64_t starts_before =
        ~b.continuation & ((uint64_t{1} << std::countr_zero(differ)) - 1);
    limit = starts_before == 0 ? -1 : std::min(limit, 62 - std::countl_zero(starts_before));
  }
  return limit;
}

// The Word_Break classes of the non-ASCII characters, as masks like the
// bytes' (kKinds).
struct WindowClasses {
  uint64_t leads;  // the non-ASCII characters
  uint64_t a_letter, numeric, extend_num_let, katakana, space;
  uint64_t ignorable, zwj, mid, regional_indicator;
};

// Classifies the non-ASCII characters one by one (the kind of each at its
// lead byte's index), and lowers limit before a malformed one and before
// those left to the scanner: a Hebrew letter (WB7a-WB7c) and a line break
// (WB3a, WB3b). Those within the window are decoded directly, as their
// structure is checked by well_formed_limit; the rest, and overlong forms,
// surrogates and values above U+10FFFF, by utf8::decode. A character that
// break_at (if not null) lists is Other, of no kind. Then merges them
// with the ASCII bytes' classes, 16 bytes at a time: each shift brings a bit
// of the kinds to the top of its byte, where movemask reads it.
LIBLOOM_ALWAYS_INLINE inline WindowClasses window_classes(std::string_view text, size_t start,
                                                          const unsigned char* p,
                                                          const WindowBytes& b, int& limit,
                                                          const engine::BreakAt* break_at) {
  alignas(16) uint8_t kinds[64] = {};
  uint64_t regional_indicator = 0;
  const uint64_t leads = b.high & ~b.continuation;
  for (uint64_t m = leads; m != 0; m &= m - 1) {
    const int i = std::countr_zero(m);
    const unsigned b0 = p[i];
    char32_t code_point = 0;  // stays 0 for what needs utf8::decode
    if (i <= 60) {
      if (b0 < 0xE0) {
        if (b0 >= 0xC2) code_point = (b0 & 0x1F) << 6 | (p[i + 1] & 0x3F);
      } else if (b0 < 0xF0) {
        code_point = (b0 & 0x0F) << 12 | (p[i + 1] & 0x3F) << 6 | (p[i + 2] & 0x3F);
        if (code_point < 0x800 || code_point - 0xD800 < 0x800) code_point = 0;
      } else if (b0 <= 0xF4) {
        code_point = (b0 & 0x07) << 18 | (p[i + 1] & 0x3F) << 12 | (p[i + 2] & 0x3F) << 6 |
                     (p[i + 3] & 0x3F);
        if (code_point - 0x10000 > 0x10FFFF - 0x10000) code_point = 0;
      }
    }
    if (code_point == 0) {
      const Char decoded = read_non_ascii(text, start + size_t(i));
      if (decoded.length == 1) {  // a malformed byte
        limit = std::min(limit, i - 1);
        break;
      }
      code_point = decoded.code_point;
    }
    const WordBreak word_break = unicode::word_break(code_point);
    uint8_t kind = kKinds[int(word_break)];
    if (break_at != nullptr && kind == kKindMid && break_at->lists(code_point)) kind = 0;
    kinds[i] = kind;
    if (kind == kKindRare) {
      if (word_break != WordBreak::kRegionalIndicator) {
        limit = std::min(limit, i - 1);  // WB7a-WB7c, or a line break
        break;
      }
      regional_indicator |= uint64_t{1} << i;
    }
  }
  uint64_t a_letter = b.letter, numeric = b.digit, extend_num_let = b.underscore, katakana = 0;
  uint64_t space = b.space, ignorable = 0, zwj = 0, mid = b.punctuation & ~b.digit;
  if (break_at != nullptr && break_at->ascii() != 0) {
    for (uint64_t m = mid; m != 0; m &= m - 1) {
      const int i = std::countr_zero(m);
      if (break_at->lists_ascii(p[i])) mid &= ~(uint64_t{1} << i);
    }
  }
  for (int chunk = 0; chunk < 64; chunk += 16) {
    if ((leads >> chunk & 0xFFFF) == 0) continue;
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(kinds + chunk));
    const auto bits = [&](__m128i m) { return uint64_t(unsigned(_mm_movemask_epi8(m))) << chunk; };
    a_letter |= bits(_mm_slli_epi16(v, 7));
    numeric |= bits(_mm_slli_epi16(v, 6));
    extend_num_let |= bits(_mm_slli_epi16(v, 5));
    katakana |= bits(_mm_slli_epi16(v, 4));
    space |= bits(_mm_slli_epi16(v, 3));
    ignorable |= bits(_mm_slli_epi16(v, 2));
    zwj |= bits(_mm_slli_epi16(v, 1));
    mid |= bits(v);
  }
  return {leads,
          a_letter & ~regional_indicator,
          numeric & ~regional_indicator,
          extend_num_let,
          katakana,
          space,
          ignorable,
          zwj,
          mid,
          regional_indicator};
}

// fill(m, through): m, and each run of bytes of through that follows a bit
// of m: the carry of the addition runs through the run.
LIBLOOM_ALWAYS_INLINE inline uint64_t fill(uint64_t m, uint64_t through) {
  return m | (((through + ((m << 1) & through)) ^ through) & through);
}

// WB4: an Extend, Format or ZWJ is folded into what precedes it, except at
// the window's start (a boundary) and after a line break.
struct Wb4Folding {
  uint64_t folded;       // the characters folded (joined to what precedes)
  uint64_t transparent;  // the bytes that the classes before a character skip

  // Whether the character that WB4 keeps before byte i is of the class m.
  uint64_t kept_before(uint64_t m) const { return fill(m, transparent) << 1; }
};

LIBLOOM_ALWAYS_INLINE inline Wb4Folding wb4_folding(const WindowBytes& b, const WindowClasses& c) {
  const uint64_t after_line_break = fill(b.line_break, b.continuation) << 1;
  const uint64_t folded = c.ignorable & ~after_line_break & ~uint64_t{1};
  return {folded, b.continuation | fill(folded, b.continuation)};
}

// WB3, WB3d, WB5-WB13b: the joins that the classes on either side decide.
LIBLOOM_ALWAYS_INLINE inline uint64_t joins_wb3_to_wb13b(const WindowBytes& b,
                                                         const WindowClasses& c,
                                                         const Wb4Folding& wb4) {
  const uint64_t word_like = c.a_letter | c.numeric | c.extend_num_let;
  return wb4.folded |                                                     // WB4
         (b.cr << 1 & b.lf) |                                             // WB3
         (fill(c.space, b.continuation) << 1 & c.space) |                 // WB3d
         (word_like & wb4.kept_before(word_like)) |                       // WB5-WB10, WB13a/b
         (c.katakana & wb4.kept_before(c.katakana | c.extend_num_let)) |  // WB13, WB13b
         (c.extend_num_let & wb4.kept_before(c.katakana));                // WB13a
}

// WB15, WB16: regional indicators pair up, counted from the window's start
// (a boundary) or from the last character WB4 keeps that is not one.
LIBLOOM_ALWAYS_INLINE inline uint64_t joins_wb15_wb16(const WindowClasses& c,
                                                      const Wb4Folding& wb4) {
  uint64_t joined = 0;
  const uint64_t after_regional_indicator = wb4.kept_before(c.regional_indicator);
  bool odd = false;  // whether the last regional indicator is unpaired
  for (uint64_t m = c.regional_indicator; m != 0; m &= m - 1) {
    const int i = std::countr_zero(m);
    odd = !(odd && (after_regional_indicator >> i & 1) != 0);
    if (!odd) joined |= uint64_t{1} << i;
  }
  return joined;
}

// WB3c: ZWJ x Extended_Pictographic.
LIBLOOM_ALWAYS_INLINE inline uint64_t joins_wb3c(std::string_view text, size_t start,
                                                 const WindowBytes& b, const WindowClasses& c,
                                                 uint64_t in_text, int limit) {
  uint64_t joined = 0;
  for (uint64_t m = fill(c.zwj, b.continuation) << 1 & ~b.continuation & ~c.ignorable & in_text;
       m != 0; m &= m - 1) {
    const int i = std::countr_zero(m);
    if (i > limit) break;
    if (unicode::is_extended_pictographic(read_char(text, start + size_t(i)).code_point)) {
      joined |= uint64_t{1} << i;
    }
  }
  return joined;
}

// WB6, WB7, WB11, WB12: a Mid character after a letter or a number joins
// both sides if the same follows it.
LIBLOOM_ALWAYS_INLINE inline uint64_t joins_wb6_wb7_wb11_wb12(std::string_view text, size_t start,
                                                              const WindowClasses& c,
                                                              const Wb4Folding& wb4,
                                                              uint64_t in_text, int limit) {
  uint64_t joined = 0;
  const uint64_t after_letter = wb4.kept_before(c.a_letter),
                 after_number = wb4.kept_before(c.numeric);
  for (uint64_t m = c.mid & (after_letter | after_number) & in_text; m != 0; m &= m - 1) {
    const int i = std::countr_zero(m);
    if (i > limit) break;
    const Char mid = read_char(text, start + size_t(i));
    const bool after_a_letter = (after_letter >> i & 1) != 0;
    if (!in(mid.word_break, after_a_letter ? kMidLetterOrQ : kMidNumOrQ)) continue;
    size_t next_pos;
    const WordBreak next = next_kept(text, start + size_t(i) + mid.length, &next_pos);
    if (after_a_letter ? in(next, kAHLetter) : next == WordBreak::kNumeric) {
      joined |= uint64_t{1} << i;
      if (next_pos - start < 64) joined |= uint64_t{1} << (next_pos - start);
    }
  }
  return joined;
}

}  // namespace
#endif

uint64_t WordSegmenter::unicode_window_boundaries(size_t start) const {
#if defined(__SSE2__)
  if (!use_simd_) return 0;
  const std::string_view text = text_;
  const size_t available = text.size() - start;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + start;
  alignas(16) unsigned char tail[64];
  if (available < 64) {
    std::memset(tail, 0, sizeof tail);  // NUL joins nothing
    std::memcpy(tail, p, available);
    p = tail;
  }
  const WindowBytes bytes = window_bytes(p);
  int limit = well_formed_limit(bytes, available);
  const WindowClasses classes = window_classes(text, start, p, bytes, limit, break_at_);
  if (limit < 1) return 0;

  const Wb4Folding wb4 = wb4_folding(bytes, classes);
  const uint64_t in_text = available >= 64 ? ~uint64_t{0} : (uint64_t{1} << available) - 1;
  uint64_t joined = joins_wb3_to_wb13b(bytes, classes, wb4);
  joined |= joins_wb15_wb16(classes, wb4);
  joined |= joins_wb3c(text, start, bytes, classes, in_text, limit);
  joined |= joins_wb6_wb7_wb11_wb12(text, start, classes, wb4, in_text, limit);
  const uint64_t decided = ((uint64_t{2} << limit) - 1) & ~uint64_t{1};
  return ~joined & ~bytes.continuation & decided;
#else
  (void)start;
  return 0;
#endif
}

template <bool kTailored>
size_t WordSegmenter::scan_window(size_t start) {
  const std::string_view text = text_;
  const size_t size = text.size();
  Char c = read_tailored_char<kTailored>(text, start, break_at_);
  ScanState state(c.word_break);
  size_t pos = extend_segment<kTailored>(text, start + c.length, size, state, c, break_at_);
  const size_t first_end = pos;
  uint64_t later = 0;  // the boundaries found after first_end, as bits from start
  if (pos < size) {
    // The segments after the first are cut only as far as the window reaches.
    const size_t window_end = std::min(size, start + 64);
    for (;;) {
      state = ScanState(c.word_break);
      pos = extend_segment<kTailored>(text, pos + c.length, window_end, state, c, break_at_);
      if (pos >= window_end) break;
      later |= uint64_t{1} << (pos - start);
    }
    // The end of the text is a boundary; a segment cut short by the window's
    // end is cut again by the next fill.
    if (pos == size && size - start < 64) later |= uint64_t{1} << (size - start);
  }
  window_boundaries_ = later;
  return first_end;
}

size_t settled_boundary_limit(std::string_view text) {
  size_t end = text.size();
  for (int seen = 0; end > 0;) {
    // The character that ends at `end`: back over at most three
    // continuation bytes to its lead.
    size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    const utf8::Decoded d = utf8::decode(text, start);
    if (start + d.length != end) start = end - 1;  // malformed: the byte on its own
    const WordBreak wb = start + d.length == end ? unicode::word_break(d.code_point)
                                                 : WordBreak::kOther;
    if (wb != WordBreak::kExtend && wb != WordBreak::kFormat && wb != WordBreak::kZWJ &&
        ++seen == 2) {
      return start;
    }
    end = start;
  }
  return 0;
}

}  // namespace libloom
