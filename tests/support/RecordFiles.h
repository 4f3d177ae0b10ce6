// Reading back the record files a test wrote (klx, pv5 and the other formats
// with a stream reader), and the samples in them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace qvtest {

// The record file in `bytes`, read by File::read (which throws on bad input).
template <typename File>
File ReadRecordBytes(const std::string& bytes) {
  std::istringstream in(bytes, std::ios::binary);
  File file;
  file.read(in);
  return file;
}

// The record file at `path`, read by File::read.
template <typename File>
File ReadRecordFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  File file;
  file.read(in);
  return file;
}

// The bytes File::write produces.
template <typename File>
std::string RecordBytes(File& file) {
  std::ostringstream out(std::ios::binary);
  file.write(out);
  return out.str();
}

// Sample `index` of a channel's data: two bytes a sample, little-endian.
inline uint16_t Sample16(std::span<const uint8_t> data, std::size_t index) {
  if (2 * index + 1 >= data.size()) throw std::out_of_range("no such sample");
  return static_cast<uint16_t>(data[2 * index] | data[2 * index + 1] << 8);
}

}  // namespace qvtest
