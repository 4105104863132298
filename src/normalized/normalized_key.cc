#include "normalized/normalized_key.h"

#include "case_insensitive/case_folding.h"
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
  thread_local Scratch buffers;
  return buffers;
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

namespace internal {

engine::SegmentHash hash_of_key(std::string_view segment, unicode::Form form, bool caseless) {
  Scratch& buffers = scratch();
  std::string& key = buffers.keys[0];
  write_key(segment, form, caseless, &key, &buffers.between);
  return engine::hash_bytes(key.data(), key.size());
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
