// Bridge pieces that run script: the extension code in a bare script
// context, and the conversions between script values and message entries.
#include <gtest/gtest.h>

#include "app/bridge/JsManager.h"
#include "app/bridge/JsRegistry.h"
#include "app/bridge/ListValue.h"
#include "app/bridge/ValueConvert.h"
#include "app/util/ScriptErrors.h"

using namespace mirel::cef;

TEST(BridgeScript, ExtensionCodeOrderAndRegistry) {
  JsManager bare;
  const std::string code = bare.GetExtensionCode();
  const std::string prologue =
      "var app = {};app.private = {};app.onConfirmExit = null;app.onExit = null;app.onSystemEvent = null;"
      "app.onCanceledApi = null;";
  ASSERT_EQ(code.rfind(prologue, 0), 0u);
  // Each name's first occurrence must lie after the one before it. Starting from 0 is enough,
  // since the prologue fills the start of the code.
  size_t last = 0;
  for (const char* name : {"JsAddEventListener", "JsCreateProgressID", "JsExecEventListener", "JsRemoveEventListener",
                           "JsSendProcessMessage", "app.jsQuery"}) {
    size_t at = code.find(name);
    ASSERT_NE(at, std::string::npos) << name;
    EXPECT_GT(at, last) << name;
    last = at;
  }

  JsManager manager;
  JsRegistrar registrar(manager);
  RegisterJsFunctions(registrar);
  // Without the modules that own the other functions, the weak entry points add nothing.
  EXPECT_EQ(manager.extraCode, "app.settings=app.settings||{};app.uty=app.uty||{};");
  // The lookup wants a prefix and a colon before the function name, but no particular prefix: "x:"
  // finds it too, the bare name does not.
  ASSERT_TRUE(manager.FindQuery("jsquery:JsGetQueryCount"));
  EXPECT_TRUE(manager.FindQuery("x:JsGetQueryCount"));
  EXPECT_FALSE(manager.FindQuery("JsGetQueryCount"));
  EXPECT_THROW(registrar.AddQuery(nullptr), quorvel::detail::SeriousError);

  // The whole code runs in a script engine and builds `app`.
  JSCContext* context = jsc_context_new();
  // The three native functions come in as parameters, here as stubs. `app` is a local variable of
  // the wrapping function, so it has to be returned to reach the test.
  std::string wrapper = "(function(__qvNative, __qvQuery, __qvCancel){" + manager.GetExtensionCode() +
                        "\nreturn app;})(function(){}, function(){ return 1; }, function(){})";
  JSCValue* app = jsc_context_evaluate(context, wrapper.c_str(), -1);
  ASSERT_EQ(jsc_context_get_exception(context), nullptr);
  // Makes the returned object a global of the context, so that the next script can name it.
  jsc_context_set_value(context, "app", app);
  JSCValue* kinds = jsc_context_evaluate(
      context, "[typeof app.getQueryCount, typeof app.addEventListener, typeof app.private.createProgressID, "
               "typeof app.settings, typeof app.uty, String(app.getQueryCount())].join()", -1);
  char* text = jsc_value_to_string(kinds);
  EXPECT_STREQ(text, "function,function,function,object,object,undefined");
  g_free(text);
  g_object_unref(kinds);
  g_object_unref(app);
  g_object_unref(context);
}

TEST(BridgeScript, ValueConversions) {
  JSCContext* context = jsc_context_new();
  // Sinks the floating reference of the converted entry, so the caller owns it and must release it
  // with g_variant_unref.
  auto toEntry = [&](const char* script) {
    JSCValue* v = jsc_context_evaluate(context, script, -1);
    GVariant* entry = g_variant_ref_sink(JsToListItem(v));
    g_object_unref(v);
    return entry;
  };
  // Lists the entries' GVariant type strings, each followed by a blank, with "null" for null
  // entries. Every entry fetched is a reference that the loop releases.
  auto types = [](GVariant* list) {
    std::string out;
    for (size_t i = 0; i < ListSize(list); ++i) {
      GVariant* e = ListEntry(list, i);
      out += IsNullEntry(e) ? "null" : g_variant_get_type_string(e);
      out += ' ';
      g_variant_unref(e);
    }
    return out;
  };
  // 3000000000 is above the int32 limit of 2147483647, so it travels as a double (d) like 2.5, yet
  // comes back without a fraction. An undefined array item becomes null, which keeps the positions
  // of the others.
  GVariant* list = toEntry("[1, 'a', true, 2.5, null, {x: 1}, [2], 3000000000, undefined]");
  EXPECT_EQ(types(list), "i s b d null a{sv} av d null ");
  EXPECT_EQ(EntryToJson(list).serialize(), "[1,\"a\",true,2.5,null,{\"x\":1},[2],3000000000,null]");
  g_variant_unref(list);
  // Object members above 2^31 keep their value; functions and dates are null; undefined is left out.
  GVariant* dict = toEntry("({n: 3000000000, m: -5, f: function(){}, d: new Date(0), u: undefined})");
  // picojson keeps object members sorted by key, hence d, f, m, n and not the script's order.
  EXPECT_EQ(EntryToJson(dict).serialize(), "{\"d\":null,\"f\":null,\"m\":-5,\"n\":3000000000}");
  g_variant_unref(dict);
  // An object that contains itself must not send the conversion into endless recursion. Only the
  // outer type is checked, not what stands in for the inner reference.
  GVariant* cyclic = toEntry("(function(){ var o = {}; o.self = o; return o; })()");
  EXPECT_TRUE(g_variant_is_of_type(cyclic, G_VARIANT_TYPE("a{sv}")));
  g_variant_unref(cyclic);

  const uint8_t bytes[] = {0x00, 0xFF};
  GVariant* message = g_variant_ref_sink(
      MakeList({g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes, 2, 1), g_variant_new_int32(42)}));
  JSCValue* array = ListItemToJs(context, message, 0);
  char* json = jsc_value_to_json(array, 0);
  EXPECT_STREQ(json, "[0,255]");
  g_free(json);
  g_object_unref(array);
  // The list has entries 0 and 1, so index 2 is past its end and gives null.
  EXPECT_EQ(ListItemToJs(context, message, 2), nullptr);
  g_variant_unref(message);
  g_object_unref(context);
}

TEST(BridgeScript, ListenerReplacedWhileThePageConsoleRemovesIt) {
  // The page's console.warn runs while a listener is replaced; a page that
  // removes the listener from there must leave a sound table with the new one.
  JsEventListenerTable table;
  JSCContext* context = jsc_context_new();
  // The unary plus turns the lambda into the plain function pointer that G_CALLBACK can cast. The
  // script function takes no arguments, so the table, passed as user data, is the callback's only
  // parameter.
  JSCValue* drop = jsc_value_new_function(
      context, "drop", G_CALLBACK(+[](JsEventListenerTable* t) { t->Remove("x", 1); }), &table, nullptr, G_TYPE_NONE,
      0);
  jsc_context_set_value(context, "drop", drop);
  g_object_unref(drop);
  JSCValue* done = jsc_context_evaluate(context, "console = { warn: function(){ drop(); } }; 0", -1);
  g_object_unref(done);
  JSCValue* first = jsc_context_evaluate(context, "(function(){ return 1; })", -1);
  JSCValue* second = jsc_context_evaluate(context, "(function(){ return 2; })", -1);
  table.Set("x", 1, 7, first);
  // Setting the same key again replaces the listener and so runs console.warn, which calls drop
  // and removes the entry in the middle of the replacement.
  table.Set("x", 1, 7, second);
  JSCValue* now = table.Get("x", 1);
  EXPECT_EQ(now, second);
  EXPECT_EQ(table.Size(), 1u);
  if (now) g_object_unref(now);
  g_object_unref(first);
  g_object_unref(second);
  table.RemovePage(1);
  g_object_unref(context);
}
