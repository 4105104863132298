// The UTF-8 check of a bytes-like text, made block by block just ahead of
// the search that reads it, so that a text of gigabytes (a mapped file) is
// read from memory once: each block is checked, and then searched while it
// is still in cache.
//
//   Utf8CheckAhead utf8(text);              // checks the first blocks
//   matcher.for_each_match(text, visit, [&] { utf8.check_next_block(); checkpoint(); });
//   utf8.check_rest();                      // whatever the search left
//
// The search calls its checkpoint before every kCheckpointBytes of text
// (matcher.h), at least that far apart, so that the check keeps a block or
// two ahead of it; where long segments carry the search further between two
// checkpoints, the check falls behind, and check_rest makes up for it. The
// checks go through the text in order, so the first malformed sequence that
// one finds is the text's first. The engine reads malformed bytes safely
// (engine/utf8.h), so the search may run ahead of the check; a call that
// fails drops what it found.
//
// Throws InvalidUtf8 with the byte offset of the first malformed sequence.
// Touches no Python object; one thread at a time; holds a view of the text.
#ifndef LIBLOOM_LIB_UTF8_CHECK_AHEAD_H_
#define LIBLOOM_LIB_UTF8_CHECK_AHEAD_H_

#include <cstddef>
#include <string_view>

#include "engine/utf8.h"
#include "matcher.h"

namespace libloom {

// A text is not UTF-8: its first malformed sequence starts at this offset.
struct InvalidUtf8 {
  size_t offset;
};

class Utf8CheckAhead {
 public:
  // Checks the first kLeadBlocks blocks.
  explicit Utf8CheckAhead(std::string_view text) : text_(text) {
    check_until(kLeadBlocks * kCheckpointBytes);
  }
  Utf8CheckAhead(const Utf8CheckAhead&) = delete;
  Utf8CheckAhead& operator=(const Utf8CheckAhead&) = delete;

  // Checks the next kCheckpointBytes.
  void check_next_block() { check_until(checked_ + kCheckpointBytes); }

  // Checks the rest of the text.
  void check_rest() { check_until(text_.size()); }

 private:
  // How many blocks the check starts ahead of the search: enough that the
  // search, which goes a little further than a block between checkpoints,
  // stays behind the check over most texts, little enough that both blocks
  // stay in the second-level cache.
  static constexpr size_t kLeadBlocks = 2;

  void check_until(size_t until) {
    if (checked_ >= text_.size()) return;
    const utf8::Checked checked = utf8::check_prefix(text_, checked_, until);
    if (!checked.valid) throw InvalidUtf8{checked.end};
    checked_ = checked.end;
  }

  std::string_view text_;
  size_t checked_ = 0;  // the bytes before this are well-formed, up to a character boundary
};

}  // namespace libloom

#endif  // LIBLOOM_LIB_UTF8_CHECK_AHEAD_H_
