// The generated dispatcher runs in a real script engine with stub family
// functions that tell which one was called.
#include "com/jobs/GetRecordScript.h"

#include "base/TextUtil.h"
#include "com/jobs/Families.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>

using namespace mirel::com;

namespace {

// Holds one script context for its whole life, so whatever a test deletes or replaces through Run
// stays that way for later calls on the same Engine. A test that needs the full set of stubs again
// must make a new Engine.
class Engine {
 public:
  // The set-up order matters: app.com and the stubs come first, then the generated dispatcher.
  // Script errors raised here come back as Run's text, which the constructor drops, so they show
  // up only in a test's later expectations.
  Engine() : context_(jsc_context_new()) {
    // Every family function of the family table, plus a namespace-less setup
    // for the calls that must not find their function.
    std::string fns;
    // The table is turned into script text that fills a map from namespace to function names. A
    // namespace with both jobs collects both, for example KL3wf gets getRecord and
    // getRecordViaBle. A name added twice only sets an equal stub again.
    for (const DeviceFamily& family : Families()) {
      for (const char* fn : {family.job, family.bleJob}) {
        // A family may lack either job, and appending a null pointer to a std::string is undefined
        // behaviour.
        if (fn)
          fns += std::string("fns['") + family.ns + "'] = (fns['" + family.ns + "'] || []).concat(['" + fn +
                 "']);";
      }
    }
    // stub() is a factory so that each function keeps its own name instead of sharing the loop
    // variables. A stub logs its name, its argument count and whether 'cb1' and 'x3' arrived in
    // positions 1 and 3. dispatch() empties the log first, so its answer covers a single request.
    Run(R"(
            var app = {com: {}};
            var calls = [];
            function stub(name) {
              return function() {
                calls.push(name + '|' + arguments.length + '|' + (arguments[1] === 'cb1') + (arguments[3] === 'x3'));
                return 'ret:' + name;
              };
            }
            var fns = {};
        )" +
        fns + R"(
            for (var ns in fns) {
              app.com[ns] = {};
              for (var i = 0; i < fns[ns].length; i++) app.com[ns][fns[ns][i]] = stub(ns + '.' + fns[ns][i]);
            }
            function dispatch(arg) {
              calls = [];
              try {
                var r = app.com.getRecord(arg, 'cb1', 'cb2', 'x3');
                return calls.join(',') + '=>' + r;
              } catch (e) {
                return 'error:' + e.message;
              }
            }
        )");
    Run(MakeGetRecordScript());
  }
  ~Engine() { g_object_unref(context_); }

  // Turns every outcome into text: a thrown error becomes "exception:" plus its message, undefined
  // becomes an empty string, and other values take their script string form.
  std::string Run(const std::string& code) {
    JSCValue* value = jsc_context_evaluate(context_, code.c_str(), static_cast<gssize>(code.size()));
    std::string text;
    // The context keeps a pending exception until it is cleared; left there, the next Run would
    // report it again. The message belongs to the exception, so it is copied before the clear.
    if (JSCException* e = jsc_context_get_exception(context_)) {
      text = std::string("exception:") + jsc_exception_get_message(e);
      jsc_context_clear_exception(context_);
    } else if (!jsc_value_is_undefined(value)) {
      // The string is newly allocated for the caller, so it is copied and then freed with g_free.
      char* s = jsc_value_to_string(value);
      text = s;
      g_free(s);
    }
    g_object_unref(value);
    return text;
  }

  // The family function called for the request, or the error message.
  std::string Dispatch(const std::string& argJson) { return Run("dispatch(" + argJson + ")"); }

 private:
  JSCContext* context_;
};

// The model goes in without escaping, so it must hold no quotes or line breaks. Request("KL24", 1)
// gives {"comInfo":{"model":"KL24","com":1}}; wireless adds an empty object beside comInfo.
std::string Request(const std::string& model, int com, bool wireless = false) {
  return R"({"comInfo":{"model":")" + model + R"(","com":)" + std::to_string(com) + "}" +
         (wireless ? R"(,"wireless":{})" : "") + "}";
}

// The exact text dispatch() returns when one stub ran with all four arguments, such as
// KL2.getRecord|4|truetrue=>ret:KL2.getRecord. A second call would add a comma and another entry,
// and so fail the comparison.
std::string Called(const std::string& fn) {
  return fn + "|4|truetrue=>ret:" + fn;
}

}  // namespace

TEST(JobsGetRecordScript, EveryModelReachesItsFamily) {
  Engine engine;
  // A null function means the request must end in the not-supported error. Models without a
  // Bluetooth function repeat the USB one under ble, because com 4 falls back to it.
  struct Row {
    const char* model;
    const char* usb;
    const char* ble;
  };
  // usb: the function for com 1; ble: the function for com 4.
  const Row rows[] = {
      {"WKL-766AW", "WKL766.getRecordViaOptical", "WKL766.getRecordViaOptical"},
      {"WKL-766NW", "WKL766.getRecordViaOptical", "WKL766.getRecordViaOptical"},
      {"WKL-766C", "WKL766.getRecordViaOptical", "WKL766.getRecordViaOptical"},
      {"WKL766BC", "WKL766.getRecordViaOptical", "WKL766.getRecordViaOptical"},
      {"WKL766BW", "WKL766.getRecordViaOptical", "WKL766.getRecordViaOptical"},
      {"WKL766BM", "WKL766.getRecordViaOptical", "WKL766.getRecordViaOptical"},
      {"WKL-766DC", "WKL766.getRecordViaOptical", "WKL766.getRecordViaOptical"},
      {"WKL-766DCF", "WKL766.getRecordViaOptical", "WKL766.getRecordViaOptical"},
      {"WKL-766MBS", "WKL766.getRecordViaOptical", "WKL766.getRecordViaOptical"},
      {"KL-34wb", "KL3wf.getRecord", "KL3wf.getRecordViaBle"},
      {"KL-38wb", "KL3wf.getRecord", "KL3wf.getRecordViaBle"},
      {"KL-37wb", "KL3wf.getRecord", "KL3wf.getRecordViaBle"},
      {"KL34A", "KL3A.getRecord", "KL3A.getRecordViaBle"},
      {"KL38A", "KL3A.getRecord", "KL3A.getRecordViaBle"},
      {"WKL764B", nullptr, "WKL766.getRecordViaBle"},
      {"WKL768B", nullptr, "WKL766.getRecordViaBle"},
      {"WKL769B", nullptr, "WKL766.getRecordViaBle"},
      {"WKL763B", nullptr, "WKL766.getRecordViaBle"},
      {"WKL767B-TC", nullptr, "WKL766.getRecordViaBle"},
      {"WKL767B-Pt", nullptr, "WKL766.getRecordViaBle"},
      {"WKL767B-mA", nullptr, "WKL766.getRecordViaBle"},
      {"WKL767B-V", nullptr, "WKL766.getRecordViaBle"},
      {"WKL767B-P", nullptr, "WKL766.getRecordViaBle"},
      {"WKL767B-Lx", nullptr, "WKL766.getRecordViaBle"},
      {"WKL-732", "WKL732.getRecord", "WKL732.getRecord"},
      {"WKL-730", "WKL730.getRecord", "WKL730.getRecord"},
      {"KL-34wf", "KL3wf.getRecord", "KL3wf.getRecord"},
      {"KL-34nw", "KL3wf.getRecord", "KL3wf.getRecord"},
      {"KL-38wf", "KL3wf.getRecord", "KL3wf.getRecord"},
      {"KL-38nw", "KL3wf.getRecord", "KL3wf.getRecord"},
      {"KL-37wf", "KL3wf.getRecord", "KL3wf.getRecord"},
      {"KL-37nw", "KL3wf.getRecord", "KL3wf.getRecord"},
      {"KL-364NW", "KL366W.getRecord", "KL366W.getRecord"},
      {"KL-364AW", "KL366W.getRecord", "KL366W.getRecord"},
      {"KL-368NW", "KL366W.getRecord", "KL366W.getRecord"},
      {"KL-368AW", "KL366W.getRecord", "KL366W.getRecord"},
      {"KL24", "KL2.getRecord", "KL2.getRecord"},
      {"KL28", "KL2.getRecord", "KL2.getRecord"},
      {"KL27", "KL2.getRecord", "KL2.getRecord"},
      {"KL29", "KL29.getRecord", "KL29.getRecord"},
      {"KL-34Ui", "KL3Ui.getRecord", "KL3Ui.getRecord"},
      {"KL-38Ui", "KL3Ui.getRecord", "KL3Ui.getRecord"},
      {"KL-33Ui", "KL3Ui.getRecord", "KL3Ui.getRecord"},
      {"KL-32Ui", "KL32Ui.getRecord", "KL32Ui.getRecord"},
      {"KL-30Ui", "KL30Ui.getRecord", "KL30Ui.getRecord"},
      {"KL-39U", "KL39U.getRecord", "KL39U.getRecord"},
      {"KL-76U8", "KL76U8.getRecord", "KL76U8.getRecord"},
      {"KL-73DCi", "KL73DCi.getRecord", "KL73DCi.getRecord"},
      // Not named by any test (case matters; other designations of the table).
      {"kl-34ui", nullptr, nullptr},
      {"KL-39Ui", nullptr, nullptr},
      {"WKL-766GSM", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const auto& row : rows) {
    // The two quotes are a literal part of the message, so the empty model gives "error: '' is not
    // supported."
    const std::string notSupported = std::string("error:") + row.model + " '' is not supported.";
    EXPECT_EQ(engine.Dispatch(Request(row.model, 1)), row.usb ? Called(row.usb) : notSupported) << row.model;
    EXPECT_EQ(engine.Dispatch(Request(row.model, 4)), row.ble ? Called(row.ble) : notSupported) << row.model;
  }

  // A wireless request of a base station finds no wireless function.
  EXPECT_EQ(engine.Dispatch(Request("WKL-766AW", 1, true)), "error:WKL-766AW '' is not supported.");
  // A null wireless counts as absent, while the empty object in the request before it does not.
  EXPECT_EQ(engine.Dispatch(R"({"comInfo":{"model":"WKL-766AW","com":1},"wireless":null})"),
            Called("WKL766.getRecordViaOptical"));
}

TEST(JobsGetRecordScript, ArgumentChecksAndMissingFunctions) {
  Engine engine;
  struct Case {
    const char* arg;
    const char* result;
  };
  // The cases go one level deeper at a time: arg, comInfo, model, then com. The arguments are
  // script expressions, so undefined can be passed too. Null needs its own case because typeof
  // null is "object" in JavaScript.
  const Case cases[] = {
      {"undefined", "error:'arg' must have type object."},
      {"null", "error:'arg' must have type object."},
      {"5", "error:'arg' must have type object."},
      {"{}", "error:'arg.comInfo' must have type object."},
      {R"({"comInfo":"x"})", "error:'arg.comInfo' must have type object."},
      {R"({"comInfo":{"model":5,"com":1}})", "error:'arg.comInfo.model' must have type string."},
      {R"({"comInfo":{"model":"KL24","com":"1"}})", "error:'arg.comInfo.com' must have type number."},
      {R"({"comInfo":{"model":"KL24"}})", "error:'arg.comInfo.com' must have type number."},
  };
  for (const auto& c : cases) EXPECT_EQ(engine.Dispatch(c.arg), c.result) << c.arg;

  // A model text with quotes and a line break is only ever compared.
  EXPECT_EQ(engine.Dispatch(R"({"comInfo":{"model":"a\"b\n');x('","com":1}})"),
            "error:a\"b\n');x(' '' is not supported.");

  // A Bluetooth function that is missing falls through to the USB job; a
  // family that is missing ends in the not-supported error.
  engine.Run("delete app.com.KL3wf.getRecordViaBle; delete app.com.KL2;");
  // With the full stubs this same request reaches KL3wf.getRecordViaBle.
  EXPECT_EQ(engine.Dispatch(Request("KL-34wb", 4)), Called("KL3wf.getRecord"));
  EXPECT_EQ(engine.Dispatch(Request("KL24", 1)), "error:KL24 '' is not supported.");
  // The fallback works in one direction only: WKL766.getRecordViaBle still exists, yet a com 1
  // request does not use it.
  engine.Run("delete app.com.WKL766.getRecordViaOptical;");
  EXPECT_EQ(engine.Dispatch(Request("WKL766BM", 1)), "error:WKL766BM '' is not supported.");

  // The call's result comes back unchanged (a query stub's cancel function).
  engine.Run("app.com.KL39U.getRecord = function(){ return function(){ return 'cancelled'; }; };");
  // Calls getRecord directly because dispatch() would join the result into a string. The trailing
  // parentheses invoke the returned function, which proves it is still callable.
  EXPECT_EQ(engine.Run("app.com.getRecord({comInfo:{model:'KL-39U',com:1}})()"), "cancelled");
}
