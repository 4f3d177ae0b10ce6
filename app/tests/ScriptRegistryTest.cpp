// The script object `app` as the program builds it: this test links what the
// program links (the shell, the application functions and the device jobs),
// runs the registry and checks the complete extension code against
// the fixed table of every script-visible function: namespace lines, stub
// order, names, kinds and cancel functions. Then the code runs in a script
// engine and the page's entry points are called.
#include "app/ScriptFunctions.h"
#include "app/settings/functions/Registration.h"
#include "bridge/JsManager.h"
#include "com/jobs/ComRegistry.h"
#include "com/jobs/Families.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

enum Kind { Native, Query };

struct Entry {
  std::string jsName;
  Kind kind;
  std::string name;  // native name or query name; empty: the query of that jsName
  bool cancellable;  // queries only
  bool built;        // the program must carry it; otherwise it may be absent
};

struct Registrar {
  std::vector<std::string> lines;  // namespace lines, appended before its functions
  std::vector<Entry> entries;
};

std::string Ns(const std::string& path) {
  return path + "=" + path + "||{};";
}

// The registration of a family the table below does not know: its
// namespace lines and a cancellable query for each function its row names.
Registrar FromRow(const mirel::com::DeviceFamily& f) {
  const std::string ns = "app.com." + std::string(f.ns);
  Registrar r{{Ns("app.com"), Ns(ns)}, {}};
  for (const char* fn : {f.job, f.bleJob})
    if (fn) r.entries.push_back({ns + "." + fn, Query, "", true, true});
  return r;
}

// Every registration in its fixed order: the program's own, then the device
// families' in the order of the family table, each under the first row that
// names it. A family the table gains later is registered as its row says.
// Families whose download jobs are not built yet are marked so; when they
// come they are checked like the rest.
std::vector<Registrar> Table() {
  const std::string com = Ns("app.com");
  auto family = [&](const std::string& ns, bool built) {
    return Registrar{{com, Ns("app.com." + ns)},
                     {{"app.com." + ns + ".getRecord", Query, "MirelCom." + ns + "GetRecord", true, built}}};
  };
  std::vector<Registrar> table;
  table.push_back(
      {{Ns("app.settings")}, {{"app.initAppSettings", Native, "JsInitAppSettings", false, true}}});
  table.push_back({{Ns("app.uty")},
                   {
                       {"app.getQueryCount", Query, "JsGetQueryCount", false, true},
                       {"app.strToMbsArray", Native, "JsStrToMbsArray", false, true},
                       {"app.setWindowText", Query, "JsSetWindowText", false, true},
                       {"app.browseForFolder", Query, "JsBrowseForFolder", false, true},
                       {"app.openFolder", Native, "JsOpenFolder", false, true},
                       {"app.plotLauncher", Native, "JsPlotLauncher", false, true},
                       {"app.execute", Native, "JsExecute", false, true},
                       {"app.exit", Query, "JsExit", false, true},
                       {"app.loadText", Native, "JsFileLoadText", false, true},
                       {"app.saveText", Native, "JsFileSaveText", false, true},
                       {"app.getFolderPath", Native, "JsGetFolderPath", false, true},
                       {"app.showMessage", Query, "MirelJs.JsMessageBox", true, true},
                       {"app.winVer", Native, "JsWinVer", false, true},
                       {"app.toStrModel", Native, "JsToStrModel", false, true},
                       {"app.openBrowser", Native, "JsOpenBrowser", false, true},
                       {"app.saveSettings", Query, "JsCommonSettingsSave", false, true},
                       {"app.saveDevicePasswords", Query, "JsDevicePasswordsSave", false, true},
                       {"app.upsertDevicePasswords", Query, "JsDevicePasswordsUpsert", false, true},
                       {"app.saveProxySettings", Query, "JsProxySettingsSave", false, true},
                   }});
  table.push_back({{com},
                   {
                       {"app.com.searchUSB", Query, "MirelCom.JsSearchUSB", false, true},
                       {"app.com.searchBLE", Query, "MirelCom.JsSearchBLE", true, true},
                       {"app.com.searchLogger", Query, "MirelCom.JsSearchLogger", true, true},
                       {"app.com.getRecord", Native, "MirelCom.JsGetRecord", false, true},
                       {"app.com.getFamilies", Native, "MirelCom.JsGetFamilies", false, true},
                   }});
  std::map<std::string, Registrar> families;  // by the first row that names the registration
  families["WKL766C"] = {
      {com, Ns("app.com.WKL766")},
      {{"app.com.WKL766.getRecordViaOptical", Query, "MirelCom.WKL766GetRecordViaOptical", true, true}}};
  for (const char* ns :
       {"WKL732", "WKL730", "KL3wf", "KL366W", "KL3Ui", "KL39U", "KL32Ui", "KL30Ui", "KL76U8", "KL73DCi"})
    families[ns] = family(ns, true);
  // Bluetooth LE jobs: one namespace line per family, before its first job.
  families["KL3A"] = {
      {com, Ns("app.com.KL2"), Ns("app.com.KL29"), Ns("app.com.KL3wf"), Ns("app.com.KL3A"),
       Ns("app.com.WKL766")},
      {
          {"app.com.KL2.getRecord", Query, "MirelCom.KL2GetRecord", true, true},
          {"app.com.KL29.getRecord", Query, "MirelCom.KL29GetRecord", true, true},
          {"app.com.KL3wf.getRecordViaBle", Query, "MirelCom.KL3wbGetRecordViaBle", true, true},
          {"app.com.KL3A.getRecordViaBle", Query, "MirelCom.KL3AGetRecordViaBle", true, true},
          {"app.com.KL3A.getRecord", Query, "MirelCom.KL3AGetRecord", true, true},
          {"app.com.WKL766.getRecordViaBle", Query, "MirelCom.WKL766BGetRecordViaBle", true, true},
      }};
  std::vector<mirel::com::FamilyRegistrar> done;
  for (const mirel::com::DeviceFamily& f : mirel::com::Families()) {
    if (std::find(done.begin(), done.end(), f.registerJobs) != done.end()) continue;
    done.push_back(f.registerJobs);
    const auto known = families.find(f.name);
    table.push_back(known == families.end() ? FromRow(f) : known->second);
    if (known != families.end()) families.erase(known);
  }
  EXPECT_TRUE(families.empty()) << "no row of the family table names first the registration pinned under "
                                << families.begin()->first;
  return table;
}

std::string NativeStub(const std::string& jsName, const std::string& name) {
  return jsName + " = function(){ return __qvNative('" + name + "', arguments);};";
}

std::string QueryStub(const std::string& jsName, const std::string& name, bool cancellable) {
  std::string ret = "undefined";
  if (cancellable) {
    ret =
        "function(){  __qvCancel(id);  if (typeof(onFailure) == \"function\")  {    onFailure({      class : "
        "\"cancel\",      id : id,      api : \"" +
        jsName + "\"    })  }}";
  }
  return jsName + " = function(arg, onSuccess, onFailure, onProgress){  var id = app.jsQuery('" + name +
         "', arg, onSuccess, onFailure, onProgress);  return " + ret + ";};";
}

class ScriptRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    mirel::cef::JsRegistrar registrar(manager_);
    mirel::cef::RegisterJsFunctions(registrar);
  }
  mirel::cef::JsManager manager_;
};

TEST_F(ScriptRegistry, ExtensionCodeFollowsTheTable) {
  const auto& natives = manager_.Natives();
  const auto& queries = manager_.Queries();

  std::string extra;
  std::map<std::string, std::string> nativeStubs = {
      {"JsAddEventListener", NativeStub("app.addEventListener", "JsAddEventListener")},
      {"JsRemoveEventListener", NativeStub("app.removeEventListener", "JsRemoveEventListener")},
      {"JsExecEventListener", NativeStub("app.execEventListener", "JsExecEventListener")},
      {"JsSendProcessMessage", NativeStub("app.sendProcessMessage", "JsSendProcessMessage")},
      {"JsCreateProgressID", NativeStub("app.private.createProgressID", "JsCreateProgressID")},
  };
  std::map<std::string, std::string> queryStubs;
  std::vector<std::string> notYetBuilt;
  for (Registrar r : Table()) {
    bool present = false;
    for (Entry& e : r.entries) {
      for (const auto& [name, query] : queries)
        if (e.name.empty() && query->GetJsName() == e.jsName) e.name = name;
      const bool found = e.kind == Native ? natives.count(e.name) > 0 : queries.count(e.name) > 0;
      EXPECT_TRUE(found || !e.built) << e.jsName << " is not registered";
      if (!found) {
        notYetBuilt.push_back(e.jsName);
        continue;
      }
      present = true;
      if (e.kind == Native) {
        EXPECT_EQ(natives.at(e.name)->GetJsName(), e.jsName);
        nativeStubs[e.name] = NativeStub(e.jsName, e.name);
      } else {
        EXPECT_EQ(queries.at(e.name)->GetJsName(), e.jsName);
        queryStubs[e.name] = QueryStub(e.jsName, e.name, e.cancellable);
      }
    }
    if (present)
      for (const auto& line : r.lines) extra += line;
  }
  // Stubs of their own: the settings text is evaluated in the page; exit
  // and the window title send their one argument and return nothing.
  nativeStubs["JsInitAppSettings"] =
      "app.initAppSettings = function(){ return eval(__qvNative('JsInitAppSettings', arguments));};";
  queryStubs["JsExit"] =
      "app.exit = function(force_exit){  app.jsQuery('JsExit', force_exit, function(){});};";
  queryStubs["JsSetWindowText"] =
      "app.setWindowText = function(title){  app.jsQuery('JsSetWindowText', title, function(){});};";
  // The dispatcher of app.com.getRecord is generated; its own tests read it.
  nativeStubs["MirelCom.JsGetRecord"] = natives.at("MirelCom.JsGetRecord")->GetJsCode();
  // The family table's file types are written into their function as data.
  nativeStubs["MirelCom.JsGetFamilies"] = natives.at("MirelCom.JsGetFamilies")->GetJsCode();

  // Nothing is registered beyond the table.
  EXPECT_EQ(natives.size(), nativeStubs.size());
  EXPECT_EQ(queries.size(), queryStubs.size());
  EXPECT_EQ(manager_.extraCode, extra);
  ASSERT_TRUE(nativeStubs["MirelCom.JsGetRecord"].rfind("app.com.getRecord = function(){", 0) == 0);
  ASSERT_TRUE(nativeStubs["MirelCom.JsGetFamilies"].rfind("app.com.getFamilies = function(){ return [{", 0) ==
              0);

  // Prologue, namespace lines, native stubs by native name, app.jsQuery,
  // query stubs by query name (the maps iterate in byte order).
  std::string head =
      "var app = {};app.private = {};app.onConfirmExit = null;app.onExit = null;app.onSystemEvent = null;"
      "app.onCanceledApi = null;" +
      extra;
  for (const auto& [name, stub] : nativeStubs) head += stub;
  std::string tail;
  for (const auto& [name, stub] : queryStubs) tail += stub;

  const std::string code = manager_.GetExtensionCode();
  ASSERT_GE(code.size(), head.size() + tail.size());
  EXPECT_EQ(code.substr(0, head.size()), head);
  EXPECT_EQ(code.substr(code.size() - tail.size()), tail);
  const std::string middle = code.substr(head.size(), code.size() - head.size() - tail.size());
  EXPECT_EQ(middle.rfind("app.jsQuery = function(name, arg, onSuccess, onFailure, onProgress){", 0), 0u);
  EXPECT_EQ(middle.find(" = function(arg, onSuccess"), std::string::npos)
      << "a query stub before app.jsQuery";

  if (!notYetBuilt.empty()) {
    std::string list;
    for (const auto& n : notYetBuilt) list += " " + n;
    std::printf("not registered yet:%s\n", list.c_str());
  }
}

TEST_F(ScriptRegistry, RegistrationMakesTheSearchersOnce) {
  using mirel::com::ComRegistry;
  using mirel::com::FamilyId;
  using mirel::com::SearcherSlotOf;
  const auto ui = ComRegistry::Instance().Searcher(SearcherSlotOf(FamilyId::KL3Ui));
  const auto u9 = ComRegistry::Instance().Searcher(SearcherSlotOf(FamilyId::KL39U));
  ASSERT_TRUE(ui);
  ASSERT_TRUE(u9);
  mirel::cef::JsManager again;
  mirel::cef::JsRegistrar registrar(again);
  mirel::cef::RegisterJsFunctions(registrar);
  EXPECT_EQ(ComRegistry::Instance().Searcher(SearcherSlotOf(FamilyId::KL3Ui)), ui);
  EXPECT_EQ(ComRegistry::Instance().Searcher(SearcherSlotOf(FamilyId::KL39U)), u9);
}

// The web-process module registers only the functions whose code runs there
// (the application functions); the rest of `app` reaches it as code from the
// program. Every native function whose stub calls the native dispatcher is
// registered there as the same class, and each native the module has is one
// the program made a stub for.
TEST_F(ScriptRegistry, WebProcessRunsEveryNativeTheStubsCall) {
  mirel::cef::JsManager web;
  mirel::cef::JsRegistrar registrar(web);
  quorvel::functions::RegisterAppJsFunctions(registrar);
  const std::string dispatcher = std::string(mirel::cef::kNativeDispatcher) + "('";
  size_t dispatched = 0;
  for (const auto& [name, function] : manager_.Natives()) {
    if (function->GetJsCode().find(dispatcher + name + "'") == std::string::npos) continue;  // script only
    ++dispatched;
    const auto it = web.Natives().find(name);
    ASSERT_NE(it, web.Natives().end())
        << name << " is called by its stub but the web process does not register it";
    const mirel::cef::JsNativeFunction& there = *it->second;
    const mirel::cef::JsNativeFunction& here = *function;
    EXPECT_EQ(typeid(there), typeid(here)) << name;
  }
  EXPECT_EQ(dispatched, web.Natives().size());
  for (const auto& [name, function] : web.Natives())
    EXPECT_EQ(manager_.Natives().count(name), 1u) << name << " runs in the web process without a stub";
}

// The whole code runs in a script engine; the page's calls go out as requests.
TEST_F(ScriptRegistry, PageCallsReachTheirQueries) {
  JSCContext* context = jsc_context_new();
  const std::string program =
      "var sent = [];"
      "var app = (function(__qvNative, __qvQuery, __qvCancel){" +
      manager_.GetExtensionCode() +
      "\nreturn app;})(function(){ return 'native'; }, function(request){ sent.push(request); return 7; },"
      " function(){});"
      "function call(f){ sent = []; try { var r = f(); return typeof(r) + '|' + sent.join(','); }"
      " catch (e) { return 'error|' + e.message; } }";
  JSCValue* loaded = jsc_context_evaluate(context, program.c_str(), -1);
  if (JSCException* e = jsc_context_get_exception(context)) FAIL() << jsc_exception_get_message(e);
  g_object_unref(loaded);

  auto run = [&](const char* script) {
    JSCValue* value = jsc_context_evaluate(context, script, -1);
    char* text = jsc_value_to_string(value);
    std::string result = text ? text : "";
    g_free(text);
    g_object_unref(value);
    return result;
  };
  const struct {
    const char* call;
    const char* expected;
  } cases[] = {
      {"app.com.getRecord({comInfo: {com: 1, model: 'KL-34Ui'}}, function(){})",
       "function|jsquery:MirelCom.KL3UiGetRecord {\"comInfo\":{\"com\":1,\"model\":\"KL-34Ui\"}}"},
      {"app.com.getRecord({comInfo: {com: 1, model: 'KL-39U'}})",
       "function|jsquery:MirelCom.KL39UGetRecord {\"comInfo\":{\"com\":1,\"model\":\"KL-39U\"}}"},
      {"app.com.getRecord({comInfo: {com: 1, model: 'KL-99'}})", "error|KL-99 '' is not supported."},
      {"app.com.getRecord()", "error|'arg' must have type object."},
      {"app.com.searchUSB({all: true})", "undefined|jsquery:MirelCom.JsSearchUSB {\"all\":true}"},
      {"app.com.searchLogger()", "function|jsquery:MirelCom.JsSearchLogger "},
      {"app.getQueryCount()", "undefined|jsquery:JsGetQueryCount "},
      {"app.showMessage({})", "function|jsquery:MirelJs.JsMessageBox {}"},
  };
  for (const auto& c : cases) {
    const std::string script = std::string("call(function(){ return ") + c.call + "; })";
    EXPECT_EQ(run(script.c_str()), c.expected) << c.call;
  }
  EXPECT_EQ(
      run("[typeof app.settings, typeof app.uty, typeof app.initAppSettings, typeof app.com.KL3Ui].join()"),
      "object,object,function,object");
  g_object_unref(context);
}

}  // namespace
