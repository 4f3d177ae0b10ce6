/*
 * Answers a page's query with the number of other running queries, as JSON text because
 * app.jsQuery parses each successful response.
 */
#include "bridge/JsRegistry.h"

#include <picojson.h>

namespace mirel::cef {

namespace {

class JsGetQueryCount : public JsQueryFunction {
 public:
  explicit JsGetQueryCount(std::string jsName)
      : JsQueryFunction("JsGetQueryCount", std::move(jsName), false) {}

 protected:
  void DoQuery(const BrowserRef& browser, const picojson::value&,
               const JsQueryCallbackRef& callback) override {
    size_t running = browser ? browser->RunningQueryCount() : 0;
    // Three running queries give 2; a missing browser or a zero count gives 0, never -1.
    int64_t others = running > 0 ? int64_t(running) - 1 : 0;  // less this request itself
    callback->Success(picojson::value(others).serialize());
  }
};

}  // namespace

void RegisterJsGetQueryCount(JsRegistrar& registrar, const std::string& jsName) {
  registrar.AddQuery(std::make_shared<JsGetQueryCount>(jsName));
}

}  // namespace mirel::cef
