// Reads a saved record file with the klx reader and compares its samples
// with the simulator's generated records: klx_check <file> <channels> <records>.
// Prints one JSON object and exits 0 when every sample matches.
#include "file/KlxFile.h"
#include "sim/packetusb/PacketLogger.h"

#include <picojson.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <file> <channels> <records>\n", argv[0]);
    return 2;
  }
  const int channels = std::atoi(argv[2]);
  const int records = std::atoi(argv[3]);
  quorvel::file::KlxFile file;
  try {
    std::ifstream in(argv[1], std::ios::binary);
    file.read(in);
  } catch (...) {
    // The failure is also printed as a JSON object, so stdout stays parseable when the file can't
    // be read.
    std::printf("{\"error\":\"unreadable\"}\n");
    return 1;
  }
  const auto expected = quorvel::sim::PacketLogger::MakeSamples(channels, records);
  // A wrong channel count already settles the verdict, yet the loop still runs so that the output
  // lists the counts and names found.
  bool equal = static_cast<int>(file.channels.size()) == channels;
  picojson::array counts, names;
  for (std::size_t c = 0; c < file.channels.size(); ++c) {
    const auto& ch = file.channels[c];
    counts.emplace_back(static_cast<int64_t>(ch.data.size() / 2));
    names.emplace_back(ch.header.Text(quorvel::file::klx::kName, quorvel::file::klx::kNameSize));
    // The size must match exactly: 10 expected records need 20 bytes, and 22 fail. Skipping here
    // keeps the sample loop inside both buffers.
    if (c >= expected.size() || ch.data.size() != expected[c].size() * 2) {
      equal = false;
      continue;
    }
    for (std::size_t i = 0; i < expected[c].size(); ++i) {
      // Samples are stored low byte first, so the bytes E8 03 give 0x03E8, or 1000.
      if (static_cast<uint16_t>(ch.data[2 * i] | ch.data[2 * i + 1] << 8) != expected[c][i]) equal = false;
    }
  }
  picojson::object o;
  o["channels"] = picojson::value(static_cast<int64_t>(file.channels.size()));
  o["counts"] = picojson::value(counts);
  o["names"] = picojson::value(names);
  o["equal"] = picojson::value(equal);
  std::printf("%s\n", picojson::value(o).serialize().c_str());
  // Exit code 1 covers both a mismatch and an unreadable file; 2 is kept for wrong usage.
  return equal ? 0 : 1;
}
