// Simulated base stations and KL366W loggers: the device side of the
// text-parameter frames ("T frames").
//
// A TFrameDevice takes the host's bytes, answers every whole request frame
// with a reply frame and hands the replies back as a byte stream, so the
// same device serves an in-process serial port, a pty and a TCP connection.
// It records what it received and injects faults on request. Its delays run
// on the platform's protocol clock, so they follow a test's time scale.
//
// BaseStation: RUINF, the optical window (EISET, EISCL, EISOH carrying the
// remote unit's device-name S frame) and the download of the unit in the
// window (EISUC). Units heard over the air are kept too; the window's
// commands never reach them.
//
// KL366WLogger: RUINF (with the channel names) and its own EISUC download.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/SimExport.h"

namespace quorvel::sim {

using ByteVector = std::vector<uint8_t>;

// One remote unit of a base station.
struct QV_SIM_API SimRemoteUnit {
  uint32_t serial = 0;
  std::string name;        // 8 bytes at most, in the settings block
  std::string deviceName;  // answer to the device-name command; empty: the unit has none
  std::string scale;       // answer to EISCL
  uint16_t interval = 60;  // seconds between records
  uint8_t ch1Type = 13;
  uint8_t ch2Type = 0;  // 0: one channel
  uint8_t subType = 0;  // byte 62
  uint16_t dataId = 1;
  int64_t newestTime = 0;  // seconds since 1970 of the newest record; 0: now - interval
  std::vector<uint16_t> ch1, ch2;

  // Fills both channels with `count` records of a fixed ramp.
  void Generate(int32_t count);
  // The 64-byte settings block, with the sample byte count of `records`.
  ByteVector SettingsBlock(int64_t now, size_t records) const;
  size_t BytesPerRecord() const { return ch2Type != 0 ? 4 : 2; }
};

// A fault of the device. Reply faults act once each, in order, on the next
// reply (to `command` only, when named); `delay` and `pauseBefore` too.
struct SimTFault {
  enum class Kind {
    kStatus,       // the reply's STATUS is `value` (major * 10000 + minor); a failure status comes alone
    kBadCheck,     // the reply's sum is wrong
    kShort,        // only the first `value` bytes of the reply are sent
    kSplit,        // the reply comes in two halves
    kSilent,       // no reply
    kGarbage,      // the reply starts with `value` (a byte other than 'T')
    kOversize,     // the reply's header announces `value` body bytes (form '4'); the real body follows
    kDelay,        // the reply is ready `value` ms after the request
    kPauseBefore,  // the `value`-th download follow-up (from 1) waits until Resume
  };
  Kind kind;
  int32_t value = 0;
  std::string command;  // empty: any command
};

class QV_SIM_API TFrameDevice {
 public:
  TFrameDevice();
  virtual ~TFrameDevice();
  TFrameDevice(const TFrameDevice&) = delete;
  TFrameDevice& operator=(const TFrameDevice&) = delete;

  // Bytes from the host. Whole request frames are answered at once (a pad
  // byte or anything else before a frame's 'T' is skipped).
  void Feed(const uint8_t* bytes, size_t count);
  // Bytes for the host that are ready now: 0..max.
  size_t Take(uint8_t* buffer, size_t max);
  // Drops the bytes not yet taken (the host purged its receive buffer).
  void DropPending();
  // Drops the bytes of a request not yet whole (the host purged its send buffer).
  void DropInput();
  // Whether bytes are ready for the host now.
  bool Ready() const;

  void InjectFault(const SimTFault& fault);
  // Releases a reply held by kPauseBefore; WaitUntilPaused returns once one is held.
  void Resume();
  bool WaitUntilPaused(std::chrono::milliseconds timeout);

  // Names of the request frames received, in order ("RUINF", "EISUC", ...),
  // and their parameters.
  std::vector<std::string> Commands() const;
  std::vector<std::map<std::string, ByteVector>> Requests() const;
  void ClearTranscript();

  // Builds a reply frame (form '2') of a name and parameters in key order.
  static ByteVector BuildFrame(const std::string& name, const std::map<std::string, ByteVector>& parameters);

 protected:
  using Params = std::map<std::string, ByteVector>;
  // Answers one request (called with the lock held); nullopt: no reply.
  virtual std::optional<Params> Answer(const std::string& name, const Params& request) = 0;
  static ByteVector Text(const std::string& text);
  static ByteVector Status(int32_t major, int32_t minor);
  static int32_t IntOf(const Params& request, const std::string& key, int32_t fallback);
  int64_t Now() const;

  mutable std::mutex mutex_;

 private:
  struct Outgoing {
    ByteVector bytes;
    int64_t ready = 0;  // protocol clock (ms) from which the host may take it
    bool held = false;  // waits for Resume
  };
  void HandleFrame(const std::string& name, const Params& request);

  std::condition_variable cv_;
  ByteVector input_;
  std::deque<Outgoing> output_;
  std::deque<SimTFault> faults_;
  std::vector<std::string> commands_;
  std::vector<Params> requests_;
  int32_t followUps_ = 0;
  bool paused_ = false;
};

class QV_SIM_API BaseStation : public TFrameDevice {
 public:
  BaseStation(uint32_t serial, std::string name, std::string description);

  // The unit held to the optical window (none: the window is empty).
  void SetWindowUnit(std::optional<SimRemoteUnit> unit);
  // Units the station hears over the air (never reached through the window).
  void AddAirUnit(const SimRemoteUnit& unit);
  const std::vector<SimRemoteUnit>& AirUnits() const { return air_; }
  // Bytes each download follow-up carries (256 by default).
  void SetChunkSize(size_t bytes);

 protected:
  std::optional<Params> Answer(const std::string& name, const Params& request) override;

 private:
  std::optional<Params> Download(const Params& request);

  const uint32_t serial_;
  const std::string name_, description_;
  std::optional<SimRemoteUnit> window_;
  std::vector<SimRemoteUnit> air_;
  size_t chunk_ = 256;
  ByteVector pending_;  // bytes of the running download not yet sent
};

class QV_SIM_API KL366WLogger : public TFrameDevice {
 public:
  KL366WLogger(uint32_t serial, std::string name, std::string ch1Name, std::string ch2Name);

  uint16_t interval = 60;
  uint8_t ch1Type = 13, ch2Type = 208;
  uint16_t dataId = 1;
  int64_t newestTime = 0;  // 0: now - interval
  std::vector<uint16_t> ch1, ch2;

  void Generate(int32_t count);
  void SetChunkSize(size_t bytes);
  // The 38-byte settings block.
  ByteVector SettingsBlock(int64_t now) const;

 protected:
  std::optional<Params> Answer(const std::string& name, const Params& request) override;

 private:
  const uint32_t serial_;
  const std::string name_, ch1Name_, ch2Name_;
  size_t chunk_ = 256;
  ByteVector pending_;
};

}  // namespace quorvel::sim
