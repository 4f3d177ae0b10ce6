// The code shared by the four display-logger libraries: the link over the
// USB-serial driver layer (one port open per call, busy retries), the SOH
// frames with their byte sum, the device list, enumeration, the record
// table and download, and every settings exchange. Each library links its
// own copy with its own Model, so each keeps its own device list and
// opening flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/LittleEndian.h"
#include "lib/display/DisplayCodes.h"
#include "lib/display/DisplayRecTbl.h"

namespace quorvel::display {

// The byte-order helpers are used unqualified and through this namespace.
using quorvel::Le16;
using quorvel::Le32;
using quorvel::PutLe16;
using quorvel::PutLe32;

// A byte-counted copy in the legacy code page: at most n bytes, up to the
// first NUL, the rest filled with NULs; a lead byte whose trail byte would
// not fit or is NUL becomes NUL. No terminator beyond the n bytes.
void BoundedMultibyteCopy(char* out, const uint8_t* in, size_t n);

enum class NameOutput {
  TwoFields,  // two 8-byte fields (table 128-135, 136-143)
  Name32,     // 32 bytes: table 146-161, then 128-143
};

// What sets one library apart from the others.
struct Model {
  const char* kind;        // its section of usb-ids.ini
  int32_t channels;        // 4 (light) or 3 (CO2)
  int32_t status35;        // the result of a reply status 0x35
  uint16_t requiredModel;  // the model code the identification insists on; 0: any
  int32_t wrongModel;      // the result for another model code
  int32_t noRuntime;       // the result when the latch read is not available
  bool reportsFixedModel;  // the identification reports requiredModel whatever the table holds
  NameOutput names;
  bool multibyteNames;       // names copied by BoundedMultibyteCopy, else raw
  bool lockZeroOrOne;        // SwitchLock takes only 0 and 1
  int32_t historyWriteWait;  // wait value of the history writes
};

// One logger that the identification found.
struct DeviceEntry {
  explicit DeviceEntry(uint32_t s) : serial(s) {}
  const uint32_t serial;
  std::atomic<int32_t> port{0};
  std::atomic<int32_t> running{0};
  std::atomic<uint16_t> totalBlocks{0};
  std::atomic<uint16_t> receivedBlocks{0};
  std::atomic<int32_t> cancel{0};
  // A download of this logger is under way (from the call's start to its
  // end); the cancel flag is set only then. Guarded by `mutex`.
  bool armed = false;
  std::mutex mutex;
  DeviceEntry* next = nullptr;  // set before the entry is published, never changed
};

// One reply frame as received (cleared before each read).
struct Reply {
  uint8_t bytes[2048] = {};
  int32_t size = 0;
  const uint8_t* data() const { return bytes + 5; }
};

class Library {
 public:
  explicit Library(const Model& model);
  ~Library();  // frees the device list
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  const Model& model() const { return model_; }

  // ---- link, frames, device list and enumeration
  int32_t IsConnect(char* present, int32_t count);
  // name1, name2: two 8-byte fields (TwoFields); name1: 32 bytes (Name32).
  int32_t GetConctMachInfo(int32_t port, uint32_t* serial, int16_t* modelCode, char* name1, char* name2);

  // ---- record table and download
  int32_t GetRecTbl(uint32_t serial, DisplayRecTbl* table);
  // channels: model().channels arrays of at least the requested count (8000 when count is 0).
  int32_t GetRecData(uint32_t serial, int16_t* const* channels, DisplayRecTbl* table, int32_t count);
  int32_t GetRcvStatus(uint32_t serial, int16_t* total, int16_t* received);
  int32_t CancelDownload(uint32_t serial);
  // args: the arguments after the serial number (22 or 18).
  int32_t SetRecTblRecStart(uint32_t serial, const int32_t* args);

  // ---- one port session for the settings exports (step D)
  class Session {
   public:
    Session(Library& library, uint32_t serial);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    // 0 when the port is open; else the result the export returns.
    int32_t status() const { return status_; }
    // Sends, pauses 100 ms, reads `expected` bytes; 0 or the code.
    int32_t Exchange(uint8_t command, uint8_t subCode, const uint8_t* data, int32_t length, int32_t expected,
                     int32_t wait, Reply* reply, bool testLength = true);

   private:
    Library& library_;
    int32_t handle_ = 0;
    int32_t status_ = 0;
  };
  // Step D with one exchange; reply data land in `reply`.
  int32_t Command(uint32_t serial, uint8_t command, uint8_t subCode, const uint8_t* data, int32_t length,
                  int32_t expected, int32_t wait, Reply* reply);

  // ---- inside
  DeviceEntry* Find(uint32_t serial) const;
  int32_t OpenPort(int32_t port, int32_t* handle);
  int32_t SendFrame(int32_t handle, uint8_t command, uint8_t subCode, const uint8_t* data, int32_t length);
  int32_t CheckReply(const uint8_t* reply, int32_t received, uint8_t command) const;
  // Reads `expected` bytes into a cleared reply.
  static void Receive(int32_t handle, int32_t wait, int32_t tries, int32_t expected, Reply* reply);

 private:
  int32_t ReadLatch(int32_t handle);
  int32_t ReadInfoBlocks(int32_t handle, uint8_t* table, uint8_t command, const uint8_t* data2,
                         const std::atomic<int32_t>* cancel = nullptr);

  const Model model_;
  std::atomic<DeviceEntry*> head_{nullptr};
  std::mutex addMutex_;  // one writer of the list at a time; readers take no lock
  std::atomic<bool> opening_{false};
};

// The pause between protocol steps.
void Pause(int32_t milliseconds);

}  // namespace quorvel::display
