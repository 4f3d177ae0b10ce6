// Fuzz target: the two files the USB-serial layer reads, as anyone able to
// write them may leave them. Input: [port, section, map length (2 bytes,
// low first), the port map's text, the text of usb-ids.ini]. The map file
// goes into a private runtime folder and the port is looked up in it; the
// ini file goes beside this program, where the layer looks for it, and a
// section of it is asked for. A port found is the one asked for.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/Folders.h"
#include "platform/Qv766UsbSerialEx/SerialPorts.h"

namespace {

void Store(const std::string& path, const uint8_t* bytes, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string ini = [] {
    static char folder[] = "/tmp/qv-portmap-fuzz-XXXXXX";
    if (!mkdtemp(folder)) std::abort();
    setenv("QUORVEL_RUNTIME_DIR", folder, 1);
    // Nothing of the run stays behind.
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
      std::filesystem::remove(quorvel::platform::ModuleFolder() + "/usb-ids.ini", ignored);
    });
    return quorvel::platform::ModuleFolder() + "/usb-ids.ini";
  }();
  static const std::string map = quorvel::serial::PortMapPath();
  if (map.empty()) std::abort();
  if (size < 4) return 0;
  static const char* const kSections[] = {"QvWKL766Comm", "QvWKL766Comm-2", "WKL766", "KL366W",
                                          "QvKL3wfCom",   "KL76U8",         "KL73DCi"};
  const int32_t port = 1 + data[0];
  const char* section = kSections[data[1] % 7];
  const size_t mapSize = std::min<size_t>(data[2] | data[3] << 8, size - 4);
  Store(map, data + 4, mapSize);
  Store(ini, data + 4 + mapSize, size - 4 - mapSize);

  if (const auto entry = quorvel::serial::LookupPort(port); entry && entry->port != port) std::abort();
  (void)quorvel::serial::FindBridgeIds(section);
  return 0;
}
