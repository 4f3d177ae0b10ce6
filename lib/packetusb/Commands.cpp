/*
 * Packs text into fixed-width fields, builds request packets and runs write sequences over Core
 * and Lease. ByteWriteLoop and PermittedCommand lease the device themselves, while WriteBlock
 * needs a lease its caller already holds. The first nonzero result ends a sequence and is returned
 * unchanged.
 */
#include "lib/packetusb/Commands.h"

#include <algorithm>
#include <cstring>

#include "platform/Clock.h"
#include "platform/QvKl3UComEx/QvKl3UComEx.h"

namespace quorvel::packetusb {

void BoundedCopy(uint8_t* field, size_t width, const char* text) {
  std::memset(field, 0, width);
  if (!text) return;
  for (size_t i = 0; i < width && text[i]; ++i) field[i] = static_cast<uint8_t>(text[i]);
}

void BoundedCopyOut(char* out, const uint8_t* field, size_t width) {
  // The bounded scan keeps a field without a terminator from being read past its width.
  const size_t length = strnlen(reinterpret_cast<const char*>(field), width);
  std::memset(out, 0, width);
  std::memcpy(out, field, length);
}

Packet RequestWith(uint8_t command, std::initializer_list<uint8_t> data, uint16_t length) {
  Packet p = Request(command, length);
  // No bounds check here: the list must fit the 52 bytes after offset 12 of a 64-byte packet.
  std::copy(data.begin(), data.end(), p.data());
  return p;
}

int32_t ByteWriteLoop(Core& core, uint32_t serial, int32_t timeout, uint8_t start,
                      const std::vector<uint8_t>& bytes, bool waitAfterPermit) {
  if (const int32_t rc = CheckArgs(serial, timeout); rc != 0) return rc;
  if (core.IsConnectedSerial(serial) != 0) return QVKL3U_DEVICE_MISMATCH;
  const int32_t index = core.GetUsbNo(serial);
  if (index < 0) return index;
  core.PurgeLeaseFile();
  for (size_t k = 0; k < bytes.size(); ++k) {
    // Must precede LeaseDevice: it takes and releases its own lease, and would get
    // QVKL3U_DEVICE_IN_USE if this loop still held one.
    if (const int32_t rc = core.PermitSetTable(serial, timeout); rc != 0) return rc;
    if (waitAfterPermit) quorvel::platform::Wait(100);
    if (const int32_t rc = core.LeaseDevice(index, serial); rc != 0) return rc;
    // The lease object releases the device on every way out.
    Lease lease;
    if (const int32_t rc = core.Adopt(&lease, index, serial, timeout); rc != 0) return rc;
    // The address wraps at 8 bits: start 0xFE with k = 3 gives 0x01. An error leaves earlier bytes
    // written.
    const Packet request = RequestWith('R', {static_cast<uint8_t>(start + k), 0, bytes[k]}, 4);
    if (const int32_t rc = lease.Exchange(request, nullptr, nullptr, false); rc != 0) return rc;
  }
  return 0;
}

int32_t PermittedCommand(Core& core, uint32_t serial, int32_t timeout, const Packet& request) {
  if (const int32_t rc = CheckArgs(serial, timeout); rc != 0) return rc;
  if (const int32_t rc = core.PermitSetTable(serial, timeout); rc != 0) return rc;
  quorvel::platform::Wait(100);
  // Takes a second lease, so another process can get the device during the pause.
  return core.Command(serial, timeout, request);
}

int32_t WriteBlock(Core& core, Lease& lease, uint8_t command, uint8_t block, const uint8_t* data64,
                   bool wait) {
  Packet request = Request(command, 116, 1);
  request.data()[0] = block;
  // A null data64 would send the request alone.
  return lease.Exchange(request, nullptr, data64, wait);
}

}  // namespace quorvel::packetusb
