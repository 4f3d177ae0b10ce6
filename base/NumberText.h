#pragma once
// Number texts that do not depend on the process locale. The toolkit sets the
// locale from the environment at start, after which printf-style formatting
// and strtod may use a decimal comma; device settings and record texts must
// not change with it.

#include <cstdint>
#include <optional>
#include <string>

namespace quorvel::com {

// Shortest text that reads back to the same double ("1.5", "-0.001", "1e+300").
std::string DoubleToText(double value);
// Fixed number of decimals ("%.<decimals>f" in the C locale), decimals 0..17.
std::string DoubleToFixedText(double value, int decimals);
// A whole text holding a decimal number with a point ("-1.25", "3", "2e3");
// nullopt for anything else (empty, comma, trailing characters).
std::optional<double> TextToDouble(const std::string& text);
// A whole text of an optional minus and decimal digits within 64 bits.
std::optional<int64_t> TextToInt64(const std::string& text);

}  // namespace quorvel::com
