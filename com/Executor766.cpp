/*
 * Carries command frames over a USB link of the link library, using the station's serial number as
 * the link id. A successful open stores that id and zero stands for no link; send and receive pass
 * it to the library until close takes it back. Library failures become execution results, which
 * open returns, while send and receive throw them for the base class's execute to catch. A reply
 * has to be received before the next send, because sending first clears both port buffers.
 */
#include "com/Executor766.h"

#include "lib/QvWKL766Comm/QvWKL766Comm.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace quorvel::com::WKL766 {
namespace {

struct NamedCode {
  int32_t result;
  const char* name;
  uint32_t code;
};

// Each code is 1000 minus the result, so -28 becomes 1028; a result without an entry, such as -21,
// keeps the name ERROR and 1099.
constexpr NamedCode kCodes[] = {
    {-10, "MEMORY_ERR", 1010},      {-11, "MEMORY_CREATE_ERR", 1011}, {-12, "SERIALNUM_ERR", 1012},
    {-13, "SEARCH_ERR", 1013},      {-14, "DIALOG_ERR", 1014},        {-15, "CREATE_THD_ERR", 1015},
    {-16, "ARGUMENT_ERR", 1016},    {-20, "CONNECT_ERR", 1020},       {-22, "COMOPEN_ERR", 1022},
    {-24, "COM_IN_PROGRESS", 1024}, {-25, "SEND_ERR", 1025},          {-26, "RECVDATA_ERR", 1026},
    {-27, "RECVSIZE_ERR", 1027},    {-28, "TIMEOUT_ERR", 1028},       {-29, "LOGIN_ERR", 1029},
    {-30, "LOGIN_TR_ERR", 1030},
};

constexpr int32_t kReceiveBuffer = 65536;

}  // namespace

ExecResult MapLibraryResult(int32_t result, const std::string& function, uint32_t context) {
  if (result >= 0) return ExecResult::Success();
  const char* name = "ERROR";
  uint32_t code = 1099;
  for (const auto& entry : kCodes) {
    if (entry.result == result) {
      name = entry.name;
      code = entry.code;
    }
  }
  char text[160];
  std::snprintf(text, sizeof text, "%s : %s(%d)", function.c_str(), name, result);
  return ExecResult::ErrorText(text, code, context);
}

Executor766::~Executor766() {
  close();
}

ExecResult Executor766::open(uint32_t serial) {
  m_linkId.store(0);
  const int32_t result = QvWKL766_OpenUSBComm(serial);
  if (result < 0) return MapLibraryResult(result, "QvWKL766_OpenUSBComm", kContextOpen);
  m_linkId.store(serial);
  padFrames = true;
  return ExecResult::Success();
}

bool Executor766::isOpen() {
  return m_linkId.load() != 0;
}

void Executor766::close() {
  // Taking the id and zeroing it in one step lets one caller only close the link; a repeated
  // close, or the destructor after it, finds 0.
  const uint32_t id = m_linkId.exchange(0);
  if (id != 0) QvWKL766_CloseComm(id);
}

void Executor766::send(const Bytes& frame) {
  const uint32_t id = m_linkId.load();
  // The purges' own results are not looked at.
  QvWKL766_ClearCommBuf(id, 1);
  QvWKL766_ClearCommBuf(id, 0);
  const int32_t result = QvWKL766_SendComm(id, frame.data(), static_cast<int32_t>(frame.size()));
  if (result < 0) throw MapLibraryResult(result, "QvWKL766_SendComm", kContextSend);
}

void Executor766::receive(int state, Icmd& command) {
  // One receive area for the executor's life, not cleared: only the bytes
  // the library reports are read from it.
  if (!m_receiveArea) m_receiveArea = std::make_unique_for_overwrite<uint8_t[]>(kReceiveBuffer);
  // Integer division drops the remainder: 2500 ms becomes 2 seconds, 999 ms becomes 0.
  const int32_t seconds = command.responseTimeout(state) / 1000;
  const int32_t result = QvWKL766_RecvComm(m_linkId.load(), m_receiveArea.get(), kReceiveBuffer, seconds);
  if (result < 0) throw MapLibraryResult(result, "QvWKL766_RecvComm", kContextReceive);
  // The cap keeps the copy inside the receive area even if the reported length is larger.
  m_frame.assign(m_receiveArea.get(), m_receiveArea.get() + std::min(result, kReceiveBuffer));
  command.parseFrame(state, m_frame);
}

uint64_t Executor766::tickCount() {
  return static_cast<uint64_t>(platform::ClockMillis());
}

void Executor766::sleepMs(int ms) {
  platform::Wait(ms);
}

}  // namespace quorvel::com::WKL766
