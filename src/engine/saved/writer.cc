/*
 * Lays out every section from the sizes given up front, then streams bytes to the sink while
 * summing them and counting them in written_, which begin() pads against and finish() checks.
 */
#include "engine/saved/writer.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace libloom::engine::saved {

SectionWriter::SectionWriter(ByteSink& sink, uint32_t flags, const Sizes& sizes) : sink_(sink) {
  std::memcpy(header_.magic, kMagic, sizeof kMagic);
  header_.version = kVersion;
  header_.byte_order = kByteOrderMark;
  header_.flags = flags;
  header_.section_count = kSectionCount;
  uint64_t end = kHeadBytes;
  for (uint32_t i = 0; i < kSectionCount; ++i) {
    const uint64_t offset = section_start(end);
    sections_[i] = SectionEntry{i + 1, 0, offset, sizes[i]};
    end = offset + sizes[i];
  }
  header_.file_size = end;
  sink_.start(end);
  // Holds the header's place: counted in written_ but left out of the checksum, which the real
  // header will carry.
  const Header placeholder{};
  emit(&placeholder, sizeof placeholder, false);
  emit(sections_.data(), sizeof(SectionEntry) * kSectionCount, true);
}

void SectionWriter::begin(Section kind) {
  const SectionEntry& section = sections_[kind - 1];
  assert(written_ <= section.offset);
  static constexpr char kZeros[kSectionAlign] = {};
  // The gap's zeros are summed too, since the checksum covers every byte after the header.
  while (written_ < section.offset) {
    emit(kZeros, static_cast<size_t>(std::min<uint64_t>(section.offset - written_, sizeof kZeros)),
         true);
  }
}

void SectionWriter::write(const void* data, size_t size) {
  // An empty section may come with a null pointer, as from an empty vector's data().
  if (size != 0) emit(data, size, true);
}

void SectionWriter::finish() {
  assert(written_ == header_.file_size);
  header_.checksum = sum_.digest();
  sink_.write_header(header_);
}

void SectionWriter::emit(const void* data, size_t size, bool summed) {
  sink_.write(data, size);
  if (summed) sum_.update(data, size);
  written_ += size;
}

}  // namespace libloom::engine::saved
