// UTF-8 from Latin-1, against the engine's one-code-point encoder, across
// the writer's sixteen-byte fast path.
#include "lib/binding/utf8_writer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/utf8.h"

namespace libloom::binding {
namespace {

std::string reference(const std::string& latin1) {
  std::string out;
  for (const char byte : latin1) {
    char bytes[4];
    // A Latin-1 byte is its own code point. The cast keeps 0xE9 from turning negative where char
    // is signed.
    out.append(bytes, utf8::encode(static_cast<unsigned char>(byte), bytes));
  }
  return out;
}

std::string written(const std::string& latin1) {
  // Bytes from 0x80 up take two bytes in UTF-8, so twice the size is the worst case. The extra '#'
  // reveals a write beyond it.
  std::string out(2 * latin1.size() + 1, '#');  // the last byte is never written
  const char* end = write_latin1_as_utf8(latin1, out.data());
  EXPECT_EQ(out.back(), '#');
  return out.substr(0, static_cast<size_t>(end - out.data()));
}

TEST(Utf8WriterTest, AsciiRunsOfEveryLengthBetweenEveryOtherByte) {
  for (int other = 0x7F; other <= 0xFF; ++other) {
    std::string latin1;
    // Runs of 0 to 36 letters in turn shift the other byte through different places in the
    // sixteen-byte blocks.
    for (size_t run = 0; latin1.size() < 10000; run = (run + 1) % 37) {
      for (size_t i = 0; i < run; ++i) latin1.push_back(static_cast<char>('a' + i % 26));
      latin1.push_back(static_cast<char>(other));
    }
    EXPECT_EQ(written(latin1), reference(latin1)) << other;
  }
}

TEST(Utf8WriterTest, RandomTextWithEveryByte) {
  std::mt19937 random(12);
  // With a share of 1 the remainder is always 0, so every byte is drawn from all 256; otherwise
  // the rest are printable ASCII, ' ' to '~'.
  for (const int share : {1, 8, 1000}) {  // one byte in `share` drawn from all 256
    std::string latin1;
    for (int i = 0; i < 100000; ++i) {
      latin1.push_back(
          static_cast<char>(random() % share == 0 ? random() % 256 : ' ' + random() % 95));
    }
    EXPECT_EQ(written(latin1), reference(latin1)) << share;
  }
  EXPECT_EQ(written(""), "");
  EXPECT_EQ(written(std::string(1, '\0')), std::string(1, '\0'));
}

}  // namespace
}  // namespace libloom::binding
