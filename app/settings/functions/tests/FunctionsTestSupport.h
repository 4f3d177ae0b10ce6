// Helpers of the functions' tests: a private home folder, native calls in a
// bare script context, and queries answered into a promise.
#pragma once

#include <jsc/jsc.h>
#include <picojson.h>

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/JsFunction.h"
#include "tests/support/TestSupport.h"

namespace functionstest {

// What the stand-in desktop was asked to do.
struct Recorded {
  std::mutex m;
  std::vector<std::string> uris;
  std::vector<bool> closes;
  int answers = 0;                  // queries answered so far
  std::vector<int> answersAtClose;  // `answers` when each close was asked for
};
Recorded& Record();

// The folders of the direct-call tests; the first call sets the services
// (with the recording desktop and a stand-in launcher in the program folder).
struct Folders {
  std::string program, doc, share;
};
const Folders& Env();

// A fresh folder below the test's temporary home.
std::string NewFolder(const std::string& name);
using qvtest::ReadFile;
using qvtest::WriteFile;

// Calls a native function with the arguments of a script array text; the
// result as JSON, or "throw:" and the error's message (UTF-8).
std::string CallNative(mirel::cef::JsNativeFunction& function, const std::string& arrayScript);

struct Answer {
  bool success = false;
  int32_t code = 0;
  std::string text;
};
// Runs a query (argument given as JSON text) and waits for its answer.
Answer RunQuery(const mirel::cef::JsQueryFunctionRef& function, const std::string& argJson,
                const mirel::cef::BrowserRef& browser = nullptr);

}  // namespace functionstest
