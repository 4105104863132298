// The structs of Arrow's C Data Interface and C Stream Interface, the
// published ABI through which Arrow producers and consumers in one process
// hand each other columns without copying, and the PyCapsule names under
// which Python objects pass them (__arrow_c_stream__, __arrow_c_array__).
//
// Written from the published layout; the field order, types and meaning are
// the ABI and must not change. Whoever holds a struct whose `release` is not
// null owns it: it calls release once, which frees everything the struct
// points to (children and dictionary included) and sets release to null. A
// struct is moved by copying its bytes and setting the source's release to
// null.
//
// The definitions sit inside the guards that the published header uses
// (ARROW_C_DATA_INTERFACE for the structs of arrays, ARROW_C_STREAM_INTERFACE
// for the stream), so that this file compiles beside another producer's copy
// of the ABI: whichever comes first defines them, and the other's are
// skipped.
#ifndef LIBLOOM_LIB_ARROW_C_DATA_H_
#define LIBLOOM_LIB_ARROW_C_DATA_H_

#include <cstdint>

extern "C" {

#ifndef ARROW_C_DATA_INTERFACE
#define ARROW_C_DATA_INTERFACE

#define ARROW_FLAG_DICTIONARY_ORDERED 1
#define ARROW_FLAG_NULLABLE 2
#define ARROW_FLAG_MAP_KEYS_SORTED 4

struct ArrowSchema {
  const char* format;    // the type: "u" utf8, "+l" list, "+s" struct, ...
  const char* name;      // a struct field's name; may be null
  const char* metadata;  // binary key-value pairs; may be null
  int64_t flags;         // ARROW_FLAG_* (kArrowFlag* below)
  int64_t n_children;
  ArrowSchema** children;
  ArrowSchema* dictionary;  // the value type when the array is dictionary-encoded
  void (*release)(ArrowSchema*);
  void* private_data;
};

struct ArrowArray {
  int64_t length;
  int64_t null_count;  // -1 when not computed
  int64_t offset;      // in elements, into every buffer of this array
  int64_t n_buffers;
  int64_t n_children;
  const void** buffers;  // buffers[0] the validity bitmap (may be null: no nulls)
  ArrowArray** children;
  ArrowArray* dictionary;
  void (*release)(ArrowArray*);
  void* private_data;
};

#endif  // ARROW_C_DATA_INTERFACE

#ifndef ARROW_C_STREAM_INTERFACE
#define ARROW_C_STREAM_INTERFACE

struct ArrowArrayStream {
  // Both return 0 or an errno value; on error get_last_error says why.
  int (*get_schema)(ArrowArrayStream*, ArrowSchema* out);
  // An `out` whose release is null marks the end of the stream.
  int (*get_next)(ArrowArrayStream*, ArrowArray* out);
  const char* (*get_last_error)(ArrowArrayStream*);
  void (*release)(ArrowArrayStream*);
  void* private_data;
};

#endif  // ARROW_C_STREAM_INTERFACE

}  // extern "C"

namespace libloom::arrow {

inline constexpr int64_t kArrowFlagDictionaryOrdered = ARROW_FLAG_DICTIONARY_ORDERED;
inline constexpr int64_t kArrowFlagNullable = ARROW_FLAG_NULLABLE;

inline constexpr char kSchemaCapsule[] = "arrow_schema";
inline constexpr char kArrayCapsule[] = "arrow_array";
inline constexpr char kStreamCapsule[] = "arrow_array_stream";

}  // namespace libloom::arrow

#endif  // LIBLOOM_LIB_ARROW_C_DATA_H_
