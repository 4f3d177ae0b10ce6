// Script functions that only the bridge's tests register: the same
// registration runs in the test program and in the test extension module.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace mirel::cef {
class JsRegistrar;
}

namespace bridgetest {

void RegisterTestFunctions(mirel::cef::JsRegistrar& registrar);

// State of app.test.wait in the test program: each call names a key.
void Release(const std::string& key);
// True once app.test.wait with this key has begun its work.
bool Started(const std::string& key);
// (key, byPage) of every cancel the bridge delivered so far.
std::vector<std::pair<std::string, bool>> Cancels();
void Reset();
int EchoCount();

}  // namespace bridgetest
