// Reads a saved display-logger file with the project's reader of its layout
// (klx for .iur, pv5 for .thc) and compares its samples with the
// simulator's generated readings: display_file_check <file> <channels> <records>.
// Prints one JSON object and exits 0 when every sample matches.
#include <picojson.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "file/KlxFile.h"
#include "file/Pv5File.h"
#include "sim/display/DisplayLogger.h"

namespace {

// Anything the reader throws is turned into false, so main can report an unreadable file as JSON
// with exit code 1. The channel count is not judged here; Compare does that.
template <typename File>
bool Read(const char* path, File& file) {
  try {
    std::ifstream in(path, std::ios::binary);
    file.read(in);
    return true;
  } catch (...) {
    return false;
  }
}

// Serves both readers, since it needs only a channels container whose elements hold bytes in data.
// The verdict goes out through equal, which must not be null: it starts as the channel count test
// and can afterwards only drop to false.
template <typename Channels>
picojson::object Compare(const Channels& channels, int expectedChannels, int records, bool* equal) {
  const auto expected = quorvel::sim::DisplayLogger::MakeRecords(expectedChannels, records);
  *equal = static_cast<int>(channels.size()) == expectedChannels;
  picojson::array counts;
  for (std::size_t c = 0; c < channels.size(); ++c) {
    const auto& data = channels[c].data;
    counts.emplace_back(static_cast<int64_t>(data.size() / 2));
    // The index test comes first so that expected[c] is not read past its end. Data longer than
    // expected is accepted and only its leading samples are compared: for 10 expected records, 18
    // bytes fail, while 20 or 24 go on to the loop.
    if (c >= expected.size() || data.size() < expected[c].size() * 2) {
      *equal = false;
      continue;
    }
    for (std::size_t i = 0; i < expected[c].size(); ++i)
      if (static_cast<uint16_t>(data[2 * i] | data[2 * i + 1] << 8) != expected[c][i]) *equal = false;
  }
  picojson::object o;
  o["channels"] = picojson::value(static_cast<int64_t>(channels.size()));
  o["counts"] = picojson::value(counts);
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <file> <channels> <records>\n", argv[0]);
    return 2;
  }
  const std::string path = argv[1];
  const int channels = std::atoi(argv[2]);
  const int records = std::atoi(argv[3]);
  bool equal = false;
  picojson::object o;
  // The size test keeps size() - 4 from wrapping on short paths. The match is case-sensitive, and
  // every other ending goes to the klx reader.
  if (path.size() > 4 && path.compare(path.size() - 4, 4, ".thc") == 0) {
    quorvel::file::Pv5File file;
    if (!Read(argv[1], file)) {
      std::printf("{\"error\":\"unreadable\"}\n");
      return 1;
    }
    o = Compare(file.channels, channels, records, &equal);
  } else {
    quorvel::file::KlxFile file;
    if (!Read(argv[1], file)) {
      std::printf("{\"error\":\"unreadable\"}\n");
      return 1;
    }
    o = Compare(file.channels, channels, records, &equal);
    picojson::array names;
    for (const auto& ch : file.channels)
      names.emplace_back(ch.header.Text(quorvel::file::klx::kName, quorvel::file::klx::kNameSize));
    o["names"] = picojson::value(names);
  }
  // Set after both branches, because Compare returns a fresh object that replaces o.
  o["equal"] = picojson::value(equal);
  std::printf("%s\n", picojson::value(o).serialize().c_str());
  return equal ? 0 : 1;
}
