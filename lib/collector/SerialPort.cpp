/*
 * Picks how a serial port is opened: by the installed opener if there is one, otherwise by the
 * USB-serial layer. The opener is copied under the mutex and called after its release.
 */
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

std::unique_ptr<SerialPort> OpenSerialPort(uint16_t number, uint32_t baud, OpenResult* result) {
  SerialOpener opener;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    opener = g_opener;
  }
  OpenResult ignored;
  if (!result) result = &ignored;
  if (opener) return opener(number, baud, result);
  return OpenLayerPort(number, baud, result);
}

}  // namespace quorvel::collector
