#include "lib/saved_processor.h"

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "engine/saved/layout.h"
#include "engine/saved/reader.h"
#include "engine/saved/writer.h"
#include "lib/binding/messages.h"
#include "lib/binding/python_error.h"
#include "lib/binding/ref.h"
#include "lib/binding/unlocked.h"
#include "lib/file_io.h"

namespace libloom {
namespace {

using binding::check;
using binding::OwnedRef;
namespace saved = engine::saved;

// ValueError naming the file (path), or the pickled state (null).
[[noreturn]] void raise_invalid(PyObject* path, std::string_view why) {
  std::string_view shown = "the pickled state";
  OwnedRef repr;
  if (path != nullptr) {
    repr = check(PyObject_Repr(path));
    const char* utf8 = PyUnicode_AsUTF8AndSize(repr.get(), nullptr);
    if (utf8 == nullptr) throw binding::PythonError{};
    shown = utf8;
  }
  binding::raise(PyExc_ValueError,
                 binding::concat({shown, " is not a valid saved PyKeywordProcessor: ", why}));
}

// Runs work(checkpoint) without the interpreter lock when `unlocked`, the
// binding's way (the checkpoint runs signal handlers in the main thread, so
// that Ctrl-C stops a load between its steps), else with it. The work reads
// a file of the processor being loaded: nothing of Python is touched
// meanwhile, and no other thread can reach that processor yet.
template <class Work>
void maybe_unlocked(bool unlocked, Work&& work) {
  if (unlocked) {
    binding::without_interpreter_lock(work);
  } else {
    binding::Checkpoint with_lock;
    work(with_lock);
  }
}

// Opens saved bytes (Matcher::open: every check), or raises ValueError
// naming `source`. Without the interpreter lock when `unlocked`.
Matcher::Opened open_or_raise(const FileBytes& file, PyObject* source,
                              const std::optional<MatchOptions>& required, bool unlocked) {
  std::optional<std::variant<Matcher::Opened, saved::Error>> opened;
  maybe_unlocked(unlocked, [&](binding::Checkpoint& checkpoint) {
    opened.emplace(Matcher::open(file.bytes(), required, [&] { checkpoint(); }));
  });
  if (const auto* error = std::get_if<saved::Error>(&*opened))
    raise_invalid(source, error->message);
  return std::get<Matcher::Opened>(std::move(*opened));
}

// Writes into a bytes object made to the file's size.
class BytesSink final : public saved::ByteSink {
 public:
  void start(uint64_t file_size) override {
    bytes = check(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(file_size)));
    into_ = PyBytes_AsString(bytes.get());
  }
  void write(const void* data, size_t size) override {
    std::memcpy(into_ + written_, data, size);
    written_ += size;
  }
  void write_header(const saved::Header& header) override {
    std::memcpy(into_, &header, sizeof header);
  }
  OwnedRef bytes;

 private:
  char* into_ = nullptr;
  size_t written_ = 0;
};

// Writes through a file that replaces its target on commit.
class FileSink final : public saved::ByteSink {
 public:
  explicit FileSink(ReplacingFile& file) : file_(file) {}
  void start(uint64_t) override {}
  void write(const void* data, size_t size) override { file_.write(data, size); }
  void write_header(const saved::Header& header) override {
    file_.write_at(0, &header, sizeof header);
  }

 private:
  ReplacingFile& file_;
};

}  // namespace

void save_processor(PyKeywordProcessor& processor, binding::Borrow& borrow,
                    const binding::FsPath& target) {
  processor.link_all(borrow);
  ReplacingFile out(target.name(), target.path.get());
  FileSink sink(out);
  processor.matcher().save(sink, processor.store().records(), processor.size());
  out.commit();
}

std::unique_ptr<PyKeywordProcessor> load_processor(const binding::FsPath& source, bool map) {
  const std::shared_ptr<FileBytes> file = [&] {
    const InputFile input(source.name(), source.path.get());
    if (!input.regular()) raise_invalid(source.path.get(), "not a regular file");
    // The header first: a file that is no saved processor, or not the size
    // it says, is refused before the rest is read or mapped.
    std::byte head[saved::kHeadBytes];
    const size_t got = input.read_at(0, head, sizeof head);
    if (std::optional<saved::Error> error = saved::check_head(std::span(head, got), input.size()))
      raise_invalid(source.path.get(), error->message);
    return FileBytes::of(input, map);
  }();
  // The options are the file's: read from its header once it is known good.
  Matcher::Opened opened = open_or_raise(*file, source.path.get(), std::nullopt, true);
  auto processor = std::make_unique<PyKeywordProcessor>(opened.options());
  processor->adopt_saved(std::shared_ptr<const void>(file, file.get()), std::move(opened));
  return processor;
}

OwnedRef saved_bytes(const PyKeywordProcessor& processor, binding::Borrow& borrow) {
  if (processor.matcher().holds_recent()) return OwnedRef();
  processor.link(borrow);
  BytesSink sink;
  processor.matcher().save(sink, processor.store().records(), processor.size());
  return std::move(sink.bytes);
}

void adopt_saved_bytes(PyKeywordProcessor& processor, PyObject* bytes) {
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(bytes, &data, &size) != 0) throw binding::PythonError{};
  const std::shared_ptr<FileBytes> file = FileBytes::copy_of(
      std::span(reinterpret_cast<const std::byte*>(data), static_cast<size_t>(size)));
  processor.adopt_saved(std::shared_ptr<const void>(file, file.get()),
                        open_or_raise(*file, nullptr, processor.options(), /*unlocked=*/false));
}

}  // namespace libloom
