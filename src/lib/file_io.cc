#include "lib/file_io.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "lib/binding/python_error.h"

namespace libloom {
namespace {

// Sets OSError from errno, naming the path, and throws PythonError.
[[noreturn]] void raise_os_error(PyObject* path) {
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path);
  throw binding::PythonError{};
}

// Closes fd, keeping errno as it was.
void close_quietly(int fd) {
  // A close can overwrite errno, which callers still need for the exception they raise next.
  const int saved = errno;
  ::close(fd);
  errno = saved;
}

constexpr size_t kWriteBuffer = size_t{1} << 20;

}  // namespace

InputFile::InputFile(const char* name, PyObject* path) : path_(path) {
  // Without blocking: open() of a FIFO would otherwise wait for a writer,
  // with the interpreter lock held. The flag goes again once the file is
  // known to be a regular one.
  fd_ = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) raise_os_error(path);
  struct stat status;
  if (::fstat(fd_, &status) != 0) {
    close_quietly(fd_);
    raise_os_error(path);
  }
  if (S_ISDIR(status.st_mode)) {
    ::close(fd_);
    errno = EISDIR;
    raise_os_error(path);
  }
  regular_ = S_ISREG(status.st_mode);
  if (!regular_) return;
  size_ = static_cast<uint64_t>(status.st_size);
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close_quietly(fd_);
    raise_os_error(path);
  }
}

InputFile::~InputFile() { ::close(fd_); }

size_t InputFile::read_at(uint64_t offset, void* into, size_t size) const {
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd_, static_cast<char*>(into) + done, size - done,
                                static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) raise_os_error(path_);
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

std::shared_ptr<FileBytes> FileBytes::of(const InputFile& input, bool map) {
  const auto size = static_cast<size_t>(input.size());
  std::shared_ptr<FileBytes> file(new FileBytes());
  if (map && size != 0) {
    // Every page is read by the checks at once: populated in one go.
    void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, input.fd_, 0);
    if (mapping == MAP_FAILED) raise_os_error(input.path_);
    file->mapping_ = mapping;
    file->mapped_ = size;
    // A file cut short since it was opened: a read of a page past its end
    // would raise SIGBUS, so the bytes end where the file does now (the
    // size its header gives then shows it).
    struct stat status;
    if (::fstat(input.fd_, &status) != 0) raise_os_error(input.path_);
    file->data_ = static_cast<const std::byte*>(mapping);
    file->size_ = std::min(size, static_cast<size_t>(status.st_size));
    return file;
  }
  file->owned_ = engine::LargeArray<Block>((size + sizeof(Block) - 1) / sizeof(Block));
  auto* into = reinterpret_cast<char*>(file->owned_.size() == 0 ? nullptr : &file->owned_[0]);
  // Shrunk meanwhile: fewer bytes, and the header's size tells.
  file->size_ = input.read_at(0, into, size);
  file->data_ = reinterpret_cast<const std::byte*>(into);
  return file;
}

std::shared_ptr<FileBytes> FileBytes::copy_of(std::span<const std::byte> bytes) {
  std::shared_ptr<FileBytes> file(new FileBytes());
  file->owned_ = engine::LargeArray<Block>((bytes.size() + sizeof(Block) - 1) / sizeof(Block));
  if (!bytes.empty()) std::memcpy(&file->owned_[0], bytes.data(), bytes.size());
  file->data_ =
      file->owned_.size() == 0 ? nullptr : reinterpret_cast<const std::byte*>(&file->owned_[0]);
  file->size_ = bytes.size();
  return file;
}

void populate_pages(std::span<const std::byte> bytes) {
#if defined(MADV_POPULATE_READ)
  if (bytes.empty()) return;
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<uintptr_t>(bytes.data()) / page * page;
  const auto end = reinterpret_cast<uintptr_t>(bytes.data()) + bytes.size();
  // The pages that hold the bytes: every one is mapped, and an error (an
  // old kernel, memory it will not populate) leaves them to fault.
  static_cast<void>(::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_READ));
#else
  static_cast<void>(bytes);
#endif
}

FileBytes::~FileBytes() {
  if (mapping_ != nullptr) ::munmap(mapping_, mapped_);
}

ReplacingFile::ReplacingFile(const char* name, PyObject* path) : target_(name), path_(path) {
  static std::atomic<unsigned> counter{0};
  const size_t base = target_.rfind('/') + 1;  // 0 when there is no folder
  for (int attempt = 0;; ++attempt) {
    const std::string suffix =
        ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
    // The target's name, cut so that the temporary name stays a valid one
    // (NAME_MAX bytes), and not within a UTF-8 sequence.
    size_t kept = target_.size() - base;
    if (kept + suffix.size() > NAME_MAX) {
      kept = NAME_MAX - suffix.size();
      while (kept > 0 && (static_cast<unsigned char>(target_[base + kept]) & 0xC0) == 0x80) --kept;
    }
    temporary_ = target_.substr(0, base + kept) + suffix;
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) break;
    if (errno != EEXIST || attempt == 100) raise_os_error(path_);
  }
  buffer_.reserve(kWriteBuffer);
}

ReplacingFile::~ReplacingFile() {
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(temporary_.c_str());
  }
}

void ReplacingFile::write(const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  // Earlier bytes must reach the file first to keep the order. Data of kWriteBuffer bytes or more
  // then skips the buffer, which is empty by this point.
  if (buffer_.size() + size > kWriteBuffer) flush();
  if (size >= kWriteBuffer) {
    for (size_t done = 0; done < size;) {
      const ssize_t put = ::write(fd_, bytes + done, size - done);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) fail();
      done += static_cast<size_t>(put);
    }
    return;
  }
  buffer_.insert(buffer_.end(), bytes, bytes + size);
}

void ReplacingFile::write_at(size_t offset, const void* data, size_t size) {
  // The range may still be in the buffer. pwrite leaves the file position alone, so later appends
  // continue at the end.
  flush();
  const auto* bytes = static_cast<const char*>(data);
  for (size_t done = 0; done < size;) {
    const ssize_t put = ::pwrite(fd_, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) fail();
    done += static_cast<size_t>(put);
  }
}

void ReplacingFile::flush() {
  for (size_t done = 0; done < buffer_.size();) {
    const ssize_t put = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) fail();
    done += static_cast<size_t>(put);
  }
  buffer_.clear();
}

void ReplacingFile::commit() {
  flush();
  // Synced before the rename, so the target's name never leads to contents not yet on disk.
  if (::fsync(fd_) != 0) fail();
  // Ownership leaves fd_ here, so the destructor does nothing more and the failure paths below
  // remove the temporary file themselves.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) {
    const int saved = errno;
    ::unlink(temporary_.c_str());
    errno = saved;
    raise_os_error(path_);
  }
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temporary_.c_str());
    errno = saved;
    raise_os_error(path_);
  }
  // The rename itself lasts once the folder is flushed too (best effort).
  const size_t slash = target_.rfind('/');
  // "a/b" gives "a", "/b" gives "/" and "b" gives ".".
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : target_.substr(0, slash);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

void ReplacingFile::fail() { raise_os_error(path_); }

}  // namespace libloom
