/*
 * Finds keyword occurrences in text that arrives in pieces, and exposes this to Python as a type.
 * A chunk goes through feed() to append(), which adds its whole characters to the held text;
 * search_held() then runs the matcher over that text and shifts the positions by what earlier
 * calls settled. The settled prefix is then dropped, so the held text and the two running offsets
 * have to move together. close() runs the same search without holding anything back. The tables at
 * the end bind these methods to Python, and make_stream() creates the instances.
 */
#include "lib/keyword_stream.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/quoted.h"
#include "engine/utf8.h"
#include "lib/binding/buffer.h"
#include "lib/binding/messages.h"
#include "lib/binding/python_error.h"
#include "lib/binding/results.h"
#include "lib/char_positions.h"
#include "lib/module_state.h"
#include "lib/py_keyword_processor.h"
#include "lib/python_output.h"
#include "lib/search_phase.h"

namespace libloom {
namespace {

using binding::Access;
using binding::AnyObject;
using binding::as_method;
using binding::OwnedRef;
using binding::Parameters;
using binding::raise;
using Class = binding::PythonClass<KeywordStream>;
using ProcessorClass = binding::PythonClass<PyKeywordProcessor>;

constexpr char kFeed[] = "KeywordStream.feed(): ";
constexpr char kClose[] = "KeywordStream.close(): ";

// Past this, a held text's memory is given back once it holds far less.
constexpr size_t kKeptCapacity = size_t{64} << 10;

}  // namespace

void KeywordStream::raise_closed(const char* member) {
  raise(PyExc_ValueError, binding::concat({member, "the stream is closed"}));
}

// Only the bytes branch touches unfinished_. As a stream takes one kind of chunk, unfinished_
// stays empty in a str stream.
bool KeywordStream::append(PyObject* chunk, ChunkKind kind) {
  if (kind == ChunkKind::kStr) {
    const binding::Utf8Str text = binding::to_str(chunk, "chunk");
    held_.append(text.utf8());
    return text.is_ascii();
  }
  // Copied at once: the stream keeps no view of a chunk, whose exporter may
  // change or release it after the call.
  const binding::Buffer buffer = binding::Buffer::of(chunk, "chunk");
  // The carried bytes go in front of the new ones, so a character cut between chunks is checked as
  // a whole. After b"caf\xC3", held_ gains "caf" and unfinished_ is C3; a next chunk b"\xA9" makes
  // `added` C3 A9, one valid character.
  const size_t before = held_.size();
  held_.append(unfinished_);
  held_.append(buffer.bytes());
  const std::string_view added = std::string_view(held_).substr(before);
  const utf8::Checked checked = utf8::check_prefix(added, 0, added.size());
  const size_t valid = checked.end;
  if (!checked.valid) {
    const std::string_view rest = added.substr(valid);
    if (!utf8::is_incomplete_character(rest)) {
      // The offset counts from the start of the stream, carried bytes included: with 10 bytes
      // settled, 3 held and the fault at index 2 of `added`, it is 15.
      const size_t offset = held_bytes_ + before + valid;
      held_.resize(before);
      raise(PyExc_ValueError,
            binding::concat({kFeed, "the stream is not valid UTF-8: a malformed sequence at byte offset ",
                                     std::to_string(offset)}));
    }
    // `rest` is a view into held_, so it is copied out before held_ is cut.
    unfinished_.assign(rest);
    held_.resize(before + valid);
  } else {
    unfinished_.clear();
  }
  return checked.ascii;
}

// Reads held_ without changing it: dropping the settled prefix is left to the caller, which gets
// its length in bytes through `settled`, even when spans count characters.
template <class Search>
OwnedRef KeywordStream::search_held(bool ascii, size_t& settled, Search&& search) {
  ProcessorClass::Instance& owner = ProcessorClass::instance_of(processor_.get());
  binding::Borrow borrow(owner.borrows, Access::kShared);
  const PyKeywordProcessor& processor = *owner.state;
  PythonOutput<OutputKind::kSpans> output;
  size_t settled_characters = 0;
  run_search(processor, borrow, held_.size(), [&](binding::Checkpoint& checkpoint) {
    output.begin(1, held_.size());
    std::vector<KeywordMatch>& matches = output.matches();
    settled = search(
        processor.matcher(), std::string_view(held_),
        [&](const KeywordMatch& match) { matches.push_back(match); }, checkpoint);
    size_t base = held_bytes_;
    if (spans_ == Spans::kCharacters) {
      // In ASCII text byte offsets and character indices are equal, so both the conversion and the
      // count below are skipped.
      if (!ascii) to_character_positions(held_, matches, checkpoint);
      base = held_characters_;
      settled_characters =
          ascii ? settled : count_characters(std::string_view(held_).substr(0, settled));
    }
    // Matches are relative to held_ until here. In a held "né cat", "cat" is at bytes 4 to 7 and
    // characters 3 to 6; with 7 bytes or 6 characters settled before, it becomes 11 to 14 or 9 to
    // 12.
    for (KeywordMatch& match : matches) {
      match.start += base;
      match.end += base;
    }
  });
  OwnedRef result;
  try {
    result = output.result(processor.store(), 0, output.size());
  } catch (const binding::PythonError&) {
    output.give_up();
    throw;
  }
  // Advanced only once the list exists, so a failed call leaves the offset alone. It stays 0 when
  // spans count bytes.
  held_characters_ += spans_ == Spans::kCharacters ? settled_characters : 0;
  return result;
}

OwnedRef KeywordStream::feed(PyObject* chunk) {
  if (closed_) raise_closed(kFeed);
  const bool is_str = PyUnicode_Check(chunk);
  if (!is_str && !PyObject_CheckBuffer(chunk)) {
    raise(PyExc_TypeError,
          binding::concat({kFeed, "chunk must be a str or a bytes-like object, not '",
                           binding::type_name(chunk), "'"}));
  }
  const ChunkKind kind = is_str ? ChunkKind::kStr : ChunkKind::kBytes;
  if (kind_ != ChunkKind::kNone && kind != kind_) {
    raise(PyExc_TypeError,
          binding::concat({kFeed, "this stream takes ",
                           kind_ == ChunkKind::kStr ? "str chunks" : "bytes-like chunks",
                           " (as its first chunk was), not '", binding::type_name(chunk), "'"}));
  }
  // Taken before append() changes both. Text is only added at the end of held_, so its old length
  // is enough to undo that, while unfinished_ may be overwritten and needs a copy.
  const size_t held_before = held_.size();
  const std::string unfinished_before = unfinished_;
  // append() must stay the left operand: with held_ascii_ first, a false value would skip it and
  // lose the chunk.
  const bool ascii = append(chunk, kind) && held_ascii_;
  size_t settled = 0;
  OwnedRef result;
  try {
    result = search_held(ascii, settled, [](const Matcher& matcher, std::string_view text,
                                            auto&& keep, binding::Checkpoint& checkpoint) {
      return matcher.for_each_settled_match(text, keep, checkpoint);
    });
  } catch (...) {
    held_.resize(held_before);
    unfinished_ = unfinished_before;
    throw;
  }
  // The kind is fixed only after a successful search, so a first chunk that raises does not decide
  // it; an empty one that succeeds does.
  kind_ = kind;
  held_ascii_ = ascii;
  held_bytes_ += settled;
  // Keeps the first byte of held_ at stream offset held_bytes_, which was advanced just above.
  held_.erase(0, settled);
  // The remaining text is not checked again, so the flag can stay false for text that is now
  // ASCII. That costs a needless conversion, not a wrong position.
  if (held_.empty()) held_ascii_ = true;
  // With a capacity of 1 MiB, 100 KiB held gives memory back and 300 KiB does not; the factor
  // avoids reallocating on each feed.
  if (held_.capacity() > kKeptCapacity && held_.capacity() > 4 * held_.size()) held_.shrink_to_fit();
  return result;
}

OwnedRef KeywordStream::close() {
  if (closed_) raise_closed(kClose);
  // Tested before the search, so nothing has changed and another feed() can still complete the
  // character.
  if (!unfinished_.empty()) {
    raise(PyExc_ValueError,
          binding::concat({kClose, "the stream ends inside a UTF-8 sequence at byte offset ",
                           std::to_string(held_bytes_ + held_.size())}));
  }
  size_t settled = 0;
  OwnedRef result = search_held(held_ascii_, settled, [](const Matcher& matcher,
                                                         std::string_view text, auto&& keep,
                                                         binding::Checkpoint& checkpoint) {
    // No later chunk can come, so matches that touch the end of the text count too, and all of it
    // is settled.
    matcher.for_each_match(text, keep, checkpoint);
    return text.size();
  });
  // Set after the search, so a close() that raises there can be called again.
  closed_ = true;
  held_bytes_ += held_.size();
  // Assigning a new string lets go of the buffer, which clear() would keep.
  held_ = std::string();
  return result;
}

namespace {

OwnedRef feed(KeywordStream& stream, PyObject* chunk) { return stream.feed(chunk); }
OwnedRef close(KeywordStream& stream) { return stream.close(); }
OwnedRef held(const KeywordStream& stream) { return binding::make_int(stream.held()); }
OwnedRef repr(const KeywordStream&) { return binding::make_str("<KeywordStream()>"); }

constexpr Parameters<AnyObject> kFeedParameters{"KeywordStream.feed()", {"chunk"}};
constexpr Parameters<> kCloseParameters{"KeywordStream.close()", {}};

PyMethodDef methods[] = {
    {"feed", as_method(Class::method<kFeedParameters, Access::kExclusive, feed>),
     METH_VARARGS | METH_KEYWORDS, "feed($self, chunk)\n--\n\n"},
    {"close", as_method(Class::method<kCloseParameters, Access::kExclusive, close>),
     METH_VARARGS | METH_KEYWORDS, "close($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef properties[] = {
    {"held", Class::getter<held>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr char kDoc[] =
    "The occurrences of a text fed in chunks (PyKeywordProcessor.stream()): feed(chunk) "
    "returns those each chunk settles, close() the rest.";

PyType_Slot slots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(Class::repr<repr>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(Class::dealloc)},
    {Py_tp_methods, methods},
    {Py_tp_getset, properties},
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {0, nullptr},
};

// With instantiation from Python disallowed, make_stream() is where instances come from.
PyType_Spec type_spec = {
    "libloom.KeywordStream",
    static_cast<int>(sizeof(Class::Instance)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    slots,
};

}  // namespace

OwnedRef make_stream(PyObject* processor, const std::optional<binding::Utf8Str>& spans) {
  KeywordStream::Spans counted = KeywordStream::Spans::kCharacters;
  if (spans && spans->utf8() == "bytes") {
    counted = KeywordStream::Spans::kBytes;
  } else if (spans && spans->utf8() != "chars") {
    raise(PyExc_ValueError, binding::concat({"PyKeywordProcessor.stream(): spans must be "
                                             "\"chars\" or \"bytes\", not ",
                                             quoted(spans->utf8())}));
  }
  // The type is looked up through the processor's own type, so a stream belongs to the same module
  // object as its processor.
  PyTypeObject* type = module_state_of(Py_TYPE(processor)).keyword_stream;
  return Class::wrap(type,
                     std::make_unique<KeywordStream>(OwnedRef::borrow(processor), counted));
}

PyTypeObject* make_keyword_stream_type(PyObject* module) {
  return reinterpret_cast<PyTypeObject*>(
      binding::check(PyType_FromModuleAndSpec(module, &type_spec, nullptr)).release());
}

}  // namespace libloom
