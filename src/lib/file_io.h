// The ways a saved processor touches the file system, each failing with
// the usual OSError (errno and the path) as a Python exception:
//
//   InputFile: a file opened for reading without blocking on it (a FIFO
//   without a writer would block open() for ever), to look at what it is
//   and at its first bytes before the rest is read.
//
//   FileBytes: the bytes of a whole regular file, read into memory of their
//   own or mapped read-only, held as long as anything views them.
//
//     InputFile input(name, path);
//     if (!input.regular()) refuse();
//     size_t got = input.read_at(0, head, sizeof head);   // check the head
//     std::shared_ptr<FileBytes> file = FileBytes::of(input, /*map=*/false);
//     std::span<const std::byte> bytes = file->bytes();   // 64-byte aligned
//
//   populate_pages: memory of another's (a Python buffer that a loaded
//   processor views in place) mapped in one go before a check reads all of
//   it, as FileBytes maps a file.
//
//   ReplacingFile: a file written beside the target under a temporary name,
//   flushed to disk and renamed over the target only when complete, so that
//   a failed save leaves the old file (or none) and no partial one.
//
//     ReplacingFile out(path);
//     out.write(data, size);  ...  out.write_at(0, header, sizeof header);
//     out.commit();           // or destroy it: the temporary file goes
//
// A mapped file is shared with every process that maps it, page for page;
// if somebody changes or truncates it while it is mapped, searches see the
// change, and a read of a page past a truncation raises SIGBUS (the process
// dies). Reading it into memory (the default) has no such risk.
//
// `path` is the object that os.fspath returned (str or bytes), for
// messages; `name` its file-system encoding. Need the interpreter lock.
#ifndef LIBLOOM_LIB_FILE_IO_H_
#define LIBLOOM_LIB_FILE_IO_H_

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/large_array.h"

namespace libloom {

class InputFile {
 public:
  // Throws PythonError (OSError set; IsADirectoryError for a directory).
  InputFile(const char* name, PyObject* path);
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Whether it is a regular file; the other calls need one.
  bool regular() const { return regular_; }
  // Its size when it was opened.
  uint64_t size() const { return size_; }
  // Reads up to size bytes at offset into `into`: fewer only where the file
  // ends. Throws PythonError (OSError set).
  size_t read_at(uint64_t offset, void* into, size_t size) const;

 private:
  friend class FileBytes;
  int fd_ = -1;
  PyObject* path_;
  bool regular_ = false;
  uint64_t size_ = 0;
};

class FileBytes {
 public:
  // The whole of a regular file, as long as it is now (at most the size it
  // was opened with). Throws PythonError (OSError set).
  static std::shared_ptr<FileBytes> of(const InputFile& input, bool map);
  // A copy of bytes in memory (a pickled processor), aligned as a file's
  // are. Throws std::bad_alloc.
  static std::shared_ptr<FileBytes> copy_of(std::span<const std::byte> bytes);
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes();

  std::span<const std::byte> bytes() const { return {data_, size_}; }

 private:
  struct alignas(64) Block {
    std::byte bytes[64];
  };
  FileBytes() = default;

  engine::LargeArray<Block> owned_;
  void* mapping_ = nullptr;
  size_t mapped_ = 0;
  const std::byte* data_ = nullptr;
  size_t size_ = 0;
};

// Asks the system to map every page of `bytes` now (MADV_POPULATE_READ),
// rather than one fault at a time as they are first read: what mapping a
// file with MAP_POPULATE does. A hint: memory already mapped costs a walk of
// its page tables, and where the system does not know the request (before
// Linux 5.14) nothing happens.
void populate_pages(std::span<const std::byte> bytes);

class ReplacingFile {
 public:
  // Creates the temporary file. Throws PythonError (OSError set).
  ReplacingFile(const char* name, PyObject* path);
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  ~ReplacingFile();

  // Appends. Throws PythonError (OSError set).
  void write(const void* data, size_t size);
  // Writes over bytes already appended.
  void write_at(size_t offset, const void* data, size_t size);
  // Flushes to disk and renames the file over the target.
  void commit();

 private:
  void flush();
  [[noreturn]] void fail();

  std::string target_;
  std::string temporary_;
  PyObject* path_;
  int fd_ = -1;
  std::vector<char> buffer_;
};

}  // namespace libloom

#endif  // LIBLOOM_LIB_FILE_IO_H_
