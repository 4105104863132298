#include "lib/column_search.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "engine/checkpointed_wait.h"
#include "engine/utf8.h"
#include "lib/arrow_output.h"
#include "lib/binding/messages.h"
#include "lib/binding/python_error.h"
#include "lib/binding/signals.h"
#include "lib/binding/unlocked.h"
#include "lib/text_output.h"

namespace libloom {
namespace {

using arrow::ResultChunk;
using arrow::ResultColumn;
using arrow::StringChunk;
using binding::Checkpoint;
using Selection = PyKeywordProcessor::Selection;

// A thread gets a range of rows only if there is at least this much text for
// each: starting and joining one costs some tens of microseconds.
constexpr uint64_t kBytesPerThread = uint64_t{256} << 10;

// How much text the calling thread searches between two checkpoints when
// rows are short (the engine itself checks only within long texts).
constexpr size_t kCheckpointEvery = size_t{64} << 10;

constexpr int64_t kNoRow = std::numeric_limits<int64_t>::max();

// What the threads of one call share: whether to stop, and the first row
// that fails the call (rows after it need not be searched): one that is not
// UTF-8, or one whose producer has changed the array since it was imported.
struct Control {
  std::atomic<bool> stop{false};
  std::atomic<int64_t> first_bad_row{kNoRow};
  std::atomic<int64_t> first_changed_row{kNoRow};

  bool past_end(int64_t row) const {
    return stop.load(std::memory_order_relaxed) ||
           row > first_bad_row.load(std::memory_order_relaxed) ||
           row > first_changed_row.load(std::memory_order_relaxed);
  }
  bool failed() const {
    return first_bad_row.load() != kNoRow || first_changed_row.load() != kNoRow;
  }
  static void note(std::atomic<int64_t>& first, int64_t row) {
    int64_t seen = first.load(std::memory_order_relaxed);
    while (row < seen && !first.compare_exchange_weak(seen, row, std::memory_order_relaxed)) {
    }
  }
};

// Thrown by a worker's checkpoint once the call stops.
struct Stopped {};

// A row's text, read once, so that the UTF-8 check and the search see the
// same bytes.
struct RowText {
  std::string_view text;
  bool ascii;
};

// Row i of the chunk, or nothing, noting the row in `control`, if the
// producer has changed the array since it was imported or the row is not
// valid UTF-8.
std::optional<RowText> read_row(const StringChunk& chunk, int64_t i, Control& control) {
  const std::optional<std::string_view> row = chunk.text(i);
  if (!row) {
    Control::note(control.first_changed_row, chunk.first_row() + i);
    return std::nullopt;
  }
  const std::string_view text = *row;
  const utf8::Kind kind = utf8::check(text);
  if (kind == utf8::Kind::kInvalid) {
    Control::note(control.first_bad_row, chunk.first_row() + i);
    return std::nullopt;
  }
  return RowText{text, kind == utf8::Kind::kAscii};
}

// Searches rows [begin, end) of a chunk into `output`, a sink of
// arrow_output.h, calling check() every kCheckpointEvery of text.
template <Selection selection, OutputKind kind, class Check>
void search_rows(const PyKeywordProcessor& processor, const StringChunk& chunk, int64_t begin,
                 int64_t end, ArrowOutput<kind>& output, Control& control, Check&& check) {
  Matcher::Scanner scanner(processor.matcher());
  const size_t rows = static_cast<size_t>(end - begin);
  // The range's share of the chunk's text, for the sinks that can guess
  // their size from it.
  const size_t text_bytes =
      chunk.length() == 0 ? 0
                          : static_cast<size_t>(chunk.text_bytes() /
                                                static_cast<uint64_t>(chunk.length()) * rows);
  output.begin(rows, text_bytes);
  size_t unchecked = 0;
  for (int64_t i = begin; i < end; ++i) {
    if (control.past_end(chunk.first_row() + i)) return;
    if (!chunk.is_null(i)) {
      const std::optional<RowText> row = read_row(chunk, i, control);
      if (!row) return;
      write_output<selection, kind>(processor, scanner, row->text, row->ascii, output, check);
      unchecked += row->text.size();
      if (unchecked >= kCheckpointEvery) {
        check();
        unchecked = 0;
      }
    }
    output.end_row();
  }
}

// The validity bitmap of the result chunk (null when no row is null).
arrow::Buffer validity_of(const StringChunk& chunk, int64_t& null_count) {
  null_count = 0;
  arrow::Buffer bitmap;
  uint8_t* bits = nullptr;
  for (int64_t i = 0; i < chunk.length(); ++i) {
    if (!chunk.is_null(i)) continue;
    if (bits == nullptr) {
      const size_t bytes = static_cast<size_t>((chunk.length() + 7) / 8);
      bitmap = arrow::Buffer::allocate(bytes);
      bits = static_cast<uint8_t*>(bitmap.get());
      std::memset(bits, 0xFF, bytes);
    }
    bits[i >> 3] &= static_cast<uint8_t>(~(1u << (i & 7)));
    ++null_count;
  }
  return bitmap;
}

// `count` int32 offsets rewritten as int64, for a column whose other chunks
// need the large types.
arrow::Buffer widened(arrow::Buffer buffer, size_t count) {
  arrow::Buffer wide = arrow::Buffer::allocate(count * 8);
  const auto* narrow = static_cast<const int32_t*>(buffer.get());
  auto* out = static_cast<int64_t*>(wide.get());
  for (size_t i = 0; i < count; ++i) out[i] = narrow[i];
  return wide;
}

// The threads of one chunk beyond the calling one. Its destructor stops and
// joins them, however the call ends.
//
// A signal handler that the calling thread runs at a checkpoint may fork:
// the child has the calling thread alone, and copies of the workers' state
// as it was at that instant (their mutex perhaps held, their counts and
// pieces half-updated). There the workers are lost: nothing waits for them,
// joins them or takes their mutex, and their ranges are searched again.
class Workers {
 public:
  explicit Workers(Control& control) : control_(control), pid_(getpid()) {}
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  // Threads still running when the calling thread leaves (an exception)
  // are told to stop.
  ~Workers() {
    if (lost()) {
      // Their handles name threads this process does not have: joining one
      // would wait for ever, destroying one joinable ends the process.
      static_cast<void>(threads_.release());
      return;
    }
    {
      const std::lock_guard lock(mutex_);
      if (running_ > 0) control_.stop.store(true, std::memory_order_relaxed);
    }
    for (std::thread& thread : *threads_) thread.join();
  }

  // Whether this process is a child of a fork made since the workers
  // started, which does not have them.
  bool lost() const { return getpid() != pid_; }

  // Starts work() on a thread of its own; false if none could be made.
  template <class Work>
  bool start(Work work) {
    {
      const std::lock_guard lock(mutex_);
      ++running_;
    }
    try {
      threads_->emplace_back([this, work] {
        try {
          work();
        } catch (const Stopped&) {
        } catch (...) {
          const std::lock_guard lock(mutex_);
          if (!failure_) failure_ = std::current_exception();
          control_.stop.store(true, std::memory_order_relaxed);
        }
        const std::lock_guard lock(mutex_);
        --running_;
        done_.notify_all();
      });
      return true;
    } catch (const std::system_error&) {
      const std::lock_guard lock(mutex_);
      --running_;
      return false;
    }
  }

  // Waits for every thread to finish, calling checkpoint() every so often;
  // then rethrows what a thread failed with. Returns false, waiting for
  // nothing, once the workers are lost().
  [[nodiscard]] bool wait(const Checkpoint& checkpoint) {
    if (lost()) return false;
    std::unique_lock lock(mutex_);
    // A checkpoint's handler may fork: the child gives up before it takes
    // the mutex, which a lost worker may hold.
    if (!engine::wait_with_checkpoints(
            lock, done_, binding::kSignalCheckInterval, [&] { return running_ == 0; },
            [&] {
              checkpoint();
              return !lost();
            })) {
      return false;
    }
    if (failure_) std::rethrow_exception(failure_);
    return true;
  }

 private:
  Control& control_;
  const pid_t pid_;
  std::unique_ptr<std::vector<std::thread>> threads_ = std::make_unique<std::vector<std::thread>>();
  std::mutex mutex_;
  std::condition_variable done_;
  size_t running_ = 0;
  std::exception_ptr failure_;
};

// Searches one chunk on up to `threads` threads into one result chunk.
template <Selection selection, OutputKind kind>
ResultChunk search_chunk(const PyKeywordProcessor& processor, const StringChunk& chunk,
                         size_t threads, Control& control, const Checkpoint& checkpoint) {
  using Output = ArrowOutput<kind>;
  const int64_t rows = chunk.length();
  const uint64_t most = std::max<uint64_t>(1, chunk.text_bytes() / kBytesPerThread);
  const size_t ranges = static_cast<size_t>(
      std::min<uint64_t>({threads, most, static_cast<uint64_t>(std::max<int64_t>(rows, 1))}));
  std::vector<Output> pieces;
  pieces.reserve(ranges);
  for (size_t k = 0; k < ranges; ++k) pieces.emplace_back(processor.store());
  const auto range_begin = [&](size_t k) {
    return static_cast<int64_t>(static_cast<__int128>(rows) * static_cast<__int128>(k) /
                                static_cast<__int128>(ranges));
  };
  const auto search_range = [&](size_t k, auto&& check) {
    search_rows<selection>(processor, chunk, range_begin(k), range_begin(k + 1), pieces[k],
                           control, check);
  };
  // In a child of a fork that lost the workers (see Workers), this thread
  // searches every range again, into pieces of its own: what the workers
  // left is let go unfreed, since they may have been changing it. A worker
  // that failed before the fork may have stopped this thread's ranges too,
  // and its exception is out of reach: here the search carries on instead.
  const auto search_again = [&](const std::vector<size_t>& lost) {
    control.stop.store(false);
    for (const size_t k : lost) static_cast<void>(new Output(std::move(pieces[k])));
    for (size_t k = 0; k < ranges; ++k) {
      pieces[k] = Output(processor.store());
      search_range(k, checkpoint);
    }
  };
  {
    Workers workers(control);
    std::vector<size_t> started, leftover;
    for (size_t k = 1; k < ranges; ++k) {
      const bool began = workers.start([&, k] {
        search_range(k, [&] {
          if (control.stop.load(std::memory_order_relaxed)) throw Stopped{};
        });
      });
      (began ? started : leftover).push_back(k);
    }
    search_range(0, checkpoint);
    for (const size_t k : leftover) search_range(k, checkpoint);
    if (!workers.wait(checkpoint)) search_again(started);
  }
  if (control.failed()) return {};
  for (size_t k = 1; k < ranges; ++k) pieces[0].join(pieces[k]);
  ResultChunk result;
  result.length = rows;
  result.validity = validity_of(chunk, result.null_count);
  pieces[0].release_into(result);
  return result;
}

// Picks the offset widths of the whole column (every chunk has the same
// type), and widens the chunks that fit in 32 bits if another does not.
void settle_offset_widths(ResultColumn& column) {
  const bool lists = column.kind != OutputKind::kReplacedText;
  for (const ResultChunk& chunk : column.chunks) {
    if (lists) {
      column.large_lists = column.large_lists || chunk.wide_offsets;
      column.large_strings = column.large_strings || chunk.wide_name_offsets;
    } else {
      column.large_strings = column.large_strings || chunk.wide_offsets;
    }
  }
  for (ResultChunk& chunk : column.chunks) {
    const size_t rows = static_cast<size_t>(chunk.length) + 1;
    const bool large_rows = lists ? column.large_lists : column.large_strings;
    if (large_rows && !chunk.wide_offsets) chunk.offsets = widened(std::move(chunk.offsets), rows);
    if (lists && column.large_strings && !chunk.wide_name_offsets) {
      chunk.name_offsets =
          widened(std::move(chunk.name_offsets), static_cast<size_t>(chunk.matches) + 1);
    }
    chunk.wide_offsets = large_rows;
    chunk.wide_name_offsets = lists && column.large_strings;
  }
}

}  // namespace

template <Selection selection, OutputKind kind>
std::shared_ptr<ResultColumn> search_column(const PyKeywordProcessor& processor,
                                            binding::Borrow& borrow,
                                            const arrow::StringColumn& column, size_t threads) {
  auto result = std::make_shared<ResultColumn>(kind);
  result->length = column.length();
  result->chunks.reserve(column.chunks().size());
  Control control;
  processor.link(borrow);
  binding::without_interpreter_lock(borrow, [&](Checkpoint& checkpoint) {
    for (const StringChunk& chunk : column.chunks()) {
      result->chunks.push_back(
          search_chunk<selection, kind>(processor, chunk, threads, control, checkpoint));
      if (control.failed()) return;
    }
    settle_offset_widths(*result);
  });
  const int64_t bad = control.first_bad_row.load(), changed = control.first_changed_row.load();
  if (changed < bad) {
    binding::raise(PyExc_ValueError,
                   binding::concat({"row ", std::to_string(changed),
                                    ": the Arrow array changed while it was searched (its offsets "
                                    "now point outside its buffers)"}));
  }
  if (bad != kNoRow) {
    binding::raise(PyExc_ValueError,
                   binding::concat({"row ", std::to_string(bad), " is not valid UTF-8"}));
  }
  return result;
}

#define LIBLOOM_SEARCH_COLUMN(selection, kind)                                              \
  template std::shared_ptr<ResultColumn> search_column<selection, kind>(                     \
      const PyKeywordProcessor& processor, binding::Borrow& borrow,                          \
      const arrow::StringColumn& column, size_t threads);
LIBLOOM_SEARCH_COLUMN(Selection::kEvery, OutputKind::kNames)
LIBLOOM_SEARCH_COLUMN(Selection::kEvery, OutputKind::kSpans)
LIBLOOM_SEARCH_COLUMN(Selection::kLongest, OutputKind::kNames)
LIBLOOM_SEARCH_COLUMN(Selection::kLongest, OutputKind::kSpans)
LIBLOOM_SEARCH_COLUMN(Selection::kLongest, OutputKind::kReplacedText)
#undef LIBLOOM_SEARCH_COLUMN

}  // namespace libloom
