// The bridge chip's runtime, which reads the latch of an open port. It is
// loaded by absolute path from the folder of the library that asks for it:
// under its first name and, as a fallback, under the second.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Module.h"

namespace quorvel::serial {

struct LatchRuntime {
  using ReadLatchFn = int32_t (*)(int32_t handle, uint16_t* latch);
  std::unique_ptr<platform::LoadedModule> module;  // null when it did not load
  ReadLatchFn readLatch = nullptr;                 // null when it lacks the latch read
  bool first = false;                              // loaded under the first name
};

// The runtime under the first (or the second) name, from the folder of the
// module that holds `anchor`: an address in the asking library.
inline LatchRuntime LoadLatchRuntime(const void* anchor, bool first) {
  LatchRuntime runtime;
  runtime.first = first;
  const std::string folder = platform::ModuleFolderOf(anchor);
  if (folder.empty()) return runtime;
  runtime.module =
      platform::LoadedModule::Load(folder + (first ? "/libCP210xRuntime.so" : "/libCP210xRuntime6.so"));
  if (runtime.module)
    runtime.readLatch =
        reinterpret_cast<LatchRuntime::ReadLatchFn>(runtime.module->Symbol("CP210xRT_ReadLatch"));
  return runtime;
}

// The runtime under the first name, else under the second.
inline LatchRuntime LoadAnyLatchRuntime(const void* anchor) {
  LatchRuntime runtime = LoadLatchRuntime(anchor, true);
  if (!runtime.module) runtime = LoadLatchRuntime(anchor, false);
  return runtime;
}

}  // namespace quorvel::serial
