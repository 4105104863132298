#include "normalized/normalized_key.h"

#include <cstring>
#include <memory>

#include "case_insensitive/case_folding.h"
#include "engine/per_thread.h"
#include "engine/utf8.h"

namespace libloom::normalized {
namespace {

// Replaces *out with the full case folding of text, code point by code
// point; a byte that starts no well-formed sequence is copied as it is (it
// stays malformed whatever its new neighbours: they begin with a lead byte).
void fold_text(std::string_view text, std::string* out) {
  out->clear();
  for (size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      out->push_back(static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte));
      ++pos;
      continue;
    }
    const utf8::Decoded decoded = utf8::decode(text, pos);
    if (decoded.length == 1) {
      out->push_back(text[pos]);
      ++pos;
      continue;
    }
    char32_t folded[3];
    const size_t count = case_insensitive::full_case_fold(decoded.code_point, folded);
    for (size_t i = 0; i < count; ++i) {
      char bytes[4];
      out->append(bytes, utf8::encode(folded[i], bytes));
    }
    pos += decoded.length;
  }
}

// The thread's buffers: two keys (equal() holds both) and the stage
// between the steps of a caseless key. Strings, so that they grow to the
// longest key seen and then stay.
struct Scratch {
  std::string keys[2];
  std::string between;
};

Scratch& scratch() {
  static engine::PerThread<Scratch> buffers;
  return buffers.get();
}

void write_key(std::string_view segment, unicode::Form form, bool caseless, std::string* out,
               std::string* between) {
  if (!caseless) {
    unicode::decompose_text(segment, form, out);
    return;
  }
  unicode::to_nfd(segment, out);
  fold_text(*out, between);
  if (form == unicode::Form::kCanonical) {
    unicode::to_nfd(*between, out);
    return;
  }
  unicode::to_nfkd(*between, out);
  fold_text(*out, between);
  unicode::to_nfkd(*between, out);
}

}  // namespace

void write_key(std::string_view segment, unicode::Form form, bool caseless, std::string* out) {
  write_key(segment, form, caseless, out, &scratch().between);
}

namespace {

// The key of a segment in one pass, for the hash: each code point mapped on
// its own through every step of the key (decompose, fold, decompose ...),
// the marks of each run between starters put in canonical order once, at
// the end. That is the key whenever the only reordering that matters is
// the last one: decomposing commutes with canonical reordering (both keep
// canonical equivalence), and so does folding as long as it changes no
// mark. A mark that folding changes (U+0345, which folds to a starter), or
// a run of more marks than the buffer holds, sends the segment back to
// write_key (stream() returns false).
template <unicode::Form kForm, bool kCaseless, class Sink>
class KeyStream {
 public:
  explicit KeyStream(Sink& sink) : sink_(sink) {}

  bool stream(std::string_view segment) {
    for (size_t pos = 0; pos < segment.size();) {
      const auto byte = static_cast<unsigned char>(segment[pos]);
      if (byte < 0x80) {
        flush();
        sink_(kCaseless && byte >= 'A' && byte <= 'Z' ? byte + 32u : byte);
        ++pos;
        continue;
      }
      const utf8::Decoded decoded = utf8::decode(segment, pos);
      pos += decoded.length;
      if (decoded.length == 1) {  // a malformed byte: a starter, kept as it is
        flush();
        sink_(decoded.code_point);
        continue;
      }
      if (!map(decoded.code_point)) return false;
    }
    flush();
    return true;
  }

 private:
  struct Mark {
    char32_t code_point;
    uint8_t combining_class;
  };
  static constexpr size_t kRun = 32;

  // Every step of the key after the first decomposition, for one code point.
  bool map(char32_t c) {
    char32_t first[unicode::kMaxDecompositionLength];
    const size_t count = unicode::decompose(c, unicode::Form::kCanonical, first);
    for (size_t i = 0; i < count; ++i) {
      if constexpr (!kCaseless) {
        if constexpr (kForm == unicode::Form::kCanonical) {
          if (!add(first[i])) return false;
        } else {
          char32_t parts[unicode::kMaxDecompositionLength];
          const size_t n = unicode::decompose(first[i], kForm, parts);
          for (size_t k = 0; k < n; ++k)
            if (!add(parts[k])) return false;
        }
      } else {
        if (!fold_then(first[i], [&](char32_t folded) { return decompose_rest(folded); }))
          return false;
      }
    }
    return true;
  }

  // After the fold of a caseless key: decompose in the form, and for the
  // compatibility form fold and decompose once more.
  bool decompose_rest(char32_t c) {
    char32_t parts[unicode::kMaxDecompositionLength];
    const size_t n = unicode::decompose(c, kForm, parts);
    for (size_t k = 0; k < n; ++k) {
      if constexpr (kForm == unicode::Form::kCanonical) {
        if (!add(parts[k])) return false;
      } else {
        if (!fold_then(parts[k], [&](char32_t folded) {
              char32_t last[unicode::kMaxDecompositionLength];
              const size_t m = unicode::decompose(folded, kForm, last);
              for (size_t j = 0; j < m; ++j)
                if (!add(last[j])) return false;
              return true;
            })) {
          return false;
        }
      }
    }
    return true;
  }

  // Calls then(c) for each code point of c's folding; false if c is a mark
  // that folding changes.
  template <class Then>
  static bool fold_then(char32_t c, Then&& then) {
    char32_t folded[3];
    const size_t n = case_insensitive::full_case_fold(c, folded);
    if ((n != 1 || folded[0] != c) && unicode::combining_class(c) != 0) return false;
    for (size_t i = 0; i < n; ++i)
      if (!then(folded[i])) return false;
    return true;
  }

  // One code point of the key, before the final reordering.
  bool add(char32_t c) {
    const uint8_t combining = c < 0x300 ? 0 : unicode::combining_class(c);
    if (combining == 0) {
      flush();
      sink_(c);
      return true;
    }
    if (marks_ == kRun) return false;
    if (marks_ != 0 && run_[marks_ - 1].combining_class > combining) ordered_ = false;
    run_[marks_++] = Mark{c, combining};
    return true;
  }

  // Writes the run of marks in canonical order (a stable insertion sort).
  void flush() {
    if (marks_ == 0) return;
    if (!ordered_) {
      for (size_t at = 1; at < marks_; ++at) {
        const Mark mark = run_[at];
        size_t hole = at;
        for (; hole != 0 && run_[hole - 1].combining_class > mark.combining_class; --hole)
          run_[hole] = run_[hole - 1];
        run_[hole] = mark;
      }
      ordered_ = true;
    }
    for (size_t i = 0; i < marks_; ++i) sink_(run_[i].code_point);
    marks_ = 0;
  }

  Sink& sink_;
  Mark run_[kRun];
  size_t marks_ = 0;
  bool ordered_ = true;
};

// Writes the UTF-8 bytes of key code points into a buffer on the stack
// (hashed whole afterwards, a word at a time); the code point utf8::decode
// gives a malformed byte stands for that byte, as write_key keeps it. A key
// that outgrows the buffer marks it full, and goes to write_key instead.
struct BufferSink {
  static constexpr size_t kCapacity = 256;
  char bytes[kCapacity];
  size_t size = 0;
  bool full = false;

  void operator()(char32_t c) {
    if (kCapacity - size < 4) {
      full = true;
      return;
    }
    if (c < 0x80) {
      bytes[size++] = static_cast<char>(c);
    } else if (c - utf8::invalid_byte_code_point(0x80) < 0x80) {
      bytes[size++] = static_cast<char>(c - utf8::invalid_byte_code_point(0));
    } else {
      size += utf8::encode(c, bytes + size);
    }
  }
};

template <unicode::Form kForm, bool kCaseless>
bool stream_hash(std::string_view segment, engine::SegmentHash& hash) {
  BufferSink sink;
  if (!KeyStream<kForm, kCaseless, BufferSink>(sink).stream(segment) || sink.full) return false;
  hash = engine::hash_bytes(sink.bytes, sink.size);
  return true;
}

// The hashes of the segments a thread keyed last, by their bytes: text
// repeats its words (a few hundred make half of any text), and a word seen
// again costs a hash of its bytes, as ExactKey's, and a comparison, not
// its normalizing. Direct-mapped, 2048 entries (96 KiB: beyond the
// first-level cache, yet on Zipfian text of 50,000 words it searched
// mixed-script text in 5% more time than FoldedKey, where 512 entries took
// 16% more); entries are only ever replaced whole, and each thread has its
// own, shared by the key kinds (the kind is part of what an entry
// matches).
class HashCache {
 public:
  static constexpr size_t kMaxBytes = 23;  // longer segments are not kept

  // One segment of at most kMaxBytes bytes and its key's hash, under its
  // key kind.
  struct Entry {
    uint8_t size;  // 0: empty
    uint8_t kind;
    char bytes[kMaxBytes];
    engine::SegmentHash hash;
  };
  // The entry where a segment whose bytes hash to raw_hash is kept.
  Entry& entry_for(uint64_t raw_hash) { return entries_[(raw_hash >> 32) % kEntries]; }
  static bool holds(const Entry& entry, std::string_view segment, uint8_t kind) {
    return entry.size == segment.size() && entry.kind == kind &&
           engine::equal_bytes(entry.bytes, segment.data(), segment.size());
  }

 private:
  static constexpr size_t kEntries = 2048;  // 96 KiB
  Entry entries_[kEntries];
};

// The thread's cache, made when the thread first keys a segment this way:
// a thread that never matches up to normalization has none.
HashCache& hash_cache() {
  static engine::PerThread<HashCache> cache;  // value-initialized: all empty
  return cache.get();
}

engine::SegmentHash hash_uncached(std::string_view segment, unicode::Form form, bool caseless) {
  using unicode::Form;
  engine::SegmentHash hash;
  const bool streamed =
      form == Form::kCanonical
          ? (caseless ? stream_hash<Form::kCanonical, true>(segment, hash)
                      : stream_hash<Form::kCanonical, false>(segment, hash))
          : (caseless ? stream_hash<Form::kCompatibility, true>(segment, hash)
                      : stream_hash<Form::kCompatibility, false>(segment, hash));
  if (streamed) return hash;
  Scratch& buffers = scratch();
  std::string& key = buffers.keys[0];
  write_key(segment, form, caseless, &key, &buffers.between);
  return engine::hash_bytes(key.data(), key.size());
}

}  // namespace

namespace internal {

engine::SegmentHash hash_of_key(std::string_view segment, unicode::Form form, bool caseless) {
  if (segment.size() > HashCache::kMaxBytes) return hash_uncached(segment, form, caseless);
  const auto kind = static_cast<uint8_t>(static_cast<unsigned>(form) * 2 + caseless);
  HashCache& cache = hash_cache();
  HashCache::Entry& entry =
      cache.entry_for(engine::hash_bytes(segment.data(), segment.size()).value);
  if (HashCache::holds(entry, segment, kind)) return entry.hash;
  // The entry's bytes and hash come from one copy of the segment: a text
  // that another thread writes meanwhile (a bytes-like object) could
  // otherwise leave an entry whose hash is not its bytes', which would
  // outlast this search and mislead the thread's later ones.
  char bytes[HashCache::kMaxBytes];
  std::memcpy(bytes, segment.data(), segment.size());
  const std::string_view copy(bytes, segment.size());
  const engine::SegmentHash hash = hash_uncached(copy, form, caseless);
  entry.size = static_cast<uint8_t>(copy.size());
  entry.kind = kind;
  std::memcpy(entry.bytes, copy.data(), copy.size());
  entry.hash = hash;
  return hash;
}

bool keys_equal(std::string_view a, std::string_view b, unicode::Form form, bool caseless) {
  Scratch& buffers = scratch();
  write_key(a, form, caseless, &buffers.keys[0], &buffers.between);
  write_key(b, form, caseless, &buffers.keys[1], &buffers.between);
  return buffers.keys[0] == buffers.keys[1];
}

unsigned lead_of_key(std::string_view key, unicode::Form form, bool caseless) {
  Scratch& buffers = scratch();
  std::string& normalized = buffers.keys[0];
  write_key(key, form, caseless, &normalized, &buffers.between);
  const auto first = static_cast<unsigned char>(normalized[0]);
  return first < 0x80 ? first : 0x80;
}

}  // namespace internal
}  // namespace libloom::normalized
