/*
 * Folds character by character where FoldedKey's word-at-a-time loops cannot go on: from the first
 * word with a non-ASCII byte, or from byte 0 when two sizes differ. FoldedCodePoints decodes and
 * folds the text; hash_from feeds its output as UTF-8 to the hasher it is handed, and equal_from
 * runs two of them in step.
 */
#include "case_insensitive/folded_key.h"

#include "case_insensitive/case_folding.h"
#include "engine/utf8.h"

namespace libloom::case_insensitive {
namespace {

// The folded form of a string, one code point at a time.
class FoldedCodePoints {
 public:
  FoldedCodePoints(std::string_view text, size_t pos) : text_(text), pos_(pos) {}

  // Sets c to the next folded code point; false at the end.
  bool next(char32_t& c) {
    // One character may fold to several code points ("ß" to "ss"), so the rest go out before more
    // text is read.
    if (buffered_ != taken_) {
      c = buffer_[taken_++];
      return true;
    }
    if (pos_ >= text_.size()) return false;
    const auto byte = static_cast<unsigned char>(text_[pos_]);
    if (byte < 0x80) {
      c = byte >= 'A' && byte <= 'Z' ? byte + 32 : byte;
      ++pos_;
      return true;
    }
    const utf8::Decoded decoded = utf8::decode(text_, pos_);
    pos_ += decoded.length;
    buffered_ = full_case_fold(decoded.code_point, buffer_);
    taken_ = 1;
    c = buffer_[0];
    return true;
  }

 private:
  std::string_view text_;
  size_t pos_;
  char32_t buffer_[3];
  size_t buffered_ = 0;
  size_t taken_ = 0;
};

}  // namespace

engine::SegmentHash FoldedKey::hash_from(std::string_view segment, size_t i,
                                         engine::ByteHasher hasher) {
  FoldedCodePoints folded(segment, i);
  char32_t c;
  char bytes[4];
  while (folded.next(c)) {
    const size_t length = utf8::encode(c, bytes);
    for (size_t k = 0; k < length; ++k) hasher.add_byte(static_cast<unsigned char>(bytes[k]));
  }
  return hasher.finish();
}

bool FoldedKey::equal_from(std::string_view a, std::string_view b, size_t i) {
  FoldedCodePoints folded_a(a, i), folded_b(b, i);
  for (;;) {
    char32_t ca, cb;
    // Both sides advance before either is tested, so a folded form that is a prefix of the other
    // compares unequal.
    const bool more_a = folded_a.next(ca), more_b = folded_b.next(cb);
    if (more_a != more_b) return false;
    if (!more_a) return true;
    if (ca != cb) return false;
  }
}

unsigned FoldedKey::stored_lead(std::string_view key) {
  char32_t first = 0x80;  // keys are never empty
  FoldedCodePoints(key, 0).next(first);
  // A key starting with U+212A gets 0x6B, the class of "k".
  return first < 0x80 ? static_cast<unsigned>(first) : 0x80;
}

}  // namespace libloom::case_insensitive
