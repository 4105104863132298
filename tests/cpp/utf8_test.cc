/*
 * Pins down decoding, encoding and whole-text checking on hand-picked byte strings. Well-formed
 * characters must survive a round trip, malformed input must cost one byte at a time, and the
 * check must tell ASCII, other well-formed text and invalid text apart.
 */
#include "engine/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace libloom::utf8 {
namespace {

TEST(Utf8Test, DecodesWellFormedSequences) {
  const std::string text = "a\u00e9\u20ac\U0001F600";
  struct Case {
    size_t pos;
    char32_t code_point;
    // In bytes: the lengths 1, 2, 3 and 4 put the characters at 0, 1, 3 and 6.
    uint32_t length;
  } cases[] = {{0, U'a', 1}, {1, 0xE9, 2}, {3, 0x20AC, 3}, {6, 0x1F600, 4}};
  for (const Case& c : cases) {
    Decoded d = decode(text, c.pos);
    EXPECT_EQ(d.code_point, c.code_point) << c.pos;
    EXPECT_EQ(d.length, c.length) << c.pos;
    char buf[4];
    EXPECT_EQ(encode(d.code_point, buf), c.length);
    // encode's result is taken by length, as buf has no room for a terminator after four bytes.
    EXPECT_EQ(std::string(buf, c.length), text.substr(c.pos, c.length));
  }
}

TEST(Utf8Test, EveryInvalidByteIsOneCodePointOfItsOwn) {
  const std::string cases[] = {
      "\x80", "\xC0\xAF", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80",
      "\xF8", "\xFF",     "\xE2\x82",  // truncated
  };
  for (const std::string& text : cases) {
    // Only the first byte may be consumed, even where continuation bytes follow, as in "\xE2\x82".
    Decoded d = decode(text, 0);
    EXPECT_EQ(d.length, 1u) << text.size();
    EXPECT_EQ(d.code_point, invalid_byte_code_point(static_cast<unsigned char>(text[0])));
  }
}

// Empty text counts as ASCII. "eight!!!" fills exactly eight bytes, so the first non-ASCII byte
// comes ninth, just past a block of eight.
TEST(Utf8Test, ChecksAsPythonsStrDoes) {
  struct Case {
    std::string text;
    Kind kind;
  } cases[] = {
      {"", Kind::kAscii},
      {"plain ASCII text, longer than eight bytes", Kind::kAscii},
      {"caf\u00e9 \u20ac \U0001F600 \U0010FFFF", Kind::kOther},
      {"eight!!!\u00e9", Kind::kOther},
      {"\x80", Kind::kInvalid},                       // a lone continuation byte
      {"\xC0\xAF", Kind::kInvalid},                   // overlong
      {"\xE0\x80\x80", Kind::kInvalid},               // overlong
      {"\xED\xA0\x80", Kind::kInvalid},               // a surrogate
      {"\xF0\x80\x80\x80", Kind::kInvalid},           // overlong
      {"\xF4\x90\x80\x80", Kind::kInvalid},           // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", Kind::kInvalid},       // five bytes
      {"ASCII, then cut: \xE2\x82", Kind::kInvalid},  // truncated at the end
      {"\xFF and more ASCII after it", Kind::kInvalid},
  };
  for (const Case& c : cases) EXPECT_EQ(check(c.text), c.kind) << c.text;
}

}  // namespace
}  // namespace libloom::utf8
