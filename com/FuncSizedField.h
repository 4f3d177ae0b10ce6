#pragma once
// One-byte view of a received settings block whose meaning a check function
// decides (for example a length byte that must lie in a range).

#include "com/ComLibException.h"

#include <cstdint>
#include <functional>

namespace quorvel::com {

class FuncSizedField {
 public:
  using Check = std::function<bool(uint8_t)>;

  // Throws ComLibException(errorCode, 0) when the place or the check is missing.
  FuncSizedField(const uint8_t* place, Check check, int32_t errorCode)
      : m_place(place), m_check(std::move(check)) {
    if (m_place == nullptr || !m_check) throw ComLibException(errorCode, 0);
  }

  int width() const { return 1; }
  uint8_t value() const { return *m_place; }
  bool isValid() const { return m_check(*m_place); }

 private:
  const uint8_t* m_place;
  Check m_check;
};

}  // namespace quorvel::com
