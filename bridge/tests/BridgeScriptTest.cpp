// Bridge pieces that run script: the extension code in a bare script
// context, and the conversions between script values and message entries.
#include <gtest/gtest.h>

#include "base/ScriptErrors.h"
#include "base/TextUtil.h"
#include "bridge/JsArgs.h"
#include "bridge/JsManager.h"
#include "bridge/JsRegistry.h"
#include "bridge/ListValue.h"
#include "bridge/ValueConvert.h"

#include <unistd.h>

#include <functional>
#include <vector>

using namespace mirel::cef;

// Two managers are used: `bare` shows the code before anything is registered, and `manager` shows
// what a registrar adds. The names are checked by first occurrence, and each must lie strictly
// behind the one before, so moving a built-in function in the generated code fails here.
TEST(BridgeScript, ExtensionCodeOrderAndRegistry) {
  JsManager bare;
  const std::string code = bare.GetExtensionCode();
  const std::string prologue =
      "var app = {};app.private = {};app.onConfirmExit = null;app.onExit = null;app.onSystemEvent = null;"
      "app.onCanceledApi = null;";
  // `rfind` with position 0 can match at the very start alone, so this is a starts-with test. The
  // prologue must come first because the later code hangs its functions on `app` and
  // `app.private`.
  ASSERT_EQ(code.rfind(prologue, 0), 0u);
  size_t last = 0;
  for (const char* name : {"JsAddEventListener", "JsCreateProgressID", "JsExecEventListener",
                           "JsRemoveEventListener", "JsSendProcessMessage", "app.jsQuery"}) {
    size_t at = code.find(name);
    ASSERT_NE(at, std::string::npos) << name;
    EXPECT_GT(at, last) << name;
    last = at;
  }

  JsManager manager;
  JsRegistrar registrar(manager);
  registrar.AppendCode("app.settings=app.settings||{};");
  registrar.AppendCode("app.uty=app.uty||{};");
  RegisterJsGetQueryCount(registrar, "app.getQueryCount");
  // The lookup goes by the text after the colon. The prefix itself is not compared, so "x:" finds
  // the query too, while a name without a colon finds nothing.
  ASSERT_TRUE(manager.FindQuery("jsquery:JsGetQueryCount"));
  EXPECT_TRUE(manager.FindQuery("x:JsGetQueryCount"));
  EXPECT_FALSE(manager.FindQuery("JsGetQueryCount"));
  EXPECT_THROW(registrar.AddQuery(nullptr), quorvel::detail::SeriousError);

  // The whole code runs in a script engine and builds `app`.
  JSCContext* context = jsc_context_new();
  std::string wrapper = "(function(__qvNative, __qvQuery, __qvCancel){" + manager.GetExtensionCode() +
                        "\nreturn app;})(function(){}, function(){ return 1; }, function(){})";
  JSCValue* app = jsc_context_evaluate(context, wrapper.c_str(), -1);
  // This stops the test before `app` is used: after an exception the evaluated value would be no
  // object, and the later checks would only report follow-up errors.
  ASSERT_EQ(jsc_context_get_exception(context), nullptr);
  jsc_context_set_value(context, "app", app);
  JSCValue* kinds = jsc_context_evaluate(
      context,
      "[typeof app.getQueryCount, typeof app.addEventListener, typeof app.private.createProgressID, "
      "typeof app.settings, typeof app.uty, String(app.getQueryCount())].join()",
      -1);
  char* text = jsc_value_to_string(kinds);
  EXPECT_STREQ(text, "function,function,function,object,object,undefined");
  g_free(text);
  g_object_unref(kinds);
  g_object_unref(app);
  g_object_unref(context);
}

TEST(BridgeScript, ValueConversions) {
  JSCContext* context = jsc_context_new();
  // Converts the result of a script to a message entry. `g_variant_ref_sink` turns a floating
  // variant into an owned one, so the caller must unref what it gets; the script value is released
  // here already.
  auto toEntry = [&](const char* script) {
    JSCValue* v = jsc_context_evaluate(context, script, -1);
    GVariant* entry = g_variant_ref_sink(JsToListItem(v));
    g_object_unref(v);
    return entry;
  };
  // Lists the entry types as text, with "null" for a null entry in place of its variant type.
  // `ListEntry` hands out a reference, which is dropped in each round.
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
  GVariant* list = toEntry("[1, 'a', true, 2.5, null, {x: 1}, [2], 3000000000, undefined]");
  // Whole numbers become `i` only while they fit 32 signed bits. 1 fits, but 3000000000 is above
  // 2147483647 and becomes `d`. An undefined array element turns into null, so later elements keep
  // their index.
  EXPECT_EQ(types(list), "i s b d null a{sv} av d null ");
  EXPECT_EQ(EntryToJson(list).serialize(), "[1,\"a\",true,2.5,null,{\"x\":1},[2],3000000000,null]");
  g_variant_unref(list);
  // Object members above 2^31 keep their value; functions and dates are null; undefined is left out.
  GVariant* dict = toEntry("({n: 3000000000, m: -5, f: function(){}, d: new Date(0), u: undefined})");
  // The keys come out sorted because picojson keeps an object in a `std::map`; the order in the
  // script was n, m, f, d.
  EXPECT_EQ(EntryToJson(dict).serialize(), "{\"d\":null,\"f\":null,\"m\":-5,\"n\":3000000000}");
  g_variant_unref(dict);
  // An object that contains itself must not send the conversion into endless recursion. Just the
  // outer type is checked, so the depth at which it stops is left open.
  GVariant* cyclic = toEntry("(function(){ var o = {}; o.self = o; return o; })()");
  EXPECT_TRUE(g_variant_is_of_type(cyclic, G_VARIANT_TYPE("a{sv}")));
  g_variant_unref(cyclic);

  // A byte array reaches script as an array of unsigned numbers: 0xFF must read 255, not -1.
  const uint8_t bytes[] = {0x00, 0xFF};
  GVariant* message = g_variant_ref_sink(
      MakeList({g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes, 2, 1), g_variant_new_int32(42)}));
  JSCValue* array = ListItemToJs(context, message, 0);
  char* json = jsc_value_to_json(array, 0);
  EXPECT_STREQ(json, "[0,255]");
  g_free(json);
  g_object_unref(array);
  // The list has two entries, so index 2 is just past the end and gives a null pointer instead of
  // a script value.
  EXPECT_EQ(ListItemToJs(context, message, 2), nullptr);
  g_variant_unref(message);
  g_object_unref(context);
}

TEST(BridgeScript, ListenerReplacedWhileThePageConsoleRemovesIt) {
  // The page's console.warn runs while a listener is replaced; a page that
  // removes the listener from there must leave a sound table with the new one.
  JsEventListenerTable table;
  JSCContext* context = jsc_context_new();
  // The function takes no script parameters, so its user data, the table, is the single argument
  // of the callback. There is no destroy notify: the table stays on the stack and must outlive any
  // call to `drop`.
  JSCValue* drop =
      jsc_value_new_function(context, "drop", G_CALLBACK(+[](JsEventListenerTable* t) { t->Remove("x", 1); }),
                             &table, nullptr, G_TYPE_NONE, 0);
  jsc_context_set_value(context, "drop", drop);
  g_object_unref(drop);
  JSCValue* done = jsc_context_evaluate(context, "console = { warn: function(){ drop(); } }; 0", -1);
  g_object_unref(done);
  JSCValue* first = jsc_context_evaluate(context, "(function(){ return 1; })", -1);
  JSCValue* second = jsc_context_evaluate(context, "(function(){ return 2; })", -1);
  table.Set("x", 1, 7, first);
  // This second `Set` finds the key ("x", 1) taken and warns. The page's `warn` calls `drop`,
  // which removes that very entry while `Set` is still at work, so an entry looked up before the
  // warning may be gone after it.
  table.Set("x", 1, 7, second);
  JSCValue* now = table.Get("x", 1);
  // Pointers are compared: the table must give back the same `JSCValue` it was given. `Get`
  // returns a reference of its own, which is released below if there is one.
  EXPECT_EQ(now, second);
  EXPECT_EQ(table.Size(), 1u);
  if (now) g_object_unref(now);
  g_object_unref(first);
  g_object_unref(second);
  // Drops the table's hold on the listener while the test still owns the context the function
  // belongs to.
  table.RemovePage(1);
  g_object_unref(context);
}

// The getters of native calls, over the `arguments` object a stub passes:
// what they read, and the exact error of each refusal.
TEST(BridgeScript, NativeArgumentGetters) {
  JSCContext* context = jsc_context_new();
  // Runs `read` on the arguments of a call with the given argument text; its
  // answer, or "code:message" of the argument error.
  auto run = [&](const std::string& callArgs, const std::function<std::string(const JsValueList&)>& read) {
    NativeCall call;
    call.context = context;
    // The text is placed in a real call, so the getters see a true `arguments` object. An empty
    // text gives one of length 0, which differs from passing undefined.
    call.arguments.push_back(
        jsc_context_evaluate(context, ("(function(){ return arguments; })(" + callArgs + ")").c_str(), -1));
    std::string out;
    try {
      out = read(GetNativeArguments(call));
    } catch (const JsArgumentException& e) {
      out = std::to_string(e.code) + ":" + WStringToUtf8(e.message);
    }
    g_object_unref(call.arguments[0]);
    return out;
  };
  auto utf8 = [](bool required) {
    return [required](const JsValueList& args) {
      // The start value shows whether the getter wrote anything. An absent optional argument
      // returns false and leaves "unset", while an argument that is present with a wrong type is
      // refused even when optional.
      std::string text = "unset";
      const bool read = GetUtf8StringArg(args, text, L"s", required);
      return (read ? "true " : "false ") + text;
    };
  };
  auto wide = [](size_t index, bool required) {
    return [=](const JsValueList& args) {
      std::wstring text = L"unset";
      const bool read = GetWStringArg(args, index, text, L"s", required);
      return (read ? "true " : "false ") + WStringToUtf8(text);
    };
  };
  auto object = [](const JsValueList& args) {
    JSCValue* out = nullptr;
    GetObjectArg(args, 1, out, L"o");
    // `args[1]` is reached only if the getter did not throw, so a call with too few arguments
    // never indexes past the end here.
    return std::string(out == args[1] ? "same" : "other");
  };
  auto serial = [](const JsValueList& args) {
    // The text is read as hexadecimal of either case, without a prefix. "fFfFfFfF" is 4294967295,
    // the largest 32-bit value, and "000000001" is accepted despite nine characters because
    // leading zeros do not count as significant digits.
    uint32_t value = 7;
    GetSerialArg(args, value, L"serial");
    return std::to_string(value);
  };
  struct Case {
    std::string args;
    std::function<std::string(const JsValueList&)> read;
    std::string answer;
  } cases[] = {
      {"1, 'a', undefined", [](const JsValueList& a) { return std::to_string(a.size()); }, "3"},
      {"", utf8(false), "false unset"},
      {"", utf8(true), "0:'s' is not found."},
      {"5", utf8(false), "0:'s' must have type string."},
      {"undefined", utf8(false), "0:'s' must have type string."},
      {"''", utf8(true), "true "},
      {"'\\u3042b'", utf8(true),
       "true \xE3\x81\x82"
       "b"},
      {"'a', 'b'", wide(1, true), "true b"},
      {"'a'", wide(1, false), "false unset"},
      {"'a'", wide(1, true), "0:'s' is not found."},
      {"'a', null", wide(1, false), "0:'s' must have type string."},
      {"'a', [1]", object, "same"},
      {"'a'", object, "0:'o' is not found."},
      {"'a', null", object, "0:'o' must have type object."},
      {"'a', 'x'", object, "0:'o' must have type object."},
      {"'000000001'", serial, "1"},
      {"'fFfFfFfF'", serial, "4294967295"},
      {"'g1'", serial, "0:'serial' value is invalid."},
      {"'0x1F'", serial, "0:'serial' value is invalid."},
      // More than eight significant digits or no digit at all names no logger.
      {"'123456789'", serial, "0:'serial' value is invalid."},
      {"''", serial, "0:'serial' value is invalid."},
      {"31", serial, "0:'serial' must have type string."},
      {"", serial, "0:'serial' is not found."},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.args, c.read), c.answer) << c.args;

  // A malformed call: not one argument (255), not an object (254); the message is empty.
  auto malformed = [&](std::vector<const char*> scripts) -> int32_t {
    NativeCall call;
    call.context = context;
    for (const char* script : scripts) call.arguments.push_back(jsc_context_evaluate(context, script, -1));
    // Zero stands for "nothing was thrown". The plain object in the last check passes, so being an
    // object is enough; it need not be a real `arguments` object.
    int32_t code = 0;
    try {
      GetNativeArguments(call);
    } catch (const JsArgumentException& e) {
      EXPECT_TRUE(e.message.empty());
      code = e.code;
    }
    for (JSCValue* v : call.arguments) g_object_unref(v);
    return code;
  };
  EXPECT_EQ(malformed({}), 255);
  EXPECT_EQ(malformed({"({})", "({})"}), 255);
  EXPECT_EQ(malformed({"5"}), 254);
  EXPECT_EQ(malformed({"null"}), 254);
  EXPECT_EQ(malformed({"({})"}), 0);
  g_object_unref(context);
}

// A fresh manager hands out progress identifiers from the counter 1 on, after
// the process id; arguments are ignored.
TEST(BridgeScript, ProgressIdentifiersCountFromOne) {
  JsManager manager;
  JsNativeFunctionRef create = manager.FindNative("JsCreateProgressID");
  ASSERT_TRUE(create);
  JSCContext* context = jsc_context_new();
  std::vector<std::string> ids;
  // Each round uses a new call but the same `create`, so the count has to live outside the call.
  // The argument 5 must not turn up in the identifier.
  for (int i = 0; i < 2; ++i) {
    NativeCall call;
    call.name = "JsCreateProgressID";
    call.context = context;
    JSCValue* ignored = jsc_value_new_number(context, 5);
    call.arguments.push_back(ignored);
    ASSERT_TRUE(create->Execute(call));
    ASSERT_TRUE(call.retval && jsc_value_is_string(call.retval));
    char* text = jsc_value_to_string(call.retval);
    ids.push_back(text);
    g_free(text);
    g_object_unref(ignored);
  }
  // The function runs inside the test process here, so the process id in the identifier is the
  // test's own.
  const std::string prefix = "progress-" + std::to_string(getpid()) + "-";
  EXPECT_EQ(ids, (std::vector<std::string>{prefix + "1", prefix + "2"}));
  g_object_unref(context);
}
