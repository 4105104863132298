#include "lib/saved_processor.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "engine/saved/layout.h"
#include "engine/saved/reader.h"
#include "engine/saved/writer.h"
#include "lib/binding/buffer.h"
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

// What a refusal names: a file by its path (the repr), or the bytes by
// what they are.
constexpr std::string_view kBuffer = "the buffer";
constexpr std::string_view kPickledState = "the pickled state";

// ValueError: `shown` is no valid saved processor, and why.
[[noreturn]] void raise_invalid(std::string_view shown, std::string_view why) {
  binding::raise(PyExc_ValueError,
                 binding::concat({shown, " is not a valid saved PyKeywordProcessor: ", why}));
}
[[noreturn]] void raise_invalid(PyObject* path, std::string_view why) {
  const OwnedRef repr = check(PyObject_Repr(path));
  const char* utf8 = PyUnicode_AsUTF8AndSize(repr.get(), nullptr);
  if (utf8 == nullptr) throw binding::PythonError{};
  raise_invalid(std::string_view(utf8), why);
}

// Runs work(checkpoint) without the interpreter lock when `unlocked`, the
// binding's way (the checkpoint runs signal handlers in the main thread, so
// that Ctrl-C stops a load between its steps), else with it. The work reads
// the saved bytes of the processor being loaded: nothing of Python is
// touched meanwhile, and no other thread can reach that processor yet.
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
// naming `shown` (a path or what the bytes are). Without the interpreter
// lock when `unlocked`.
template <class Shown>
Matcher::Opened open_or_raise(std::span<const std::byte> bytes, Shown shown,
                              const std::optional<MatchOptions>& required, bool unlocked) {
  std::optional<std::variant<Matcher::Opened, saved::Error>> opened;
  maybe_unlocked(unlocked, [&](binding::Checkpoint& checkpoint) {
    opened.emplace(Matcher::open(bytes, required, [&] { checkpoint(); }));
  });
  if (const auto* error = std::get_if<saved::Error>(&*opened)) raise_invalid(shown, error->message);
  return std::get<Matcher::Opened>(std::move(*opened));
}

// Saved bytes and what keeps them alive, which the processor holds.
struct HeldBytes {
  std::span<const std::byte> bytes;
  std::shared_ptr<const void> owner;
};

// The saved form in `data`: the buffer itself, held, when it is read-only
// and aligned as the sections need; else a copy (see the header). Bytes
// whose header is wrong, or that are not the size it says, are refused
// before anything is copied.
HeldBytes hold_saved(binding::Buffer data, std::string_view shown) {
  const std::string_view view = data.bytes();
  const std::span bytes(reinterpret_cast<const std::byte*>(view.data()), view.size());
  if (std::optional<saved::Error> error =
          saved::check_head(bytes.first(std::min(bytes.size(), saved::kHeadBytes)), bytes.size()))
    raise_invalid(shown, error->message);
  if (data.read_only() && reinterpret_cast<uintptr_t>(view.data()) % saved::kSectionAlign == 0) {
    // Every page is read by the checks at once (an mmap of a file: mapped
    // in one go, as load(mmap=True) maps it).
    populate_pages(bytes);
    // Released where the processor lets its bytes go, under the lock.
    auto held = std::make_shared<const binding::Buffer>(std::move(data));
    return {bytes, std::move(held)};
  }
  std::shared_ptr<FileBytes> copy = FileBytes::copy_of(bytes);
  return {copy->bytes(), std::move(copy)};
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

// The saved form of a linked processor as a bytes object: dumps and
// pickling.
OwnedRef write_bytes(const PyKeywordProcessor& processor) {
  BytesSink sink;
  processor.matcher().save(sink, processor.store().records(), processor.size());
  return std::move(sink.bytes);
}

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
  Matcher::Opened opened = open_or_raise(file->bytes(), source.path.get(), std::nullopt, true);
  auto processor = std::make_unique<PyKeywordProcessor>(opened.options());
  processor->adopt_saved(std::shared_ptr<const void>(file, file.get()), std::move(opened));
  return processor;
}

OwnedRef dump_processor(PyKeywordProcessor& processor, binding::Borrow& borrow) {
  processor.link_all(borrow);
  return write_bytes(processor);
}

std::unique_ptr<PyKeywordProcessor> load_processor(binding::Buffer data) {
  HeldBytes held = hold_saved(std::move(data), kBuffer);
  Matcher::Opened opened = open_or_raise(held.bytes, kBuffer, std::nullopt, true);
  auto processor = std::make_unique<PyKeywordProcessor>(opened.options());
  processor->adopt_saved(std::move(held.owner), std::move(opened));
  return processor;
}

OwnedRef saved_bytes(const PyKeywordProcessor& processor, binding::Borrow& borrow) {
  if (processor.matcher().holds_recent()) return OwnedRef();
  processor.link(borrow);
  return write_bytes(processor);
}

void adopt_saved_bytes(PyKeywordProcessor& processor, PyObject* bytes) {
  HeldBytes held = hold_saved(binding::Buffer::of(bytes, nullptr), kPickledState);
  processor.adopt_saved(std::move(held.owner),
                        open_or_raise(held.bytes, kPickledState, processor.options(),
                                      /*unlocked=*/false));
}

}  // namespace libloom
