#pragma once
// T frames: the text-parameter frames of the base stations.
//
//   'T', length form, body length, body, check
//
// The body is the command name, ':', then parameters KEY '=' len16 value.
// Requests are always built in form '2' (16-bit length, 16-bit sum); replies
// may use form '1' (8-bit length and sum), '2', '4' (32-bit length and sum)
// or 'E' (32-bit length, no check). Every length is checked against the
// bytes actually received before anything is read.
//
// Tcmd is the command class for these frames; the base-station commands
// derive from it.

#include "com/ComLibException.h"
#include "com/Icmd.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace quorvel::com {

// Builds the exception a failure point of a parse throws.
using TcmdErrorMaker = std::function<ComLibException(int32_t point)>;

// Parameters by key, in byte order of the keys (std::string compares its
// characters as unsigned bytes).
class TcmdPrms : public std::map<std::string, Bytes> {
 public:
  // A copy of the value; null when the key is absent.
  std::shared_ptr<Bytes> getBytes(const std::string& key) const;
  // The value's bytes up to the first zero byte; null when absent.
  std::shared_ptr<std::string> getString(const std::string& key) const;
  // The text as an optional sign and one or more decimal digits; null when
  // absent, of another form, or outside the 32-bit range.
  std::shared_ptr<int32_t> getInt(const std::string& key) const;
  // The text read as hexadecimal up to its first non-hexadecimal character
  // (0 when it starts with none), saturated at 0xFFFFFFFF; null only when absent.
  std::shared_ptr<uint32_t> getUInt(const std::string& key) const;
  // The "STATUS" text: four digits, any character, four digits. Failure
  // points: 1 absent, 2 not 9 characters, 3 / 4 a non-digit in the first /
  // last four.
  std::pair<uint16_t, uint16_t> getStatusValues(const TcmdErrorMaker& makeError) const;
};

// The request frame of a name and its parameters (form '2'). A body longer
// than a 16-bit length can carry is an impossible state.
Bytes buildTcmdPrmsFrame(const std::string& name, const TcmdPrms& parameters);

class Tcmd : public Icmd {
 public:
  // Status value of the base stations' reading commands and of RUINF.
  static constexpr int32_t kStatus50 = 50000;
  static constexpr int32_t kStatus20 = 20000;

  explicit Tcmd(std::string name);
  ~Tcmd() override;

  // Request parameter `key` = the bytes of `text` (replacing an earlier one).
  void setPrm(const std::string& key, const std::string& text);
  void setPrmBytes(const std::string& key, const Bytes& value);
  // Copy of the reply's "DATA"; empty when there is none.
  Bytes getResponseData() const;

  // Header and check of a received frame; (body start, body end).
  // Failure points: 1 under 5 bytes, 2 not 'T', 3 unknown form, 4 length
  // mismatch, 5 / 6 / 7 wrong 8 / 16 / 32-bit sum.
  static std::pair<size_t, size_t> extractTcmdPrmsFrame(const Bytes& frame, const TcmdErrorMaker& makeError);
  // Name and parameters of a body. Failure points: 1 range outside the
  // frame, 2 no ':', 3 empty name, 4 no '=', 5 empty key, 6 no length, 7
  // value past the body.
  static void parseTcmdPrmsFrame(const Bytes& frame, std::pair<size_t, size_t> body, std::string& name,
                                 TcmdPrms& parameters, const TcmdErrorMaker& makeError);

  void clear() override;
  Bytes makeRequest(int kind) override;
  // Header and sum (ComLibException(1, point)), body (2, point), name
  // (3, 0), status (4, point).
  void parseFrame(int state, const Bytes& bytes) override;
  int interval(int kind) override;
  int responseTimeout(int state) override;
  bool isSuccess() override;

  // The command name (also under the name of the command class's own getter).
  const std::string& getName() const { return m_name; }
  const std::string& commandName() const { return m_name; }
  // The reply's status: major, minor and major * 10000 + minor.
  int32_t getStatus1() const { return m_status1; }
  int32_t getStatus2() const { return m_status2; }
  int32_t statusValue() const { return m_status1 * 10000 + m_status2; }

  TcmdPrms m_requestPrms;
  TcmdPrms m_responsePrms;

 protected:
  // The T-frame parse shared by every command: name check and status.
  void parseTcmd(const Bytes& bytes);

  std::string m_name;
  int32_t m_status1 = 0;
  int32_t m_status2 = 0;
};

}  // namespace quorvel::com
