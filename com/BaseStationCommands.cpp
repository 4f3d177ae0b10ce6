#include "com/BaseStationCommands.h"

#include "base/ModelCode.h"
#include "base/ScriptErrors.h"
#include "file/QvChType.h"
#include "file/RemoteUnitBlock.h"
#include "platform/TimeZone.h"

#include <algorithm>
#include <string>

namespace quorvel::com {
namespace {

// "ACT", when present: an integer of 0 or 1.
void CheckAct(const TcmdPrms& prms, const std::string& command) {
  if (prms.find("ACT") == prms.end()) return;
  const auto act = prms.getInt("ACT");
  CheckArg(act != nullptr, ArgException::IllegalTypeFunctor(command + ".ACT", 0));
  CheckArg(*act == 0 || *act == 1, ArgException::IllegalValueFunctor(command + ".ACT", 0));
}

int32_t SizeOf(const TcmdPrms& prms) {
  const auto size = prms.getInt("SIZE");
  return size ? *size : 0;
}

bool Below(size_t held, int32_t expected) {
  return static_cast<int64_t>(held) < static_cast<int64_t>(expected);
}

}  // namespace

namespace WKL766B {

CmdGetDeviceName::CmdGetDeviceName() : Scmd(0x62, 0x00, CheckCrc) {}

std::string CmdGetDeviceName::getDeviceName() const {
  std::string name;
  for (uint8_t b : m_responseData) {
    if (b == 0) break;
    name.push_back(static_cast<char>(b));
  }
  return name;
}

}  // namespace WKL766B

// ---------------------------------------------------------------- RUINF

namespace WKL766BW {

CmdRUINF::CmdRUINF() : Tcmd("RUINF") {}

bool CmdRUINF::isSuccess() {
  return statusValue() == kStatus20;
}

std::string CmdRUINF::getName() const {
  const auto name = m_responsePrms.getString("NAME");
  return name ? *name : std::string();
}

std::string CmdRUINF::getDesc() const {
  const auto desc = m_responsePrms.getString("DESC");
  return desc ? *desc : std::string();
}

uint32_t CmdRUINF::getSerial() const {
  const auto serial = m_responsePrms.getUInt("SER");
  return serial ? *serial : 0;
}

}  // namespace WKL766BW

// ---------------------------------------------------------------- EISET, EISCL

namespace WKL766BM {

CmdEISET::CmdEISET() : Tcmd("EISET") {}

void CmdEISET::setAct() {
  setPrm("ACT", "1");
}

void CmdEISET::preExecute() {
  CheckAct(m_requestPrms, "EISET");
}

bool CmdEISET::isSuccess() {
  return statusValue() == kStatus50;
}

CmdEISCL::CmdEISCL() : Tcmd("EISCL") {}

void CmdEISCL::preExecute() {
  CheckAct(m_requestPrms, "EISCL");
  const auto data = m_requestPrms.find("DATA");
  if (data != m_requestPrms.end())
    CheckArg(data->second.size() == 64, ArgException::IllegalValueFunctor("EISCL.DATA", 0));
}

bool CmdEISCL::isSuccess() {
  return statusValue() == kStatus50;
}

}  // namespace WKL766BM

// ---------------------------------------------------------------- EISUC

EisucDownload::EisucDownload(int32_t successStatus, int followUpIntervalMs)
    : Tcmd("EISUC"), m_successStatus(successStatus), m_interval(followUpIntervalMs) {}

void EisucDownload::clear() {
  Tcmd::clear();
  m_header.clear();
  m_data.clear();
  m_expected.store(0);
  m_received.store(0);
  m_failed = 0;
}

Bytes EisucDownload::makeRequest(int kind) {
  if (kind == First) {
    setPrm("MODE", std::to_string(mode));
    setPrm("RANGE", std::to_string(range));
  } else if (kind == Next) {
    setPrm("MODE", "9");
  }
  // An abort request would repeat the last request; the command cannot abort.
  return Tcmd::makeRequest(kind);
}

void EisucDownload::parseFrame(int state, const Bytes& bytes) {
  parseTcmd(bytes);
  if (state == First) {
    onFirstReply();
    m_header = getResponseData();
    m_expected.store(SizeOf(m_responsePrms));
    // Room for the announced bytes at once (up to a bound, whatever the unit
    // announces), so that the parts are not moved again as they come.
    const int32_t expected = m_expected.load();
    if (expected > 0) m_data.reserve(std::min<size_t>(static_cast<size_t>(expected), kReserveLimit));
  } else if (state == Next) {
    // Only a successful follow-up brings samples: a failure reply's "DATA"
    // is no record data. One that brings nothing counts as failed too, so
    // that a unit answering success without data cannot keep the download
    // going forever. The part is taken from the reply's parameters in place.
    static const std::string kData = "DATA";
    const auto found = m_responsePrms.find(kData);
    if (statusValue() == m_successStatus && found != m_responsePrms.end() && !found->second.empty()) {
      const Bytes& part = found->second;
      m_data.insert(m_data.end(), part.begin(), part.end());
      m_received.store(m_data.size());
      m_failed = 0;
    } else {
      ++m_failed;
    }
  }
}

bool EisucDownload::needNext(int) {
  return Below(m_data.size(), m_expected.load()) && m_failed < 3;
}

int EisucDownload::interval(int) {
  return m_interval;
}

int EisucDownload::responseTimeout(int state) {
  return state == Next ? 10000 : 5000;
}

bool EisucDownload::isSuccess() {
  return statusValue() == m_successStatus;
}

namespace WKL766BM {

CmdEISUC::CmdEISUC() : EisucDownload(kStatus50, 100) {}

void CmdEISUC::clear() {
  EisucDownload::clear();
  m_replyTime = 0;
}

void CmdEISUC::onFirstReply() {
  m_replyTime = now();
}

void CmdEISUC::postExecute() {
  if (statusValue() != kStatus50) return;
  m_newestTime = NewestRecordTime(header(), m_replyTime);
}

int64_t CmdEISUC::now() const {
  return platform::UtcNowSeconds();
}

int64_t CmdEISUC::NewestRecordTime(const Bytes& h, int64_t replyTime) {
  using Block = quorvel::file::RemoteUnitBlock;
  const uint32_t model = h.size() >= Block::kSerial + 4 ? ToModelCode(ReadU32(h, Block::kSerial)) : 0;
  const bool remote767 = model == 97 || model == 258;
  // A header of the WKL767 family is read only at 64 bytes; the refusals
  // carry the source names and lines the answers have always named.
  if (remote767 && h.size() == 2 * Block::kSize) detail::ThrowSeriousError("AdapterWKL764Recv", 65);
  if (remote767 && h.size() != Block::kSize) detail::ThrowSeriousError("Adapter766", 62);
  if (h.size() < Block::kSize) throw ComLibException(9999, 0);
  const uint16_t step = ReadU16(h, Block::kInterval);
  const uint32_t first = ReadU32(h, Block::kFirstTime);
  const uint16_t dataBytes = ReadU16(h, Block::kWord32);
  bool full = false;
  switch (model) {
    case 64:
    case 65:
    case 66:
    case 92:
    case 93:
    case 94:
    case 97:
    case 99:
    case 258:
    case 259:
      full = dataBytes == 32000;
      break;
    default:
      break;
  }
  if (((h[Block::kMode11] & 0x80) == 0 && full) || first == 0)
    return replyTime - static_cast<int64_t>(ReadU32(h, Block::kSecondsToNow));
  int64_t newest = first;
  const uint8_t type1 = h[Block::kChType1], type2 = h[Block::kChType2];
  const int perRecord = (type1 == 0 ? 0 : detail::GetQvChType(type1).GetSampleSize()) +
                        (type2 == 0 ? 0 : detail::GetQvChType(type2).GetSampleSize());
  // Without a sample size no record count can be formed: the first record
  // is taken as the newest.
  const int64_t count = perRecord > 0 ? dataBytes / perRecord : 1;
  if (count > 1) newest += (count - 1) * step;
  if (remote767 && h[Block::kSubType] == Block::kSubTypePulse) newest += step;
  return newest;
}

}  // namespace WKL766BM

// ---------------------------------------------------------------- KL366W

namespace KL366W {

CmdEISUC::CmdEISUC() : EisucDownload(kStatus20, 1) {}

}  // namespace KL366W

}  // namespace quorvel::com
