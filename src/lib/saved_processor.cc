#include "lib/saved_processor.h"

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/saved_reader.h"
#include "engine/saved_trie.h"
#include "engine/saved_writer.h"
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

// Checks the trie of a saved file in its key kind (without the interpreter
// lock when `unlocked`) and hands it to the processor.
template <class KeyKind>
void adopt_trie(PyKeywordProcessor& processor, const std::shared_ptr<FileBytes>& file,
                engine::SavedImage& image, PyObject* path, bool unlocked = false) {
  std::optional<engine::SegmentTrie<KeyKind>> trie;
  const char* why = nullptr;
  maybe_unlocked(unlocked, [&](binding::Checkpoint& checkpoint) {
    trie.emplace(engine::SegmentTrie<KeyKind>::view(image.trie_image<KeyKind>()));
    checkpoint();
    why = engine::check_saved_trie(*trie, image);
  });
  if (why != nullptr) raise_invalid(path, why);
  processor.adopt_saved(std::shared_ptr<const void>(file, file.get()), image, std::move(*trie));
}

// Writes the saved form of a processor whose keywords are all in its
// linked automaton.
void write_saved(const PyKeywordProcessor& processor, engine::ByteSink& out,
                 const std::function<void(const saved::Header&)>& write_header) {
  const KeywordStore& store = processor.store();
  saved::Counts counts{};
  counts.keywords = processor.size();
  counts.records = store.record_count();
  counts.chunk_count = store.chunk_count();
  std::vector<uint64_t> chunk_sizes(store.chunk_count());
  uint64_t record_bytes = 0;
  for (size_t c = 0; c < chunk_sizes.size(); ++c)
    record_bytes += chunk_sizes[c] = store.chunk_used(c);

  processor.matcher().visit_linked([&](const auto& trie) {
    const auto image = trie.image();
    engine::SavedWriter::Sizes sizes{};
    engine::count_trie(image, counts, sizes);
    sizes[saved::kCounts - 1] = sizeof counts;
    sizes[saved::kChunkSizes - 1] = chunk_sizes.size() * sizeof(uint64_t);
    sizes[saved::kRecords - 1] = record_bytes;
    engine::SavedWriter writer(out, processor.case_sensitive() ? saved::kCaseSensitive : 0, sizes);
    writer.begin(saved::kCounts);
    writer.write(&counts, sizeof counts);
    engine::write_trie(image, writer);
    writer.begin(saved::kChunkSizes);
    writer.write(chunk_sizes.data(), chunk_sizes.size() * sizeof(uint64_t));
    writer.begin(saved::kRecords);
    store.for_each_saved_chunk(
        [&](const std::byte* bytes, size_t used) { writer.write(bytes, used); });
    write_header(writer.finish());
  });
}

// Checks saved bytes and makes the empty processor what they hold.
void adopt(PyKeywordProcessor& processor, const std::shared_ptr<FileBytes>& file,
           PyObject* source) {
  engine::SavedImage image;
  if (const std::string why = engine::read_saved(file->bytes(), image); !why.empty())
    raise_invalid(source, why);
  if (image.case_sensitive != processor.case_sensitive())
    raise_invalid(source, "of the other case mode");
  if (image.case_sensitive) {
    adopt_trie<case_sensitive::ExactKey>(processor, file, image, source);
  } else {
    adopt_trie<case_insensitive::FoldedKey>(processor, file, image, source);
  }
}

// A sink into a bytes object of the right size.
class BytesSink final : public engine::ByteSink {
 public:
  explicit BytesSink(char* into) : into_(into) {}
  void write(const void* data, size_t size) override {
    std::memcpy(into_ + written_, data, size);
    written_ += size;
  }

 private:
  char* into_;
  size_t written_ = 0;
};

// Counts the bytes, to size the bytes object.
class CountingSink final : public engine::ByteSink {
 public:
  void write(const void*, size_t size) override { written += size; }
  size_t written = 0;
};

}  // namespace

void save_processor(PyKeywordProcessor& processor, binding::Borrow& borrow,
                    const binding::FsPath& target) {
  processor.link_all(borrow);
  ReplacingFile out(target.name(), target.path.get());
  write_saved(processor, out,
              [&](const saved::Header& header) { out.write_at(0, &header, sizeof header); });
  out.commit();
}

std::unique_ptr<PyKeywordProcessor> load_processor(const binding::FsPath& source, bool map) {
  const std::shared_ptr<FileBytes> file = [&] {
    const InputFile input(source.name(), source.path.get());
    if (!input.regular()) raise_invalid(source.path.get(), "not a regular file");
    // The header first: a file that is no saved processor, or not the size
    // it says, is refused before the rest is read or mapped.
    std::byte head[engine::kSavedHeadBytes];
    const size_t got = input.read_at(0, head, sizeof head);
    if (const std::string why = engine::check_saved_head(std::span(head, got), input.size());
        !why.empty()) {
      raise_invalid(source.path.get(), why);
    }
    return FileBytes::of(input, map);
  }();
  // The case mode is the file's: read from its header once it is known good.
  engine::SavedImage image;
  std::string why;
  binding::without_interpreter_lock([&](binding::Checkpoint& checkpoint) {
    why = engine::read_saved(file->bytes(), image);
    checkpoint();
  });
  if (!why.empty()) raise_invalid(source.path.get(), why);
  auto processor = std::make_unique<PyKeywordProcessor>(image.case_sensitive);
  if (image.case_sensitive) {
    adopt_trie<case_sensitive::ExactKey>(*processor, file, image, source.path.get(), true);
  } else {
    adopt_trie<case_insensitive::FoldedKey>(*processor, file, image, source.path.get(), true);
  }
  return processor;
}

OwnedRef saved_bytes(const PyKeywordProcessor& processor, binding::Borrow& borrow) {
  if (processor.matcher().holds_recent()) return OwnedRef();
  processor.link(borrow);
  CountingSink counting;
  write_saved(processor, counting, [](const saved::Header&) {});
  OwnedRef bytes =
      check(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(counting.written)));
  char* into = PyBytes_AsString(bytes.get());
  BytesSink sink(into);
  write_saved(processor, sink,
              [&](const saved::Header& header) { std::memcpy(into, &header, sizeof header); });
  return bytes;
}

void adopt_saved_bytes(PyKeywordProcessor& processor, PyObject* bytes) {
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(bytes, &data, &size) != 0) throw binding::PythonError{};
  const std::shared_ptr<FileBytes> file = FileBytes::copy_of(
      std::span(reinterpret_cast<const std::byte*>(data), static_cast<size_t>(size)));
  adopt(processor, file, nullptr);
}

}  // namespace libloom
