// BlockArena hands out the memory blocks of one trie's children maps and
// takes it all back at once when the trie dies.
//
//   BlockArena arena;
//   void* block = arena.allocate(size_class, bytes);   // bytes fixed per class
//   arena.release(block, size_class);                  // back to its free list
//   // ~BlockArena frees everything, whatever was not released
//
// Why not operator new per block: a trie of a million keywords has about as
// many small maps, each growing 1, 2, 4, 8 slots and then by doubling. Carving
// them from large chunks costs a pointer bump instead of a malloc, drops the
// allocator's per-block header, keeps the blocks of one keyword path close
// together, and makes destroying a trie a matter of freeing its chunks rather
// than walking every node. Blocks of a class are recycled through a free list
// (a map that grows frees its old block of a smaller class, which the next
// map to grow into that class takes).
//
// Each size class has one block size, chosen by the caller. Blocks above
// kMaxChunkedBytes are allocated on their own (a large map grows rarely and
// its old block should go back to the system), but still freed with the
// arena. The largest (a root map of a million keywords is some 40 MB, probed
// at random) are aligned to and advised onto huge pages where the system
// offers them, which spares most of a probe's TLB misses. Blocks are 8-byte
// aligned. Not thread safe. Movable, not copyable.
#ifndef LIBLOOM_SHARED_BLOCK_ARENA_H_
#define LIBLOOM_SHARED_BLOCK_ARENA_H_

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace libloom::engine {

class BlockArena {
 public:
  static constexpr unsigned kClasses = 32;
  static constexpr size_t kMaxChunkedBytes = size_t{16} << 10;

  BlockArena() = default;
  BlockArena(const BlockArena&) = delete;
  BlockArena& operator=(const BlockArena&) = delete;
  BlockArena(BlockArena&& other) noexcept { take(other); }
  BlockArena& operator=(BlockArena&& other) noexcept {
    if (this != &other) {
      release_all();
      take(other);
    }
    return *this;
  }
  ~BlockArena() { release_all(); }

  // A block of bytes (a multiple of 8, the same every time for one size
  // class below kClasses). Throws std::bad_alloc.
  void* allocate(unsigned size_class, size_t bytes) {
    if (bytes > kMaxChunkedBytes) return allocate_large(bytes);
    if (FreeBlock* block = free_[size_class]) {
      free_[size_class] = block->next;
      return block;
    }
    if (bytes > static_cast<size_t>(chunk_end_ - bump_)) new_chunk(bytes);
    void* block = bump_;
    bump_ += bytes;
    return block;
  }

  // Takes back a block from allocate with the same size class and bytes.
  void release(void* block, unsigned size_class, size_t bytes) noexcept {
    if (bytes > kMaxChunkedBytes) return release_large(block);
    free_[size_class] = ::new (block) FreeBlock{free_[size_class]};
  }

  // Frees every chunk and large block; blocks handed out become invalid.
  void release_all() noexcept {
    while (chunks_ != nullptr) {
      Chunk* next = chunks_->next;
      ::operator delete(chunks_);
      chunks_ = next;
    }
    while (large_ != nullptr) {
      Large* next = large_->next;
      free_large(large_);
      large_ = next;
    }
    for (FreeBlock*& head : free_) head = nullptr;
    bump_ = chunk_end_ = nullptr;
    next_chunk_bytes_ = kFirstChunkBytes;
  }

 private:
  struct FreeBlock {
    FreeBlock* next;
  };
  struct Chunk {
    Chunk* next;
  };
  // The header of a large block, linked both ways so that one can leave
  // the list when its map grows.
  struct Large {
    Large* prev;
    Large* next;
    size_t bytes;  // with this header
  };

  static constexpr size_t kHugePageBytes = size_t{2} << 20;
  static constexpr size_t kHugeBlockBytes = 2 * kHugePageBytes;

  // Chunks start small (an extractor's trie may hold a handful of keywords)
  // and double up to kMaxChunkBytes.
  static constexpr size_t kFirstChunkBytes = size_t{1} << 10;
  static constexpr size_t kMaxChunkBytes = size_t{1} << 20;

  void new_chunk(size_t at_least) {
    size_t bytes = next_chunk_bytes_;
    while (bytes < at_least + sizeof(Chunk)) bytes *= 2;
    Chunk* chunk = ::new (::operator new(bytes)) Chunk{chunks_};
    chunks_ = chunk;
    // The rest of the old chunk is left unused: less than one block.
    bump_ = reinterpret_cast<char*>(chunk) + sizeof(Chunk);
    chunk_end_ = reinterpret_cast<char*>(chunk) + bytes;
    if (next_chunk_bytes_ < kMaxChunkBytes) next_chunk_bytes_ *= 2;
  }

  void* allocate_large(size_t bytes) {
    bytes += sizeof(Large);
    void* memory;
    if (bytes >= kHugeBlockBytes) {
      memory = ::operator new(bytes, std::align_val_t{kHugePageBytes});
#if defined(__linux__) && defined(MADV_HUGEPAGE)
      madvise(memory, bytes & ~(kHugePageBytes - 1), MADV_HUGEPAGE);  // only a hint
#endif
    } else {
      memory = ::operator new(bytes);
    }
    Large* large = ::new (memory) Large{nullptr, large_, bytes};
    if (large_ != nullptr) large_->prev = large;
    large_ = large;
    return large + 1;
  }

  static void free_large(Large* large) noexcept {
    if (large->bytes >= kHugeBlockBytes) {
      ::operator delete(large, std::align_val_t{kHugePageBytes});
    } else {
      ::operator delete(large);
    }
  }

  void release_large(void* block) noexcept {
    Large* large = static_cast<Large*>(block) - 1;
    if (large->prev != nullptr) large->prev->next = large->next;
    else large_ = large->next;
    if (large->next != nullptr) large->next->prev = large->prev;
    free_large(large);
  }

  void take(BlockArena& other) noexcept {
    chunks_ = std::exchange(other.chunks_, nullptr);
    large_ = std::exchange(other.large_, nullptr);
    for (unsigned i = 0; i < kClasses; ++i) free_[i] = std::exchange(other.free_[i], nullptr);
    bump_ = std::exchange(other.bump_, nullptr);
    chunk_end_ = std::exchange(other.chunk_end_, nullptr);
    next_chunk_bytes_ = std::exchange(other.next_chunk_bytes_, kFirstChunkBytes);
  }

  Chunk* chunks_ = nullptr;
  Large* large_ = nullptr;
  FreeBlock* free_[kClasses] = {};
  char* bump_ = nullptr;
  char* chunk_end_ = nullptr;
  size_t next_chunk_bytes_ = kFirstChunkBytes;
};

}  // namespace libloom::engine

#endif  // LIBLOOM_SHARED_BLOCK_ARENA_H_
