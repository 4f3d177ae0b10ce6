// The model layer both packet libraries share. The models differ only in data
// (ModelSpec): how many channels, how the settings table and the names are
// cut into 64-byte blocks, where calibration and limits sit in the table, and
// the shape of the download. Each library keeps one ModelLayer (with its own
// Core, so its own process tables) and forwards its exports to it; what only
// one model has (the history's packets, pressure mode, ROM revision and
// communication mode) stays in that library.
#pragma once

#include <cstdint>

#include "lib/packetusb/Commands.h"
#include "lib/packetusb/Core.h"

namespace quorvel::packetusb {

struct ModelSpec {
  int32_t channels;             // values per record, and calibration and limit pairs
  int32_t tableBlocks;          // 64-byte blocks of the settings table
  int32_t nameBlocks;           // 64-byte blocks of the logger and channel names
  bool blockByte;               // block reads (and the enumeration's name request) carry the block number
  uint8_t tableByteLimit;       // single-byte table writes reach the addresses below this
  uint8_t calibrationAt;        // table address of the calibration values, two per channel
  uint8_t limitsAt;             // of the limits: per channel its second value, then its first
  uint8_t extraAt;              // of the byte and word only the two-block table has (0: none)
  uint8_t limitStateAt;         // byte of the current-values reply that gives the limit state
  bool renewBetweenLimitReads;  // the limit read leases again between its exchanges (else it pauses)
  DownloadShape download;
};

// The settings table's values as the table exports pass them.
struct TableValues {
  uint16_t interval = 0;
  const char* startText = nullptr;  // written: cut at 14 characters, null writes none
  char start[14] = {};              // read: 14 digits, not terminated
  uint8_t b32 = 0, b33 = 0, b42 = 0, b43 = 0, b48 = 0;
  uint32_t w44 = 0;           // read only
  uint32_t w58 = 0;           // written whole; read as the words at 58 and 60
  uint16_t w60 = 0, w62 = 0;  // read only
  uint16_t calibration[6] = {};
  uint32_t calibTime = 0;
  uint16_t limits[6] = {};  // per channel first, second
  uint8_t extraByte = 0;    // the two-block table's byte and word (extraAt)
  uint16_t extraWord = 0;
};

class ModelLayer {
 public:
  explicit ModelLayer(const ModelSpec& spec) : spec_(spec) {}
  ModelLayer(const ModelLayer&) = delete;
  ModelLayer& operator=(const ModelLayer&) = delete;

  Core& core() { return core_; }

  int32_t IsConnect() { return core_.IsConnect(); }
  int32_t Enumerate(int32_t index, uint32_t* serial, int16_t* machineCode, char* name32, int32_t timeout);

  // One exchange without an answer to read.
  int32_t Tell(uint32_t serial, int32_t timeout, const Packet& request);
  // One exchange whose reply data (bytes 12 on) goes to `read`.
  template <typename Read>
  int32_t Ask(uint32_t serial, int32_t timeout, const Packet& request, Read read) {
    if (const int32_t rc = CheckArgs(serial, timeout); rc != 0) return rc;
    Packet reply;
    const int32_t rc = core_.Command(serial, timeout, request, &reply);
    if (rc == 0) read(reply.data());
    return rc;
  }

  // The current values of every channel.
  int32_t GetCurrent(uint32_t serial, int16_t* const* values, int32_t timeout);

  // Writes the whole table: 'T', or '=' (which starts recording; the last
  // block goes first), each block after its own write permission.
  int32_t SetTable(uint32_t serial, const TableValues& values, bool startRecording, int32_t timeout);
  int32_t GetTable(uint32_t serial, TableValues* values, int32_t timeout);
  // The table's blocks as they are (tableBlocks of 64 bytes).
  int32_t ReadTable(uint32_t serial, uint8_t* const* blocks, int32_t timeout);
  int32_t SetTableByte(uint32_t serial, uint8_t address, uint8_t value, int32_t timeout);

  // Limits per channel first, second; the state byte of the current values.
  int32_t SetLimits(uint32_t serial, const uint16_t* limits, int32_t timeout);
  int32_t GetLimits(uint32_t serial, uint16_t* const* limits, uint8_t* state, int32_t timeout);
  int32_t SetCalibration(uint32_t serial, const uint16_t* values, int32_t timeout);
  int32_t GetCalibration(uint32_t serial, uint16_t* const* values, int32_t timeout);
  int32_t SetCalibTime(uint32_t serial, uint32_t value, int32_t timeout);
  int32_t GetCalibTime(uint32_t serial, uint32_t* value, int32_t timeout);

  // The logger name (32 bytes) and one name per channel (16 bytes each);
  // null texts write empty names, full names come back unterminated.
  int32_t SetNames(uint32_t serial, const char* name, const char* const* channels, int32_t timeout);
  int32_t GetNames(uint32_t serial, char* name32, char* const* channels, int32_t timeout);

  int32_t GetRecData(uint32_t serial, int16_t* const* channels, uint8_t* const* headers, uint16_t requested,
                     int32_t timeout);

 private:
  // The read request of one table or name block.
  Packet BlockRequest(uint8_t command, int32_t block) const;
  // Reads `blocks` blocks with `command`, leasing again between them.
  int32_t ReadBlocks(uint32_t serial, int32_t timeout, uint8_t command, int32_t blocks, uint8_t* const* out);

  const ModelSpec spec_;
  Core core_;
};

}  // namespace quorvel::packetusb
