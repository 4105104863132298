// LargeArray<T> is a fixed-size, zero-filled array of a trivial type, for the
// big tables of a segment trie that are probed at random:
//
//   LargeArray<Bucket> buckets(1 << 20);   // all bytes zero
//   buckets[i] = ...;
//
// Arrays of kMappedBytes and more are mapped from the system directly: the
// pages come zeroed (nothing is written up front) and are advised onto huge
// pages where the system offers them, which spares most of a random probe's
// TLB misses. Smaller ones come from operator new. Elements are aligned to
// alignof(T) (at most a page). Movable, not copyable; not thread safe.
#ifndef LIBLOOM_SHARED_LARGE_ARRAY_H_
#define LIBLOOM_SHARED_LARGE_ARRAY_H_

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace libloom::engine {

template <class T>
class LargeArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  LargeArray() = default;

  // Throws std::bad_alloc.
  explicit LargeArray(size_t size) : size_(size) {
    if (size == 0) return;
    if (size > kMaxBytes / sizeof(T)) throw std::bad_alloc();
    const size_t bytes = size * sizeof(T);
#if defined(__linux__)
    if (bytes >= kMappedBytes) {
      void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (memory == MAP_FAILED) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
      madvise(memory, bytes, MADV_HUGEPAGE);  // only a hint
#endif
      data_ = static_cast<T*>(memory);
      mapped_ = true;
      return;
    }
#endif
    void* memory = ::operator new(bytes, std::align_val_t{alignof(T)});
    std::memset(memory, 0, bytes);
    data_ = static_cast<T*>(memory);
  }

  LargeArray(LargeArray&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        mapped_(std::exchange(other.mapped_, false)) {}
  LargeArray& operator=(LargeArray&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      mapped_ = std::exchange(other.mapped_, false);
    }
    return *this;
  }
  LargeArray(const LargeArray&) = delete;
  LargeArray& operator=(const LargeArray&) = delete;
  ~LargeArray() { release(); }

  size_t size() const { return size_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }

 private:
  static constexpr size_t kMappedBytes = size_t{4} << 20;
  static constexpr size_t kMaxBytes = size_t{1} << 46;

  void release() noexcept {
    if (data_ == nullptr) return;
#if defined(__linux__)
    if (mapped_) {
      munmap(data_, size_ * sizeof(T));
      return;
    }
#endif
    ::operator delete(data_, std::align_val_t{alignof(T)});
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  bool mapped_ = false;
};

}  // namespace libloom::engine

#endif  // LIBLOOM_SHARED_LARGE_ARRAY_H_
