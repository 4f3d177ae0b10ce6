/*
 * Keeps one process-wide copy of the start data behind a mutex, so readers on other threads get
 * whole values.
 */
#include "bridge/BridgeData.h"

#include <mutex>

namespace mirel::cef {

namespace {
std::mutex gMutex;
BridgeData gData;
}  // namespace

void SetBridgeData(const BridgeData& data) {
  std::lock_guard<std::mutex> lock(gMutex);
  gData = data;
}

BridgeData GetBridgeData() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gData;
}

}  // namespace mirel::cef
