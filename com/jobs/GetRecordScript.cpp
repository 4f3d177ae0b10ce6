#include "com/jobs/GetRecordScript.h"

#include "base/TextUtil.h"
#include "com/jobs/Families.h"

#include <algorithm>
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

std::vector<const char*> ModelsOf(const DeviceFamily& family) {
  std::vector<const char*> names;
  for (const Model& m : family.models) names.push_back(m.name);
  return names;
}

// The base stations' models, gathered by their download function (namespace
// and function) in the order the table first names it.
struct StationGroup {
  std::string ns;
  std::string job;
  std::vector<const char*> models;
};
std::vector<StationGroup> Stations() {
  std::vector<StationGroup> groups;
  for (const DeviceFamily& family : Families()) {
    if (family.reach != Reach::Station || !family.job) continue;
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const StationGroup& g) { return g.ns == family.ns && g.job == family.job; });
    if (it == groups.end()) it = groups.insert(groups.end(), {family.ns, family.job, {}});
    for (const char* name : ModelsOf(family)) it->models.push_back(name);
  }
  return groups;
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
  for (const StationGroup& g : Stations()) {
    s += "  if " + ModelTest(g.models) + " {\n";
    s += "    if (typeof(a[0].wireless) == 'object' && a[0].wireless !== null) {\n      " +
         CallIfPresent(g.ns, "getRecordViaWireless") + "\n    } else {\n      " + CallIfPresent(g.ns, g.job) +
         "\n    }\n  }\n";
  }

  // Loggers reached over Bluetooth LE (com 4) whose family downloads that way.
  for (const DeviceFamily& family : Families()) {
    if (!family.bleJob) continue;
    s += "  if (" + ModelTest(ModelsOf(family)) + " && com == 4) { " +
         CallIfPresent(family.ns, family.bleJob) + " }\n";
  }

  // One family function per model, whatever the connection; the families
  // that download over Bluetooth LE too land here when com is not 4.
  for (const DeviceFamily& family : Families()) {
    if (!family.job || family.reach == Reach::Station) continue;
    s += "  if " + ModelTest(ModelsOf(family)) + " { " + CallIfPresent(family.ns, family.job) + " }\n";
  }
  s += "  throw new Error(model + " + Quote(notSupported) + ");\n";
  s += "};\n";
  return s;
}

}  // namespace mirel::com
