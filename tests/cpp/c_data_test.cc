// c_data.h beside another producer's copy of the Arrow C Data Interface:
// whichever header comes first defines the structs, under the standard
// guards, and the other compiles to nothing that clashes.
#include <cstddef>
#include <cstdint>

// As a producer's header defines the structs (the published layout).
#ifndef ARROW_C_DATA_INTERFACE
#define ARROW_C_DATA_INTERFACE
#define ARROW_FLAG_DICTIONARY_ORDERED 1
#define ARROW_FLAG_NULLABLE 2
#define ARROW_FLAG_MAP_KEYS_SORTED 4
extern "C" {
struct ArrowSchema {
  const char* format;
  const char* name;
  const char* metadata;
  int64_t flags;
  int64_t n_children;
  struct ArrowSchema** children;
  struct ArrowSchema* dictionary;
  void (*release)(struct ArrowSchema*);
  void* private_data;
};
struct ArrowArray {
  int64_t length;
  int64_t null_count;
  int64_t offset;
  int64_t n_buffers;
  int64_t n_children;
  const void** buffers;
  struct ArrowArray** children;
  struct ArrowArray* dictionary;
  void (*release)(struct ArrowArray*);
  void* private_data;
};
}
#endif

#include "lib/arrow/c_data.h"

#include <gtest/gtest.h>

namespace {

// The stream came from c_data.h, the rest from the header above.
TEST(CData, CompilesBesideAnotherCopyOfTheInterface) {
  EXPECT_EQ(libloom::arrow::kArrowFlagNullable, ARROW_FLAG_NULLABLE);
  EXPECT_EQ(libloom::arrow::kArrowFlagDictionaryOrdered, ARROW_FLAG_DICTIONARY_ORDERED);
  ArrowArrayStream stream{};
  EXPECT_EQ(stream.release, nullptr);
  EXPECT_EQ(offsetof(ArrowArray, release), 8 * sizeof(int64_t));
  EXPECT_EQ(offsetof(ArrowArrayStream, private_data), 4 * sizeof(void*));
}

}  // namespace
