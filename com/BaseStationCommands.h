#pragma once
// The commands sent to a base station (and to the KL366W loggers, which speak
// the same frames): the unit's identity (RUINF), the remote unit held to the
// optical window (EISET, EISCL), an S-frame command passed through to that
// unit (EISOH), and the download of recorded data (two EISUC variants).
//
// Status values are major * 10000 + minor of the reply's STATUS: 50000
// ("5.0") for the reading commands, 20000 ("2.0") for RUINF and the KL366W
// download.

#include "com/CmdGetDeviceName.h"
#include "com/ComLibException.h"
#include "com/Tcmd.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace quorvel::com {

namespace WKL766BW {

// The identity of a base station or KL366W logger.
class CmdRUINF : public Tcmd {
 public:
  CmdRUINF();
  bool isSuccess() override;
  // "NAME" and "DESC" up to the first zero byte, "" when absent.
  std::string getName() const;
  std::string getDesc() const;
  // "SER" read as hexadecimal, 0 when absent.
  uint32_t getSerial() const;
};

}  // namespace WKL766BW

namespace WKL766BM {

// The settings block of the remote unit in the optical window ("DATA").
class CmdEISET : public Tcmd {
 public:
  CmdEISET();
  // "ACT" = "1".
  void setAct();
  // "ACT", when present: a decimal integer ("EISET.ACT", IllegalType) of 0 or
  // 1 ("EISET.ACT", IllegalValue).
  void preExecute() override;
  bool isSuccess() override;
};

// The remote unit's scale text ("DATA" of the reply).
class CmdEISCL : public Tcmd {
 public:
  CmdEISCL();
  // "ACT" as for EISET; "DATA", when present, exactly 64 bytes.
  void preExecute() override;
  bool isSuccess() override;
};

// An S-frame command carried to the remote unit in "DATA"; the reply's
// "DATA" is the unit's reply frame.
template <typename Inner>
class CmdEISOH : public Tcmd {
 public:
  // An empty inner command is an argument error named "EISOH".
  explicit CmdEISOH(std::shared_ptr<Inner> inner) : Tcmd("EISOH"), m_inner(std::move(inner)) {
    CheckArg(m_inner != nullptr, ArgException::IllegalValueFunctor("EISOH", 0));
  }
  CmdEISOH() : CmdEISOH(std::make_shared<Inner>()) {}

  Inner& inner() { return *m_inner; }

  void preExecute() override {
    if (m_inner->checkArguments) m_inner->preExecute();
    const auto time = m_requestPrms.find("TIME");
    if (time != m_requestPrms.end()) {
      const auto value = m_requestPrms.getInt("TIME");
      CheckArg(value != nullptr, ArgException::IllegalTypeFunctor("EISOH.TIME", 0));
      CheckArg(*value >= 0 && *value <= 65535, ArgException::IllegalValueFunctor("EISOH.TIME", 0));
    }
    const auto data = m_requestPrms.find("DATA");
    if (data != m_requestPrms.end())
      CheckArg(!data->second.empty(), ArgException::IllegalValueFunctor("EISOH.DATA", 0));
  }
  void clear() override {
    Tcmd::clear();
    m_inner->clear();
  }
  void postExecute() override { m_inner->postExecute(); }
  Bytes makeRequest(int kind) override {
    setPrmBytes("DATA", m_inner->makeRequest(kind));
    return Tcmd::makeRequest(kind);
  }
  // The inner command reads the reply's "DATA" only when the status is 5.0.
  void parseFrame(int state, const Bytes& bytes) override {
    parseTcmd(bytes);
    if (statusValue() == kStatus50) m_inner->parseFrame(state, getResponseData());
  }
  bool canAbort() override { return m_inner->canAbort(); }
  bool needNext(int state) override { return m_inner->needNext(state); }
  int interval(int kind) override { return m_inner->interval(kind); }
  int responseTimeout(int state) override { return m_inner->responseTimeout(state); }
  bool isSuccess() override { return statusValue() == kStatus50 && m_inner->isSuccess(); }

 private:
  std::shared_ptr<Inner> m_inner;
};

}  // namespace WKL766BM

// The download of a remote unit's records (WKL766BM, status 5.0, 100 ms
// between follow-ups) or of a KL366W logger (status 2.0, 1 ms). A first
// exchange ("MODE", "RANGE") answers the 64-byte header and the expected
// byte count ("SIZE"), then follow-ups ("MODE" 9) each answer a part of the
// data until the data reach SIZE.
//
// A follow-up whose status is not the command's success status, or that
// adds no bytes, counts as a failure; three in a row end the download with
// what was gathered. The received and expected counts may be read from
// another thread while the exchanges run.
class EisucDownload : public Tcmd {
 public:
  void clear() override;
  Bytes makeRequest(int kind) override;
  void parseFrame(int state, const Bytes& bytes) override;
  bool needNext(int state) override;
  int interval(int kind) override;
  int responseTimeout(int state) override;
  bool isSuccess() override;

  int32_t mode = 0;
  int32_t range = 0;

  const Bytes& header() const { return m_header; }
  const Bytes& data() const { return m_data; }
  // The data gathered, moved out to its reader (the command keeps none).
  Bytes TakeData() { return std::exchange(m_data, Bytes()); }
  int32_t expectedSize() const { return m_expected.load(); }
  size_t receivedBytes() const { return m_received.load(); }

 protected:
  EisucDownload(int32_t successStatus, int followUpIntervalMs);
  // The most room made for the data ahead of the parts.
  static constexpr size_t kReserveLimit = size_t{1} << 20;
  // Called when the first reply's frame has been read, before its data.
  virtual void onFirstReply() {}

 private:
  const int32_t m_successStatus;
  const int m_interval;
  Bytes m_header;
  Bytes m_data;
  std::atomic<int32_t> m_expected{0};
  std::atomic<size_t> m_received{0};
  int32_t m_failed = 0;
};

namespace WKL766BM {

// The download through a base station's optical window; it also dates the
// newest record from the header and the time of the first reply.
class CmdEISUC : public EisucDownload {
 public:
  CmdEISUC();

  void clear() override;
  // The time of the newest record (when the last status was 5.0).
  void postExecute() override;

  int64_t newestRecordTime() const { return m_newestTime; }

  // Newest-record time of a download header received at `replyTime`:
  // throws SeriousError for a unit of model 97 or 258 whose header is not 64
  // bytes, and ComLibException(9999) for a header too short to read.
  static int64_t NewestRecordTime(const Bytes& header, int64_t replyTime);

 protected:
  void onFirstReply() override;
  // Seconds since 1970 UTC; tests replace it.
  virtual int64_t now() const;

 private:
  int64_t m_replyTime = 0;
  int64_t m_newestTime = 0;
};

}  // namespace WKL766BM

namespace KL366W {

// The download of a KL366W logger.
class CmdEISUC : public EisucDownload {
 public:
  CmdEISUC();
};

}  // namespace KL366W

}  // namespace quorvel::com
