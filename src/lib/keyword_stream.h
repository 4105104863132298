// A KeywordStream is the state behind one Python stream object, which
// processor.stream() makes: the occurrences of a text that arrives in
// chunks, each handed out as soon as no later chunk can change it, with
// positions counted from the start of the whole text.
//
//   stream = processor.stream(spans="chars")   # or "bytes"
//   for chunk in chunks: found += stream.feed(chunk)   # str, or bytes of UTF-8
//   found += stream.close()
//
// What they give together is what extract_keywords_with_span gives for the
// whole text, wherever the chunks are cut: every occurrence, nested and
// overlapping ones included, by start and then end. The stream holds back
// the text from the first place that a later chunk could still make part of
// an occurrence or move a word boundary near (Matcher::
// for_each_settled_match), and a bytes stream an unfinished character's
// bytes too; it copies what it holds, keeping no view of a chunk. Each feed
// searches what is held together with the new chunk: its cost is in
// proportion to both (a text that never settles a boundary is held whole).
//
// Each call borrows the processor as a search does, and keywords added to
// it between calls count from the next call on, in the text still held too.
// The stream's own borrow (the binding's) is the exclusive one: a second
// call while one runs, from another thread or from a signal handler,
// raises RuntimeError rather than waiting. Needs the interpreter lock.
#ifndef LIBLOOM_LIB_KEYWORD_STREAM_H_
#define LIBLOOM_LIB_KEYWORD_STREAM_H_

#include <Python.h>

#include <cstddef>
#include <optional>
#include <string>

#include "lib/binding/converters.h"
#include "lib/binding/python_class.h"
#include "lib/binding/ref.h"

namespace libloom {

class KeywordStream {
 public:
  static constexpr char kPythonName[] = "KeywordStream";

  // How a stream counts positions: in characters (code points, as str
  // indices), or in bytes of UTF-8, whatever its chunks are.
  enum class Spans { kCharacters, kBytes };

  KeywordStream(binding::OwnedRef processor, Spans spans)
      : processor_(std::move(processor)), spans_(spans) {}
  KeywordStream(const KeywordStream&) = delete;
  KeywordStream& operator=(const KeywordStream&) = delete;

  // The list of (clean name, start, end) of the occurrences that `chunk`
  // settles. A chunk is a str or a C-contiguous buffer of bytes, the first
  // deciding which for the stream: the other kind raises TypeError, bytes
  // that are not UTF-8 ValueError naming their offset in the stream, a
  // closed stream ValueError. Whatever it raises leaves the stream as it was.
  binding::OwnedRef feed(PyObject* chunk);

  // The list of the occurrences still held back, and the stream is closed.
  // ValueError if it is closed already, or if its bytes end inside a
  // character (naming the offset; the stream stays open).
  binding::OwnedRef close();

  // The bytes of text held back (of UTF-8, an unfinished character's
  // included).
  size_t held() const { return held_.size() + unfinished_.size(); }

 private:
  enum class ChunkKind { kNone, kStr, kBytes };

  // Appends the chunk's whole characters to held_ and keeps the bytes of
  // an unfinished last one in unfinished_; returns whether what it added
  // is ASCII. Raises as feed() says, leaving both as they were.
  bool append(PyObject* chunk, ChunkKind kind);

  // The occurrences that search(matcher, text, keep, checkpoint) finds in
  // held_, whose text is ASCII if `ascii`, as the list feed() and close()
  // return; `settled` is set to where the held text starts from then on
  // (what the search returns), in bytes of held_.
  template <class Search>
  binding::OwnedRef search_held(bool ascii, size_t& settled, Search&& search);

  [[noreturn]] static void raise_closed(const char* member);

  binding::OwnedRef processor_;  // the PyKeywordProcessor
  const Spans spans_;
  ChunkKind kind_ = ChunkKind::kNone;
  bool closed_ = false;
  // The text from held_bytes_ (held_characters_) on, whole characters of
  // UTF-8; held_ascii_: all of it is known to be ASCII.
  std::string held_;
  bool held_ascii_ = true;
  size_t held_bytes_ = 0;
  size_t held_characters_ = 0;
  std::string unfinished_;  // at most 3 bytes: a character that more bytes finish
};

// The parameters of processor.stream() and its body: a new stream of the
// processor object `processor`, counting spans as `spans` says ("chars"
// or "bytes"; any other value ValueError).
inline constexpr binding::Parameters<binding::KeywordOnly<binding::OptionalStr>> kStream{
    "PyKeywordProcessor.stream()", {"spans"}};
binding::OwnedRef make_stream(PyObject* processor, const std::optional<binding::Utf8Str>& spans);

// Makes the type for the module object `module` (see module_state.h),
// which Python code cannot instantiate or pickle; returns a new reference.
PyTypeObject* make_keyword_stream_type(PyObject* module);

}  // namespace libloom

#endif  // LIBLOOM_LIB_KEYWORD_STREAM_H_
