// Fuzz target: what a page's web process sends the program, read as the
// program reads it. The first byte chooses the reader:
//   0  a query request text ("jsquery:<name> <json>") and the query it names;
//   1  the argument list of a process message ("av", serialized as the
//      engine hands it over) given to a window's router under the names a
//      page may use: the answer of a callback the program left with the page
//      ("cefmsg.execcallback.r2b", whose callbacks turn their arguments to
//      JSON and back) and any other name; every entry is turned to JSON too.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/ScriptErrors.h"
#include "bridge/BrowserMsgRouter.h"
#include "bridge/JsFunction.h"
#include "bridge/JsManager.h"
#include "bridge/ListValue.h"

namespace {

using namespace mirel::cef;

class QuietBrowser : public Browser {
 public:
  int64_t GetIdentifier() const override { return 7; }
  void SendProcessMessage(const std::string&, GVariant* args) override {
    g_variant_unref(g_variant_ref_sink(args));
  }
  size_t RunningQueryCount() const override { return 0; }
};

class Echo : public JsQueryFunction {
 public:
  Echo() : JsQueryFunction("FuzzEcho", "app.fuzz.echo", true) {}
};

// An entry and its JSON agree: what JSON makes of it turns back to the same JSON.
void CheckEntry(GVariant* entry) {
  const picojson::value json = EntryToJson(entry);
  GVariant* again = g_variant_ref_sink(JsonToEntry(json));
  if (EntryToJson(again).serialize() != json.serialize()) std::abort();
  g_variant_unref(again);
}

void CheckList(GVariant* list) {
  for (size_t i = 0; i < ListSize(list); ++i) {
    GVariant* entry = ListEntry(list, i);
    if (entry) {
      CheckEntry(entry);
      g_variant_unref(entry);
    }
  }
}

void ReadRequest(const std::string& text) {
  static JsManager* manager = [] {
    auto* m = new JsManager();
    m->AddQuery(std::make_shared<Echo>());
    return m;
  }();
  std::string name;
  picojson::value value;
  if (!ParseQueryRequest(text, name, value)) return;
  const auto colon = name.find(':');
  if (colon == std::string::npos) std::abort();  // a request always names its query after a colon
  manager->FindQuery(name);
}

void ReadMessage(const uint8_t* data, size_t size) {
  static auto table = std::make_shared<CallbackTable>();
  static JsManager manager;
  static BrowserMsgRouter router = [] {
    BrowserMsgRouter r(manager);
    r.AddMsgHandler(std::make_shared<BrowserMsgCallback>(table));
    return r;
  }();
  // Callbacks the program left with the page, as the close handshake does.
  int32_t ids[3];
  for (int32_t& id : ids) id = table->Add([](GVariant* args) { CheckList(args); });
  GBytes* bytes = g_bytes_new(data, size);
  GVariant* list = g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE("av"), bytes, FALSE));
  g_bytes_unref(bytes);
  static const auto browser = std::make_shared<QuietBrowser>();
  for (const char* name : {kMsgExecCallback, "page.note"}) {
    try {
      router.OnProcessMessageReceived(browser, name, list);
    } catch (const mirel::Exception&) {
    }
  }
  CheckList(list);
  g_variant_unref(list);
  for (int32_t id : ids) table->Take(id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0)
    ReadRequest(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  else
    ReadMessage(data + 1, size - 1);
  return 0;
}
