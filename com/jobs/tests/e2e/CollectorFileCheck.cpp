// Reads a saved collector-family file with the project's reader of its
// layout (klx for .klx, pv5 for .pvx) and compares its samples with the
// simulator's generated readings: collector_file_check <file> <records>.
// Prints one JSON object (sample count, name, and for pv5 the scale) and
// exits 0 when every sample matches.
#include <picojson.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "file/KlxFile.h"
#include "file/Pv5File.h"

namespace {

// The readings a scenario's "records": n generates.
std::vector<uint16_t> Generated(int n) {
  std::vector<uint16_t> out;
  for (int i = 0; i < n; ++i) out.push_back(static_cast<uint16_t>(1000 + (i * 7) % 300));
  return out;
}

template <typename File>
bool Read(const std::string& path, File& file) {
  try {
    std::ifstream in(path, std::ios::binary);
    file.read(in);
    return file.channels.size() == 1;
  } catch (...) {
    return false;
  }
}

bool Equal(std::span<const uint8_t> data, const std::vector<uint16_t>& expected) {
  if (data.size() != expected.size() * 2) return false;
  for (size_t i = 0; i < expected.size(); ++i)
    if (static_cast<uint16_t>(data[2 * i] | data[2 * i + 1] << 8) != expected[i]) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <file> <records>\n", argv[0]);
    return 2;
  }
  const std::string path = argv[1];
  const auto expected = Generated(std::atoi(argv[2]));
  picojson::object o;
  bool equal = false;
  if (path.size() > 4 && path.compare(path.size() - 4, 4, ".pvx") == 0) {
    namespace pv5 = quorvel::file::pv5;
    quorvel::file::Pv5File file;
    if (!Read(path, file)) {
      std::printf("{\"error\":\"unreadable\"}\n");
      return 1;
    }
    const auto& h = file.channels[0].header;
    equal = Equal(file.channels[0].data, expected);
    o["count"] = picojson::value(static_cast<int64_t>(file.channels[0].data.size() / 2));
    o["name"] = picojson::value(h.Text(pv5::kName, pv5::kNameSize));
    o["scale"] = picojson::value(h.S16(pv5::kScaleMantissa) / std::pow(10.0, h.U8(pv5::kScaleExponent)));
    o["offset"] = picojson::value(h.S16(pv5::kOffsetMantissa) / std::pow(10.0, h.U8(pv5::kOffsetExponent)));
    o["unit"] = picojson::value(h.Text(pv5::kUnit, pv5::kUnitSize));
  } else {
    namespace klx = quorvel::file::klx;
    quorvel::file::KlxFile file;
    if (!Read(path, file)) {
      std::printf("{\"error\":\"unreadable\"}\n");
      return 1;
    }
    equal = Equal(file.channels[0].data, expected);
    o["count"] = picojson::value(static_cast<int64_t>(file.channels[0].data.size() / 2));
    o["name"] = picojson::value(file.channels[0].header.Text(klx::kName, klx::kNameSize));
  }
  o["equal"] = picojson::value(equal);
  std::printf("%s\n", picojson::value(o).serialize().c_str());
  return equal ? 0 : 1;
}
