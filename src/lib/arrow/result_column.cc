/*
 * Turns a finished ResultColumn into Arrow C structs that point straight at its buffers. An export
 * first describes the type as a tree of Nodes, then fills one ArrowSchema or ArrowArray per Node,
 * each with a heap holder in private_data that its release callback deletes. Array and stream
 * holders share ownership of the column, so its buffers outlive the call. Buffer's memory handling
 * is here too: a block moves between malloc and mapped pages as its size crosses kMappedBytes, and
 * mapped_bytes_ tells which of the two must free it.
 */
#include "lib/arrow/result_column.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace libloom::arrow {
namespace {

// One level of an exported type and, when a chunk is given, of its array.
struct Node {
  Node(const char* node_format, const char* node_name) : format(node_format), name(node_name) {}

  // Both pointers are to string literals in this code, so a schema can carry them on without a
  // copy or an owner.
  const char* format;
  const char* name;
  int64_t length = 0;
  int64_t null_count = 0;
  std::vector<const void*> buffers;
  std::vector<Node> children;
};

Node string_node(const ResultColumn& column, const ResultChunk* chunk, const char* name) {
  Node node{column.large_strings ? "U" : "u", name};
  if (chunk != nullptr) {
    node.length = chunk->matches;
    node.buffers = {nullptr, chunk->name_offsets.get(), chunk->bytes.get()};
  }
  return node;
}

Node int64_node(const ResultChunk* chunk, const char* name, const void* values) {
  Node node{"l", name};
  if (chunk != nullptr) {
    node.length = chunk->matches;
    node.buffers = {nullptr, values};
  }
  return node;
}

Node describe(const ResultColumn& column, const ResultChunk* chunk) {
  if (column.kind == OutputKind::kReplacedText) {
    Node node{column.large_strings ? "U" : "u", ""};
    if (chunk != nullptr) {
      node.length = chunk->length;
      node.null_count = chunk->null_count;
      node.buffers = {chunk->validity.get(), chunk->offsets.get(), chunk->bytes.get()};
    }
    return node;
  }
  // For two rows, the first matching a and bc, the second nothing, offsets are 0, 2, 2 and the
  // list's length is 2; the child has 2 matches, with name_offsets 0, 1, 3 into the bytes abc.
  Node list{column.large_lists ? "+L" : "+l", ""};
  if (chunk != nullptr) {
    list.length = chunk->length;
    list.null_count = chunk->null_count;
    list.buffers = {chunk->validity.get(), chunk->offsets.get()};
  }
  if (column.kind == OutputKind::kNames) {
    list.children.push_back(string_node(column, chunk, "item"));
    return list;
  }
  Node spans{"+s", "item"};
  if (chunk != nullptr) {
    spans.length = chunk->matches;
    spans.buffers = {nullptr};
  }
  spans.children.push_back(string_node(column, chunk, "name"));
  // chunk is null when only the type is wanted, so its members must not be read here.
  spans.children.push_back(
      int64_node(chunk, "start", chunk != nullptr ? chunk->starts.get() : nullptr));
  spans.children.push_back(
      int64_node(chunk, "end", chunk != nullptr ? chunk->ends.get() : nullptr));
  list.children.push_back(std::move(spans));
  return list;
}

// Owns what an exported schema points to. The children are allocated one by one so that their
// addresses hold while the vector grows; child_pointers is the array of pointers that the C struct
// wants.
struct SchemaHolder {
  std::vector<std::unique_ptr<ArrowSchema>> children;
  std::vector<ArrowSchema*> child_pointers;
};

void release_schema(ArrowSchema* schema) {
  auto* holder = static_cast<SchemaHolder*>(schema->private_data);
  for (ArrowSchema* child : holder->child_pointers) {
    // A consumer may have moved a child out, which leaves its release null; it is then the
    // consumer's to release.
    if (child->release != nullptr) child->release(child);
  }
  delete holder;
  schema->release = nullptr;
}

void fill_schema(const Node& node, ArrowSchema* out) {
  auto holder = std::make_unique<SchemaHolder>();
  for (const Node& child_node : node.children) {
    holder->children.push_back(std::make_unique<ArrowSchema>());
    ArrowSchema* child = holder->children.back().get();
    *child = ArrowSchema{};
    fill_schema(child_node, child);
    holder->child_pointers.push_back(child);
  }
  *out = ArrowSchema{node.format,
                     node.name,
                     nullptr,
                     kArrowFlagNullable,
                     static_cast<int64_t>(holder->child_pointers.size()),
                     holder->child_pointers.empty() ? nullptr : holder->child_pointers.data(),
                     nullptr,
                     release_schema,
                     holder.get()};
  holder.release();
}

struct ArrayHolder {
  // Each level has its own share, so a child moved out by the consumer keeps the buffers alive
  // after its parent is released.
  std::shared_ptr<const ResultColumn> keep;
  // A copy of the node's list: the Node is a temporary, while the exported struct points into this
  // vector.
  std::vector<const void*> buffers;
  std::vector<std::unique_ptr<ArrowArray>> children;
  std::vector<ArrowArray*> child_pointers;
};

void release_array(ArrowArray* array) {
  auto* holder = static_cast<ArrayHolder*>(array->private_data);
  for (ArrowArray* child : holder->child_pointers) {
    if (child->release != nullptr) child->release(child);
  }
  delete holder;
  array->release = nullptr;
}

void fill_array(const Node& node, const std::shared_ptr<const ResultColumn>& keep,
                ArrowArray* out) {
  auto holder = std::make_unique<ArrayHolder>();
  holder->keep = keep;
  holder->buffers = node.buffers;
  // A holder that fails half-way releases the children made so far.
  struct Guard {
    ArrayHolder* holder;
    // Runs before the unique_ptr above frees the holder, as locals are destroyed in reverse order,
    // so the child structs still exist.
    ~Guard() {
      if (holder == nullptr) return;
      for (ArrowArray* child : holder->child_pointers) child->release(child);
    }
  } guard{holder.get()};
  for (const Node& child_node : node.children) {
    holder->children.push_back(std::make_unique<ArrowArray>());
    ArrowArray* child = holder->children.back().get();
    *child = ArrowArray{};
    fill_array(child_node, keep, child);
    holder->child_pointers.push_back(child);
  }
  guard.holder = nullptr;
  *out = ArrowArray{node.length,
                    node.null_count,
                    0,
                    static_cast<int64_t>(holder->buffers.size()),
                    static_cast<int64_t>(holder->child_pointers.size()),
                    holder->buffers.data(),
                    holder->child_pointers.empty() ? nullptr : holder->child_pointers.data(),
                    nullptr,
                    release_array,
                    holder.get()};
  holder.release();
}

struct StreamHolder {
  std::shared_ptr<const ResultColumn> column;
  // The index of the chunk to hand out next; at the end it equals chunks.size() and stays there.
  size_t next = 0;
};

int stream_schema(ArrowArrayStream* stream, ArrowSchema* out) {
  try {
    export_schema(*static_cast<StreamHolder*>(stream->private_data)->column, out);
    return 0;
  } catch (...) {
    return ENOMEM;
  }
}

int stream_next(ArrowArrayStream* stream, ArrowArray* out) {
  auto* holder = static_cast<StreamHolder*>(stream->private_data);
  if (holder->next == holder->column->chunks.size()) {
    *out = ArrowArray{};  // release null: the end
    return 0;
  }
  try {
    export_array(holder->column, holder->next, out);
    // Advanced after the export succeeded, so a call that failed can be repeated for the same
    // chunk.
    ++holder->next;
    return 0;
  } catch (...) {
    return ENOMEM;
  }
}

const char* stream_error(ArrowArrayStream*) { return "out of memory"; }

void release_stream(ArrowArrayStream* stream) {
  delete static_cast<StreamHolder*>(stream->private_data);
  stream->release = nullptr;
}

}  // namespace

namespace {

// With pages of 4096 bytes, 16385 becomes (16385 + 4095) / 4096 = 5 pages, 20480 bytes. The check
// keeps the sum from wrapping around.
size_t page_rounded(size_t bytes) {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  if (bytes > SIZE_MAX - page) throw std::bad_alloc();
  return (bytes + page - 1) / page * page;
}

void* map_pages(size_t bytes) {
  void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) throw std::bad_alloc();
  return pages;
}

}  // namespace

void Buffer::resize(size_t kept, size_t bytes) {
  // realloc with size 0 may free the block and return null, which would look like a failure.
  bytes = std::max<size_t>(bytes, 1);
  kept = std::min(kept, bytes);
  if (bytes < kMappedBytes) {
    if (mapped_bytes_ == 0) {
      // On first use data_ is null and realloc acts as malloc; on failure the old block stays
      // valid, so the member is set only after the check.
      void* moved = std::realloc(data_, bytes);
      if (moved == nullptr) throw std::bad_alloc();
      data_ = moved;
      return;
    }
    // Shrunk below kMappedBytes: copied back to the heap, and the pages are unmapped only once the
    // copy is made.
    void* block = std::malloc(bytes);
    if (block == nullptr) throw std::bad_alloc();
    std::memcpy(block, data_, kept);
    munmap(data_, mapped_bytes_);
    data_ = block;
    mapped_bytes_ = 0;
    return;
  }
  const size_t mapped = page_rounded(bytes);
  if (mapped_bytes_ == 0) {
    void* pages = map_pages(mapped);
    if (kept != 0) std::memcpy(pages, data_, kept);
    std::free(data_);
    data_ = pages;
  } else if (mapped != mapped_bytes_) {
    // The kernel may move the pages to another address, so pointers taken from get() before a
    // resize are stale.
    void* moved = mremap(data_, mapped_bytes_, mapped, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) throw std::bad_alloc();
    data_ = moved;
  }
  mapped_bytes_ = mapped;
}

void Buffer::free_memory() noexcept {
  if (data_ == nullptr) return;
  if (mapped_bytes_ != 0) {
    munmap(data_, mapped_bytes_);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  mapped_bytes_ = 0;
}

std::string arrow_type_name(const ResultColumn& column) {
  const std::string string = column.large_strings ? "large_string" : "string";
  if (column.kind == OutputKind::kReplacedText) return string;
  const std::string list = column.large_lists ? "large_list" : "list";
  if (column.kind == OutputKind::kNames) return list + "<item: " + string + ">";
  return list + "<item: struct<name: " + string + ", start: int64, end: int64>>";
}

void export_schema(const ResultColumn& column, ArrowSchema* out) {
  fill_schema(describe(column, nullptr), out);
}

void export_array(const std::shared_ptr<const ResultColumn>& column, size_t chunk,
                  ArrowArray* out) {
  fill_array(describe(*column, &column->chunks[chunk]), column, out);
}

void export_stream(const std::shared_ptr<const ResultColumn>& column, ArrowArrayStream* out) {
  // The holder is the one allocation and comes first: if it throws, `out` has not been touched.
  auto holder = std::make_unique<StreamHolder>();
  holder->column = column;
  *out =
      ArrowArrayStream{stream_schema, stream_next, stream_error, release_stream, holder.release()};
}

}  // namespace libloom::arrow
