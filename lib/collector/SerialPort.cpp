#include "lib/collector/SerialPort.h"

#include <mutex>

namespace quorvel::collector {
namespace {
std::mutex g_mutex;
SerialOpener g_opener;
}  // namespace

void SetSerialOpener(SerialOpener opener) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_opener = std::move(opener);
}

std::unique_ptr<SerialPort> OpenSerialPort(uint16_t number, OpenResult* result) {
  SerialOpener opener;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    opener = g_opener;
  }
  if (opener) return opener(number, result);
  // The serial layer joins here.
  if (result) *result = OpenResult::kMissing;
  return nullptr;
}

}  // namespace quorvel::collector
