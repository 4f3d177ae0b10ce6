#include "com/jobs/GetRecordScript.h"

#include "base/TextUtil.h"

#include <cstdio>
#include <vector>

namespace mirel::com {
namespace {

// A script string literal: quotes, backslashes, line ends and every
// non-ASCII character escaped, so message texts cannot break the script.
std::string Quote(const std::string& utf8) {
  std::string out = "\"";
  for (char16_t c : WStringToUtf16(Utf8ToWString(utf8))) {
    if (c == u'"' || c == u'\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
      out += buf;
    }
  }
  return out + "\"";
}

std::string ModelTest(const std::vector<const char*>& models) {
  std::string test;
  for (const char* m : models) {
    if (!test.empty()) test += " || ";
    test += "model == " + Quote(m);
  }
  return "(" + test + ")";
}

// Calls ns.fn with the first four arguments when both exist.
std::string CallIfPresent(const std::string& ns, const std::string& fn) {
  const std::string target = "app.com." + ns;
  return "if (typeof(" + target + ") == 'object' && " + target + " !== null && typeof(" + target + "." + fn +
         ") == 'function') { return " + target + "." + fn + "(a[0], a[1], a[2], a[3]); }";
}

}  // namespace

std::string MakeGetRecordScript() {
  const std::string objectMsg = WStringToUtf8(MustBeObjectText(L"arg"));
  const std::string comInfoMsg = WStringToUtf8(MustBeObjectText(L"arg.comInfo"));
  const std::string modelMsg = WStringToUtf8(MustBeStringText(L"arg.comInfo.model"));
  const std::string comMsg = "'arg.comInfo.com' must have type number.";
  std::string notSupported = " ";
  notSupported += WStringToUtf8(NotSupportedText(L""));

  std::string s;
  s += "app.com.getRecord = function(){\n";
  s += "  var a = arguments;\n";
  s += "  if (typeof(a[0]) != 'object' || a[0] === null) { throw new Error(" + Quote(objectMsg) + "); }\n";
  s += "  if (typeof(a[0].comInfo) != 'object' || a[0].comInfo === null) { throw new Error(" +
       Quote(comInfoMsg) + "); }\n";
  s += "  if (typeof(a[0].comInfo.model) != 'string') { throw new Error(" + Quote(modelMsg) + "); }\n";
  s += "  if (typeof(a[0].comInfo.com) != 'number') { throw new Error(" + Quote(comMsg) + "); }\n";
  s += "  var model = a[0].comInfo.model;\n";
  s += "  var com = a[0].comInfo.com;\n";

  // Base stations: over the wireless link when the request has one, else
  // through the optical window.
  s += "  if " +
       ModelTest({"WKL-766AW", "WKL-766NW", "WKL-766C", "WKL766BC", "WKL766BW", "WKL766BM", "WKL-766DC",
                  "WKL-766DCF", "WKL-766MBS"}) +
       " {\n";
  s += "    if (typeof(a[0].wireless) == 'object' && a[0].wireless !== null) {\n      " +
       CallIfPresent("WKL766", "getRecordViaWireless") + "\n    } else {\n      " +
       CallIfPresent("WKL766", "getRecordViaOptical") + "\n    }\n  }\n";

  // Bluetooth LE loggers reached over Bluetooth (com 4).
  s += "  if (" + ModelTest({"KL-34wb", "KL-38wb", "KL-37wb"}) + " && com == 4) { " +
       CallIfPresent("KL3wf", "getRecordViaBle") + " }\n";
  s += "  if (" + ModelTest({"KL34A", "KL38A"}) + " && com == 4) { " +
       CallIfPresent("KL3A", "getRecordViaBle") + " }\n";
  s += "  if (" +
       ModelTest({"WKL764B", "WKL768B", "WKL769B", "WKL763B", "WKL767B-TC", "WKL767B-Pt", "WKL767B-mA",
                  "WKL767B-V", "WKL767B-P", "WKL767B-Lx"}) +
       " && com == 4) { " + CallIfPresent("WKL766", "getRecordViaBle") + " }\n";

  // One family per model; "wb" and "A" models not on Bluetooth land here too.
  const std::vector<std::pair<std::vector<const char*>, const char*>> families = {
      {{"WKL-732"}, "WKL732"},
      {{"WKL-730"}, "WKL730"},
      {{"KL-34wf", "KL-34nw", "KL-34wb", "KL-38wf", "KL-38nw", "KL-38wb", "KL-37wf", "KL-37nw", "KL-37wb"},
       "KL3wf"},
      {{"KL34A", "KL38A"}, "KL3A"},
      {{"KL-364NW", "KL-364AW", "KL-368NW", "KL-368AW"}, "KL366W"},
      {{"KL24", "KL28", "KL27"}, "KL2"},
      {{"KL29"}, "KL29"},
      {{"KL-34Ui", "KL-38Ui", "KL-33Ui"}, "KL3Ui"},
      {{"KL-32Ui"}, "KL32Ui"},
      {{"KL-30Ui"}, "KL30Ui"},
      {{"KL-39U"}, "KL39U"},
      {{"KL-76U8"}, "KL76U8"},
      {{"KL-73DCi"}, "KL73DCi"},
  };
  for (const auto& [models, ns] : families) {
    s += "  if " + ModelTest(models) + " { " + CallIfPresent(ns, "getRecord") + " }\n";
  }
  s += "  throw new Error(model + " + Quote(notSupported) + ");\n";
  s += "};\n";
  return s;
}

}  // namespace mirel::com
