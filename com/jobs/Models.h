#pragma once
// The logger, base-station, cable and collector models the device jobs know,
// each with its designation and model code. A code above 255 is an extended
// or sub-type code (base/ModelTable.h); 0 means the model is known by its
// designation alone (the cables and collectors, which have no serial of their
// own, and the KL-39U, which its unit code names).

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace mirel::com {

struct Model {
  const char* name;
  uint32_t code;

  bool Is(std::string_view designation) const { return designation == name; }
  bool Is(const std::wstring& designation) const {
    return std::equal(designation.begin(), designation.end(), name,
                      name + std::char_traits<char>::length(name),
                      [](wchar_t w, char c) { return w == static_cast<unsigned char>(c); });
  }
};

namespace models {

// Base stations.
inline constexpr Model kWKL766DC{"WKL-766DC", 41};
inline constexpr Model kWKL766DCF{"WKL-766DCF", 42};
inline constexpr Model kWKL766BC{"WKL766BC", 43};
inline constexpr Model kWKL766BW{"WKL766BW", 44};
inline constexpr Model kWKL766C{"WKL-766C", 77};
inline constexpr Model kWKL766NW{"WKL-766NW", 78};
inline constexpr Model kWKL766GSM{"WKL-766GSM", 79};
inline constexpr Model kWKL766AW{"WKL-766AW", 80};
inline constexpr Model kWKL766MBS{"WKL-766MBS", 81};
inline constexpr Model kWKL766BM{"WKL766BM", 257};

// Loggers with a display on their USB-serial bridge.
inline constexpr Model kKL32Ui{"KL-32Ui", 5};
inline constexpr Model kKL30Ui{"KL-30Ui", 7};
inline constexpr Model kWKL732{"WKL-732", 96};
inline constexpr Model kWKL730{"WKL-730", 98};

// Packet USB loggers. The KL-39U is told by its unit code, which the
// two-channel packet loggers have too.
inline constexpr Model kKL34Ui{"KL-34Ui", 1};
inline constexpr Model kKL38Ui{"KL-38Ui", 2};
inline constexpr Model kKL33Ui{"KL-33Ui", 4};
inline constexpr Model kKL39U{"KL-39U", 0};
inline constexpr uint16_t kKL34UUnitCode = 1079;
inline constexpr uint16_t kKL38UUnitCode = 1080;
inline constexpr uint16_t kKL39UUnitCode = 1096;

// Wi-Fi/LAN loggers.
inline constexpr Model kKL34wf{"KL-34wf", 9};
inline constexpr Model kKL38wf{"KL-38wf", 10};
inline constexpr Model kKL34nw{"KL-34nw", 11};
inline constexpr Model kKL38nw{"KL-38nw", 12};
inline constexpr Model kKL37wf{"KL-37wf", 13};
inline constexpr Model kKL37nw{"KL-37nw", 14};
inline constexpr Model kKL34wb{"KL-34wb", 26};
inline constexpr Model kKL38wb{"KL-38wb", 27};
inline constexpr Model kKL37wb{"KL-37wb", 28};
inline constexpr Model kKL34A{"KL34A", 29};
inline constexpr Model kKL38A{"KL38A", 30};

// KL366W loggers.
inline constexpr Model kKL364NW{"KL-364NW", 56};
inline constexpr Model kKL364AW{"KL-364AW", 57};
inline constexpr Model kKL368NW{"KL-368NW", 58};
inline constexpr Model kKL368AW{"KL-368AW", 59};

// Optical cable and collector of the collector family.
inline constexpr Model kKL76U8{"KL-76U8", 0};
inline constexpr Model kKL73DCi{"KL-73DCi", 0};

// Loggers of the collector family (the KL-77i's sensor variants by sub-type).
inline constexpr Model kKL74i{"KL-74i", 19};
inline constexpr Model kKL78i{"KL-78i", 20};
inline constexpr Model kKL77i{"KL-77i", 21};
inline constexpr Model kKL77iTC{"KL-77i-TC", 260};
inline constexpr Model kKL77iPt{"KL-77i-Pt", 261};
inline constexpr Model kKL77imA{"KL-77i-mA", 262};
inline constexpr Model kKL77iV{"KL-77i-V", 263};
inline constexpr Model kKL77iP{"KL-77i-P", 264};

// Bluetooth LE loggers of the first link generation, and the KL29.
inline constexpr Model kKL24{"KL24", 22};
inline constexpr Model kKL28{"KL28", 23};
inline constexpr Model kKL27{"KL27", 24};
inline constexpr Model kKL29{"KL29", 34};

// Remote units of the base-station family (Bluetooth LE, optical window).
inline constexpr Model kWKL764B{"WKL764B", 64};
inline constexpr Model kWKL768B{"WKL768B", 65};
inline constexpr Model kWKL769B{"WKL769B", 66};
inline constexpr Model kWKL767{"WKL-767", 97};
inline constexpr Model kWKL767B{"WKL767B", 258};
inline constexpr Model kWKL763B{"WKL763B", 259};
inline constexpr Model kWKL767BTC{"WKL767B-TC", 270};
inline constexpr Model kWKL767BPt{"WKL767B-Pt", 271};
inline constexpr Model kWKL767BmA{"WKL767B-mA", 272};
inline constexpr Model kWKL767BV{"WKL767B-V", 273};
inline constexpr Model kWKL767BP{"WKL767B-P", 274};
inline constexpr Model kWKL767BLx{"WKL767B-Lx", 275};

}  // namespace models
}  // namespace mirel::com
