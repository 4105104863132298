// LargeArray<T> is a fixed-size, zero-filled array of a trivial type, for the
// big tables of a segment trie that are probed at random:
//
//   LargeArray<Bucket> buckets(1 << 20);   // all bytes zero
//   buckets[i] = ...;
//
// Arrays of kMappedBytes and more are mapped from the system directly: the
// pages come zeroed (nothing is written up front) and are advised onto huge
// pages where the system offers them, which spares most of a random probe's
// TLB misses; freed, they go straight back to the system, where a heap
// block of that size could stay behind as the heap's free memory. Smaller
// ones come from operator new. Elements are aligned to alignof(T) (at most
// a page). Movable, not copyable; not thread safe.
//
// An array may also be a view of memory that somebody else owns and keeps
// alive, such as a saved file mapped read-only (LargeArray::view): it frees
// nothing, and its owner must not write through it (PodVector::own makes a
// private copy first).
//
// PodVector<T> is a growable array on top of it, for the trie's node array
// and key arena:
//
//   PodVector<Node> nodes;
//   nodes.push_back(node);   // doubles its capacity when full
//
// Both leave a moved-from object empty, ready to be filled again.
#ifndef LIBLOOM_ENGINE_LARGE_ARRAY_H_
#define LIBLOOM_ENGINE_LARGE_ARRAY_H_

#include <algorithm>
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
      void* memory =
          mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (memory == MAP_FAILED) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
      madvise(memory, bytes, MADV_HUGEPAGE);  // only a hint
#endif
      data_ = static_cast<T*>(memory);
      mapped_ = true;
      return;
    }
#endif
    void* memory = ::operator new (bytes, std::align_val_t{alignof(T)});
    std::memset(memory, 0, bytes);
    data_ = static_cast<T*>(memory);
  }

  // A view of `size` elements at `data`, which must stay valid while the
  // view (or what it is moved into) lives; nothing is freed.
  static LargeArray view(const T* data, size_t size) {
    LargeArray array;
    array.data_ = const_cast<T*>(data);
    array.size_ = size;
    array.viewed_ = data != nullptr;
    return array;
  }
  // Whether the elements belong to somebody else (and may be read-only).
  bool viewed() const { return viewed_; }

  LargeArray(LargeArray&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        mapped_(std::exchange(other.mapped_, false)),
        viewed_(std::exchange(other.viewed_, false)) {}
  LargeArray& operator=(LargeArray&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      mapped_ = std::exchange(other.mapped_, false);
      viewed_ = std::exchange(other.viewed_, false);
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
    if (data_ == nullptr || viewed_) return;
#if defined(__linux__)
    if (mapped_) {
      munmap(data_, size_ * sizeof(T));
      return;
    }
#endif
    ::operator delete (data_, std::align_val_t{alignof(T)});
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  bool mapped_ = false;
  bool viewed_ = false;  // see view()
};

template <class T>
class PodVector {
 public:
  PodVector() = default;
  // A moved-from vector is empty.
  PodVector(PodVector&& other) noexcept
      : storage_(std::move(other.storage_)), size_(std::exchange(other.size_, 0)) {}
  PodVector& operator=(PodVector&& other) noexcept {
    if (this != &other) {
      storage_ = std::move(other.storage_);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }

  size_t size() const { return size_; }
  size_t capacity() const { return storage_.size(); }
  T* data() { return &storage_[0]; }
  const T* data() const { return size_ == 0 ? nullptr : &storage_[0]; }
  T& operator[](size_t i) { return storage_[i]; }
  const T& operator[](size_t i) const { return storage_[i]; }

  // Makes room for `size` elements in all. Throws std::bad_alloc, leaving
  // the vector as it was.
  void reserve(size_t size) {
    if (size <= storage_.size()) return;
    LargeArray<T> grown(std::max(size, 2 * storage_.size()));
    if (size_ != 0) std::memcpy(&grown[0], &storage_[0], size_ * sizeof(T));
    storage_ = std::move(grown);
  }

  // Throws std::bad_alloc, leaving the vector as it was.
  void push_back(const T& value) {
    reserve(size_ + 1);
    storage_[size_++] = value;
  }

  // Grows to `size` elements (at least the current size); the new ones are
  // zero. Throws std::bad_alloc, leaving the vector as it was.
  void grow_to(size_t size) {
    reserve(size);
    size_ = size;  // storage past the size was never written: zero
  }

  // A vector of the `size` elements at `data`, viewed, not copied (see
  // LargeArray::view); it copies them before any change: push_back, append
  // and reserve copy them as they grow, and a writer in place calls own()
  // first.
  static PodVector view(const T* data, size_t size) {
    PodVector vector;
    vector.storage_ = LargeArray<T>::view(data, size);
    vector.size_ = size;
    return vector;
  }

  // Makes a viewed vector's elements its own (a private copy). Throws
  // std::bad_alloc, leaving the vector as it was.
  void own() {
    if (!storage_.viewed()) return;
    LargeArray<T> copy(size_);
    if (size_ != 0) std::memcpy(&copy[0], &storage_[0], size_ * sizeof(T));
    storage_ = std::move(copy);
  }

  // Appends count elements. Throws std::bad_alloc, leaving the vector as it
  // was.
  void append(const T* values, size_t count) {
    reserve(size_ + count);
    if (count != 0) std::memcpy(&storage_[size_], values, count * sizeof(T));
    size_ += count;
  }

 private:
  LargeArray<T> storage_;
  size_t size_ = 0;
};

}  // namespace libloom::engine

#endif  // LIBLOOM_ENGINE_LARGE_ARRAY_H_
